/*
 * Answers the core's input queries from a snapshot of player input kept in the shared callback
 * state. The frontend stores each new reading as pending through set_input_state_by_port, and
 * input_poll_callback copies pending into active whenever the core polls. input_state_callback
 * copies the active snapshot under the lock and decodes joypad, analog and pointer queries from
 * that copy. Both callbacks swallow every exception so that none reaches the core. Left-stick X
 * queries may also write a throttled trace of the whole port.
 */
#include "libretro/input_callbacks.hpp"

#include <chrono>

#include "common/diagnostics.hpp"
#include "common/milliseconds.hpp"
#include "common/switches.hpp"
#include "common/trace_throttle.hpp"
#include "libretro/abi.hpp"

namespace lk::callback_bridge {

namespace {

// The largest positive int16 value, returned for a pressed L2 or R2 when the core reads it as an
// analog button; released gives 0.
constexpr std::int16_t kAnalogButtonPressed = 32767;
// Shared by all ports.
TraceThrottle analog_callback_trace{std::chrono::milliseconds(250)};

// Writes the same reading twice, once as a readable line with the joypad bits in hex and once as a
// JSON object with them in decimal.
void write_input_trace(unsigned port, std::uint16_t mask, AnalogStick left, AnalogStick right) {
    log_line(kInputTraceTag,
             "stage=libretro-callback port={} left=({},{}) right=({},{}) joypadBits=0x{:04x}", port,
             left.x, left.y, right.x, right.y, mask);
    log_line(kInputTraceJsonTag,
             "{{\"joypadBits\":{},\"left\":{{\"x\":{},\"y\":{}}},\"port\":{},"
             "\"right\":{{\"x\":{},\"y\":{}}},\"stage\":\"libretro-callback\"}}",
             mask, left.x, left.y, port, right.x, right.y);
}

std::int16_t stick_axis(AnalogStick stick, unsigned id) {
    switch (id) {
        case retro::analog::kX:
            return stick.x;
        case retro::analog::kY:
            return stick.y;
        default:
            return 0;
    }
}

// Reads one value from a snapshot the caller already copied, so it takes no lock. The caller must
// have checked that port is below kInputPortCount. Any device, index or id not handled here
// answers 0.
std::int16_t answer(const CallbackInputState& input, unsigned port, unsigned device, unsigned index,
                    unsigned id) {
    // Indexes by port for every device, including the pointer, which ignores the value; this is
    // why the caller checks the port first.
    const std::uint16_t mask = input.joypad[port];
    switch (device) {
        case retro::device::kJoypad:
            if (index != 0) {
                return 0;
            }
            if (id == retro::joypad::kMask) {
                return static_cast<std::int16_t>(mask);
            }
            // Picks bit id of the mask. With mask 0x0005, ids 0 and 2 give 1 and id 1 gives 0. An
            // id of 16 or more gives 0 instead of shifting past the 16 bits.
            return id < 16 ? static_cast<std::int16_t>((mask >> id) & 1u) : std::int16_t{0};
        case retro::device::kAnalog:
            switch (index) {
                case retro::analog::kIndexLeft:
                    return stick_axis(input.left_stick[port], id);
                case retro::analog::kIndexRight:
                    return stick_axis(input.right_stick[port], id);
                case retro::analog::kIndexButton:
                    if (id == retro::joypad::kL2 || id == retro::joypad::kR2) {
                        // Uses the same joypad bits as digital L2/R2, so a trigger is either fully
                        // pressed or released, never in between.
                        return ((mask >> id) & 1u) != 0 ? kAnalogButtonPressed : std::int16_t{0};
                    }
                    return 0;
                default:
                    return 0;
            }
        case retro::device::kPointer:
            if (index != 0) {
                return 0;
            }
            switch (id) {
                case retro::pointer::kX:
                    return input.pointer.x;
                case retro::pointer::kY:
                    return input.pointer.y;
                case retro::pointer::kPressed:
                    return input.pointer.pressed ? 1 : 0;
                default:
                    return 0;
            }
        default:
            return 0;
    }
}

}  // namespace

// Makes the latest pending input the one the core reads and marks that the core polls. From then
// on, set_input_state_by_port leaves the active input alone until the next poll.
void input_poll_callback() {
    try {
        CallbackStateLock state;
        state->input_polled = true;
        state->active_input = state->pending_input;
    } catch (...) {
    }
}

std::int16_t input_state_callback(unsigned port, unsigned device, unsigned index, unsigned id) {
    if (port >= kInputPortCount) {
        return 0;
    }
    try {
        // The lock is held only for the copy, so tracing and decoding below run without it.
        CallbackInputState input;
        {
            CallbackStateLock state;
            input = state->active_input;
        }
        // Only the base device type selects the answer; the bits above kDeviceMask are cleared.
        const unsigned base = device & retro::kDeviceMask;
        // Tracing is tied to a single query kind, the left stick's X axis, and the shared throttle
        // then allows at most one line per 250 ms across all ports.
        if (base == retro::device::kAnalog && index == retro::analog::kIndexLeft &&
            id == retro::analog::kX && callback_input_trace_enabled() && analog_callback_trace.claim(wall_clock_epoch_whole_ms())) {
            write_input_trace(port, input.joypad[port], input.left_stick[port],
                              input.right_stick[port]);
        }
        return answer(input, port, base, index, id);
    } catch (...) {
        return 0;
    }
}

void set_input_state_by_port(const std::array<std::uint16_t, kInputPortCount>& joypad,
                             const std::array<AnalogStick, kInputPortCount>& left_stick,
                             const CallbackPointerState& pointer,
                             const std::array<AnalogStick, kInputPortCount>& right_stick) {
    CallbackStateLock state;
    state->pending_input = CallbackInputState{joypad, left_stick, right_stick, pointer};
    // Until the core has polled once, new input becomes active at once. After that, a reading
    // becomes visible only at the next poll, so every query within one frame sees the same
    // snapshot.
    if (!state->input_polled) {
        state->active_input = state->pending_input;
    }
}

void set_input_state_by_port(const MappedInputState& input) {
    set_input_state_by_port(
        input.joypad_masks, input.left_sticks,
        CallbackPointerState{input.pointer_x, input.pointer_y, input.pointer_pressed},
        input.right_sticks);
}

}  // namespace lk::callback_bridge
