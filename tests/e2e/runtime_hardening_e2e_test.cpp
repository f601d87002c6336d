// Hostile and careless uses of a session through the real binary: starts that
// fail after a core was given a hardware context, a runtime thread that dies,
// odd scratch-directory inputs, a netplay peer that stays silent or changes
// its past, and a real core that needs duplicate frames. Each case checks that
// the runner keeps serving afterwards, exactly as a shell would see it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "command_payloads.hpp"
#include "fixture_core_bundle.hpp"
#include "frame_image.hpp"
#include "runner_process.hpp"

namespace lk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// A runner whose bundle holds the GL fixture as flycast and the software
// fixture as genesis_plus_gx; both append their journal to one file.
class HardeningSession {
  public:
    explicit HardeningSession(FixtureCoreBundle& bundle,
                              std::map<std::string, std::string> extra = {})
        : journal_(bundle.dir.file("journal.txt")),
          runner_(environment(bundle, journal_, std::move(extra))) {}

    static std::map<std::string, std::string> environment(
        FixtureCoreBundle& bundle, const std::string& journal,
        std::map<std::string, std::string> extra) {
        bundle.install("lk_gl_test_core_libretro.so", "flycast");
        bundle.install("lk_test_core_libretro.so", "genesis_plus_gx");
        extra.emplace("LUMENKITE_USE_LIBRETRO_CORES", "1");
        extra.emplace("LUMENKITE_CORE_BUNDLE_DIR", bundle.dir.path());
        extra.emplace("LUMENKITE_AUDIO_SINK", "null");
        extra.emplace("LK_TEST_CORE_JOURNAL_FILE", journal);
        // A core whose thread ends under it never frees what it allocated.
        extra.emplace("ASAN_OPTIONS", "detect_leaks=0");
        return extra;
    }

    // Sends a command and returns its reply; frames are counted, other
    // events kept in `events`.
    Json command(const std::string& type, const std::string& id, const Json& payload,
                 std::vector<Json>* events = nullptr) {
        runner_.send(type, id, payload);
        for (;;) {
            Json event = runner_.next_event(seconds(30));
            if (event.is_null()) {
                return event;
            }
            if (event["name"] == "frameReady") {
                ++frames_seen_;
                continue;
            }
            if (events != nullptr) {
                events->push_back(event);
            }
            if (is_reply_to(event, id)) {
                return event;
            }
        }
    }

    // True once a frame event arrives within a generous bound.
    bool sees_a_frame() {
        const auto until = steady_clock::now() + seconds(30);
        while (steady_clock::now() < until) {
            auto line = runner_.read_line(seconds(5));
            if (line && line->find("\"frameReady\"") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // The journal lines written since the last call.
    std::vector<std::string> new_journal_lines() {
        std::vector<std::string> lines;
        std::error_code error;
        if (!fs::exists(journal_, error)) {
            return lines;
        }
        const std::string text = read_file(journal_);
        std::size_t at = journal_offset_;
        while (at < text.size()) {
            const auto end = text.find('\n', at);
            if (end == std::string::npos) {
                break;
            }
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        journal_offset_ = at;
        return lines;
    }

    // Waits (generously) until the journal shows `line`; returns every line
    // read meanwhile.
    std::vector<std::string> journal_until(const std::string& line) {
        std::vector<std::string> lines;
        const auto until = steady_clock::now() + seconds(30);
        while (steady_clock::now() < until) {
            for (auto& read : new_journal_lines()) {
                lines.push_back(std::move(read));
            }
            if (std::find(lines.begin(), lines.end(), line) != lines.end()) {
                break;
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
        return lines;
    }

    RunnerProcess& runner() { return runner_; }

  private:
    std::string journal_;
    RunnerProcess runner_;
    std::size_t journal_offset_ = 0;
    std::uint64_t frames_seen_ = 0;
};

std::ptrdiff_t position_of(const std::vector<std::string>& lines, const std::string& line) {
    const auto found = std::find(lines.begin(), lines.end(), line);
    return found == lines.end() ? -1 : found - lines.begin();
}

// A ROM for the GL fixture with `settings`; the core checks that a GL context
// is current in its context_destroy, unload and deinit, and aborts the runner
// otherwise.
std::string gl_rom(FixtureCoreBundle& bundle, const std::string& name,
                   const std::string& settings) {
    return bundle.rom(name, settings + "gl_in_teardown=1\n");
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

// A GL session's end as the core sees it: its context_destroy while the
// game is still loaded, then unload_game (when a game was loaded), then
// deinit, each exactly once, and each with the context still current.
void expect_gl_session_ended_in_order(const std::vector<std::string>& lines, bool game_loaded) {
    SCOPED_TRACE(joined(lines));
    const auto destroy = position_of(lines, "hw.context_destroy");
    const auto unload = position_of(lines, "unload_game");
    const auto deinit = position_of(lines, "deinit");
    ASSERT_GE(destroy, 0) << "context_destroy was never called";
    ASSERT_GE(deinit, 0) << "deinit was never called";
    EXPECT_LT(destroy, deinit);
    if (game_loaded) {
        ASSERT_GE(unload, 0);
        EXPECT_LT(destroy, unload);
        EXPECT_LT(unload, deinit);
    } else {
        EXPECT_EQ(unload, -1) << "a refused game is not unloaded";
    }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "hw.context_destroy"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "deinit"), 1);
    EXPECT_EQ(position_of(lines, "gl.current context_destroy"), destroy + 1);
    EXPECT_EQ(position_of(lines, "gl.current deinit"), deinit - 1);
    if (game_loaded) {
        EXPECT_EQ(position_of(lines, "gl.current unload_game"), unload + 1);
    }
}

// After whatever ended the GL session: a software core starts and delivers
// frames, then the GL core starts again and delivers frames, and the runner
// never reports trouble with the old context.
void expect_next_sessions_run(HardeningSession& session, FixtureCoreBundle& bundle) {
    const Json software =
        session.command("loadRom", "software",
                        load_payload("genesis-plus-gx", "genesis", bundle.rom("software.bin", "")));
    ASSERT_EQ(software["name"], "commandSucceeded") << software.dump();
    EXPECT_TRUE(session.sees_a_frame()) << "the software session runs";
    ASSERT_EQ(session.command("closeRom", "close-software", Json::object())["name"],
              "commandSucceeded");

    session.new_journal_lines();
    const Json again = session.command(
        "loadRom", "gl-again",
        load_payload("flycast", "dreamcast", gl_rom(bundle, "again.bin", "width=64\nheight=48\n")));
    ASSERT_EQ(again["name"], "commandSucceeded") << again.dump();
    EXPECT_TRUE(session.sees_a_frame()) << "the second GL session runs";
    ASSERT_EQ(session.command("closeRom", "close-gl", Json::object())["name"], "commandSucceeded");
    expect_gl_session_ended_in_order(session.journal_until("deinit"), true);

    const Json ping = session.command("pingRunner", "ping", Json{{"issuedAt", "x"}});
    EXPECT_EQ(ping["name"], "commandSucceeded") << "the runner still serves";
    const std::string errors = session.runner().stderr_text();
    EXPECT_EQ(errors.find("Failed to make hardware context current"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("EGL error"), std::string::npos) << errors;
    session.runner().close_stdin();
    EXPECT_EQ(session.runner().wait_for_exit(seconds(30)), 0) << "no signal ends the runner";
}

struct GlStartFailure {
    std::string name;
    std::string rom;  // the GL fixture's settings
    // Extra loadRom payload fields, given the bundle.
    std::function<void(Json&, FixtureCoreBundle&)> adjust;
    // Extra runner environment, given the bundle.
    std::function<std::map<std::string, std::string>(FixtureCoreBundle&)> environment;
    bool game_loaded = true;
    // Whether the core was told its context exists (context_reset) before the failure.
    bool context_reset = true;

    friend void PrintTo(const GlStartFailure& c, std::ostream* out) { *out << c.name; }
};

std::map<std::string, std::string> no_environment(FixtureCoreBundle&) {
    return {};
}

void no_adjustment(Json&, FixtureCoreBundle&) {}

class GlStartFailureE2e : public ::testing::TestWithParam<GlStartFailure> {};

TEST_P(GlStartFailureE2e, EndsTheCoreInOrderAndLeavesTheNextSessionsWorking) {
    const GlStartFailure& c = GetParam();
    FixtureCoreBundle bundle;
    HardeningSession session(bundle, c.environment(bundle));
    Json payload = load_payload("flycast", "dreamcast", gl_rom(bundle, "gl.bin", c.rom));
    c.adjust(payload, bundle);
    const Json reply = session.command("loadRom", "gl", payload);
    ASSERT_EQ(reply["name"], "commandFailed") << reply.dump();

    const auto lines = session.journal_until("deinit");
    ASSERT_NE(position_of(lines, "env.set_hw_render opengl -> 1 get_proc_address=set"), -1)
        << "the core was given a context before its start failed\n"
        << joined(lines);
    if (c.context_reset) {
        expect_gl_session_ended_in_order(lines, c.game_loaded);
    } else {
        // The core never set anything up in its context, so it is not asked to
        // tear anything down (dolphin crashes in context_destroy then).
        SCOPED_TRACE(joined(lines));
        EXPECT_EQ(position_of(lines, "hw.context_reset"), -1);
        EXPECT_EQ(position_of(lines, "hw.context_destroy"), -1);
        EXPECT_EQ(position_of(lines, "unload_game"), -1) << "a refused game is not unloaded";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "deinit"), 1);
    }
    expect_next_sessions_run(session, bundle);
}

INSTANTIATE_TEST_SUITE_P(
    EveryFailedStep, GlStartFailureE2e,
    ::testing::Values(GlStartFailure{"GameRefusedAfterItsContext", "reject_after_hw_render=1\n",
                                     no_adjustment, no_environment, false, false},
                      GlStartFailure{"ClipCacheDirectoryCannotBeCreated", "",
                                     [](Json& payload, FixtureCoreBundle& bundle) {
                                         // A directory below a regular file cannot exist.
                                         payload["clipRecordingSettings"] = {
                                             {"cacheDirectoryPath",
                                              bundle.rom("plain-file", "") + "/cache"},
                                             {"quality", "high"},
                                             {"replayBufferEnabled", true},
                                             {"replayLengthSeconds", 30}};
                                     },
                                     no_environment},
                      GlStartFailure{"AudioConfigurationFails",
                                     // A sample rate of 0 is refused by the audio device sink.
                                     "sample_rate=0\n", no_adjustment,
                                     [](FixtureCoreBundle& bundle) {
                                         // An ALSA default device that discards, so the
                                         // device sink gets as far as the core's rate.
                                         fs::create_directories(bundle.dir.file("home"));
                                         write_file(bundle.dir.file("home/.asoundrc"),
                                                    "pcm.!default { type null }\n");
                                         return std::map<std::string, std::string>{
                                             {"HOME", bundle.dir.file("home")},
                                             {"LUMENKITE_AUDIO_SINK", "device"}};
                                     }}),
    [](const ::testing::TestParamInfo<GlStartFailure>& param) { return param.param.name; });

TEST(GlSessionEndE2e, ARuntimeThreadThatDiesEndsTheCoreInOrder) {
    FixtureCoreBundle bundle;
    HardeningSession session(bundle);
    const Json reply = session.command(
        "loadRom", "doomed",
        load_payload("flycast", "dreamcast", gl_rom(bundle, "dies.bin", "exit_thread_at=20\n")));
    ASSERT_EQ(reply["name"], "commandSucceeded") << reply.dump();
    const auto lines = session.journal_until("deinit");
    const auto exited = position_of(lines, "retro_run exit_thread");
    ASSERT_GE(exited, 0) << joined(lines);
    EXPECT_LT(exited, position_of(lines, "hw.context_destroy"));
    expect_gl_session_ended_in_order(lines, true);
    expect_next_sessions_run(session, bundle);
}

TEST(GlSessionEndE2e, AClosedSessionEndsTheCoreInOrder) {
    FixtureCoreBundle bundle;
    HardeningSession session(bundle);
    const Json reply = session.command(
        "loadRom", "first",
        load_payload("flycast", "dreamcast", gl_rom(bundle, "first.bin", "width=64\nheight=48\n")));
    ASSERT_EQ(reply["name"], "commandSucceeded") << reply.dump();
    EXPECT_TRUE(session.sees_a_frame());
    ASSERT_EQ(session.command("closeRom", "close", Json::object())["name"], "commandSucceeded");
    expect_gl_session_ended_in_order(session.journal_until("deinit"), true);
    expect_next_sessions_run(session, bundle);
}

// `text` with every "/" written as "%2F" (the only unsafe byte in our
// temporary paths).
std::string slashes_encoded(std::string text) {
    for (std::size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at)) {
        text.replace(at, 1, "%2F");
    }
    return text;
}

// A runner of the software fixture whose temporary directory is `tmpdir`.
std::map<std::string, std::string> software_environment(FixtureCoreBundle& bundle,
                                                        const std::string& tmpdir) {
    bundle.install("lk_test_core_libretro.so", "genesis_plus_gx");
    return {{"LUMENKITE_USE_LIBRETRO_CORES", "1"},
            {"LUMENKITE_CORE_BUNDLE_DIR", bundle.dir.path()},
            {"LUMENKITE_AUDIO_SINK", "null"},
            {"TMPDIR", tmpdir}};
}

TEST(ScratchDirectoryE2e, AMissingTemporaryDirectoryFailsTheLoadAndTheRunnerGoesOn) {
    FixtureCoreBundle bundle;
    RunnerProcess runner(software_environment(bundle, bundle.dir.file("missing")));
    runner.send("loadRom", "load", load_payload("genesis-plus-gx", "genesis", bundle.rom("a", "")));
    const auto events = runner.events_until_reply("load", seconds(30));
    ASSERT_FALSE(events.empty());
    const Json& reply = events.back();
    ASSERT_EQ(reply["name"], "commandFailed") << reply.dump();
    const std::string message = reply["payload"]["message"].get<std::string>();
    EXPECT_NE(message.find("temporary directory " + bundle.dir.file("missing")), std::string::npos)
        << message;
    EXPECT_EQ(runner.stderr_text().find("panic"), std::string::npos) << runner.stderr_text();
    runner.send("pingRunner", "ping", Json{{"issuedAt", "x"}});
    EXPECT_EQ(runner.events_until_reply("ping").back()["name"], "commandSucceeded");

    // With both directories given, the temporary directory is not needed.
    Json payload = load_payload("genesis-plus-gx", "genesis", bundle.rom("b", ""));
    payload["runtimeDirectoryPaths"] = {{"systemDirectoryPath", bundle.dir.file("system")},
                                        {"saveDirectoryPath", bundle.dir.file("save")}};
    runner.send("loadRom", "given", payload);
    EXPECT_EQ(runner.events_until_reply("given", seconds(30)).back()["name"], "commandSucceeded");
    runner.close_stdin();
    EXPECT_EQ(runner.wait_for_exit(seconds(30)), 0);
}

TEST(ScratchDirectoryE2e, ARequestIdNeverLeavesTheScratchDirectory) {
    FixtureCoreBundle bundle;
    const std::string tmp = bundle.dir.file("tmp");
    fs::create_directories(tmp);
    const std::string absolute = bundle.dir.file("absolute-target");
    struct Case {
        std::string request_id;
        std::string directory_name;
        std::string must_not_exist;
    };
    const Case cases[] = {
        {"../escaped", "..%2Fescaped", tmp + "/lumenkite-desktop/escaped"},
        {"../../../escaped-more", "..%2F..%2F..%2Fescaped-more", bundle.dir.file("escaped-more")},
        {absolute, slashes_encoded(absolute), absolute},
        {"..", "%2E%2E", tmp + "/lumenkite-desktop/libretro/system"},
        {"plain-id", "plain-id", ""},
    };
    RunnerProcess runner(software_environment(bundle, tmp));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request_id);
        runner.send("loadRom", c.request_id,
                    load_payload("genesis-plus-gx", "genesis", bundle.rom("game", "")));
        const auto events = runner.events_until_reply(c.request_id, seconds(30));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["name"], "commandSucceeded") << events.back().dump();
        // Events keep the identifier as given.
        std::optional<Json> frame;
        for (int i = 0; i < 100 && !frame; ++i) {
            Json event = runner.next_event(seconds(20));
            if (event.is_null()) {
                break;
            }
            if (event["name"] == "frameReady") {
                frame = event;
            }
        }
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ((*frame)["payload"]["sessionId"], c.request_id);

        const fs::path scratch =
            fs::path(tmp) / "lumenkite-desktop" / "libretro" / c.directory_name;
        EXPECT_TRUE(fs::is_directory(scratch / "system")) << scratch;
        EXPECT_TRUE(fs::is_directory(scratch / "save")) << scratch;
        if (!c.must_not_exist.empty()) {
            EXPECT_FALSE(fs::exists(c.must_not_exist));
        }
        runner.send("closeRom", "close", Json::object());
        runner.events_until_reply("close", seconds(30));
    }
    // Only the scratch base holds anything below the temporary directory.
    std::set<std::string> entries;
    for (const auto& entry : fs::directory_iterator(tmp)) {
        entries.insert(entry.path().filename().string());
    }
    EXPECT_EQ(entries, std::set<std::string>{"lumenkite-desktop"});
    entries.clear();
    for (const auto& entry : fs::directory_iterator(fs::path(tmp) / "lumenkite-desktop")) {
        entries.insert(entry.path().filename().string());
    }
    EXPECT_EQ(entries, std::set<std::string>{"libretro"});
}

// A netplay session of the software fixture with two players, ours local.
class NetplayHardeningE2e : public ::testing::Test {
  protected:
    void start(const std::string& rom_settings, std::map<std::string, std::string> extra = {}) {
        auto environment = software_environment(bundle, bundle.dir.path());
        environment["LUMENKITE_VIDEO_SINK"] = "null";
        environment["LK_TEST_CORE_JOURNAL_FILE"] = journal;
        environment.merge(extra);
        runner.emplace(environment);
        runner->send(
            "loadRom", "load",
            load_payload("genesis-plus-gx", "genesis", bundle.rom("np.bin", rom_settings)));
        ASSERT_EQ(runner->events_until_reply("load", seconds(30)).back()["name"],
                  "commandSucceeded");
        runner->send("startNetplayMode", "start",
                     {{"inputDelayFrames", 1},
                      {"localPlayerIndex", 0},
                      {"playerCount", 2},
                      {"startFrame", 0}});
        ASSERT_EQ(runner->events_until_reply("start", seconds(30)).back()["name"],
                  "commandSucceeded");
    }

    // Player 2's input for `frame` with joypad mask `buttons`.
    void submit_remote(std::uint64_t frame, std::uint16_t buttons) {
        const Json payload = {buttons & 0xff, buttons >> 8, 0, 0, 0, 0, 0, 0, 0, 0};
        runner->send("submitNetplayInputFrame", "remote",
                     {{"input", {{"frame", frame}, {"playerIndex", 1}, {"payload", payload}}}});
    }

    void announce_server_frame(std::uint64_t frame) {
        runner->send("updateNetplayServerFrame", "server",
                     {{"canonicalFrame", frame}, {"frame", frame}});
    }

    // The frame of the next netplayStalled event, if one comes in time.
    std::optional<std::uint64_t> next_stall() {
        const auto until = steady_clock::now() + seconds(60);
        while (steady_clock::now() < until) {
            Json event = runner->next_event(seconds(60));
            if (event.is_null()) {
                break;
            }
            if (event["name"] == "netplayStalled") {
                return event["payload"]["frame"].get<std::uint64_t>();
            }
        }
        return std::nullopt;
    }

    FixtureCoreBundle bundle;
    std::string journal = bundle.dir.file("journal.txt");
    std::optional<RunnerProcess> runner;
};

TEST_F(NetplayHardeningE2e, AServerFrameFarAheadOfASilentPeerStillStalls) {
    start("");
    announce_server_frame(std::numeric_limits<std::uint64_t>::max());
    // Nothing of player 2 arrived: the session stalls at the stall lead
    // instead of running on and keeping a state per frame.
    EXPECT_EQ(next_stall(), 60u);
    runner->send("pingRunner", "ping", Json{{"issuedAt", "x"}});
    EXPECT_EQ(runner->events_until_reply("ping", seconds(30)).back()["name"], "commandSucceeded");
}

TEST_F(NetplayHardeningE2e, ALateInputForAVerifiedFrameIsNamedAndStopReleasesRemotePorts) {
    start("journal_ports=1\n", {{"LUMENKITE_RUNNER_DEBUG_LOGS", "1"}});
    for (std::uint64_t frame = 0; frame < 100; ++frame) {
        submit_remote(frame, 0x1);
    }
    announce_server_frame(99);
    // Confirmed up to frame 100, so frames below it are verified.
    ASSERT_EQ(next_stall(), 160u);

    submit_remote(91, 0x1);  // the same input again
    submit_remote(90, 0x2);  // differs from what frame 90 ran with
    // Inputs reach the runtime thread after the command loop answered; wait
    // for the line of frame 90, which comes after frame 91's input was seen.
    std::string errors;
    const auto noted_until = steady_clock::now() + seconds(30);
    while (steady_clock::now() < noted_until &&
           errors.find("Netplay input for verified frame 90 of player 1 differs") ==
               std::string::npos) {
        std::this_thread::sleep_for(milliseconds(20));
        errors = runner->stderr_text();
    }
    EXPECT_NE(errors.find("Netplay input for verified frame 90 of player 1 differs"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("verified frame 91"), std::string::npos) << errors;

    const auto ports_lines = [&] {
        std::vector<std::string> lines;
        std::istringstream in(read_file(journal));
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("ports ")) {
                lines.push_back(line);
            }
        }
        return lines;
    };
    const auto before = ports_lines();
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(before.back().ends_with("masks=0,1,0,0")) << before.back();

    runner->send("stopNetplayMode", "stop", Json::object());
    ASSERT_EQ(runner->events_until_reply("stop", seconds(30)).back()["name"], "commandSucceeded");
    // Frames run again without netplay; player 2's port is released.
    const auto until = steady_clock::now() + seconds(30);
    std::vector<std::string> after = ports_lines();
    while (steady_clock::now() < until && after.back().ends_with("masks=0,1,0,0")) {
        std::this_thread::sleep_for(milliseconds(50));
        after = ports_lines();
    }
    EXPECT_TRUE(after.back().ends_with("masks=0,0,0,0")) << after.back();
}

int luma(const FrameImage::Pixel& pixel) {
    return 299 * pixel.r + 587 * pixel.g + 114 * pixel.b;
}

// Our Game Boy ROM's picture: left half dark and right half light, swapped
// while A is held. Nullopt when the frame is not that picture at all.
std::optional<bool> gb_rom_shows_a_pressed(const FrameImage& image) {
    if (image.width != 160 || image.height != 144) {
        return std::nullopt;
    }
    const int left = luma(image.at(20, 72));
    const int right = luma(image.at(140, 72));
    if (left == right || luma(image.at(0, 0)) != left || luma(image.at(79, 143)) != left ||
        luma(image.at(80, 0)) != right || luma(image.at(159, 143)) != right) {
        return std::nullopt;
    }
    return left > right;
}

// The Debian gambatte core only starts a game when the frontend says it may
// send NULL (duplicate) frames.
TEST(GameBoyE2e, GambattePlaysOurRomAndFollowsTheAButton) {
    FixtureCoreBundle bundle;
    fs::copy_file(fs::path(real_cores_dir()) / "gambatte_libretro.so",
                  fs::path(bundle.dir.path()) / "mgba_libretro.so");
    RunnerProcess runner({{"LUMENKITE_USE_LIBRETRO_CORES", "1"},
                          {"LUMENKITE_CORE_BUNDLE_DIR", bundle.dir.path()},
                          {"LUMENKITE_AUDIO_SINK", "null"}});
    runner.send("loadRom", "gb", load_payload("mgba", "gb", LK_TEST_GB_ROM_PATH));

    // Frames until `pressed` shows; input is sent again every few frames, as
    // a shell holding a button does.
    bool loaded = false;
    const auto shows = [&](bool pressed) {
        for (int frame = 0; frame < 600; ++frame) {
            if (frame % 5 == 0 && loaded) {
                runner.send("setInputState", "input-" + std::to_string(frame), input_with(pressed));
            }
            Json event = runner.next_event(seconds(20));
            if (event.is_null()) {
                return false;
            }
            if (is_reply_to(event, "gb")) {
                EXPECT_EQ(event["name"], "commandSucceeded") << event.dump();
                loaded = event["name"] == "commandSucceeded";
                if (!loaded) {
                    return false;
                }
            }
            if (event["name"] != "frameReady") {
                continue;
            }
            auto image = decode_data_url(event["payload"]["dataUrl"].get<std::string>());
            if (image && gb_rom_shows_a_pressed(*image) == pressed) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(shows(false)) << "the ROM's picture, A released";
    EXPECT_TRUE(shows(true)) << "the picture swaps while A is held";
    EXPECT_TRUE(shows(false)) << "and swaps back on release";
    const std::string errors = runner.stderr_text();
    EXPECT_EQ(errors.find("Cannot dupe frames"), std::string::npos) << errors;
}

}  // namespace
}  // namespace lk::e2e
