/*
 * Fills the performance table given to cores with working functions. Time comes from the monotonic
 * clock, in microseconds for get-time and nanoseconds for counter ticks. CPU features are detected
 * once on first request and then cached. A core-owned counter records its own call count, start
 * tick and running total. Registration adds the counter's pointer to the callback state, once per
 * pointer, and perf_log reads those records back through the stored pointers.
 */
#include "libretro/perf_interface.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/diagnostics.hpp"
#include "common/milliseconds.hpp"
#include "libretro/callback_runtime_state.hpp"

namespace lk::callback_bridge {

namespace {

// The bit for each feature the processor reports.
std::uint64_t detect_cpu_features() {
    // Makes sure the processor data read by __builtin_cpu_supports is initialised before any of
    // the queries below.
    __builtin_cpu_init();
    struct Feature {
        bool present;
        std::uint64_t bit;
    };
    // Each entry turns one supported processor feature into its bit. SSE support also sets the MMX
    // extension bit.
    const Feature features[] = {
        {__builtin_cpu_supports("mmx") != 0, retro::simd::kMmx},
        {__builtin_cpu_supports("sse") != 0, retro::simd::kSse | retro::simd::kMmxExt},
        {__builtin_cpu_supports("sse2") != 0, retro::simd::kSse2},
        {__builtin_cpu_supports("sse3") != 0, retro::simd::kSse3},
        {__builtin_cpu_supports("ssse3") != 0, retro::simd::kSsse3},
        {__builtin_cpu_supports("sse4.1") != 0, retro::simd::kSse4},
        {__builtin_cpu_supports("sse4.2") != 0, retro::simd::kSse42},
        {__builtin_cpu_supports("avx") != 0, retro::simd::kAvx},
        {__builtin_cpu_supports("avx2") != 0, retro::simd::kAvx2},
        {__builtin_cpu_supports("aes") != 0, retro::simd::kAes},
        {__builtin_cpu_supports("popcnt") != 0, retro::simd::kPopcnt},
        {__builtin_cpu_supports("movbe") != 0, retro::simd::kMovbe},
        {__builtin_cpu_supports("cmov") != 0, retro::simd::kCmov},
    };
    std::uint64_t bits = 0;
    for (const Feature& feature : features) {
        if (feature.present) {
            bits |= feature.bit;
        }
    }
    return bits;
}

// The registered flag is set even when the pointer is already listed. The find keeps a counter
// that registers twice from being logged twice.
void perf_register(retro::PerfCounter* counter) {
    if (counter == nullptr) {
        return;
    }
    counter->registered = true;
    CallbackStateLock state;
    auto& counters = state->perf_counters;
    if (std::find(counters.begin(), counters.end(), counter) == counters.end()) {
        counters.push_back(counter);
    }
}

void perf_start(retro::PerfCounter* counter) {
    if (counter == nullptr) {
        return;
    }
    // Nothing is kept beyond one start tick per counter, so a second start before a stop restarts
    // the timing but still counts as a call.
    ++counter->call_count;
    counter->start = perf_counter_ticks();
}

void perf_stop(retro::PerfCounter* counter) {
    if (counter == nullptr) {
        return;
    }
    // Adds the ticks elapsed since the last perf_start to the total. The total is in nanoseconds,
    // which is the unit perf_log prints.
    counter->total += perf_counter_ticks() - counter->start;
}

// One debug line per registered counter.
void perf_log() {
    struct Line {
        std::string ident;
        std::uint64_t total;
        std::uint64_t calls;
    };
    // Copies identities and totals while holding the lock, then writes the log lines after
    // releasing it. A null ident prints as an empty string.
    std::vector<Line> lines;
    {
        CallbackStateLock state;
        for (const retro::PerfCounter* counter : state->perf_counters) {
            lines.push_back({counter->ident != nullptr ? counter->ident : "", counter->total,
                             counter->call_count});
        }
    }
    for (const Line& line : lines) {
        runner_debug("Core perf counter ident={} calls={} totalNs={}", line.ident, line.calls,
                     line.total);
    }
}

// The function pointers are listed in the member order of retro::PerfCallback, which pairs each
// one with its slot.
const retro::PerfCallback kPerfInterface{
    &perf_time_usec, &perf_cpu_features, &perf_counter_ticks, &perf_register,
    &perf_start,     &perf_stop,         &perf_log,
};

}  // namespace

const retro::PerfCallback& perf_interface() {
    return kPerfInterface;
}

// Microseconds since the monotonic clock's epoch. The value only means something as a difference
// between two readings, not as wall-clock time.
std::int64_t perf_time_usec() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               MonotonicClock::now().time_since_epoch())
        .count();
}

std::uint64_t perf_cpu_features() {
    // Detection runs on the first call only. The function-local static makes that first
    // initialisation safe under concurrent calls.
    static const std::uint64_t features = detect_cpu_features();
    return features;
}

// Nanoseconds of the monotonic clock: fine enough for a counter, and the same
// clock as get_time_usec.
std::uint64_t perf_counter_ticks() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          MonotonicClock::now().time_since_epoch())
                                          .count());
}

}  // namespace lk::callback_bridge
