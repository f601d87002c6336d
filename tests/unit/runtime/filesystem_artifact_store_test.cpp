/*
 * Exercises FilesystemArtifactStore in a fresh temporary directory per test. Writes create parent
 * directories, replace content through a temporary that is renamed into place, leave no
 * temporaries behind, and keep the old file when a write fails. Reads accept only regular files
 * within a byte limit. Errors are checked through display(), the system's text with its errno, and
 * display_chain(), which adds the failing call. Some tests fork to impose a file-size limit, or to
 * get the pid of a process that has ended.
 */
#include "runtime/filesystem_artifact_store.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

namespace lk {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ArtifactStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The pid and test name keep concurrent runs and tests out of each other's directories.
        dir = fs::temp_directory_path() /
              ("lk-store-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything a crashed earlier run left at this path.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Only the named files, no temporaries, remain in `directory`.
    static std::vector<std::string> entries(const fs::path& directory) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
    FilesystemArtifactStore store;
};

TEST_F(ArtifactStoreTest, WritesCreateParentsAndReplaceWholeContent) {
    const auto path = (dir / "a/b/c/slot.state").string();
    ASSERT_TRUE(store.write_save_state(path, bytes_of("a much longer first state")));
    // An image written to the same path replaces the longer state whole; no tail of the old bytes
    // remains.
    ASSERT_TRUE(store.write_image(path, bytes_of("short")));
    EXPECT_EQ(read_text(path), "short");
    auto back = store.read_save_state(path, 1024);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bytes_of("short"));
    // Only the target is left; the temporary used for the replacement is gone.
    EXPECT_EQ(entries(dir / "a/b/c"), std::vector<std::string>{"slot.state"});
    // An empty state is a valid file too.
    ASSERT_TRUE(store.write_save_state(path, {}));
    EXPECT_EQ(read_text(path), "");
}

TEST_F(ArtifactStoreTest, FailuresCarryTheSystemsText) {
    auto missing = store.read_save_state((dir / "nope.state").string(), 1024);
    ASSERT_FALSE(missing);
    // errno 2 (ENOENT) also maps to the not_found error kind.
    EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
    EXPECT_EQ(missing.error().kind(), ErrorKind::not_found);

    std::ofstream((dir / "file").string()) << "x";
    // A regular file used as a parent directory gives ENOTDIR.
    auto under_file = store.write_image((dir / "file/x.png").string(), bytes_of("png"));
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().display(), "Not a directory (os error 20)");

    fs::create_directories(dir / "isdir");
    // Writing onto a directory gives EISDIR, and the failed write leaves no temporary.
    auto onto_directory = store.write_save_state((dir / "isdir").string(), bytes_of("x"));
    ASSERT_FALSE(onto_directory);
    EXPECT_EQ(onto_directory.error().display(), "Is a directory (os error 21)");
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"file", "isdir"}));
}

TEST_F(ArtifactStoreTest, AWriteThatFailsMidwayLeavesThePreviousSaveIntact) {
    const auto path = (dir / "slot.state").string();
    const std::string good(3000, 'G');
    ASSERT_TRUE(store.write_save_state(path, bytes_of(good)));

    // In a child limited to 1 KiB files, the 64 KiB write fails part way
    // (EFBIG), as a full disk would.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, the oversized write returns EFBIG instead of killing the child.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits are both 1 KiB.
        rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto result = FilesystemArtifactStore().write_save_state(
            path, std::vector<std::uint8_t>(64 * 1024, 'N'));
        // The child reports through its exit status, since gtest assertions in a forked child do
        // not reach the parent's results.
        const bool expected = !result && result.error().display() == "File too large (os error 27)";
        ::_exit(expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with EFBIG";
    // The 3000-byte original survives even though it exceeds the child's 1 KiB limit, because the
    // failed bytes went to a temporary.
    EXPECT_EQ(read_text(path), good);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"slot.state"});
}

// Reads stop before the first byte where the file could block or exhaust
// memory, and take a file that is exactly at the limit.
TEST_F(ArtifactStoreTest, ReadsTakeOnlyRegularFilesWithinTheLimit) {
    // Creates a file of the given size by resizing, without writing its bytes.
    const auto sized = [&](const std::string& name, off_t size) {
        const auto path = (dir / name).string();
        std::ofstream(path).close();
        fs::resize_file(path, static_cast<std::uintmax_t>(size));
        return path;
    };
    const auto fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir / "sub");
    struct Case {
        std::string path;
        std::optional<std::size_t> size;  // read, or refused with `message`
        std::string message;
    };
    const Case cases[] = {
        {sized("at-limit", 4096), 4096, ""},
        {sized("empty", 0), 0, ""},
        {sized("over-limit", 4097), std::nullopt,
         "File is too large to read: " + (dir / "over-limit").string() +
             " holds 4097 bytes, at most 4096 are accepted."},
        {fifo, std::nullopt, "Not a regular file: " + fifo},
        {"/dev/zero", std::nullopt, "Not a regular file: /dev/zero"},
        {(dir / "sub").string(), std::nullopt, "Not a regular file: " + (dir / "sub").string()},
    };
    for (const Case& c : cases) {
        auto read = store.read_save_state(c.path, 4096);
        if (c.size) {
            ASSERT_TRUE(read) << c.path << ": " << read.error().display();
            EXPECT_EQ(read->size(), *c.size);
        } else {
            ASSERT_FALSE(read) << c.path;
            EXPECT_EQ(read.error().display(), c.message);
        }
    }
}

TEST_F(ArtifactStoreTest, StateLimitIsFourTimesTheCoresSizeAndNeverBelowSixteenMiB) {
    // 0 and 400000 both fall to the 16 MiB floor, since 4 × 400000 is only 1.6 MB. 8 MiB × 4 gives
    // 32 MiB, and UINT64_MAX / 2 × 4 would overflow, so the result saturates at UINT64_MAX.
    EXPECT_EQ(save_state_read_limit(0), 16u << 20);
    EXPECT_EQ(save_state_read_limit(400'000), 16u << 20);
    EXPECT_EQ(save_state_read_limit(8u << 20), 32u << 20);
    EXPECT_EQ(save_state_read_limit(UINT64_MAX / 2), UINT64_MAX);
}

// Failures keep the system's text for the shell and name the failing call
// for the debug log.
TEST_F(ArtifactStoreTest, FailuresNameTheCallThatFailed) {
    auto missing = store.read_save_state((dir / "nope").string(), 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display_chain(),
              "No such file or directory (os error 2): open() failed");
    auto onto_directory = store.write_save_state(dir.string(), bytes_of("x"));
    ASSERT_FALSE(onto_directory);
    EXPECT_EQ(onto_directory.error().display_chain(),
              "Is a directory (os error 21): open() failed");
}

// A save killed between making its temporary and renaming it leaves the
// temporary behind; the next save of that file removes it, but never one of
// a process that still runs or one for another file.
TEST_F(ArtifactStoreTest, TemporariesOfKilledSavesAreRemovedAtTheNextSave) {
    // The child exits at once and is reaped, so its pid names a process that no longer runs.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) {
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string prefix = temporary_name_prefix_for("slot.state");
    // A temporary's name is the prefix, the writing process's pid, a counter and ".tmp".
    const std::string stale = prefix + std::to_string(gone) + "-0.tmp";
    const std::string live = prefix + "1-0.tmp";  // init always runs
    const std::string other =
        temporary_name_prefix_for("other.state") + std::to_string(gone) + "-0.tmp";
    for (const auto& name : {stale, live, other}) {
        std::ofstream(dir / name) << "partial";
    }
    ASSERT_TRUE(store.write_save_state((dir / "slot.state").string(), bytes_of("state")));
    std::vector<std::string> expected{live, other, "slot.state"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir), expected);
    // Keeps the prefix short for the target name "slot.state".
    EXPECT_LT(prefix.size(), 40u);
}

TEST_F(ArtifactStoreTest, UnwritableDirectoryIsWrittenInPlaceKeepingTheMode) {
    // Root bypasses directory permissions, so the temporary could be created and the in-place path
    // would not run.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root ignores directory permissions (the end-to-end suite covers it)";
    }
    const auto path = (dir / "slot.state").string();
    ASSERT_TRUE(store.write_save_state(path, bytes_of("old, and longer")));
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    // Without write permission on the directory no temporary can be created, so the store must
    // write the file in place.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    auto result = store.write_save_state(path, bytes_of("new"));
    // Restored before the assertions so TearDown can still remove the directory when one fails.
    fs::permissions(dir, fs::perms::owner_all);
    ASSERT_TRUE(result) << result.error().display_chain();
    EXPECT_EQ(read_text(path), "new");
    // Writing in place keeps the file's owner-only read and write mode.
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"slot.state"});
}

// A FIFO whose reader never reads takes a pipe's worth and then nothing: the
// save fails instead of holding its thread for good.
TEST_F(ArtifactStoreTest, AFifoThatStopsTakingBytesFailsTheWrite) {
    const auto fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader is opened nonblocking so that opening a FIFO for writing does not wait for one.
    // It never reads, so the pipe fills.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    auto result = store.write_save_state(fifo, std::vector<std::uint8_t>(1 << 20, 's'));
    ::close(reader);
    ASSERT_FALSE(result);
    // Once the pipe is full, write() gets EAGAIN (errno 11) instead of blocking.
    EXPECT_EQ(result.error().display_chain(),
              "Resource temporarily unavailable (os error 11): write() failed");
    // A FIFO is written directly, with no temporary beside it.
    EXPECT_EQ(entries(dir), std::vector<std::string>{"pipe"});
}

}  // namespace
}  // namespace lk
