#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace lk {

// Frames run and audio frames drained over a window of a few seconds, for the
// "Runtime cadence" debug line. Owned by the runtime thread.
class RuntimeCadenceStatistics {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr auto kWindow = std::chrono::seconds(3);

    // One closed window's figures.
    struct Window {
        std::uint64_t frames = 0;
        std::uint64_t audio_frames = 0;
        double seconds = 0.0;
        [[nodiscard]] double frame_rate() const;
        [[nodiscard]] double audio_frame_rate() const;
        // 0 when no frame ran.
        [[nodiscard]] double audio_frames_per_frame() const;
    };

    explicit RuntimeCadenceStatistics(Clock::time_point window_start)
        : window_started_at_(window_start) {}

    // Both counts saturate.
    void count_frame();
    void count_audio_frames(std::uint64_t frames);

    // The window's figures once it has lasted kWindow at `now`; the next
    // window then starts at `now` from zero.
    std::optional<Window> close_window_if_due(Clock::time_point now);

  private:
    Clock::time_point window_started_at_;
    std::uint64_t frames_ = 0;
    std::uint64_t audio_frames_ = 0;
};

}  // namespace lk
