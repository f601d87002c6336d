#pragma once

#include <cstdint>
#include <string>

#include "protocol/shared_payloads.hpp"
#include "runtime/artifact_store.hpp"
#include "runtime/runtime_session.hpp"

namespace lk {

inline constexpr const char* kStubClipUnavailable =
    "Clip recording is not available for stub cores.";

// The runtime of a stub session: plays nothing and answers every record at
// once from the session's description, writing small placeholder files where
// the shell expects files. Used by the main thread only.
class StubRuntimeSession final : public RuntimeSession {
  public:
    StubRuntimeSession(EmulatorSessionSnapshot session, ArtifactStoreHandle artifact_store);

    Status send(LibretroRuntimeCommand command) override;
    Status shutdown() override;

  private:
    EmulatorSessionSnapshot session_;  // run state follows pause and resume
    ArtifactStoreHandle artifact_store_;
};

// The stub's save-state and netplay-frame files: sorted keys, two-space
// indent, no final newline.
std::string stub_save_state_text(const EmulatorSessionSnapshot& snapshot,
                                 const std::string& slot_id);
std::string stub_netplay_frame_text(const EmulatorSessionSnapshot& snapshot, std::uint64_t frame);

}  // namespace lk
