/*
 * RuntimeCadenceStatistics counts frames and audio frames from the start of a window. Given the
 * current time, it closes the window once three seconds have passed, returning the totals and the
 * rates derived from them. A fixed starting time point makes every boundary exact.
 */
#include "runtime/runtime_cadence_statistics.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace lk {
namespace {

using std::chrono::milliseconds;
using Clock = RuntimeCadenceStatistics::Clock;

TEST(RuntimeCadenceStatistics, AWindowClosesAfterThreeSecondsWithItsRates) {
    const Clock::time_point t0{};
    RuntimeCadenceStatistics cadence(t0);
    // 180 frames of 800 audio frames each over 3 s give 60 frames/s, 144000 audio frames, 48000
    // audio frames/s and 800 audio frames per frame.
    for (int i = 0; i < 180; ++i) {
        cadence.count_frame();
        cadence.count_audio_frames(800);
    }
    // At 2999 ms the window is not yet due, so nothing is returned and the counts are kept.
    EXPECT_FALSE(cadence.close_window_if_due(t0 + milliseconds(2999)).has_value());
    const auto window = cadence.close_window_if_due(t0 + milliseconds(3000));
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->frames, 180u);
    EXPECT_EQ(window->audio_frames, 144'000u);
    EXPECT_DOUBLE_EQ(window->frame_rate(), 60.0);
    EXPECT_DOUBLE_EQ(window->audio_frame_rate(), 48'000.0);
    EXPECT_DOUBLE_EQ(window->audio_frames_per_frame(), 800.0);

    // The next window starts at the close, from zero.
    cadence.count_audio_frames(10);
    // The second window started at the 3000 ms close, so it is due only at 6000 ms.
    EXPECT_FALSE(cadence.close_window_if_due(t0 + milliseconds(5999)).has_value());
    const auto next = cadence.close_window_if_due(t0 + milliseconds(6000));
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->frames, 0u);
    EXPECT_EQ(next->audio_frames, 10u);
    EXPECT_DOUBLE_EQ(next->audio_frames_per_frame(), 0.0);  // no frame ran: no division
}

TEST(RuntimeCadenceStatistics, AudioCountSaturatesInsteadOfWrapping) {
    const Clock::time_point t0{};
    RuntimeCadenceStatistics cadence(t0);
    // Adding 5 to max−1 would wrap around to 3. The count stops at the maximum instead.
    cadence.count_audio_frames(std::numeric_limits<std::uint64_t>::max() - 1);
    cadence.count_audio_frames(5);
    const auto window = cadence.close_window_if_due(t0 + std::chrono::seconds(3));
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->audio_frames, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace lk
