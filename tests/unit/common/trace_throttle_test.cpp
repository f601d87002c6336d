/*
 * Checks that TraceThrottle::claim lets through one claim per interval and refuses claims whose
 * time is earlier than the last one it passed. Among threads claiming the same instant, only one
 * claim may pass.
 */
#include "common/trace_throttle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace lk {
namespace {

TEST(TraceThrottle, OnePassPerIntervalAndNoneWhenTheClockStepsBack) {
    TraceThrottle throttle{std::chrono::milliseconds(250)};
    const struct {
        std::uint64_t now_ms;
        bool passes;
    } claims[] = {
        {1'000'000, true},   // the first claim
        {1'000'000, false},  // same instant
        {1'000'249, false},  // just inside the interval
        {1'000'250, true},   // the interval has gone by
        {1'000'100, false},  // the clock stepped back
        {1'000'499, false},
        {1'010'000, true},
    };
    // Worked trace with a 250 ms interval: after the pass at 1'000'250, the step back to 1'000'100
    // fails, and 1'000'499 is only 249 ms after that pass, so it fails too.
    for (const auto& claim : claims) {
        EXPECT_EQ(throttle.claim(claim.now_ms), claim.passes) << claim.now_ms;
    }
}

TEST(TraceThrottle, ThreadsClaimingTheSameInstantLetOneThrough) {
    TraceThrottle throttle{std::chrono::milliseconds(250)};
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < 1000; ++n) {
                if (throttle.claim(5'000)) {
                    passed.fetch_add(1);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Exactly one of 8000 concurrent claims at one instant passes, so claim must check and record
    // the time atomically.
    EXPECT_EQ(passed.load(), 1);
}

}  // namespace
}  // namespace lk
