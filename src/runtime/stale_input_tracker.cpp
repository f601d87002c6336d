/*
 * Remembers the shell's last input so that take_stale reports held input left unrenewed for over
 * kStaleAfter once, then stays quiet until new input arrives.
 */
#include "runtime/stale_input_tracker.hpp"

namespace lk {

void StaleInputTracker::input_received(bool active, Clock::time_point now) {
    active_ = active;
    last_input_at_ = now;
    cleared_ = !active;
}

bool StaleInputTracker::take_stale(Clock::time_point now) {
    if (cleared_) {
        return false;
    }
    if (!active_) {
        cleared_ = true;
        return false;
    }
    if (last_input_at_ && now - *last_input_at_ > kStaleAfter) {
        cleared_ = true;
        active_ = false;
        return true;
    }
    return false;
}

}  // namespace lk
