/*
 * Holds the fixed table of known cores, one row per core in registry order. Each row carries its
 * platforms, rendering and pacing traits, controller device subtypes, save and system folder
 * names, and the option set the overrides builder runs. core_profiles exposes the table as a span,
 * and find_core_profile returns a pointer into it by core id, or null. The other queries build on
 * that lookup. Fields a row omits take the struct's default member values.
 */
#include "libretro/core_profile.hpp"

#include <array>

namespace lk {

namespace {

using Names = std::array<std::string_view, 1>;

constexpr std::uint32_t kDeviceJoypad = 1;

// RETRO_DEVICE_SUBCLASS(RETRO_DEVICE_JOYPAD, n)
constexpr std::uint32_t joypad_subclass(std::uint32_t n) {
    // The subtype puts n + 1 in the bits above the low byte and the joypad base id in the low
    // byte; for example, n = 4 gives (5 << 8) | 1 = 1281.
    return ((n + 1) << 8) | kDeviceJoypad;
}

constexpr std::array<std::string_view, 3> kMgbaPlatforms{"gb", "gbc", "gba"};
constexpr Names kFceummPlatforms{"nes"};
constexpr Names kSnes9xPlatforms{"snes"};
constexpr Names kMupenPlatforms{"n64"};
constexpr Names kSwanstationPlatforms{"ps1"};
constexpr Names kPcsx2Platforms{"ps2"};
constexpr Names kDesmumePlatforms{"ds"};
constexpr Names kPpssppPlatforms{"psp"};
constexpr Names kFlycastPlatforms{"dreamcast"};
constexpr std::array<std::string_view, 2> kDolphinPlatforms{"gamecube", "wii"};
constexpr std::array<std::string_view, 3> kGenesisPlatforms{"genesis", "gg", "sms"};

// N64 games get the Mupen64Plus options whatever the library is called.
constexpr std::array<std::string_view, 3> kN64Extensions{"z64", "n64", "v64"};

// Only the wii platform gets a joypad subtype on the dolphin row; gamecube has no entry here.
constexpr std::array<PlatformDevice, 1> kDolphinDevices{{{"wii", joypad_subclass(4)}}};
// genesis uses subclass 1 (513), while sms and gg share subclass 2 (769).
constexpr std::array<PlatformDevice, 3> kGenesisDevices{
    {{"genesis", joypad_subclass(1)}, {"sms", joypad_subclass(2)}, {"gg", joypad_subclass(2)}}};

constexpr std::array<std::string_view, 4> kPpssppSaveFolders{"PSP/SAVEDATA", "PSP/PPSSPP_STATE",
                                                             "PSP/SYSTEM", "PSP/TEXTURES"};
constexpr Names kFlycastSystemFolders{"dc"};
constexpr Names kFlycastSaveFolders{"dreamcast"};
constexpr Names kDolphinSaveFolders{"dolphin-emu"};
constexpr Names kPcsx2SaveFolders{"pcsx2"};

// Rows in registry order.
constexpr std::array<CoreProfile, 11> kCoreProfiles{{
    {.core_id = "mgba", .platform_ids = kMgbaPlatforms},
    {.core_id = "fceumm", .platform_ids = kFceummPlatforms},
    {.core_id = "snes9x", .platform_ids = kSnes9xPlatforms},
    {.core_id = "mupen64plus-next",
     .platform_ids = kMupenPlatforms,
     .native_graphics_only = true,
     .option_library_name = "mupen64plus",
     .option_rom_extensions = kN64Extensions,
     .insert_option_overrides = core_option_sets::mupen64plus},
    {.core_id = "swanstation",
     .platform_ids = kSwanstationPlatforms,
     .native_graphics_only = true,
     .option_library_name = "swanstation",
     .insert_option_overrides = core_option_sets::swanstation},
    {.core_id = "pcsx2",
     .platform_ids = kPcsx2Platforms,
     .heavy_console = true,
     .hardware_rendered = true,
     .save_folders = kPcsx2SaveFolders,
     .system_assets = SystemAssets::pcsx2,
     .option_library_name = "pcsx2",
     .insert_option_overrides = core_option_sets::pcsx2},
    {.core_id = "desmume",
     .platform_ids = kDesmumePlatforms,
     .option_library_name = "desmume",
     .insert_option_overrides = core_option_sets::desmume},
    {.core_id = "ppsspp",
     .platform_ids = kPpssppPlatforms,
     .hardware_rendered = true,
     .save_folders = kPpssppSaveFolders,
     .option_library_name = "ppsspp",
     .insert_option_overrides = core_option_sets::ppsspp},
    {.core_id = "flycast",
     .platform_ids = kFlycastPlatforms,
     .hardware_rendered = true,
     .delayed_controller_refresh_frames = 1,
     .system_folders = kFlycastSystemFolders,
     .save_folders = kFlycastSaveFolders,
     .option_library_name = "flycast",
     .insert_option_overrides = core_option_sets::flycast},
    {.core_id = "dolphin",
     .platform_ids = kDolphinPlatforms,
     .heavy_console = true,
     .hardware_rendered = true,
     .native_graphics_only = true,
     .delayed_controller_refresh_frames = 180,
     .controller_devices = kDolphinDevices,
     .save_folders = kDolphinSaveFolders,
     .system_assets = SystemAssets::dolphin,
     .option_library_name = "dolphin",
     .insert_option_overrides = core_option_sets::dolphin,
     .known_build_platform = "gamecube"},
    {.core_id = "genesis-plus-gx",
     .platform_ids = kGenesisPlatforms,
     .controller_devices = kGenesisDevices},
}};

}  // namespace

// The span refers to static storage, so it and every pointer from find_core_profile stay valid for
// the whole program.
std::span<const CoreProfile> core_profiles() {
    return kCoreProfiles;
}

// A linear scan with exact, case-sensitive matching; the first row with the id wins, and an
// unknown id yields null.
const CoreProfile* find_core_profile(std::string_view core_id) {
    for (const CoreProfile& profile : kCoreProfiles) {
        if (profile.core_id == core_id) {
            return &profile;
        }
    }
    return nullptr;
}

bool plays_known_build_platform(std::string_view core_id, std::string_view platform_id) {
    const CoreProfile* profile = find_core_profile(core_id);
    // Rows with an empty known_build_platform never match, even for an empty platform_id.
    return profile != nullptr && !profile->known_build_platform.empty() &&
           profile->known_build_platform == platform_id;
}

// ORs one boolean trait across whatever rows for_each_session_profile visits for this core and
// platform, and returns false when it visits none. rule is a pointer to a bool member of
// CoreProfile, such as heavy_console.
bool session_profile_has(std::string_view core_id, std::string_view platform_id,
                         bool CoreProfile::*rule) {
    bool has = false;
    for_each_session_profile(core_id, platform_id,
                             [&](const CoreProfile& profile) { has = has || profile.*rule; });
    return has;
}

}  // namespace lk
