// Our Dreamcast probe disc played through the real binary on flycast built
// from its public source, booting on the core's built-in BIOS. The probe
// draws colour bars, a frame counter that steps at every vertical blank, the
// pad's button word and a region coloured by the pad's A and B buttons, and
// plays a tone while A is held (tests/fixtures/roms/dreamcast/main.c has the
// layout), so the delivered pictures and sound show lost, stale and extra
// frames, input, screenshots, states and pauses as the console saw them.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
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

const std::string kDisc = LK_DREAMCAST_PROBE_PATH;  // empty when the probe was not built

// ---- Reading the probe's picture (drawn at 640x480; scaled if delivered otherwise).

FrameImage::Pixel probe_pixel(const FrameImage& image, std::uint32_t x, std::uint32_t y) {
    return image.at(x * image.width / 640, y * image.height / 480);
}

bool is_white(const FrameImage::Pixel& p) {
    return p.r >= 200 && p.g >= 200 && p.b >= 200;
}
bool is_black(const FrameImage::Pixel& p) {
    return p.r <= 40 && p.g <= 40 && p.b <= 40;
}

// A row of cells, white for 1 and black for 0, least significant bit first;
// nothing when a cell is neither (no probe picture yet).
std::optional<std::uint32_t> read_cells(const FrameImage& image, int count, std::uint32_t x,
                                        std::uint32_t step, std::uint32_t y) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        const auto p = probe_pixel(image, x + step * static_cast<std::uint32_t>(i), y);
        if (is_white(p)) {
            value |= 1u << i;
        } else if (!is_black(p)) {
            return std::nullopt;
        }
    }
    return value;
}

std::optional<std::uint32_t> frame_counter(const FrameImage& image) {
    return read_cells(image, 32, 10, 20, 420);
}

// The pad's buttons as the console read them: bit 1 B, bit 2 A, bit 3 Start.
std::optional<std::uint32_t> button_word(const FrameImage& image) {
    return read_cells(image, 16, 250, 24, 312);
}

enum class Region { red, green, blue, other };

Region pad_region(const FrameImage& image) {
    const auto p = probe_pixel(image, 120, 300);
    if (p.r >= 200 && p.g <= 40 && p.b <= 40) {
        return Region::red;
    }
    if (p.r <= 40 && p.g >= 200 && p.b <= 40) {
        return Region::green;
    }
    if (p.r <= 40 && p.g <= 40 && p.b >= 200) {
        return Region::blue;
    }
    return Region::other;
}

// White, yellow, cyan, green, magenta, red, blue and black bars over the top.
bool shows_colour_bars(const FrameImage& image) {
    static constexpr std::uint8_t kBars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                                 {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    for (std::uint32_t i = 0; i < 8; ++i) {
        const auto p = probe_pixel(image, 80 * i + 40, 100);
        const std::uint8_t channels[3] = {p.r, p.g, p.b};
        for (int c = 0; c < 3; ++c) {
            if ((kBars[i][c] != 0) != (channels[c] >= 200) ||
                (kBars[i][c] == 0 && channels[c] > 40)) {
                return false;
            }
        }
    }
    return true;
}

// One finished segment of the clip recorder's replay buffer: its pictures and
// the left channel of its interleaved 16-bit stereo PCM.
struct Segment {
    std::vector<FrameImage> pictures;
    std::vector<std::int16_t> left;

    [[nodiscard]] int peak() const {
        int peak = 0;
        for (const std::int16_t s : left) {
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        }
        return peak;
    }
    // Samples per period of the sound: twice the mean distance between its
    // sign changes (silence before or after the sound does not count).
    [[nodiscard]] double period() const {
        std::vector<std::size_t> changes;
        for (std::size_t i = 1; i < left.size(); ++i) {
            if ((left[i - 1] < 0) != (left[i] < 0)) {
                changes.push_back(i);
            }
        }
        if (changes.size() < 2) {
            return 0.0;
        }
        return 2.0 * static_cast<double>(changes.back() - changes.front()) /
               static_cast<double>(changes.size() - 1);
    }
    [[nodiscard]] bool all_show(Region region) const {
        return !pictures.empty() &&
               std::all_of(pictures.begin(), pictures.end(),
                           [&](const FrameImage& p) { return pad_region(p) == region; });
    }
};

// The finished segments in `cache`, oldest first (the newest is still being written).
std::vector<Segment> finished_segments(const fs::path& cache) {
    std::vector<Segment> segments;
    for (ReplaySegment& segment : ReplaySegment::finished_in(cache)) {
        segments.push_back(Segment{std::move(segment.pictures), segment.left()});
    }
    return segments;
}

struct Frame {
    std::uint64_t index = 0;
    FrameImage image;
    std::optional<std::uint32_t> counter;
};

// A runner playing the probe disc on flycast, holding buttons as a shell does.
class DreamcastSession : public HeldInputSession<Frame> {
  public:
    explicit DreamcastSession(const fs::path& core)
        : HeldInputSession(environment(core), {.reply = seconds(60), .frame = seconds(30)}) {}

    static std::map<std::string, std::string> environment(const fs::path& core) {
        return {
            {"LUMENKITE_USE_LIBRETRO_CORES", "1"},
            {"LUMENKITE_CORE_BUNDLE_DIR", core.parent_path().string()},
            {"LUMENKITE_AUDIO_SINK", "null"},
            // No frame is skipped for the event rate, so frameIndex counts the core's frames.
            {"LUMENKITE_VIDEO_FRAME_RATE", "1000000"},
        };
    }

    Json load(std::vector<Json>* events = nullptr,
              const Json& payload = load_payload("flycast", "dreamcast", kDisc)) {
        return command("loadRom", "dreamcast", payload, events);
    }

    // The first frame that shows the probe running (the BIOS boots first).
    std::optional<Frame> booted() {
        return frame_where([](const Frame& f) { return f.counter && shows_colour_bars(f.image); },
                           600);
    }

    // Pauses, then reads every frame already on its way and returns the last.
    std::optional<Frame> pause() {
        EXPECT_EQ(command("pause", "pause", Json::object())["name"], "commandSucceeded");
        std::optional<Frame> last = last_;
        while (auto frame = next_frame(milliseconds(1500))) {
            last = std::move(frame);
        }
        return last;
    }

    void resume() {
        send_held();
        EXPECT_EQ(command("resume", "resume", Json::object())["name"], "commandSucceeded");
    }

    // Ends the session and the process the way a shell does; the exit status.
    int shut_down() {
        runner().close_stdin();
        while (runner().read_line(milliseconds(200))) {
        }
        return runner().wait_for_exit(seconds(60));
    }

  private:
    Frame to_frame(std::uint64_t index, FrameImage image) override {
        Frame frame{index, std::move(image), {}};
        frame.counter = frame_counter(frame.image);
        last_ = frame;
        return frame;
    }

    std::optional<Frame> last_;
};

class DreamcastE2e : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef LK_SANITIZED_BUILD
        GTEST_SKIP() << "flycast runs in the normal build only (too slow under sanitizers)";
#endif
        if (kDisc.empty()) {
            GTEST_SKIP() << "the Dreamcast probe was not built (needs gcc-12-sh4-linux-gnu)";
        }
    }
};

// Frames of one session after the probe shows: each frame's counter is ahead
// of the previous one's by at least the distance between their indexes, so no
// frame is delivered twice, out of order or stale. (It may be further ahead:
// a slow GPU readback makes the runner skip the readbacks of a few frames.)
void expect_fresh_frames(DreamcastSession& session, int frames) {
    auto previous = session.next_frame();
    ASSERT_TRUE(previous && previous->counter);
    for (int i = 0; i < frames; ++i) {
        auto frame = session.next_frame();
        ASSERT_TRUE(frame) << session.runner().stderr_text();
        ASSERT_TRUE(frame->counter) << "frame " << frame->index << " shows no counter";
        ASSERT_GT(frame->index, previous->index);
        const auto steps = static_cast<std::int64_t>(*frame->counter) - *previous->counter;
        EXPECT_GE(steps, static_cast<std::int64_t>(frame->index - previous->index))
            << "frames " << previous->index << " and " << frame->index << " show counters "
            << *previous->counter << " and " << *frame->counter;
        previous = std::move(frame);
    }
}

TEST_F(DreamcastE2e, BootsOnTheBuiltInBiosAndDeliversFreshFrames) {
    LK_REQUIRE_SOURCE_CORE(core, "flycast_libretro.so");
    DreamcastSession session(core);
    std::vector<Json> events;
    ASSERT_EQ(session.load(&events)["name"], "commandSucceeded") << session.runner().stderr_text();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["name"], "romLoaded");

    auto first = session.booted();
    ASSERT_TRUE(first) << "the probe never showed; stderr: " << session.runner().stderr_text();
    EXPECT_EQ(first->image.width, 640u);
    EXPECT_EQ(first->image.height, 480u);
    EXPECT_EQ(pad_region(first->image), Region::red) << "nothing is held";
    EXPECT_EQ(button_word(first->image), 0u);
    expect_fresh_frames(session, 30);

    EXPECT_EQ(session.shut_down(), 0) << session.runner().stderr_text();
}

TEST_F(DreamcastE2e, HeldButtonsReachThePadInPortA) {
    LK_REQUIRE_SOURCE_CORE(core, "flycast_libretro.so");
    DreamcastSession session(core);
    ASSERT_EQ(session.load()["name"], "commandSucceeded") << session.runner().stderr_text();
    ASSERT_TRUE(session.booted()) << session.runner().stderr_text();

    // flycast maps buttons by position: the shell's A (right face button) is
    // the pad's B, the shell's B (bottom) is the pad's A.
    struct Case {
        std::vector<std::string> buttons;
        Region region;
        std::uint32_t word;
    };
    const Case cases[] = {
        {{"a"}, Region::blue, 1u << 1},
        {{"b"}, Region::green, 1u << 2},
        {{"a", "b"}, Region::green, (1u << 1) | (1u << 2)},
        {{"start"}, Region::red, 1u << 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buttons.back() + " with " + std::to_string(c.buttons.size()) + " held");
        session.hold(c.buttons);
        auto pressed = session.frame_where(
            [&](const Frame& f) { return button_word(f.image) == c.word; }, 120);
        ASSERT_TRUE(pressed) << "the pad never reported the held buttons";
        EXPECT_EQ(pad_region(pressed->image), c.region);
        session.hold({});
        auto released =
            session.frame_where([](const Frame& f) { return button_word(f.image) == 0u; }, 120);
        ASSERT_TRUE(released) << "the buttons were never released";
        EXPECT_EQ(pad_region(released->image), Region::red);
    }
    EXPECT_EQ(session.shut_down(), 0) << session.runner().stderr_text();
}

TEST_F(DreamcastE2e, PauseStopsTheConsoleAndTheScreenshotIsTheLastPicture) {
    LK_REQUIRE_SOURCE_CORE(core, "flycast_libretro.so");
    TempDir dir;
    DreamcastSession session(core);
    ASSERT_EQ(session.load()["name"], "commandSucceeded") << session.runner().stderr_text();
    ASSERT_TRUE(session.booted()) << session.runner().stderr_text();

    auto last = session.pause();
    ASSERT_TRUE(last && last->counter);
    EXPECT_TRUE(session.runner().stays_quiet(milliseconds(1500))) << "frames while paused";

    const std::string shot = dir.file("shot.png");
    ASSERT_EQ(session.command("captureScreenshot", "shot", {{"screenshotFilePath", shot}})["name"],
              "commandSucceeded");
    auto picture = decode_png(read_file(shot));
    ASSERT_TRUE(picture);
    EXPECT_EQ(frame_counter(*picture), last->counter)
        << "the screenshot is not the last delivered picture";
    EXPECT_TRUE(*picture == last->image) << "the screenshot differs from the last frameReady";

    // The console did not run while paused, and runs one vertical blank per
    // frame: the next picture is the next frame, by index and by the probe's
    // own count.
    session.resume();
    auto next = session.next_frame();
    ASSERT_TRUE(next && next->counter);
    EXPECT_EQ(next->index, last->index + 1);
    EXPECT_EQ(*next->counter, *last->counter + 1);

    EXPECT_EQ(session.shut_down(), 0) << session.runner().stderr_text();
}

TEST_F(DreamcastE2e, LoadingAStateTakesTheConsoleBackToIt) {
    LK_REQUIRE_SOURCE_CORE(core, "flycast_libretro.so");
    TempDir dir;
    const std::string state = dir.file("probe.state");
    DreamcastSession session(core);
    ASSERT_EQ(session.load()["name"], "commandSucceeded") << session.runner().stderr_text();
    ASSERT_TRUE(session.booted()) << session.runner().stderr_text();

    auto paused_at = session.pause();
    ASSERT_TRUE(paused_at && paused_at->counter);
    const std::string preview = dir.file("preview.png");
    ASSERT_EQ(
        session.command(
            "saveState", "save",
            {{"slotId", "1"}, {"stateFilePath", state}, {"previewFilePath", preview}})["name"],
        "commandSucceeded")
        << session.runner().stderr_text();
    EXPECT_GT(fs::file_size(state), 0u);
    // The preview shows the console as saved.
    const auto preview_picture = decode_png(read_file(preview));
    ASSERT_TRUE(preview_picture);
    const auto saved = frame_counter(*preview_picture);
    ASSERT_TRUE(saved) << "the preview shows no counter";
    EXPECT_EQ(saved, paused_at->counter) << "the last frame before the pause was not delivered";

    session.resume();
    auto later = session.frame_where(
        [&](const Frame& f) { return f.counter && *f.counter >= *saved + 30; }, 600);
    ASSERT_TRUE(later) << "the probe did not count on after the save";

    session.pause();
    ASSERT_EQ(
        session.command("loadState", "load", {{"slotId", "1"}, {"stateFilePath", state}})["name"],
        "commandSucceeded")
        << session.runner().stderr_text();
    session.resume();
    // The first picture after loading is the frame that follows the saved
    // one: one vertical blank on from it.
    auto after = session.next_frame();
    ASSERT_TRUE(after && after->counter);
    EXPECT_EQ(*after->counter, *saved + 1)
        << "saved at " << *saved << ", played on to " << *later->counter;
    expect_fresh_frames(session, 10);

    EXPECT_EQ(session.shut_down(), 0) << session.runner().stderr_text();
}

TEST_F(DreamcastE2e, CloseAndASecondLoadStartTheDiscAfresh) {
    LK_REQUIRE_SOURCE_CORE(core, "flycast_libretro.so");
    DreamcastSession session(core);
    ASSERT_EQ(session.load()["name"], "commandSucceeded") << session.runner().stderr_text();
    auto first = session.booted();
    ASSERT_TRUE(first) << session.runner().stderr_text();
    // Far enough that a new console's first picture, however late a busy
    // machine delivers it, is plainly earlier.
    auto played = session.frame_where(
        [&](const Frame& f) { return f.counter && *f.counter >= *first->counter + 200; }, 1200);
    ASSERT_TRUE(played);

    std::vector<Json> events;
    ASSERT_EQ(session.command("closeRom", "close", Json::object(), &events)["name"],
              "commandSucceeded")
        << session.runner().stderr_text();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["name"], "romClosed");
    // Pictures the old console sent before it closed are not the new one's.
    session.drop_pending_frames();

    // The same disc again: a new console that boots and counts from the start.
    ASSERT_EQ(session.load()["name"], "commandSucceeded") << session.runner().stderr_text();
    auto again = session.booted();
    ASSERT_TRUE(again) << "no probe picture after loading again; stderr: "
                       << session.runner().stderr_text();
    EXPECT_LT(*again->counter, *played->counter) << "the old console went on";
    expect_fresh_frames(session, 10);

    EXPECT_EQ(session.shut_down(), 0) << session.runner().stderr_text();
}

TEST_F(DreamcastE2e, TheToneSoundsWhileAIsHeldAndSilenceOtherwise) {
    LK_REQUIRE_SOURCE_CORE(core, "flycast_libretro.so");
    TempDir dir;
    const fs::path cache = dir.file("clips");
    DreamcastSession session(core);
    Json payload = load_payload("flycast", "dreamcast", kDisc);
    // The replay buffer keeps the game's PCM in 2-second segment files; the
    // launcher is needed only to encode a clip, which this test never asks for.
    payload["clipRecordingSettings"] = {
        {"cacheDirectoryPath", cache.string()},
        {"quality", "high"},
        {"replayBufferEnabled", true},
        {"replayLengthSeconds", 30},
        {"gstreamerRuntime", {{"launchExecutablePath", "/bin/false"}}}};
    ASSERT_EQ(session.load(nullptr, payload)["name"], "commandSucceeded")
        << session.runner().stderr_text();
    auto first = session.booted();
    ASSERT_TRUE(first) << session.runner().stderr_text();

    // Quiet, then A (the shell's B) held, then quiet again, each for four
    // segments' worth of the console's frames.
    constexpr std::uint32_t kPhase = 4 * 2 * 60;
    const std::uint32_t start = *first->counter;
    auto played_to = [&](std::uint32_t count) {
        return session.frame_where(
            [&](const Frame& f) { return f.counter && *f.counter >= start + count; }, 6000);
    };
    ASSERT_TRUE(played_to(kPhase));
    session.hold({"b"});
    ASSERT_TRUE(played_to(2 * kPhase));
    session.hold({});
    ASSERT_TRUE(played_to(3 * kPhase));

    const std::vector<Segment> segments = finished_segments(cache);
    int quiet = 0;
    int loud = 0;
    // A segment's pictures are samples (a busy machine drops some), its sound
    // is whole: a quiet-looking segment beside a held one may still hold the
    // tone's first or last moments, so only quiet segments between quiet
    // neighbours are judged quiet.
    const auto quiet_at = [&](std::size_t i) {
        return i >= segments.size() || segments[i].all_show(Region::red);
    };
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& segment = segments[i];
        SCOPED_TRACE("segment " + std::to_string(i));
        if (quiet_at(i) && (i == 0 || quiet_at(i - 1)) && quiet_at(i + 1)) {
            ++quiet;
            EXPECT_EQ(segment.peak(), 0) << "sound while nothing is held";
        } else if (segment.all_show(Region::green)) {
            ++loud;
            EXPECT_GE(segment.peak(), 2000) << "no tone while A is held";
            // 100 samples per period at 44.1 kHz: a 441 Hz square wave.
            EXPECT_NEAR(segment.period(), 100.0, 5.0);
        }
    }
    EXPECT_GE(quiet, 2);
    EXPECT_GE(loud, 1);
    EXPECT_EQ(session.shut_down(), 0) << session.runner().stderr_text();
}

}  // namespace
}  // namespace lk::e2e
