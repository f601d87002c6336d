#pragma once

// How a loadRom payload becomes the runtime's configuration.

#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_stream_descriptor.hpp"
#include "clip_recording/clip_recorder_config.hpp"
#include "protocol/command_payloads.hpp"
#include "runtime/libretro_runtime_config.hpp"

namespace lk {

// "native" for the sessions whose core profile (by core id or platform) is
// native_graphics_only; the requested profile otherwise.
std::string effective_graphics_profile(std::string_view core_id, std::string_view platform_id,
                                       const std::string& requested);

std::optional<ClipRecorderConfig> clip_recorder_config_from(
    const std::optional<ClipRecordingSettingsPayload>& settings);

LibretroRuntimeConfig libretro_runtime_config_for(const LoadRomCommandPayload& payload,
                                                  const std::string& session_id,
                                                  const std::string& core_library_path,
                                                  const std::string& rom_path);

}  // namespace lk
