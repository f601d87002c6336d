#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "controller_metadata/controller_metadata_provider.hpp"
#include "cores/core_registry.hpp"
#include "protocol/json.hpp"
#include "protocol/runner_event_emitter.hpp"
#include "protocol/shared_payloads.hpp"
#include "runner/command_table.hpp"

namespace lk {

inline constexpr const char* kNoRomSession = "No ROM session is active.";
inline constexpr const char* kSessionNotActive = "The requested session is not active.";

// The one running session: its description, whose run state the loop
// changes, and the runtime that plays it.
struct ActiveSession {
    EmulatorSessionSnapshot snapshot;
    std::unique_ptr<RuntimeSession> runtime;
};

// What closing the active session reported: the romClosed write failure (which
// wins) and the core's close error.
struct CloseOutcome {
    Status write;
    Status close;
};

// The main thread's state: the registry, the controller metadata provider, the
// emitter and the one active ROM session. Everything here is owned by the main
// thread; only the emitter handle is shared with other threads.
class CommandLoop {
  public:
    CommandLoop(CoreRegistry registry, ControllerMetadataProvider& controllers,
                RunnerEventEmitterHandle emitter);

    // Handles one line of standard input. Fails only when an event could not
    // be written to standard output, which ends the process.
    Status handle_line(std::string_view line);
    // Answers a line that was longer than `max_line_bytes` and was skipped
    // unread, as a line that does not decode.
    Status handle_oversized_line(std::size_t max_line_bytes);

    // Session rules shared by the command handlers.
    Status validate_session_id(const std::optional<std::string>& requested) const;
    // Shuts the session's runtime down, forgets the session and writes romClosed.
    CloseOutcome close_active_session();
    Status clear_active_session_after_runtime_loss();

    // Writes an event; a failure is remembered and ends the process after the
    // current command.
    Status emit(std::string_view name, const OrderedJson& payload);
    template <class Payload>
    Status emit_payload(std::string_view name, const Payload& payload) {
        return emit(name, OrderedJson(payload));
    }
    Status emit_error_event(std::string_view code, std::string_view message);

    [[nodiscard]] bool has_active_session() const { return active_session_.has_value(); }
    // Takes over a started session (there is none active).
    void start_session(LoadedRom loaded) {
        active_session_.emplace(
            ActiveSession{std::move(loaded.session), std::move(loaded.runtime)});
    }
    // The live session's description and runtime. Only while a session is active.
    EmulatorSessionSnapshot& session() { return active_session_->snapshot; }
    RuntimeSession& runtime() { return *active_session_->runtime; }

    [[nodiscard]] CoreRegistry& registry() { return registry_; }
    [[nodiscard]] ControllerMetadataProvider& controllers() { return controllers_; }
    [[nodiscard]] const RunnerEventEmitterHandle& emitter() const { return emitter_; }

  private:
    // Finds the command's row, runs its handler and answers as the row says.
    void run_command(const CommandContext& context, const Json& payload);

    CoreRegistry registry_;
    ControllerMetadataProvider& controllers_;
    RunnerEventEmitterHandle emitter_;
    std::optional<ActiveSession> active_session_;  // the one owner of "a session is active"
    std::optional<Error> stdout_failure_;          // first failed event write of this command
};

// True when the error (or one of its causes) says the session's runtime thread
// is gone: its command or reply channel closed.
bool is_libretro_runtime_lost_error(const Error& error);

// True when the line is empty or holds only white space.
bool is_blank_line(std::string_view line);

}  // namespace lk
