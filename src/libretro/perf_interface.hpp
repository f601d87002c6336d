#pragma once

// The performance interface handed to cores (GET_PERF_INTERFACE). Cores call
// its functions without checking them (flycast times its thread hand-overs
// with get_time_usec), so every one of the seven is a working function: time
// comes from the monotonic clock, CPU features from the running processor,
// and counters are kept in the core's own records.

#include <cstdint>

#include "libretro/abi.hpp"

namespace lk::callback_bridge {

// The one static table; every member is set.
const retro::PerfCallback& perf_interface();

// C-callable members, also reached directly by tests.
std::int64_t perf_time_usec();
std::uint64_t perf_cpu_features();
std::uint64_t perf_counter_ticks();

}  // namespace lk::callback_bridge
