#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "common/error.hpp"
#include "cores/emulator_core.hpp"
#include "protocol/command_payload_decoder.hpp"
#include "protocol/json.hpp"
#include "protocol/pending_clip_result.hpp"

namespace lk {

class CommandLoop;

struct CommandContext {
    std::string type;
    std::string request_id;
};

// What happens before a handler runs.
enum class SessionCheck {
    none,         // no check; the handler deals with a missing session itself
    required,     // the payload's sessionId must name the active session; its core is resolved
    when_active,  // the payload's sessionId is checked only while a session is active
};

// How the command is answered once its handler ran.
enum class ReplyKind {
    none,        // fire-and-forget: no reply either way, a failure writes only `error`
    null,        // `commandSucceeded` with a null result, or `commandFailed`
    result,      // `commandSucceeded` with the handler's value, or `commandFailed`
    handed_off,  // the handler's pending result goes to a reply thread that answers later
};

// What a handler is given: the loop, the envelope's copies and, for rows with
// SessionCheck::required, the active session's runtime (null otherwise).
struct CommandCall {
    CommandLoop& loop;
    const CommandContext& context;
    RuntimeSession* runtime = nullptr;
};

// A handler's successful outcome, by reply kind: nothing (none, null), the
// result value (result) or the pending result (handed_off).
using CommandOutcome = std::variant<std::monostate, OrderedJson, PendingClipResult>;

// Marks a handler that does not read the payload at all.
struct UnreadPayload {};

// Decodes the payload, applies the session check and runs the handler.
using CommandInvoker = Result<CommandOutcome> (*)(CommandCall& call, SessionCheck session,
                                                  const Json& payload);

// One command: its type, the columns that say how it is checked and answered,
// and its handler.
struct CommandRow {
    std::string_view type;
    SessionCheck session;
    ReplyKind reply;
    CommandInvoker invoke;
};

// The session check of a row; defined with the command loop.
Status check_session(CommandCall& call, SessionCheck session,
                     const std::optional<std::string>& requested);

namespace command_table_detail {

template <class Handler>
struct HandlerTraits;
// Status is Result<void>: such handlers have no outcome value.
template <class Payload, class Outcome>
struct HandlerTraits<Result<Outcome> (*)(CommandCall&, const Payload&)> {
    using PayloadType = Payload;
    using OutcomeType = Outcome;
};
// A handler that takes the payload by value is given the decoded one.
template <class Payload, class Outcome>
struct HandlerTraits<Result<Outcome> (*)(CommandCall&, Payload)> {
    using PayloadType = Payload;
    using OutcomeType = Outcome;
};

template <class Outcome>
consteval bool answers_as(ReplyKind reply) {
    if constexpr (std::is_void_v<Outcome>) {
        return reply == ReplyKind::none || reply == ReplyKind::null;
    } else if constexpr (std::is_same_v<Outcome, PendingClipResult>) {
        return reply == ReplyKind::handed_off;
    } else {
        return reply == ReplyKind::result;
    }
}

// Whether the protocol schema has `type` and answers it as `reply` says.
consteval bool schema_answers_as(std::string_view type, ReplyKind reply) {
    const std::optional<RunnerCommandSpec> schema_command = find_runner_command(type);
    if (!schema_command) {
        return false;
    }
    switch (reply) {
        case ReplyKind::none:
            return schema_command->reply == "none";
        case ReplyKind::null:
            return schema_command->reply == "ok" && !schema_command->result;
        case ReplyKind::result:
            return schema_command->reply == "ok" && schema_command->result;
        case ReplyKind::handed_off:
            return schema_command->reply == "async";
    }
    return false;
}

template <class Payload>
std::optional<std::string> requested_session_id(const Payload& payload) {
    if constexpr (requires { payload.session_id; }) {
        return payload.session_id;
    } else {
        return std::nullopt;
    }
}

template <auto Handler>
Result<CommandOutcome> invoke(CommandCall& call, SessionCheck session, const Json& json) {
    using Traits = HandlerTraits<decltype(Handler)>;
    using Payload = typename Traits::PayloadType;
    using Outcome = typename Traits::OutcomeType;
    Payload payload{};
    if constexpr (!std::is_same_v<Payload, UnreadPayload>) {
        auto decoded = decode_command_payload<Payload>(json);
        if (!decoded) {
            return fail(std::move(decoded.error()));
        }
        payload = std::move(*decoded);
    }
    if (auto checked = check_session(call, session, requested_session_id(payload)); !checked) {
        return fail(std::move(checked.error()));
    }
    if constexpr (std::is_void_v<Outcome>) {
        if (auto done = Handler(call, std::move(payload)); !done) {
            return fail(std::move(done.error()));
        }
        return CommandOutcome{};
    } else {
        auto done = Handler(call, std::move(payload));
        if (!done) {
            return fail(std::move(done.error()));
        }
        if constexpr (std::is_same_v<Outcome, PendingClipResult>) {
            return CommandOutcome{std::move(*done)};
        } else {
            return CommandOutcome{OrderedJson(std::move(*done))};
        }
    }
}

}  // namespace command_table_detail

// Builds a row; a type the protocol schema lacks, a reply kind the schema does
// not give the command, or a handler whose return type does not fit the reply
// kind does not compile. Handlers take (CommandCall&, const Payload&) or
// (CommandCall&, Payload) and return Status (none, null), Result<value>
// (result) or Result<PendingClipResult> (handed_off).
template <auto Handler>
consteval CommandRow command_row(std::string_view type, SessionCheck session, ReplyKind reply) {
    using Outcome = typename command_table_detail::HandlerTraits<decltype(Handler)>::OutcomeType;
    if (!command_table_detail::schema_answers_as(type, reply)) {
        throw "the protocol schema lacks this command or answers it otherwise";
    }
    if (!command_table_detail::answers_as<Outcome>(reply)) {
        throw "the handler's return type does not fit the row's reply kind";
    }
    return CommandRow{type, session, reply, &command_table_detail::invoke<Handler>};
}

// Every command the runner knows; defined beside the handlers.
std::span<const CommandRow> command_rows();

// The row for `type` (exact, case-sensitive), or null for an unknown type.
const CommandRow* find_command_row(std::string_view type);

}  // namespace lk
