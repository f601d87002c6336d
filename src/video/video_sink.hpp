#pragma once

#include <chrono>

#include "common/error.hpp"
#include "video/video_frame.hpp"

namespace lk {

// Where the runtime thread delivers frames. A sink is created on the main
// thread, then moved to the runtime thread, which is its only caller. Sinks
// that deliver in the background keep their own locking.
class VideoSink {
  public:
    VideoSink() = default;
    VideoSink(const VideoSink&) = delete;
    VideoSink& operator=(const VideoSink&) = delete;
    virtual ~VideoSink() = default;

    // Whether a frame pushed now would be accepted. No side effects: the
    // runtime asks before an expensive hardware readback.
    [[nodiscard]] virtual bool wants_frame() const = 0;

    // Hands one frame over; the sink owns it whether it keeps or drops it.
    virtual Status push_frame(VideoFrame frame) = 0;

    // Hands over the picture the game rests on (it pauses): unlike push_frame
    // it is taken past the rate cap and a busy worker, so the shell ends on the
    // picture the core rendered last. A sink whose last accepted frame is this
    // very picture takes nothing.
    virtual Status push_resting_frame(VideoFrame frame) { return push_frame(std::move(frame)); }

    // Waits, at most `limit`, until every frame the sink accepted has left it
    // (sent, or replaced by a newer one), so that what the caller writes next
    // follows them. Sinks without a worker return at once.
    virtual Status flush(std::chrono::milliseconds /*limit*/) { return {}; }

    // Caps the rate of accepted frames. Sinks without a cap ignore it.
    virtual Status set_maximum_frames_per_second(double /*fps*/) { return {}; }

    // Ends background work and waits for it. Called once, before the sink is
    // discarded; no frame is pushed afterwards.
    virtual Status stop() = 0;
};

}  // namespace lk
