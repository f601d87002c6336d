#pragma once

// The rollback netplay session of one runtime: local input scheduled with an
// input delay, remote inputs relayed by the shell, prediction of missing
// inputs, the decision to roll back, verified state hashes, stalls, catch-up
// and the retention window. It does not touch the core: the frame loop hands
// it serialised states and applies the inputs it returns. Owned and used by
// one thread (the runtime thread); not thread-safe.
//
// States are kept only where they are needed (`state_wanted`): before a frame
// that runs with an input not yet received (a rollback may return there),
// before every checkpoint frame and every hash frame. The state before any
// other frame of the window is rebuilt on demand by re-running the recorded
// inputs from the latest kept state before it (`rebuild_origin`).

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "netplay/netplay_player_input.hpp"
#include "netplay/netplay_rollback_frame_cursors.hpp"
#include "protocol/runner_event_emitter.hpp"

namespace lk {

// Lead over the confirmed frame (the server's frame once every player's inputs
// reached it) at which the session stalls, and below which it resumes.
inline constexpr std::uint64_t kNetplayStallLead = 60;
inline constexpr std::uint64_t kNetplayResumeLead = 58;
// Lag behind the server that may persist before frames run unpaced to catch up.
inline constexpr std::uint64_t kNetplayCatchUpLag = 3;
inline constexpr std::chrono::milliseconds kNetplayCatchUpPatience{500};
// Verified frames kept for rollback and saving, and hashed frames remembered.
inline constexpr std::uint64_t kNetplayRetainedFrames = 62;
inline constexpr std::uint64_t kNetplayRetainedHashedFrames = 724;
// Interval the frame loop hashes verified states at.
inline constexpr std::uint64_t kNetplayStateHashInterval = 600;
// Largest input delay the shell may set.
inline constexpr std::uint64_t kNetplayMaxInputDelay = 8;
// A remote input may skip at most this many frames past the next one expected
// from that player; the skipped frames are filled one record each.
inline constexpr std::uint64_t kNetplayMaxInputGap = 3600;
// A state is kept before every frame whose number is a multiple of this, so
// the state before any frame of the window is at most this many re-run frames
// away. Measured with lk_netplay_bench (KnownInputsFrame/K against PlainFrame,
// CPU time, side by side): an mgba state costs about six plain frames to
// serialise; K = 10, 20, 30, 60 cost 1.6, 1.3, 1.2, 1.1 plain frames per
// frame whose inputs are all known (a state every frame: 6.8). 30 keeps that
// within 1.2 while a rebuild re-runs at most 29 frames (about 26 ms of mgba).
inline constexpr std::uint64_t kNetplayCheckpointInterval = 30;
// Spare state buffers kept for reuse.
inline constexpr std::size_t kNetplaySpareStateBuffers = 8;

// The record kept per frame number.
struct NetplayDeltaFrame {
    std::array<NetplayInputSlot, kNetplayMaxPlayers> inputs{};
    std::array<NetplayInputSlot, kNetplayMaxPlayers> predicted_inputs{};
    // Known inputs taken to repeat the player's last one because the peer
    // skipped this frame: the real input may still arrive and differ.
    std::array<bool, kNetplayMaxPlayers> assumed_inputs{};
    // Serialised just before the frame last ran, where one was wanted.
    std::optional<std::vector<std::uint8_t>> state;
    NetplayFrameInputs resolved_inputs{};             // what the core was given last time
    bool resolved = false;
};

struct NetplayVerifiedStateHash {
    std::vector<std::uint8_t> state;
    std::uint64_t frame = 0;
};

struct NetplayResolvedInputs {
    NetplayFrameInputs inputs{};
    bool changed = false;
};

// Where a replay restarts: the state saved before `frame`.
struct NetplayReplayStart {
    std::vector<std::uint8_t> state;
    std::uint64_t frame = 0;
};

// The outcome of preparing a frame.
struct NetplayFrameStalled {
    std::uint64_t frame = 0;
};
struct NetplayFrameReady {
    bool catch_up = false;  // run the frame without pacing
    NetplayFrameInputs inputs{};
    bool keep_state = false;  // serialise the core and `keep_state` before running it
};
using NetplayFramePreparation = std::variant<NetplayFrameStalled, NetplayFrameReady>;

class NetplayRuntimeSession {
  public:
    using Clock = std::chrono::steady_clock;
    using ClockSource = std::function<Clock::time_point()>;

    // A player count of 0 plays one player and more than 4 play four; the
    // local index is kept below the count; the input delay is at most 8.
    // `clock` defaults to the steady clock (tests pass their own).
    NetplayRuntimeSession(std::uint64_t input_delay_frames, std::uint64_t local_player_index,
                          std::uint64_t player_count, std::uint64_t start_frame,
                          ClockSource clock = {});

    // Before each frame. A ready frame says whether its state is wanted.
    Result<NetplayFramePreparation> prepare_frame(RunnerEventEmitter& event_emitter,
                                                  std::string_view session_id);
    NetplayResolvedInputs resolve_input(std::uint64_t frame);
    // Inputs of unknown players and of the local player are ignored (success).
    Status receive_input_frame(std::uint64_t player_index, std::uint64_t frame,
                               std::span<const std::uint8_t> payload);
    // After each frame: where to roll back to, if a resolved input changed.
    std::optional<NetplayReplayStart> replay_request();
    // During a replay: the inputs of a re-run frame.
    NetplayFrameInputs prepare_replay_frame(std::uint64_t frame);
    std::vector<NetplayVerifiedStateHash> take_verified_state_hashes(std::uint64_t interval);
    void prune_synced_frames();

    // State buffers are recycled: a state dropped from the window keeps its
    // memory for the next serialisation, so a large state (hundreds of KB)
    // costs no allocation and no page faults per frame.
    std::vector<std::uint8_t> take_state_buffer();
    void recycle_state_buffer(std::vector<std::uint8_t>&& buffer);

    // Whether the state before `frame` must be kept when the frame runs: an
    // input of it is not yet received (or was assumed), or it is the start,
    // a checkpoint or a hash frame. A rollback can only return to a frame
    // whose resolved inputs change, which needs an input that was not
    // received when it ran; so every rollback start has its state.
    [[nodiscard]] bool state_wanted(std::uint64_t frame) const;
    // Keeps the state serialised just before `frame` ran, replacing an older one.
    void keep_state(std::uint64_t frame, std::vector<std::uint8_t>&& state);
    // Drops a state that the frame's last run made stale and nothing wants.
    void drop_state(std::uint64_t frame);

    // The frame loop's bookkeeping around a frame and a replay.
    void advance_current_frame();
    void finish_replay();

    // Commands from the shell.
    void set_local_input(const NetplayPlayerInput& input) { local_input_ = input; }
    void update_server_frame(std::uint64_t frame);
    // Clamps the delay to [1, 8]; replaces a change scheduled for the same frame.
    void schedule_input_delay(std::uint64_t effective_frame, std::uint64_t input_delay_frames);
    // The state kept before `frame`, if one was.
    [[nodiscard]] const std::vector<std::uint8_t>* kept_state(std::uint64_t frame) const;
    // The frame ran and lies in the retention window: its state is kept or
    // can be rebuilt (what `SaveNetplayStateFrame` answers for).
    [[nodiscard]] bool state_retained(std::uint64_t frame) const;
    // The latest frame at or before `frame` whose state is kept, provided
    // every frame from it up to `frame` has the record of its last run, so
    // re-running their resolved inputs from it reproduces the state before
    // `frame`.
    [[nodiscard]] std::optional<std::uint64_t> rebuild_origin(std::uint64_t frame) const;
    // Frames between checkpoints (tests and benchmarks measure others).
    void set_checkpoint_interval(std::uint64_t frames) {
        checkpoint_interval_ = frames == 0 ? 1 : frames;
    }

    [[nodiscard]] const NetplayRollbackFrameCursors& cursors() const { return cursors_; }
    [[nodiscard]] std::uint64_t current_frame() const { return cursors_.current_frame; }
    [[nodiscard]] std::uint64_t input_delay_frames() const { return input_delay_frames_; }
    [[nodiscard]] std::uint64_t local_player_index() const { return local_player_index_; }
    [[nodiscard]] std::uint64_t player_count() const { return player_count_; }
    [[nodiscard]] std::optional<std::uint64_t> server_frame() const { return server_frame_; }
    [[nodiscard]] bool stalled() const { return stalled_; }
    [[nodiscard]] bool catching_up() const { return catching_up_; }
    [[nodiscard]] const std::map<std::uint64_t, NetplayDeltaFrame>& frames() const {
        return frames_;
    }
    [[nodiscard]] const std::set<std::uint64_t>& hashed_frames() const { return hashed_frames_; }

  private:
    // `server_frame` + 1 once announced, else `start_frame`.
    [[nodiscard]] std::uint64_t reference_frame() const;
    void update_confirmed_frame();
    void advance_player_next_frame(std::size_t player);
    // The latest known input of `player` in a frame before `frame`, or zero.
    [[nodiscard]] NetplayPlayerInput latest_known_input_before(std::size_t player,
                                                               std::uint64_t frame) const;
    void apply_due_input_delay_changes();
    // Writes a debug line when `input` arrives for a frame that is already
    // verified and ran with a different input for `player`.
    void note_input_for_verified_frame(std::size_t player, std::uint64_t frame,
                                       const NetplayPlayerInput& input) const;
    Status send_local_input(RunnerEventEmitter& event_emitter, std::string_view session_id);
    bool catch_up_decision();

    ClockSource clock_;
    std::optional<std::uint64_t> server_frame_;
    NetplayRollbackFrameCursors cursors_;
    std::uint64_t catch_up_lag_ = 0;
    std::optional<Clock::time_point> catch_up_observed_at_;
    std::map<std::uint64_t, NetplayDeltaFrame> frames_;
    std::uint64_t input_delay_frames_;
    std::uint64_t local_player_index_;
    std::uint64_t next_hash_frame_;
    std::set<std::uint64_t> hashed_frames_;
    std::uint64_t player_count_;
    std::map<std::uint64_t, std::uint64_t> input_delay_schedule_;
    std::set<std::uint64_t> sent_local_frames_;
    std::uint64_t start_frame_;
    NetplayPlayerInput last_sent_local_input_;
    NetplayPlayerInput local_input_;
    bool catching_up_ = false;
    bool stalled_ = false;
    std::uint64_t checkpoint_interval_ = kNetplayCheckpointInterval;
    // Frames below it left the retention window at the last prune (records
    // from the latest kept state before it stay, to rebuild from).
    std::uint64_t retained_from_;
    std::vector<std::vector<std::uint8_t>> spare_states_;
};

}  // namespace lk
