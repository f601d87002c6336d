/*
 * Tests RuntimeWatchdog, which watches a RuntimeWatch shared with the runtime thread. When a core
 * call opened with CoreCallScope stays open past the stall limit, it emits one error event, logs
 * its message and closes the command channel through the closer it was given. FakeRuntime builds
 * the channel, the thread, the watch and the watchdog and hands them to a LibretroRuntimeHandle.
 * The tests cover a stuck frame, whose thread is left in abandoned_runtimes and never joined, then
 * calls that finish within the limit, and the wording of the stall message.
 */
#include "runtime/runtime_watchdog.hpp"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/abandoned_runtimes.hpp"
#include "runtime/libretro_runtime_handle.hpp"
#include "support/recording_emitter.hpp"

namespace lk {
namespace {

namespace rc = runtime_command;
using namespace std::chrono;
using test_support::RecordingEmitter;

// A stand-in runtime thread bound to its watch, with a watchdog: it answers
// every request at once, except that Pause runs `pause_call` inside a core
// call named "retro_run" first (which may hang).
struct FakeRuntime {
    // pause_call runs inside the frame scope, and it may block for as long as the test likes.
    FakeRuntime(milliseconds stall_limit, std::function<void()> pause_call) {
        auto [commands, receiver] = make_channel<LibretroRuntimeCommand>();
        watch = std::make_shared<RuntimeWatch>();
        RuntimeThread thread(
            [watch = watch, rx = std::move(receiver), call = std::move(pause_call)]() mutable {
                // The binding ties this thread to the watch for the thread's lifetime. Its end is
                // what later makes watch->ended() true.
                const RuntimeWatch::ThreadBinding binding(watch);
                while (auto command = rx.recv()) {
                    if (auto* shutdown = std::get_if<RuntimeRequest<rc::Shutdown>>(&*command)) {
                        rx.close();
                        shutdown->reply.send(std::monostate{});
                        return;
                    }
                    if (auto* pause = std::get_if<RuntimeRequest<PauseCommandPayload>>(&*command)) {
                        {
                            // This scope is the outer call the stall message names, even when a
                            // nested call inside it has already returned.
                            const CoreCallScope frame("retro_run");
                            call();
                        }
                        pause->reply.send(std::monostate{});
                        continue;
                    }
                    // The requires check skips commands that have no reply member. Every other
                    // request gets a default-constructed reply at once.
                    std::visit(
                        [](auto& record) {
                            if constexpr (requires { record.reply; }) {
                                record.reply.send({});
                            }
                        },
                        *command);
                }
            });
        // The watchdog holds the channel's closer, so it can close the channel while the thread is
        // stuck. The emitter is shared so the test can read the events.
        auto watchdog = std::make_unique<RuntimeWatchdog>(watch, "fixture", stall_limit, emitter,
                                                          commands.closer());
        // The handle sits in an optional so the test can destroy it while the stuck thread is
        // still running.
        handle.emplace(std::move(commands), std::move(thread), std::move(watchdog));
    }

    std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
    std::shared_ptr<RuntimeWatch> watch;
    std::optional<LibretroRuntimeHandle> handle;
};

// Waits (generously) until no abandoned runtime thread is left running.
bool abandoned_runtimes_end() {
    // kPatience bounds the wait, so a thread that never ends fails the check instead of hanging
    // the test.
    const auto until = steady_clock::now() + RecordingEmitter::kPatience;
    while (abandoned_runtimes().any_running()) {
        if (steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

TEST(RuntimeWatchdog, AStuckCallFailsEveryRequestOnceAndItsThreadIsLeftBehind) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // With a 200 ms limit, the watchdog trips soon after the Pause call starts blocking.
    FakeRuntime runtime(milliseconds(200), [released] {
        // A call nested in the frame returns; the frame itself stays stuck.
        { const CoreCallScope inner("retro_serialize"); }
        released.wait();
    });
    testing::internal::CaptureStderr();
    // The request the stuck thread holds, and one queued behind it.
    auto held = request_later(*runtime.handle, PauseCommandPayload{});
    auto queued = request_later(*runtime.handle, SaveStateCommandPayload{});
    ASSERT_TRUE(held && queued);
    for (auto* pending : {&*held, &*queued}) {
        // Both replies fail only once the watchdog gives up on the stuck call, about 200 ms in.
        const Status reply = receive_reply(*pending);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().display(), kReplyChannelClosed);
        EXPECT_TRUE(reply.error().has_kind(ErrorKind::runtime_lost));
    }
    // The watchdog has already closed the channel, so a new request fails at send.
    const auto later = request(*runtime.handle, ResumeCommandPayload{});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().display(), kCommandChannelClosed);

    const auto events = runtime.emitter->events();
    ASSERT_EQ(events.size(), 1u) << "one error event, however many requests failed";
    EXPECT_EQ(events[0]["name"], "error");
    EXPECT_EQ(events[0]["payload"]["code"], "RUNNER_COMMAND_FAILED");
    const std::string message = events[0]["payload"]["message"];
    EXPECT_TRUE(message.starts_with(
        "Libretro core fixture is stuck in a frame: retro_run has not returned for "))
        << message;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[lumenkite-runner] " + message + "\n"), std::string::npos) << log;

    // Shutting down neither joins the stuck thread nor waits for it.
    EXPECT_FALSE(runtime.handle->shutdown());
    // Destroying the handle returns even though its thread is still stuck.
    runtime.handle.reset();
    // The stuck thread now belongs to abandoned_runtimes, which still counts it as running.
    EXPECT_TRUE(abandoned_runtimes().any_running());
    EXPECT_FALSE(runtime.watch->ended());

    // Should the call ever come back, the thread ends and is forgotten.
    release.set_value();
    // Once released, the call returns, the thread ends its loop on the closed channel, and the
    // registry drops it.
    EXPECT_TRUE(abandoned_runtimes_end());
    EXPECT_TRUE(runtime.watch->ended());
}

TEST(RuntimeWatchdog, CallsShorterThanTheLimitAndTimeOutsideTheCoreNeverTrip) {
    // The 10 ms nested call stays well inside the 500 ms limit.
    FakeRuntime runtime(milliseconds(500), [] {
        const CoreCallScope nested("retro_serialize");
        std::this_thread::sleep_for(milliseconds(10));
    });
    for (int frame = 0; frame < 5; ++frame) {
        ASSERT_TRUE(request(*runtime.handle, PauseCommandPayload{}));
    }
    // Idle, between calls, for several limits.
    std::this_thread::sleep_for(milliseconds(1500));
    ASSERT_TRUE(request(*runtime.handle, PauseCommandPayload{}));
    EXPECT_TRUE(runtime.handle->shutdown());
    EXPECT_TRUE(runtime.watch->ended());
    // given_up stays false because no call outlasted the limit, even across the idle time between
    // requests.
    EXPECT_FALSE(runtime.watch->given_up());
    EXPECT_TRUE(runtime.emitter->lines().empty());
    EXPECT_FALSE(abandoned_runtimes().any_running());
}

TEST(RuntimeWatchdog, StallMessageNamesCoreCallAndSeconds) {
    // 10250 ms is printed with one decimal as 10.2. Only retro_run adds "in a frame";
    // retro_unserialize gets the plain "is stuck".
    EXPECT_EQ(core_stall_message("dolphin", "retro_run", milliseconds(10'250)),
              "Libretro core dolphin is stuck in a frame: retro_run has not returned for 10.2 "
              "seconds.");
    EXPECT_EQ(core_stall_message("mgba", "retro_unserialize", seconds(12)),
              "Libretro core mgba is stuck: retro_unserialize has not returned for 12.0 seconds.");
}

}  // namespace
}  // namespace lk
