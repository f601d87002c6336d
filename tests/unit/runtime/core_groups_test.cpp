/*
 * Checks is_heavy_console_core and uses_hardware_render_frame_rate_limit_policy against a table of
 * core id and platform id pairs. Each row sets only one of the two ids to a known value, showing
 * that either id alone puts the pair in a group. Every heavy row is also frame-rate limited, and
 * uppercase or suffixed names fall outside both groups.
 */
#include <gtest/gtest.h>

#include "runtime/libretro_runtime.hpp"

namespace lk {
namespace {

// The two core groups the runtime treats differently, matched exactly and
// case-sensitively on the core id or the platform.
TEST(RuntimeCoreGroups, HeavyConsolesAndFrameRateLimitedCores) {
    const struct {
        const char* core;
        const char* platform;
        bool heavy;
        bool frame_rate_limited;
    } cases[] = {
        {"pcsx2", "other", true, true},
        {"dolphin", "other", true, true},
        {"other", "ps2", true, true},
        {"other", "wii", true, true},
        {"other", "gamecube", true, true},
        {"ppsspp", "other", false, true},
        {"flycast", "other", false, true},
        {"other", "psp", false, true},
        {"other", "dreamcast", false, true},
        {"mgba", "gba", false, false},
        {"genesis-plus-gx", "genesis", false, false},
        {"PCSX2", "PS2", false, false},
        {"dolphin-emu", "gamecube2", false, false},
    };
    for (const auto& c : cases) {
        // Labels any failure with the pair being checked.
        SCOPED_TRACE(std::string(c.core) + " / " + c.platform);
        EXPECT_EQ(is_heavy_console_core(c.core, c.platform), c.heavy);
        EXPECT_EQ(uses_hardware_render_frame_rate_limit_policy(c.core, c.platform),
                  c.frame_rate_limited);
    }
}

}  // namespace
}  // namespace lk
