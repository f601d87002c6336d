#include "runtime/libretro_netplay_frame_core.hpp"

#include "libretro/callback_runtime_state.hpp"
#include "libretro/input_callbacks.hpp"
#include "runtime/libretro_runtime.hpp"
#include "runtime/runtime_watch.hpp"

namespace lk {

Status LibretroNetplayFrameCore::serialize_state(std::vector<std::uint8_t>& out) {
    if (core_ == nullptr) {
        return fail(kNoCoreSession);
    }
    // A core's state size never grows while a game stays loaded, so it is
    // asked once, not before every frame: some cores (mgba among them) answer
    // by serialising the whole state, which would double the cost of a frame.
    // A core that refuses the known size is asked again, once.
    const CoreCallScope call("retro_serialize");
    const bool asked_before = known_state_size_ != 0;
    if (!asked_before) {
        known_state_size_ = core_->retro_serialize_size();
    }
    for (bool retried = false;; retried = true) {
        if (known_state_size_ == 0) {
            return fail("core reported zero-byte serialize size");
        }
        // Zeroed like a fresh buffer: bytes a core leaves unwritten must not
        // carry an older state into the hashes.
        out.assign(known_state_size_, 0);
        if (core_->retro_serialize(out.data(), out.size())) {
            return {};
        }
        if (!asked_before || retried) {
            return fail("core refused to serialize state");
        }
        known_state_size_ = core_->retro_serialize_size();
    }
}

Status LibretroNetplayFrameCore::unserialize_state(std::span<const std::uint8_t> state) {
    if (core_ == nullptr) {
        return fail(kNoCoreSession);
    }
    if (state.empty()) {
        return fail("save state payload is empty");
    }
    const CoreCallScope call("retro_unserialize");
    if (!core_->retro_unserialize(state.data(), state.size())) {
        return fail("core rejected save state payload");
    }
    return {};
}

void LibretroNetplayFrameCore::apply_inputs(const NetplayFrameInputs& inputs) {
    std::array<std::uint16_t, kInputPortCount> joypad{};
    std::array<AnalogStick, kInputPortCount> left{};
    std::array<AnalogStick, kInputPortCount> right{};
    for (std::size_t port = 0; port < kInputPortCount && port < inputs.size(); ++port) {
        const NetplayPlayerInput& input = inputs[port];
        joypad[port] = input.buttons;
        left[port] = AnalogStick{input.axes[0], input.axes[1]};
        right[port] = AnalogStick{input.axes[2], input.axes[3]};
    }
    callback_bridge::set_input_state_by_port(joypad, left, CallbackPointerState{}, right);
}

Status LibretroNetplayFrameCore::run_frame() {
    if (core_ == nullptr) {
        return fail(kNoCoreSession);
    }
    const CoreCallScope call("retro_run");
    core_->retro_run();
    return {};
}

void LibretroNetplayFrameCore::set_output_suppressed(bool suppressed) {
    callback_bridge::set_av_output_suppressed(suppressed);
}

}  // namespace lk
