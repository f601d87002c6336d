#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace lk {

// The readback policy's memory: a hardware frame readback that took longer
// than the budget suspends readbacks for a short cooldown, so the frame loop
// keeps its pace and audio stays fed. The budget judges the read alone: the
// wait for the core's own drawing, which a capture takes first, is the
// core's frame and is left out, so a slow core frame (or the work of frames
// skipped in a cooldown) never starts another cooldown. Owned by the runtime
// thread.
class VideoReadbackCooldown {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr auto kBudget = std::chrono::milliseconds(8);
    static constexpr auto kCooldown = std::chrono::milliseconds(120);
    static constexpr auto kHeavyCooldown = std::chrono::milliseconds(180);

    // What an over-budget readback started, for the debug line.
    struct OverBudget {
        Clock::duration readback{};  // what the read took, without the core's drawing
        std::chrono::milliseconds cooldown{};
        std::uint64_t count = 0;  // over-budget readbacks so far (saturating)
        // The debug line is written for the first one and every 30th.
        [[nodiscard]] bool worth_logging() const { return count == 1 || count % 30 == 0; }
    };

    // True while a cooldown runs at `now`; a cooldown that has passed ends here.
    bool skipping(Clock::time_point now);

    // How long the capture that is recorded next waited for the core's
    // drawing to finish before it read (replaces the previous value).
    void exclude_core_render_wait(Clock::duration wait) { core_render_wait_ = wait; }

    // Records how long a capture took; without its wait for the core's
    // drawing, an over-budget one starts a cooldown (the longer one for a
    // heavy console core).
    std::optional<OverBudget> record(Clock::duration duration, bool heavy_core,
                                     Clock::time_point now);

  private:
    std::optional<Clock::time_point> skip_until_;
    Clock::duration core_render_wait_{};  // of the capture recorded next
    std::uint64_t over_budget_count_ = 0;
};

}  // namespace lk
