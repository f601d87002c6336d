#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace lk {

// Reads a whole file named by the shell, refusing anything that could block or
// exhaust memory: only a regular file is read (a FIFO, device or directory is
// refused without waiting on it), and a file larger than `max_bytes` is
// refused before any byte is read. A file that grows past the limit while it
// is read is refused too. Errors from the system keep its text and carry the
// failing call as their cause.
Result<std::vector<std::uint8_t>> read_regular_file(const std::string& path,
                                                    std::uint64_t max_bytes);

// The text of the refusal for a file larger than `max_bytes`.
std::string file_too_large_message(const std::string& path, std::uint64_t size,
                                   std::uint64_t max_bytes);

// An error for the current errno naming `call` ("open") as its cause:
// the display text stays the system's own, the debug chain says which call.
Error errno_error_from(const char* call);
Error errno_error_from(const char* call, int error_number);

}  // namespace lk
