/*
 * Records the first non-blank error log line and the first non-blank player message a core
 * reports, each under the shared callback-state lock. When taken, the message is preferred over
 * the line, and both are cleared.
 */
#include "libretro/core_failure_reason.hpp"

#include <utility>

#include "libretro/callback_runtime_state.hpp"

namespace lk::callback_bridge {

namespace {

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    // find_last_not_of cannot be npos here because a non-space character exists; for example, " ab
    // " gives first 1, last 2 and length 2.
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

void keep_first(std::optional<std::string> CallbackRuntimeState::*slot, std::string_view text) {
    const std::string_view kept = trimmed(text);
    if (kept.empty()) {
        return;
    }
    CallbackStateLock state;
    auto& field = (*state).*slot;
    if (!field) {
        field.emplace(kept);
    }
}

}  // namespace

void note_core_error_line(std::string_view text) {
    keep_first(&CallbackRuntimeState::core_error_line, text);
}

void note_core_message(std::string_view text) {
    keep_first(&CallbackRuntimeState::core_message, text);
}

std::optional<std::string> take_core_failure_reason() {
    CallbackStateLock state;
    auto message = std::exchange(state->core_message, std::nullopt);
    auto line = std::exchange(state->core_error_line, std::nullopt);
    return message ? std::move(message) : std::move(line);
}

}  // namespace lk::callback_bridge
