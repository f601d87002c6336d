#pragma once

// Run-ahead: each displayed frame runs the real frame (its sound is played,
// its picture is not shown), saves the state, runs `frames` more frames with
// the same input and their sound discarded, shows the last picture and
// restores the saved state. The real timeline, and with it the sound, the
// save states and the netplay state, never sees the frames run ahead.
// The first frames after it is turned on also check that the core restores
// exactly (the state saved again after the restore equals the saved one).
// Runtime thread only.

#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"

namespace lk {

inline constexpr const char* kRunAheadDuringNetplay = "Run-ahead is not available during netplay.";
inline constexpr const char* kRunAheadNeedsStates =
    "Run-ahead needs a core that can save its state.";
inline constexpr const char* kRunAheadHardwareRendered =
    "Run-ahead is not available for hardware-rendered cores.";
inline constexpr const char* kRunAheadInexactRestore =
    "Run-ahead was turned off: the core does not restore its state exactly.";
inline constexpr const char* kRunAheadTurnedOff = "Run-ahead was turned off";

// What run-ahead needs of the emulator. The runtime implements it over the
// loaded libretro core; tests use a fake.
class RunAheadCore {
  public:
    virtual ~RunAheadCore() = default;

    // Replaces `out` with the current state (a recycled buffer is reused).
    virtual Status serialize_state(std::vector<std::uint8_t>& out) = 0;
    virtual Status unserialize_state(std::span<const std::uint8_t> state) = 0;
    virtual void run_frame() = 0;
    // Which outputs of the next frames reach the sinks.
    virtual void set_outputs(bool video, bool audio) = 0;
};

class RunAhead {
  public:
    // How many frames after turning it on are checked for an exact restore.
    static constexpr std::uint32_t kExactnessCheckFrames = 8;

    [[nodiscard]] std::uint8_t frames() const { return frames_; }
    [[nodiscard]] bool active() const { return frames_ != 0; }

    // A new setting; a positive one re-arms the exactness checks.
    void set_frames(std::uint8_t frames);
    void turn_off() { set_frames(0); }

    // One displayed frame. On failure (the state could not be saved or
    // restored, or the restore was not exact) run-ahead is off and the error
    // says why; the frame's sound was delivered and the core is on the real
    // timeline unless the restore itself failed.
    Status run_frame(RunAheadCore& core);

  private:
    Status fail_and_turn_off(Error error);

    std::uint8_t frames_ = 0;
    std::uint32_t checks_left_ = 0;
    std::vector<std::uint8_t> saved_;    // the real state, reused every frame
    std::vector<std::uint8_t> checked_;  // the state after the restore, while checking
};

}  // namespace lk
