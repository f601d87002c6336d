/*
 * Sums and maxima of per-frame timings are kept between debug lines, and `record` returns one
 * formatted line per window of at least 2 seconds. When it does, it resets the accumulators.
 */
#include "video/video_worker_summary.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/saturating.hpp"

namespace lk {

VideoWorkerSummary::VideoWorkerSummary(bool enabled, std::string_view worker_name,
                                       std::string_view work_label)
    : enabled_(enabled), worker_name_(worker_name), work_label_(work_label) {}

void VideoWorkerSummary::Span::add(double value) {
    // `max` starts at 0, so negative values never lower it.
    if (value > max || std::isnan(max)) {
        max = value;
    }
    sum += value;
}

std::optional<std::string> VideoWorkerSummary::record(const VideoWorkerTimings& timings,
                                                      Clock::time_point now) {
    if (!enabled_) {
        return std::nullopt;
    }
    saturating_increment(samples_);
    queued_.add(timings.queued_ms);
    work_.add(timings.work_ms);
    emit_.add(timings.emit_ms);

    // The first call has no previous line, so it emits at once with samples=1.
    if (last_line_at_ && now - *last_line_at_ < std::chrono::seconds(2)) {
        return std::nullopt;
    }
    last_line_at_ = now;
    const auto average = [this](const Span& span) {
        return samples_ == 0 ? 0.0 : span.sum / static_cast<double>(samples_);
    };
    std::string line = fmt::format(
        "{} samples={} avgQueuedMs={:.1f} maxQueuedMs={:.1f} avg{}Ms={:.1f} max{}Ms={:.1f} "
        "avgEmitMs={:.1f} maxEmitMs={:.1f}",
        worker_name_, samples_, average(queued_), queued_.max, work_label_, average(work_),
        work_label_, work_.max, average(emit_), emit_.max);
    // The next window starts from zero, so each line covers only the frames since the previous
    // one.
    samples_ = 0;
    queued_ = {};
    work_ = {};
    emit_ = {};
    return line;
}

}  // namespace lk
