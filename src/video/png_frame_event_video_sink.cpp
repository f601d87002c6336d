/*
 * Moves frames from the runtime thread to a worker thread through a one-frame VideoWorkerQueue.
 * The runtime side rate-limits frames, numbers them and puts each one into the slot, and a newer
 * frame replaces one the worker has not yet taken. The worker takes each frame, encodes it as a
 * fast-mode PNG, builds the frameReady line into a reused string, emits it and records its
 * timings. Resting frames skip the rate cap but are skipped when their pixels are the ones last
 * accepted. If the worker cannot start, the sink marks itself stopped and drops every frame.
 */
#include "video/png_frame_event_video_sink.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/diagnostics.hpp"
#include "common/saturating.hpp"
#include "video/frame_ready_line.hpp"
#include "video/png_screenshot_encoder.hpp"
#include "video/video_worker_queue.hpp"
#include "video/video_worker_summary.hpp"

namespace lk {

namespace {

using Clock = std::chrono::steady_clock;

// Encodes one frame and emits its event; the timings of the two spans and of
// the wait in the slot. Base64 and the line are built between the spans.
Result<VideoWorkerTimings> emit_frame_event(const PngScreenshotEncoder& encoder,
                                            RunnerEventEmitter& emitter, std::string& line,
                                            const QueuedVideoFrame& queued) {
    // queued_ms runs from enqueue to take and work_ms covers only the encoding. Building the line
    // falls between the two spans and is not timed, and emit_ms covers only the emit call. A
    // failed encode returns before the line is rebuilt.
    const Clock::time_point taken_at = Clock::now();
    auto png = encoder.encode_png(queued.frame);
    const Clock::time_point encoded_at = Clock::now();
    if (!png) {
        return fail(std::move(png.error()));
    }
    build_frame_ready_line(line, FrameReadyFields{
                                     .png = *png,
                                     .frame_index = queued.frame_index,
                                     .width = queued.frame.width,
                                     .height = queued.frame.height,
                                     .pixel_format = queued.frame.pixel_format.label(),
                                     .session_id = queued.session_id,
                                 });
    const Clock::time_point emit_started_at = Clock::now();
    // The emitter gets the text already serialized, so it does not build JSON for this event
    // again.
    if (auto emitted = emitter.emit_serialized_event(line); !emitted) {
        return fail(std::move(emitted.error()));
    }
    const Clock::time_point emitted_at = Clock::now();
    return VideoWorkerTimings{
        .queued_ms = milliseconds_between(queued.queued_at, taken_at),
        .work_ms = milliseconds_between(taken_at, encoded_at),
        .emit_ms = milliseconds_between(emit_started_at, emitted_at),
    };
}

void run_worker(VideoWorkerQueue& queue, RunnerEventEmitter& emitter, bool debug_logs) {
    const PngScreenshotEncoder encoder(/*fast_mode=*/true);
    VideoWorkerSummary summary(debug_logs);
    std::string line;  // reused for every frame
    // The loop ends when take_next_frame returns an empty optional.
    while (std::optional<QueuedVideoFrame> queued = queue.take_next_frame()) {
        const auto timings = emit_frame_event(encoder, emitter, line, *queued);
        queued.reset();  // release the pixels before the runtime is told the worker is idle
        // This runs before the failure check, so a frame whose encode or emit failed still marks
        // the end of the in-flight work.
        queue.finish_in_flight();
        if (!timings) {
            if (debug_logs) {
                log_line(kRunnerTag, "Failed to emit PNG frame event: {}",
                         timings.error().display());
            }
            continue;
        }
        // record returns text only for some calls, and a diagnostic line is written only then.
        if (auto text = summary.record(*timings, Clock::now())) {
            write_diagnostic_line(kVideoTag, *text);
        }
    }
}

}  // namespace

PngFrameEventVideoSink::PngFrameEventVideoSink(RunnerEventEmitterHandle emitter,
                                               std::string session_id,
                                               double maximum_frames_per_second,
                                               PngFrameEventVideoSinkOptions options)
    : session_id_(std::move(session_id)),
      options_(std::move(options)),
      rate_cap_(maximum_frames_per_second),
      queue_(std::make_shared<VideoWorkerQueue>()) {
    // The callback captures its own copies of the queue pointer and the emitter handle, plus the
    // debug flag, so the worker does not read the sink's fields.
    auto worker = VideoWorkerThread::start(
        queue_, "PNG frame event worker",
        [queue = queue_, emitter = std::move(emitter), debug_logs = options_.debug_logs] {
            run_worker(*queue, *emitter, debug_logs);
        });
    if (!worker) {
        // Without a worker nothing could take frames: drop them all instead.
        runner_log("Failed to start the PNG frame event worker; no frames will be sent: {}",
                   worker.error().display());
        stopped_ = true;
        return;
    }
    worker_ = std::move(*worker);
}

PngFrameEventVideoSink::~PngFrameEventVideoSink() {
    static_cast<void>(stop());
}

bool PngFrameEventVideoSink::wants_frame() const {
    // The queue is not consulted here, because a new frame replaces the waiting one instead of
    // waiting for the worker.
    return !stopped_ && rate_cap_.allows(options_.clock());
}

Status PngFrameEventVideoSink::push_frame(VideoFrame frame) {
    if (stopped_) {
        return {};
    }
    // The rate cap is checked and updated with the same time point, and a rejected frame leaves
    // the cap unchanged.
    const Clock::time_point now = options_.clock();
    if (!rate_cap_.allows(now)) {
        return {};
    }
    rate_cap_.record_accepted(now);
    enqueue(std::move(frame));
    return {};
}

Status PngFrameEventVideoSink::push_resting_frame(VideoFrame frame) {
    // A resting frame bypasses the rate cap and never records an acceptance. It is skipped only
    // while the pixels it carries are the same live buffer as the frame accepted last.
    if (stopped_ || frame.data.is(last_accepted_)) {
        return {};
    }
    enqueue(std::move(frame));
    return {};
}

Status PngFrameEventVideoSink::flush(std::chrono::milliseconds limit) {
    if (!stopped_) {
        // Waits for at most `limit` and returns success whether or not the worker became idle.
        queue_->wait_until_idle(limit);
    }
    return {};
}

void PngFrameEventVideoSink::enqueue(VideoFrame frame) {
    // The watch must be taken before `frame` is moved into the queued record.
    last_accepted_ = frame.data.watch();
    // The frame gets the current index, and the counter advances afterwards. A replaced frame has
    // still used its index, so if frames 0 and 1 arrive before the worker takes 0, index 0 is
    // never emitted.
    std::optional<QueuedVideoFrame> replaced = queue_->replace_pending(QueuedVideoFrame{
        .frame = std::move(frame),
        .session_id = session_id_,
        .queued_at = Clock::now(),
        .frame_index = next_frame_index_,
    });
    if (replaced) {
        replaced.reset();  // the stale frame's pixels are released here, outside the lock
        saturating_increment(replaced_frames_);
        // Logs the 1st replacement and then every 60th (60, 120, ...), so heavy backpressure does
        // not flood the log.
        if (options_.debug_logs && (replaced_frames_ == 1 || replaced_frames_ % 60 == 0)) {
            log_line(kRunnerTag,
                     "Replacing stale PNG frame under video backpressure: replacedFrames={}",
                     replaced_frames_);
        }
    }
    saturating_increment(next_frame_index_);
}

Status PngFrameEventVideoSink::set_maximum_frames_per_second(double fps) {
    rate_cap_.set_maximum_frames_per_second(fps);
    return {};
}

Status PngFrameEventVideoSink::stop() {
    stopped_ = true;
    return worker_.stop("PNG frame event worker panicked.");
}

PngFrameEventVideoSinkFactory::PngFrameEventVideoSinkFactory(RunnerEventEmitterHandle emitter,
                                                             double maximum_frames_per_second)
    : emitter_(std::move(emitter)), maximum_frames_per_second_(maximum_frames_per_second) {}

std::unique_ptr<VideoSink> PngFrameEventVideoSinkFactory::create_video_sink(
    const VideoSinkConfig& config) {
    // The sink is made with default options.
    return std::make_unique<PngFrameEventVideoSink>(emitter_, config.session_id,
                                                    maximum_frames_per_second_);
}

}  // namespace lk
