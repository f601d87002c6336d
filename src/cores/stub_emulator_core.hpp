#pragma once

#include <string>
#include <vector>

#include "cores/emulator_core.hpp"
#include "runtime/artifact_store.hpp"

namespace lk {

// Plays nothing: its sessions answer every command from their own data (see
// StubRuntimeSession), so the shell's whole flow runs without emulator cores.
class StubEmulatorCore final : public EmulatorCore {
  public:
    StubEmulatorCore(std::string core_id, std::vector<std::string> platform_ids,
                     ArtifactStoreHandle artifact_store);

    Result<LoadedRom> load_rom(const LoadRomCommandPayload& payload,
                               const std::string& session_id) override;

  private:
    ArtifactStoreHandle artifact_store_;
};

}  // namespace lk
