#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace lk {

// Lets one trace line through per interval of wall-clock time, whichever
// thread asks: the first claim passes, then none until the interval has gone
// by since the last one that passed (a clock that steps back passes none).
// Times are milliseconds since the epoch, so 0 never occurs and means "none yet".
class TraceThrottle {
  public:
    explicit constexpr TraceThrottle(std::chrono::milliseconds interval)
        : interval_ms_(static_cast<std::uint64_t>(interval.count())) {}

    bool claim(std::uint64_t now_ms) {
        std::uint64_t last = last_ms_.load(std::memory_order_relaxed);
        do {
            if (last != 0 && now_ms < last + interval_ms_) {
                return false;
            }
        } while (!last_ms_.compare_exchange_weak(last, now_ms, std::memory_order_relaxed));
        return true;
    }

  private:
    std::uint64_t interval_ms_;
    std::atomic<std::uint64_t> last_ms_{0};
};

}  // namespace lk
