#include "libretro/core_profile.hpp"

#include <algorithm>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace lk {
namespace {

// A session's rules come from the row of its core id and the row that plays
// its platform; both must name one row, or a new row could change the rules
// of another core's sessions.
TEST(CoreProfiles, EveryCoreIdAndEveryPlatformHasOneRow) {
    std::map<std::string, int> core_ids;
    std::map<std::string, std::string> platforms;
    for (const CoreProfile& profile : core_profiles()) {
        SCOPED_TRACE(std::string(profile.core_id));
        EXPECT_EQ(++core_ids[std::string(profile.core_id)], 1);
        EXPECT_FALSE(profile.platform_ids.empty());
        for (std::string_view platform : profile.platform_ids) {
            const auto [at, added] =
                platforms.emplace(std::string(platform), std::string(profile.core_id));
            EXPECT_TRUE(added) << platform << " is also played by " << at->second;
        }
        if (profile.insert_option_overrides != nullptr) {
            EXPECT_FALSE(profile.option_library_name.empty());
        }
        for (const PlatformDevice& device : profile.controller_devices) {
            EXPECT_NE(std::find(profile.platform_ids.begin(), profile.platform_ids.end(),
                                device.platform_id),
                      profile.platform_ids.end())
                << device.platform_id;
        }
    }
    EXPECT_EQ(find_core_profile("dolphin"), &core_profiles()[9]);
    EXPECT_EQ(find_core_profile("Dolphin"), nullptr);
}

TEST(CoreProfiles, TheKnownBuildPlatformIsMatchedOnTheCoresOwnRow) {
    const struct {
        const char* core;
        const char* platform;
        bool checked;
    } cases[] = {
        {"dolphin", "gamecube", true},
        {"dolphin", "wii", false},
        {"other", "gamecube", false},
        {"mgba", "", false},  // a row without one never matches an empty platform
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.core) + " / " + c.platform);
        EXPECT_EQ(plays_known_build_platform(c.core, c.platform), c.checked);
    }
}

}  // namespace
}  // namespace lk
