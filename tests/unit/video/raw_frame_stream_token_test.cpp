/*
 * Tests the token helpers. new_raw_frame_stream_token turns 32 bytes from a RandomBytesSource (the
 * system source when none is given) into 64 lowercase hex characters, and it passes a source
 * failure through as an error. raw_frame_stream_token_matches accepts only a presented string
 * equal to the whole token.
 */
#include "video/raw_frame_stream_token.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace lk {
namespace {

// True only for exactly 64 characters that are all lowercase hex digits, so an uppercase digit or
// any other character fails.
bool is_lower_hex_token(const std::string& token) {
    return token.size() == 64 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(RawFrameStreamToken, IsTheHexFormOfThirtyTwoBytesFromTheSource) {
    // Writes 0xf0, 0xf1 and so on, wrapping from 0xff to 0x00, so 32 bytes cover 0xf0 through
    // 0x0f; the expected string shows the bytes are encoded in order, as two lowercase digits
    // each.
    const RandomBytesSource counting = [](std::span<std::uint8_t> out) -> Status {
        std::uint8_t next = 0xf0;
        for (std::uint8_t& byte : out) {
            byte = next++;
        }
        return {};
    };
    auto token = new_raw_frame_stream_token(counting);
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff000102030405060708090a0b0c0d0e0f");
}

// Nothing predictable goes in: tokens made back to back in one process, for
// the same session at (nearly) the same instant, all differ.
TEST(RawFrameStreamToken, TokensFromTheSystemSourceAreUnpredictable) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto token = new_raw_frame_stream_token();
        ASSERT_TRUE(token);
        EXPECT_TRUE(is_lower_hex_token(*token)) << *token;
        seen.insert(*token);
    }
    // The set drops duplicates, so 64 entries means no two of the 64 tokens were equal.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(RawFrameStreamToken, AFailingSourceIsReportedNotPaddedWithZeros) {
    const RandomBytesSource broken = [](std::span<std::uint8_t>) -> Status {
        return fail("no entropy");
    };
    auto token = new_raw_frame_stream_token(broken);
    // The source's own error comes back, and no token is built from the unfilled bytes.
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().display(), "no entropy");
}

TEST(RawFrameStreamToken, OnlyTheWholeTokenMatches) {
    const std::string token(64, 'c');
    struct Case {
        const char* name;
        std::string presented;
        bool matches;
    };
    // A one-character difference at either end, a shorter string, a longer string and an empty
    // string all fail.
    const Case cases[] = {
        {"same", token, true},
        {"last character differs", token.substr(0, 63) + "d", false},
        {"first character differs", "d" + token.substr(1), false},
        {"prefix", token.substr(0, 63), false},
        {"longer", token + "c", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raw_frame_stream_token_matches(token, c.presented), c.matches) << c.name;
    }
}

}  // namespace
}  // namespace lk
