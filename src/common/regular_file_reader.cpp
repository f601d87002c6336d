/*
 * Reads a whole regular file into memory under a byte limit. The buffer starts at the size fstat
 * reported and grows only when it fills, so a file that changed since fstat is still read to its
 * end unless it passes max_bytes. System call failures go through errno_error_from, keeping the
 * system's text with the failing call as cause.
 */
#include "common/regular_file_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/unique_fd.hpp"

namespace lk {

Error errno_error_from(const char* call, int error_number) {
    return Error::from_errno(error_number).with_cause(Error(fmt::format("{}() failed", call)));
}

Error errno_error_from(const char* call) {
    return errno_error_from(call, errno);
}

std::string file_too_large_message(const std::string& path, std::uint64_t size,
                                   std::uint64_t max_bytes) {
    return fmt::format("File is too large to read: {} holds {} bytes, at most {} are accepted.",
                       path, size, max_bytes);
}

Result<std::vector<std::uint8_t>> read_regular_file(const std::string& path,
                                                    std::uint64_t max_bytes) {
    // O_NONBLOCK: opening a FIFO without a writer, or a device, must not wait.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        return fail(errno_error_from("open"));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return fail(errno_error_from("fstat"));
    }
    // Checked on the open descriptor, so the file tested is the one that is read.
    if (!S_ISREG(info.st_mode)) {
        return fail(fmt::format("Not a regular file: {}", path), ErrorKind::invalid_data);
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > max_bytes) {
        return fail(file_too_large_message(path, size, max_bytes), ErrorKind::invalid_data);
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // Probe for bytes appended since fstat, within the limit.
            if (bytes.size() >= max_bytes) {
                std::uint8_t probe = 0;
                ssize_t got;
                do {
                    got = ::read(fd.get(), &probe, 1);
                } while (got < 0 && errno == EINTR);
                if (got < 0) {
                    return fail(errno_error_from("read"));
                }
                if (got > 0) {
                    return fail(file_too_large_message(path, max_bytes + 1, max_bytes),
                                ErrorKind::invalid_data);
                }
                break;
            }
            // Doubles the buffer, at least 64 KiB and at most max_bytes: a file fstat gave as 0
            // bytes, with a 1 MiB limit, grows to 65536, then 131072.
            const std::uint64_t grown = std::min<std::uint64_t>(
                max_bytes, std::max<std::uint64_t>(bytes.size() * 2, 64 * 1024));
            bytes.resize(static_cast<std::size_t>(grown));
        }
        const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno_error_from("read"));
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    // Trims to what was read, so a file that shrank since fstat yields fewer bytes.
    bytes.resize(filled);
    return bytes;
}

}  // namespace lk
