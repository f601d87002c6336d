/*
 * Converts shell-supplied text and audio settings into runtime values: blank optional strings
 * become absent, and the volume percentage becomes a clamped sink gain.
 */
#include "runtime/libretro_runtime_config.hpp"

#include <algorithm>
#include <cmath>

#include "common/utf8.hpp"

namespace lk {

std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    const std::string_view trimmed = trim_white_space(*text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

AudioSinkSettings audio_sink_settings_from(const AudioSettingsPayload& payload) {
    AudioSinkSettings settings;
    settings.output_device = trimmed_non_empty(payload.output_device_label);
    const float volume =
        std::clamp(static_cast<float>(payload.emulator_volume) / 100.0f, 0.0f, 1.0f);
    // std::clamp lets NaN through unchanged, while infinities are clamped to 0 or 1, so only a NaN
    // percent reaches the 0.8 fallback.
    settings.volume = std::isfinite(volume) ? volume : 0.8f;
    settings.muted = payload.start_muted;
    return settings;
}

}  // namespace lk
