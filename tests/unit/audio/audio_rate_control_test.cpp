#include "audio/audio_rate_control.hpp"

#include <gtest/gtest.h>

namespace lk {
namespace {

constexpr double kD = AudioRateControl::kMaxDeviation;

TEST(AudioRateControl, ScalesTheStepByTheFillAgainstTheTarget) {
    struct Case {
        std::uint64_t fill;
        double scale;
    };
    // target 7680: capacity 15360, scale = 1 + d (2 fill / capacity - 1), clamped.
    const Case cases[] = {
        {7680, 1.0},       {0, 1.0 - kD},      {15360, 1.0 + kD},
        {65536, 1.0 + kD}, {3840, 1 - kD / 2}, {11520, 1 + kD / 2},
    };
    for (const Case& c : cases) {
        AudioRateControl control(7680);
        EXPECT_NEAR(control.observe(c.fill), c.scale, 1e-12) << c.fill;
        EXPECT_EQ(control.step_scale(), control.observe(c.fill)) << c.fill;
    }
    AudioRateControl no_target(0);
    EXPECT_EQ(no_target.observe(123456), 1.0);
}

TEST(AudioRateControl, SmoothsTheFillAndResetsWithTheBuffer) {
    AudioRateControl control(8000);
    for (int i = 0; i < 50; ++i) {
        control.observe(8000);
    }
    // One burst that finds the buffer empty moves the scale an eighth of the way.
    EXPECT_NEAR(control.observe(0), 1.0 - kD / 8, 1e-12);
    const AudioRateControl::Window window = control.take_window();
    EXPECT_EQ(window.bursts, 51u);
    EXPECT_EQ(window.fill_min, 0u);
    EXPECT_EQ(window.fill_max, 8000u);
    EXPECT_NEAR(window.fill_mean, 8000.0 * 50 / 51, 1e-9);
    EXPECT_NEAR(window.scale_min, 1.0 - kD / 8, 1e-12);
    EXPECT_EQ(window.scale_max, 1.0);
    EXPECT_EQ(control.take_window().bursts, 0u);

    control.reset(4000);
    EXPECT_EQ(control.step_scale(), 1.0);
    EXPECT_NEAR(control.observe(0), 1.0 - kD, 1e-12);  // no history after a reset
}

}  // namespace
}  // namespace lk
