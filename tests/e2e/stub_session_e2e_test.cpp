// A whole shell flow against the stub cores (the default environment).

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "runner_process.hpp"

namespace lk::e2e {
namespace {

// The stub runner writes exactly these bytes for every screenshot and state preview checked below.
// The length of 67 is passed explicitly because the literal contains zero bytes, and constructing
// from a plain C string would stop at the first of them.
const std::string kPlaceholderPng(
    "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f"
    "\x15\xc4\x89\x00\x00\x00\x0aIDATx\x9c\x63\x00\x01\x00\x00\x05\x00\x01\x0d\x0a\x2d\xb4\x00\x00"
    "\x00\x00IEND\xae\x42\x60\x82",
    67);

// Each test gets a fresh temporary directory, a fake ROM inside it and its own runner process. The
// tests drive the runner through command() and inspect the events it answers with, in the order
// they arrived.
class StubSessionE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        rom = dir.file("game.gba");
        // The ROM holds 1234 bytes, and the load test expects romSizeBytes to be exactly 1234.
        write_file(rom, std::string(1234, 'r'));
    }

    // The defaults load mgba on gba. Tests pass another core or platform to get a second session,
    // or use mgba with snes to get the unsupported-platform error. The session id the runner
    // reports is the loadRom command's own id.
    Json load_payload(const std::string& core = "mgba", const std::string& platform = "gba") {
        return {{"coreId", core},
                {"platformId", platform},
                {"gameId", "game-1"},
                {"title", "A Game"},
                {"source", {{"kind", "file"}, {"filePath", rom}}}};
    }

    // Sends a command and returns its events; the last one is the reply.
    std::vector<Json> command(const std::string& type, const std::string& id, const Json& payload) {
        // The id must differ from any id whose reply is still pending, since collection stops at
        // the first reply carrying this id.
        runner.send(type, id, payload);
        return runner.events_until_reply(id);
    }

    static void expect_failure(const std::vector<Json>& events, const std::string& message) {
        // Every failure shown here produces exactly two events: an error event with code
        // RUNNER_COMMAND_FAILED, then commandFailed with the same message. Because ASSERT_EQ sits
        // in a helper, a size mismatch returns from the helper only, and the calling test goes on.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0]["name"], "error");
        EXPECT_EQ(events[0]["payload"]["code"], "RUNNER_COMMAND_FAILED");
        EXPECT_EQ(events[0]["payload"]["message"], message);
        EXPECT_EQ(events[1]["name"], "commandFailed");
        EXPECT_EQ(events[1]["payload"]["message"], message);
    }

    TempDir dir;
    std::string rom;
    // Members are destroyed in reverse order, so the runner is torn down before rom and before the
    // temporary directory.
    RunnerProcess runner;
};

// The session id is the id of the loadRom command. pause names that id, while resume and
// setPlaybackSpeed omit it and act on the active session.
TEST_F(StubSessionE2e, LoadPauseResumeSpeedAndClose) {
    auto loaded = command("loadRom", "load-1", load_payload());
    ASSERT_EQ(loaded.size(), 2u);
    // The exact dump also pins the defaults. coreGraphicsProfile is "native" when the payload
    // leaves it out, and runState is "running" without startPaused.
    EXPECT_EQ(
        loaded[0].dump(),
        R"({"name":"romLoaded","payload":{"romSizeBytes":1234,"session":{"coreId":"mgba","coreGraphicsProfile":"native","gameId":"game-1","platformId":"gba","runState":"running","sessionId":"load-1","source":{"kind":"file","filePath":")" +
            rom + R"("},"title":"A Game"}}})");
    EXPECT_EQ(loaded[1]["name"], "commandSucceeded");

    auto paused = command("pause", "p", {{"sessionId", "load-1"}});
    EXPECT_EQ(paused[0]["name"], "emulationPaused");
    EXPECT_EQ(paused[0]["payload"]["session"]["runState"], "paused");
    auto resumed = command("resume", "r", Json::object());
    EXPECT_EQ(resumed[0]["name"], "emulationResumed");
    EXPECT_EQ(resumed[0]["payload"]["session"]["runState"], "running");
    auto speed = command("setPlaybackSpeed", "s", {{"playbackSpeedRatio", 2.0}});
    EXPECT_EQ(speed[0]["name"], "playbackSpeedChanged");
    EXPECT_EQ(speed[0]["payload"]["playbackSpeedRatio"], 2.0);

    // A sessionId that names no session fails the command. The session stays loaded, as the
    // closeRom that follows succeeds.
    expect_failure(command("captureScreenshot", "other",
                           {{"sessionId", "nope"}, {"screenshotFilePath", dir.file("x.png")}}),
                   "The requested session is not active.");

    auto closed = command("closeRom", "c", {{"sessionId", "load-1"}});
    EXPECT_EQ(closed[0].dump(), R"({"name":"romClosed","payload":{"sessionId":"load-1"}})");
    // Once closeRom has succeeded, a command that needs a session fails even when no sessionId is
    // given.
    expect_failure(command("resume", "r2", Json::object()), "No ROM session is active.");
}

// Each row sends one command after a single load. A non-null failure means the command must fail
// with that message; null means it must succeed.
TEST_F(StubSessionE2e, EachCommandChecksTheSessionAsItsRowSays) {
    ASSERT_EQ(command("loadRom", "load-1", load_payload()).back()["name"], "commandSucceeded");
    const struct {
        const char* type;
        Json payload;
        const char* failure;  // null: the command succeeds
    } cases[] = {
        // Required: an id naming another session fails, no id means the active one.
        {"setAudioMuted",
         {{"sessionId", "other"}, {"muted", true}},
         "The requested session is not active."},
        {"setAudioMuted", {{"muted", true}}, nullptr},
        // Checked only while a session is active: another id fails and keeps it.
        {"closeRom", {{"sessionId", "other"}}, "The requested session is not active."},
        // Not checked, and the payload is not even read.
        {"getClipRecordingStatus", 42, nullptr},
        {"getControllerMetadata", "anything", nullptr},
        {"pingRunner", {{"issuedAt", "t"}, {"sessionId", "other"}}, nullptr},
    };
    // The counter gives each row its own id ("check-0", "check-1", …) so that each reply is
    // matched to the right command.
    int n = 0;
    for (const auto& c : cases) {
        // SCOPED_TRACE labels any failure with the command type, because several rows share a
        // type.
        SCOPED_TRACE(c.type);
        const auto events = command(c.type, "check-" + std::to_string(n++), c.payload);
        if (c.failure != nullptr) {
            expect_failure(events, c.failure);
        } else {
            // Only the last event is checked, since a successful command may emit events before
            // its reply.
            EXPECT_EQ(events.back()["name"], "commandSucceeded");
        }
    }
    // The session is still the one loaded.
    const auto paused = command("pause", "p", {{"sessionId", "load-1"}});
    // pause still finds load-1, which shows the closeRom naming "other" left the loaded session in
    // place.
    EXPECT_EQ(paused[0]["name"], "emulationPaused");
}

TEST_F(StubSessionE2e, LoadOptionsReachTheSnapshotUnchanged) {
    Json payload = load_payload("mupen64plus-next", "n64");
    // The "enhanced" profile must reach the snapshot unchanged. Together with startPaused, it must
    // also make the snapshot report runState "paused".
    payload["coreGraphicsProfile"] = "enhanced";
    payload["startPaused"] = true;
    payload["saveDataMode"] = "cloud";
    payload["netplayPlayerIndex"] = 1;
    payload["netplaySessionKey"] = "key";
    auto loaded = command("loadRom", "load-n64", payload);
    const Json& session = loaded[0]["payload"]["session"];
    EXPECT_EQ(session["coreGraphicsProfile"], "enhanced");
    EXPECT_EQ(session["runState"], "paused");
    // Optional keys sit where the snapshot order puts them (events keep their wire order).
    const std::string line = loaded[0].dump();
    EXPECT_LT(line.find("\"runState\""), line.find("\"saveDataMode\""));
    EXPECT_LT(line.find("\"saveDataMode\""), line.find("\"sessionId\""));
    EXPECT_LT(line.find("\"sessionId\""), line.find("\"netplayPlayerIndex\":1"));
    EXPECT_LT(line.find("\"netplayPlayerIndex\""), line.find("\"netplaySessionKey\":\"key\""));
    EXPECT_LT(line.find("\"netplaySessionKey\""), line.find("\"source\""));
}

// Three kinds of rejected load are covered: a zip entry source, a missing file and a core that
// does not support the platform. The final pause shows that none of them left a session behind.
TEST_F(StubSessionE2e, LoadFailuresLeaveNoSession) {
    Json zip = load_payload();
    zip["source"] = {{"kind", "zipEntry"}, {"archivePath", "a.zip"}, {"entryPath", "g.gba"}};
    expect_failure(command("loadRom", "zip", zip),
                   "Zip entry sources must be extracted into the managed library first.");
    Json missing = load_payload();
    missing["source"]["filePath"] = dir.file("missing.gba");
    // The message is the operating system's text with the error number in parentheses, not a
    // message of the runner's own.
    expect_failure(command("loadRom", "missing", missing),
                   "No such file or directory (os error 2)");
    expect_failure(command("loadRom", "wrong", load_payload("mgba", "snes")),
                   "Core mgba does not support platform snes.");
    expect_failure(command("pause", "p", Json::object()), "No ROM session is active.");
}

// Loading while a session is active first emits romClosed for the old session. The romLoaded event
// and the reply follow, so three events are expected.
TEST_F(StubSessionE2e, SecondLoadClosesTheFirstSessionFirst) {
    command("loadRom", "first", load_payload());
    auto second = command("loadRom", "second", load_payload("snes9x", "snes"));
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0].dump(), R"({"name":"romClosed","payload":{"sessionId":"first"}})");
    EXPECT_EQ(second[1]["payload"]["session"]["sessionId"], "second");
    // A failing load still ends the old session.
    auto failed = command("loadRom", "third", load_payload("mgba", "snes"));
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_EQ(failed[0].dump(), R"({"name":"romClosed","payload":{"sessionId":"second"}})");
    expect_failure({failed[1], failed[2]}, "Core mgba does not support platform snes.");
    expect_failure(command("pause", "p", Json::object()), "No ROM session is active.");

    // Each session the stubs loaded says once on stderr that no game runs; the
    // failed load says nothing.
    EXPECT_EQ(runner.stderr_text(),
              stub_core_line("mgba", "first") + stub_core_line("snes9x", "second"));
}

TEST_F(StubSessionE2e, SaveLoadStateScreenshotAndNetplayFilesAreExact) {
    command("loadRom", "s1", load_payload());
    // The "deep/er" directories do not exist beforehand. The save must create the parent
    // directories of both the state file and the preview.
    const std::string state = dir.file("deep/er/slot1.state");
    const std::string preview = dir.file("deep/er/slot1.png");
    auto saved =
        command("saveState", "save",
                {{"slotId", "slot-1"}, {"stateFilePath", state}, {"previewFilePath", preview}});
    ASSERT_EQ(saved.size(), 2u);
    const Json& written = saved[0]["payload"];
    EXPECT_EQ(saved[0]["name"], "saveStateWritten");
    EXPECT_EQ(written["previewFilePath"], preview);
    EXPECT_EQ(written["sessionId"], "s1");
    EXPECT_EQ(written["slotId"], "slot-1");
    EXPECT_EQ(written["stateFilePath"], state);
    // writtenAt is a string of decimal digits. The lower bound is far above any epoch count in
    // seconds, so it checks for a millisecond-scale count.
    const std::string written_at = written["writtenAt"];
    EXPECT_FALSE(written_at.empty());
    EXPECT_EQ(written_at.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_GT(std::stoull(written_at), 1'600'000'000'000ULL);
    // The state file is JSON indented by two spaces, with no trailing newline. It holds only the
    // session's identifying fields plus runState and slotId; the source and title paths are not
    // written.
    EXPECT_EQ(read_file(state),
              "{\n  \"coreId\": \"mgba\",\n  \"gameId\": \"game-1\",\n  \"platformId\": \"gba\",\n"
              "  \"runState\": \"running\",\n  \"sessionId\": \"s1\",\n  \"slotId\": \"slot-1\",\n"
              "  \"title\": \"A Game\"\n}");
    EXPECT_EQ(read_file(preview), kPlaceholderPng);

    // loadState reads back the file just written and reports the slot along with the unchanged
    // session snapshot.
    auto loaded = command("loadState", "load", {{"slotId", "slot-1"}, {"stateFilePath", state}});
    EXPECT_EQ(loaded[0]["name"], "saveStateLoaded");
    EXPECT_EQ(loaded[0]["payload"]["slotId"], "slot-1");
    EXPECT_EQ(loaded[0]["payload"]["session"]["sessionId"], "s1");
    // A missing state file fails with the system's text. The session survives this, which the last
    // pause checks.
    expect_failure(
        command("loadState", "gone", {{"slotId", "x"}, {"stateFilePath", dir.file("nope")}}),
        "No such file or directory (os error 2)");

    // The screenshot also goes into directories that do not exist yet, and its file receives the
    // same placeholder bytes as the preview.
    const std::string shot = dir.file("new/dir/shot.png");
    auto captured = command("captureScreenshot", "shot", {{"screenshotFilePath", shot}});
    EXPECT_EQ(captured[0].dump(),
              R"({"name":"screenshotCaptured","payload":{"screenshotFilePath":")" + shot +
                  R"(","sessionId":"s1"}})");
    EXPECT_EQ(read_file(shot), kPlaceholderPng);

    const std::string frame_file = dir.file("net/frame.json");
    // The frame file has the state file's layout, but frame replaces runState and slotId. The
    // reply to this command is not checked.
    command("saveNetplayStateFrame", "nf", {{"frame", 42}, {"stateFilePath", frame_file}});
    EXPECT_EQ(read_file(frame_file),
              "{\n  \"coreId\": \"mgba\",\n  \"frame\": 42,\n  \"gameId\": \"game-1\",\n"
              "  \"platformId\": \"gba\",\n  \"sessionId\": \"s1\",\n  \"title\": \"A Game\"\n}");

    // The session is still there after the failed load.
    EXPECT_EQ(command("pause", "still", Json::object())[0]["name"], "emulationPaused");
}

TEST_F(StubSessionE2e, UnwritablePathsFailWithTheSystemsText) {
    command("loadRom", "s1", load_payload());
    // A regular file named "plain" is then used as a parent directory, so creating anything under
    // it fails with error 20.
    write_file(dir.file("plain"), "x");
    expect_failure(
        command("captureScreenshot", "shot", {{"screenshotFilePath", dir.file("plain/shot.png")}}),
        "Not a directory (os error 20)");
    // A failing state write writes no preview.
    expect_failure(command("saveState", "save",
                           {{"slotId", "1"},
                            {"stateFilePath", dir.file("plain/s.state")},
                            {"previewFilePath", dir.file("p.png")}}),
                   "Not a directory (os error 20)");
    struct stat info {};
    // The preview's own directory is writable, so only the failed state write can explain why
    // p.png does not exist; a nonzero stat result means the file is absent.
    EXPECT_NE(::stat(dir.file("p.png").c_str(), &info), 0);
}

TEST_F(StubSessionE2e, CheatsDiscsClipsAndInput) {
    command("loadRom", "s1", load_payload());
    // Three cheat sets are sent, two of them enabled (a and c), so the reply reports enabledCount
    // 2 and totalCount 3. Set b also has an empty lines array.
    auto cheats = command(
        "syncCheats", "ch",
        {{"cheatSets",
          {{{"enabled", true}, {"id", "a"}, {"lines", {"1"}}, {"name", "A"}, {"type", "raw"}},
           {{"enabled", false},
            {"id", "b"},
            {"lines", Json::array()},
            {"name", "B"},
            {"type", "raw"}},
           {{"enabled", true},
            {"id", "c"},
            {"lines", {"2", "3"}},
            {"name", "C"},
            {"type", "raw"}}}}});
    EXPECT_EQ(
        cheats[0].dump(),
        R"({"name":"cheatsSynced","payload":{"enabledCount":2,"sessionId":"s1","totalCount":3}})");

    // The stub cores report no disc support. setDiscImage with index 7 returns this same result
    // instead of failing.
    const char* empty_disc =
        R"({"currentImageIndex":null,"ejected":false,"images":[],"supported":false})";
    EXPECT_EQ(command("getDiscControl", "d1", Json::object())[0]["payload"]["result"].dump(),
              empty_disc);
    EXPECT_EQ(command("setDiscImage", "d2", {{"imageIndex", 7}})[0]["payload"]["result"].dump(),
              empty_disc);

    // The status query succeeds and carries the unavailability message, while startClipRecording
    // fails with that same text.
    EXPECT_EQ(command("getClipRecordingStatus", "cs",
                      Json::object())[0]["payload"]["result"]["statusMessage"],
              "Clip recording is not available for stub cores.");
    expect_failure(command("startClipRecording", "start", Json::object()),
                   "Clip recording is not available for stub cores.");

    // The asynchronous clip commands answer from their reply thread.
    for (const char* type : {"saveReplayClip", "stopClipRecording"}) {
        SCOPED_TRACE(type);
        Json payload{{"outputFilePath", dir.file("c.mp4")},
                     {"thumbnailFilePath", dir.file("c.png")}};
        // Only saveReplayClip takes a replay length; both commands get the output and thumbnail
        // paths.
        if (std::string(type) == "saveReplayClip") {
            payload["replayLengthSeconds"] = 10;
        }
        expect_failure(command(type, std::string("async-") + type, payload),
                       "Clip recording is not available for stub cores.");
    }

    // Input has no reply on success.
    runner.send("setInputState", "in",
                {{"inputState",
                  {{"buttons", {{{"buttonId", "a"}, {"pressed", true}}}},
                   {"capturedAt", 10.5},
                   {"players", {{{"playerIndex", 1}, {"buttons", Json::array()}}}},
                   {"pointer", {{"x", -5}, {"y", 7}, {"pressed", true}}}}},
                 {"inputSampledAtEpochMs", 1.5}});
    runner.send("submitNetplayInputFrame", "nf",
                {{"input", {{"frame", 3}, {"playerIndex", 0}, {"payload", {0, 255}}}}});
    EXPECT_TRUE(runner.stays_quiet(std::chrono::milliseconds(300)));
    // A malformed input sample answers with the error event alone.
    runner.send("setInputState", "bad", {{"inputState", {{"buttons", Json::array()}}}});
    const Json error = runner.next_event();
    EXPECT_EQ(error["payload"]["message"], "missing field `capturedAt` in `payload.inputState`");
    EXPECT_TRUE(runner.stays_quiet(std::chrono::milliseconds(200)));

    // Each of these commands must answer with a single commandSucceeded whose result is null, with
    // no event before it.
    for (const auto& [type, payload] : std::vector<std::pair<std::string, Json>>{
             {"startNetplayMode",
              {{"inputDelayFrames", 2},
               {"localPlayerIndex", 0},
               {"playerCount", 2},
               {"startFrame", 0}}},
             {"updateNetplayInputDelay", {{"effectiveFrame", 10}, {"inputDelayFrames", 3}}},
             {"updateNetplayServerFrame", {{"canonicalFrame", 5}, {"frame", 6}}},
             {"scheduleNetplayPause", {{"pauseAtFrame", 100}, {"sequence", 1}}},
             {"stopNetplayMode", Json::object()},
             {"setAudioMuted", {{"muted", true}}},
             {"setAudioSettings",
              {{"audioSettings",
                {{"outputDeviceId", "x"}, {"emulatorVolume", 50}, {"startMuted", false}}}}},
             {"setVideoPerformanceMode", {{"performanceMode", "quality"}}},
             {"setHardwareRenderFrameRateLimit", {{"hardwareRenderFrameRateLimit", 30}}}}) {
        SCOPED_TRACE(type);
        // Prefixing the type gives every command in the loop its own id.
        auto reply = command(type, "id-" + type, payload);
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_EQ(reply[0]["name"], "commandSucceeded");
        EXPECT_EQ(reply[0]["payload"]["result"], nullptr);
    }
}

}  // namespace
}  // namespace lk::e2e
