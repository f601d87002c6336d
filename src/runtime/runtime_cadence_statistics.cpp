/*
 * Counts frames and audio frames until a window of at least kWindow has passed, then turns them
 * into rates over the seconds actually measured and starts a new window.
 */
#include "runtime/runtime_cadence_statistics.hpp"

#include "common/saturating.hpp"

namespace lk {

double RuntimeCadenceStatistics::Window::frame_rate() const {
    // For a window closed by close_window_if_due, seconds is at least kWindow, so this never
    // divides by zero.
    return static_cast<double>(frames) / seconds;
}

double RuntimeCadenceStatistics::Window::audio_frame_rate() const {
    return static_cast<double>(audio_frames) / seconds;
}

double RuntimeCadenceStatistics::Window::audio_frames_per_frame() const {
    return frames == 0 ? 0.0 : static_cast<double>(audio_frames) / static_cast<double>(frames);
}

void RuntimeCadenceStatistics::count_frame() {
    saturating_increment(frames_);
}

void RuntimeCadenceStatistics::count_audio_frames(std::uint64_t frames) {
    audio_frames_ = saturating_add(audio_frames_, frames);
}

std::optional<RuntimeCadenceStatistics::Window> RuntimeCadenceStatistics::close_window_if_due(
    Clock::time_point now) {
    const auto elapsed = now - window_started_at_;
    if (elapsed < kWindow) {
        return std::nullopt;
    }
    // The measured time is used, not kWindow: 180 frames over 3.5 s give about 51.4 frames per
    // second.
    const Window closed{frames_, audio_frames_, std::chrono::duration<double>(elapsed).count()};
    frames_ = 0;
    audio_frames_ = 0;
    window_started_at_ = now;
    return closed;
}

}  // namespace lk
