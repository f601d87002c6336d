#pragma once

// Where the test inputs are, and access to our test core's call journal.

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "support/scoped_env.hpp"
#include "support/source_core_path.hpp"
#include "support/temp_dir.hpp"

namespace lk::test {

// One of our fixture cores, e.g. fixture_core("test_core").
inline std::filesystem::path fixture_core(std::string_view name) {
    return std::filesystem::path(LK_TEST_CORE_DIR) / ("lk_" + std::string(name) + "_libretro.so");
}

inline std::filesystem::path test_rom_path() {
    return LK_TEST_ROM_PATH;
}

// The real cores fetched by scripts/fetch-test-cores.sh; the environment
// variable LK_TEST_CORES_DIR overrides the build's default.
inline std::filesystem::path real_cores_dir() {
    const char* dir = std::getenv("LK_TEST_CORES_DIR");
    return dir != nullptr && dir[0] != '\0' ? std::filesystem::path(dir)
                                            : std::filesystem::path(LK_TEST_CORES_DIR);
}

// A core built from its public sources (support/source_core_path.hpp).
using ::lk::test_support::source_core_path;

// The journal of a loaded fixture core (every call it received, one per line).
// Empty when the library is not loaded.
inline std::string core_journal(const std::filesystem::path& library) {
    void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return {};
    }
    using JournalFn = const char* (*)();
    auto fn = reinterpret_cast<JournalFn>(::dlsym(handle, "lk_test_core_journal"));
    std::string text = fn != nullptr ? fn() : "";
    ::dlclose(handle);
    return text;
}

inline void clear_core_journal(const std::filesystem::path& library) {
    void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return;
    }
    using ClearFn = void (*)();
    if (auto fn = reinterpret_cast<ClearFn>(::dlsym(handle, "lk_test_core_journal_clear"))) {
        fn();
    }
    ::dlclose(handle);
}

inline bool library_is_loaded(const std::filesystem::path& library) {
    void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    ::dlclose(handle);
    return true;
}

// Keeps a library loaded (and so its journal readable) for one scope.
class LibraryPin {
  public:
    explicit LibraryPin(const std::filesystem::path& library)
        : handle_(::dlopen(library.c_str(), RTLD_LAZY)) {}
    ~LibraryPin() {
        if (handle_ != nullptr) {
            ::dlclose(handle_);
        }
    }
    LibraryPin(const LibraryPin&) = delete;
    LibraryPin& operator=(const LibraryPin&) = delete;

  private:
    void* handle_;
};

using test_support::TempDir;

using test_support::ScopedEnv;

}  // namespace lk::test
