#pragma once

// Reading the colour of one RGB565 pixel (little-endian, as cores write it)
// loosely enough for a picture that a core scaled or dithered.

#include <cstddef>
#include <cstdint>

namespace lk::test_support {

// One RGB565 pixel split into its 5-, 6- and 5-bit channels.
struct Rgb565 {
    unsigned r, g, b;
};

// The pixel at (x, y) of an image whose rows start `pitch` bytes apart.
inline Rgb565 rgb565_at(const std::uint8_t* image, std::size_t pitch, unsigned x, unsigned y) {
    const std::uint8_t* at = image + y * pitch + x * 2;
    const unsigned value = at[0] | (at[1] << 8);
    return {value >> 11, (value >> 5) & 0x3f, value & 0x1f};
}

inline bool is_red(Rgb565 p) {
    return p.r >= 28 && p.g < 8 && p.b < 4;
}
inline bool is_green(Rgb565 p) {
    return p.g >= 56 && p.r < 4 && p.b < 4;
}

}  // namespace lk::test_support
