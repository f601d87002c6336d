#include "runtime/filesystem_artifact_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/regular_file_reader.hpp"
#include "common/unique_fd.hpp"

namespace lk {

namespace {

namespace fs = std::filesystem;

// Linux follows at most 40 links in one path lookup; do the same.
constexpr int kMaxSymlinkHops = 40;

// A FIFO or device that takes nothing for this long fails the write, so a
// reader that went to sleep cannot hold the thread that saves forever.
constexpr int kStalledWriteTimeoutMs = 2000;

// Writes every byte. The descriptor may be non-blocking (FIFOs and devices
// are opened so): a full pipe is waited on, but not longer than the timeout.
Status write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                pollfd writable{.fd = fd, .events = POLLOUT, .revents = 0};
                const int ready = ::poll(&writable, 1, kStalledWriteTimeoutMs);
                if (ready == 0) {
                    return fail(errno_error_from("write", EAGAIN));
                }
                if (ready < 0 && errno != EINTR) {
                    return fail(errno_error_from("poll"));
                }
                continue;
            }
            return fail(errno_error_from("write"));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

// The file a write to `path` lands in: symlinks followed to their final
// target, with its status when it exists.
struct WriteTarget {
    fs::path path;
    std::optional<struct stat> status;
};

Result<WriteTarget> resolve_write_target(const std::string& path) {
    fs::path current(path);
    for (int hops = 0;; ++hops) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
            if (errno == ENOENT) {
                return WriteTarget{current, std::nullopt};
            }
            return fail(errno_error_from("lstat"));
        }
        if (!S_ISLNK(status.st_mode)) {
            return WriteTarget{current, status};
        }
        if (hops == kMaxSymlinkHops) {
            return fail(errno_error_from("readlink", ELOOP));
        }
        std::string link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 4096) + 1,
                         '\0');
        const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
        if (length < 0) {
            return fail(errno_error_from("readlink"));
        }
        link.resize(static_cast<std::size_t>(length));
        const fs::path next(link);
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
}

// Creates or truncates `path` and writes the bytes into it. Neither opening
// nor writing waits without end: a FIFO nobody has open fails at once with the
// system's text, one whose reader stops reading fails after the stall timeout.
Status write_in_place(const fs::path& path, std::span<const std::uint8_t> bytes) {
    UniqueFd fd(::open(path.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
    if (!fd) {
        return fail(errno_error_from("open"));
    }
    if (auto written = write_all(fd.get(), bytes); !written) {
        return written;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode) && ::fsync(fd.get()) != 0) {
        return fail(errno_error_from("fsync"));
    }
    if (::close(fd.get()) != 0) {
        const int error = errno;
        (void)fd.release();
        return fail(errno_error_from("close", error));
    }
    (void)fd.release();
    return {};
}

std::uint64_t name_hash(std::string_view name) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char c : name) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
}

std::string temporary_name_for(const std::string& file_name) {
    static std::atomic<std::uint64_t> counter{0};
    return fmt::format("{}{}-{}.tmp", temporary_name_prefix_for(file_name), ::getpid(),
                       counter.fetch_add(1, std::memory_order_relaxed));
}

// Removes temporaries for `file_name` left by processes that no longer run
// (a save killed between creating and renaming its temporary).
void remove_stale_temporaries(int directory_fd, const std::string& file_name) {
    const int listing_fd = ::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) {
        return;
    }
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
        ::close(listing_fd);
        return;
    }
    const std::string prefix = temporary_name_prefix_for(file_name);
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (!name.starts_with(prefix) || !name.ends_with(".tmp")) {
            continue;
        }
        const std::string_view rest = name.substr(prefix.size());
        pid_t owner = 0;
        const auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), owner);
        if (parsed.ec != std::errc() || parsed.ptr == rest.data() || *parsed.ptr != '-') {
            continue;
        }
        if (owner != self && owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) {
            ::unlinkat(directory_fd, entry->d_name, 0);
        }
    }
    ::closedir(listing);
}

// An unnamed file in the directory, made visible under a temporary name only
// once its content is complete; a named temporary where the file system has no
// unnamed files.
class TemporaryFile {
  public:
    TemporaryFile(int directory_fd, std::string name)
        : directory_fd_(directory_fd), name_(std::move(name)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (linked_) {
            ::unlinkat(directory_fd_, name_.c_str(), 0);
        }
    }

    Status open(mode_t mode) {
        fd_.reset(::openat(directory_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (fd_) {
            return {};
        }
        open_errno_ = errno;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return fail(errno_error_from("open"));
        }
        fd_.reset(
            ::openat(directory_fd_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!fd_) {
            open_errno_ = errno;
            return fail(errno_error_from("open"));
        }
        linked_ = true;
        return {};
    }

    [[nodiscard]] int fd() const { return fd_.get(); }
    // The errno of the failed open.
    [[nodiscard]] int open_errno() const { return open_errno_; }

    // Gives the complete file its temporary name.
    Status link() {
        if (linked_) {
            return {};
        }
        const std::string proc_path = fmt::format("/proc/self/fd/{}", fd_.get());
        if (::linkat(AT_FDCWD, proc_path.c_str(), directory_fd_, name_.c_str(),
                     AT_SYMLINK_FOLLOW) != 0 &&
            ::linkat(fd_.get(), "", directory_fd_, name_.c_str(), AT_EMPTY_PATH) != 0) {
            return fail(errno_error_from("linkat"));
        }
        linked_ = true;
        return {};
    }

    Status close() {
        const int fd = fd_.get();
        (void)fd_.release();
        if (::close(fd) != 0) {
            return fail(errno_error_from("close"));
        }
        return {};
    }

    Status rename_to(const std::string& target_name) {
        if (::renameat(directory_fd_, name_.c_str(), directory_fd_, target_name.c_str()) != 0) {
            return fail(errno_error_from("rename"));
        }
        linked_ = false;
        return {};
    }

  private:
    int directory_fd_;
    std::string name_;
    UniqueFd fd_;
    int open_errno_ = 0;
    bool linked_ = false;
};

bool is_refused_by_directory(int error_number) {
    return error_number == EACCES || error_number == EPERM || error_number == EROFS;
}

// Fills a temporary file beside the target and renames it over the target.
// Returns nothing (and touches nothing) when the directory refuses a new file,
// so the caller can write in place instead.
Result<bool> replace_atomically(const WriteTarget& target, std::span<const std::uint8_t> bytes) {
    const fs::path directory =
        target.path.parent_path().empty() ? fs::path(".") : target.path.parent_path();
    const std::string file_name = target.path.filename().string();
    UniqueFd directory_fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory_fd) {
        directory_fd.reset(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (!directory_fd) {
        return fail(errno_error_from("open"));
    }
    remove_stale_temporaries(directory_fd.get(), file_name);

    const mode_t mode = target.status ? (target.status->st_mode & 07777) : 0666;
    TemporaryFile temporary(directory_fd.get(), temporary_name_for(file_name));
    if (auto opened = temporary.open(mode); !opened) {
        if (target.status && is_refused_by_directory(temporary.open_errno())) {
            return false;
        }
        return fail(std::move(opened.error()));
    }
    if (target.status) {
        // The creation mode passed through the umask; give the exact bits back.
        // The owner can only be given by a privileged process: best effort.
        (void)::fchown(temporary.fd(), target.status->st_uid, target.status->st_gid);
        (void)::fchmod(temporary.fd(), mode);
    }
    if (auto written = write_all(temporary.fd(), bytes); !written) {
        return fail(std::move(written.error()));
    }
    if (::fsync(temporary.fd()) != 0) {
        return fail(errno_error_from("fsync"));
    }
    if (auto linked = temporary.link(); !linked) {
        return fail(std::move(linked.error()));
    }
    if (auto closed = temporary.close(); !closed) {
        return fail(std::move(closed.error()));
    }
    if (auto renamed = temporary.rename_to(file_name); !renamed) {
        return fail(std::move(renamed.error()));
    }
    // Makes the rename itself durable; a failure here does not undo the write.
    (void)::fsync(directory_fd.get());
    return true;
}

}  // namespace

std::string temporary_name_prefix_for(const std::string& file_name) {
    return fmt::format(".lk-{:016x}-", name_hash(file_name));
}

Status write_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes) {
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code error;
        fs::create_directories(parent, error);
        if (error) {
            return fail(Error::from_error_code(error).with_cause(Error("mkdir() failed")));
        }
    }
    auto target = resolve_write_target(path);
    if (!target) {
        return fail(std::move(target.error()));
    }
    if (target->status && !S_ISREG(target->status->st_mode)) {
        return write_in_place(target->path, bytes);
    }
    auto replaced = replace_atomically(*target, bytes);
    if (!replaced) {
        return fail(std::move(replaced.error()));
    }
    if (!*replaced) {
        return write_in_place(target->path, bytes);
    }
    return {};
}

Result<std::vector<std::uint8_t>> FilesystemArtifactStore::read_save_state(
    const std::string& path, std::uint64_t max_bytes) {
    return read_regular_file(path, max_bytes);
}

Status FilesystemArtifactStore::write_save_state(const std::string& path,
                                                 std::span<const std::uint8_t> bytes) {
    return write_file_atomically(path, bytes);
}

Status FilesystemArtifactStore::write_image(const std::string& path,
                                            std::span<const std::uint8_t> bytes) {
    return write_file_atomically(path, bytes);
}

}  // namespace lk
