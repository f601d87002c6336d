#pragma once

// The one way from a command handler to a session's runtime: send() puts a
// record on its way, request() adds a reply slot and waits for the answer,
// request_later() adds one and hands back where the answer will arrive.

#include <type_traits>
#include <utility>
#include <variant>

#include "common/error.hpp"
#include "runtime/libretro_runtime_command.hpp"

namespace lk {

// A loaded game's runtime as the main thread sees it: the libretro runtime
// thread's handle, or the stub that answers at once. Used by the main thread only.
class RuntimeSession {
  public:
    virtual ~RuntimeSession() = default;

    // Fire-and-forget; fails only when the runtime is gone.
    virtual Status send(LibretroRuntimeCommand command) = 0;
    // Ends the runtime and waits until it has ended.
    virtual Status shutdown() = 0;
};

// The answer as a handler returns it: Status for a bare success.
template <class Payload>
using RequestResult = std::conditional_t<std::is_same_v<RuntimeAnswerOf<Payload>, std::monostate>,
                                         Status, Result<RuntimeAnswerOf<Payload>>>;

// Where a request's answer arrives once the runtime has it.
template <class Payload>
using PendingAnswer = ReplyReceiver<RuntimeAnswerOf<Payload>>;

template <class Payload>
Result<PendingAnswer<Payload>> request_later(RuntimeSession& session, Payload payload) {
    auto [reply, receiver] = make_oneshot<Result<RuntimeAnswerOf<Payload>>>();
    if (auto sent = session.send(RuntimeRequest<Payload>{std::move(payload), std::move(reply)});
        !sent) {
        return fail(std::move(sent.error()));
    }
    return std::move(receiver);
}

// Sends the request and waits for its answer; only a runtime that is gone, or
// whose stuck core call its watchdog gave up, ends the wait without one.
template <class Payload>
RequestResult<Payload> request(RuntimeSession& session, Payload payload) {
    auto pending = request_later(session, std::move(payload));
    if (!pending) {
        return fail(std::move(pending.error()));
    }
    auto answer = receive_typed_reply(*pending);
    if constexpr (std::is_same_v<RequestResult<Payload>, Status>) {
        if (!answer) {
            return fail(std::move(answer.error()));
        }
        return {};
    } else {
        return answer;
    }
}

}  // namespace lk
