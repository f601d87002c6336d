// The bridge's diagnostics with their switches on: the core log pass-through,
// the input trace with its rate limit, and the audio and AV debug lines. The
// switches are read once per process, so this executable turns them on before
// any test runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "callback_bridge_test_support.hpp"
#include "libretro/abi.hpp"
#include "libretro/audio_callbacks.hpp"
#include "libretro/environment_callback.hpp"
#include "libretro/input_callbacks.hpp"
#include "libretro/retro_log_bridge.hpp"

namespace lk {
namespace {

// The lambda runs during static initialization, before main and so before any test, because the
// bridge reads these switches once per process and would not see later changes. The third argument
// 1 overwrites any value already set, and the tests below rely on "1", "on" and "TRUE" each
// turning its switch on.
const bool kSwitchesOn = [] {
    ::setenv("LUMENKITE_RUNNER_CORE_LOGS", "1", 1);
    ::setenv("LUMENKITE_INPUT_TRACE", "on", 1);
    ::setenv("LUMENKITE_RUNNER_DEBUG_LOGS", "TRUE", 1);
    return true;
}();

using ::testing::HasSubstr;
namespace bridge = callback_bridge;

class CallbackDiagnostics : public test::CallbackBridgeTest {};

// The format attribute has the compiler check each call's arguments against its format string as
// for printf. The body packs the variadic arguments into a va_list, the form format_core_log_text
// takes, just as a core's log call would pass them.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_core_log_text(format, args);
    va_end(args);
    return text;
}

TEST_F(CallbackDiagnostics, CoreLogTextIsFormattedPrintfStyle) {
    ASSERT_TRUE(kSwitchesOn);
    // Worked example: %5.2f turns 3.14159 into " 3.14", padded to width 5, which gives the two
    // spaces after -7; %04x turns 0xbeef into "beef"; %% gives a single percent sign.
    EXPECT_EQ(format_text("[core] %s=%d %5.2f%% 0x%04x%c", "frames", -7, 3.14159, 0xbeefu, '\n'),
              "[core] frames=-7  3.14% 0xbeef\n");
    EXPECT_EQ(format_text("%s", ""), "");
    const std::string long_text(20'000, 'x');
    // A 20,000-character argument must come back whole, so the output is not cut at a fixed buffer
    // length.
    EXPECT_EQ(format_text("<%s>", long_text.c_str()), "<" + long_text + ">");
    // A null format yields an empty string instead of being passed on to formatting.
    EXPECT_EQ(format_text(nullptr), "");
}

TEST_F(CallbackDiagnostics, CoreLogsPassThroughExactlyAsComposed) {
    retro::LogCallback log{nullptr};
    ASSERT_TRUE(bridge::environment_callback(retro::env::kGetLogInterface, &log));
    ASSERT_NE(log.log, nullptr);
    ::testing::internal::CaptureStderr();
    // The first line has no newline and the second supplies one, so the captured text is exactly
    // the two formatted pieces joined; the null-format call at the end adds nothing.
    log.log(retro::LogLevel::kError, "mgba: loaded %zu bytes", std::size_t{1024});
    log.log(retro::LogLevel::kDebug, " and %s\n", "more");
    log.log(retro::LogLevel::kInfo, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "mgba: loaded 1024 bytes and more\n")
        << "no tag, no level, no added newline";
}

TEST_F(CallbackDiagnostics, LeftStickReadsAreTracedAtMostEvery250Ms) {
    MappedInputState input;
    // 0x0108 appears as-is in the text line and as 264 in the JSON line; the JSON keys come out in
    // alphabetical order.
    input.joypad_masks[1] = 0x0108;
    input.left_sticks[1] = AnalogStick{-5, 6};
    input.right_sticks[1] = AnalogStick{7, -8};
    bridge::set_input_state_by_port(input);

    ::testing::internal::CaptureStderr();
    // Only an analog read of the left stick's X axis writes a trace; it returns that stick's x
    // value, -5.
    EXPECT_EQ(bridge::input_state_callback(1, retro::device::kAnalog, retro::analog::kIndexLeft,
                                           retro::analog::kX),
              -5);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[lumenkite-input-trace] stage=libretro-callback port=1 left=(-5,6) right=(7,-8) "
              "joypadBits=0x0108\n"
              "[lumenkite-input-trace-json] {\"joypadBits\":264,\"left\":{\"x\":-5,\"y\":6},"
              "\"port\":1,\"right\":{\"x\":7,\"y\":-8},\"stage\":\"libretro-callback\"}\n");

    ::testing::internal::CaptureStderr();
    // These reads all come within 250 ms of the traced one, so none prints: the rate limit is
    // shared by all ports, and Y-axis and joypad reads are not traced at all.
    bridge::input_state_callback(0, retro::device::kAnalog, retro::analog::kIndexLeft,
                                 retro::analog::kX);  // within 250 ms, any port
    bridge::input_state_callback(1, retro::device::kAnalog, retro::analog::kIndexLeft,
                                 retro::analog::kY);  // not left X
    bridge::input_state_callback(1, retro::device::kJoypad, 0, retro::joypad::kMask);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // Waiting 300 ms passes the 250 ms window; port 2 has no mapped input, so every value traces
    // as zero.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::testing::internal::CaptureStderr();
    bridge::input_state_callback(2, retro::device::kAnalog, retro::analog::kIndexLeft,
                                 retro::analog::kX);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("[lumenkite-input-trace] stage=libretro-callback port=2 left=(0,0) "
                          "right=(0,0) joypadBits=0x0000\n"));
}

TEST_F(CallbackDiagnostics, AudioCallbacksReportTheirUseProgressAndOverflow) {
    ::testing::internal::CaptureStderr();
    // The first single-sample call prints the usage line and the second prints the progress line,
    // with the counts exactly as asserted.
    bridge::audio_sample_callback(1, 1);
    bridge::audio_sample_callback(1, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[lumenkite-runner] Libretro audio callback in use: sample\n"
              "[lumenkite-runner] Libretro audio callbacks: sampleFrames=1 batchFrames=0 "
              "totalFrames=1\n");

    // Each frame is two int16 values, so the buffer holds 2 × 44,098 samples.
    const std::vector<std::int16_t> samples(2 * 44'098, 0);
    ::testing::internal::CaptureStderr();
    // By this point the two single-sample frames are counted, so the total is 2 + 44,098 = 44,100.
    bridge::audio_sample_batch_callback(samples.data(), 44'098);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[lumenkite-runner] Libretro audio callback in use: batch firstFrames=44098\n"
              "[lumenkite-runner] Libretro audio callbacks: sampleFrames=2 batchFrames=44098 "
              "totalFrames=44100\n");

    // The queue holds 44,100 frames; 60,000 more drop the two oldest batches
    // of one frame and the 44,098-frame batch.
    const std::vector<std::int16_t> more(2 * 60'000, 0);
    ::testing::internal::CaptureStderr();
    // Dropped frames are 1 + 1 + 44,098 = 44,100, and the single queued batch left is the new
    // 60,000-frame one.
    bridge::audio_sample_batch_callback(more.data(), 60'000);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[lumenkite-runner] Libretro audio callback overflow: droppedFrames=44100 "
              "totalDroppedFrames=44100 queuedBatches=1\n");
}

// A core's needs can be read off a session's log: each command the runner
// does not answer is named once per session, and the core's messages appear.
TEST_F(CallbackDiagnostics, UnansweredCommandsAndMessagesAreLoggedOncePerSession) {
    unsigned language = 0;
    ::testing::internal::CaptureStderr();
    // Within one session a repeated command is reported only the first time, so the second
    // kGetLanguage call prints nothing; numbers are printed in decimal and hex.
    EXPECT_FALSE(bridge::environment_callback(retro::env::kGetLanguage, &language));
    EXPECT_FALSE(bridge::environment_callback(retro::env::kGetLanguage, &language));
    // A command with null data is still reported when it is not answered.
    EXPECT_FALSE(bridge::environment_callback(retro::env::kGetVfsInterface, nullptr));
    retro::Message message{"Disc 2 inserted", 60};
    // kSetMessage is answered with true, and its text is logged.
    EXPECT_TRUE(bridge::environment_callback(retro::env::kSetMessage, &message));
    // reset starts a new session, so the same command is reported again afterwards.
    bridge::reset();
    EXPECT_FALSE(bridge::environment_callback(retro::env::kGetLanguage, &language));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[lumenkite-runner] Libretro environment command not answered: cmd=39 (0x27)\n"
              "[lumenkite-runner] Libretro environment command not answered: cmd=65581 (0x1002d)\n"
              "[lumenkite-runner] Core message: Disc 2 inserted\n"
              "[lumenkite-runner] Libretro environment command not answered: cmd=39 (0x27)\n");
}

TEST_F(CallbackDiagnostics, AvUpdatesAreLoggedWithFixedDecimals) {
    // Base geometry is 240x160, max 256x224, aspect 1.5; timing is 59.7275 fps at 32768 Hz. The
    // fps prints with six decimals, the sample rate with two, and the aspect is not logged.
    retro::SystemAvInfo info{{240, 160, 256, 224, 1.5f}, {59.7275, 32768.0}};
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(bridge::environment_callback(retro::env::kSetSystemAvInfo, &info));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[lumenkite-runner] Libretro AV update: fps=59.727500 sampleRate=32768.00 "
              "base=240x160 max=256x224\n");
}

}  // namespace
}  // namespace lk
