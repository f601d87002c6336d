#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "protocol/generated/protocol_records.hpp"

namespace lk {

// One line of input, or the note that a line was too long to keep.
struct InputLine {
    std::string text;       // empty when `too_long`
    bool too_long = false;  // the line was longer than the limit and was skipped
};

// Reads raw lines from a file descriptor. Lines end at "\n"; one "\r" before
// it is removed with it; the last line may lack its "\n". UTF-8 is not checked
// here. A line longer than the limit is never held whole: its bytes are
// skipped up to its end and it is reported as too long.
class StdinLineReader {
  public:
    // 16 MiB: the largest legitimate commands are a few hundred KiB (a cheat
    // list, a netplay input batch, a base64 state frame of a large core stays
    // in single-digit MiB), so the limit is far above them while it bounds
    // what one line can take. The protocol schema states it.
    static constexpr std::size_t kDefaultMaxLineBytes = kMaxCommandLineBytes;

    explicit StdinLineReader(int fd = 0, std::size_t max_line_bytes = kDefaultMaxLineBytes);

    // The next line, nothing at the end of input, or the read error.
    Result<std::optional<InputLine>> next_line();

    [[nodiscard]] std::size_t max_line_bytes() const { return max_line_bytes_; }

  private:
    // Reads one chunk into the buffer; false at the end of input.
    Result<bool> fill();
    // Drops the bytes of an over-long line up to and including its "\n".
    Result<InputLine> skip_rest_of_line();

    int fd_;
    std::size_t max_line_bytes_;
    std::string buffer_;  // bytes read but not yet returned, from buffer_[start_]
    std::size_t start_ = 0;
    std::size_t scanned_ = 0;  // bytes after start_ already known to hold no "\n"
    bool end_of_input_ = false;
};

}  // namespace lk
