// Frame order through the real binary: every picture the fixture core renders
// carries its frame counter (and the disc and cheats it was drawn with), so
// the frames a shell receives show whether one was lost before a pause, or
// arrived stale after the reply of a command that changed the picture.

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command_payloads.hpp"
#include "fixture_core_bundle.hpp"
#include "frame_image.hpp"
#include "libretro_session.hpp"

namespace lk::e2e {
namespace {

using namespace std::chrono;

std::uint32_t counter_of(const Frame& frame) {
    return fixture_picture_marks(frame.image).counter;
}

class FrameOrderE2e : public ::testing::Test, protected FixtureCoreBundle {
  public:
    std::string file(const std::string& name) { return dir.file(name); }

  protected:
    // A session of the fixture core (as genesis-plus-gx) playing `settings`.
    std::unique_ptr<LibretroSession> start(const std::string& settings) {
        auto session = std::make_unique<LibretroSession>(
            install("lk_test_core_libretro.so", "genesis_plus_gx"));
        const Json loaded =
            session->command("loadRom", "load",
                             load_payload("genesis-plus-gx", "genesis", rom("game.bin", settings)));
        EXPECT_EQ(loaded["name"], "commandSucceeded") << loaded.dump();
        return session;
    }

    // The counter of the picture a screenshot taken now shows.
    std::uint32_t screenshot_counter(LibretroSession& session, const std::string& name) {
        const std::string path = dir.file(name + ".png");
        const Json shot =
            session.command("captureScreenshot", name, {{"screenshotFilePath", path}});
        EXPECT_EQ(shot["name"], "commandSucceeded") << shot.dump();
        const auto image = decode_png(read_file(path));
        EXPECT_TRUE(image);
        return image ? fixture_picture_marks(*image).counter : 0;
    }
};

// At 60 frames per second every frame passes the sink's default cap of 60; at
// 120 every other one is held back by it, the frame a pause rests on included.
class PauseE2e : public FrameOrderE2e, public ::testing::WithParamInterface<int> {};

TEST_P(PauseE2e, APauseRestsOnThePictureTheShellLastGotAndScreenshotsShowIt) {
    auto session = start("fps=" + std::to_string(GetParam()) + "\naudio=none\n");
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        std::optional<Frame> last;
        for (int i = 0; i < 4; ++i) {
            last = session->next_frame();
            ASSERT_TRUE(last);
        }
        // Each round pauses at another point of the frame, so that some pauses
        // follow a frame the cap held back.
        std::this_thread::sleep_for(milliseconds(3 * round));
        ASSERT_EQ(session->command("pause", "pause", Json::object())["name"], "commandSucceeded");
        for (Frame& frame : session->take_frames_before_reply()) {
            last = std::move(frame);
        }
        // The picture the game rests on went out before the reply; nothing follows it.
        EXPECT_TRUE(session->runner().stays_quiet(milliseconds(150)));
        const std::uint32_t shown = counter_of(*last);
        EXPECT_EQ(screenshot_counter(*session, "paused"), shown);

        ASSERT_EQ(session->command("resume", "resume", Json::object())["name"], "commandSucceeded");
        auto next = session->next_frame();
        ASSERT_TRUE(next);
        EXPECT_GT(counter_of(*next), shown);  // the paused picture is not sent twice
    }
}

INSTANTIATE_TEST_SUITE_P(CoreRates, PauseE2e, ::testing::Values(60, 120));

// A command that changes what the game shows, and what every picture after its
// reply must carry. `before` runs first (while the game plays) and returns the
// command's payload.
struct PictureChange {
    std::string name;
    std::string settings;
    std::string command;
    std::function<Json(FrameOrderE2e&, LibretroSession&)> before;
    // Whether a picture that arrives after the reply shows the command's effect.
    // `sent_after` is the counter of the last picture received before the
    // command was sent; `previous` that of the picture before this one, when
    // it also came after the reply. (Pictures between the command and its
    // reply may show either side of the change.)
    std::function<bool(const FixturePictureMarks&, std::uint32_t sent_after,
                       std::optional<std::uint32_t> previous)>
        shows_effect;
};

void PrintTo(const PictureChange& change, std::ostream* out) {
    *out << change.name;
}

class PictureChangeE2e : public FrameOrderE2e, public ::testing::WithParamInterface<PictureChange> {
  public:
    // Saves a state while paused and plays on; the counter a loaded state
    // shows first is the saved picture's plus one.
    static std::uint32_t saved_counter;
};
std::uint32_t PictureChangeE2e::saved_counter = 0;

TEST_P(PictureChangeE2e, NoPictureFromBeforeTheChangeFollowsTheReply) {
    const PictureChange& change = GetParam();
    auto session = start(change.settings);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const Json payload = change.before(*this, *session);
        std::optional<Frame> last;
        for (int i = 0; i < 10; ++i) {
            last = session->next_frame();
            ASSERT_TRUE(last);
        }
        const std::uint32_t sent_after = counter_of(*last);
        const Json reply = session->command(change.command, change.command, payload);
        ASSERT_EQ(reply["name"], "commandSucceeded") << reply.dump();
        session->take_frames_before_reply();
        std::optional<std::uint32_t> previous;
        for (int i = 0; i < 5; ++i) {
            auto frame = session->next_frame();
            ASSERT_TRUE(frame);
            const FixturePictureMarks marks = fixture_picture_marks(frame->image);
            EXPECT_TRUE(change.shows_effect(marks, sent_after, previous))
                << "frame " << i << " after the reply: counter " << marks.counter << " disc "
                << marks.disc << " cheats " << marks.cheats << "; sent after " << sent_after;
            previous = marks.counter;
        }
    }
}

Json cheat_sets(bool enabled) {
    return {{"cheatSets",
             {{{"enabled", enabled},
               {"id", "lives"},
               {"lines", {"00000000 00000000"}},
               {"name", "Lives"},
               {"type", "raw"}}}}};
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PictureChangeE2e,
    ::testing::Values(
        PictureChange{"loadState", "audio=none\n", "loadState",
                      [](FrameOrderE2e& test, LibretroSession& session) {
                          // Saved while paused: the state goes on from the paused picture.
                          EXPECT_EQ(session.command("pause", "p", Json::object())["name"],
                                    "commandSucceeded");
                          const auto frames = session.take_frames_before_reply();
                          const std::string path = test.file("slot.state");
                          EXPECT_EQ(
                              session.command("saveState", "s",
                                              {{"slotId", "1"},
                                               {"stateFilePath", path},
                                               {"previewFilePath", test.file("slot.png")}})["name"],
                              "commandSucceeded");
                          const auto preview = decode_png(read_file(test.file("slot.png")));
                          EXPECT_TRUE(preview);
                          PictureChangeE2e::saved_counter =
                              preview ? fixture_picture_marks(*preview).counter : 0;
                          EXPECT_EQ(session.command("resume", "r", Json::object())["name"],
                                    "commandSucceeded");
                          // Far enough on that the picture before the load is plainly older.
                          for (int i = 0; i < 30; ++i) {
                              EXPECT_TRUE(session.next_frame());
                          }
                          return Json{{"slotId", "1"}, {"stateFilePath", path}};
                      },
                      [](const FixturePictureMarks& marks, std::uint32_t sent_after, auto) {
                          return marks.counter > PictureChangeE2e::saved_counter &&
                                 marks.counter < sent_after;
                      }},
        PictureChange{
            "setDiscImage", "audio=none\ndisk=v1\ndisk_images=3\n", "setDiscImage",
            [](FrameOrderE2e&, LibretroSession& session) {
                // Back to the first disc before every swap to the third.
                EXPECT_EQ(session.command("setDiscImage", "back", {{"imageIndex", 0}})["name"],
                          "commandSucceeded");
                return Json{{"imageIndex", 2}};
            },
            [](const FixturePictureMarks& marks, std::uint32_t, auto) { return marks.disc == 2; }},
        PictureChange{"syncCheats", "audio=none\n", "syncCheats",
                      [](FrameOrderE2e&, LibretroSession& session) {
                          EXPECT_EQ(session.command("syncCheats", "off", cheat_sets(false))["name"],
                                    "commandSucceeded");
                          return cheat_sets(true);
                      },
                      [](const FixturePictureMarks& marks, std::uint32_t, auto) {
                          return marks.cheats == 1;
                      }},
        // Two frames of run-ahead show the picture two frames past the real
        // one; once it is off the counter goes back by two, so a picture from
        // before the change that follows the reply shows as a step back.
        PictureChange{"setRunAhead", "audio=none\n", "setRunAhead",
                      [](FrameOrderE2e&, LibretroSession& session) {
                          EXPECT_EQ(session.command("setRunAhead", "on", {{"frames", 2}})["name"],
                                    "commandSucceeded");
                          return Json{{"frames", 0}};
                      },
                      [](const FixturePictureMarks& marks, std::uint32_t,
                         std::optional<std::uint32_t> previous) {
                          return !previous || marks.counter > *previous;
                      }}),
    [](const ::testing::TestParamInfo<PictureChange>& change) { return change.param.name; });

}  // namespace
}  // namespace lk::e2e
