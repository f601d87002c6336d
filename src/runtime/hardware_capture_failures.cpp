/*
 * Tracks consecutive and total hardware readback failures, logging only the first failure of each
 * run and the recovery after it.
 */
#include "runtime/hardware_capture_failures.hpp"

#include <fmt/format.h>

#include "common/diagnostics.hpp"
#include "common/saturating.hpp"

namespace lk {

void HardwareCaptureFailures::record_success() {
    if (in_a_row_ != 0) {
        runner_debug("Hardware frame capture works again after {} skipped frames", in_a_row_);
    }
    in_a_row_ = 0;
}

std::optional<Error> HardwareCaptureFailures::record_failure(const Error& error) {
    ++in_a_row_;
    saturating_increment(skipped_);
    if (in_a_row_ == 1) {
        runner_log("Hardware frame capture failed, frame skipped: {}", error.display());
    }
    if (in_a_row_ < kLimit) {
        return std::nullopt;
    }
    // Returned for every failure from the sixtieth in a row onward, until a success resets the
    // run.
    return Error(fmt::format("Hardware frame capture failed for {} frames in a row ({} skipped in "
                             "this session), so the session has ended",
                             in_a_row_, skipped_))
        .with_cause(error);
}

}  // namespace lk
