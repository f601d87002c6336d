/*
 * Sends a command's reply from its own thread once the pending clip result arrives. spawn moves
 * the name, id, pending result and emitter handle into a detached thread that runs
 * reply_when_ready under run_thread_top_level. That body blocks in recv, then writes either a
 * succeeded event carrying the value or an error event followed by a failed event.
 */
#include "protocol/async_command_result.hpp"

#include <thread>

#include "common/thread_top_level.hpp"
#include "protocol/event_output.hpp"

namespace lk::async_command_result {

void reply_when_ready(const std::string& command_name, const std::string& request_id,
                      PendingClipResult& pending, RunnerEventEmitter& emitter) {
    // recv yields nothing when the channel closed before a result was sent; otherwise it yields a
    // value-or-error result.
    std::optional<ClipResult> delivered = pending.recv();
    std::string message;
    if (!delivered) {
        message = kReplyChannelClosed;
    } else if (!delivered->has_value()) {
        message = delivered->error().display();
    } else {
        // Write errors cannot be reported from here; they are dropped.
        (void)emit_command_succeeded_event(emitter, command_name, request_id,
                                           OrderedJson(delivered->value()));
        return;
    }
    (void)emit_error_event(emitter, error_code::kCommandFailed, message);
    (void)emit_command_failed_event(emitter, command_name, request_id, message);
}

void spawn(std::string command_name, std::string request_id, PendingClipResult pending,
           RunnerEventEmitterHandle emitter) {
    std::thread([name = std::move(command_name), id = std::move(request_id),
                 result = std::move(pending), out = std::move(emitter)]() mutable {
        run_thread_top_level("reply thread", [&] { reply_when_ready(name, id, result, *out); });
    }).detach();
}

}  // namespace lk::async_command_result
