/*
 * Gives cores a printf-style log function. It first filters by level and by the runner's log
 * switches, then formats into a string, keeps error lines as a failure cause, and writes the text
 * to standard error. Every exception is swallowed inside the function.
 */
#include "libretro/retro_log_bridge.hpp"

#include <cstdio>

#include "common/diagnostics.hpp"
#include "common/switches.hpp"
#include "libretro/core_failure_reason.hpp"

namespace lk {

namespace {
const retro::LogCallback kLogCallback{&lumenkite_retro_log};
}  // namespace

const retro::LogCallback* lumenkite_retro_log_interface() {
    return &kLogCallback;
}

std::string format_core_log_text(const char* format, va_list args) {
    if (format == nullptr) {
        return {};
    }
    // vsnprintf consumes the va_list it is given, so the measuring pass works on a copy and leaves
    // args fresh for the real write.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) {
        return {};
    }
    // Allocates one extra byte for the terminator vsnprintf writes, then trims it. For example,
    // "%d" with 42 measures 2, fills 3 bytes, and keeps "42".
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

void lumenkite_retro_log(retro::LogLevel level, const char* format, ...) {
    const bool error = level == retro::LogLevel::kError;
    // Errors always pass; other levels are formatted only when core or debug logging is on, so
    // filtered lines cost no formatting.
    if (format == nullptr ||
        !(error || runner_core_logs_enabled() || runner_debug_logs_enabled())) {
        return;
    }
    std::string text;
    va_list args;
    va_start(args, format);
    try {
        text = format_core_log_text(format, args);
    } catch (...) {
        // Never let a failure escape into the core; the line is lost.
    }
    va_end(args);
    // A failed format, a negative measured length or an empty message all arrive here as empty
    // text and write nothing.
    if (text.empty()) {
        return;
    }
    try {
        if (error) {
            // Kept as the cause of a failure the core is about to report.
            callback_bridge::note_core_error_line(text);
        }
        write_stderr_text(text);
    } catch (...) {
    }
}

}  // namespace lk
