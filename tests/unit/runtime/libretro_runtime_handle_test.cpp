/*
 * Tests LibretroRuntimeHandle by pairing it with a hand-written runtime thread that reads
 * LibretroRuntimeCommand values from a channel and answers them. Commands reach the thread through
 * handle.send, request or request_later, the thread replies on each request's own reply channel,
 * and handle.shutdown sends rc::Shutdown and then reports how the thread ended. The tests check
 * that replies come back with their types, that commands are handled in the order sent, and that a
 * closed command channel and a dropped reply give different texts but the same
 * ErrorKind::runtime_lost. They also cover requests queued behind Shutdown and threads that throw
 * before or after answering it.
 */
#include "runtime/libretro_runtime_handle.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace lk {
namespace {

namespace rc = runtime_command;

// A stand-in runtime thread: answers commands with `answer` until Shutdown.
template <class Answer>
LibretroRuntimeHandle start_fake_runtime(Answer answer) {
    // make_channel gives a sender and a receiver. The receiver moves into the thread and the
    // sender into the handle, so commands reach the thread only through the handle.
    auto [commands, receiver] = make_channel<LibretroRuntimeCommand>();
    RuntimeThread thread([rx = std::move(receiver), answer]() mutable {
        // The loop ends, and so does the thread, when recv returns nothing.
        while (auto command = rx.recv()) {
            if (auto* shutdown = std::get_if<RuntimeRequest<rc::Shutdown>>(&*command)) {
                // The receiver is closed before the reply goes out. By the time shutdown sees its
                // answer, any later request fails at send with the command-channel text.
                rx.close();
                shutdown->reply.send(std::monostate{});
                return;
            }
            // When answer returns false, the thread ends without replying, and the request it
            // holds is dropped unanswered.
            if (!answer(*command)) {
                rx.close();  // the runtime ends: its channel goes before the dropped reply
                return;
            }
        }
    });
    // The handle takes both the sender and the thread, so its shutdown can send the command and
    // then collect the thread's end.
    return LibretroRuntimeHandle(std::move(commands), std::move(thread));
}

TEST(LibretroRuntimeHandle, RepliesTravelBackTyped) {
    std::vector<std::string> seen;
    // The lambda records what it handled in `seen`, captured by reference.
    auto handle = start_fake_runtime([&](LibretroRuntimeCommand& command) {
        std::visit(
            [&](auto& c) {
                using C = std::decay_t<decltype(c)>;
                // if constexpr picks a branch for each variant alternative at compile time.
                // Alternatives with no branch here get no reply, and this test sends none of them.
                if constexpr (std::is_same_v<C, RuntimeRequest<SaveStateCommandPayload>>) {
                    seen.push_back(c.payload.state_file_path + "|" + c.payload.preview_file_path);
                    c.reply.send(std::monostate{});
                } else if constexpr (std::is_same_v<C, RuntimeRequest<LoadStateCommandPayload>>) {
                    // The Error travels in std::unexpected, and request returns it as its failed
                    // result.
                    c.reply.send(std::unexpected(Error("The core rejected the state.")));
                } else if constexpr (std::is_same_v<C,
                                                    RuntimeRequest<SetDiscImageCommandPayload>>) {
                    // The snapshot echoes the requested index, so the caller sees the same index
                    // (2) come back.
                    DiscControlSnapshot snapshot;
                    snapshot.supported = true;
                    snapshot.current_image_index = c.payload.image_index;
                    c.reply.send(snapshot);
                } else if constexpr (std::is_same_v<C, rc::SetInputState>) {
                    // joypad_masks[0] is 0x100, which std::to_string prints as 256.
                    seen.push_back("input " + std::to_string(c.input.joypad_masks[0]));
                }
            },
            command);
        return true;
    });
    MappedInputState input;
    input.joypad_masks[0] = 0x100;
    // send only queues the command and returns without waiting for it to be handled.
    ASSERT_TRUE(handle.send(rc::SetInputState{input, {}}));
    SaveStateCommandPayload save;
    save.state_file_path = "/s";
    save.preview_file_path = "/p";
    // request waits for the reply. The input queued above is therefore handled before this save,
    // and the check on seen confirms that order.
    ASSERT_TRUE(request(handle, save));
    LoadStateCommandPayload load;
    load.state_file_path = "/s";
    auto rejected = request(handle, load);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().display(), "The core rejected the state.");
    SetDiscImageCommandPayload disc_image;
    disc_image.image_index = 2;
    auto disc = request(handle, disc_image);
    ASSERT_TRUE(disc);
    EXPECT_EQ(disc->current_image_index, 2u);
    // Shutdown is answered only after every earlier command was handled, so every write to seen is
    // finished before the check below.
    EXPECT_TRUE(handle.shutdown());
    // Input sent before a request took effect before it.
    EXPECT_EQ(seen, (std::vector<std::string>{"input 256", "/s|/p"}));
}

TEST(LibretroRuntimeHandle, AGoneRuntimeIsReportedWithTheChannelTexts) {
    // The runtime drops an unanswered request and then ends on its own.
    auto handle = start_fake_runtime([](LibretroRuntimeCommand&) { return false; });
    // The thread takes this request, answer returns false, and the thread closes its channel and
    // drops the request. The reply therefore fails with the reply-channel text.
    auto lost = request(handle, PauseCommandPayload{});
    // The channel was closed before the pause reply was dropped, so this request fails at send,
    // with the command-channel text.
    auto closed = request(handle, ResumeCommandPayload{});
    // request_later fails at send too, returning an error instead of a receiver.
    auto clip = request_later(handle, SaveReplayClipCommandPayload{});
    // An entry's error is null when its request unexpectedly succeeded, which ASSERT_NE then
    // reports.
    const struct {
        const char* operation;
        const Error* error;
        const char* text;
    } cases[] = {
        {"pause", lost ? nullptr : &lost.error(), "Libretro runtime reply channel closed."},
        {"resume", closed ? nullptr : &closed.error(), "Libretro runtime command channel closed."},
        {"saveReplayClip", clip ? nullptr : &clip.error(),
         "Libretro runtime command channel closed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        ASSERT_NE(c.error, nullptr);
        EXPECT_EQ(c.error->display(), c.text);
        // The command loop recognises the loss by its kind, not by the text.
        EXPECT_TRUE(c.error->has_kind(ErrorKind::runtime_lost));
    }
    // Dropping the handle now neither blocks nor reports anything.
}

TEST(LibretroRuntimeHandle, RequestsQueuedBehindShutdownAreNeverRun) {
    auto [commands, receiver] = make_channel<LibretroRuntimeCommand>();
    std::atomic<int> saved{0};
    // The thread is held back until both requests are queued, so it finds Shutdown first with the
    // save waiting behind it.
    std::promise<void> both_queued;
    RuntimeThread thread(
        [rx = std::move(receiver), &saved, queued = both_queued.get_future()]() mutable {
            queued.wait();  // Shutdown and the save state are both in the channel
            while (auto command = rx.recv()) {
                if (auto* shutdown = std::get_if<RuntimeRequest<rc::Shutdown>>(&*command)) {
                    rx.close();  // the queued save state is dropped unanswered
                    shutdown->reply.send(std::monostate{});
                    return;
                }
                // This counts any command other than Shutdown. It must stay zero, because the save
                // is never taken from the channel.
                ++saved;
            }
        });
    LibretroRuntimeHandle handle(commands, std::move(thread));
    // request_later queues the command and returns a receiver without waiting, which lets both
    // commands be queued before the thread starts reading.
    auto shutdown_receiver = request_later(handle, rc::Shutdown{});
    ASSERT_TRUE(shutdown_receiver);
    auto save_receiver = request_later(handle, SaveStateCommandPayload{});
    ASSERT_TRUE(save_receiver);
    // Releasing the thread here guarantees that Shutdown and the save are already in order in the
    // channel.
    both_queued.set_value();
    EXPECT_TRUE(receive_reply(*shutdown_receiver));
    // The save was dropped along with the closed channel, so its receiver reports the reply
    // channel closed.
    auto never = receive_reply(*save_receiver);
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error().display(), "Libretro runtime reply channel closed.");
    EXPECT_TRUE(never.error().has_kind(ErrorKind::runtime_lost));
    EXPECT_EQ(saved.load(), 0);
}

TEST(LibretroRuntimeHandle, AThreadThatDiedBeforeTheShutdownCommandIsALostRuntime) {
    // The thread dies with the command channel still open (as a thread being
    // unwound out of the core does): the Shutdown command is sent, its reply
    // channel closes, and shutdown reports the loss, not a new failure.
    auto [commands, receiver] = make_channel<LibretroRuntimeCommand>();
    std::promise<void> shutdown_sent;
    // The thread waits until shutdown is under way, then throws without ever reading the Shutdown
    // command.
    RuntimeThread thread([rx = std::move(receiver), sent = shutdown_sent.get_future()]() mutable {
        sent.wait();
        throw std::runtime_error("core ended the thread");
    });
    LibretroRuntimeHandle handle(std::move(commands), std::move(thread));
    // Stderr is captured so the thread's escaped exception does not reach the test output.
    testing::internal::CaptureStderr();
    // After a short delay, the helper thread releases the runtime thread, giving shutdown time to
    // send its command first.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        shutdown_sent.set_value();
    });
    auto result = handle.shutdown();
    release.join();
    (void)testing::internal::GetCapturedStderr();
    // A runtime that died holding an unanswered Shutdown counts as lost, not as the panic reported
    // in the next test.
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().has_kind(ErrorKind::runtime_lost)) << result.error().display();
}

TEST(LibretroRuntimeHandle, AThreadThatEndedAbnormallyIsReportedAtShutdown) {
    auto [commands, receiver] = make_channel<LibretroRuntimeCommand>();
    RuntimeThread thread([rx = std::move(receiver)]() mutable {
        auto command = rx.recv();
        // std::get relies on Shutdown being the first command. The thread answers it and then
        // throws, so shutdown gets its reply but the thread ends abnormally.
        std::get<RuntimeRequest<rc::Shutdown>>(*command).reply.send(std::monostate{});
        throw std::runtime_error("frame loop failed");
    });
    LibretroRuntimeHandle handle(std::move(commands), std::move(thread));
    testing::internal::CaptureStderr();
    // Although Shutdown was answered, shutdown fails because the thread ended by an exception, and
    // the exception text is logged.
    auto result = handle.shutdown();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Libretro runtime thread panicked.");
    EXPECT_NE(log.find("[lumenkite-runner] panic: runtime thread: frame loop failed"),
              std::string::npos);
    // A second shutdown is harmless.
    auto again = handle.shutdown();
    // The second call fails at send, because the thread and its receiver are gone.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "Libretro runtime command channel closed.");
}

}  // namespace
}  // namespace lk
