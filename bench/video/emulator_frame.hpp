/*
 * Builds a fixed test picture shaped like a 2D game screen and stores it as a tightly packed
 * VideoFrame in a chosen pixel format. emulator_picture fills a row-major vector of Colour from a
 * generator with a fixed seed, so equal sizes always give equal pixels. emulator_frame then
 * encodes each Colour into one word for the format and copies the word's first bytes_per_pixel
 * bytes into the buffer. Every channel value is a multiple of 8, so the 5- and 6-bit formats drop
 * none of it.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "video/pixel_buffer.hpp"
#include "video/pixel_format.hpp"
#include "video/video_frame.hpp"

namespace lk::bench {

struct Colour {
    std::uint8_t r, g, b;
};

// A picture that looks like a 2D game screen: a sky gradient in flat bands, a
// tile map of 16x16 tiles drawn from a small palette, a few sprites and a
// little noise. Colours are 5/6-bit exact so every pixel format holds the
// same picture.
inline std::vector<Colour> emulator_picture(std::uint32_t width, std::uint32_t height) {
    std::vector<Colour> palette;
    // The fixed seed makes the palette, sprite places and noise the same on every call and for
    // every format.
    std::mt19937 random(1234);
    for (int i = 0; i < 16; ++i) {
        // Masking with 0xF8 clears the low three bits, which the 5-bit channels would drop.
        palette.push_back({static_cast<std::uint8_t>(random() & 0xF8),
                           static_cast<std::uint8_t>(random() & 0xF8),
                           static_cast<std::uint8_t>(random() & 0xF8)});
    }
    std::vector<Colour> picture(std::size_t{width} * height);
    // Rows above two fifths of the height are sky; for 224 rows the horizon is 89, so rows 0 to 88
    // take the gradient.
    const std::uint32_t horizon = height * 2 / 5;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            Colour c;
            if (y < horizon) {
                // y*8/horizon runs 0 to 7, giving eight flat bands that step by 8; at y=44 with
                // horizon 89 the band index is 3, so band is 24 and red is 0x58.
                const auto band = static_cast<std::uint8_t>((y * 8 / horizon) * 8);
                c = {static_cast<std::uint8_t>(0x40 + band), static_cast<std::uint8_t>(0x80 + band),
                     0xF8};
            } else {
                // Tile map: each 16x16 tile has a pattern of two palette colours.
                const std::uint32_t tx = x / 16;
                const std::uint32_t ty = y / 16;
                // Mixes the tile coordinates into a kind from 0 to 5; tile (1,2) gives (7+26+2)%6
                // = 5.
                const std::uint32_t tile = (tx * 7 + ty * 13 + (tx * ty) % 5) % 6;
                const std::uint32_t px = x % 16;
                const std::uint32_t py = y % 16;
                // Kinds 0 and 1 are flat; the others ink a pixel where px^py shares no set bit
                // with tile*2+1, and ink each tile's top row.
                const bool ink = tile < 2 ? false : ((px ^ py) & (tile * 2 + 1)) == 0 || py == 0;
                // The index is at most 11, so it stays inside the 16-colour palette.
                c = palette[(tile * 2 + (ink ? 1 : 0)) % palette.size()];
            }
            picture[std::size_t{y} * width + x] = c;
        }
    }
    // Sprites: 24x24 blobs with an outline.
    for (int s = 0; s < 12; ++s) {
        // Needs width and height above 24; the offsets keep the whole 24x24 box inside the
        // picture.
        const std::uint32_t sx = static_cast<std::uint32_t>(random()) % (width - 24);
        const std::uint32_t sy = static_cast<std::uint32_t>(random()) % (height - 24);
        const Colour body = palette[static_cast<std::size_t>(random()) % palette.size()];
        for (std::uint32_t y = 0; y < 24; ++y) {
            for (std::uint32_t x = 0; x < 24; ++x) {
                const int dx = static_cast<int>(x) - 12;
                const int dy = static_cast<int>(y) - 12;
                const int d = dx * dx + dy * dy;
                // d below 144 keeps a disc of radius 12; the ring where d exceeds 110 is the black
                // outline.
                if (d < 144) {
                    picture[std::size_t{sy + y} * width + sx + x] =
                        d > 110 ? Colour{0, 0, 0} : body;
                }
            }
        }
    }
    // A little noise (about 1% of the pixels).
    for (std::size_t i = 0; i < picture.size() / 100; ++i) {
        picture[static_cast<std::size_t>(random()) % picture.size()] = {
            static_cast<std::uint8_t>(random() & 0xF8), static_cast<std::uint8_t>(random() & 0xF8),
            static_cast<std::uint8_t>(random() & 0xF8)};
    }
    return picture;
}

// The picture stored in `format`, tightly packed.
inline VideoFrame emulator_frame(PixelFormat format, std::uint32_t width, std::uint32_t height) {
    const auto picture = emulator_picture(width, height);
    const std::size_t bpp = format.bytes_per_pixel();
    std::vector<std::uint8_t> bytes(picture.size() * bpp);
    for (std::size_t i = 0; i < picture.size(); ++i) {
        const Colour c = picture[i];
        std::uint32_t word = 0;
        switch (format.value()) {
            case PixelFormat::rgb1555:
                // Top five bits of each channel, red from bit 10, with bit 15 left zero.
                word =
                    (std::uint32_t{c.r} >> 3 << 10) | (std::uint32_t{c.g} >> 3 << 5) | (c.b >> 3u);
                break;
            case PixelFormat::rgb565:
                word =
                    (std::uint32_t{c.r} >> 3 << 11) | (std::uint32_t{c.g} >> 2 << 5) | (c.b >> 3u);
                break;
            case PixelFormat::xrgb8888:
                word = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
                break;
            case PixelFormat::rgba8888:
                // Red in the low byte and opaque alpha in the top byte, so a little-endian copy
                // yields bytes R, G, B, A.
                word = c.r | (std::uint32_t{c.g} << 8) | (std::uint32_t{c.b} << 16) | 0xFF000000u;
                break;
        }
        // Copies the first bpp bytes of word, which hold its low-order bits on a little-endian
        // host.
        std::memcpy(bytes.data() + i * bpp, &word, bpp);
    }
    // The pitch is width*bpp, so rows carry no padding.
    return VideoFrame{format, PixelBuffer::from_vector(std::move(bytes)), width * bpp, width,
                      height};
}

}  // namespace lk::bench
