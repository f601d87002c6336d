#pragma once

#include <string>

#include "protocol/pending_clip_result.hpp"
#include "protocol/runner_event_emitter.hpp"

namespace lk::async_command_result {

inline constexpr const char* kReplyChannelClosed = "Runner command reply channel closed.";

// Starts one reply thread that waits for the pending result and writes the
// command's reply; returns at once.
//
// Lifetime: the thread is detached and never joined; it lives until it has
// written its reply. It owns everything it uses (its copies of the command name
// and request id, the pending result, and a share of the emitter, which keeps
// the emitter alive), so it cannot outlive any of them. Besides those it only
// reaches process-wide statics whose destruction at exit frees nothing (the
// standard output and standard error locks are plain mutexes). Its wait ends when the
// result arrives or its sender is dropped, which the runtime's shutdown does.
// When the process exits first, the pending reply is lost. A thread that
// cannot be started is an unexpected internal failure (the exception escapes).
void spawn(std::string command_name, std::string request_id, PendingClipResult pending,
           RunnerEventEmitterHandle emitter);

// The reply thread's body, exposed for tests.
void reply_when_ready(const std::string& command_name, const std::string& request_id,
                      PendingClipResult& pending, RunnerEventEmitter& emitter);

}  // namespace lk::async_command_result
