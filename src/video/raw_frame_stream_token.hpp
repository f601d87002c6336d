#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace lk {

// Fills the span with unpredictable bytes.
using RandomBytesSource = std::function<Status(std::span<std::uint8_t>)>;

// The kernel's random source (getrandom).
Status system_random_bytes(std::span<std::uint8_t> out);

// The token a raw frame stream client must send: 32 bytes from `source` in
// lower-case hexadecimal (64 characters). Nothing about the session, the
// process or the time goes into it, so another local program cannot guess it.
Result<std::string> new_raw_frame_stream_token(
    const RandomBytesSource& source = system_random_bytes);

// Compares a presented token with ours in time that does not depend on where
// they differ.
bool raw_frame_stream_token_matches(std::string_view token, std::string_view presented);

}  // namespace lk
