// A core whose retro_run (or retro_serialize) never comes back, through the
// real binary: the shell hears that the core is stuck, every command of the
// session is answered as for a lost runtime, no new game starts on top of the
// stuck core, and the end of input ends the runner with status 3 instead of
// hanging for ever. A core that comes back late ends its session by itself.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command_payloads.hpp"
#include "fixture_core_bundle.hpp"
#include "runner_process.hpp"

namespace lk::e2e {
namespace {

using namespace std::chrono;

// Short, so each case gives its core up quickly; long enough that a fixture
// frame on a loaded machine under a sanitizer never reaches it.
constexpr const char* kStallLimitMs = "1500";
// Generous bounds: a stall is given up within about 1.7 s.
constexpr auto kBound = seconds(30);

constexpr const char* kStuckInAFrame =
    "Libretro core genesis-plus-gx is stuck in a frame: retro_run has not returned for ";
constexpr const char* kReplyChannelClosed = "Libretro runtime reply channel closed.";
constexpr const char* kCommandChannelClosed = "Libretro runtime command channel closed.";
constexpr const char* kStillStuck =
    "A libretro core of an earlier session is still stuck in a frame; restart the runner to "
    "load another game.";

class StallSession {
  public:
    StallSession()
        : journal_(bundle_.dir.file("journal.txt")), runner_(environment(bundle_, journal_)) {}

    static std::map<std::string, std::string> environment(FixtureCoreBundle& bundle,
                                                          const std::string& journal) {
        bundle.install("lk_test_core_libretro.so", "genesis_plus_gx");
        return {{"LUMENKITE_USE_LIBRETRO_CORES", "1"},
                {"LUMENKITE_CORE_BUNDLE_DIR", bundle.dir.path()},
                {"LUMENKITE_AUDIO_SINK", "null"},
                {"LUMENKITE_VIDEO_SINK", "null"},
                {"LUMENKITE_CORE_STALL_LIMIT_MS", kStallLimitMs},
                {"LK_TEST_CORE_JOURNAL_FILE", journal}};
    }

    Json load(const std::string& id, const std::string& settings) {
        const std::string rom = bundle_.rom(id + ".bin", settings);
        return reply_to("loadRom", id, load_payload("genesis-plus-gx", "genesis", rom));
    }

    // Sends a command; every event up to and including its reply.
    std::vector<Json> command(const std::string& type, const std::string& id,
                              const Json& payload = Json::object()) {
        runner_.send(type, id, payload);
        return runner_.events_until_reply(id, kBound);
    }
    Json reply_to(const std::string& type, const std::string& id, const Json& payload) {
        const auto events = command(type, id, payload);
        return events.empty() ? Json() : events.back();
    }

    // Waits until the core's journal holds `line`.
    bool journal_shows(const std::string& line) {
        const auto until = steady_clock::now() + kBound;
        while (steady_clock::now() < until) {
            std::error_code error;
            if (std::filesystem::exists(journal_, error) &&
                read_file(journal_).find(line + "\n") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
        return false;
    }

    RunnerProcess& runner() { return runner_; }
    std::string rom(const std::string& name, const std::string& settings) {
        return bundle_.rom(name, settings);
    }

  private:
    FixtureCoreBundle bundle_;
    std::string journal_;
    RunnerProcess runner_;
};

std::vector<std::string> names_of(const std::vector<Json>& events) {
    std::vector<std::string> names;
    for (const Json& event : events) {
        names.push_back(event["name"].get<std::string>());
    }
    return names;
}

std::string dump(const std::vector<Json>& events) {
    std::string text;
    for (const Json& event : events) {
        text += event.dump() + "\n";
    }
    return text;
}

// The one error event that says the core is stuck, checked in full.
void expect_stuck_error(const Json& event, const std::string& opening) {
    ASSERT_EQ(event["name"], "error") << event.dump();
    EXPECT_EQ(event["payload"]["code"], "RUNNER_COMMAND_FAILED");
    const std::string message = event["payload"]["message"];
    EXPECT_TRUE(message.starts_with(opening)) << message;
    EXPECT_TRUE(message.ends_with(" seconds.")) << message;
    // The seconds the call had been stuck, at least the limit.
    const double seconds = std::stod(message.substr(opening.size()));
    EXPECT_GE(seconds, 1.5) << message;
}

// A stuck session answers its first command once the core is given up, as
// for a lost runtime: each row is the first command sent after the hang
// began, with the events the shell sees for it after the stuck error.
struct FirstCommandCase {
    const char* type;
    std::vector<std::string> events_after_stuck_error;
    const char* failure;  // the commandFailed message, or null for success
};

void PrintTo(const FirstCommandCase& row, std::ostream* out) {
    *out << row.type;
}

class StuckCoreFirstCommand : public ::testing::TestWithParam<FirstCommandCase> {};

TEST_P(StuckCoreFirstCommand, IsAnsweredOnceTheCoreIsGivenUpAndTheRunnerExitsWithStatus3) {
    const FirstCommandCase& row = GetParam();
    StallSession session;
    ASSERT_EQ(session.load("stuck", "hang_at=30\n")["name"], "commandSucceeded");
    ASSERT_TRUE(session.journal_shows("retro_run hang"));

    Json payload = Json::object();
    if (std::string(row.type) == "saveState") {
        payload = {{"slotId", "1"},
                   {"stateFilePath", session.rom("state.bin", "")},
                   {"previewFilePath", session.rom("preview.png", "")}};
    }
    const auto events = session.command(row.type, "first", payload);
    ASSERT_FALSE(events.empty()) << "no reply to " << row.type;
    expect_stuck_error(events.front(), kStuckInAFrame);
    std::vector<std::string> names = names_of(events);
    names.erase(names.begin());
    EXPECT_EQ(names, row.events_after_stuck_error) << dump(events);
    if (row.failure != nullptr) {
        EXPECT_EQ(events.back()["payload"]["message"], row.failure);
    }

    // Later commands of the session fail at once as for a lost runtime...
    if (std::string(row.type) == "pause") {
        const Json resumed = session.reply_to("resume", "later", Json::object());
        ASSERT_EQ(resumed["name"], "commandFailed") << resumed.dump();
        EXPECT_EQ(resumed["payload"]["message"], kCommandChannelClosed);
    }
    // ...and no game starts while the stuck core may still call back.
    const Json again = session.load("again", "");
    ASSERT_EQ(again["name"], "commandFailed") << again.dump();
    EXPECT_EQ(again["payload"]["message"], kStillStuck);

    session.runner().close_stdin();
    EXPECT_EQ(session.runner().wait_for_exit(kBound), 3);
    const std::string diagnostics = session.runner().stderr_text();
    EXPECT_NE(diagnostics.find(std::string("[lumenkite-runner] ") + kStuckInAFrame),
              std::string::npos)
        << diagnostics;
    EXPECT_NE(diagnostics.find("[lumenkite-runner] Exiting with status 3: a libretro core is "
                               "still stuck in a frame.\n"),
              std::string::npos)
        << diagnostics;
}

INSTANTIATE_TEST_SUITE_P(
    StuckCoreE2e, StuckCoreFirstCommand,
    ::testing::Values(
        FirstCommandCase{"pause", {"error", "commandFailed"}, kReplyChannelClosed},
        FirstCommandCase{"saveState", {"romClosed", "error", "commandFailed"}, kReplyChannelClosed},
        FirstCommandCase{"closeRom", {"romClosed", "commandSucceeded"}, nullptr}),
    [](const auto& param_info) { return std::string(param_info.param.type); });

TEST(StuckCoreE2e, EndOfInputWhileTheCoreIsStuckEndsTheRunnerWithStatus3) {
    StallSession session;
    ASSERT_EQ(session.load("stuck", "hang_at=30\n")["name"], "commandSucceeded");
    ASSERT_TRUE(session.journal_shows("retro_run hang"));
    // Before the watchdog gave the call up: the end of input waits for it.
    session.runner().close_stdin();
    const Json event = session.runner().next_event(kBound);
    expect_stuck_error(event, kStuckInAFrame);
    EXPECT_EQ(session.runner().wait_for_exit(kBound), 3);
    EXPECT_FALSE(session.runner().read_line(milliseconds(100)).has_value());
}

// The reply slot of a request the stuck thread already holds is closed too.
TEST(StuckCoreE2e, ASaveStateStuckInRetroSerializeFailsAndEndsTheSession) {
    StallSession session;
    ASSERT_EQ(session.load("stuck", "serialize=hang\n")["name"], "commandSucceeded");
    const Json payload = {{"slotId", "1"},
                          {"stateFilePath", session.rom("state.bin", "")},
                          {"previewFilePath", session.rom("preview.png", "")}};
    const auto events = session.command("saveState", "save", payload);
    ASSERT_FALSE(events.empty());
    expect_stuck_error(events.front(),
                       "Libretro core genesis-plus-gx is stuck: retro_serialize has not returned "
                       "for ");
    EXPECT_EQ(names_of(events),
              (std::vector<std::string>{"error", "romClosed", "error", "commandFailed"}))
        << dump(events);
    EXPECT_EQ(events.back()["payload"]["message"], kReplyChannelClosed);
    const Json paused = session.reply_to("pause", "pause", Json::object());
    EXPECT_EQ(paused["payload"]["message"], "No ROM session is active.") << paused.dump();
    session.runner().close_stdin();
    EXPECT_EQ(session.runner().wait_for_exit(kBound), 3);
}

// A call given up that returns after all: the thread ends its session by
// itself, and once it has, games load again and the runner ends normally.
TEST(StuckCoreE2e, ACoreThatComesBackLateEndsItsSessionAndFreesTheRunner) {
    StallSession session;
    ASSERT_EQ(session.load("slow", "hang_at=30\nhang_ms=3000\n")["name"], "commandSucceeded");
    ASSERT_TRUE(session.journal_shows("retro_run hang"));
    const auto events = session.command("pause", "pause");
    ASSERT_FALSE(events.empty());
    expect_stuck_error(events.front(), kStuckInAFrame);
    EXPECT_EQ(events.back()["name"], "commandFailed") << dump(events);
    ASSERT_TRUE(session.journal_shows("retro_run hang ended"));
    ASSERT_TRUE(session.journal_shows("deinit"));
    Json loaded;
    for (int attempt = 0; attempt < 100; ++attempt) {
        loaded = session.load("next" + std::to_string(attempt), "");
        if (loaded["name"] == "commandSucceeded" || loaded["payload"]["message"] != kStillStuck) {
            break;
        }
        std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_EQ(loaded["name"], "commandSucceeded") << loaded.dump();
    session.runner().close_stdin();
    EXPECT_EQ(session.runner().wait_for_exit(kBound), 0);
}

}  // namespace
}  // namespace lk::e2e
