/*
 * Traces how player 0's raw analog sticks became libretro stick values and joypad bits, throttled
 * by one 250 ms TraceThrottle shared by every session. Each traced call writes the same data
 * twice: a readable log line and a compact JSON diagnostic line. Core and platform in both lines
 * are fixed text, never read from the input.
 */
#include "cores/runner_map_input_trace.hpp"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "common/diagnostics.hpp"
#include "common/milliseconds.hpp"
#include "common/trace_throttle.hpp"
#include "protocol/json.hpp"

namespace lk {

namespace {

// Shared by every session.
TraceThrottle runner_map_trace{std::chrono::milliseconds(250)};

struct RawStick {
    double x = 0.0;
    double y = 0.0;
};

// Player 0's analog if a players entry has it, else the top-level analog.
const std::optional<EmulatorAnalogInputState>& raw_analog(const EmulatorInputState& input) {
    // Only the first entry with index 0 counts; if it has no analog, the top-level analog is used,
    // not a later index 0 entry.
    for (const auto& player : input.players) {
        if (player.player_index == 0) {
            if (player.analog) {
                return player.analog;
            }
            break;
        }
    }
    return input.analog;
}

RawStick raw_stick(const std::optional<EmulatorAnalogStickState>& stick) {
    if (!stick) {
        return {};
    }
    // Missing axes read as 0.0, so a stick that reports only x traces as (x, 0).
    return RawStick{stick->x.value_or(0.0), stick->y.value_or(0.0)};
}

OrderedJson number_or_null(double value) {
    // JSON has no NaN or infinity, so non-finite raw values become null; the text log still prints
    // them as they are.
    return std::isfinite(value) ? OrderedJson(value) : OrderedJson(nullptr);
}

}  // namespace

void trace_runner_map(const EmulatorInputState& input, const MappedInputState& mapped) {
    if (!runner_map_trace.claim(wall_clock_epoch_whole_ms())) {
        return;
    }

    const auto& analog = raw_analog(input);
    const RawStick left = analog ? raw_stick(analog->left) : RawStick{};
    const RawStick right = analog ? raw_stick(analog->right) : RawStick{};
    // Only slot 0 of each mapped array is traced, to pair with player 0's raw input above.
    const AnalogStick mapped_left = mapped.left_sticks[0];
    const AnalogStick mapped_right = mapped.right_sticks[0];
    const std::uint16_t mask = mapped.joypad_masks[0];
    log_line(kInputTraceTag,
             "stage=runner-map core=dolphin platform=gamecube rawLeft=({:.3f},{:.3f}) "
             "rawRight=({:.3f},{:.3f}) libretroLeft=({},{}) libretroRight=({},{}) "
             "joypadBits=0x{:04x}",
             left.x, left.y, right.x, right.y, mapped_left.x, mapped_left.y, mapped_right.x,
             mapped_right.y, mask);
    const OrderedJson trace{
        {"core", "dolphin"},
        {"joypadBits", mask},
        {"libretroLeft", {{"x", mapped_left.x}, {"y", mapped_left.y}}},
        {"libretroRight", {{"x", mapped_right.x}, {"y", mapped_right.y}}},
        {"platform", "gamecube"},
        {"rawLeft", {{"x", number_or_null(left.x)}, {"y", number_or_null(left.y)}}},
        {"rawRight", {{"x", number_or_null(right.x)}, {"y", number_or_null(right.y)}}},
        {"stage", "runner-map"}};
    // Indent -1 gives one compact line; replace substitutes invalid UTF-8 instead of throwing.
    write_diagnostic_line(kInputTraceJsonTag,
                          trace.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

}  // namespace lk
