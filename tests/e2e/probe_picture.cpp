/*
 * Reads the probes' fixed layout out of a delivered frame. `classify` sorts one pixel into a
 * coarse colour band. `place` finds the yellow marker square and turns its position and size into
 * an origin and a per-axis scale. `find` then samples, through that placement, the 32 counter
 * cells, the input rectangle, the console block and one background spot, and works out whether the
 * picture is clean. `colour_name` gives each colour's text.
 */
#include "probe_picture.hpp"

#include <cmath>

namespace lk::e2e {

namespace {

// The probes' layout (see the probes' main.c).
constexpr double kMarkerX = 224;
constexpr double kMarkerY = 32;
constexpr double kMarkerSize = 64;
constexpr double kInputX = 32;
constexpr double kInputY = 32;
constexpr double kInputWidth = 128;
constexpr double kInputHeight = 96;
constexpr double kConsoleX = 224;
constexpr double kConsoleY = 112;
constexpr double kCounterX = 16;
constexpr double kCounterStep = 9;
constexpr double kCounterCellWidth = 6;
constexpr double kCounterY = 176;
constexpr double kCounterCellHeight = 16;

// A channel at 180 or above counts as lit and one at 80 or below as dark. Values in between are
// neither, so a pixel with any middling channel fails all six saturated tests below.
bool high(std::uint8_t v) {
    return v >= 180;
}
bool low(std::uint8_t v) {
    return v <= 80;
}

}  // namespace

// Each of the six saturated tests needs every channel to be clearly high or clearly low, so no two
// of them can match the same pixel. For example, (200, 190, 30) is yellow, while (200, 120, 30)
// has a middling green and ends up as other.
ProbePicture::Colour ProbePicture::classify(const FrameImage::Pixel& p) {
    // Wide bands: a console's colour conversion and scaling shift every
    // channel a little.
    if (high(p.r) && high(p.g) && low(p.b)) {
        return Colour::yellow;
    }
    if (high(p.r) && high(p.g) && high(p.b)) {
        return Colour::white;
    }
    if (high(p.r) && low(p.g) && high(p.b)) {
        return Colour::magenta;
    }
    if (low(p.r) && high(p.g) && high(p.b)) {
        return Colour::cyan;
    }
    if (high(p.r) && low(p.g) && low(p.b)) {
        return Colour::red;
    }
    if (low(p.r) && high(p.g) && low(p.b)) {
        return Colour::green;
    }
    if (p.r <= 40 && p.g <= 40 && p.b <= 40) {
        return Colour::black;
    }
    // The background is a dark blue band, e.g. (20, 40, 100). Its blue must be 60 or more, so a
    // pixel that passes the black test above can never pass this one.
    if (p.r <= 50 && p.g <= 70 && p.b >= 60 && p.b <= 140) {
        return Colour::background;
    }
    return Colour::other;
}

namespace {

// Where the layout lies in a picture: layout (x, y) is picture
// (origin_x + x * scale_x, origin_y + y * scale_y).
struct Placement {
    const FrameImage& image;
    double origin_x;
    double origin_y;
    double scale_x;
    double scale_y;

    // The colour at a layout position (give the centre of what is sampled).
    [[nodiscard]] ProbePicture::Colour at(double x, double y) const {
        // Flooring picks the picture pixel that contains the layout point. With origin_x 10 and
        // scale_x 2, layout x 228 lands on pixel 466.
        const double px = std::floor(origin_x + x * scale_x);
        const double py = std::floor(origin_y + y * scale_y);
        // A cropped picture can push a sample off the image. Such a sample reads as other, so it
        // leaves `clean` false when it falls on a counter cell or the input rectangle.
        if (px < 0 || py < 0 || px >= image.width || py >= image.height) {
            return ProbePicture::Colour::other;
        }
        return ProbePicture::classify(
            image.at(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py)));
    }
};

// The marker square's placement: its top-left corner and size.
std::optional<Placement> place(const FrameImage& image) {
    const auto yellow = [&](std::uint32_t x, std::uint32_t y) {
        return ProbePicture::classify(image.at(x, y)) == ProbePicture::Colour::yellow;
    };
    // The scan runs row by row, so the first yellow pixel it meets is the top-left of the topmost
    // yellow area. Only that one area is measured: if it is too small, the search gives up rather
    // than looking further down.
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            if (!yellow(x, y)) {
                continue;
            }
            std::uint32_t right = x;
            // The marker is measured only along its top row and down its left column; its interior
            // is never checked.
            while (right + 1 < image.width && yellow(right + 1, y)) {
                ++right;
            }
            std::uint32_t bottom = y;
            while (bottom + 1 < image.height && yellow(x, bottom + 1)) {
                ++bottom;
            }
            const double width = right - x + 1;
            const double height = bottom - y + 1;
            // The marker is accepted at half its layout size or more, so at scale 1 any run
            // shorter than 32 pixels is rejected.
            if (width < kMarkerSize / 2 || height < kMarkerSize / 2) {
                return std::nullopt;  // a yellow speck, not the marker
            }
            // For example, a 128x128 marker found at (448, 64) gives a scale of 2 on each axis and
            // an origin of (448 - 224*2, 64 - 32*2) = (0, 0).
            const double scale_x = width / kMarkerSize;
            const double scale_y = height / kMarkerSize;
            // The origin can be negative when the picture is cropped on the left or top; `at` then
            // rejects the layout points that fall before pixel 0.
            return Placement{image, x - kMarkerX * scale_x, y - kMarkerY * scale_y, scale_x,
                             scale_y};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<ProbePicture> ProbePicture::find(const FrameImage& image) {
    const auto placement = place(image);
    if (!placement) {
        return std::nullopt;
    }
    ProbePicture picture;
    bool cells_readable = true;
    for (std::uint32_t bit = 0; bit < 32; ++bit) {
        // Bit i is read at the centre of its cell: x = 16 + 9i + 3 and y = 184. Bit 0 is the
        // leftmost cell and bit 31 sits at x = 298.
        const Colour cell = placement->at(kCounterX + kCounterStep * bit + kCounterCellWidth / 2,
                                          kCounterY + kCounterCellHeight / 2);
        // A cell that is neither white nor black makes the picture unclean, but it still counts as
        // a 0 bit.
        cells_readable = cells_readable && (cell == Colour::white || cell == Colour::black);
        if (cell == Colour::white) {
            picture.counter_ |= 1u << bit;
        }
    }
    picture.input_region_ = placement->at(kInputX + kInputWidth / 2, kInputY + kInputHeight / 2);
    // This samples layout point (256, 128).
    picture.console_block_ = placement->at(kConsoleX + 32, kConsoleY + 16);
    picture.background_ = placement->at(200, 120);
    // The console block is left out of `clean`: any colour there is still reported as it is.
    picture.clean_ =
        cells_readable &&
        (picture.input_region_ == Colour::red || picture.input_region_ == Colour::green) &&
        picture.background_ == Colour::background;
    return picture;
}

const char* colour_name(ProbePicture::Colour colour) {
    switch (colour) {
        case ProbePicture::Colour::background:
            return "background";
        case ProbePicture::Colour::yellow:
            return "yellow";
        case ProbePicture::Colour::red:
            return "red";
        case ProbePicture::Colour::green:
            return "green";
        case ProbePicture::Colour::white:
            return "white";
        case ProbePicture::Colour::black:
            return "black";
        case ProbePicture::Colour::magenta:
            return "magenta";
        case ProbePicture::Colour::cyan:
            return "cyan";
        case ProbePicture::Colour::other:
            return "other";
    }
    // This line is reached only for a value that matches none of the enumerators, e.g. one cast
    // from an integer.
    return "other";
}

}  // namespace lk::e2e
