/*
 * Drives one frame's netplay steps against a NetplayRuntimeSession and a NetplayFrameCore.
 * prepare_netplay_frame runs before the frame and may serialise the core into the session.
 * finish_netplay_frame runs after it: it advances the frame counter, lets the session ask for a
 * rollback, re-runs frames with output suppressed, emits hashes of verified states, and prunes old
 * records. netplay_state_before_frame rebuilds a past state on request and then restores the live
 * state. State buffers move between the session's spare pool and the core to reuse their memory.
 */
#include "netplay/netplay_frame_driver.hpp"

#include <string>

#include <fmt/format.h>

#include "common/sha256.hpp"
#include "protocol/event_output.hpp"

namespace lk {

namespace {

// Serialises the core into a recycled buffer and keeps it before `frame`.
Status keep_core_state(NetplayRuntimeSession& session, NetplayFrameCore& core,
                       std::uint64_t frame) {
    // Takes a spare buffer, possibly one with capacity already reserved. On failure it goes back
    // to the pool, so a failed serialise does not lose the allocation.
    std::vector<std::uint8_t> state = session.take_state_buffer();
    if (auto serialized = core.serialize_state(state); !serialized) {
        session.recycle_state_buffer(std::move(state));
        return serialized;
    }
    session.keep_state(frame, std::move(state));
    return {};
}

}  // namespace

Result<NetplayFramePreparation> prepare_netplay_frame(NetplayRuntimeSession& session,
                                                      NetplayFrameCore& core,
                                                      RunnerEventEmitter& event_emitter,
                                                      std::string_view session_id) {
    auto prepared = session.prepare_frame(event_emitter, session_id);
    if (!prepared) {
        return prepared;
    }
    if (const auto* ready = std::get_if<NetplayFrameReady>(&*prepared);
        ready && ready->keep_state) {
        // Keyed by the frame about to run, since current_frame is only advanced after the frame in
        // finish_netplay_frame.
        if (auto kept = keep_core_state(session, core, session.current_frame()); !kept) {
            return fail(std::move(kept.error()));
        }
    }
    return prepared;
}

Status replay_netplay_frames(NetplayRuntimeSession& session, NetplayFrameCore& core,
                             NetplayReplayStart start) {
    // An empty payload is rejected before the core sees it.
    if (start.state.empty()) {
        return fail("save state payload is empty");
    }
    Status restored = core.unserialize_state(start.state);
    // The payload buffer is returned to the pool whether or not the restore succeeded.
    session.recycle_state_buffer(std::move(start.state));
    if (!restored) {
        return restored;
    }
    core.set_output_suppressed(true);
    Status replayed = [&]() -> Status {
        // Re-runs each frame from start.frame up to the frame before the current one. Each frame
        // uses its inputs resolved again from what the session now knows.
        for (std::uint64_t frame = start.frame; frame < session.current_frame(); ++frame) {
            // A state kept from the frame's earlier run is stale: replace it
            // where one is wanted, else drop it. The first frame's state is
            // the one just restored, still in place.
            if (!session.state_wanted(frame)) {
                session.drop_state(frame);
            } else if (frame != start.frame) {
                if (auto kept = keep_core_state(session, core, frame); !kept) {
                    return kept;
                }
            }
            core.apply_inputs(session.prepare_replay_frame(frame));
            if (auto ran = core.run_frame(); !ran) {
                return ran;
            }
        }
        return {};
    }();
    core.set_output_suppressed(false);
    // The verified cursor moves only after a complete re-run. On failure it stays put, so those
    // frames are not counted as verified.
    if (replayed) {
        session.finish_replay();
    }
    return replayed;
}

Result<std::vector<std::uint8_t>> netplay_state_before_frame(NetplayRuntimeSession& session,
                                                             NetplayFrameCore& core,
                                                             std::uint64_t frame,
                                                             bool& live_state_lost) {
    live_state_lost = false;
    if (!session.state_retained(frame)) {
        return fail(fmt::format("Netplay state for frame {} is no longer retained.", frame));
    }
    if (const std::vector<std::uint8_t>* kept = session.kept_state(frame)) {
        // Returns a copy; the session's kept buffer stays in its record.
        return *kept;
    }
    const std::uint64_t origin = *session.rebuild_origin(frame);
    // The live state is saved first, because the rebuild runs the core from an earlier state and
    // the live state must be put back afterwards.
    std::vector<std::uint8_t> live = session.take_state_buffer();
    if (auto serialized = core.serialize_state(live); !serialized) {
        session.recycle_state_buffer(std::move(live));
        return fail(std::move(serialized.error()));
    }
    core.set_output_suppressed(true);
    Result<std::vector<std::uint8_t>> rebuilt = [&]() -> Result<std::vector<std::uint8_t>> {
        const auto& frames = session.frames();
        if (auto restored = core.unserialize_state(*frames.at(origin).state); !restored) {
            return fail(std::move(restored.error()));
        }
        // Runs each frame from origin up to the one before the target with its recorded resolved
        // inputs. For a target of 12 with a state kept at 10, frames 10 and 11 run, and the result
        // is the state before 12.
        for (std::uint64_t g = origin; g < frame; ++g) {
            core.apply_inputs(frames.at(g).resolved_inputs);
            if (auto ran = core.run_frame(); !ran) {
                return fail(std::move(ran.error()));
            }
        }
        std::vector<std::uint8_t> state;
        if (auto serialized = core.serialize_state(state); !serialized) {
            return fail(std::move(serialized.error()));
        }
        return state;
    }();
    core.set_output_suppressed(false);
    // The live state is restored even when the rebuild failed. Only a failure here sets
    // live_state_lost.
    Status restored = core.unserialize_state(live);
    session.recycle_state_buffer(std::move(live));
    if (!restored) {
        live_state_lost = true;
        return fail(std::move(restored.error()));
    }
    return rebuilt;
}

Status finish_netplay_frame(NetplayRuntimeSession& session, NetplayFrameCore& core,
                            RunnerEventEmitter& event_emitter, std::string_view session_id) {
    // Advances first, so the frame that just ran is behind current_frame. Replay and hashing both
    // treat current_frame as the bound of frames already run.
    session.advance_current_frame();
    Status finished = [&]() -> Status {
        if (auto start = session.replay_request()) {
            if (auto replayed = replay_netplay_frames(session, core, std::move(*start)); !replayed) {
                return replayed;
            }
        }
        // Hashes are emitted only for states at or before the verified frame, after any rollback
        // in this step has settled them.
        for (const NetplayVerifiedStateHash& hash :
             session.take_verified_state_hashes(kNetplayStateHashInterval)) {
            const NetplayStateHashEventPayload payload{hash.frame, sha256_hex(hash.state),
                                                       std::string(session_id)};
            if (auto emitted =
                    emit_typed_event(event_emitter, event_name::kNetplayStateHash, payload);
                !emitted) {
                return emitted;
            }
        }
        return {};
    }();
    // Pruning runs even after a failed replay or emit, so the frame records stay bounded.
    session.prune_synced_frames();
    return finished;
}

}  // namespace lk
