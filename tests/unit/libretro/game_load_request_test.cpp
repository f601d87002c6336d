/*
 * Checks GameLoadRequest::from_path in both of its modes. When need_fullpath is false, it reads
 * the file's bytes into storage the request owns, and the GameInfo pointers stay put when the
 * request is moved. When it is true, it only hands the path on. It also checks that bad paths and
 * non-regular files are refused with a message and, where one applies, a nested cause.
 */
#include "libretro/game_load_request.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fixtures.hpp"

namespace lk {
namespace {

TEST(GameLoadRequest, DataRequestOwnsTheBytesAtStableAddresses) {
    test::TempDir dir;
    // The explicit length of 8 keeps the embedded NUL, so the size check below would catch a size
    // taken from strlen (3) instead of from the file.
    const std::string bytes("ROM\0DATA", 8);
    const auto rom = dir.write("game.gba", bytes);

    auto built = GameLoadRequest::from_path(rom, false);
    ASSERT_TRUE(built.has_value()) << built.error().display_chain();
    // Both addresses are taken before the move. If they are equal afterwards, the GameInfo and its
    // bytes are not stored inline in the object that moved.
    const retro::GameInfo* info_before = &built->game_info();
    const void* data_before = built->game_info().data;

    // The core may keep these pointers: moving the request must not move them.
    std::optional<GameLoadRequest> request(std::move(*built));
    const retro::GameInfo& info = request->game_info();
    EXPECT_EQ(&info, info_before);
    EXPECT_EQ(info.data, data_before);
    EXPECT_STREQ(info.path, rom.c_str());
    // Pointer equality, not string equality: GameInfo's path is the very buffer path_c() returns.
    EXPECT_EQ(info.path, request->path_c());
    EXPECT_EQ(info.size, bytes.size());
    EXPECT_EQ(std::string(static_cast<const char*>(info.data), info.size), bytes);
    EXPECT_EQ(info.meta, nullptr);
    EXPECT_EQ(request->path(), rom);
}

TEST(GameLoadRequest, FullPathRequestReadsNothing) {
    // The file need not exist: the core opens it itself.
    const std::filesystem::path rom = "/nonexistent/lumenkite/game.cue";
    // It succeeds although the directory does not exist, so this mode never touches the file.
    auto request = GameLoadRequest::from_path(rom, true);
    ASSERT_TRUE(request.has_value());
    EXPECT_FALSE(request->data().has_value());
    EXPECT_EQ(request->game_info().data, nullptr);
    EXPECT_EQ(request->game_info().size, 0u);
    EXPECT_STREQ(request->game_info().path, rom.c_str());
}

// Non-null data of size zero tells an empty ROM that was read apart from a full-path request,
// whose data is null.
TEST(GameLoadRequest, EmptyFileGivesNonNullDataOfSizeZero) {
    test::TempDir dir;
    auto request = GameLoadRequest::from_path(dir.write("empty.bin", ""), false);
    ASSERT_TRUE(request.has_value());
    EXPECT_NE(request->game_info().data, nullptr);
    EXPECT_EQ(request->game_info().size, 0u);
}

TEST(GameLoadRequest, RejectsBadPathsAndUnreadableFiles) {
    struct Case {
        std::string path;
        bool need_fullpath;
        std::string message;
        std::string cause;
    };
    test::TempDir dir;
    const std::string missing = (dir.path() / "missing.gba").string();
    // The length of 12 keeps the NUL inside the path; without it the string would stop at
    // "/tmp/a".
    const std::string nul_path = std::string("/tmp/a\0b.gba", 12);
    const std::string fifo = (dir.path() / "pipe.gba").string();
    // A named pipe is not a regular file, so it has to be refused before any read; opening it to
    // read would block until a writer appears.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Case cases[] = {
        {"/tmp/\xff\xfe.gba", true, "ROM path must be valid UTF-8", ""},
        {nul_path, true, "ROM path contains interior NUL byte: " + nul_path, ""},
        {missing, false, "failed to read ROM bytes from " + missing,
         "No such file or directory (os error 2)"},
        {dir.path().string(), false, "failed to read ROM bytes from " + dir.path().string(),
         "Not a regular file: " + dir.path().string()},
        // Neither waits for a writer nor reads without end.
        {fifo, false, "failed to read ROM bytes from " + fifo, "Not a regular file: " + fifo},
        {"/dev/zero", false, "failed to read ROM bytes from /dev/zero",
         "Not a regular file: /dev/zero"},
    };
    for (const Case& c : cases) {
        auto request = GameLoadRequest::from_path(c.path, c.need_fullpath);
        // The expected message is streamed so a failure shows which case broke.
        ASSERT_FALSE(request.has_value()) << c.message;
        EXPECT_EQ(request.error().message(), c.message);
        // An empty cause means the case checks the top-level message only.
        if (!c.cause.empty()) {
            ASSERT_NE(request.error().cause(), nullptr);
            EXPECT_EQ(request.error().cause()->message(), c.cause);
        }
    }
}

}  // namespace
}  // namespace lk
