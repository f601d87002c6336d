/*
 * Reads the system clock as milliseconds since the Unix epoch, with fraction or truncated to
 * whole, clamping a time before the epoch to 0 instead of a negative count.
 */
#include "common/milliseconds.hpp"

#include <algorithm>

namespace lk {

double wall_clock_epoch_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::max(0.0, std::chrono::duration<double, std::milli>(since_epoch).count());
}

std::uint64_t wall_clock_epoch_whole_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace lk
