#include "runner/command_table.hpp"

#include "runner/command_loop.hpp"

namespace lk {

Status check_session(CommandCall& call, SessionCheck session,
                     const std::optional<std::string>& requested) {
    switch (session) {
        case SessionCheck::none:
            return {};
        case SessionCheck::when_active:
            if (!call.loop.active_session()) {
                return {};
            }
            return call.loop.validate_session_id(requested);
        case SessionCheck::required: {
            auto core = call.loop.session_core(requested);
            if (!core) {
                return fail(std::move(core.error()));
            }
            call.core = *core;
            return {};
        }
    }
    return {};
}

const CommandRow* find_command_row(std::string_view type) {
    for (const CommandRow& row : command_rows()) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace lk
