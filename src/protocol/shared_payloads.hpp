#pragma once

// Records shared by several commands and events (generated from the protocol
// schema), and the fixed clip recording status of a session without clip
// recording.

#include "protocol/generated/protocol_records.hpp"

namespace lk {

inline constexpr const char* kClipRecordingUnavailable =
    "Clip recording is not available for this session.";

// The status of a session without clip recording (or of no session at all).
inline ClipRecordingStatusPayload unavailable_clip_recording_status() {
    return ClipRecordingStatusPayload{false, false, false, 30, kClipRecordingUnavailable};
}

}  // namespace lk
