#include "runtime/run_ahead.hpp"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lk {
namespace {

// A core whose whole state is its frame counter. Every frame run is recorded
// with the outputs that were on; a restore may be told to be inexact.
class CountingCore final : public RunAheadCore {
  public:
    struct Run {
        std::uint64_t frame;
        bool video;
        bool audio;
        bool operator==(const Run&) const = default;
    };

    Status serialize_state(std::vector<std::uint8_t>& out) override {
        if (refuse_save) {
            return fail("core refused to serialize state");
        }
        out.resize(sizeof frame);
        std::memcpy(out.data(), &frame, sizeof frame);
        return {};
    }
    Status unserialize_state(std::span<const std::uint8_t> state) override {
        std::memcpy(&frame, state.data(), sizeof frame);
        frame += inexact_by;
        ++restores;
        return {};
    }
    void run_frame() override { runs.push_back({++frame, video, audio}); }
    void set_outputs(bool video_on, bool audio_on) override {
        video = video_on;
        audio = audio_on;
    }

    std::uint64_t frame = 0;
    std::uint64_t inexact_by = 0;
    bool refuse_save = false;
    int restores = 0;
    bool video = true;
    bool audio = true;
    std::vector<Run> runs;
};

TEST(RunAhead, EachDisplayedFrameShowsTheFutureAndPlaysOnlyTheRealSound) {
    CountingCore core;
    RunAhead ahead;
    ahead.set_frames(3);
    for (int displayed = 0; displayed < 12; ++displayed) {
        ASSERT_TRUE(ahead.run_frame(core));
    }
    ASSERT_TRUE(ahead.active());
    // Real frame n runs with sound and no picture, n+1 and n+2 with neither,
    // n+3 with its picture only; then the core is back at n.
    for (std::uint64_t real = 1; real <= 12; ++real) {
        const std::size_t at = (real - 1) * 4;
        ASSERT_EQ(core.runs[at], (CountingCore::Run{real, false, true})) << real;
        ASSERT_EQ(core.runs[at + 1], (CountingCore::Run{real + 1, false, false})) << real;
        ASSERT_EQ(core.runs[at + 2], (CountingCore::Run{real + 2, false, false})) << real;
        ASSERT_EQ(core.runs[at + 3], (CountingCore::Run{real + 3, true, false})) << real;
    }
    EXPECT_EQ(core.frame, 12u);
    EXPECT_TRUE(core.video && core.audio) << "outputs left off after the frame";
}

TEST(RunAhead, AnInexactRestoreOrAFailedSaveTurnsItOff) {
    struct Case {
        const char* name;
        std::uint64_t inexact_by;
        bool refuse_save;
        const char* message;
    };
    const Case cases[] = {
        {"inexact", 1, false,
         "Run-ahead was turned off: the core does not restore its state exactly."},
        {"refused", 0, true, "Run-ahead was turned off: core refused to serialize state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingCore core;
        core.inexact_by = c.inexact_by;
        core.refuse_save = c.refuse_save;
        RunAhead ahead;
        ahead.set_frames(1);
        auto ran = ahead.run_frame(core);
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().display_chain(), c.message);
        EXPECT_FALSE(ahead.active());
        EXPECT_TRUE(core.video && core.audio);
        // The real frame's sound was played either way.
        EXPECT_TRUE(core.runs.front().audio);
    }
}

TEST(RunAhead, OnlyTheFirstFramesPayForTheExactnessCheck) {
    CountingCore core;
    RunAhead ahead;
    ahead.set_frames(1);
    for (std::uint32_t i = 0; i < RunAhead::kExactnessCheckFrames; ++i) {
        ASSERT_TRUE(ahead.run_frame(core));
    }
    // A restore that goes wrong later is no longer looked for.
    core.inexact_by = 1;
    EXPECT_TRUE(ahead.run_frame(core));
    // Setting it again checks again.
    ahead.set_frames(2);
    EXPECT_FALSE(ahead.run_frame(core));
}

}  // namespace
}  // namespace lk
