/*
 * Builds the map of core option values the runner prefers. default_core_option_overrides walks the
 * core profile table and runs a row's option set when the row's library-name fragment appears in
 * the lower-cased core file name or its ROM extensions include the ROM's. Option sets write with
 * insert_or_assign, so a later row or a later text entry replaces an earlier value for the same
 * key. apply_core_option_override_text then layers key=value text on top. The level handed to the
 * sets comes from graphics_level and is always 0 to 3, which indexes the PerLevel arrays.
 */
#include "libretro/core_option_overrides.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "common/utf8.hpp"
#include "libretro/core_option_text.hpp"
#include "libretro/core_profile.hpp"

namespace lk {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;
// One value per graphics level 0 to 3.
using PerLevel = std::array<std::string_view, 4>;

// Entries are applied in list order, so a repeated key keeps the last value.
void insert_all(CoreOptionOverrides& overrides, std::initializer_list<Entry> entries) {
    for (const auto& [key, value] : entries) {
        overrides.insert_or_assign(std::string(key), std::string(value));
    }
}

// Indexes values by level with no bounds check, so level must be 0 to 3, as graphics_level
// returns.
void insert_per_level(CoreOptionOverrides& overrides, std::string_view key, const PerLevel& values,
                      unsigned level) {
    overrides.insert_or_assign(std::string(key), std::string(values[level]));
}

// Only the bytes A to Z change; other bytes, including multi-byte UTF-8 sequences, pass through
// untouched, so valid UTF-8 stays valid.
void to_ascii_lower(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

}  // namespace

namespace core_option_sets {

// Ignores the graphics level: the same values are set at every level.
void mupen64plus(CoreOptionOverrides& overrides, unsigned) {
    // The core as built for the runner renders with GLideN64 and runs the RSP
    // in high level emulation; it offers no other plug-in (and no
    // parallel-RDP options), so those are the values set.
    insert_all(overrides, {
                              {"mupen64plus-cpucore", "dynamic_recompiler"},
                              {"mupen64plus-rdp-plugin", "gliden64"},
                              {"mupen64plus-rsp-plugin", "hle"},
                              {"mupen64plus-alt-map", "False"},
                              {"mupen64plus-astick-deadzone", "0"},
                              {"mupen64plus-astick-sensitivity", "100"},
                              {"mupen64plus-ThreadedRenderer", "False"},
                              {"mupen64plus-FrameDuping", "False"},
                          });
}

void ppsspp(CoreOptionOverrides& overrides, unsigned level) {
    insert_all(overrides, {{"ppsspp_cpu_core", "JIT"}});
    insert_per_level(overrides, "ppsspp_internal_resolution",
                     {"480x272", "960x544", "1440x816", "1920x1088"}, level);
    insert_all(overrides, {
                              {"ppsspp_io_timing_method", "Fast"},
                              {"ppsspp_fast_memory", "disabled"},
                              {"ppsspp_analog_deadzone", "0.0"},
                              {"ppsspp_analog_sensitivity", "1.00"},
                              {"ppsspp_gpu_hardware_transform", "enabled"},
                          });
}

void swanstation(CoreOptionOverrides& overrides, unsigned level) {
    // At level 0 the software renderer is chosen, and none of the scaling, filtering or PGXP
    // options below are set.
    if (level == 0) {
        insert_all(overrides, {
                                  {"swanstation_GPU_Renderer", "Software"},
                                  {"swanstation_GPU_UseThread", "true"},
                              });
        return;
    }
    // Values are the core's own texts: the renderer's name, the scale and
    // MSAA factor as plain numbers (3x is 720p, 5x 1080p, 6x 1440p).
    insert_all(overrides, {{"swanstation_GPU_Renderer", "OpenGL"}});
    // The empty first entry is never read because level 0 returned above.
    insert_per_level(overrides, "swanstation_GPU_ResolutionScale", {"", "3", "5", "6"}, level);
    insert_all(overrides, {{"swanstation_GPU_TextureFilter", "Bilinear"}});
    // MSAA is set only from level 2; at level 1 the key is left as it was. For example, sharp (2)
    // gives 4 and ultra (3) gives 8.
    if (level >= 2) {
        insert_per_level(overrides, "swanstation_GPU_MSAA", {"", "", "4", "8"}, level);
    }
    insert_all(overrides, {
                              {"swanstation_GPU_TrueColor", "true"},
                              {"swanstation_GPU_ScaledDithering", "true"},
                              {"swanstation_GPU_PGXPEnable", "true"},
                              {"swanstation_GPU_PGXPTextureCorrection", "true"},
                          });
}

// Every option goes through insert_flycast_option_override, so each setting lands under both key
// prefixes, for example reicast_hle_bios and flycast_hle_bios.
void flycast(CoreOptionOverrides& overrides, unsigned level) {
    constexpr PerLevel kResolution = {"640x480", "800x600", "1024x768", "1280x960"};
    insert_flycast_option_override(overrides, "hle_bios", "enabled");
    insert_flycast_option_override(overrides, "internal_resolution", kResolution[level]);
    insert_flycast_option_override(overrides, "cable_type", "TV (Composite)");
    insert_flycast_option_override(overrides, "enable_dsp", "enabled");
    // Threaded rendering runs the emulation on the core's own thread, paced
    // only by an audio callback that blocks; ours never blocks, so that mode
    // runs unpaced and keeps running while paused. Off, every retro_run is one
    // frame on the runtime thread, which the frame loop paces, pauses and
    // snapshots like any other core's.
    insert_flycast_option_override(overrides, "threaded_rendering", "disabled");
    insert_flycast_option_override(overrides, "alpha_sorting", "per-triangle (normal)");
    insert_flycast_option_override(overrides, "analog_stick_deadzone", "0%");
    insert_flycast_option_override(overrides, "frame_skipping", "disabled");
    insert_flycast_option_override(overrides, "per_content_vmus", "VMU A1");
}

void dolphin(CoreOptionOverrides& overrides, unsigned level) {
    insert_per_level(overrides, "dolphin_efb_scale",
                     {"x1 (640 x 528)", "x2 (1280 x 1056)", "x3 (1920 x 1584)", "x4 (2560 x 2112)"},
                     level);
    insert_all(overrides, {{"dolphin_texture_cache_accuracy", "Fast"}});
}

void pcsx2(CoreOptionOverrides& overrides, unsigned level) {
    insert_all(overrides, {{"pcsx2_renderer", "OpenGL"}});
    insert_per_level(
        overrides, "pcsx2_upscale_multiplier",
        {"1x Native (PS2)", "2x Native (~720p)", "3x Native (~1080p)", "4x Native (~1440p/2K)"},
        level);
    insert_all(overrides, {{"pcsx2_texture_filtering", "Bilinear (PS2)"}});
    // Levels 0 and 1 share Basic blending accuracy; only the upscale multiplier differs between
    // them.
    insert_per_level(overrides, "pcsx2_blending_accuracy", {"Basic", "Basic", "Medium", "High"},
                     level);
}

void desmume(CoreOptionOverrides& overrides, unsigned) {
    insert_all(overrides, {
                              {"desmume_cpu_mode", "jit"},
                              {"desmume_num_cores", "2"},
                              {"desmume_screens_layout", "top/bottom"},
                              {"desmume_screens_gap", "0"},
                              {"desmume_pointer_mouse", "enable"},
                              {"desmume_pointer_type", "touch"},
                          });
}

}  // namespace core_option_sets

// The comparison is case-sensitive, so "Balanced" or " sharp" map to level 0.
unsigned graphics_level(std::string_view core_graphics_profile) {
    if (core_graphics_profile == "balanced") {
        return 1;
    }
    if (core_graphics_profile == "sharp") {
        return 2;
    }
    if (core_graphics_profile == "ultra") {
        return 3;
    }
    return 0;
}

// Trailing slashes are stripped before the last component is taken, and only '/' separates
// components. For example, "/cores/Foo_Libretro.so/" gives "foo_libretro.so".
std::string lowercase_file_name(const std::filesystem::path& path) {
    std::string_view text = path.native();
    while (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    const auto slash = text.rfind('/');
    if (slash != std::string_view::npos) {
        text.remove_prefix(slash + 1);
    }
    // "." and ".." name no file, and invalid UTF-8 yields an empty name rather than a partly
    // lower-cased one.
    if (text.empty() || text == "." || text == ".." || !is_valid_utf8(text)) {
        return {};
    }
    std::string name(text);
    to_ascii_lower(name);
    return name;
}

std::string lowercase_extension(const std::filesystem::path& path) {
    const std::string name = lowercase_file_name(path);
    const auto dot = name.rfind('.');
    // A dot at index 0 marks a name such as ".bashrc", which counts as having no extension.
    // "game.Z64" gives "z64", and a trailing dot as in "rom." gives an empty string.
    if (dot == std::string::npos || dot == 0) {
        return {};
    }
    return name.substr(dot + 1);
}

void insert_flycast_option_override(CoreOptionOverrides& overrides, std::string_view suffix,
                                    std::string_view value) {
    // Both prefixes get the same value, and insert_or_assign replaces any earlier value under
    // either key.
    for (const std::string_view prefix : {"reicast_", "flycast_"}) {
        std::string key(prefix);
        key.append(suffix);
        overrides.insert_or_assign(std::move(key), std::string(value));
    }
}

CoreOptionOverrides default_core_option_overrides(const std::filesystem::path& core_library_path,
                                                  const std::filesystem::path& rom_path,
                                                  std::string_view core_graphics_profile) {
    const std::string core = lowercase_file_name(core_library_path);
    const std::string extension = lowercase_extension(rom_path);
    const unsigned level = graphics_level(core_graphics_profile);
    // An empty fragment never matches; otherwise find would report a hit at position 0 for every
    // core name.
    const auto names = [&core](std::string_view part) {
        return !part.empty() && core.find(part) != std::string::npos;
    };

    CoreOptionOverrides overrides;
    for (const CoreProfile& profile : core_profiles()) {
        if (profile.insert_option_overrides == nullptr) {
            continue;
        }
        const auto& extensions = profile.option_rom_extensions;
        // A row applies when either its library-name fragment or its ROM extension matches, so an
        // N64 ROM gets the Mupen64Plus options under any core name. Rows run in table order, so a
        // later row's value wins for a shared key.
        if (names(profile.option_library_name) ||
            std::find(extensions.begin(), extensions.end(), extension) != extensions.end()) {
            profile.insert_option_overrides(overrides, level);
        }
    }
    return overrides;
}

void apply_core_option_override_text(CoreOptionOverrides& overrides, std::string_view text) {
    while (true) {
        // Each pass takes the text up to the next ',', ';' or newline; when none remains, end is
        // npos and substr takes the rest.
        const auto end = text.find_first_of(",;\n");
        const std::string_view piece = trim_white_space(text.substr(0, end));
        // The first '=' splits the piece, so "a=b=c" sets key a to "b=c".
        const auto equals = piece.find('=');
        if (equals != std::string_view::npos) {
            const std::string_view key = trim_white_space(piece.substr(0, equals));
            const std::string_view value = trim_white_space(piece.substr(equals + 1));
            if (!key.empty() && !value.empty()) {
                overrides.insert_or_assign(std::string(key), std::string(value));
            }
        }
        if (end == std::string_view::npos) {
            return;
        }
        // Skips the separator itself; a trailing separator leaves empty text for one last pass
        // that adds nothing.
        text.remove_prefix(end + 1);
    }
}

}  // namespace lk
