/*
 * Checks the pure helpers behind the built-in core option overrides. Profile names map to graphics
 * levels, and core and ROM paths reduce to lowercase file names and extensions.
 * default_core_option_overrides picks key/value blocks from the core file name, the ROM extension
 * and the level, and apply_core_option_override_text merges user text over a map. None of these
 * helpers touches a registry or the environment, so each case is a plain input and expected
 * output.
 */
#include "libretro/core_option_overrides.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace lk {
namespace {

using ::testing::IsEmpty;

// Only the four exact lowercase names are recognised; anything else, including other casing,
// leading spaces or the empty string, falls back to 0, the same level as native.
TEST(CoreOptionOverrides, GraphicsLevelComparesTheProfileExactly) {
    EXPECT_EQ(graphics_level("native"), 0u);
    EXPECT_EQ(graphics_level("balanced"), 1u);
    EXPECT_EQ(graphics_level("sharp"), 2u);
    EXPECT_EQ(graphics_level("ultra"), 3u);
    EXPECT_EQ(graphics_level("Sharp"), 0u);
    EXPECT_EQ(graphics_level(" ultra"), 0u);
    EXPECT_EQ(graphics_level(""), 0u);
}

// The file name is the last path component, lowercased; a trailing slash yields the directory's
// name, while the root, a '..' component or a name with bytes that are not valid UTF-8 all give
// the empty string.
TEST(CoreOptionOverrides, RecognisesCoresByFileNameAndRomsByExtension) {
    const std::pair<const char*, const char*> names[] = {
        {"/c/Mupen64Plus_Next_libretro.so", "mupen64plus_next_libretro.so"},
        {"relative.SO", "relative.so"},
        {"/cores/dir/", "dir"},
        {"/", ""},
        {"/c/..", ""},
        {"/c/\xff_libretro.so", ""},
    };
    for (const auto& [path, name] : names) {
        EXPECT_EQ(lowercase_file_name(path), name) << path;
    }
    // Only the last extension counts, so a.tar.Gz gives gz; a name that starts with its only dot,
    // a dot in a directory name and a trailing dot all give no extension, and invalid bytes give
    // the empty string.
    const std::pair<const char*, const char*> extensions[] = {
        {"/roms/GAME.Z64", "z64"}, {"a.tar.Gz", "gz"}, {".n64", ""},
        {"/roms.d/game", ""},      {"game.", ""},      {"/roms/\xffgame.n64", ""},
    };
    for (const auto& [path, extension] : extensions) {
        EXPECT_EQ(lowercase_extension(path), extension) << path;
    }
}

// Core blocks follow the lowercased file name, so PPSSPP_libretro.so matches; the N64 block also
// follows a .z64, .n64 or .v64 ROM under any core. Levels add and drop keys: swanstation at native
// gets the software renderer with a GPU thread, at balanced OpenGL with scale 3 and neither thread
// nor MSAA key, and at sharp and ultra MSAA 4 and 8. A profile written Sharp counts as native.
TEST(CoreOptionOverrides, BuiltInBlocksFollowCoreRomAndGraphicsLevel) {
    struct Case {
        const char* core;
        const char* rom;
        const char* profile;
        const char* key;
        const char* value;  // nullptr: no override for the key
    };
    const Case cases[] = {
        {"/c/mupen64plus_next_libretro.so", "g.bin", "ultra", "mupen64plus-rdp-plugin", "gliden64"},
        {"/c/mgba_libretro.so", "/r/GAME.Z64", "native", "mupen64plus-cpucore",
         "dynamic_recompiler"},
        {"/c/mgba_libretro.so", "/r/game.N64", "native", "mupen64plus-ThreadedRenderer", "False"},
        {"/c/mgba_libretro.so", "/r/game.v64", "native", "mupen64plus-astick-sensitivity", "100"},
        {"/c/mgba_libretro.so", "/r/game.gba", "native", "mupen64plus-cpucore", nullptr},
        {"/c/PPSSPP_libretro.so", "g.iso", "native", "ppsspp_internal_resolution", "480x272"},
        {"/c/ppsspp_libretro.so", "g.iso", "balanced", "ppsspp_internal_resolution", "960x544"},
        {"/c/ppsspp_libretro.so", "g.iso", "ultra", "ppsspp_internal_resolution", "1920x1088"},
        {"/c/ppsspp_libretro.so", "g.iso", "ultra", "ppsspp_analog_sensitivity", "1.00"},
        {"/c/swanstation_libretro.so", "g.cue", "native", "swanstation_GPU_Renderer", "Software"},
        {"/c/swanstation_libretro.so", "g.cue", "Sharp", "swanstation_GPU_UseThread", "true"},
        {"/c/swanstation_libretro.so", "g.cue", "native", "swanstation_GPU_TrueColor", nullptr},
        {"/c/swanstation_libretro.so", "g.cue", "balanced", "swanstation_GPU_Renderer", "OpenGL"},
        {"/c/swanstation_libretro.so", "g.cue", "balanced", "swanstation_GPU_ResolutionScale", "3"},
        {"/c/swanstation_libretro.so", "g.cue", "balanced", "swanstation_GPU_MSAA", nullptr},
        {"/c/swanstation_libretro.so", "g.cue", "balanced", "swanstation_GPU_UseThread", nullptr},
        {"/c/swanstation_libretro.so", "g.cue", "sharp", "swanstation_GPU_MSAA", "4"},
        {"/c/swanstation_libretro.so", "g.cue", "ultra", "swanstation_GPU_MSAA", "8"},
        {"/c/swanstation_libretro.so", "g.cue", "ultra", "swanstation_GPU_ResolutionScale", "6"},
        {"/c/flycast_libretro.so", "g.gdi", "native", "reicast_internal_resolution", "640x480"},
        {"/c/flycast_libretro.so", "g.gdi", "sharp", "flycast_internal_resolution", "1024x768"},
        {"/c/flycast_libretro.so", "g.gdi", "native", "flycast_per_content_vmus", "VMU A1"},
        {"/c/flycast_libretro.so", "g.gdi", "native", "reicast_analog_stick_deadzone", "0%"},
        {"/c/dolphin_libretro.so", "g.iso", "native", "dolphin_efb_scale", "x1 (640 x 528)"},
        {"/c/dolphin_libretro.so", "g.iso", "ultra", "dolphin_efb_scale", "x4 (2560 x 2112)"},
        {"/c/dolphin_libretro.so", "g.iso", "ultra", "dolphin_main_cpu_thread", nullptr},
        {"/c/flycast_libretro.so", "g.gdi", "ultra", "reicast_threaded_rendering", "disabled"},
        {"/c/pcsx2_libretro.so", "g.iso", "balanced", "pcsx2_blending_accuracy", "Basic"},
        {"/c/pcsx2_libretro.so", "g.iso", "sharp", "pcsx2_blending_accuracy", "Medium"},
        {"/c/pcsx2_libretro.so", "g.iso", "ultra", "pcsx2_upscale_multiplier",
         "4x Native (~1440p/2K)"},
        {"/c/desmume_libretro.so", "g.nds", "ultra", "desmume_screens_layout", "top/bottom"},
        {"/c/desmume_libretro.so", "g.nds", "native", "desmume_pointer_type", "touch"},
        {"/c/ppsspp_libretro.so", "g.z64", "native", "mupen64plus-alt-map", "False"},
    };
    // A missing key becomes nullopt so that it compares equal to a case whose value is nullptr.
    for (const auto& c : cases) {
        const auto overrides = default_core_option_overrides(c.core, c.rom, c.profile);
        const auto found = overrides.find(c.key);
        const std::optional<std::string> value =
            found != overrides.end() ? std::optional(found->second) : std::nullopt;
        EXPECT_EQ(value, c.value != nullptr ? std::optional<std::string>(c.value) : std::nullopt)
            << c.core << " " << c.rom << " " << c.profile << " " << c.key;
    }

    // A core without a block and a ROM outside the N64 extensions get no overrides, even at the
    // highest level.
    EXPECT_THAT(default_core_option_overrides("/c/mgba_libretro.so", "g.gba", "ultra"), IsEmpty());
    // A ROM named g has no extension, so these counts come from the core blocks alone: 2 entries
    // for swanstation at native, 7 at balanced and 18 for flycast, whose block sets both reicast_
    // and flycast_ keys.
    EXPECT_EQ(default_core_option_overrides("/c/swanstation_libretro.so", "g", "native").size(),
              2u);
    EXPECT_EQ(default_core_option_overrides("/c/swanstation_libretro.so", "g", "balanced").size(),
              7u);
    EXPECT_EQ(default_core_option_overrides("/c/flycast_libretro.so", "g", "native").size(), 18u);
}

// Entries are split at commas, semicolons and line ends, and keys and values are trimmed of
// spaces, tabs and carriage returns. An entry with no '=', an empty key or an empty value is
// dropped, so c, =3 and d= vanish. Only the first '=' splits an entry, so ' k = x=y ' gives x=y,
// and a later entry for a key replaces an earlier one.
TEST(CoreOptionOverrides, ParsesEnvironmentEntries) {
    using Map = CoreOptionOverrides;
    const std::pair<const char*, Map> cases[] = {
        {"a=1, b = 2 ;c;=3;d=", Map{{"a", "1"}, {"b", "2"}}},
        {"a=1\nb=2\r\n \n", Map{{"a", "1"}, {"b", "2"}}},
        {"a=1;a=2", Map{{"a", "2"}}},
        {" k = x=y ", Map{{"k", "x=y"}}},
        {"gpu renderer = Hardware (OpenGL)", Map{{"gpu renderer", "Hardware (OpenGL)"}}},
        {" \t ,;\n", Map{}},
        {"", Map{}},
    };
    for (const auto& [text, expected] : cases) {
        Map overrides;
        apply_core_option_override_text(overrides, text);
        EXPECT_EQ(overrides, expected) << text;
    }
    // Applied over a filled map, the text replaces only the keys it names and leaves the rest, so
    // environment text sits on top of the built-in blocks.
    Map built_in{{"a", "built-in"}, {"b", "kept"}};
    apply_core_option_override_text(built_in, "a=mine");
    EXPECT_EQ(built_in, (Map{{"a", "mine"}, {"b", "kept"}}));
}

}  // namespace
}  // namespace lk
