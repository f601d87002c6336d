#pragma once

#include <cstdint>
#include "video/pixel_buffer.hpp"
#include "video/pixel_format.hpp"

namespace lk {

// One complete frame. Handed over by value: copying a frame takes another
// reference to the same pixel bytes, which are never modified once the frame
// is built, so a frame may move between threads.
struct VideoFrame {
    // The layout of `data`, as the core (or the readback) produced it.
    PixelFormat pixel_format = PixelFormat::xrgb8888;
    // `pitch` × `height` bytes, rows from top to bottom.
    PixelBuffer data;
    // Bytes from the start of one row to the start of the next; only the first
    // `width` × bytes-per-pixel bytes of a row are visible.
    std::uint64_t pitch = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

}  // namespace lk
