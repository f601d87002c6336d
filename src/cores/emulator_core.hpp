#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "protocol/command_payloads.hpp"
#include "protocol/shared_payloads.hpp"
#include "runtime/runtime_session.hpp"

namespace lk {

inline constexpr const char* kZipEntryUnsupported =
    "Zip entry sources must be extracted into the managed library first.";

// A started session: its description, the game file's size and the runtime
// that plays it (which the command loop owns from then on).
struct LoadedRom {
    EmulatorSessionSnapshot session;
    std::uint64_t rom_size_bytes = 0;
    std::unique_ptr<RuntimeSession> runtime;
};

// One emulator core id and the platforms it plays. It only starts sessions:
// every command of a running session goes to the session's RuntimeSession.
class EmulatorCore {
  public:
    EmulatorCore(std::string core_id, std::vector<std::string> platform_ids);
    virtual ~EmulatorCore() = default;

    virtual Result<LoadedRom> load_rom(const LoadRomCommandPayload& payload,
                                       const std::string& session_id) = 0;

    // True when `core_id` is this core's id and `platform_id` one of its
    // platforms (byte-wise, case-sensitive).
    [[nodiscard]] bool supports(std::string_view core_id, std::string_view platform_id) const;
    [[nodiscard]] const std::vector<std::string>& supported_platform_ids() const {
        return platform_ids_;
    }
    [[nodiscard]] const std::string& core_id() const { return core_id_; }

  private:
    std::string core_id_;
    std::vector<std::string> platform_ids_;
};

// The game file a loadRom names: a "file" source whose metadata can be read
// (the file is not opened). Fails for "zipEntry" sources and unreadable paths.
struct RomFile {
    FileRomSource source;
    std::uint64_t size_bytes = 0;
};
Result<RomFile> check_rom_file(const LoadRomCommandPayload& payload);

// The new session's snapshot from the loadRom payload.
LoadedRom loaded_rom_for(const LoadRomCommandPayload& payload, const std::string& session_id,
                         const std::string& core_graphics_profile, const RomFile& rom);

}  // namespace lk
