#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "runtime/libretro_runtime_config.hpp"

namespace lk {

struct RuntimeSystemDirectories {
    std::string system_directory;
    std::string save_directory;
};

// The file name of a session's scratch directory: the session identifier with
// every byte outside [A-Za-z0-9._-] written as "%XX" (upper-case hex), and
// "." and ".." written the same way, so the name never leaves its parent and
// distinct identifiers keep distinct names. An empty identifier is "%".
std::string scratch_directory_name(std::string_view session_id);

// The session's system and save directories (the shell's, or below
// <tmp>/lumenkite-desktop/libretro/<session>), created with the per-core
// folders and system assets that some cores need before they start.
Result<RuntimeSystemDirectories> prepare_runtime_system_directories(
    const LibretroRuntimeConfig& config);

}  // namespace lk
