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

    // What `image` shows, or nothing when the marker square is not there (the
    // console is still starting, or shows something else).
    static std::optional<ProbePicture> find(const FrameImage& image);

    // The 32-bit frame counter drawn as a row of cells.
    [[nodiscard]] std::uint32_t counter() const { return counter_; }
    // The input rectangle: green while the probe's button is held, red otherwise.
    [[nodiscard]] Colour input_region() const { return input_region_; }
    // The block beside the marker: white on the PlayStation; magenta or cyan
    // when the GameCube program found itself on a GameCube or on a Wii.
    [[nodiscard]] Colour console_block() const { return console_block_; }
    // The background, sampled where nothing else is drawn.
    [[nodiscard]] Colour background() const { return background_; }
    // True when nothing covers the layout: every counter cell is black or
    // white, the input rectangle red or green and the background where it
    // belongs (a core's on-screen messages can cover parts for a while).
    [[nodiscard]] bool clean() const { return clean_; }

    static Colour classify(const FrameImage::Pixel& pixel);

  private:
    ProbePicture() = default;

    std::uint32_t counter_ = 0;
    Colour input_region_ = Colour::other;
    Colour console_block_ = Colour::other;
    Colour background_ = Colour::other;
    bool clean_ = false;
};

const char* colour_name(ProbePicture::Colour colour);

}  // namespace lk::e2e
