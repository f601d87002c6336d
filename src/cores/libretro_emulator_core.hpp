#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio/audio_sink.hpp"
#include "cores/core_bundle_resolver.hpp"
#include "cores/emulator_core.hpp"
#include "protocol/runner_event_emitter.hpp"
#include "runtime/artifact_store.hpp"
#include "video/video_sink_factory.hpp"

namespace lk {

// Plays games with a real libretro core library: each session is a runtime
// thread started here and owned by the command loop through its handle.
// Used by the main thread only.
class LibretroEmulatorCore final : public EmulatorCore {
  public:
    LibretroEmulatorCore(std::string core_id, std::vector<std::string> platform_ids,
                         std::unique_ptr<CoreBundleResolver> bundle_resolver,
                         ArtifactStoreHandle artifact_store,
                         std::unique_ptr<AudioSinkFactory> audio_sink_factory,
                         RunnerEventEmitterHandle event_emitter,
                         std::unique_ptr<VideoSinkFactory> video_sink_factory);

    Result<LoadedRom> load_rom(const LoadRomCommandPayload& payload,
                               const std::string& session_id) override;

  private:
    ArtifactStoreHandle artifact_store_;
    std::unique_ptr<AudioSinkFactory> audio_sink_factory_;
    std::unique_ptr<CoreBundleResolver> bundle_resolver_;
    RunnerEventEmitterHandle event_emitter_;
    std::unique_ptr<VideoSinkFactory> video_sink_factory_;
};

}  // namespace lk
