// The built-in option overrides against the cores themselves: every override
// the runner sets, at every graphics level, must name an option the core
// declares and one of the values it offers; anything else is silently
// ignored by the core and the level does nothing. Each core is loaded and
// initialised (cores declare their options by then) through CoreApi.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.hpp"
#include "libretro/core_api.hpp"
#include "libretro/core_option_overrides.hpp"
#include "test_frontend.hpp"

namespace lk {
namespace {

struct RealCore {
    const char* file;
    bool built_from_source;  // LK_SOURCE_CORES_DIR, else Debian's (LK_TEST_CORES_DIR)

    friend void PrintTo(const RealCore& core, std::ostream* out) { *out << core.file; }
};

std::optional<std::filesystem::path> find_core(const RealCore& core) {
    if (core.built_from_source) {
        return test::source_core_path(core.file);
    }
    const auto path = test::real_cores_dir() / core.file;
    return std::filesystem::exists(path) ? std::optional(path) : std::nullopt;
}

// Flycast's options go in under two names, for builds that use either; only
// the name this build declares options under is checked.
bool under_other_flycast_name(std::string_view key,
                              const std::map<std::string, std::vector<std::string>>& declared) {
    for (const std::string_view prefix : {"reicast_", "flycast_"}) {
        if (key.starts_with(prefix)) {
            return std::none_of(declared.begin(), declared.end(), [prefix](const auto& option) {
                return option.first.starts_with(prefix);
            });
        }
    }
    return false;
}

class RealCoreOverrides : public ::testing::TestWithParam<RealCore> {};

TEST_P(RealCoreOverrides, EveryOverrideAtEveryLevelIsADeclaredValue) {
#ifdef LK_SANITIZED_BUILD
    // The cores are not ours: some keep allocations to the end of the process,
    // which the leak checker of a sanitizer build would take for ours.
    GTEST_SKIP() << "real cores are loaded in the normal build only";
#endif
    const auto path = find_core(GetParam());
    if (!path) {
        GTEST_SKIP() << GetParam().file << " is not available";
    }
    std::map<std::string, std::vector<std::string>> declared;
    {
        auto loaded = CoreApi::load(*path);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().display_chain();
        test::TempDir dir;
        test::TestFrontend frontend;
        frontend.system_directory = dir.path().string();
        frontend.save_directory = dir.path().string();
        frontend.attach(*loaded);
        loaded->retro_init();
        for (const test::DeclaredOption& option : frontend.options) {
            declared[option.key] = option.values;
        }
        loaded->retro_deinit();
    }
    ASSERT_FALSE(declared.empty()) << "the core declared no options";

    for (const char* profile : {"native", "balanced", "sharp", "ultra"}) {
        const auto overrides = default_core_option_overrides(*path, "game.bin", profile);
        EXPECT_FALSE(overrides.empty()) << profile;
        for (const auto& [key, value] : overrides) {
            if (under_other_flycast_name(key, declared)) {
                continue;
            }
            const auto option = declared.find(key);
            if (option == declared.end()) {
                ADD_FAILURE() << profile << ": " << key << " is not an option of the core";
                continue;
            }
            EXPECT_THAT(option->second, ::testing::Contains(value))
                << profile << ": " << key << "=" << value << " is not a value the core offers";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cores, RealCoreOverrides,
                         ::testing::Values(RealCore{"swanstation_libretro.so", true},
                                           RealCore{"flycast_libretro.so", true},
                                           RealCore{"dolphin_libretro.so", true},
                                           RealCore{"mupen64plus_next_libretro.so", true},
                                           RealCore{"desmume_libretro.so", false}),
                         [](const ::testing::TestParamInfo<RealCore>& param) {
                             std::string name(param.param.file);
                             name.resize(name.find('_'));
                             return name;
                         });

}  // namespace
}  // namespace lk
