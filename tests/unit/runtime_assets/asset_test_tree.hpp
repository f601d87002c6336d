#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace lk::test {

namespace fs = std::filesystem;

// The shared temporary directory with the names these tests use; new files
// get the permission bits the tests expect.
class TempTree : public test_support::TempDir {
  public:
    TempTree() : TempDir("lk-assets") { ::umask(022); }

    [[nodiscard]] const fs::path& root() const { return path(); }
    // Writes a file (and its missing parent directories).
    fs::path file(const fs::path& relative, const std::string& content = "data") const {
        return write(relative, content);
    }
};

// Every entry below `directory` (links not followed): directories as "/",
// files as their content with their permission bits, links as "-> target".
inline std::map<std::string, std::string> snapshot(const fs::path& directory) {
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(directory, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = fs::relative(it->path(), directory).string();
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            entries[name] = "-> " + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            entries[name] = "/";
        } else if (fs::is_regular_file(status)) {
            std::ifstream in(it->path(), std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.permissions()));
            entries[name] = content.str() + " @" + mode;
        } else {
            entries[name] = "(other)";
        }
    }
    EXPECT_FALSE(error) << error.message();
    return entries;
}

using test_support::ScopedEnv;

// Works in `directory` for one scope (candidates may be relative to it).
class ScopedWorkingDirectory {
  public:
    explicit ScopedWorkingDirectory(const fs::path& directory) : old_(fs::current_path()) {
        fs::current_path(directory);
    }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;
    ~ScopedWorkingDirectory() { fs::current_path(old_); }

  private:
    fs::path old_;
};

}  // namespace lk::test
