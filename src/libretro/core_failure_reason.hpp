#pragma once

// What a core says when something fails: its error-level log lines and its
// messages to the player (SET_MESSAGE, SET_MESSAGE_EXT). The runner keeps the
// first of each since the last take, so a refused game can be reported with
// the core's own words ("No BIOS image found for ...") after the runner's.

#include <optional>
#include <string>
#include <string_view>

namespace lk::callback_bridge {

// Keeps `text` (trimmed of surrounding white space) as the core's error line
// unless one is already kept. Empty text is ignored.
void note_core_error_line(std::string_view text);

// Keeps `text` (trimmed) as the core's message to the player unless one is
// already kept. Empty text is ignored.
void note_core_message(std::string_view text);

// The core's own cause for a failure since the last take: its message to the
// player, else its error line; then forgets both.
std::optional<std::string> take_core_failure_reason();

}  // namespace lk::callback_bridge
