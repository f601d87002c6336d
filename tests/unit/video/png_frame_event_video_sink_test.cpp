/*
 * Tests for PngFrameEventVideoSink, which applies a rate cap to frames pushed on the caller's
 * thread, hands accepted frames to a worker that encodes each one as a PNG, and emits one
 * frameReady event per frame through the emitter it was given. A RecordingEmitter captures those
 * events, and the helpers read back each event's payload and frameIndex in emission order.
 * ManualClock supplies the sink's time through its options, so the cap is driven by hand. Gate
 * stalls the emitter so that later frames pile up behind the worker. The tests cover the payload,
 * the cap and its fallback, replacement under backpressure, resting frames, flush, stop, failures,
 * worker exceptions, destruction and the factory.
 */
#include "video/png_frame_event_video_sink.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frame_ready_test_support.hpp"
#include "support/recording_emitter.hpp"
#include "video_test_support.hpp"

namespace lk {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

// Upper bound on how long wait_until_released polls before it reports failure.
constexpr auto kPatience = std::chrono::seconds(20);

using test_support::RecordingEmitter;

// Records every frame line; a test may make it wait, fail or throw first.
// Frame events must come pre-serialized.
std::shared_ptr<RecordingEmitter> frame_emitter() {
    auto emitter = std::make_shared<RecordingEmitter>();
    emitter->serialized_only = true;
    return emitter;
}

// A recorded event with any other name fails the test, but its payload is still collected, so the
// indices below still line up with emission order.
std::vector<OrderedJson> frame_payloads(const RecordingEmitter& emitter) {
    std::vector<OrderedJson> out;
    for (const OrderedJson& event : emitter.events()) {
        EXPECT_EQ(event.at("name"), "frameReady");
        out.push_back(event.at("payload"));
    }
    return out;
}

// Tests compare this sequence with the expected one to see which frames were emitted and which
// were dropped, replaced or failed.
std::vector<std::uint64_t> frame_indices(const RecordingEmitter& emitter) {
    std::vector<std::uint64_t> out;
    for (const OrderedJson& payload : frame_payloads(emitter)) {
        out.push_back(payload.at("frameIndex").get<std::uint64_t>());
    }
    return out;
}

// A gate the emitter waits at until the test opens it.
class Gate {
  public:
    // The predicate form ignores spurious wakeups and returns at once if the gate is already open.
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    // Setting the flag under the mutex before notifying means a waiter cannot check the predicate
    // and miss the change; once opened the gate stays open, so later waits pass straight through.
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;  // guarded by mutex_
};

// A clock the test moves by hand (read by the sink on the test's thread).
struct ManualClock {
    // Tests only ever move this forward by adding durations.
    Clock::time_point now{std::chrono::seconds(1000)};
    PngFrameEventVideoSinkOptions options(bool debug_logs = false) {
        PngFrameEventVideoSinkOptions result;
        // The lambda captures this, so the ManualClock must outlive every sink built from these
        // options.
        result.clock = [this] { return now; };
        result.debug_logs = debug_logs;
        return result;
    }
};

// A small frame of one colour, so frames are told apart by their pixels.
VideoFrame solid_frame(std::uint8_t shade, std::string label = "rgba8888") {
    // Four bytes per pixel, four pixels wide and two rows high, giving 32 bytes; the pitch of 16
    // passed below leaves no row padding.
    std::vector<std::uint8_t> bytes(4 * 2 * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Each pixel's four bytes are shade..shade+3, wrapping mod 256; for example, shade 10
        // gives 10, 11, 12, 13 repeated.
        bytes[i] = static_cast<std::uint8_t>(shade + i % 4);
    }
    return test::make_frame(std::move(label), std::move(bytes), 16, 4, 2);
}

void expect_pixels_of(const OrderedJson& payload, const VideoFrame& frame) {
    // The PNG is taken from the payload's data URL, and its decoded pixels are compared with the
    // reference RGBA conversion of the source frame, so the format conversion is checked too.
    const auto decoded = test::decode_png(test::png_of(payload));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, frame.width);
    EXPECT_EQ(decoded->height, frame.height);
    EXPECT_EQ(decoded->rgba, test::reference_rgba(frame));
}

// Waits until the test holds the only reference to `pixels` again, i.e. the
// sink and its worker have finished with the frame.
bool wait_until_released(const PixelBuffer& pixels) {
    const auto deadline = Clock::now() + kPatience;
    // A count above one means the sink or its worker still holds the buffer; the loop polls every
    // millisecond until the deadline.
    while (pixels.use_count() > 1) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

TEST(PngFrameEventVideoSink, EmitsOneFrameReadyLinePerFrameWithThePicture) {
    auto emitter = frame_emitter();
    ManualClock clock;
    // The session id holds a quote, a newline and escaped bytes, so the test sees it come back
    // unchanged through the JSON payload.
    const std::string session_id = "session \"7\"\n\xC3\xA9";
    PngFrameEventVideoSink sink(emitter, session_id, 60.0, clock.options());

    // Four pixel formats, widths that are not powers of two, and rows with and without padding.
    const VideoFrame frames[] = {
        test::game_like_frame("xrgb8888", 64, 48, /*padding=*/12),
        test::game_like_frame("rgb565", 33, 7),
        test::game_like_frame("0rgb1555", 5, 3, /*padding=*/2),
        test::game_like_frame("rgba8888", 16, 16),
    };
    for (std::size_t i = 0; i < std::size(frames); ++i) {
        EXPECT_TRUE(sink.wants_frame());
        ASSERT_TRUE(sink.push_frame(frames[i]));
        // Each frame is emitted before the clock moves 17 ms, which is past the 60 fps interval of
        // about 16.7 ms, so no frame is dropped by the cap or replaced in the slot.
        ASSERT_TRUE(emitter->wait_for_lines(i + 1));
        clock.now += milliseconds(17);
    }
    ASSERT_TRUE(sink.stop());

    const auto payloads = frame_payloads(*emitter);
    ASSERT_EQ(payloads.size(), std::size(frames));
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        SCOPED_TRACE(frames[i].pixel_format.label());
        const OrderedJson& payload = payloads[i];
        EXPECT_EQ(test::keys_of(payload),
                  (std::vector<std::string>{"dataUrl", "frameIndex", "height", "pixelFormat",
                                            "sessionId", "transport", "width"}));
        // Indices start at 0 and count accepted frames.
        EXPECT_EQ(payload.at("frameIndex"), i);
        EXPECT_EQ(payload.at("width"), frames[i].width);
        EXPECT_EQ(payload.at("height"), frames[i].height);
        EXPECT_EQ(payload.at("pixelFormat"), frames[i].pixel_format.label());
        EXPECT_EQ(payload.at("sessionId"), session_id);
        EXPECT_EQ(payload.at("transport"), "png-data-url");
        expect_pixels_of(payload, frames[i]);
    }
    EXPECT_EQ(sink.replaced_frames(), 0u);
}

TEST(PngFrameEventVideoSink, RateCapDropsEarlyFramesWithoutUsingAnIndex) {
    auto emitter = frame_emitter();
    ManualClock clock;
    PngFrameEventVideoSink sink(emitter, "s", 60.0, clock.options());

    ASSERT_TRUE(sink.push_frame(solid_frame(10)));  // index 0
    ASSERT_TRUE(emitter->wait_for_lines(1));
    // 5 ms after index 0 is inside the interval of about 16.7 ms.
    clock.now += milliseconds(5);
    EXPECT_FALSE(sink.wants_frame());
    const VideoFrame early = solid_frame(20);
    // A frame dropped by the cap still counts as a successful push and takes no index.
    EXPECT_TRUE(sink.push_frame(early));  // dropped at once
    EXPECT_EQ(early.data.use_count(), 1) << "a dropped frame must not be kept";
    // 17 ms have now passed since index 0, which is past the interval.
    clock.now += milliseconds(12);
    EXPECT_TRUE(sink.wants_frame());
    ASSERT_TRUE(sink.push_frame(solid_frame(30)));  // index 1
    ASSERT_TRUE(emitter->wait_for_lines(2));

    // A new rate lets the very next frame through.
    clock.now += milliseconds(1);
    EXPECT_FALSE(sink.wants_frame());
    ASSERT_TRUE(sink.set_maximum_frames_per_second(60.0));
    EXPECT_TRUE(sink.wants_frame());
    ASSERT_TRUE(sink.push_frame(solid_frame(40)));  // index 2
    ASSERT_TRUE(emitter->wait_for_lines(3));
    ASSERT_TRUE(sink.stop());
    EXPECT_EQ(frame_indices(*emitter), (std::vector<std::uint64_t>{0, 1, 2}));
    expect_pixels_of(frame_payloads(*emitter)[1], solid_frame(30));

    // Over two simulated seconds of a 240 Hz source, about 60 per second pass.
    ManualClock fast_clock;
    auto quiet = frame_emitter();
    PngFrameEventVideoSink capped(quiet, "s", 60.0, fast_clock.options());
    // Every push shares this one buffer, so the loop copies no pixels.
    const PixelBuffer shared = solid_frame(1).data;
    for (int i = 0; i < 480; ++i) {
        EXPECT_TRUE(capped.push_frame(VideoFrame{PixelFormat::rgba8888, shared, 16, 4, 2}));
        fast_clock.now += std::chrono::nanoseconds(4'166'667);
    }
    ASSERT_TRUE(capped.stop());
    EXPECT_GE(capped.next_frame_index(), 119u);
    EXPECT_LE(capped.next_frame_index(), 122u);
}

TEST(PngFrameEventVideoSink, RateWithoutAUsableValueFallsBackTo67Milliseconds) {
    // Zero, negative and NaN rates all give a 67 ms interval: the sink wants no frame at 66 ms and
    // wants one at 67 ms.
    for (const double rate : {0.0, -60.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(rate);
        auto emitter = frame_emitter();
        ManualClock clock;
        PngFrameEventVideoSink sink(emitter, "s", rate, clock.options());
        ASSERT_TRUE(sink.push_frame(solid_frame(1)));
        clock.now += milliseconds(66);
        EXPECT_FALSE(sink.wants_frame());
        clock.now += milliseconds(1);
        EXPECT_TRUE(sink.wants_frame());
        ASSERT_TRUE(sink.stop());
    }
}

TEST(PngFrameEventVideoSink, NewestFrameReplacesTheWaitingOneUnderBackpressure) {
    auto emitter = frame_emitter();
    Gate gate;
    std::atomic<int> emitted{0};
    // Only the first emit blocks, so the worker holds index 0 while the test pushes more frames;
    // later emits pass straight through.
    emitter->before_emit = [&](std::string_view) {
        if (emitted.fetch_add(1) == 0) {
            gate.wait();  // the shell stalls on the first frame
        }
        return Status{};
    };
    ManualClock clock;
    // Debug logs are on, so the replacement lines and worker statistics reach stderr.
    PngFrameEventVideoSink sink(emitter, "s", 60.0, clock.options(/*debug_logs=*/true));

    testing::internal::CaptureStderr();
    ASSERT_TRUE(sink.push_frame(solid_frame(0)));  // index 0, held by the stalled emitter
    // Once the worker is blocked inside emit, each new frame waits in the slot instead of going
    // straight to the worker.
    ASSERT_TRUE(emitter->wait_for_attempts(1));
    std::vector<PixelBuffer> replaced_pixels;
    // Pushes are 17 ms apart, so each passes the cap and takes an index; each one replaces the
    // frame waiting in the slot, so frames 1 to 120 are replaced and only 121 is left.
    for (std::uint8_t i = 1; i <= 121; ++i) {  // indices 1..121; only 121 survives
        clock.now += milliseconds(17);
        const VideoFrame frame = solid_frame(i);
        ASSERT_TRUE(sink.push_frame(frame));
        if (i < 121) {
            replaced_pixels.push_back(frame.data);
        }
    }
    EXPECT_EQ(sink.replaced_frames(), 120u);
    for (const PixelBuffer& pixels : replaced_pixels) {
        // The test holds the only reference, so the sink kept nothing of a replaced frame.
        ASSERT_EQ(pixels.use_count(), 1) << "a replaced frame must be released";
    }
    gate.open();
    // The gate is open, so stop can deliver frame 121 before the worker ends.
    ASSERT_TRUE(sink.stop());
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(frame_indices(*emitter), (std::vector<std::uint64_t>{0, 121}));
    expect_pixels_of(frame_payloads(*emitter)[1], solid_frame(121));
    const std::string prefix =
        "[lumenkite-runner] Replacing stale PNG frame under video backpressure: replacedFrames=";
    EXPECT_THAT(log, HasSubstr(prefix + "1\n"));
    EXPECT_THAT(log, HasSubstr(prefix + "60\n"));
    EXPECT_THAT(log, HasSubstr(prefix + "120\n"));
    // Exactly three lines for 120 replacements, at counts 1, 60 and 120, so not every replacement
    // is logged.
    std::size_t replacement_lines = 0;
    for (std::size_t at = log.find(prefix); at != std::string::npos;
         at = log.find(prefix, at + 1)) {
        ++replacement_lines;
    }
    EXPECT_EQ(replacement_lines, 3u);
    // The first frame's statistics are logged at once.
    EXPECT_THAT(log, ::testing::ContainsRegex(
                         R"(\[lumenkite-video\] frameWorker samples=1 avgQueuedMs=[0-9]+\.[0-9] )"
                         R"(maxQueuedMs=[0-9]+\.[0-9] avgEncodeMs=[0-9]+\.[0-9] )"
                         R"(maxEncodeMs=[0-9]+\.[0-9] avgEmitMs=[0-9]+\.[0-9] )"
                         R"(maxEmitMs=[0-9]+\.[0-9])"
                         "\n"));
}

// The picture a pause rests on passes the rate cap once, and a flush returns
// only after every accepted frame was emitted.
TEST(PngFrameEventVideoSink, RestingFramePassesTheCapOnceAndFlushWaitsForTheWorker) {
    auto emitter = frame_emitter();
    Gate gate;
    // Every emit waits here until the gate opens.
    emitter->before_emit = [&](std::string_view) {
        gate.wait();
        return Status{};
    };
    ManualClock clock;
    PngFrameEventVideoSink sink(emitter, "s", 60.0, clock.options());

    const VideoFrame shown = solid_frame(10);
    ASSERT_TRUE(sink.push_frame(shown));  // index 0, held at the emitter
    ASSERT_TRUE(emitter->wait_for_attempts(1));
    clock.now += milliseconds(5);
    const VideoFrame held_back = solid_frame(20);
    // 5 ms after index 0 is inside the interval, so the cap drops this frame.
    ASSERT_TRUE(sink.push_frame(held_back));          // the cap drops it
    // A resting frame passes the cap, takes index 1 and waits in the slot while the worker is
    // stalled.
    ASSERT_TRUE(sink.push_resting_frame(held_back));  // index 1, past the cap
    ASSERT_TRUE(sink.push_resting_frame(held_back));  // taken already: nothing
    std::atomic<bool> flushed{false};
    // Flush runs on its own thread because it blocks while the worker is stalled at the gate.
    std::thread flusher([&] {
        EXPECT_TRUE(sink.flush(std::chrono::seconds(60)));
        flushed = true;
    });
    // If flush returned too early, it would most likely do so within this wait.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(flushed) << "flush returned while frames were still waiting";
    gate.open();
    flusher.join();
    EXPECT_EQ(frame_indices(*emitter), (std::vector<std::uint64_t>{0, 1}));
    expect_pixels_of(frame_payloads(*emitter)[1], held_back);

    // The picture accepted last is not sent again when the game rests on it.
    ASSERT_TRUE(sink.push_resting_frame(held_back));
    ASSERT_TRUE(sink.flush(std::chrono::seconds(60)));
    ASSERT_TRUE(sink.stop());
    EXPECT_EQ(frame_indices(*emitter), (std::vector<std::uint64_t>{0, 1}));
}

TEST(PngFrameEventVideoSink, StopDeliversTheWaitingFrameJoinsAndDropsLaterFrames) {
    auto emitter = frame_emitter();
    Gate gate;
    std::atomic<int> emitted{0};
    emitter->before_emit = [&](std::string_view) {
        if (emitted.fetch_add(1) == 0) {
            gate.wait();
        }
        return Status{};
    };
    ManualClock clock;
    PngFrameEventVideoSink sink(emitter, "s", 60.0, clock.options());
    ASSERT_TRUE(sink.push_frame(solid_frame(0)));
    ASSERT_TRUE(emitter->wait_for_attempts(1));
    clock.now += milliseconds(17);
    // The worker is stalled on frame 0, so this frame stays in the slot.
    ASSERT_TRUE(sink.push_frame(solid_frame(1)));  // waits in the slot

    // Stop while the worker is busy and a frame waits; release the worker a
    // little later so that the stop request is usually already made.
    std::thread opener([&] {
        std::this_thread::sleep_for(milliseconds(30));
        gate.open();
    });
    // Stop blocks until the worker has emitted the waiting frame and ended.
    const Status stopped = sink.stop();
    opener.join();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(frame_indices(*emitter), (std::vector<std::uint64_t>{0, 1}))
        << "the waiting frame goes out before the worker ends";

    // The worker has ended: later frames are dropped and not kept.
    clock.now += milliseconds(100);
    // After stop, no time gap makes the sink want frames again.
    EXPECT_FALSE(sink.wants_frame());
    const VideoFrame late = solid_frame(2);
    EXPECT_TRUE(sink.push_frame(late));
    EXPECT_EQ(late.data.use_count(), 1);
    EXPECT_TRUE(sink.stop()) << "a second stop succeeds";
    EXPECT_EQ(frame_indices(*emitter).size(), 2u);
}

TEST(PngFrameEventVideoSink, FailedFramesAreSkippedAndTheWorkerGoesOn) {
    for (const bool debug_logs : {true, false}) {
        SCOPED_TRACE(debug_logs ? "debug logs on" : "debug logs off");
        auto emitter = frame_emitter();
        std::atomic<int> emitted{0};
        emitter->before_emit = [&](std::string_view) -> Status {
            if (emitted.fetch_add(1) == 0) {
                // The first emit fails with EPIPE; the worker only logs it, and only when debug
                // logs are on, then takes the next frame.
                return fail(Error::from_errno(EPIPE));
            }
            return {};
        };
        ManualClock clock;
        PngFrameEventVideoSink sink(emitter, "s", 60.0, clock.options(debug_logs));

        testing::internal::CaptureStderr();
        ASSERT_TRUE(sink.push_frame(solid_frame(0)));  // index 0: the emitter fails
        ASSERT_TRUE(emitter->wait_for_attempts(1));
        clock.now += milliseconds(17);
        // Zero width and height fail the encoder's dimension check, even though the buffer has
        // bytes.
        const VideoFrame empty{PixelFormat::rgba8888, solid_frame(1).data, 0, 0, 2};
        ASSERT_TRUE(sink.push_frame(empty));  // index 1: cannot be encoded
        // Waiting for release shows that the worker took the frame and discarded it; a replaced
        // count of zero rules out a replacement in the slot.
        ASSERT_TRUE(wait_until_released(empty.data));
        ASSERT_EQ(sink.replaced_frames(), 0u) << "the worker must have taken the frame";
        clock.now += milliseconds(17);
        // Pitch 16 with 2 rows needs 16 + 4*4 = 32 bytes, and the prefix keeps 31.
        const VideoFrame cut{PixelFormat::rgba8888, solid_frame(2).data.prefix(31), 16, 4, 2};
        ASSERT_TRUE(sink.push_frame(cut));  // index 2: data too short
        ASSERT_TRUE(wait_until_released(cut.data));
        clock.now += milliseconds(17);
        ASSERT_TRUE(sink.push_frame(solid_frame(3)));  // index 3: delivered
        // Only frame 3 gives a line, so waiting for one line means all four frames have been
        // handled.
        ASSERT_TRUE(emitter->wait_for_lines(1));
        ASSERT_TRUE(sink.stop());
        const std::string log = testing::internal::GetCapturedStderr();

        EXPECT_EQ(frame_indices(*emitter), (std::vector<std::uint64_t>{3}));
        if (debug_logs) {
            const std::string prefix = "[lumenkite-runner] Failed to emit PNG frame event: ";
            EXPECT_THAT(log, HasSubstr(prefix + Error::from_errno(EPIPE).message() + "\n"));
            EXPECT_THAT(log,
                        HasSubstr(prefix + "PNG image dimensions must be between 1 and 2147483647 "
                                           "pixels.\n"));
            EXPECT_THAT(log, HasSubstr(prefix + "Frame data is shorter than expected.\n"));
        } else {
            EXPECT_EQ(log, "") << "nothing is written without debug logs";
        }
    }
}

TEST(PngFrameEventVideoSink, WorkerEndedByAnExceptionIsReportedByStop) {
    auto emitter = frame_emitter();
    emitter->before_emit = [](std::string_view) -> Status {
        // The throw escapes the worker's frame handling and ends the worker.
        throw std::runtime_error("emitter exploded");
    };
    ManualClock clock;
    PngFrameEventVideoSink sink(emitter, "s", 60.0, clock.options());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(sink.push_frame(solid_frame(0)));
    ASSERT_TRUE(emitter->wait_for_attempts(1));
    const Status stopped = sink.stop();
    const std::string log = testing::internal::GetCapturedStderr();

    // Stop turns the worker's exception into a failed Status and logs the exception's message.
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "PNG frame event worker panicked.");
    EXPECT_THAT(log, HasSubstr("[lumenkite-runner] panic: PNG frame event worker: "
                               "emitter exploded\n"));
    EXPECT_TRUE(sink.stop()) << "the second stop finds no worker";
}

TEST(PngFrameEventVideoSink, DestroyingWithoutStopEndsTheWorker) {
    auto emitter = frame_emitter();
    const VideoFrame frame = solid_frame(5);
    {
        // Default options use the real clock; the destructor still delivers the pushed frame, ends
        // the worker and releases the buffer.
        PngFrameEventVideoSink sink(emitter, "s", 60.0);
        ASSERT_TRUE(sink.push_frame(frame));
    }
    EXPECT_EQ(frame_indices(*emitter), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(frame.data.use_count(), 1);
}

TEST(PngFrameEventVideoSinkFactory, MakesSinksForTheSessionAtTheConfiguredRate) {
    auto emitter = frame_emitter();
    // One frame per 1000 s: after the first frame the sink wants no other.
    PngFrameEventVideoSinkFactory factory(emitter, 0.001);
    auto sink =
        factory.create_video_sink(VideoSinkConfig{"mgba", "gba", 60.0, "request-42", "auto"});
    ASSERT_NE(dynamic_cast<PngFrameEventVideoSink*>(sink.get()), nullptr);
    EXPECT_TRUE(sink->wants_frame());
    ASSERT_TRUE(sink->push_frame(solid_frame(9)));
    EXPECT_FALSE(sink->wants_frame());
    ASSERT_TRUE(sink->stop());
    const auto payloads = frame_payloads(*emitter);
    ASSERT_EQ(payloads.size(), 1u);
    // The session id comes from the fourth field of the config.
    EXPECT_EQ(payloads[0].at("sessionId"), "request-42");

    auto second = factory.create_video_sink(VideoSinkConfig{"mgba", "gba", 60.0, "other", ""});
    EXPECT_TRUE(second->wants_frame()) << "each session starts with its own cap";
    ASSERT_TRUE(second->stop());
}

}  // namespace
}  // namespace lk
