/*
 * Drives CommandLoop with JSON command lines. Its registry holds one fake core whose runtimes
 * append every command they receive to a shared RuntimeLog and count their shutdowns, while a
 * RecordingEmitter keeps every emitted event. Each test loads a ROM first, then checks which
 * decoded commands reached a runtime, which events came out, and when a runtime is shut down. The
 * fixture's members are built in declaration order, so log_ and emitter_ exist before loop_'s
 * initializer calls make_registry.
 */
#include "runner/command_loop.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/recording_emitter.hpp"
#include "controller_metadata/gamepad_library.hpp"

namespace lk {
namespace {

using test_support::RecordingEmitter;

// What the fake runtimes saw, shared by every session the fake core starts.
struct RuntimeLog {
    // Holds commands in the order the loop sent them, with each request kept after it was
    // answered.
    std::vector<LibretroRuntimeCommand> records;
    int shutdowns = 0;
    bool lose_save_states = false;  // answer saveState as a runtime that went away
};

// A runtime that keeps every record and answers requests at once.
class RecordingRuntime final : public RuntimeSession {
  public:
    explicit RecordingRuntime(std::shared_ptr<RuntimeLog> log) : log_(std::move(log)) {}

    // Each request is answered before it is logged, so a caller waiting on the reply gets it at
    // once. Commands without a reply channel are only logged. Every send reports success.
    Status send(LibretroRuntimeCommand command) override {
        std::visit(
            [&](auto& record) {
                using R = std::decay_t<decltype(record)>;
                // The error reply is the only answer to a lost save: the return skips the generic
                // reply below, but the command is still logged.
                if constexpr (std::is_same_v<R, RuntimeRequest<SaveStateCommandPayload>>) {
                    if (log_->lose_save_states) {
                        record.reply.send(
                            std::unexpected(Error(kReplyChannelClosed, ErrorKind::runtime_lost)));
                        return;
                    }
                }
                // setDiscImage needs a DiscControlSnapshot as its result. It echoes the requested
                // index so the emitted result can be checked.
                if constexpr (std::is_same_v<R, RuntimeRequest<SetDiscImageCommandPayload>>) {
                    DiscControlSnapshot disc;
                    disc.supported = true;
                    disc.current_image_index = record.payload.image_index;
                    record.reply.send(disc);
                } else if constexpr (requires { record.reply.send(std::monostate{}); }) {
                    record.reply.send(std::monostate{});
                }
            },
            command);
        log_->records.push_back(std::move(command));
        return {};
    }
    Status shutdown() override {
        ++log_->shutdowns;
        return {};
    }

  private:
    std::shared_ptr<RuntimeLog> log_;
};

// Serves core "mgba" for platform "gba". Each load_rom builds a new RecordingRuntime sharing this
// log, so every session's commands and shutdowns land in one place.
class RecordingCore final : public EmulatorCore {
  public:
    explicit RecordingCore(std::shared_ptr<RuntimeLog> log)
        : EmulatorCore("mgba", {"gba"}), log_(std::move(log)) {}

    Result<LoadedRom> load_rom(const LoadRomCommandPayload& payload,
                               const std::string& session_id) override {
        LoadedRom loaded;
        loaded.session.core_id = payload.core_id;
        loaded.session.platform_id = payload.platform_id;
        loaded.session.session_id = session_id;
        loaded.session.run_state = kRunStateRunning;
        loaded.runtime = std::make_unique<RecordingRuntime>(log_);
        return loaded;
    }

  private:
    std::shared_ptr<RuntimeLog> log_;
};

class CommandLoopTest : public testing::Test {
  protected:
    CommandLoopTest() : loop_(make_registry(), controllers_, emitter_) {}

    CoreRegistry make_registry() {
        std::vector<std::unique_ptr<EmulatorCore>> cores;
        cores.push_back(std::make_unique<RecordingCore>(log_));
        return CoreRegistry(std::move(cores));
    }

    void send(const std::string& type, const std::string& request_id, const Json& payload) {
        const Json line{{"type", type}, {"requestId", request_id}, {"payload", payload}};
        // handle_line succeeds even for commands that fail; their failure shows only as a
        // commandFailed event.
        ASSERT_TRUE(loop_.handle_line(line.dump()));
    }
    void load(const std::string& request_id) {
        send("loadRom", request_id,
             {{"coreId", "mgba"},
              {"platformId", "gba"},
              {"gameId", "g"},
              {"title", "G"},
              {"source", {{"kind", "file"}, {"filePath", "/g.gba"}}}});
    }
    // The last event's name and payload.
    OrderedJson last_event() const { return emitter_->events().back(); }

    std::shared_ptr<RuntimeLog> log_ = std::make_shared<RuntimeLog>();
    std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();
    ControllerMetadataProvider controllers_{nullptr};
    CommandLoop loop_;
};

TEST_F(CommandLoopTest, RowsHandTheDecodedPayloadToTheSessionsRuntime) {
    load("s1");
    send("updateNetplayServerFrame", "r1", {{"canonicalFrame", 7}, {"frame", 9}});
    send("setDiscImage", "r2", {{"imageIndex", 2}});
    send("pause", "r3", Json::object());
    // loadRom goes to the core, not to a runtime, so only the three later commands are recorded.
    ASSERT_EQ(log_->records.size(), 3u);
    // updateNetplayServerFrame reaches the runtime as its bare payload, not wrapped in a
    // RuntimeRequest with a reply.
    const auto* server = std::get_if<UpdateNetplayServerFrameCommandPayload>(&log_->records[0]);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->canonical_frame, 7u);
    EXPECT_EQ(server->frame, 9u);
    EXPECT_TRUE(
        std::holds_alternative<RuntimeRequest<SetDiscImageCommandPayload>>(log_->records[1]));
    EXPECT_TRUE(std::holds_alternative<RuntimeRequest<PauseCommandPayload>>(log_->records[2]));

    const auto succeeded = emitter_->named("commandSucceeded");
    ASSERT_EQ(succeeded.size(), 4u);  // loadRom, then the three commands
    // A command whose reply carries no data, like setDiscImage's snapshot below, gives a null
    // result; the snapshot's fields appear in camelCase.
    EXPECT_EQ(succeeded[1]["payload"]["result"], nullptr);
    EXPECT_EQ(succeeded[2]["payload"]["result"]["currentImageIndex"], 2);
    const auto paused = emitter_->named("emulationPaused");
    ASSERT_EQ(paused.size(), 1u);
    // The emitted session already shows the paused run state.
    EXPECT_EQ(paused[0]["payload"]["session"]["runState"], "paused");
}

TEST_F(CommandLoopTest, ARuntimeLostDuringASaveEndsTheSessionForEveryLaterCommand) {
    load("s1");
    // Set only after loading, so the load is unaffected and only the save is answered with
    // runtime_lost.
    log_->lose_save_states = true;
    send("saveState", "r1", {{"slotId", "1"}, {"stateFilePath", "/s"}, {"previewFilePath", "/p"}});
    // A lost runtime ends the session: one romClosed event, one shutdown, and the save itself
    // fails.
    ASSERT_EQ(emitter_->named("romClosed").size(), 1u);
    EXPECT_EQ(log_->shutdowns, 1);
    EXPECT_EQ(last_event()["name"], "commandFailed");

    const std::size_t before = log_->records.size();
    send("resume", "r2", Json::object());
    EXPECT_EQ(last_event()["payload"]["message"], "No ROM session is active.");
    // getClipRecordingStatus succeeds with no session and never touches a runtime.
    send("getClipRecordingStatus", "r3", Json::object());
    EXPECT_EQ(last_event()["name"], "commandSucceeded");
    EXPECT_EQ(log_->records.size(), before);  // nothing reached a runtime
}

TEST_F(CommandLoopTest, EachSessionsRuntimeIsShutDownOnceWhenItEnds) {
    load("s1");
    load("s2");  // the first session ends before the second starts
    EXPECT_EQ(log_->shutdowns, 1);
    send("pause", "r1", {{"sessionId", "s1"}});
    // A session id that is no longer the active one is rejected even though a session is active.
    EXPECT_EQ(last_event()["payload"]["message"], "The requested session is not active.");
    send("closeRom", "r2", {{"sessionId", "s2"}});
    EXPECT_EQ(log_->shutdowns, 2);
    send("closeRom", "r3", Json::object());  // nothing active: no runtime to end
    EXPECT_EQ(log_->shutdowns, 2);
    // Three romClosed events: s1 replaced by s2, the closeRom of s2, and the closeRom with nothing
    // active.
    EXPECT_EQ(emitter_->named("romClosed").size(), 3u);
}

}  // namespace
}  // namespace lk
