/*
 * Turns a loadRom payload into the LibretroRuntimeConfig handed to the runtime, copying most
 * fields as they are and deriving three: the graphics profile, which a core profile can force to
 * "native"; the audio sink settings; and the clip recorder settings, which exist only when the
 * payload carries clip settings.
 */
#include "cores/libretro_session_settings.hpp"

#include "libretro/core_profile.hpp"

namespace lk {

std::string effective_graphics_profile(std::string_view core_id, std::string_view platform_id,
                                       const std::string& requested) {
    // The requested profile passes through untouched unless the profile lookup for this core id or
    // platform has native_graphics_only set.
    return session_profile_has(core_id, platform_id, &CoreProfile::native_graphics_only)
               ? "native"
               : requested;
}

std::optional<ClipRecorderConfig> clip_recorder_config_from(
    const std::optional<ClipRecordingSettingsPayload>& settings) {
    if (!settings) {
        return std::nullopt;
    }
    ClipRecorderConfig config;
    config.cache_directory = settings->cache_directory_path;
    // The GStreamer runtime is kept only when its launch path is non-empty after trimming; the
    // other three paths may each be absent. A launch path of only spaces drops the whole runtime
    // block while the rest of the config still applies.
    if (settings->gstreamer_runtime) {
        const auto& runtime = *settings->gstreamer_runtime;
        auto launch = trimmed_non_empty(runtime.launch_executable_path);
        if (launch) {
            config.gstreamer_runtime = GStreamerRuntimeConfig{
                std::move(*launch), trimmed_non_empty(runtime.bin_directory_path),
                trimmed_non_empty(runtime.plugin_directory_path),
                trimmed_non_empty(runtime.plugin_scanner_path)};
        }
    }
    // Exact, case-sensitive match: any other value, "High" included, gives the normal quality.
    config.high_quality = settings->quality == "high";
    config.replay_buffer_enabled = settings->replay_buffer_enabled;
    config.replay_length_seconds = settings->replay_length_seconds;
    return config;
}

LibretroRuntimeConfig libretro_runtime_config_for(const LoadRomCommandPayload& payload,
                                                  const std::string& session_id,
                                                  const std::string& core_library_path,
                                                  const std::string& rom_path) {
    LibretroRuntimeConfig config;
    // Derived, not copied, so code that needs the profile in effect should read this field rather
    // than payload.core_graphics_profile.
    config.core_graphics_profile = effective_graphics_profile(payload.core_id, payload.platform_id,
                                                              payload.core_graphics_profile);
    config.core_id = payload.core_id;
    config.core_library_path = core_library_path;
    config.platform_id = payload.platform_id;
    config.rom_path = rom_path;
    config.session_id = session_id;
    config.video_performance_mode = payload.video_performance_mode;
    config.audio_settings = audio_sink_settings_from(payload.audio_settings);
    config.clip_recording = clip_recorder_config_from(payload.clip_recording_settings);
    config.controller_device_id = payload.controller_device_id;
    config.save_directory = payload.runtime_directory_paths.save_directory_path;
    config.system_directory = payload.runtime_directory_paths.system_directory_path;
    config.hardware_render_frame_rate_limit = payload.hardware_render_frame_rate_limit;
    config.playback_speed_ratio = payload.playback_speed_ratio;
    // The payload's audio_runtime_mode lands in audio_playback_mode; the names differ but the
    // value is copied as is.
    config.audio_playback_mode = payload.audio_runtime_mode;
    config.start_paused = payload.start_paused;
    return config;
}

}  // namespace lk
