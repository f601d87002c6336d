#pragma once

// Where a core built from its public sources (the heavy consoles) is.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

namespace lk::test_support {

// The first directory of LK_SOURCE_CORES_DIR (":"-separated) that holds
// `file`, or nothing when none does. Such a folder may also hold `system/`
// with the system files those cores need (an open BIOS, a core's data tree).
inline std::optional<std::filesystem::path> source_core_path(std::string_view file) {
    const char* configured = std::getenv("LK_SOURCE_CORES_DIR");
    std::string_view dirs = configured != nullptr ? configured : "";
    while (!dirs.empty()) {
        const auto end = dirs.find(':');
        const std::filesystem::path dir(dirs.substr(0, end));
        if (!dir.empty() && std::filesystem::exists(dir / file)) {
            return dir / file;
        }
        dirs = end == std::string_view::npos ? std::string_view{} : dirs.substr(end + 1);
    }
    return std::nullopt;
}

}  // namespace lk::test_support
