#pragma once

#include <chrono>
#include <optional>

namespace lk {

// Whether the shell's last input has gone stale: input that holds something
// (a button, a stick off centre, the pointer) and was not renewed for
// kStaleAfter is cleared once, so a shell that stopped sending does not leave
// a button held. Owned by the runtime thread.
class StaleInputTracker {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr auto kStaleAfter = std::chrono::milliseconds(250);

    // The shell sent input at `now`; `active` says whether it holds anything.
    void input_received(bool active, Clock::time_point now);

    // True exactly once when held input has gone stale at `now`: the caller
    // then clears the input.
    bool take_stale(Clock::time_point now);

    // Every input was released by the runtime itself: nothing is held that a
    // later check must clear.
    void released() {
        active_ = false;
        cleared_ = true;
    }

  private:
    std::optional<Clock::time_point> last_input_at_;
    bool active_ = false;
    bool cleared_ = true;  // nothing is held that a later check must clear
};

}  // namespace lk
