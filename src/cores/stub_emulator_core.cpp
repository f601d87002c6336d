#include "cores/stub_emulator_core.hpp"

#include "common/diagnostics.hpp"
#include "cores/stub_runtime_session.hpp"

namespace lk {

StubEmulatorCore::StubEmulatorCore(std::string core_id, std::vector<std::string> platform_ids,
                                   ArtifactStoreHandle artifact_store)
    : EmulatorCore(std::move(core_id), std::move(platform_ids)),
      artifact_store_(std::move(artifact_store)) {}

Result<LoadedRom> StubEmulatorCore::load_rom(const LoadRomCommandPayload& payload,
                                             const std::string& session_id) {
    auto rom = check_rom_file(payload);
    if (!rom) {
        return fail(std::move(rom.error()));
    }
    // Said once per session: a shell that forgot the switch gets success and
    // no frames, and this line is the only sign of why.
    runner_log(
        "Stub core {} plays session {}: no libretro core runs, so no frames or audio follow "
        "(set LUMENKITE_USE_LIBRETRO_CORES=1 to play games).",
        core_id(), session_id);
    LoadedRom loaded = loaded_rom_for(payload, session_id, payload.core_graphics_profile, *rom);
    loaded.runtime = std::make_unique<StubRuntimeSession>(loaded.session, artifact_store_);
    return loaded;
}

}  // namespace lk
