// Kitebreak, our own GBA game, played through the real binary on the Debian
// mgba core: the title screen, Start and the d-pad, the same pictures for the
// same inputs (across processes and after loading a state), and sound effects
// seen in the PCM that the clip recorder keeps.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_payloads.hpp"
#include "fixture_core_bundle.hpp"
#include "frame_image.hpp"
#include "held_input_session.hpp"
#include "replay_segment.hpp"
#include "runner_process.hpp"

namespace lk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const std::string kRom = LK_KITEBREAK_ROM_PATH;

// Where the game draws things (its own layout, in GBA pixels).
constexpr std::uint32_t kPaddleRow = 147;  // inside the paddle's 5 rows from y = 146
constexpr std::uint32_t kPaddleCentreX = 120;

bool is_paddle_colour(const FrameImage::Pixel& p) {
    return p.r >= 100 && p.r <= 170 && p.g >= 220 && p.b >= 220;  // light cyan
}

// Left edge of the paddle, found by its colour on one of its rows.
std::optional<std::uint32_t> paddle_left(const FrameImage& image) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
        if (is_paddle_colour(image.at(x, kPaddleRow))) {
            return x;
        }
    }
    return std::nullopt;
}

// The title panel's orange frame runs down the left at x = 16.
bool shows_title(const FrameImage& image) {
    const auto p = image.at(16, 100);
    return p.r >= 220 && p.g >= 140 && p.g <= 200 && p.b <= 80;
}

// In play, "SCORE" is written in white at the top left, where the title has
// nothing, and the side walls are slate blue.
bool shows_playfield(const FrameImage& image) {
    const auto wall = image.at(1, 100);
    if (shows_title(image) || wall.b < wall.r + 40 || wall.b > 200) {
        return false;
    }
    for (std::uint32_t y = 3; y < 10; ++y) {
        for (std::uint32_t x = 4; x < 34; ++x) {
            const auto p = image.at(x, y);
            if (p.r >= 240 && p.g >= 240 && p.b >= 240) {
                return true;
            }
        }
    }
    return false;
}

// The six score digits at the top left, as raw pixels.
std::vector<std::uint8_t> score_pixels(const FrameImage& image) {
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t y = 3; y < 10; ++y) {
        const auto row = image.rgba.begin() + (y * image.width + 40) * 4;
        pixels.insert(pixels.end(), row, row + 36 * 4);
    }
    return pixels;
}

std::uint64_t picture_hash(const FrameImage& image) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (const std::uint8_t byte : image.rgba) {
        hash = (hash ^ byte) * 1099511628211ull;
    }
    return hash;
}

struct Frame {
    std::uint64_t index = 0;
    FrameImage image;
};

// A runner playing Kitebreak on mgba, holding buttons as a shell does.
class KitebreakSession : public HeldInputSession<Frame> {
  public:
    explicit KitebreakSession(std::map<std::string, std::string> extra = {})
        : HeldInputSession(environment(std::move(extra)),
                           {.reply = seconds(30), .frame = seconds(10)}) {}

    static std::map<std::string, std::string> environment(
        std::map<std::string, std::string> extra) {
        extra.emplace("LUMENKITE_USE_LIBRETRO_CORES", "1");
        extra.emplace("LUMENKITE_CORE_BUNDLE_DIR", real_cores_dir());
        extra.emplace("LUMENKITE_AUDIO_SINK", "null");
        // No frame is skipped for the event rate, so frameIndex counts the core's frames.
        extra.emplace("LUMENKITE_VIDEO_FRAME_RATE", "1000000");
        return extra;
    }

    Json load(Json payload = load_payload("mgba", "gba", kRom)) {
        return command("loadRom", "kitebreak", payload);
    }

    // Half speed: fewer frames for the PNG worker to encode, so fewer are
    // replaced on a busy machine and more indexes reach the test.
    void half_speed() {
        EXPECT_EQ(command("setPlaybackSpeed", "speed", {{"playbackSpeedRatio", 0.5}})["name"],
                  "commandSucceeded");
    }

    void skip_frames(int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(next_frame()) << runner().stderr_text();
        }
    }

    void pause() {
        EXPECT_EQ(command("pause", "pause", Json::object())["name"], "commandSucceeded");
    }

    // Reads every frame already on its way (call while paused) and returns the
    // index the next frame will have.
    std::uint64_t settle() {
        drop_pending_frames();
        while (next_frame(milliseconds(400))) {
        }
        return highest_index_ ? *highest_index_ + 1 : 0;
    }

    // Resumes and returns the pictures of the next `count` frames by their
    // distance from `first`, the index of the first frame after resuming.
    std::map<std::uint64_t, std::uint64_t> resume_and_record(std::uint64_t first, int count) {
        send_held();
        EXPECT_EQ(command("resume", "resume", Json::object())["name"], "commandSucceeded");
        std::map<std::uint64_t, std::uint64_t> pictures;
        while (auto frame = next_frame()) {
            if (frame->index >= first + static_cast<std::uint64_t>(count)) {
                break;
            }
            EXPECT_GE(frame->index, first);
            pictures[frame->index - first] = picture_hash(frame->image);
            last_paddle_left = paddle_left(frame->image);
        }
        return pictures;
    }

    std::optional<std::uint32_t> last_paddle_left;

  private:
    Frame to_frame(std::uint64_t index, FrameImage image) override {
        highest_index_ = std::max(highest_index_.value_or(0), index);
        return Frame{index, std::move(image)};
    }

    std::optional<std::uint64_t> highest_index_;
};

class KitebreakE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(fs::path(real_cores_dir()) / "mgba_libretro.so")) {
            FAIL() << "mgba_libretro.so is missing from " << real_cores_dir()
                   << "; run scripts/fetch-test-cores.sh " << real_cores_dir();
        }
    }

    // From the title into a game, with the ball waiting on the paddle.
    static void start_game(KitebreakSession& session) {
        ASSERT_TRUE(session.frame_where([](const Frame& f) { return shows_title(f.image); }, 120))
            << "no title screen";
        session.hold({"start"});
        ASSERT_TRUE(
            session.frame_where([](const Frame& f) { return shows_playfield(f.image); }, 120))
            << "Start did not begin a game";
        session.hold({});
    }
};

TEST_F(KitebreakE2e, StartLeavesTheTitleAndTheDpadMovesThePaddle) {
    KitebreakSession session;
    ASSERT_EQ(session.load()["name"], "commandSucceeded") << session.runner().stderr_text();
    start_game(session);
    session.skip_frames(5);
    auto served = session.next_frame();
    ASSERT_TRUE(served);
    EXPECT_TRUE(shows_playfield(served->image));
    const auto centre = paddle_left(served->image);
    ASSERT_TRUE(centre) << "no paddle on the playfield";
    EXPECT_NEAR(*centre + 16.0, kPaddleCentreX, 2.0) << "a new game serves from the middle";

    struct Case {
        std::vector<std::string> buttons;
        int direction;  // +1 right, -1 left
    };
    const Case cases[] = {{{"right"}, +1}, {{"left"}, -1}, {{"left", "b"}, -1}, {{"right"}, +1}};
    std::uint32_t before = *centre;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buttons.back());
        session.hold(c.buttons);
        auto moved = session.frame_where(
            [&](const Frame& f) {
                const auto x = paddle_left(f.image);
                return x && (c.direction > 0 ? *x >= before + 20 : *x + 20 <= before);
            },
            90);
        ASSERT_TRUE(moved) << "the paddle did not move 20 pixels from " << before;
        session.hold({});
        session.skip_frames(3);  // a release may take a frame or two to arrive
        auto still = session.next_frame();
        ASSERT_TRUE(still);
        before = paddle_left(still->image).value_or(0);
        EXPECT_TRUE(shows_playfield(still->image));
    }
}

TEST_F(KitebreakE2e, SameInputsGiveTheSamePicturesAcrossRunsAndAfterLoadingAState) {
    TempDir dir;
    const std::string state = dir.file("kitebreak.state");
    constexpr std::uint64_t kBootFrames =
        160;  // the title's demo serves and breaks bricks meanwhile

    // Two processes from power-on without input: the same picture at each frame
    // index. A busy machine drops frames in each run independently, so reading
    // goes on past kBootFrames until enough indices were seen by both.
    constexpr int kWanted = 30;
    constexpr std::uint64_t kLastBootFrame = 1200;
    std::map<std::uint64_t, std::uint64_t> boot[2];
    std::set<std::uint64_t> distinct;
    int compared = 0;
    {
        KitebreakSession first;
        KitebreakSession second;
        ASSERT_EQ(first.load()["name"], "commandSucceeded");
        ASSERT_EQ(second.load()["name"], "commandSucceeded");
        first.half_speed();
        second.half_speed();
        // Read both in turns, so neither waits on a full pipe.
        std::uint64_t reached[2] = {0, 0};
        while (std::min(reached[0], reached[1]) < kBootFrames ||
               (compared < kWanted && std::max(reached[0], reached[1]) < kLastBootFrame)) {
            for (int run = 0; run < 2; ++run) {
                auto frame = (run == 0 ? first : second).next_frame();
                ASSERT_TRUE(frame);
                reached[run] = frame->index;
                const std::uint64_t hash = picture_hash(frame->image);
                boot[run][frame->index] = hash;
                if (auto other = boot[1 - run].find(frame->index); other != boot[1 - run].end()) {
                    EXPECT_EQ(hash, other->second) << "frame " << frame->index;
                    distinct.insert(hash);
                    ++compared;
                }
            }
        }
    }
    EXPECT_GE(compared, kWanted) << "too few frames at the same index in both runs";
    EXPECT_GE(distinct.size(), 10u) << "the title's demo should keep the picture moving";

    // In a game steered right and launched, with the ball in flight: save, play
    // on, load, play on again; then the same from the file in a new process.
    // Nothing is held while the pictures are compared: a held button is
    // released by the runner when the shell falls silent for 250 ms, which a
    // busy machine can cause at any frame.
    constexpr int kReplayFrames = 30;
    std::map<std::uint64_t, std::uint64_t> after_save;
    std::map<std::uint64_t, std::uint64_t> after_load;
    std::optional<std::uint32_t> paddle_after_save;
    {
        KitebreakSession session;
        ASSERT_EQ(session.load()["name"], "commandSucceeded");
        session.half_speed();
        start_game(session);
        session.hold({"right"});
        session.skip_frames(8);
        session.hold({"right", "a"});
        session.skip_frames(6);
        session.hold({});
        session.skip_frames(20);
        session.pause();
        ASSERT_EQ(session.command("saveState", "save",
                                  {{"slotId", "1"},
                                   {"stateFilePath", state},
                                   {"previewFilePath", dir.file("kitebreak.png")}})["name"],
                  "commandSucceeded");
        after_save = session.resume_and_record(session.settle(), kReplayFrames);
        paddle_after_save = session.last_paddle_left;

        session.pause();
        ASSERT_EQ(session.command("loadState", "load",
                                  {{"slotId", "1"}, {"stateFilePath", state}})["name"],
                  "commandSucceeded");
        after_load = session.resume_and_record(session.settle(), kReplayFrames);
    }
    std::map<std::uint64_t, std::uint64_t> other_process;
    {
        KitebreakSession session;
        Json payload = load_payload("mgba", "gba", kRom);
        payload["startPaused"] = true;
        ASSERT_EQ(session.load(payload)["name"], "commandSucceeded");
        session.half_speed();
        ASSERT_EQ(session.command("loadState", "load",
                                  {{"slotId", "1"}, {"stateFilePath", state}})["name"],
                  "commandSucceeded");
        other_process = session.resume_and_record(session.settle(), kReplayFrames);
    }

    ASSERT_TRUE(paddle_after_save);
    EXPECT_GT(*paddle_after_save, kPaddleCentreX)
        << "the state should keep the paddle steered right";
    for (const auto* replay : {&after_load, &other_process}) {
        SCOPED_TRACE(replay == &after_load ? "after loadState" : "in another process");
        int matched = 0;
        for (const auto& [offset, hash] : *replay) {
            if (auto original = after_save.find(offset); original != after_save.end()) {
                EXPECT_EQ(hash, original->second) << offset << " frames after resuming";
                ++matched;
            }
        }
        EXPECT_GE(matched, kReplayFrames / 3);
    }
}

TEST_F(KitebreakE2e, TheTitleIsSilentAndHitsAreHeard) {
    TempDir dir;
    const std::string cache = dir.file("clips");
    KitebreakSession session;
    Json payload = load_payload("mgba", "gba", kRom);
    // The replay buffer keeps the game's PCM in segment files; the launcher is
    // needed only to encode a clip, which this test never asks for.
    payload["clipRecordingSettings"] = {
        {"cacheDirectoryPath", cache},
        {"quality", "high"},
        {"replayBufferEnabled", true},
        {"replayLengthSeconds", 30},
        {"gstreamerRuntime", {{"launchExecutablePath", "/bin/false"}}}};
    ASSERT_EQ(session.load(payload)["name"], "commandSucceeded") << session.runner().stderr_text();
    session.skip_frames(300);  // two 2-second segments of title and more
    start_game(session);
    session.skip_frames(10);
    session.hold({"a"});
    session.skip_frames(6);
    session.hold({});
    auto first = session.next_frame();
    ASSERT_TRUE(first);
    const auto score = score_pixels(first->image);
    ASSERT_TRUE(session.frame_where(
        [&](const Frame& f) { return shows_playfield(f.image) && score_pixels(f.image) != score; },
        900))
        << "no brick broke";
    session.skip_frames(180);  // let the segment with the hit finish

    const std::vector<ReplaySegment> segments = ReplaySegment::finished_in(cache);
    ASSERT_GE(segments.size(), 2u);
    // Every segment of the title alone is silent: the demo plays without sound.
    int title_segments = 0;
    for (const ReplaySegment& segment : segments) {
        const bool only_title =
            !segment.pictures.empty() &&
            std::none_of(segment.pictures.begin(), segment.pictures.end(),
                         [](const FrameImage& picture) { return shows_playfield(picture); });
        if (!only_title) {
            break;
        }
        ++title_segments;
        EXPECT_TRUE(shows_title(segment.pictures.back()));
        EXPECT_FALSE(segment.samples.empty());
        EXPECT_EQ(segment.peak(), 0) << "sound on the title, segment " << title_segments;
    }
    EXPECT_GE(title_segments, 1);

    // The first picture with a changed score, and the sound around it.
    std::optional<std::size_t> hit_segment;
    const FrameImage* previous = nullptr;
    for (std::size_t s = 0; s < segments.size() && !hit_segment; ++s) {
        for (const FrameImage& picture : segments[s].pictures) {
            if (previous != nullptr && shows_playfield(*previous) && shows_playfield(picture) &&
                score_pixels(*previous) != score_pixels(picture)) {
                hit_segment = s;
                break;
            }
            previous = &picture;
        }
    }
    ASSERT_TRUE(hit_segment) << "the clip segments never show the score change";
    int peak = segments[*hit_segment].peak();
    if (*hit_segment + 1 < segments.size()) {
        peak = std::max(peak,
                        segments[*hit_segment + 1].peak());  // the sound may start in the next one
    }
    EXPECT_GE(peak, 2000) << "the hits around the first broken brick should be heard";
}

}  // namespace
}  // namespace lk::e2e
