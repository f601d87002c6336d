#include "runtime/stale_input_tracker.hpp"

#include <gtest/gtest.h>

namespace lk {
namespace {

using std::chrono::milliseconds;
using Clock = StaleInputTracker::Clock;

TEST(StaleInputTracker, ClearsHeldInputOnceAfterAQuarterSecondWithoutInput) {
    const Clock::time_point t0{};
    const struct {
        const char* name;
        bool active;
        milliseconds checked_after;
        bool stale;
        bool stale_a_second_later;
    } cases[] = {
        // Not stale yet, but nothing renews it: it goes stale later.
        {"held, checked in time", true, milliseconds(250), false, true},
        // Cleared once; a later check has nothing left to clear.
        {"held, too old", true, milliseconds(251), true, false},
        {"released input never needs clearing", false, milliseconds(10'000), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StaleInputTracker tracker;
        tracker.input_received(c.active, t0);
        EXPECT_EQ(tracker.take_stale(t0 + c.checked_after), c.stale);
        EXPECT_EQ(tracker.take_stale(t0 + c.checked_after + milliseconds(1000)),
                  c.stale_a_second_later);
    }
}

TEST(StaleInputTracker, NothingIsStaleBeforeTheFirstInput) {
    StaleInputTracker tracker;
    EXPECT_FALSE(tracker.take_stale(Clock::time_point{} + std::chrono::hours(1)));
}

TEST(StaleInputTracker, NewInputRearmsTheCheck) {
    const Clock::time_point t0{};
    StaleInputTracker tracker;
    tracker.input_received(true, t0);
    ASSERT_TRUE(tracker.take_stale(t0 + milliseconds(300)));
    // The shell holds a button again: it goes stale from its own time.
    tracker.input_received(true, t0 + milliseconds(400));
    EXPECT_FALSE(tracker.take_stale(t0 + milliseconds(600)));
    EXPECT_TRUE(tracker.take_stale(t0 + milliseconds(651)));
    // A release in time leaves nothing to clear.
    tracker.input_received(true, t0 + milliseconds(700));
    tracker.input_received(false, t0 + milliseconds(800));
    EXPECT_FALSE(tracker.take_stale(t0 + milliseconds(2000)));
}

}  // namespace
}  // namespace lk
