#include "runtime/libretro_netplay_frame_core.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "fixtures.hpp"
#include "loaded_fixture_core.hpp"

namespace lk {
namespace {

using test::core_journal;
using test::fixture_core;
using test::LoadedCore;

// How many lines of the journal are exactly `line`.
std::size_t journal_count(const std::string& journal, const std::string& line) {
    std::size_t count = 0;
    std::istringstream lines(journal);
    for (std::string entry; std::getline(lines, entry);) {
        if (entry == line) {
            ++count;
        }
    }
    return count;
}

// The state size is asked once per netplay session, and the states are the
// bytes a plain save would give.
TEST(LibretroNetplayFrameCore, AsksTheStateSizeOnceAndSerialisesEveryFrame) {
    LoadedCore core("");
    test::clear_core_journal(fixture_core("test_core"));
    std::size_t known_state_size = 0;
    std::vector<std::uint8_t> state(1000, 0xEE);  // a recycled, larger buffer
    for (int frame = 0; frame < 3; ++frame) {
        core.api.retro_run();
        LibretroNetplayFrameCore frame_core(&core.api, known_state_size);
        ASSERT_TRUE(frame_core.serialize_state(state).has_value());
    }
    const std::string journal = core_journal(fixture_core("test_core"));
    EXPECT_EQ(journal_count(journal, "serialize_size"), 1u) << journal;
    EXPECT_EQ(journal_count(journal, "serialize size=64"), 3u) << journal;
    EXPECT_EQ(known_state_size, 64u);
    auto saved = core.api.serialize();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(state, *saved);
}

// A core that refuses the known size is asked again once, and its new answer
// is kept; one that refuses that too fails with the serialise error.
TEST(LibretroNetplayFrameCore, AsksAgainWhenTheCoreRefusesTheKnownSize) {
    {
        LoadedCore core("");
        test::clear_core_journal(fixture_core("test_core"));
        std::size_t known_state_size = 32;  // too small for the fixture's 64-byte state
        std::vector<std::uint8_t> state;
        ASSERT_TRUE(LibretroNetplayFrameCore(&core.api, known_state_size).serialize_state(state));
        EXPECT_EQ(known_state_size, 64u);
        EXPECT_EQ(state.size(), 64u);
        EXPECT_EQ(journal_count(core_journal(fixture_core("test_core")), "serialize_size"), 1u);
    }
    {
        LoadedCore core("serialize_size=32\n");
        test::clear_core_journal(fixture_core("test_core"));
        std::size_t known_state_size = 0;
        std::vector<std::uint8_t> state;
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto serialized = LibretroNetplayFrameCore(&core.api, known_state_size).serialize_state(state);
            ASSERT_FALSE(serialized.has_value());
            EXPECT_EQ(serialized.error().message(), "core refused to serialize state");
        }
        // The first attempt asks before serialising, the second after its
        // known size was refused.
        EXPECT_EQ(journal_count(core_journal(fixture_core("test_core")), "serialize_size"), 2u);
    }
    {
        LoadedCore core("serialize_size=0\n");
        std::size_t known_state_size = 0;
        std::vector<std::uint8_t> state;
        auto serialized = LibretroNetplayFrameCore(&core.api, known_state_size).serialize_state(state);
        ASSERT_FALSE(serialized.has_value());
        EXPECT_EQ(serialized.error().message(), "core reported zero-byte serialize size");
    }
}

}  // namespace
}  // namespace lk
