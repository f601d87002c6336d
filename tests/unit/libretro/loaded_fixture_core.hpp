#pragma once

// A fixture core opened, initialised and playing a "ROM" of settings text,
// for tests that call a core's entry points directly.

#include <optional>
#include <stdexcept>
#include <string_view>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "libretro/core_api.hpp"
#include "libretro/game_load_request.hpp"
#include "test_frontend.hpp"

namespace lk::test {

// Loads a fixture core, failing the test with the error text otherwise.
inline CoreApi load_fixture(std::string_view name) {
    auto core = CoreApi::load(fixture_core(name));
    if (!core) {
        throw std::runtime_error(core.error().display_chain());
    }
    return std::move(*core);
}

// A core with its game loaded; unloads and deinitialises on scope exit.
struct LoadedCore {
    LoadedCore(std::string_view rom_text, std::string_view core = "test_core")
        : api(load_fixture(core)) {
        frontend.attach(api);
        api.retro_init();
        auto info = api.system_info();
        EXPECT_TRUE(info.has_value());
        rom = dir.write("game.lktest", rom_text);
        auto built = GameLoadRequest::from_path(rom, info && info->need_fullpath);
        EXPECT_TRUE(built.has_value());
        request.emplace(std::move(*built));
        auto status = api.load_game(*request);
        EXPECT_TRUE(status.has_value()) << status.error().display();
    }
    ~LoadedCore() {
        api.retro_unload_game();
        api.retro_deinit();
    }
    test::TestFrontend frontend;
    test::TempDir dir;
    CoreApi api;
    std::filesystem::path rom;
    std::optional<GameLoadRequest> request;
};

}  // namespace lk::test
