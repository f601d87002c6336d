/*
 * Tests how async_command_result turns a pending clip result into JSON reply lines. A value
 * produces a single commandSucceeded event, while an error or a closed channel produces an error
 * event followed by commandFailed. reply_when_ready answers straight away, but spawn replies from
 * another thread, so its test has to wait for output.
 */
#include "protocol/async_command_result.hpp"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "support/recording_emitter.hpp"

namespace lk {
namespace {

using test_support::RecordingEmitter;

TEST(AsyncCommandResult, RepliesForEachWayTheResultCanEnd) {
    struct Case {
        const char* name;
        std::function<PendingClipResult()> make;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"success",
         [] {
             auto [tx, rx] = make_oneshot<ClipResult>();
             // The value is sent before reply_when_ready runs, so the receiver already holds it.
             tx.send(ClipRecordingResultPayload{12.5});
             return std::move(rx);
         },
         {R"({"name":"commandSucceeded","payload":{"commandName":"saveReplayClip","requestId":"r1","result":{"durationSeconds":12.5}}})"}},
        {"error",
         [] { return ready_clip_error(Error("Encoder failed.")); },
         {R"({"name":"error","payload":{"code":"RUNNER_COMMAND_FAILED","message":"Encoder failed."}})",
          R"({"name":"commandFailed","payload":{"commandName":"saveReplayClip","message":"Encoder failed.","requestId":"r1"}})"}},
        {"dropped",
         [] {
             auto [tx, rx] = make_oneshot<ClipResult>();
             // A closed channel is reported like a failure, with its own message, in both events.
             return std::move(rx);  // sender dropped here without a value
         },
         {R"({"name":"error","payload":{"code":"RUNNER_COMMAND_FAILED","message":"Runner command reply channel closed."}})",
          R"({"name":"commandFailed","payload":{"commandName":"saveReplayClip","message":"Runner command reply channel closed.","requestId":"r1"}})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEmitter emitter;
        auto pending = c.make();
        async_command_result::reply_when_ready("saveReplayClip", "r1", pending, emitter);
        EXPECT_EQ(emitter.lines(), c.events);
    }
}

TEST(AsyncCommandResult, SpawnAnswersLaterFromItsOwnThread) {
    auto emitter = std::make_shared<RecordingEmitter>();
    auto [tx, rx] = make_oneshot<ClipResult>();
    async_command_result::spawn("stopClipRecording", "r2", std::move(rx), emitter);
    // Nothing was sent yet, so spawn must not have replied.
    EXPECT_TRUE(emitter->lines().empty());
    tx.send(ClipRecordingResultPayload{3.0});
    // Waits for the spawned thread, since reading lines straight after send could race.
    ASSERT_TRUE(emitter->wait_for_lines(1));
    const std::vector<std::string> lines = emitter->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(R"("requestId":"r2","result":{"durationSeconds":3.0})"),
              std::string::npos);
}

}  // namespace
}  // namespace lk
