#pragma once

// A fresh directory below the system's temporary directory, removed with
// everything in it at the end of the test. Shared by every test program.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace lk::test_support {

class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "lk-test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            // Without a directory every path below would name a place that
            // is not ours: fail the test instead of writing elsewhere.
            ADD_FAILURE() << "mkdtemp failed for " << pattern;
            return;
        }
        path_ = pattern;
    }
    ~TempDir() {
        if (path_.empty()) {
            return;
        }
        std::error_code error;
        // Directories a test made unreadable must be opened up to be removed.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
        for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, error);
            }
        }
        std::filesystem::remove_all(path_, error);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return path_ / relative;
    }
    // The text of the path of `name` inside the directory (nothing is created).
    [[nodiscard]] std::string file(const std::string& name) const {
        return (path_ / name).string();
    }

    // Writes a file (and its missing parent directories); returns its path.
    std::filesystem::path write(const std::filesystem::path& relative,
                                std::string_view contents) const {
        const std::filesystem::path file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << contents;
        return file;
    }
    // Creates a directory (and its parents); returns its path.
    std::filesystem::path directory(const std::filesystem::path& relative) const {
        const std::filesystem::path created = path_ / relative;
        std::filesystem::create_directories(created);
        return created;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace lk::test_support
