#pragma once

// The typed helpers that write events; the event names and error codes are
// generated from the protocol schema (protocol/generated/protocol_records.hpp).

#include <string_view>

#include "common/error.hpp"
#include "protocol/event_payloads.hpp"
#include "protocol/runner_event_emitter.hpp"

namespace lk {

template <class Payload>
Status emit_typed_event(RunnerEventEmitter& emitter, std::string_view name,
                        const Payload& payload) {
    return emitter.emit_event(name, OrderedJson(payload));
}

Status emit_error_event(RunnerEventEmitter& emitter, std::string_view code,
                        std::string_view message);
Status emit_command_succeeded_event(RunnerEventEmitter& emitter, std::string_view command_name,
                                    std::string_view request_id, OrderedJson result);
Status emit_command_failed_event(RunnerEventEmitter& emitter, std::string_view command_name,
                                 std::string_view request_id, std::string_view message);

}  // namespace lk
