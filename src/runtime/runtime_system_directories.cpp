/*
 * Resolves the session's system and save directories, using the configured ones or scratch
 * subdirectories under the temporary directory. It creates them, then creates each core profile's
 * folders and installs its system assets. scratch_directory_name percent-escapes a session id so
 * that it forms a single path component.
 */
#include "runtime/runtime_system_directories.hpp"

#include <filesystem>
#include <span>

#include <fmt/format.h>

#include "common/environment.hpp"
#include "libretro/core_profile.hpp"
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

// Stops at the first child that cannot be created; children created earlier stay on disk.
Status create_all(const fs::path& base, std::span<const std::string_view> children) {
    for (const std::string_view child : children) {
        if (auto created = make_directories(base / child); !created) {
            return created;
        }
    }
    return {};
}

Status install_system_assets(SystemAssets assets, const fs::path& system) {
    switch (assets) {
        case SystemAssets::none:
            return {};
        case SystemAssets::dolphin:
            return DolphinSystemAssetInstaller::desktop_defaults().ensure_installed(system);
        case SystemAssets::pcsx2:
            return Pcsx2SystemAssetInstaller::desktop_defaults().ensure_installed(system);
    }
    // An enum value outside the listed cases installs nothing.
    return {};
}

// The folders and system files of the session's core profiles.
Status prepare_core_files(const LibretroRuntimeConfig& config, const fs::path& system,
                          const fs::path& save) {
    // Starts as success; once one step fails, the rest of that profile and every later profile are
    // skipped, and the first error is returned.
    Status prepared;
    for_each_session_profile(config.core_id, config.platform_id, [&](const CoreProfile& profile) {
        if (prepared) {
            prepared = create_all(system, profile.system_folders);
        }
        if (prepared) {
            prepared = install_system_assets(profile.system_assets, system);
        }
        if (prepared) {
            prepared = create_all(save, profile.save_folders);
        }
    });
    return prepared;
}

// <tmp>/lumenkite-desktop/libretro/<session>, failing with a clear error when
// the system temporary directory (TMPDIR, else /tmp) is not a directory.
Result<fs::path> scratch_base_directory(const std::string& session_id) {
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (error) {
        // The environment is read only to name the directory in the message; the failure itself is
        // the one temp_directory_path reported.
        const std::string named = read_env_bytes("TMPDIR").value_or("/tmp");
        return fail(Error(fmt::format("The system temporary directory {} is unusable: {}", named,
                                      Error::from_error_code(error).display()),
                          ErrorKind::io));
    }
    return temporary / "lumenkite-desktop" / "libretro" / scratch_directory_name(session_id);
}

}  // namespace

std::string scratch_directory_name(std::string_view session_id) {
    // An empty id maps to "%", which no non-empty id can produce, since every escape is three
    // characters long.
    if (session_id.empty()) {
        return "%";
    }
    const auto safe = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    };
    // Ids made only of dots with length 1 or 2 are escaped whole, so ".." becomes "%2E%2E" and
    // never names the parent directory; "..." is kept as it is.
    const bool dots_only = session_id.find_first_not_of('.') == std::string_view::npos;
    std::string name;
    name.reserve(session_id.size());
    for (const char c : session_id) {
        if (safe(c) && !(dots_only && session_id.size() <= 2)) {
            name += c;
        } else {
            // Every other byte becomes % and two uppercase hex digits, so "a/b" becomes "a%2Fb".
            // Because '%' is escaped too, distinct ids give distinct names.
            name += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return name;
}

Result<RuntimeSystemDirectories> prepare_runtime_system_directories(
    const LibretroRuntimeConfig& config) {
    fs::path base;
    // The scratch base is computed only when at least one directory is missing from the config, so
    // a failing temporary directory matters only then.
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
    // create_directories reports no error for a directory that already exists, so a reused path
    // passes.
    for (const fs::path* directory : {&system, &save}) {
        if (auto created = make_directories(*directory); !created) {
            return fail(std::move(created.error()));
        }
    }
    if (auto prepared = prepare_core_files(config, system, save); !prepared) {
        return fail(std::move(prepared.error()));
    }
    return RuntimeSystemDirectories{system.string(), save.string()};
}

}  // namespace lk
