// Frames that cannot be read back: skipped and counted, one stderr line per
// run of failures, and the session's end once they keep failing.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runtime/hardware_capture_failures.hpp"

namespace lk {
namespace {

const Error kReadFailed("capture GL framebuffer failed with GL error 0x0506");

// Fails `count` captures in a row; the error of the last one.
std::optional<Error> fail_times(HardwareCaptureFailures& failures, std::uint32_t count) {
    std::optional<Error> ended;
    for (std::uint32_t i = 0; i < count; ++i) {
        ended = failures.record_failure(kReadFailed);
    }
    return ended;
}

TEST(HardwareCaptureFailures, OnlyARunOfFailuresAsLongAsTheLimitEndsTheSession) {
    HardwareCaptureFailures failures;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(fail_times(failures, HardwareCaptureFailures::kLimit - 1).has_value());
    failures.record_success();
    EXPECT_EQ(failures.in_a_row(), 0u);
    EXPECT_FALSE(fail_times(failures, HardwareCaptureFailures::kLimit - 1).has_value())
        << "a frame read in between starts the count again";
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string line =
        "[lumenkite-runner] Hardware frame capture failed, frame skipped: capture GL framebuffer "
        "failed with GL error 0x0506\n";
    EXPECT_EQ(log, line + line) << "one line per run of failures";

    const auto ended = failures.record_failure(kReadFailed);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->display_chain(),
              "Hardware frame capture failed for 60 frames in a row (119 skipped in this "
              "session), so the session has ended: capture GL framebuffer failed with GL error "
              "0x0506");
    EXPECT_EQ(failures.skipped(), 119u);
}

}  // namespace
}  // namespace lk
