#pragma once

// What the runner knows about each desktop core, one row per core: the
// platforms it plays and every rule where a core needs other treatment than
// the rest. Adding a core is adding its row.

#include <cstdint>
#include <span>
#include <string_view>

#include "libretro/core_option_overrides.hpp"

namespace lk {

// System files a core needs installed before it starts (beside its folders).
enum class SystemAssets : std::uint8_t { none, dolphin, pcsx2 };

// The controller device a core gets on one of its platforms.
struct PlatformDevice {
    std::string_view platform_id;
    std::uint32_t device = 0;
};

struct CoreProfile {
    std::string_view core_id{};
    std::span<const std::string_view> platform_ids{};
    // A heavy console: a longer video readback cooldown, no controller ports
    // set at start, no readback for clip frames alone.
    bool heavy_console = false;
    // Its platforms need a hardware render context, and its frames are
    // capped by the video performance policy.
    bool hardware_rendered = false;
    // Runs only at the native graphics profile.
    bool native_graphics_only = false;
    // Frames after load during which the controller ports are set again.
    std::uint32_t delayed_controller_refresh_frames = 0;
    // The standard controller device by platform; the plain joypad elsewhere.
    std::span<const PlatformDevice> controller_devices{};
    // Folders made below the system and save directories before start.
    std::span<const std::string_view> system_folders{};
    std::span<const std::string_view> save_folders{};
    SystemAssets system_assets = SystemAssets::none;
    // Built-in option overrides, for a core library whose lower-cased file
    // name contains `option_library_name`, or a ROM with one of the extensions.
    std::string_view option_library_name{};
    std::span<const std::string_view> option_rom_extensions{};
    void (*insert_option_overrides)(CoreOptionOverrides& overrides,
                                    unsigned graphics_level) = nullptr;
    // The platform on which the core's build is checked against the list of
    // known builds (and the shell's input is traced); empty for none.
    std::string_view known_build_platform{};
};

// Every desktop core, in registry order.
std::span<const CoreProfile> core_profiles();

// The row of the core id (exact, case-sensitive), or null.
const CoreProfile* find_core_profile(std::string_view core_id);

// The rows a session's rules come from: the row of its core id and the row
// of the core that plays its platform (exact, case-sensitive), in table order.
// For a core and platform of the table both are the same row.
template <class Visit>
void for_each_session_profile(std::string_view core_id, std::string_view platform_id, Visit visit) {
    for (const CoreProfile& profile : core_profiles()) {
        bool plays = profile.core_id == core_id;
        for (std::string_view platform : profile.platform_ids) {
            plays = plays || platform == platform_id;
        }
        if (plays) {
            visit(profile);
        }
    }
}

// True when the core's row names `platform_id` as its known_build_platform.
bool plays_known_build_platform(std::string_view core_id, std::string_view platform_id);

// True when `rule` holds in one of the session's rows.
bool session_profile_has(std::string_view core_id, std::string_view platform_id,
                         bool CoreProfile::*rule);

}  // namespace lk
