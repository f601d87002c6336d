#pragma once

#include <cstdint>

#include "runtime/artifact_store.hpp"

namespace lk {

// Stores artifacts on the local file system.
//
// Writes never leave a torn file where that is possible: for a missing target
// or a regular file in a directory we may write, the bytes go to a temporary
// file in the target's directory, are flushed to disk and renamed over it, so
// the target holds either the old or the new content, with the old file's mode
// (and owner, where permitted). A symlink is followed to its final target,
// which is replaced; the link stays a link. Device nodes, FIFOs and other
// non-regular targets, and regular files in a directory we may not write, are
// written in place (created or truncated), since a rename would replace the
// node itself or cannot be done at all.
//
// Reads take only regular files of at most the caller's limit.
class FilesystemArtifactStore final : public ArtifactStore {
  public:
    Result<std::vector<std::uint8_t>> read_save_state(const std::string& path,
                                                      std::uint64_t max_bytes) override;
    Status write_save_state(const std::string& path, std::span<const std::uint8_t> bytes) override;
    Status write_image(const std::string& path, std::span<const std::uint8_t> bytes) override;
};

// Creates missing parent directories, then writes `path` as described above.
Status write_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes);

// The prefix of every temporary file made while replacing a file named
// `file_name`; a temporary left behind by a killed process is removed at the
// next write of that name. Always short enough for any file-system name limit.
std::string temporary_name_prefix_for(const std::string& file_name);

}  // namespace lk
