#pragma once

// The rumble interface handed to cores (GET_RUMBLE_INTERFACE). Cores call
// set_rumble_state without checking the table (dolphin does at every
// controller change and at unload), so the runner always gives a working
// function. It keeps the latest strength per port and effect in the callback
// state; the runner has no rumble output of its own.

#include <cstdint>
#include <optional>

#include "libretro/abi.hpp"

namespace lk::callback_bridge {

// The one static table.
const retro::RumbleInterface& rumble_interface();

// C-callable: stores the strength; false for a port beyond the runner's four or an
// unknown effect.
bool set_rumble_state(unsigned port, retro::RumbleEffect effect, std::uint16_t strength);

// The latest strength the core set, or nothing for a port or effect out of range.
std::optional<std::uint16_t> rumble_strength(unsigned port, retro::RumbleEffect effect);

}  // namespace lk::callback_bridge
