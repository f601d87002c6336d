#include "runtime/frame_pacer.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace lk {
namespace {

using namespace std::chrono;

TEST(FramePacer, DurationFollowsRateAndClampedSpeed) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double fps, speed, expected_seconds;
    };
    const Case cases[] = {
        {60.0, 1.0, 1.0 / 60}, {60.0, 2.0, 1.0 / 120}, {60.0, 5.0, 1.0 / 120},
        {60.0, 0.1, 1.0 / 30}, {60.0, nan, 1.0 / 60},  {59.7275, 1.0, 1.0 / 59.7275},
        {0.0, 1.0, 1.0 / 60},  {-30.0, 1.0, 1.0 / 60}, {nan, 1.0, 1.0 / 60},
        {inf, 1.0, 1.0 / 60},
    };
    for (const auto& c : cases) {
        const double got = duration<double>(frame_duration_for(c.fps, c.speed)).count();
        EXPECT_NEAR(got, c.expected_seconds, 1e-9) << c.fps << " x " << c.speed;
    }
    EXPECT_EQ(clamp_playback_speed(inf), 1.0);
    EXPECT_EQ(clamp_playback_speed(-1.0), 0.5);
}

TEST(FramePacer, SleepsToTheDeadlineOnceItIsPrimed) {
    FramePacer pacer(50.0, 1.0);  // 20 ms frames
    EXPECT_FALSE(pacer.primed());
    pacer.wait_for_next_frame();  // not primed: starts at once and primes
    EXPECT_TRUE(pacer.primed());
    const auto due = pacer.next_frame_at();
    pacer.wait_for_next_frame();
    EXPECT_GE(steady_clock::now(), due);  // never early, however loaded the machine

    pacer.restart();
    EXPECT_FALSE(pacer.primed());
    EXPECT_LE(pacer.next_frame_at(), steady_clock::now());
}

TEST(FramePacer, LateStartsKeepTheScheduleUntilTheLagBound) {
    using Clock = FramePacer::Clock;
    const Clock::time_point t0{seconds(1000)};
    FramePacer pacer(59.7275, 1.0);
    const auto frame = pacer.frame_duration();
    const auto bound = FramePacer::max_lag(frame);
    EXPECT_EQ(bound, milliseconds(50));
    struct Case {
        const char* name;
        Clock::duration late;
        bool keeps_schedule;
    };
    const Case cases[] = {
        {"on time", Clock::duration::zero(), true},
        {"sleep latency", microseconds(80), true},
        {"a late wake-up on a busy machine", milliseconds(25), true},
        {"just inside the bound", bound, true},
        {"a stall", bound + microseconds(1), false},
        {"a very late frame", milliseconds(200), false},
    };
    for (const auto& c : cases) {
        pacer.restart();
        pacer.start_frame_at(t0);  // primes: frame 0 of a new schedule at t0
        EXPECT_EQ(pacer.next_frame_at(), t0 + frame) << c.name;
        const auto restarts = pacer.stall_restarts();
        const auto start = pacer.next_frame_at() + c.late;
        pacer.start_frame_at(start);
        if (c.keeps_schedule) {
            // The deadline after it is still two periods from the origin,
            // even when that lies in the past (the next frame runs at once).
            EXPECT_NEAR(duration<double>(pacer.next_frame_at() - t0).count(), 2.0 / 59.7275, 1e-9)
                << c.name;
            EXPECT_EQ(pacer.stall_restarts(), restarts) << c.name;
        } else {
            // Not made up for: the schedule restarts from the late start.
            EXPECT_EQ(pacer.next_frame_at(), start + frame) << c.name;
            EXPECT_EQ(pacer.stall_restarts(), restarts + 1) << c.name;
        }
    }
    // Long frames (0.5 x 30 fps) allow two frames of lag.
    EXPECT_EQ(FramePacer::max_lag(frame_duration_for(30.0, 0.5)),
              2 * frame_duration_for(30.0, 0.5));
}

TEST(FramePacer, WakeUpLatencyDoesNotSlowTheLongRunRate) {
    // Every frame starts 3 ms after its deadline and now and then 30 ms late,
    // as threads wake on a loaded virtual machine; after an hour of frames the
    // schedule has not drifted from the core's rate by a single period.
    using Clock = FramePacer::Clock;
    const Clock::time_point t0{seconds(1000)};
    FramePacer pacer(59.7275, 1.0);
    pacer.restart();
    pacer.start_frame_at(t0);
    const std::uint64_t frames = 60ULL * 60 * 60;
    auto frame_end = t0 + milliseconds(1);  // each frame runs 1 ms
    for (std::uint64_t n = 1; n < frames; ++n) {
        const auto late = n % 97 == 0 ? milliseconds(30) : milliseconds(3);
        // Sleeps to the deadline and wakes late, or starts at once when behind.
        const auto start =
            pacer.next_frame_at() > frame_end ? pacer.next_frame_at() + late : frame_end;
        pacer.start_frame_at(start);
        frame_end = start + milliseconds(1);
    }
    const double elapsed = duration<double>(pacer.next_frame_at() - t0).count();
    EXPECT_NEAR(elapsed, static_cast<double>(frames) / 59.7275, 1e-6);
    EXPECT_EQ(pacer.stall_restarts(), 0U);
}

TEST(FramePacer, TimingChangesKeepTheDeadlineAndUseTheNewPeriod) {
    using Clock = FramePacer::Clock;
    const Clock::time_point t0{seconds(1000)};
    FramePacer pacer(60.0, 1.0);
    pacer.restart();
    pacer.start_frame_at(t0);
    const auto due = pacer.next_frame_at();
    pacer.set_timing(60.0, 2.0);
    EXPECT_EQ(pacer.next_frame_at(), due);
    pacer.start_frame_at(due);
    EXPECT_NEAR(duration<double>(pacer.next_frame_at() - due).count(), 1.0 / 120, 1e-9);
}

}  // namespace
}  // namespace lk
