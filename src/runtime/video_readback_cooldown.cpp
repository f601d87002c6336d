/*
 * Record starts a cooldown when a read, net of the core's drawing, passes the budget; skipping
 * reports that cooldown until it lapses.
 */
#include "runtime/video_readback_cooldown.hpp"

#include <algorithm>
#include <utility>

#include "common/saturating.hpp"

namespace lk {

bool VideoReadbackCooldown::skipping(Clock::time_point now) {
    if (!skip_until_) {
        return false;
    }
    if (now < *skip_until_) {
        return true;
    }
    skip_until_.reset();
    return false;
}

std::optional<VideoReadbackCooldown::OverBudget> VideoReadbackCooldown::record(
    Clock::duration duration, bool heavy_core, Clock::time_point now) {
    // The stored wait is used once and reset; min keeps the result non-negative. For example, 20
    // ms with a 5 ms wait gives 15 ms, which is over the 8 ms budget.
    const Clock::duration readback =
        duration - std::min(duration, std::exchange(core_render_wait_, {}));
    if (readback <= kBudget) {
        return std::nullopt;
    }
    saturating_increment(over_budget_count_);
    const auto cooldown = heavy_core ? kHeavyCooldown : kCooldown;
    skip_until_ = now + cooldown;
    return OverBudget{readback, cooldown, over_budget_count_};
}

}  // namespace lk
