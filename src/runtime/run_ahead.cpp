/*
 * Runs one displayed frame with run-ahead: the real frame, a saved state, frames_ extra frames,
 * then a restore. While checks remain, the restored state is saved again and compared with the
 * saved one. Any failure turns run-ahead off.
 */
#include "runtime/run_ahead.hpp"

namespace lk {

void RunAhead::set_frames(std::uint8_t frames) {
    frames_ = frames;
    // Any positive setting restarts the count, so 8 checked frames follow every change.
    checks_left_ = frames == 0 ? 0 : kExactnessCheckFrames;
    if (frames == 0) {
        saved_ = {};
        checked_ = {};
    }
}

Status RunAhead::fail_and_turn_off(Error error) {
    turn_off();
    return fail(Error(kRunAheadTurnedOff).with_cause(std::move(error)));
}

Status RunAhead::run_frame(RunAheadCore& core) {
    // The real frame: its sound, not its picture.
    core.set_outputs(false, true);
    core.run_frame();
    if (auto saved = core.serialize_state(saved_); !saved) {
        core.set_outputs(true, true);
        return fail_and_turn_off(std::move(saved.error()));
    }
    for (std::uint8_t ahead = 1; ahead <= frames_; ++ahead) {
        // With frames_ 2: the real frame plays audio only, ahead frame 1 has neither output, and
        // ahead frame 2 shows video only.
        core.set_outputs(ahead == frames_, false);
        core.run_frame();
    }
    core.set_outputs(true, true);
    if (auto restored = core.unserialize_state(saved_); !restored) {
        return fail_and_turn_off(std::move(restored.error()));
    }
    if (checks_left_ == 0) {
        return {};
    }
    --checks_left_;
    if (auto checked = core.serialize_state(checked_); !checked) {
        return fail_and_turn_off(std::move(checked.error()));
    }
    if (checked_ != saved_) {
        turn_off();
        return fail(kRunAheadInexactRestore);
    }
    // The compare buffer is freed once checking ends.
    if (checks_left_ == 0) {
        checked_ = {};
    }
    return {};
}

}  // namespace lk
