// What a careless or hostile shell, or another local program, can hand the
// runner: odd save targets, state paths that are not plain files, lines that
// would take all memory, and raw frame stream connections that never speak or
// read slowly. Each case checks the reply and what is on disk (or on the wire)
// afterwards, through the real binary.

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command_payloads.hpp"
#include "fixture_core_bundle.hpp"
#include "raw_frame_stream_client.hpp"
#include "runner_process.hpp"

namespace lk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Clock = steady_clock;
using test::RawFrameStreamClient;

const std::string kPlaceholderPng(
    "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f"
    "\x15\xc4\x89\x00\x00\x00\x0aIDATx\x9c\x63\x00\x01\x00\x00\x05\x00\x01\x0d\x0a\x2d\xb4\x00\x00"
    "\x00\x00IEND\xae\x42\x60\x82",
    67);

const Json* find_event(const std::vector<Json>& events, const std::string& name) {
    for (const Json& event : events) {
        if (event["name"] == name) {
            return &event;
        }
    }
    return nullptr;
}

std::optional<struct stat> lstat_of(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return status;
}

std::vector<std::string> entries_of(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Sets or clears the immutable flag, which stops even root from adding or
// removing names in a directory (root ignores permission bits).
bool set_immutable(const std::string& directory, bool on) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Makes `directory` refuse new names; false when this machine cannot.
bool make_directory_unwritable(const std::string& directory) {
    if (::geteuid() != 0) {
        return ::chmod(directory.c_str(), 0555) == 0;
    }
    return set_immutable(directory, true);
}

void make_directory_writable(const std::string& directory) {
    if (::geteuid() == 0) {
        set_immutable(directory, false);
    }
    ::chmod(directory.c_str(), 0755);
}

// Reads a FIFO from before the runner opens it until the runner closes it.
class FifoReader {
  public:
    explicit FifoReader(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        thread_ = std::thread([this] { collect(); });
    }
    ~FifoReader() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    // Everything read once the writer closed, or nothing in time.
    std::optional<std::string> finish(milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!closed_ && Clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        if (!closed_) {
            return std::nullopt;
        }
        return bytes_;  // the reader thread no longer touches it
    }

  private:
    void collect() {
        char buffer[4096];
        while (!stop_ && !closed_) {
            pollfd waiting{.fd = fd_, .events = POLLIN, .revents = 0};
            if (::poll(&waiting, 1, 50) <= 0) {
                continue;
            }
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got > 0) {
                bytes_.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 && !bytes_.empty()) {
                closed_ = true;
            } else if (got == 0) {
                // No writer has come yet (a FIFO read before any writer ends at once).
                std::this_thread::sleep_for(milliseconds(10));
            }
        }
    }

    int fd_;
    std::string bytes_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closed_{false};
    std::thread thread_;
};

class HostileInputE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        rom = dir.file("game.gba");
        write_file(rom, std::string(1234, 'r'));
    }

    std::vector<Json> command(const std::string& type, const std::string& id, const Json& payload) {
        runner.send(type, id, payload);
        return runner.events_until_reply(id, seconds(30));
    }

    void load_stub_session() {
        auto loaded = command("loadRom", "load", load_payload("mgba", "gba", rom));
        ASSERT_EQ(loaded.back()["name"], "commandSucceeded") << loaded.back().dump();
    }

    // The runner still answers at once.
    void expect_responsive(const std::string& id) {
        runner.send("pingRunner", id, {{"issuedAt", "t"}});
        auto events = runner.events_until_reply(id, seconds(20));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front()["name"], "pong");
        EXPECT_EQ(events.back()["name"], "commandSucceeded");
    }

    static std::string reply_message(const std::vector<Json>& events) {
        if (events.empty() || events.back()["name"] != "commandFailed") {
            return {};
        }
        return events.back()["payload"]["message"].get<std::string>();
    }

    TempDir dir;
    std::string rom;
    RunnerProcess runner;
};

// Where a screenshot lands decides how it is written: atomically for a plain
// file in a writable directory, in place for anything else. The placeholder
// PNG of a stub session is the content every case expects.
struct SaveTargetCase {
    const char* name;
    // Prepares the target inside `dir` and returns the path handed to the runner.
    std::function<std::string(TempDir& dir)> prepare;
    // The failure text, or empty for success.
    std::string expected_failure;
    // Checks what is on disk afterwards.
    std::function<void(TempDir& dir)> check;
};

TEST_F(HostileInputE2e, SaveTargetsKeepTheirKindAndGetTheBytes) {
    const bool root = ::geteuid() == 0;
    const std::vector<SaveTargetCase> cases = {
        {"device node: stays a device, nothing replaces it",
         [](TempDir& d) {
             // The null device's numbers, in our own temporary directory.
             const std::string node = d.file("null-device");
             if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                 return std::string();
             }
             return node;
         },
         "",
         [](TempDir& d) {
             const auto status = lstat_of(d.file("null-device"));
             ASSERT_TRUE(status);
             EXPECT_TRUE(S_ISCHR(status->st_mode));
             EXPECT_EQ(status->st_rdev, makedev(1, 3));
             EXPECT_EQ(entries_of(d.path()), std::vector<std::string>{"null-device"});
         }},
        {"symlink: the link stays, its target is replaced",
         [](TempDir& d) {
             write_file(d.file("real.png"), "old content, longer than the new one is");
             fs::create_symlink("real.png", d.file("link.png"));
             return d.file("link.png");
         },
         "",
         [](TempDir& d) {
             const auto link = lstat_of(d.file("link.png"));
             ASSERT_TRUE(link);
             EXPECT_TRUE(S_ISLNK(link->st_mode));
             EXPECT_EQ(fs::read_symlink(d.file("link.png")), "real.png");
             EXPECT_EQ(read_file(d.file("real.png")), kPlaceholderPng);
             EXPECT_EQ(entries_of(d.path()), (std::vector<std::string>{"link.png", "real.png"}));
         }},
        {"chain of symlinks to a missing file: the final file is created",
         [](TempDir& d) {
             fs::create_directories(d.file("shots"));
             fs::create_symlink("shots/final.png", d.file("middle.png"));
             fs::create_symlink(d.file("middle.png"), d.file("first.png"));
             return d.file("first.png");
         },
         "",
         [](TempDir& d) {
             EXPECT_TRUE(S_ISLNK(lstat_of(d.file("first.png"))->st_mode));
             EXPECT_TRUE(S_ISLNK(lstat_of(d.file("middle.png"))->st_mode));
             EXPECT_EQ(read_file(d.file("shots/final.png")), kPlaceholderPng);
             EXPECT_EQ(entries_of(d.file("shots")), std::vector<std::string>{"final.png"});
         }},
        {"255-byte name: fits, and no temporary is left",
         [](TempDir& d) { return d.file(std::string(251, 'n') + ".png"); }, "",
         [](TempDir& d) {
             const std::string name = std::string(251, 'n') + ".png";
             EXPECT_EQ(read_file(d.file(name)), kPlaceholderPng);
             EXPECT_EQ(entries_of(d.path()), std::vector<std::string>{name});
         }},
        {"mode 0600 file (and its owner): kept",
         [root](TempDir& d) {
             write_file(d.file("private.png"), "old");
             ::chmod(d.file("private.png").c_str(), 0600);
             if (root) {
                 EXPECT_EQ(::chown(d.file("private.png").c_str(), 4321, 4321), 0);
             }
             return d.file("private.png");
         },
         "",
         [root](TempDir& d) {
             const auto status = lstat_of(d.file("private.png"));
             ASSERT_TRUE(status);
             EXPECT_EQ(status->st_mode & 07777, 0600u);
             if (root) {
                 EXPECT_EQ(status->st_uid, 4321u);
                 EXPECT_EQ(status->st_gid, 4321u);
             }
             EXPECT_EQ(read_file(d.file("private.png")), kPlaceholderPng);
         }},
        {"writable file in a directory that refuses new names: written in place",
         [](TempDir& d) {
             fs::create_directories(d.file("locked"));
             write_file(d.file("locked/shot.png"), std::string(500, 'o'));
             if (!make_directory_unwritable(d.file("locked"))) {
                 return std::string();
             }
             return d.file("locked/shot.png");
         },
         "",
         [](TempDir& d) {
             make_directory_writable(d.file("locked"));
             EXPECT_EQ(read_file(d.file("locked/shot.png")), kPlaceholderPng);
             EXPECT_EQ(entries_of(d.file("locked")), std::vector<std::string>{"shot.png"});
         }},
        {"new file in a directory that refuses new names: the system's refusal",
         [](TempDir& d) {
             fs::create_directories(d.file("locked"));
             if (!make_directory_unwritable(d.file("locked"))) {
                 return std::string();
             }
             return d.file("locked/new.png");
         },
         ::geteuid() == 0 ? "Operation not permitted (os error 1)"
                          : "Permission denied (os error 13)",
         [](TempDir& d) {
             make_directory_writable(d.file("locked"));
             EXPECT_TRUE(entries_of(d.file("locked")).empty());
         }},
        {"FIFO without a reader: refused at once, not waited on",
         [](TempDir& d) {
             EXPECT_EQ(::mkfifo(d.file("pipe").c_str(), 0600), 0);
             return d.file("pipe");
         },
         "No such device or address (os error 6)",
         [](TempDir& d) { EXPECT_TRUE(S_ISFIFO(lstat_of(d.file("pipe"))->st_mode)); }},
    };

    load_stub_session();
    int index = 0;
    for (const SaveTargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir case_dir;
        const std::string target = c.prepare(case_dir);
        if (target.empty()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": this machine cannot make the target\n";
            continue;
        }
        const std::string id = "shot-" + std::to_string(index++);
        auto events = command("captureScreenshot", id, {{"screenshotFilePath", target}});
        if (c.expected_failure.empty()) {
            EXPECT_EQ(events.back()["name"], "commandSucceeded") << events.back().dump();
        } else {
            EXPECT_EQ(reply_message(events), c.expected_failure);
        }
        c.check(case_dir);
    }
    expect_responsive("after-targets");
}

// A FIFO that a reader drains: the bytes go through it and it stays a FIFO.
TEST_F(HostileInputE2e, SavingStateIntoAFifoWithAReaderHandsItTheState) {
    load_stub_session();
    const std::string fifo = dir.file("state-pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FifoReader reader(fifo);
    auto events = command("saveState", "save",
                          {{"slotId", "slot-1"},
                           {"stateFilePath", fifo},
                           {"previewFilePath", dir.file("preview.png")}});
    EXPECT_NE(find_event(events, "saveStateWritten"), nullptr) << events.back().dump();
    const auto text = reader.finish(seconds(20));
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"slotId\": \"slot-1\""), std::string::npos) << *text;
    EXPECT_TRUE(S_ISFIFO(lstat_of(fifo)->st_mode));
    EXPECT_EQ(read_file(dir.file("preview.png")), kPlaceholderPng);
}

// State paths that are not plain files, or far larger than any state, are
// refused before anything is read; the runner keeps answering.
TEST_F(HostileInputE2e, LoadStateRefusesWhatIsNotASmallRegularFile) {
    load_stub_session();
    const std::string fifo = dir.file("state-fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string sparse = dir.file("huge.state");
    {
        const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
        ::close(fd);
    }
    fs::create_directories(dir.file("a-directory"));
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"/dev/zero", "Not a regular file: /dev/zero"},
        {fifo, "Not a regular file: " + fifo},
        {dir.file("a-directory"), "Not a regular file: " + dir.file("a-directory")},
        {sparse, "File is too large to read: " + sparse +
                     " holds 1073741824 bytes, at most 16777216 are accepted."},
        {dir.file("missing.state"), "No such file or directory (os error 2)"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string id = "load-state-" + std::to_string(index++);
        auto events = command("loadState", id, {{"slotId", "s"}, {"stateFilePath", c.path}});
        EXPECT_EQ(reply_message(events), c.message);
        expect_responsive("ping-" + id);
    }
}

// The limit follows the core's own state size: a file the core could have
// written is read (and judged by the core), a file far beyond it is not.
TEST_F(HostileInputE2e, TheStateSizeLimitFollowsTheCoresSerializationSize) {
    FixtureCoreBundle bundle;
    const std::string bundle_dir = bundle.install("lk_test_core_libretro.so", "genesis_plus_gx");
    // 8 MiB states: the limit is four times that.
    const std::string game = bundle.rom("game.bin", "serialize_size=8388608\n");
    RunnerProcess core_runner({{"LUMENKITE_USE_LIBRETRO_CORES", "1"},
                               {"LUMENKITE_CORE_BUNDLE_DIR", bundle_dir},
                               {"LUMENKITE_AUDIO_SINK", "null"},
                               {"LUMENKITE_VIDEO_SINK", "null"}});
    core_runner.send("loadRom", "load", load_payload("genesis-plus-gx", "genesis", game));
    auto loaded = core_runner.events_until_reply("load", seconds(30));
    ASSERT_EQ(loaded.back()["name"], "commandSucceeded") << core_runner.stderr_text();

    const auto sparse_file = [&](const std::string& name, off_t size) {
        const std::string path = dir.file(name);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        return path;
    };
    struct Case {
        std::string path;
        std::string message;
    };
    const std::string within = sparse_file("within.state", off_t{20} << 20);
    const std::string beyond = sparse_file("beyond.state", (off_t{32} << 20) + 1);
    const Case cases[] = {
        // Read whole, then refused by the core (all zeros is no state of its).
        {within, "core rejected save state payload"},
        {beyond, "File is too large to read: " + beyond +
                     " holds 33554433 bytes, at most 33554432 are accepted."},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string id = "load-state-" + std::to_string(index++);
        core_runner.send("loadState", id, {{"slotId", "s"}, {"stateFilePath", c.path}});
        auto events = core_runner.events_until_reply(id, seconds(30));
        EXPECT_EQ(reply_message(events), c.message);
    }
    // A state the core wrote itself comes back.
    const std::string saved = dir.file("good.state");
    core_runner.send(
        "saveState", "save",
        {{"slotId", "s"}, {"stateFilePath", saved}, {"previewFilePath", dir.file("p.png")}});
    ASSERT_EQ(core_runner.events_until_reply("save", seconds(30)).back()["name"],
              "commandSucceeded");
    EXPECT_EQ(fs::file_size(saved), 8388608u);
    core_runner.send("loadState", "load-good", {{"slotId", "s"}, {"stateFilePath", saved}});
    EXPECT_EQ(core_runner.events_until_reply("load-good", seconds(30)).back()["name"],
              "commandSucceeded");
}

// Saves killed at any moment leave no temporaries that pile up: whatever one
// killed save left is gone once the next save of that file is done.
TEST_F(HostileInputE2e, KilledSavesLeaveNoTemporariesBehind) {
    FixtureCoreBundle bundle;
    const std::string bundle_dir = bundle.install("lk_test_core_libretro.so", "genesis_plus_gx");
    // 32 MiB states take long enough to write that kills land mid-save.
    const std::string game = bundle.rom("game.bin", "serialize_size=33554432\n");
    const std::map<std::string, std::string> environment{{"LUMENKITE_USE_LIBRETRO_CORES", "1"},
                                                         {"LUMENKITE_CORE_BUNDLE_DIR", bundle_dir},
                                                         {"LUMENKITE_AUDIO_SINK", "null"},
                                                         {"LUMENKITE_VIDEO_SINK", "null"}};
    TempDir saves;
    const Json save_payload{{"slotId", "s"},
                            {"stateFilePath", saves.file("slot.state")},
                            {"previewFilePath", saves.file("slot.png")}};
    const auto loaded_runner = [&](RunnerProcess& r) {
        r.send("loadRom", "load", load_payload("genesis-plus-gx", "genesis", game));
        auto loaded = r.events_until_reply("load", seconds(30));
        ASSERT_EQ(loaded.back()["name"], "commandSucceeded") << r.stderr_text();
    };
    for (int delay_ms : {0, 5, 20, 60, 150}) {
        SCOPED_TRACE(delay_ms);
        RunnerProcess doomed(environment);
        loaded_runner(doomed);
        doomed.send("saveState", "save", save_payload);
        std::this_thread::sleep_for(milliseconds(delay_ms));
        ::kill(doomed.pid(), SIGKILL);
        EXPECT_EQ(doomed.wait_for_exit(seconds(30)), 128 + SIGKILL);
    }
    RunnerProcess survivor(environment);
    loaded_runner(survivor);
    survivor.send("saveState", "save", save_payload);
    ASSERT_EQ(survivor.events_until_reply("save", seconds(60)).back()["name"], "commandSucceeded");
    EXPECT_EQ(entries_of(saves.path()), (std::vector<std::string>{"slot.png", "slot.state"}));
    EXPECT_EQ(fs::file_size(saves.file("slot.state")), 33554432u);
}

// A line longer than the limit is skipped without being kept, answered as a
// command that does not decode, and the next command is served. A line at the
// limit is still a command.
TEST_F(HostileInputE2e, OverLongLinesAreSkippedAndServingGoesOn) {
    constexpr std::size_t kLimit = 16u << 20;
    const std::string head =
        R"({"type":"pingRunner","requestId":"big","payload":{"issuedAt":"t","pad":")";
    const std::string tail = R"("}})";
    const std::string at_limit = head + std::string(kLimit - head.size() - tail.size(), 'p') + tail;
    ASSERT_EQ(at_limit.size(), kLimit);

    struct Case {
        const char* name;
        std::string bytes;  // written as is, then a normal command follows
        bool answered_as_ping;
    };
    const Case cases[] = {
        {"one byte over the limit", std::string(kLimit + 1, 'x') + "\n", false},
        {"many times the limit, in one line", std::string(5 * kLimit, '[') + "\r\n", false},
        {"exactly the limit", at_limit + "\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread writer([&] { runner.write_raw(c.bytes); });
        if (c.answered_as_ping) {
            auto events = runner.events_until_reply("big", seconds(60));
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.front()["name"], "pong");
        } else {
            const Json error = runner.next_event(seconds(60));
            EXPECT_EQ(error["name"], "error");
            EXPECT_EQ(error["payload"]["code"], "RUNNER_INVALID_COMMAND");
            EXPECT_EQ(error["payload"]["message"],
                      "Failed to decode command: line is longer than the limit of 16777216 bytes");
        }
        writer.join();
        expect_responsive(std::string("after ") + c.name);
    }
    // The last line of the input may be over-long too.
    runner.write_raw(std::string(kLimit + 10, 'y'));
    runner.close_stdin();
    const Json error = runner.next_event(seconds(60));
    EXPECT_EQ(error["payload"]["code"], "RUNNER_INVALID_COMMAND");
    EXPECT_EQ(runner.wait_for_exit(seconds(30)), 0);
}

class HostileRawStreamE2e : public ::testing::Test, protected FixtureCoreBundle {
  protected:
    // A fixture session streaming 640x480 frames; returns the announcement.
    Json start(RunnerProcess& runner, const std::string& session) {
        runner.send(
            "loadRom", session,
            load_payload("genesis-plus-gx", "genesis", rom("game.bin", "width=640\nheight=480\n")));
        auto events = runner.events_until_reply(session, seconds(30));
        EXPECT_EQ(events.back()["name"], "commandSucceeded") << runner.stderr_text();
        const Json* ready = find_event(events, "rawFrameStreamReady");
        EXPECT_NE(ready, nullptr);
        return ready != nullptr ? (*ready)["payload"] : Json();
    }

    std::map<std::string, std::string> environment() {
        return {
            {"LUMENKITE_USE_LIBRETRO_CORES", "1"},
            {"LUMENKITE_CORE_BUNDLE_DIR", install("lk_test_core_libretro.so", "genesis_plus_gx")},
            {"LUMENKITE_AUDIO_SINK", "null"},
            {"LUMENKITE_VIDEO_SINK", "raw-stream"}};
    }
};

// Connections that never send a token do not stand in line before the real
// client: each waits out its own deadline beside the others.
TEST_F(HostileRawStreamE2e, IdleConnectionsDoNotDelayTheRealClient) {
    RunnerProcess runner(environment());
    const Json ready = start(runner, "idle");
    ASSERT_TRUE(ready.is_object());
    const auto port = ready["port"].get<std::uint16_t>();
    std::vector<RawFrameStreamClient> idle;
    for (int i = 0; i < 20; ++i) {
        auto connection = RawFrameStreamClient::connect(port);
        ASSERT_TRUE(connection);
        idle.push_back(std::move(*connection));
    }
    const auto started = Clock::now();
    auto client = RawFrameStreamClient::connect(port);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_text(ready["token"].get<std::string>() + "\n"));
    auto message = client->read_message(seconds(30));
    const double first_frame_ms = duration<double, std::milli>(Clock::now() - started).count();
    std::cout << "[ FIGURE   ] first frame behind 20 idle connections: " << first_frame_ms
              << " ms\n";
    ASSERT_TRUE(message) << runner.stderr_text();
    EXPECT_EQ(message->width, 640u);
    // One after another, twenty 2 s handshakes would take 40 s.
    EXPECT_LT(first_frame_ms, 15'000.0);
    runner.send("closeRom", "close", Json::object());
    EXPECT_EQ(runner.events_until_reply("close", seconds(30)).back()["name"], "commandSucceeded");
}

// A client that reads about 20 KB/s holds each 1.2 MB frame message for no
// longer than the write timeout, so closing the ROM is not held up by it.
TEST_F(HostileRawStreamE2e, ASlowReaderDoesNotHoldUpClosingTheRom) {
    RunnerProcess runner(environment());
    const Json ready = start(runner, "slow");
    ASSERT_TRUE(ready.is_object());
    auto client =
        RawFrameStreamClient::connect(ready["port"].get<std::uint16_t>(), /*receive_buffer=*/4096);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_text(ready["token"].get<std::string>() + "\n"));
    std::atomic<bool> stop{false};
    std::thread slow_reader([&] {
        std::vector<std::uint8_t> chunk(2048);
        while (!stop) {
            if (!client->read_exact(chunk.data(), chunk.size(), milliseconds(100))) {
                if (client->closed_by_peer(milliseconds(1))) {
                    return;
                }
            }
            std::this_thread::sleep_for(milliseconds(100));
        }
    });
    std::this_thread::sleep_for(seconds(1));
    const auto started = Clock::now();
    runner.send("closeRom", "close", Json::object());
    const auto events = runner.events_until_reply("close", seconds(60));
    const double close_ms = duration<double, std::milli>(Clock::now() - started).count();
    stop = true;
    slow_reader.join();
    std::cout << "[ FIGURE   ] closeRom with a 20 KB/s reader: " << close_ms << " ms\n";
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["name"], "commandSucceeded");
    // A per-call timeout would let this one frame take about a minute.
    EXPECT_LT(close_ms, 15'000.0);
}

}  // namespace
}  // namespace lk::e2e
