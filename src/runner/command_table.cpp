/*
 * Implements the session check that every row invoker runs after decoding the payload, and the
 * lookup of a row by its command type.
 */
#include "runner/command_table.hpp"

#include "runner/command_loop.hpp"

namespace lk {

Status check_session(CommandCall& call, SessionCheck session,
                     const std::optional<std::string>& requested) {
    switch (session) {
        case SessionCheck::none:
            return {};
        // With no session the check passes; with one, a given sessionId must match it.
        case SessionCheck::when_active:
            if (!call.loop.has_active_session()) {
                return {};
            }
            return call.loop.validate_session_id(requested);
        case SessionCheck::required:
            if (auto valid = call.loop.validate_session_id(requested); !valid) {
                return valid;
            }
            // Set only after validation succeeds, so handlers of other rows see a null runtime.
            call.runtime = &call.loop.runtime();
            return {};
    }
    return {};
}

// Linear scan in table order; the first row with an equal type wins.
const CommandRow* find_command_row(std::string_view type) {
    for (const CommandRow& row : command_rows()) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace lk
