/*
 * Stores the latest rumble strength the core requests per port and effect in the callback state,
 * where rumble_strength reads it back. Both functions reject a port or effect out of range before
 * taking the lock.
 */
#include "libretro/rumble_interface.hpp"

#include "libretro/callback_runtime_state.hpp"

namespace lk::callback_bridge {

namespace {

const retro::RumbleInterface kRumbleInterface{&set_rumble_state};

bool in_range(unsigned port, retro::RumbleEffect effect) {
    return port < kInputPortCount &&
           (effect == retro::RumbleEffect::kStrong || effect == retro::RumbleEffect::kWeak);
}

}  // namespace

const retro::RumbleInterface& rumble_interface() {
    return kRumbleInterface;
}

bool set_rumble_state(unsigned port, retro::RumbleEffect effect, std::uint16_t strength) {
    if (!in_range(port, effect)) {
        return false;
    }
    CallbackStateLock state;
    // The effect's enum value is used directly as the inner index, and in_range admits only
    // kStrong and kWeak.
    state->rumble_strength[port][static_cast<unsigned>(effect)] = strength;
    return true;
}

std::optional<std::uint16_t> rumble_strength(unsigned port, retro::RumbleEffect effect) {
    if (!in_range(port, effect)) {
        return std::nullopt;
    }
    CallbackStateLock state;
    return state->rumble_strength[port][static_cast<unsigned>(effect)];
}

}  // namespace lk::callback_bridge
