/*
 * Makes and checks the raw frame stream token. The token is 32 bytes from a replaceable random
 * source, by default getrandom, written as 64 lower-case hex characters. The comparison checks the
 * lengths first, then compares the bytes with CRYPTO_memcmp.
 */
#include "video/raw_frame_stream_token.hpp"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <array>
#include <cerrno>

namespace lk {

namespace {
constexpr std::size_t kTokenBytes = 32;
}

Status system_random_bytes(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        // getrandom may fill fewer bytes than asked, so the span is advanced by the count returned
        // until it is empty. An EINTR return is retried and any other error is returned.
        const ssize_t got = ::getrandom(out.data(), out.size(), 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(Error::from_errno(errno).with_cause(Error("getrandom() failed")));
        }
        out = out.subspan(static_cast<std::size_t>(got));
    }
    return {};
}

Result<std::string> new_raw_frame_stream_token(const RandomBytesSource& source) {
    std::array<std::uint8_t, kTokenBytes> bytes{};
    if (auto filled = source(bytes); !filled) {
        return fail(std::move(filled.error()));
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    token.reserve(2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        // Each byte becomes two digits, high nibble first: 0xa7 gives 'a' then '7'.
        token += kDigits[byte >> 4];
        token += kDigits[byte & 15];
    }
    return token;
}

bool raw_frame_stream_token_matches(std::string_view token, std::string_view presented) {
    // The length is no secret (always 64); only the content must not leak.
    return presented.size() == token.size() &&
           CRYPTO_memcmp(token.data(), presented.data(), token.size()) == 0;
}

}  // namespace lk
