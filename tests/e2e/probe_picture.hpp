#pragma once

// The picture of our console probes (tests/fixtures/roms/ps1, gamecube): one
// 320x240 layout, found in a delivered frame by its yellow marker square, so
// that a scaled or cropped picture reads the same.

#include <cstdint>
#include <optional>

#include "frame_image.hpp"

namespace lk::e2e {

class ProbePicture {
  public:
    enum class Colour { background, yellow, red, green, white, black, magenta, cyan, other };

    // The layout in `image`, or nothing when the marker square is not there
    // (the console is still starting, or shows something else).
    static std::optional<ProbePicture> find(const FrameImage& image);

    // True when nothing covers the layout: every counter cell is black or
    // white and the input rectangle red or green (a core's on-screen
    // messages can cover parts of the picture for a while).
    [[nodiscard]] bool clean() const;
    // The 32-bit frame counter drawn as a row of cells.
    [[nodiscard]] std::uint32_t counter() const;
    // The input rectangle: green while the probe's button is held, red otherwise.
    [[nodiscard]] Colour input_region() const;
    // The block beside the marker: white on the PlayStation; magenta or cyan
    // when the GameCube program found itself on a GameCube or on a Wii.
    [[nodiscard]] Colour console_block() const;
    // The background, sampled where nothing else is drawn.
    [[nodiscard]] Colour background() const;

    // The colour at a layout position, sampled at the centre of its pixel.
    [[nodiscard]] Colour colour_at(double x, double y) const;

    static Colour classify(const FrameImage::Pixel& pixel);

  private:
    ProbePicture(const FrameImage& image, double origin_x, double origin_y, double scale_x,
                 double scale_y)
        : image_(&image),
          origin_x_(origin_x),
          origin_y_(origin_y),
          scale_x_(scale_x),
          scale_y_(scale_y) {}

    const FrameImage* image_;  // not owned; outlives the ProbePicture
    double origin_x_;
    double origin_y_;
    double scale_x_;
    double scale_y_;
};

const char* colour_name(ProbePicture::Colour colour);

}  // namespace lk::e2e
