#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace lk {

// File access for save states, previews and screenshots at the shell's paths.
class ArtifactStore {
  public:
    virtual ~ArtifactStore() = default;
    // The whole file, refused without reading when it is not a regular file or
    // holds more than `max_bytes`.
    virtual Result<std::vector<std::uint8_t>> read_save_state(const std::string& path,
                                                              std::uint64_t max_bytes) = 0;
    virtual Status write_save_state(const std::string& path,
                                    std::span<const std::uint8_t> bytes) = 0;
    virtual Status write_image(const std::string& path, std::span<const std::uint8_t> bytes) = 0;
};

using ArtifactStoreHandle = std::shared_ptr<ArtifactStore>;

// The largest save-state file read for a core whose states are
// `serialized_size` bytes. A core's size can change with what the game does
// and between core versions, so the limit is four times the current size,
// and never below 16 MiB (cores that report a small or zero size before the
// game has run). Files far past what the core can have written, such as a
// device or a sparse file of gigabytes, are refused before they are read.
inline std::uint64_t save_state_read_limit(std::uint64_t serialized_size) {
    constexpr std::uint64_t kFloor = 16ull << 20;
    constexpr std::uint64_t kFactor = 4;
    if (serialized_size > UINT64_MAX / kFactor) {
        return UINT64_MAX;
    }
    return std::max(kFloor, serialized_size * kFactor);
}

}  // namespace lk
