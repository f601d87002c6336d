// Run-ahead through the runner: the Debian mgba core playing our GBA ROM keeps
// its answer on the frame that reads the button while its sound and save states
// stay on the real timeline; our fixture core shows a game's own lag hidden,
// the refusals, and a core that does not restore its state exactly.

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "command_payloads.hpp"
#include "fixture_core_bundle.hpp"
#include "frame_image.hpp"
#include "libretro_session.hpp"
#include "runner_process.hpp"

namespace lk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr const char* kInexactRestore =
    "Run-ahead was turned off: the core does not restore its state exactly.";

Json run_ahead(int frames) {
    return {{"frames", frames}};
}

// Frames delivered after the resume that first shows A held, counted from 0.
// The press lands while paused, so the first frame after the resume is the
// first one that reads it, whatever the machine's timing.
template <class ShowsPressed>
int frames_until_pressed_shows(LibretroSession& session, int frames_ahead,
                               ShowsPressed shows_pressed) {
    EXPECT_EQ(session.command("setRunAhead", "ahead", run_ahead(frames_ahead))["name"],
              "commandSucceeded");
    session.runner().send("setInputState", "release", input_with(false));
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(session.next_frame());
    }
    EXPECT_EQ(session.command("pause", "p", Json::object())["name"], "commandSucceeded");
    session.discard_frames(milliseconds(200));
    session.runner().send("setInputState", "press", input_with(true));
    EXPECT_EQ(session.command("resume", "r", Json::object())["name"], "commandSucceeded");
    for (int shown = 0; shown < 10; ++shown) {
        auto frame = session.next_frame();
        if (!frame) {
            ADD_FAILURE() << "no frame";
            return -1;
        }
        if (shows_pressed(frame->image)) {
            return shown;
        }
        // Held: the shell re-sends it with every frame it draws.
        session.runner().send("setInputState", "press", input_with(true));
    }
    return -1;
}

class RunAheadMgbaE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(fs::path(real_cores_dir()) / "mgba_libretro.so")) {
            FAIL() << "mgba_libretro.so is missing from " << real_cores_dir();
        }
    }

    std::string rom = LK_TEST_ROM_PATH;
};

TEST_F(RunAheadMgbaE2e, TheAnswerStaysOnTheFrameThatReadsItAndTheSoundKeepsTheRealPace) {
    LibretroSession session(real_cores_dir(), {{"LUMENKITE_RUNNER_DEBUG_LOGS", "1"}});
    ASSERT_EQ(session.command("loadRom", "l", load_payload("mgba", "gba", rom))["name"],
              "commandSucceeded");
    // Our ROM draws its answer in the frame that reads the button: run-ahead
    // cannot go below that frame, and must not show anything else.
    for (const int frames : {0, 1, 2}) {
        EXPECT_EQ(frames_until_pressed_shows(session, frames, gba_rom_shows_a_pressed), 0)
            << "run-ahead " << frames;
    }

    // The sound of the frames run ahead is never played: the cadence lines
    // count about 548.6 sample frames (32768 Hz / 59.7275 fps) per frame run.
    const std::string key = "audioFramesPerFrame=";
    std::vector<double> per_frame;
    const auto until = steady_clock::now() + seconds(10);
    std::string text;
    while (per_frame.size() < 2 && steady_clock::now() < until) {
        session.discard_frames(milliseconds(500));
        text = session.runner().stderr_text();
        per_frame.clear();
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            per_frame.push_back(std::stod(text.substr(at + key.size())));
        }
    }
    ASSERT_GE(per_frame.size(), 2u) << text;
    for (const double value : per_frame) {
        EXPECT_NEAR(value, 548.6, 20.0) << text;
    }
    EXPECT_NE(text.find("Run-ahead set to 2 frames"), std::string::npos);
}

TEST_F(RunAheadMgbaE2e, ASaveStateHoldsTheRealFrame) {
    TempDir dir;
    LibretroSession session(real_cores_dir());
    ASSERT_EQ(session.command("loadRom", "ahead", load_payload("mgba", "gba", rom))["name"],
              "commandSucceeded");
    ASSERT_EQ(session.command("setRunAhead", "r2", run_ahead(2))["name"], "commandSucceeded");
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(session.next_frame());
    }
    ASSERT_EQ(session.command("pause", "p", Json::object())["name"], "commandSucceeded");
    session.discard_frames(milliseconds(200));
    ASSERT_EQ(session.command("saveState", "save",
                              {{"slotId", "1"},
                               {"stateFilePath", dir.file("1.state")},
                               {"previewFilePath", dir.file("1.png")}})["name"],
              "commandSucceeded");
    ASSERT_EQ(session.command("captureScreenshot", "shot",
                              {{"screenshotFilePath", dir.file("shot.png")}})["name"],
              "commandSucceeded");
    // The preview and the screenshot show the displayed picture, two frames
    // past the state.
    auto preview = decode_png(read_file(dir.file("1.png")));
    auto shot = decode_png(read_file(dir.file("shot.png")));
    ASSERT_TRUE(preview && shot);
    EXPECT_EQ(*shot, *preview);
    const std::uint32_t displayed = gba_rom_frame_counter(*preview);

    // A new session, without run-ahead, goes on from the real frame.
    ASSERT_EQ(session.command("loadRom", "plain", load_payload("mgba", "gba", rom))["name"],
              "commandSucceeded");
    ASSERT_TRUE(session.next_frame());
    ASSERT_EQ(session.command("pause", "p2", Json::object())["name"], "commandSucceeded");
    session.discard_frames(milliseconds(200));
    ASSERT_EQ(session.command("loadState", "load",
                              {{"slotId", "1"}, {"stateFilePath", dir.file("1.state")}})["name"],
              "commandSucceeded");
    ASSERT_EQ(session.command("resume", "r", Json::object())["name"], "commandSucceeded");
    auto after_load = session.next_frame();
    ASSERT_TRUE(after_load);
    EXPECT_EQ(gba_rom_frame_counter(after_load->image), displayed - 2 + 1);

    // Loaded with run-ahead on, the same state shows the frame two further.
    ASSERT_EQ(session.command("pause", "p3", Json::object())["name"], "commandSucceeded");
    ASSERT_EQ(session.command("setRunAhead", "again", run_ahead(2))["name"], "commandSucceeded");
    session.discard_frames(milliseconds(200));
    ASSERT_EQ(session.command("loadState", "reload",
                              {{"slotId", "1"}, {"stateFilePath", dir.file("1.state")}})["name"],
              "commandSucceeded");
    ASSERT_EQ(session.command("resume", "r2", Json::object())["name"], "commandSucceeded");
    auto ahead = session.next_frame();
    ASSERT_TRUE(ahead);
    EXPECT_EQ(gba_rom_frame_counter(ahead->image), displayed + 1);
}

class RunAheadFixtureE2e : public ::testing::Test, protected FixtureCoreBundle {};

// A game that answers two frames after it reads the button: run-ahead N shows
// the answer N frames earlier, down to the frame that reads it.
TEST_F(RunAheadFixtureE2e, ThePictureAnswersNFramesEarlier) {
    install("lk_test_core_libretro.so", "genesis_plus_gx");
    LibretroSession session(dir.path());
    ASSERT_EQ(
        session
            .command("loadRom", "l",
                     load_payload("genesis-plus-gx", "genesis", rom("lag.bin", "input_lag=2")))
            .at("name"),
        "commandSucceeded");
    // The lower rows turn yellow while A shows as held.
    const auto yellow = [](const FrameImage& image) {
        return image.at(0, image.height - 2) == FrameImage::Pixel{255, 255, 0, 255};
    };
    const std::pair<int, int> cases[] = {{0, 2}, {1, 1}, {2, 0}, {4, 0}};
    for (const auto& [frames, expected] : cases) {
        EXPECT_EQ(frames_until_pressed_shows(session, frames, yellow), expected)
            << "run-ahead " << frames;
    }
    // A speed change only changes the pace.
    ASSERT_EQ(session.command("setPlaybackSpeed", "fast", {{"playbackSpeedRatio", 2.0}})["name"],
              "commandSucceeded");
    EXPECT_EQ(frames_until_pressed_shows(session, 1, yellow), 1);
}

TEST_F(RunAheadFixtureE2e, RefusedWhereItCannotWork) {
    install("lk_test_core_libretro.so", "genesis_plus_gx");
    fs::copy_file(fs::path(LK_TEST_CORE_DIR) / "lk_gl_test_core_libretro.so",
                  fs::path(dir.path()) / "flycast_libretro.so");
    const Json software = load_payload("genesis-plus-gx", "genesis", rom("plain.bin", ""));
    const Json start_netplay = {
        {"inputDelayFrames", 2}, {"localPlayerIndex", 0}, {"playerCount", 2}, {"startFrame", 0}};
    struct Case {
        const char* name;
        Json load;
        bool in_netplay;
        int frames;
        const char* message;
    };
    const Case cases[] = {
        {"no state size",
         load_payload("genesis-plus-gx", "genesis", rom("z.bin", "serialize_size=0")), false, 1,
         "Run-ahead needs a core that can save its state."},
        {"state refused",
         load_payload("genesis-plus-gx", "genesis", rom("r.bin", "serialize=refuse")), false, 2,
         "Run-ahead needs a core that can save its state."},
        {"hardware rendered", load_payload("flycast", "dreamcast", rom("gl.bin", "")), false, 1,
         "Run-ahead is not available for hardware-rendered cores."},
        {"netplay", software, true, 1, "Run-ahead is not available during netplay."},
        {"too far", software, false, 5, "invalid value for `payload.frames`: 5 is outside 0 to 4"},
    };
    LibretroSession session(dir.path(), {{"LUMENKITE_RUNNER_DEBUG_LOGS", "1"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(session.command("loadRom", "l", c.load)["name"], "commandSucceeded");
        ASSERT_TRUE(session.next_frame());
        if (c.in_netplay) {
            ASSERT_EQ(session.command("startNetplayMode", "n", start_netplay)["name"],
                      "commandSucceeded");
        }
        const Json reply = session.command("setRunAhead", "ahead", run_ahead(c.frames));
        EXPECT_EQ(reply["name"], "commandFailed");
        EXPECT_EQ(reply["payload"]["message"], c.message);
        // Off is always accepted.
        EXPECT_EQ(session.command("setRunAhead", "off", run_ahead(0))["name"], "commandSucceeded");
    }

    // Netplay takes over from run-ahead rather than being refused.
    ASSERT_EQ(session.command("loadRom", "l", software)["name"], "commandSucceeded");
    ASSERT_EQ(session.command("setRunAhead", "on", run_ahead(1))["name"], "commandSucceeded");
    EXPECT_EQ(session.command("startNetplayMode", "n", start_netplay)["name"], "commandSucceeded");
    EXPECT_NE(session.runner().stderr_text().find("Run-ahead turned off for netplay"),
              std::string::npos);
}

TEST_F(RunAheadFixtureE2e, AnInexactRestoreTurnsItOffAndTheSessionPlaysOn) {
    install("lk_test_core_libretro.so", "genesis_plus_gx");
    const std::string journal = dir.file("journal.txt");
    LibretroSession session(
        dir.path(), {{"LK_TEST_CORE_JOURNAL_FILE", journal}, {"LUMENKITE_RUNNER_DEBUG_LOGS", "1"}});
    ASSERT_EQ(session.command("loadRom", "l",
                              load_payload("genesis-plus-gx", "genesis",
                                           rom("inexact.bin", "unserialize=inexact")))["name"],
              "commandSucceeded");
    ASSERT_TRUE(session.next_frame());
    std::vector<Json> before_reply;
    ASSERT_EQ(session.command("setRunAhead", "on", run_ahead(1), &before_reply)["name"],
              "commandSucceeded");

    // The first frame run ahead finds it out; it runs at once, so its error
    // may come before the reply.
    Json error;
    for (const Json& event : before_reply) {
        if (event["name"] == "error") {
            error = event;
        }
    }
    for (int i = 0; i < 50 && error.is_null(); ++i) {
        Json event = session.runner().next_event(seconds(5));
        ASSERT_FALSE(event.is_null());
        if (event["name"] == "error") {
            error = event;
        }
    }
    ASSERT_FALSE(error.is_null());
    EXPECT_EQ(error["payload"]["code"], "RUNNER_COMMAND_FAILED");
    EXPECT_EQ(error["payload"]["message"], kInexactRestore);
    EXPECT_NE(session.runner().stderr_text().find(kInexactRestore), std::string::npos);

    // From then on the core only plays: no state is restored any more.
    const auto restores = [&] {
        const std::string text = read_file(journal);
        std::size_t count = 0;
        for (auto at = text.find("unserialize"); at != std::string::npos;
             at = text.find("unserialize", at + 1)) {
            ++count;
        }
        return count;
    };
    const std::size_t before = restores();
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(session.next_frame());
    }
    EXPECT_EQ(restores(), before);
    EXPECT_GE(before, 1u);
}

}  // namespace
}  // namespace lk::e2e
