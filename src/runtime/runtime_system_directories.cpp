#include "runtime/runtime_system_directories.hpp"

#include <filesystem>
#include <initializer_list>

#include <fmt/format.h>

#include "common/environment.hpp"

#include "runtime_assets/dolphin_system_asset_installer.hpp"
#include "runtime_assets/pcsx2_system_asset_installer.hpp"
#include "runtime_assets/ppsspp_system_asset_installer.hpp"

namespace lk {

namespace {

namespace fs = std::filesystem;

Status make_directories(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error) {
        return fail(Error::from_error_code(error));
    }
    return {};
}

Status create_all(const fs::path& base, std::initializer_list<const char*> children) {
    for (const char* child : children) {
        if (auto created = make_directories(base / child); !created) {
            return created;
        }
    }
    return {};
}

bool selects(const LibretroRuntimeConfig& config, std::string_view core,
             std::string_view platform) {
    return config.core_id == core || config.platform_id == platform;
}

// <tmp>/lumenkite-desktop/libretro/<session>, failing with a clear error when
// the system temporary directory (TMPDIR, else /tmp) is not a directory.
Result<fs::path> scratch_base_directory(const std::string& session_id) {
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (error) {
        const std::string named = read_env_bytes("TMPDIR").value_or("/tmp");
        return fail(Error(fmt::format("The system temporary directory {} is unusable: {}", named,
                                      Error::from_error_code(error).display()),
                          ErrorKind::io));
    }
    return temporary / "lumenkite-desktop" / "libretro" / scratch_directory_name(session_id);
}

}  // namespace

std::string scratch_directory_name(std::string_view session_id) {
    if (session_id.empty()) {
        return "%";
    }
    const auto safe = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    };
    const bool dots_only = session_id.find_first_not_of('.') == std::string_view::npos;
    std::string name;
    name.reserve(session_id.size());
    for (const char c : session_id) {
        if (safe(c) && !(dots_only && session_id.size() <= 2)) {
            name += c;
        } else {
            name += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return name;
}

Result<RuntimeSystemDirectories> prepare_runtime_system_directories(
    const LibretroRuntimeConfig& config) {
    fs::path base;
    if (!config.system_directory || !config.save_directory) {
        auto scratch = scratch_base_directory(config.session_id);
        if (!scratch) {
            return fail(std::move(scratch.error()));
        }
        base = std::move(*scratch);
    }
    const fs::path system =
        config.system_directory ? fs::path(*config.system_directory) : base / "system";
    const fs::path save = config.save_directory ? fs::path(*config.save_directory) : base / "save";
    for (const fs::path* directory : {&system, &save}) {
        if (auto created = make_directories(*directory); !created) {
            return fail(std::move(created.error()));
        }
    }
    Status prepared;
    if (selects(config, "ppsspp", "psp")) {
        prepared =
            create_all(save, {"PSP/SAVEDATA", "PSP/PPSSPP_STATE", "PSP/SYSTEM", "PSP/TEXTURES"});
    }
    if (prepared && selects(config, "flycast", "dreamcast")) {
        prepared = create_all(system, {"dc"});
        if (prepared) {
            prepared = create_all(save, {"dreamcast"});
        }
    }
    if (prepared && selects(config, "dolphin", "gamecube")) {
        prepared = DolphinSystemAssetInstaller::desktop_defaults().ensure_installed(system);
        if (prepared) {
            prepared = create_all(save, {"dolphin-emu"});
        }
    }
    if (prepared && selects(config, "pcsx2", "ps2")) {
        prepared = Pcsx2SystemAssetInstaller::desktop_defaults().ensure_installed(system);
        if (prepared) {
            prepared = create_all(save, {"pcsx2"});
        }
    }
    if (!prepared) {
        return fail(std::move(prepared.error()));
    }
    return RuntimeSystemDirectories{system.string(), save.string()};
}

}  // namespace lk
