// The scratch directory's name never leaves its parent and keeps distinct
// session identifiers apart.

#include "runtime/runtime_system_directories.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace lk {
namespace {

// The encoding must keep each result a single path component and must map different identifiers to
// different names.
TEST(ScratchDirectoryName, KeepsSafeNamesAndEncodesTheRest) {
    struct Case {
        std::string session_id;
        std::string expected;
    };
    // Dots are encoded only when they make up the whole name ("." or ".."), and "%" itself becomes
    // "%25". The empty identifier maps to a lone "%", which no other input yields, since every
    // other "%" is followed by two hex digits.
    const Case cases[] = {
        {"load-1", "load-1"},
        {"Ab.9_x-Y", "Ab.9_x-Y"},
        {"a..b", "a..b"},  // dots inside a name are harmless
        {"...", "..."},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"/tmp/x", "%2Ftmp%2Fx"},
        {"../x", "..%2Fx"},
        {"a b", "a%20b"},
        {"100%", "100%25"},
        {std::string("nul\0byte", 8), "nul%00byte"},
        {"\xc3\xa9t\xc3\xa9", "%C3%A9t%C3%A9"},
        {"", "%"},
    };
    for (const auto& c : cases) {
        const std::string name = scratch_directory_name(c.session_id);
        EXPECT_EQ(name, c.expected) << c.session_id;
        // The name must never contain a separator and must never be "." or "..", either of which
        // would resolve to the parent or the directory itself.
        EXPECT_EQ(name.find('/'), std::string::npos) << c.session_id;
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
    }
}

TEST(ScratchDirectoryName, DistinctIdentifiersGetDistinctNames) {
    // These pairs would collide if "%" were not escaped or dots were left as they are: "a/b" and
    // "a%2Fb", "." and "%2E", "" and "%".
    const std::string ids[] = {"a/b", "a_b", "a%2Fb", "a%b", "%", "", ".", "%2E", "..", "a b"};
    std::set<std::string> names;
    for (const auto& id : ids) {
        EXPECT_TRUE(names.insert(scratch_directory_name(id)).second) << id;
    }
}

}  // namespace
}  // namespace lk
