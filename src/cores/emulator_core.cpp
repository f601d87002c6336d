/*
 * Holds what every core shares to start a session: the core id and platform list that route a
 * loadRom to a core, a check that the named game file exists and has a size, and the builder of
 * the session snapshot. Both shown cores call check_rom_file first and loaded_rom_for only once
 * their runtime exists, then attach that runtime.
 */
#include "cores/emulator_core.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace lk {

EmulatorCore::EmulatorCore(std::string core_id, std::vector<std::string> platform_ids)
    : core_id_(std::move(core_id)), platform_ids_(std::move(platform_ids)) {}

bool EmulatorCore::supports(std::string_view core_id, std::string_view platform_id) const {
    // Both the id and the platform must match; an empty platform list matches nothing.
    return core_id == core_id_ && std::find(platform_ids_.begin(), platform_ids_.end(),
                                            platform_id) != platform_ids_.end();
}

Result<RomFile> check_rom_file(const LoadRomCommandPayload& payload) {
    const auto* file = std::get_if<FileRomSource>(&payload.source);
    if (file == nullptr) {
        return fail(kZipEntryUnsupported);
    }
    struct stat info {};
    // stat reads metadata only, so a missing file or a denied directory fails here with the errno
    // error, for example ENOENT.
    if (::stat(file->file_path.c_str(), &info) != 0) {
        return fail(Error::from_errno(errno));
    }
    // st_size is signed; the cast stores it as an unsigned byte count.
    return RomFile{*file, static_cast<std::uint64_t>(info.st_size)};
}

LoadedRom loaded_rom_for(const LoadRomCommandPayload& payload, const std::string& session_id,
                         const std::string& core_graphics_profile, const RomFile& rom) {
    LoadedRom loaded;
    auto& s = loaded.session;
    s.core_id = payload.core_id;
    s.core_graphics_profile = core_graphics_profile;
    s.game_id = payload.game_id;
    s.platform_id = payload.platform_id;
    // The snapshot starts paused only when the payload asks for it, running otherwise.
    s.run_state = payload.start_paused ? kRunStatePaused : kRunStateRunning;
    s.save_data_mode = payload.save_data_mode;
    s.session_id = session_id;
    s.netplay_player_index = payload.netplay_player_index;
    s.netplay_session_key = payload.netplay_session_key;
    s.source = rom.source;
    s.title = payload.title;
    loaded.rom_size_bytes = rom.size_bytes;
    return loaded;
}

}  // namespace lk
