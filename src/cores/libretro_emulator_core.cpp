/*
 * Starts a libretro session through a fixed chain of checks, any of which stops the load before
 * anything runs: the game file, then the core library resolved for the core and platform, then an
 * identity check of that library for the pairs plays_known_build_platform selects. Only after
 * those are the runtime config and both sinks built and handed to the spawned runtime, whose
 * handle becomes the session's runtime. The snapshot is made last, so a failed spawn leaves no
 * session behind.
 */
#include "cores/libretro_emulator_core.hpp"

#include "cores/dolphin_core_identity.hpp"
#include "cores/libretro_session_settings.hpp"
#include "libretro/core_profile.hpp"
#include "runtime/libretro_runtime_spawn.hpp"

namespace lk {

LibretroEmulatorCore::LibretroEmulatorCore(std::string core_id,
                                           std::vector<std::string> platform_ids,
                                           std::unique_ptr<CoreBundleResolver> bundle_resolver,
                                           ArtifactStoreHandle artifact_store,
                                           std::unique_ptr<AudioSinkFactory> audio_sink_factory,
                                           RunnerEventEmitterHandle event_emitter,
                                           std::unique_ptr<VideoSinkFactory> video_sink_factory)
    : EmulatorCore(std::move(core_id), std::move(platform_ids)),
      artifact_store_(std::move(artifact_store)),
      audio_sink_factory_(std::move(audio_sink_factory)),
      bundle_resolver_(std::move(bundle_resolver)),
      event_emitter_(std::move(event_emitter)),
      video_sink_factory_(std::move(video_sink_factory)) {}

Result<LoadedRom> LibretroEmulatorCore::load_rom(const LoadRomCommandPayload& payload,
                                                 const std::string& session_id) {
    auto rom = check_rom_file(payload);
    if (!rom) {
        return fail(std::move(rom.error()));
    }
    auto library = bundle_resolver_->resolve_core_binary(payload.core_id, payload.platform_id);
    if (!library) {
        return fail(std::move(library.error()));
    }
    // Other core and platform pairs skip the identity check and go straight to building the
    // config.
    if (plays_known_build_platform(payload.core_id, payload.platform_id)) {
        if (auto known = check_dolphin_gamecube_core_identity(*library); !known) {
            return fail(std::move(known.error()));
        }
    }
    LibretroRuntimeConfig config =
        libretro_runtime_config_for(payload, session_id, *library, rom->source.file_path);
    // Copied before config is moved into the spawn, because the snapshot must record the profile
    // actually used, which can be forced to "native", not the one requested.
    const std::string effective_profile = config.core_graphics_profile;
    std::unique_ptr<AudioSink> audio_sink = audio_sink_factory_->create_audio_sink();
    // The video sink gets the same frame rate limit and performance mode that the runtime config
    // carries, so both sides agree on pacing.
    std::unique_ptr<VideoSink> video_sink = video_sink_factory_->create_video_sink(VideoSinkConfig{
        payload.core_id, payload.platform_id, payload.hardware_render_frame_rate_limit, session_id,
        payload.video_performance_mode});
    auto handle = spawn_libretro_runtime(std::move(config), artifact_store_, std::move(audio_sink),
                                         event_emitter_, std::move(video_sink));
    // A failed spawn returns its error before any snapshot is built.
    if (!handle) {
        return fail(std::move(handle.error()));
    }
    LoadedRom loaded = loaded_rom_for(payload, session_id, effective_profile, *rom);
    // From here the command loop owns the runtime through this unique_ptr in the returned
    // LoadedRom.
    loaded.runtime = std::make_unique<LibretroRuntimeHandle>(std::move(*handle));
    return loaded;
}

}  // namespace lk
