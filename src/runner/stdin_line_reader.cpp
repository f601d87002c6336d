/*
 * Reads standard input in chunks and splits it into lines of at most max_line_bytes, removing one
 * trailing carriage return. Unread bytes live in buffer_ from start_ on; scanned_ records how much
 * of the pending line has already been searched for a newline, so a fill does not rescan it. A
 * line over the limit is not kept: its bytes are discarded up to the newline and an InputLine
 * flagged too long is returned. fill latches end of input, after which a final unterminated line
 * is returned and then an empty optional.
 */
#include "runner/stdin_line_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lk {

namespace {
// Bytes asked for per read and the step by which buffer_ grows.
constexpr std::size_t kReadChunk = 256 * 1024;
// After a long line, storage above this is given back.
constexpr std::size_t kRetainedCapacity = 4 * kReadChunk;

void remove_carriage_return(std::string& line) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
}
}  // namespace

StdinLineReader::StdinLineReader(int fd, std::size_t max_line_bytes)
    : fd_(fd), max_line_bytes_(max_line_bytes) {}

Result<bool> StdinLineReader::fill() {
    // Drop consumed bytes before growing the buffer.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
        // Shrinks only when capacity exceeds 1 MiB (4 × 256 KiB) while less than 512 KiB is still
        // held.
        if (buffer_.capacity() > kRetainedCapacity && buffer_.size() < kRetainedCapacity / 2) {
            buffer_.shrink_to_fit();
        }
    }
    const std::size_t old_size = buffer_.size();
    buffer_.resize(old_size + kReadChunk);
    ssize_t got;
    // A read interrupted by a signal is retried rather than reported.
    do {
        got = ::read(fd_, buffer_.data() + old_size, kReadChunk);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        const int saved = errno;
        // Drops the unread tail added by resize so it is never taken as input.
        buffer_.resize(old_size);
        return fail(Error::from_errno(saved));
    }
    buffer_.resize(old_size + static_cast<std::size_t>(got));
    if (got == 0) {
        end_of_input_ = true;
    }
    // True when bytes arrived, false at end of input.
    return got > 0;
}

Result<InputLine> StdinLineReader::skip_rest_of_line() {
    for (;;) {
        const char* begin = buffer_.data() + start_;
        const std::size_t available = buffer_.size() - start_;
        // The newline ends the oversized line; the byte after it starts the next line.
        if (const void* newline = std::memchr(begin, '\n', available)) {
            start_ += static_cast<std::size_t>(static_cast<const char*>(newline) - begin) + 1;
            scanned_ = 0;
            return InputLine{{}, true};
        }
        // No newline yet: everything buffered belongs to the long line and is dropped before
        // reading more.
        start_ = buffer_.size();
        scanned_ = 0;
        if (end_of_input_) {
            return InputLine{{}, true};
        }
        if (auto filled = fill(); !filled) {
            return fail(std::move(filled.error()));
        }
    }
}

Result<std::optional<InputLine>> StdinLineReader::next_line() {
    // A line may carry one "\r" beyond the limit, which is removed with its "\n".
    const std::size_t longest_raw = max_line_bytes_ + 1;
    for (;;) {
        const char* begin = buffer_.data() + start_;
        const std::size_t available = buffer_.size() - start_;
        // Searches at most longest_raw + 1 bytes, room for the longest line plus its newline; with
        // a limit of 10 that is 12 bytes.
        const std::size_t searched = std::min(available, longest_raw + 1);
        if (scanned_ < searched) {
            if (const void* newline = std::memchr(begin + scanned_, '\n', searched - scanned_)) {
                const auto length =
                    static_cast<std::size_t>(static_cast<const char*>(newline) - begin);
                InputLine line{std::string(begin, length), false};
                remove_carriage_return(line.text);
                start_ += length + 1;
                scanned_ = 0;
                // A line of limit + 1 bytes passes the search but fails here unless its last byte
                // was the removed "\r".
                if (line.text.size() > max_line_bytes_) {
                    return InputLine{{}, true};
                }
                return line;
            }
            scanned_ = searched;
        }
        // Past longest_raw bytes with no newline the line is certainly too long, so it is skipped
        // without buffering more of it.
        if (scanned_ > longest_raw) {
            auto skipped = skip_rest_of_line();
            if (!skipped) {
                return fail(std::move(skipped.error()));
            }
            return std::optional<InputLine>(std::move(*skipped));
        }
        // Trailing bytes without a final newline still form a line and get the same
        // carriage-return and length rules.
        if (end_of_input_) {
            if (available == 0) {
                return std::optional<InputLine>();
            }
            InputLine line{std::string(begin, available), false};
            remove_carriage_return(line.text);
            start_ = buffer_.size();
            scanned_ = 0;
            if (line.text.size() > max_line_bytes_) {
                return InputLine{{}, true};
            }
            return line;
        }
        if (auto filled = fill(); !filled) {
            return fail(std::move(filled.error()));
        }
    }
}

}  // namespace lk
