#include "video/null_video_sink.hpp"

#include "common/saturating.hpp"

namespace lk {

Status NullVideoSink::push_frame(VideoFrame frame) {
    static_cast<void>(frame);  // Dropped here: its reference to the pixels ends.
    saturating_increment(frames_received_);
    return {};
}

std::unique_ptr<VideoSink> NullVideoSinkFactory::create_video_sink(const VideoSinkConfig&) {
    return std::make_unique<NullVideoSink>();
}

}  // namespace lk
