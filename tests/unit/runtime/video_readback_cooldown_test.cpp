/*
 * VideoReadbackCooldown judges each readback's duration against an 8 ms budget, after subtracting
 * any wait for the core's drawing set beforehand. A readback over the budget returns a record
 * holding the judged time, a running count of over-budget readbacks and a cooldown length: 120 ms,
 * or 180 ms for a heavy core. From the time given to record, skipping(now) stays true until that
 * cooldown has passed. The wait set by exclude_core_render_wait applies to the next record only,
 * and a later over-budget readback restarts the cooldown from its own time.
 */
#include "runtime/video_readback_cooldown.hpp"

#include <gtest/gtest.h>

namespace lk {
namespace {

using std::chrono::milliseconds;
using Clock = VideoReadbackCooldown::Clock;

TEST(VideoReadbackCooldown, OnlyAReadbackOverTheBudgetStartsACooldown) {
    const Clock::time_point t0{};
    const struct {
        const char* name;
        Clock::duration took;
        bool heavy;
        std::optional<milliseconds> cooldown;
    } cases[] = {
        {"well within", milliseconds(2), false, std::nullopt},
        {"exactly the budget", milliseconds(8), false, std::nullopt},
        {"just over", milliseconds(8) + std::chrono::microseconds(1), false, milliseconds(120)},
        {"heavy core, within", milliseconds(8), true, std::nullopt},
        {"heavy core, over", milliseconds(30), true, milliseconds(180)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoReadbackCooldown cooldown;
        // record takes the duration, the heavy flag and the time the cooldown is measured from.
        const auto over = cooldown.record(c.took, c.heavy, t0);
        ASSERT_EQ(over.has_value(), c.cooldown.has_value());
        if (!c.cooldown) {
            EXPECT_FALSE(cooldown.skipping(t0));
            continue;
        }
        EXPECT_EQ(over->cooldown, *c.cooldown);
        EXPECT_TRUE(cooldown.skipping(t0));
        EXPECT_TRUE(cooldown.skipping(t0 + *c.cooldown - milliseconds(1)));
        // At the end of the cooldown readbacks resume, and stay resumed.
        EXPECT_FALSE(cooldown.skipping(t0 + *c.cooldown));
        // Once the end has been reached, an earlier time also reports false, so a clock reading
        // that goes back does not restart skipping.
        EXPECT_FALSE(cooldown.skipping(t0 + *c.cooldown - milliseconds(1)));
    }
}

// A capture first waits for the core's drawing; only the read after it is
// judged, and the wait counts for that one capture only.
TEST(VideoReadbackCooldown, TheWaitForTheCoresDrawingIsLeftOutOfTheBudget) {
    const Clock::time_point t0{};
    const struct {
        const char* name;
        Clock::duration took;
        Clock::duration wait;
        std::optional<milliseconds> readback;  // judged over budget, and how long
    } cases[] = {
        {"a slow core frame, a quick read", milliseconds(40), milliseconds(38), std::nullopt},
        {"a quick core frame, a slow read", milliseconds(40), milliseconds(10), milliseconds(30)},
        {"read exactly at the budget", milliseconds(20), milliseconds(12), std::nullopt},
        {"a wait longer than the step (clock steps)", milliseconds(5), milliseconds(9),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoReadbackCooldown cooldown;
        // For example, 40 ms less a 38 ms wait leaves 2 ms, within the budget, while 40 less 10
        // leaves 30, over it. 20 less 12 leaves exactly 8, not over. A 9 ms wait on a 5 ms step
        // does not push the read over budget.
        cooldown.exclude_core_render_wait(c.wait);
        const auto over = cooldown.record(c.took, false, t0);
        ASSERT_EQ(over.has_value(), c.readback.has_value());
        EXPECT_EQ(cooldown.skipping(t0), c.readback.has_value());
        if (over) {
            EXPECT_EQ(over->readback, *c.readback);
        }
    }
    VideoReadbackCooldown cooldown;
    cooldown.exclude_core_render_wait(milliseconds(38));
    // Here 40 less 38 leaves 2 ms, within the budget. The second record has no wait left to
    // subtract, so its full 40 ms is over.
    ASSERT_FALSE(cooldown.record(milliseconds(40), false, t0));
    EXPECT_TRUE(cooldown.record(milliseconds(40), false, t0))
        << "the next capture waited for nothing";
}

TEST(VideoReadbackCooldown, CountsOverBudgetReadbacksAndLogsTheFirstAndEveryThirtieth) {
    VideoReadbackCooldown cooldown;
    const Clock::time_point t0{};
    std::vector<std::uint64_t> logged;
    // Each pass makes one readback within the budget and one over it, so the count rises by one
    // per pass. worth_logging holds only at counts 1, 30 and 60.
    for (int i = 0; i < 61; ++i) {
        // Readbacks within the budget in between do not count.
        EXPECT_FALSE(cooldown.record(milliseconds(1), false, t0).has_value());
        const auto over = cooldown.record(milliseconds(20), false, t0);
        ASSERT_TRUE(over.has_value());
        EXPECT_EQ(over->count, static_cast<std::uint64_t>(i + 1));
        if (over->worth_logging()) {
            logged.push_back(over->count);
        }
    }
    EXPECT_EQ(logged, (std::vector<std::uint64_t>{1, 30, 60}));
}

TEST(VideoReadbackCooldown, AnotherOverBudgetReadbackRestartsTheCooldownFromItsOwnTime) {
    VideoReadbackCooldown cooldown;
    const Clock::time_point t0{};
    ASSERT_TRUE(cooldown.record(milliseconds(20), false, t0));
    // The heavy core's second overrun at 100 ms sets a 180 ms cooldown ending at 280, replacing
    // the first cooldown, which would have ended at 120.
    ASSERT_TRUE(cooldown.record(milliseconds(20), true, t0 + milliseconds(100)));
    EXPECT_TRUE(cooldown.skipping(t0 + milliseconds(250)));
    EXPECT_FALSE(cooldown.skipping(t0 + milliseconds(280)));
}

}  // namespace
}  // namespace lk
