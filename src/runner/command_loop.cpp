/*
 * Turns each line of standard input into one command run and the events that answer it.
 * handle_line clears the remembered write failure, decodes the envelope and passes it to
 * run_command. run_command finds the command's row, lets the row's invoker decode the payload,
 * check the session and call the handler, then replies as the row's reply kind says. Every event
 * goes through emit, which keeps the first failed write so handle_line can report it once the
 * command has finished. The running session sits in active_session_, and close_active_session
 * shuts its runtime down before writing romClosed.
 */
#include "runner/command_loop.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "protocol/async_command_result.hpp"
#include "protocol/event_output.hpp"
#include "protocol/runner_command_envelope.hpp"
#include "runner/command_table.hpp"

namespace lk {

bool is_libretro_runtime_lost_error(const Error& error) {
    return error.has_kind(ErrorKind::runtime_lost);
}

bool is_blank_line(std::string_view line) {
    return trim_white_space(line).empty();
}

CommandLoop::CommandLoop(CoreRegistry registry, ControllerMetadataProvider& controllers,
                         RunnerEventEmitterHandle emitter)
    : registry_(std::move(registry)), controllers_(controllers), emitter_(std::move(emitter)) {}

Status CommandLoop::emit(std::string_view name, const OrderedJson& payload) {
    auto written = emitter_->emit_event(name, payload);
    // Only the first failure of the current line is kept; a later failed write still returns its
    // own error but does not replace the stored one.
    if (!written && !stdout_failure_) {
        stdout_failure_ = written.error();
    }
    return written;
}

Status CommandLoop::emit_error_event(std::string_view code, std::string_view message) {
    return emit_payload(event_name::kError,
                        RunnerErrorEventPayload{std::string(code), std::string(message)});
}

Status CommandLoop::validate_session_id(const std::optional<std::string>& requested) const {
    if (!active_session_) {
        return fail(kNoRomSession);
    }
    // A request without a sessionId passes whenever a session is active; one naming a different
    // session fails.
    if (requested && *requested != active_session_->snapshot.session_id) {
        return fail(kSessionNotActive);
    }
    return {};
}

CloseOutcome CommandLoop::close_active_session() {
    CloseOutcome outcome;
    // With no session, romClosed is still written, with a default payload, and outcome.close stays
    // successful.
    if (!active_session_) {
        outcome.write = emit_payload(event_name::kRomClosed, RomClosedEventPayload{});
        return outcome;
    }
    // The session is moved out and forgotten before shutdown, so has_active_session is already
    // false even if shutdown fails.
    ActiveSession closing = std::move(*active_session_);
    active_session_.reset();
    outcome.close = closing.runtime->shutdown();
    outcome.write =
        emit_payload(event_name::kRomClosed, RomClosedEventPayload{closing.snapshot.session_id});
    return outcome;
}

Status CommandLoop::clear_active_session_after_runtime_loss() {
    // The runtime's shutdown status is dropped; only the romClosed write status reaches the
    // caller.
    return close_active_session().write;
}

void CommandLoop::run_command(const CommandContext& context, const Json& payload) {
    const CommandRow* row = find_command_row(context.type);
    // An unknown type writes an error event and then commandSucceeded with a null result, both
    // tagged with the request's type and id.
    if (row == nullptr) {
        (void)emit_error_event(error_code::kCommandUnsupported,
                               "Unsupported command: " + context.type);
        (void)emit_payload(
            event_name::kCommandSucceeded,
            RunnerCommandSucceededEventPayload{context.type, context.request_id, nullptr});
        return;
    }
    CommandCall call{*this, context};
    // The row's invoker decodes the payload, runs the row's session check and calls the handler,
    // in that order; any of the three can fail.
    Result<CommandOutcome> outcome = row->invoke(call, row->session, payload);
    if (!outcome) {
        const std::string& message = outcome.error().display();
        (void)emit_error_event(error_code::kCommandFailed, message);
        // Rows with ReplyKind::none get only the error event, with no commandFailed reply.
        if (row->reply != ReplyKind::none) {
            (void)emit_payload(
                event_name::kCommandFailed,
                RunnerCommandFailedEventPayload{context.type, message, context.request_id});
        }
        return;
    }
    switch (row->reply) {
        case ReplyKind::none:
            return;
        case ReplyKind::null:
            (void)emit_payload(
                event_name::kCommandSucceeded,
                RunnerCommandSucceededEventPayload{context.type, context.request_id, nullptr});
            return;
        case ReplyKind::result:
            (void)emit_payload(
                event_name::kCommandSucceeded,
                RunnerCommandSucceededEventPayload{context.type, context.request_id,
                                                   std::get<OrderedJson>(std::move(*outcome))});
            return;
        case ReplyKind::handed_off:
            // The pending result and the emitter handle go to async_command_result::spawn, which
            // writes the reply later; this loop returns at once.
            async_command_result::spawn(context.type, context.request_id,
                                        std::get<PendingClipResult>(std::move(*outcome)), emitter_);
            return;
    }
}

Status CommandLoop::handle_line(std::string_view line) {
    // Cleared per line so that only writes made while handling this line can make it fail.
    stdout_failure_.reset();
    if (is_blank_line(line)) {
        return {};
    }
    auto envelope = decode_command_envelope(line);
    // An undecodable line has no usable type or request id, so only an error event is written.
    if (!envelope) {
        (void)emit_error_event(error_code::kInvalidCommand,
                               "Failed to decode command: " + envelope.error().display());
    } else {
        run_command(CommandContext{envelope->type, envelope->request_id}, envelope->payload);
    }
    // The command has already run; a failed write is reported only now, and ends the process.
    if (stdout_failure_) {
        return fail(*std::move(stdout_failure_));
    }
    return {};
}

// Returns the error event's write status directly; with a limit of 4096 the message ends "limit of
// 4096 bytes".
Status CommandLoop::handle_oversized_line(std::size_t max_line_bytes) {
    return emit_error_event(
        error_code::kInvalidCommand,
        fmt::format("Failed to decode command: line is longer than the limit of {} bytes",
                    max_line_bytes));
}

}  // namespace lk
