/*
 * Chooses the libretro device every controller port gets in a session, and decides whether netplay
 * accepts a core's save-state flags. The device comes from an explicitly requested id first, then
 * from the core profile's entry for the platform, and otherwise is the plain joypad. The
 * delayed-refresh helpers repeat the port setup over the first frames after load.
 */
#include "runtime/libretro_netplay_core_policy.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "libretro/core_api.hpp"
#include "libretro/core_profile.hpp"

namespace lk {

namespace {

constexpr std::uint32_t kDeviceNone = 0;
constexpr std::uint32_t kDeviceJoypad = 1;

// RETRO_DEVICE_SUBCLASS(RETRO_DEVICE_JOYPAD, n)
constexpr std::uint32_t joypad_subclass(std::uint32_t n) {
    // The subclass number, plus one, sits above the low byte: n = 1 gives (2 << 8) | 1 = 513.
    return ((n + 1) << 8) | kDeviceJoypad;
}

struct RequestedDevice {
    std::string_view id;
    std::uint32_t device;
};

constexpr std::array<RequestedDevice, 7> kRequestedDevices{{
    {"joypad", kDeviceJoypad},
    {"dolphin-wiimote", kDeviceJoypad},
    {"dolphin-wiimote-sideways", joypad_subclass(1)},
    {"dolphin-wiimote-nunchuk", joypad_subclass(2)},
    {"dolphin-wiimote-classic-controller", joypad_subclass(3)},
    {"dolphin-wiimote-classic-controller-pro", joypad_subclass(4)},
    {"dolphin-gamecube-on-wii", joypad_subclass(5)},
}};

constexpr std::uint64_t kRefusedQuirks = 0x11;  // incomplete | single session

}  // namespace

std::uint32_t standard_controller_device_for_config(const LibretroRuntimeConfig& config) {
    if (config.controller_device_id) {
        for (const auto& requested : kRequestedDevices) {
            if (*config.controller_device_id == requested.id) {
                return requested.device;
            }
        }
    }
    // Reached only when no id was requested or none matched exactly; an unknown core or platform
    // ends at the plain joypad.
    if (const CoreProfile* profile = find_core_profile(config.core_id)) {
        for (const PlatformDevice& device : profile->controller_devices) {
            if (device.platform_id == config.platform_id) {
                return device.device;
            }
        }
    }
    return kDeviceJoypad;
}

void force_configure_standard_controller_ports(const CoreApi& core,
                                               const LibretroRuntimeConfig& config) {
    const std::uint32_t device = standard_controller_device_for_config(config);
    for (unsigned port = 0; port < kControllerPortCount; ++port) {
        // Setting no device before the chosen one makes each call a change of device, even when
        // the port already had that device.
        core.retro_set_controller_port_device(port, kDeviceNone);
        core.retro_set_controller_port_device(port, device);
    }
}

std::uint32_t delayed_controller_refresh_frames(const LibretroRuntimeConfig& config) {
    std::uint32_t frames = 0;
    for_each_session_profile(config.core_id, config.platform_id, [&](const CoreProfile& profile) {
        frames = std::max(frames, profile.delayed_controller_refresh_frames);
    });
    return frames;
}

bool delayed_controller_refresh_step(std::uint32_t& remaining) {
    if (remaining == 0) {
        return false;
    }
    const std::uint32_t before = remaining--;
    // Counts down once per call and fires at every remaining value divisible by 30 and at the last
    // one: from 65 it fires at 60, 30 and 1, then returns false at 0 for good.
    return before == 1 || before % 30 == 0;
}

Status assert_serialization_quirks_support_netplay(std::uint64_t quirks) {
    // Only the refused bits matter here, so a value such as 0x02 alone passes.
    if ((quirks & kRefusedQuirks) == 0) {
        return {};
    }
    return fail(fmt::format(
        "This core reports save-state serialization flags that are not safe for netplay: 0x{:x}.",
        quirks));
}

}  // namespace lk
