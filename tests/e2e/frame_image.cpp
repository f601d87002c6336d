/*
 * Turns PNG bytes, or a base64 PNG data URL, into an RGBA FrameImage using libpng's simplified
 * reader and OpenSSL's base64 decoder. Reads the bit patterns the test games and fixture core draw
 * into their pictures: frame counters, disc and cheat marks, and whether A is held.
 */
#include "frame_image.hpp"

#include <openssl/evp.h>
#include <png.h>

#include <cstring>

namespace lk::e2e {

FrameImage::Pixel FrameImage::at(std::uint32_t x, std::uint32_t y) const {
    // Four bytes per pixel, rows one after another: at width 10, pixel (2, 1) starts at byte (10 +
    // 2) * 4 = 48.
    const std::size_t i = (std::size_t{y} * width + x) * 4;
    return Pixel{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

std::optional<FrameImage> decode_png(const std::string& png_bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png_bytes.data(), png_bytes.size())) {
        return std::nullopt;
    }
    // Set after the header is read and before sizing, so PNG_IMAGE_SIZE and the finished read both
    // use 8-bit RGBA.
    image.format = PNG_FORMAT_RGBA;
    FrameImage out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

std::optional<FrameImage> decode_data_url(const std::string& data_url) {
    static const std::string kPrefix = "data:image/png;base64,";
    if (data_url.rfind(kPrefix, 0) != 0) {
        return std::nullopt;
    }
    const std::string encoded = data_url.substr(kPrefix.size());
    // Every 4 base64 characters decode to 3 bytes; the extra 3 are slack.
    std::string bytes(encoded.size() / 4 * 3 + 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(encoded.data()),
                                       static_cast<int>(encoded.size()));
    if (length < 0) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts '=' padding as zero bytes, so "TWE=" reports 3 bytes; dropping one
    // per trailing '=' leaves the real 2.
    std::size_t padding = 0;
    while (padding < 2 && padding < encoded.size() &&
           encoded[encoded.size() - 1 - padding] == '=') {
        ++padding;
    }
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return decode_png(bytes);
}

std::uint32_t gba_rom_frame_counter(const FrameImage& image) {
    std::uint32_t value = 0;
    for (std::uint32_t bit = 0; bit < 16; ++bit) {
        // The middle of each 14-pixel cell: bit 2 is read at x = 8 + 28 + 4 = 40.
        if (image.at(8 + 14 * bit + 4, 144).r > 128) {
            value |= 1u << bit;
        }
    }
    return value;
}

FixturePictureMarks fixture_picture_marks(const FrameImage& image) {
    FixturePictureMarks marks;
    const std::uint32_t y = image.height - 1;
    const auto white = [&](std::uint32_t x) {
        return image.at(x, y) == FrameImage::Pixel{255, 255, 255, 255};
    };
    marks.counter = fixture_core_frame_counter(image);
    for (std::uint32_t bit = 0; bit < 4; ++bit) {
        // Disc and cheat bits need exactly opaque white, unlike the counter's red-above-128 test.
        marks.disc |= white(32 + bit) ? 1u << bit : 0u;
        marks.cheats |= white(36 + bit) ? 1u << bit : 0u;
    }
    return marks;
}

std::uint32_t fixture_core_frame_counter(const FrameImage& image) {
    std::uint32_t value = 0;
    // Stops at the image's width for pictures narrower than 32 pixels.
    for (std::uint32_t bit = 0; bit < 32 && bit < image.width; ++bit) {
        if (image.at(bit, image.height - 1).r > 128) {
            value |= 1u << bit;
        }
    }
    return value;
}

bool gba_rom_shows_a_pressed(const FrameImage& image) {
    const auto pixel = image.at(120, 74);
    return pixel.g > 128 && pixel.r < 128;
}

}  // namespace lk::e2e
