/*
 * Prepares and runs one clip encode. create_clip_encode_snapshot makes a timestamped work
 * directory under the cache directory. It fills that directory with the selected frames, named by
 * consecutive index, and one raw audio file, then copies a middle frame out as the thumbnail and
 * records duration, frame rate and counts in a ClipEncodeSnapshot. run_clip_encode_snapshot later
 * hands that snapshot to the GStreamer encoder and deletes the work directory whatever the
 * outcome. A work directory is also deleted when filling it fails, so a failed create leaves no
 * work directory behind.
 */
#include "clip_recording/clip_encode_snapshot.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "clip_recording/clip_file_io.hpp"
#include "clip_recording/clip_media_selection.hpp"
#include "clip_recording/clip_recording_messages.hpp"
#include "clip_recording/gstreamer_clip_encoder.hpp"
#include "common/milliseconds.hpp"
#include "common/utf8.hpp"

namespace lk {

namespace fs = std::filesystem;

namespace {

// Threshold below which a duration or capture rate counts as unusable, so zero and near-zero
// values fall through to the next choice.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// A bare file name has an empty parent, and then there is nothing to create.
Status create_parent_directories(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? Status{} : create_clip_directories(parent);
}

// Links the frame into the work directory, copying when linking fails.
Status place_frame(const fs::path& source, const fs::path& target) {
    std::error_code error;
    // A hard link fails when the target exists or lies on another filesystem; the copy then
    // overwrites any existing target.
    fs::create_hard_link(source, target, error);
    if (!error) {
        return {};
    }
    error.clear();
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
    if (error) {
        return fail(Error::from_error_code(error));
    }
    return {};
}

Result<ClipEncodeSnapshot> fill_work_directory(ClipEncodeSnapshot snapshot,
                                               const std::vector<ClipRecordingSegment>& segments,
                                               std::optional<double> replay_length_seconds,
                                               const fs::path& thumbnail_path,
                                               double capture_rate) {
    // Selection failure ends the fill before any file is written; the caller removes the empty
    // work directory.
    auto selection =
        select_clip_media(segments, replay_length_seconds, snapshot.sample_rate, capture_rate);
    if (!selection) {
        return fail(std::move(selection.error()));
    }
    std::FILE* audio = std::fopen(snapshot.audio_path.c_str(), "wb");
    if (audio == nullptr) {
        return fail(Error::from_errno(errno));
    }
    // Frames are numbered from zero with no gaps, so the encoder sees an unbroken sequence, and
    // count ends as the number placed.
    std::uint64_t count = 0;
    for (const auto& frame : selection->frame_paths) {
        if (auto placed =
                place_frame(frame, snapshot.frames_directory / clip_frame_file_name(count));
            !placed) {
            // The audio file is closed before returning so its handle is not leaked; the caller
            // removes the partial directory.
            std::fclose(audio);
            return fail(std::move(placed.error()));
        }
        ++count;
    }
    const auto& bytes = selection->audio_bytes;
    // With no audio bytes the write is skipped, leaving an empty audio file rather than a failure.
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), audio) == bytes.size();
    // errno is saved before fclose, which may overwrite it, so a write failure reports the write's
    // own error.
    const int write_error = errno;
    const bool closed = std::fclose(audio) == 0;
    if (!written || !closed) {
        return fail(Error::from_errno(written ? errno : write_error));
    }
    // Checked only after the audio file is closed, so the handle is released before this failure
    // returns.
    if (count == 0) {
        return fail(kNoClipFrames);
    }
    {
        std::error_code ignored;
        // The thumbnail is the middle frame: 5 frames pick index 2, 4 frames pick index 1. A
        // failed copy does not fail the snapshot.
        fs::copy_file(snapshot.frames_directory / clip_frame_file_name((count - 1) / 2),
                      thumbnail_path, fs::copy_options::overwrite_existing, ignored);
    }
    const double duration = selection->duration_seconds;
    // Duration prefers the selection's own value; otherwise it is frames over capture rate, e.g.
    // 60 frames at 30 per second give 2.0 s; with neither usable it is 0.
    if (std::isfinite(duration) && duration > kEpsilon) {
        snapshot.duration_seconds = duration;
    } else if (std::isfinite(capture_rate) && capture_rate > kEpsilon) {
        snapshot.duration_seconds = static_cast<double>(count) / capture_rate;
    } else {
        snapshot.duration_seconds = 0.0;
    }
    snapshot.frame_rate = resolve_output_frame_rate(duration, count, capture_rate);
    snapshot.frame_count = count;
    snapshot.audio_frames = selection->audio_frames;
    return snapshot;
}

}  // namespace

Result<ClipEncodeSnapshot> create_clip_encode_snapshot(
    const ClipRecorderConfig& config, const std::vector<ClipRecordingSegment>& segments,
    std::optional<double> replay_length_seconds, const fs::path& output_path,
    const fs::path& thumbnail_path, std::uint32_t sample_rate, double capture_rate) {
    // The runtime is checked here because it is dereferenced into the snapshot below.
    if (!config.gstreamer_runtime) {
        return fail(kClipEncoderUnavailable);
    }
    if (segments.empty()) {
        return fail(kNoClipFrames);
    }
    if (auto created = create_parent_directories(output_path); !created) {
        return fail(std::move(created.error()));
    }
    if (auto created = create_parent_directories(thumbnail_path); !created) {
        return fail(std::move(created.error()));
    }
    ClipEncodeSnapshot snapshot;
    // Each encode gets its own directory, named by the wall clock in whole milliseconds.
    snapshot.work_directory = fs::path(config.cache_directory) /
                              ("encode-" + std::to_string(wall_clock_epoch_whole_ms()));
    snapshot.frames_directory = snapshot.work_directory / "frames";
    snapshot.audio_path = snapshot.work_directory / "audio.s16le";
    snapshot.output_path = output_path;
    snapshot.gstreamer_runtime = *config.gstreamer_runtime;
    snapshot.sample_rate = sample_rate;
    snapshot.high_quality = config.high_quality;
    if (auto created = create_clip_directories(snapshot.frames_directory); !created) {
        return fail(std::move(created.error()));
    }
    // The path is copied before the snapshot is moved, so the directory can still be removed when
    // filling fails.
    const fs::path work_directory = snapshot.work_directory;
    auto filled = fill_work_directory(std::move(snapshot), segments, replay_length_seconds,
                                      thumbnail_path, capture_rate);
    if (!filled) {
        remove_clip_tree(work_directory);
    }
    return filled;
}

Result<ClipRecordingResultPayload> run_clip_encode_snapshot(ClipEncodeSnapshot snapshot) {
    auto finished = run_gstreamer_clip_encoder(snapshot);
    // The result is built inside a lambda so the work directory removal below runs after every
    // outcome: launch failure, success or encoder failure.
    Result<ClipRecordingResultPayload> result = [&]() -> Result<ClipRecordingResultPayload> {
        if (!finished) {
            return fail(std::move(finished.error()));
        }
        if (finished->succeeded()) {
            return ClipRecordingResultPayload{snapshot.duration_seconds};
        }
        // The encoder's standard error is decoded lossily and trimmed, then used as the message
        // for the requester.
        const std::string text = utf8_lossy(finished->standard_error);
        return fail("Clip encoding failed: " + std::string(trim_white_space(text)));
    }();
    remove_clip_tree(snapshot.work_directory);
    return result;
}

}  // namespace lk
