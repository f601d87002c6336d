/*
 * Receives frames from the core. A hardware-rendered frame only records its size as pending. A
 * software frame is copied out of the core's buffer into a new VideoFrame, which replaces the
 * current one under the lock. take_current_frame then moves that frame out, and
 * clone_current_frame copies it and leaves it in place.
 */
#include "libretro/video_callback.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "libretro/abi.hpp"
#include "libretro/callback_runtime_state.hpp"

namespace lk::callback_bridge {

void video_refresh_callback(const void* data, unsigned width, unsigned height, std::size_t pitch) {
    try {
        {
            CallbackStateLock state;
            // While output is suppressed, nothing the core draws is recorded, whether hardware or
            // software.
            if (state->video_output_suppressed) {
                return;
            }
        }
        // A hardware frame carries no pixels to copy, so only its dimensions are recorded, and
        // only when both are non-zero.
        if (retro::is_hw_frame_buffer_valid(data)) {
            if (width != 0 && height != 0) {
                CallbackStateLock state;
                state->pending_hardware_frame = PendingHardwareFrame{width, height};
            }
            return;
        }
        if (data == nullptr || width == 0 || height == 0 || pitch == 0) {
            return;  // a duplicate frame: the previous picture stays
        }
        std::size_t size = 0;
        // The copy spans pitch times height bytes, for example 2560 × 480 = 1,228,800. A product
        // that overflows size_t drops the frame.
        if (__builtin_mul_overflow(pitch, std::size_t{height}, &size)) {
            return;
        }
        auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        std::memcpy(bytes.get(), data, size);
        VideoFrame frame;
        frame.data = PixelBuffer::from_array(std::move(bytes), size);
        frame.pitch = pitch;
        frame.width = width;
        frame.height = height;

        // Declared before the lock so that it is destroyed after it: the displaced frame's buffer
        // is freed once the lock is released.
        std::optional<VideoFrame> replaced;
        CallbackStateLock state;
        // The pixel format is read under the same lock as the frame swap, so the frame carries the
        // format in force when it was stored.
        frame.pixel_format = state->pixel_format;
        replaced = std::exchange(state->current_frame, std::move(frame));
    } catch (...) {
        // Out of memory or a broken lock: the frame is lost, the core goes on.
    }
}

std::optional<VideoFrame> take_current_frame() {
    CallbackStateLock state;
    return std::exchange(state->current_frame, std::nullopt);
}

std::optional<VideoFrame> clone_current_frame() {
    CallbackStateLock state;
    return state->current_frame;
}

}  // namespace lk::callback_bridge
