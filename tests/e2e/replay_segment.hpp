/*
 * Reads back finished replay-buffer segments from a cache directory. `finished_in` collects the
 * `segment-*` subdirectories, sorts them by name and drops the last one. For each remaining
 * segment it decodes the .png files in name order and turns audio.s16le into 16-bit samples.
 * `peak` and `left` then inspect those samples.
 */
#pragma once

// One finished segment of the clip recorder's replay buffer, read back from
// its cache directory: its pictures and its interleaved 16-bit stereo PCM.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "frame_image.hpp"
#include "runner_process.hpp"

namespace lk::e2e {

struct ReplaySegment {
    std::vector<FrameImage> pictures;
    std::vector<std::int16_t> samples;  // left, right, left, ...

    // The loudest sample of either channel.
    [[nodiscard]] int peak() const {
        int peak = 0;
        for (const std::int16_t s : samples) {
            // The sample is widened to int before `abs`, so -32768 becomes 32768 rather than
            // overflowing.
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        }
        return peak;
    }

    [[nodiscard]] std::vector<std::int16_t> left() const {
        std::vector<std::int16_t> channel;
        // This takes the even indexes; with an odd sample count, the last lone sample is counted
        // as left.
        for (std::size_t i = 0; i < samples.size(); i += 2) {
            channel.push_back(samples[i]);
        }
        return channel;
    }

    // The finished segments in `cache`, oldest first (the newest is still
    // being written and left out).
    static std::vector<ReplaySegment> finished_in(const std::filesystem::path& cache) {
        namespace fs = std::filesystem;
        std::vector<fs::path> directories;
        for (const auto& entry : fs::directory_iterator(cache)) {
            if (entry.is_directory() && entry.path().filename().string().starts_with("segment-")) {
                directories.push_back(entry.path());
            }
        }
        // After sorting by path, the last name is dropped as the segment still being written. If
        // there are no segment directories, nothing is dropped and the result is empty.
        std::sort(directories.begin(), directories.end());
        if (!directories.empty()) {
            directories.pop_back();
        }
        std::vector<ReplaySegment> segments;
        for (const fs::path& directory : directories) {
            ReplaySegment segment;
            std::vector<fs::path> pictures;
            for (const auto& entry : fs::directory_iterator(directory)) {
                if (entry.path().extension() == ".png") {
                    pictures.push_back(entry.path());
                }
            }
            std::sort(pictures.begin(), pictures.end());
            for (const fs::path& picture : pictures) {
                // A PNG that fails to decode is skipped, so a segment can hold fewer pictures than
                // files.
                if (auto image = decode_png(read_file(picture.string()))) {
                    segment.pictures.push_back(std::move(*image));
                }
            }
            const std::string pcm = read_file((directory / "audio.s16le").string());
            // A trailing odd byte is ignored, because the division rounds down.
            segment.samples.resize(pcm.size() / 2);
            for (std::size_t i = 0; i < segment.samples.size(); ++i) {
                // The bytes are little-endian: 0x34, 0x12 gives 0x1234, and 0x00, 0x80 gives
                // -32768.
                segment.samples[i] =
                    static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[2 * i]) |
                                              (static_cast<std::uint8_t>(pcm[2 * i + 1]) << 8));
            }
            segments.push_back(std::move(segment));
        }
        return segments;
    }
};

}  // namespace lk::e2e
