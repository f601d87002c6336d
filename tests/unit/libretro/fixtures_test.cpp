// Checks that our test inputs are what they claim to be. The general fixture
// core (tests/fixtures/cores/lk_test_core.c) does what its header comment
// promises, read through the runner's own ABI declarations: the fixture
// declares the ABI independently, so these tests also cross-check the two.
// The GBA ROM carries a valid cartridge header.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "fixtures.hpp"
#include "libretro/core_api.hpp"
#include "test_frontend.hpp"

namespace lk {
namespace {

using test::core_journal;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Compared whole with ==, so each colour check in the tests below is a single EXPECT_EQ.
struct Rgb {
    unsigned r, g, b;
    bool operator==(const Rgb&) const = default;
};

// A pixel of the fixture's frame as 8-bit channels (low bits of 5/6-bit
// channels are zero because the core draws only full or zero intensity).
Rgb pixel(const test::RecordedFrame& frame, unsigned format, unsigned x, unsigned y) {
    // Rows start pitch bytes apart, so the padding at the end of each row is skipped.
    const std::uint8_t* row = frame.bytes.data() + y * frame.pitch;
    // Format 1 is xrgb8888: red in bits 16 to 23, green in 8 to 15, blue in 0 to 7. memcpy reads
    // the word without an aligned-pointer access.
    if (format == 1) {
        std::uint32_t word;
        std::memcpy(&word, row + x * 4, 4);
        return {(word >> 16) & 0xff, (word >> 8) & 0xff, word & 0xff};
    }
    std::uint16_t half;
    std::memcpy(&half, row + x * 2, 2);
    const unsigned value = half;
    // Format 2 is rgb565. A full 5-bit channel scales as 31*255/31 = 255, and a full 6-bit green
    // as 63*255/63 = 255.
    if (format == 2) {
        return {((value >> 11) & 0x1fu) * 255 / 31, ((value >> 5) & 0x3fu) * 255 / 63,
                (value & 0x1fu) * 255 / 31};
    }
    // Format 0 is 0rgb1555, read from bits 10, 5 and 0; the top bit is ignored.
    return {((value >> 10) & 0x1fu) * 255 / 31, ((value >> 5) & 0x1fu) * 255 / 31,
            (value & 0x1fu) * 255 / 31};
}

// The fixture core with a game loaded from the given ROM text.
class FixtureSession {
  public:
    // The frontend is attached before retro_init and load_game, so it is in place when the core
    // calls out from them; the options and disk tables the tests read are recorded by then.
    explicit FixtureSession(const std::string& rom_text, test::TestFrontend& frontend)
        : api_(std::move(*CoreApi::load(test::fixture_core("test_core")))) {
        frontend.attach(api_);
        api_.retro_init();
        // The ROM text is written to g.lktest in the temporary directory, and the load request is
        // built from that path.
        request_.emplace(
            std::move(*GameLoadRequest::from_path(dir_.write("g.lktest", rom_text), false)));
        loaded_ = api_.load_game(*request_).has_value();
        EXPECT_TRUE(loaded_);
    }
    // The game is unloaded before deinit, the reverse of the setup order.
    ~FixtureSession() {
        api_.retro_unload_game();
        api_.retro_deinit();
    }
    const CoreApi& api() const { return api_; }
    // Read by library path, which succeeds while api_ keeps the core loaded.
    std::string journal() const { return core_journal(test::fixture_core("test_core")); }

  private:
    // Declared first, so it is destroyed last, after the request that names a file inside it.
    test::TempDir dir_;
    CoreApi api_;
    // An optional, because the request can only be built in the constructor body, once the file
    // exists.
    std::optional<GameLoadRequest> request_;
    bool loaded_ = false;
};

TEST(TestCoreFixture, DrawsKnownPicturesInEveryPixelFormat) {
    struct Case {
        const char* directive;
        std::optional<unsigned> announced;
        unsigned drawn;
        std::size_t bytes_per_pixel;
    };
    // Each case gives the directive, the format the core announces (none for "unset"), the format
    // the frame is drawn in (xrgb8888 when unset) and its bytes per pixel.
    const Case cases[] = {
        {"0rgb1555", 0, 0, 2},
        {"xrgb8888", 1, 1, 4},
        {"rgb565", 2, 2, 2},
        {"unset", std::nullopt, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directive);
        test::TestFrontend frontend;
        FixtureSession session(std::string("pixel_format=") + c.directive + "\nwidth=80\n",
                               frontend);
        session.api().retro_run();
        // The second run, frame 1, is drawn with A held.
        frontend.joypad[0] = 1u << retro::joypad::kA;
        session.api().retro_run();

        EXPECT_EQ(frontend.pixel_format, c.announced);
        ASSERT_TRUE(frontend.frame.has_value());
        const auto& frame = *frontend.frame;
        EXPECT_EQ(frame.width, 80u);
        EXPECT_EQ(frame.height, 48u);
        // 16 bytes of padding per row: 80*2+16 = 176 for the 16-bit formats, and 80*4+16 = 336 for
        // xrgb8888.
        EXPECT_EQ(frame.pitch, 80 * c.bytes_per_pixel + 16);
        // The last byte of the first row falls in the padding, which holds 0xA5.
        EXPECT_EQ(frame.bytes[frame.pitch - 1], 0xA5) << "row padding";
        EXPECT_EQ(pixel(frame, c.drawn, 0, 0), (Rgb{255, 0, 0}));
        EXPECT_EQ(pixel(frame, c.drawn, 20, 10), (Rgb{0, 255, 0}));
        EXPECT_EQ(pixel(frame, c.drawn, 40, 23), (Rgb{0, 0, 255}));
        EXPECT_EQ(pixel(frame, c.drawn, 79, 0), (Rgb{255, 255, 255}));
        EXPECT_EQ(pixel(frame, c.drawn, 5, 30), (Rgb{255, 255, 0})) << "A held: yellow";
        // Frame counter 1 in the last row: bit 0 white, bit 1 black.
        EXPECT_EQ(pixel(frame, c.drawn, 0, 47), (Rgb{255, 255, 255}));
        EXPECT_EQ(pixel(frame, c.drawn, 1, 47), (Rgb{0, 0, 0}));
    }
}

TEST(TestCoreFixture, PlaysAKnownToneThroughBatchOrSingleSamples) {
    for (const char* style : {"batch", "sample"}) {
        SCOPED_TRACE(style);
        test::TestFrontend frontend;
        FixtureSession session(std::string("audio=") + style + "\n", frontend);
        session.api().retro_run();
        session.api().retro_run();
        // 44100/60 = 735 stereo frames per run; two runs of two channels give 2940 samples.
        ASSERT_EQ(frontend.audio.size(), 2u * 2 * 735) << "44100 Hz at 60 fps";
        // One batch call per run in batch style. In sample style there is one call per stereo
        // frame, 2*735 = 1470.
        EXPECT_EQ(frontend.batch_calls, std::string(style) == "batch" ? 2u : 0u);
        EXPECT_EQ(frontend.sample_calls, std::string(style) == "sample" ? 2u * 735 : 0u);
        for (std::size_t n : {0u, 25u, 100u, 1000u}) {
            // A 441 Hz sine of amplitude 8000, with the right channel at half the left. At n=25
            // the phase is 2π*441*25/44100 = π/2, so left is 8000 and right 4000; at n=100 and
            // n=1000 it is 0.
            const auto left = static_cast<std::int16_t>(
                std::lrint(8000.0 * std::sin(2.0 * M_PI * 441.0 * double(n) / 44100.0)));
            EXPECT_EQ(frontend.audio[2 * n], left);
            EXPECT_EQ(frontend.audio[2 * n + 1], left / 2);
        }
    }
}

TEST(TestCoreFixture, DeclaresOptionsInEveryStyleAndReadsThemBack) {
    for (const char* style : {"variables", "v1", "v1_intl", "v2", "v2_intl"}) {
        SCOPED_TRACE(style);
        test::TestFrontend frontend;
        // The frontend answers slow for lk_test_speed and nothing for lk_test_level.
        frontend.variables = {{"lk_test_speed", "slow"}};
        FixtureSession session(std::string("options=") + style + "\n", frontend);

        ASSERT_EQ(frontend.options.size(), 3u);
        EXPECT_EQ(frontend.options[0].key, "lk_test_speed");
        EXPECT_THAT(frontend.options[0].values, ElementsAre("normal", "fast", "slow"));
        EXPECT_THAT(frontend.options[2].values, ElementsAre("red", "green", "blue"));
        // Plain variables carry no default, so defaults are checked only for the other styles.
        if (std::string(style) != "variables") {
            EXPECT_EQ(frontend.options[0].default_value, "fast");
            EXPECT_EQ(frontend.options[1].default_value, "");
        }
        // Only the v2 styles declare categories.
        if (std::string(style).starts_with("v2")) {
            EXPECT_THAT(frontend.option_categories, ElementsAre("video"));
            EXPECT_EQ(frontend.options[2].category, "video");
        }
        const std::string journal = session.journal();
        // The journal shows the core read back the frontend's answer, and found lk_test_level
        // without a value.
        EXPECT_THAT(journal, HasSubstr("var lk_test_speed=slow"));
        EXPECT_THAT(journal, HasSubstr("var lk_test_level unset"));
    }
}

TEST(TestCoreFixture, OffersDiscControlTablesOfEachVersion) {
    {
        test::TestFrontend frontend;
        FixtureSession session("disk=v0\n", frontend);
        // The frontend records 1 for the v0 table and 2 for the v1 table, as the next block shows.
        EXPECT_EQ(frontend.disk_control_version, 1u);
        EXPECT_EQ(frontend.disk_control.get_num_images(), 3u);
        EXPECT_EQ(frontend.disk_control.get_image_label, nullptr) << "only 7 slots in v0";
    }
    {
        test::TestFrontend frontend;
        FixtureSession session("disk=v1\ndisk_images=2\n", frontend);
        ASSERT_EQ(frontend.disk_control_version, 2u);
        const auto& disk = frontend.disk_control;
        // The swap sequence is: open the tray, select image 1, close the tray. The journal below
        // must list the calls in this order.
        EXPECT_TRUE(disk.set_eject_state(true));
        EXPECT_TRUE(disk.set_image_index(1));
        EXPECT_TRUE(disk.set_eject_state(false));
        EXPECT_EQ(disk.get_image_index(), 1u);
        char text[64] = {};
        ASSERT_TRUE(disk.get_image_label(1, text, sizeof text));
        EXPECT_STREQ(text, "Disc 2");
        ASSERT_TRUE(disk.get_image_path(0, text, sizeof text));
        EXPECT_STREQ(text, "/lk-test/disc1.cue");
        EXPECT_THAT(session.journal(),
                    HasSubstr("disk.set_eject_state(1)\ndisk.set_image_index(1)\n"
                              "disk.set_eject_state(0)\n"));
    }
    {
        test::TestFrontend frontend;
        // An incomplete v1 table with index changes refused: a missing slot is null, and
        // set_image_index answers false.
        FixtureSession session("disk=v1_incomplete\ndisk_refuse=index\n", frontend);
        EXPECT_EQ(frontend.disk_control.get_eject_state, nullptr);
        EXPECT_FALSE(frontend.disk_control.set_image_index(0));
    }
}

TEST(TestCoreFixture, ChangesTimingDupesFramesAndRestoresState) {
    test::TestFrontend frontend;
    FixtureSession session("av_change_at=2\nnew_width=96\nnew_fps=50\ndupe_every=4\nquirks=0x11\n",
                           frontend);
    // The quirks come from the quirks directive and reach the frontend during load.
    EXPECT_EQ(frontend.serialization_quirks, 0x11u);
    EXPECT_THAT(session.journal(), HasSubstr("after=0x11"));
    // Runs frames 0 to 2; the AV change happens at frame 2.
    for (int i = 0; i < 3; ++i) {
        session.api().retro_run();
    }
    ASSERT_TRUE(frontend.av_update.has_value());
    EXPECT_EQ(frontend.av_update->geometry.base_width, 96u);
    EXPECT_EQ(frontend.av_update->geometry.base_height, 96u);
    EXPECT_EQ(frontend.av_update->timing.fps, 50.0);
    EXPECT_EQ(frontend.frame->width, 96u);

    // The state is saved after frame 2.
    auto state = session.api().serialize();
    ASSERT_TRUE(state.has_value());
    session.api().retro_run();  // frame 3: a dupe
    EXPECT_EQ(frontend.dupe_calls, 1u);
    session.api().retro_run();
    const auto after_save = frontend.frame->bytes;
    // Restoring goes back to the state after frame 2. The next two runs redo frames 3 and 4: frame
    // 3 is a dupe again, raising dupe_calls to 2, and frame 4 must match after_save byte for byte.
    ASSERT_TRUE(session.api().retro_unserialize(state->data(), state->size()));
    session.api().retro_run();
    session.api().retro_run();
    EXPECT_EQ(frontend.frame->bytes, after_save);
    EXPECT_EQ(frontend.dupe_calls, 2u);
}

TEST(TestCoreFixture, ReadsInputThroughTheInputCallback) {
    // The same input is read both through the bitmask query and button by button.
    for (const bool bitmasks : {true, false}) {
        test::TestFrontend frontend;
        frontend.input_bitmasks = bitmasks;
        FixtureSession session("", frontend);
        frontend.joypad[0] = 0x0108;  // A and Start
        session.api().retro_run();
        EXPECT_THAT(session.journal(), HasSubstr("input frame=0 mask=0x0108"));
        // One poll per run.
        EXPECT_EQ(frontend.poll_calls, 1u);
    }
    test::TestFrontend frontend;
    // With poll=never, the core reads input without polling, and no poll is counted.
    FixtureSession session("poll=never\n", frontend);
    session.api().retro_run();
    EXPECT_EQ(frontend.poll_calls, 0u);
}

// Killed by SIGSEGV, or (under AddressSanitizer, which reports the signal
// itself) ended with a failure status or, with abort_on_error, by SIGABRT.
bool died_of_the_crash(int status) {
    // A clean exit with status 0 fails this predicate, which is how a run that did not crash is
    // caught.
    return (WIFSIGNALED(status) && (WTERMSIG(status) == SIGSEGV || WTERMSIG(status) == SIGABRT)) ||
           (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

// The crash option: with lk_test_crash=select, a frame with Select held
// raises SIGSEGV, as a core with a fatal bug would; without it, Select is
// just a button.
TEST(TestCoreFixtureDeathTest, CrashesOnSelectOnlyWhenItsOptionAsks) {
    // The threadsafe style re-runs the test binary for the child, so it starts without this
    // process's loaded core.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two runs: the first with mask held, the second with nothing held.
    const auto run_with = [](const char* value, std::uint16_t mask) {
        test::TestFrontend frontend;
        if (value != nullptr) {
            frontend.variables = {{"lk_test_crash", value}};
        }
        FixtureSession session("options=crash\n", frontend);
        frontend.joypad[0] = mask;
        session.api().retro_run();
        frontend.joypad[0] = 0;
        session.api().retro_run();
    };
    constexpr std::uint16_t kSelect = 1u << 2;
    // If the core does not crash, std::exit(0) gives status 0, which died_of_the_crash rejects.
    EXPECT_EXIT(
        {
            run_with("select", kSelect);
            std::exit(0);
        },
        died_of_the_crash, "");
    // None of these may crash: the option set with A and Start held but no Select, the option off,
    // or the option unset.
    for (const auto& [value, mask] : {std::pair<const char*, std::uint16_t>{"select", 0x0108},
                                      {"off", kSelect},
                                      {nullptr, kSelect}}) {
        SCOPED_TRACE(value == nullptr ? "unset" : value);
        run_with(value, mask);
    }
    test::TestFrontend frontend;
    FixtureSession session("options=crash\n", frontend);
    // options=crash declares only the crash option.
    ASSERT_EQ(frontend.options.size(), 1u);
    EXPECT_EQ(frontend.options[0].key, "lk_test_crash");
    EXPECT_THAT(frontend.options[0].values, ElementsAre("off", "select"));
}

TEST(TestCoreFixture, DrawsInSoftwareWhenHardwareRenderingIsRefused) {
    test::TestFrontend frontend;  // answers SET_HW_RENDER with false
    FixtureSession session("hw_render=opengl\n", frontend);
    session.api().retro_run();
    EXPECT_THAT(session.journal(), HasSubstr("env.set_hw_render opengl -> 0"));
    // No hardware context was ever reset, so the core stayed in software.
    EXPECT_THAT(session.journal(), Not(HasSubstr("hw.context_reset")));
    ASSERT_TRUE(frontend.frame.has_value());
    // The frame is 64 wide when the ROM text sets no width.
    EXPECT_EQ(frontend.frame->width, 64u);
}

TEST(TestRomFixture, HasAValidCartridgeHeader) {
    std::ifstream file(test::test_rom_path(), std::ios::binary);
    const std::string rom((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // At least 0xC0 bytes, so every header offset read below, up to 0xBD, is inside the file.
    ASSERT_GE(rom.size(), 0xC0u);
    EXPECT_EQ(static_cast<unsigned char>(rom[3]), 0xEA) << "starts with an ARM branch";
    EXPECT_EQ(rom.substr(0xA0, 9), "LKTESTROM");
    EXPECT_EQ(static_cast<unsigned char>(rom[0xB2]), 0x96);
    unsigned sum = 0;
    // Sums bytes 0xA0 to 0xBC inclusive; adding the constant and the byte at 0xBD must give a low
    // byte of zero.
    for (std::size_t i = 0xA0; i <= 0xBC; ++i) {
        sum += static_cast<unsigned char>(rom[i]);
    }
    EXPECT_EQ((sum + 0x19 + static_cast<unsigned char>(rom[0xBD])) & 0xFF, 0u)
        << "complement check";
}

}  // namespace
}  // namespace lk
