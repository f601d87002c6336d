/*
 * Keeps a netplay session's per-frame records in frames_, an ordered map from frame to that
 * frame's inputs, its predictions and an optional saved state. Cursors track the current frame,
 * each player's next missing input, the confirmed frame up to which every input and the server's
 * frame agree, and the verified frame already checked. Local input is sent up to
 * input_delay_frames_ ahead. Missing remote inputs are predicted from each player's latest known
 * input, and a later input that changes a resolved frame makes replay_request ask for a rollback.
 * States are kept where a rollback or hash may need them. Pruning drops records behind the
 * verified frame while keeping enough to rebuild the retained window.
 */
#include "netplay/netplay_runtime_session.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "common/diagnostics.hpp"
#include "common/saturating.hpp"
#include "protocol/event_output.hpp"

namespace lk {

namespace {

constexpr std::uint64_t kMaxFrame = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
    return a < b ? 0 : a - b;
}

// Makes the player count at least 1 and at most kNetplayMaxPlayers, so player loops and the local
// index always have a valid range.
std::uint64_t clamp_player_count(std::uint64_t count) {
    return count == 0 ? 1 : std::min<std::uint64_t>(count, kNetplayMaxPlayers);
}

}  // namespace

NetplayRuntimeSession::NetplayRuntimeSession(std::uint64_t input_delay_frames,
                                             std::uint64_t local_player_index,
                                             std::uint64_t player_count, std::uint64_t start_frame,
                                             ClockSource clock)
    : clock_(clock ? std::move(clock) : ClockSource([] { return Clock::now(); })),
      cursors_(start_frame, clamp_player_count(player_count)),
      input_delay_frames_(std::min(input_delay_frames, kNetplayMaxInputDelay)),
      local_player_index_(std::min(local_player_index, clamp_player_count(player_count) - 1)),
      next_hash_frame_(start_frame),
      player_count_(clamp_player_count(player_count)),
      start_frame_(start_frame),
      retained_from_(start_frame) {}

// The frame after the latest one the server announced, or the start frame before any announcement.
// For example, server frame 40 gives 41.
std::uint64_t NetplayRuntimeSession::reference_frame() const {
    return server_frame_ ? saturating_add(*server_frame_, 1) : start_frame_;
}

void NetplayRuntimeSession::update_confirmed_frame() {
    // A frame is confirmed only when the server has reached it and every player's inputs are known
    // up to it.
    cursors_.confirmed_frame = std::min(reference_frame(), cursors_.lowest_player_next_frame());
}

// Moves the player's cursor past the run of consecutive frames with known input. For example, with
// next = 5, known inputs at 5 and 6, and no record at 7, the cursor stops at 7. The it->first
// check stops the walk at a frame with no record, which the map skips.
void NetplayRuntimeSession::advance_player_next_frame(std::size_t player) {
    std::uint64_t& next = cursors_.player_next_frames[player];
    for (auto it = frames_.find(next); it != frames_.end() && it->first == next &&
                                       it->second.inputs[player].known && next < kMaxFrame;
         ++it) {
        ++next;
    }
}

NetplayPlayerInput NetplayRuntimeSession::latest_known_input_before(std::size_t player,
                                                                    std::uint64_t frame) const {
    // Searches backwards from the frame before `frame`. A player with no known input yet gets a
    // default-constructed input.
    for (auto it = frames_.lower_bound(frame); it != frames_.begin();) {
        --it;
        if (it->second.inputs[player].known) {
            return it->second.inputs[player].input;
        }
    }
    return {};
}

// Resolves each player's input for the frame: the known input if there is one, otherwise a
// prediction. The frame's record is created if missing, and the result is stored so the next call
// can report whether it changed.
NetplayResolvedInputs NetplayRuntimeSession::resolve_input(std::uint64_t frame) {
    NetplayFrameInputs inputs{};
    NetplayDeltaFrame& record = frames_[frame];
    for (std::size_t player = 0; player < player_count_; ++player) {
        if (record.inputs[player].known) {
            inputs[player] = record.inputs[player].input;
        } else {
            inputs[player] = latest_known_input_before(player, frame);
            record.predicted_inputs[player] = NetplayInputSlot{inputs[player], true};
        }
    }
    // A first resolution always counts as changed. After the result is stored, a repeat call with
    // the same inputs reports unchanged.
    const bool changed = !record.resolved || record.resolved_inputs != inputs;
    record.resolved_inputs = inputs;
    record.resolved = true;
    return {inputs, changed};
}

void NetplayRuntimeSession::apply_due_input_delay_changes() {
    // Applies every scheduled change whose frame has been reached, oldest first, so the latest due
    // change wins.
    while (!input_delay_schedule_.empty() &&
           input_delay_schedule_.begin()->first <= cursors_.current_frame) {
        input_delay_frames_ = input_delay_schedule_.begin()->second;
        input_delay_schedule_.erase(input_delay_schedule_.begin());
    }
}

Status NetplayRuntimeSession::send_local_input(RunnerEventEmitter& event_emitter,
                                               std::string_view session_id) {
    // Sends the local input for frames up to current + delay. With delay 2 at frame 10, frames up
    // to 12 are covered.
    const std::uint64_t horizon = saturating_add(cursors_.current_frame, input_delay_frames_);
    const bool unchanged = local_input_ == last_sent_local_input_;
    while (cursors_.local_send_frame <= horizon) {
        const std::uint64_t frame = cursors_.local_send_frame;
        // sent_local_frames_ guarantees each frame's input is emitted once, even if the cursor
        // revisits it.
        if (!sent_local_frames_.contains(frame)) {
            sent_local_frames_.insert(frame);
            frames_[frame].inputs[local_player_index_] = NetplayInputSlot{local_input_, true};
            last_sent_local_input_ = local_input_;
            advance_player_next_frame(local_player_index_);
            const auto bytes = encode_netplay_input(local_input_);
            NetplayLocalInputFrameEventPayload payload{
                NetplayInputFramePayload{frame, local_player_index_,
                                         std::vector<std::uint8_t>(bytes.begin(), bytes.end())},
                std::string(session_id)};
            if (auto emitted =
                    emit_typed_event(event_emitter, event_name::kNetplayLocalInputFrame, payload);
                !emitted) {
                return emitted;
            }
        }
        if (cursors_.local_send_frame == kMaxFrame) {
            break;
        }
        ++cursors_.local_send_frame;
        // A changed input is sent for one frame only in this call. For example, with the cursor at
        // 11 and horizon 12, an unchanged input covers 11 and 12, but a new one covers only 11.
        if (!unchanged) {
            break;
        }
    }
    return {};
}

// Catch-up uses hysteresis. It starts only after the lag behind the reference frame has exceeded
// kNetplayCatchUpLag for longer than kNetplayCatchUpPatience without shrinking. Once started, it
// lasts until the current frame is within one frame of the reference.
bool NetplayRuntimeSession::catch_up_decision() {
    const std::uint64_t reference = reference_frame();
    const std::uint64_t current = cursors_.current_frame;
    if (catching_up_) {
        if (saturating_add(current, 1) < reference) {
            return true;
        }
        catching_up_ = false;
        return false;
    }
    if (saturating_add(current, kNetplayCatchUpLag) >= reference) {
        catch_up_observed_at_.reset();
        return false;
    }
    // Safe without saturation: the check above ensured current + kNetplayCatchUpLag is below the
    // reference.
    const std::uint64_t lag = reference - current;
    const Clock::time_point now = clock_();
    if (!catch_up_observed_at_) {
        catch_up_lag_ = lag;
        catch_up_observed_at_ = now;
        return false;
    }
    if (now - *catch_up_observed_at_ <= kNetplayCatchUpPatience) {
        return false;
    }
    // A shrinking lag restarts the patience timer from the smaller lag, so catch-up is reserved
    // for lag that is not recovering on its own.
    if (catch_up_lag_ > lag) {
        catch_up_lag_ = lag;
        catch_up_observed_at_ = now;
        return false;
    }
    catching_up_ = true;
    catch_up_observed_at_.reset();
    return true;
}

Result<NetplayFramePreparation> NetplayRuntimeSession::prepare_frame(
    RunnerEventEmitter& event_emitter, std::string_view session_id) {
    apply_due_input_delay_changes();
    if (auto sent = send_local_input(event_emitter, session_id); !sent) {
        return fail(std::move(sent.error()));
    }
    update_confirmed_frame();

    // The lead is measured against the confirmed frame, which is the server's
    // reference frame whenever every player's inputs reached it, and which
    // stays behind while a player sends nothing whatever frame the server
    // announces: states from there to the current frame cannot be pruned, so
    // stalling at this lead bounds them.
    const std::uint64_t lead = saturating_sub(cursors_.current_frame, cursors_.confirmed_frame);
    // Stalling also uses hysteresis: it begins at kNetplayStallLead and ends only once the lead
    // falls below kNetplayResumeLead.
    if (stalled_ && lead < kNetplayResumeLead) {
        stalled_ = false;
    }
    if (lead >= kNetplayStallLead) {
        stalled_ = true;
    }
    if (stalled_) {
        // A stall clears any catch-up, so after the stall the lag must build up over the full
        // patience again before catch-up starts.
        catching_up_ = false;
        catch_up_observed_at_.reset();
        return NetplayFrameStalled{cursors_.current_frame};
    }

    const bool catch_up = catch_up_decision();
    const std::uint64_t frame = cursors_.current_frame;
    NetplayFrameReady ready{catch_up, resolve_input(frame).inputs, state_wanted(frame)};
    // A state kept from an earlier run of this frame is stale if the frame no longer wants one, so
    // it is recycled.
    if (!ready.keep_state) {
        drop_state(frame);
    }
    return ready;
}

// A state is wanted at the start frame, at every checkpoint and hash interval, and at any frame
// whose inputs are not all received, since such a frame may be rolled back to. A frame without a
// record counts as not yet received.
bool NetplayRuntimeSession::state_wanted(std::uint64_t frame) const {
    if (frame == start_frame_ || frame % checkpoint_interval_ == 0 ||
        frame % kNetplayStateHashInterval == 0) {
        return true;
    }
    const auto it = frames_.find(frame);
    if (it == frames_.end()) {
        return true;
    }
    for (std::size_t player = 0; player < player_count_; ++player) {
        if (!it->second.inputs[player].known || it->second.assumed_inputs[player]) {
            return true;
        }
    }
    return false;
}

Status NetplayRuntimeSession::receive_input_frame(std::uint64_t player_index, std::uint64_t frame,
                                                  std::span<const std::uint8_t> payload) {
    // Input for an unknown player, or an echo of the local player's own input, is ignored without
    // error.
    if (player_index >= player_count_ || player_index == local_player_index_) {
        return {};
    }
    auto input = decode_netplay_input(payload);
    if (!input) {
        return fail(std::move(input.error()));
    }
    const auto player = static_cast<std::size_t>(player_index);
    const std::uint64_t next = cursors_.player_next_frames[player];
    // Input more than kNetplayMaxInputGap frames beyond the player's next expected frame is
    // refused.
    if (frame > next && frame - next > kNetplayMaxInputGap) {
        return fail(fmt::format(
            "Netplay input frame {} for player {} is too far ahead of the next expected "
            "frame {}.",
            frame, player_index, next));
    }
    // Fills the gap before the received frame with the player's last known input and marks it as
    // assumed. For example, with next = 5, frame = 8 and last input A, frames 5 to 7 get A. Slots
    // already known are left unchanged and become the input carried forward.
    if (frame > next) {
        NetplayPlayerInput last = latest_known_input_before(player, next);
        for (std::uint64_t gap = next; gap < frame; ++gap) {
            NetplayDeltaFrame& record = frames_[gap];
            NetplayInputSlot& slot = record.inputs[player];
            if (slot.known) {
                last = slot.input;
            } else {
                slot = NetplayInputSlot{last, true};
                record.assumed_inputs[player] = true;
            }
        }
    }
    note_input_for_verified_frame(player, frame, *input);
    NetplayDeltaFrame& record = frames_[frame];
    record.inputs[player] = NetplayInputSlot{*input, true};
    // Receiving the real input clears the assumed mark, so state_wanted stops asking to keep a
    // state for this player at this frame.
    record.assumed_inputs[player] = false;
    advance_player_next_frame(player);
    update_confirmed_frame();
    return {};
}

// A diagnostic only. It logs when input for a frame already verified differs from what that frame
// ran with, and changes no state.
void NetplayRuntimeSession::note_input_for_verified_frame(std::size_t player, std::uint64_t frame,
                                                          const NetplayPlayerInput& input) const {
    if (frame >= cursors_.verified_frame) {
        return;
    }
    const auto it = frames_.find(frame);
    if (it == frames_.end() || !it->second.resolved ||
        it->second.resolved_inputs[player] == input) {
        return;
    }
    runner_debug(
        "Netplay input for verified frame {} of player {} differs from the input that frame "
        "ran with; the peers may have diverged.",
        frame, player);
}

std::optional<NetplayReplayStart> NetplayRuntimeSession::replay_request() {
    std::optional<std::uint64_t> start;
    // Walks the verified cursor forward through confirmed frames whose resolved inputs did not
    // change, stopping at the first one that did. The cursor does not pass that frame, so it stays
    // unverified until the replay finishes.
    while (cursors_.verified_frame < cursors_.confirmed_frame &&
           cursors_.verified_frame < cursors_.current_frame) {
        if (resolve_input(cursors_.verified_frame).changed) {
            start = cursors_.verified_frame;
            break;
        }
        ++cursors_.verified_frame;
    }
    if (!start) {
        // Unconfirmed frames already run are scanned too, without moving the verified cursor, so a
        // prediction that turned out wrong is rolled back early.
        for (std::uint64_t frame = cursors_.verified_frame; frame < cursors_.current_frame;
             ++frame) {
            if (resolve_input(frame).changed) {
                start = frame;
                break;
            }
        }
    }
    if (!start) {
        return std::nullopt;
    }
    // The start ran with an input that was not received (or assumed), so its
    // state was kept (`state_wanted`), unless an input received for it was
    // replaced by a different one afterwards, which no peer does: each sends
    // a frame's input once. Should a shell do it anyway, the re-run starts
    // from the latest state kept before, which gives the same result.
    const std::optional<std::uint64_t> origin = rebuild_origin(*start);
    if (origin != start) {
        if (origin) {
            runner_debug(
                "Netplay input for frame {} changed after the frame ran with every input "
                "received; re-running from frame {}.",
                *start, *origin);
        } else {
            runner_debug(
                "Netplay input for frame {} changed, but no state before it is retained; the "
                "frame is not rolled back.",
                *start);
            return std::nullopt;
        }
    }
    const std::vector<std::uint8_t>& kept = *frames_.at(*origin).state;
    // The returned state is a copy in a pooled buffer; the kept state stays in its record for
    // later rebuilds and hashes.
    std::vector<std::uint8_t> copy = take_state_buffer();
    copy.assign(kept.begin(), kept.end());
    return NetplayReplayStart{std::move(copy), *origin};
}

NetplayFrameInputs NetplayRuntimeSession::prepare_replay_frame(std::uint64_t frame) {
    return resolve_input(frame).inputs;
}

std::vector<NetplayVerifiedStateHash> NetplayRuntimeSession::take_verified_state_hashes(
    std::uint64_t interval) {
    if (interval == 0) {
        interval = 1;
    }
    // Rounds the next hash frame up to a multiple of the interval. For example, 605 with interval
    // 600 becomes 1200.
    if (const std::uint64_t remainder = next_hash_frame_ % interval; remainder != 0) {
        next_hash_frame_ = saturating_add(next_hash_frame_, interval - remainder);
    }
    std::vector<NetplayVerifiedStateHash> hashes;
    while (next_hash_frame_ <= cursors_.verified_frame) {
        const auto it = frames_.find(next_hash_frame_);
        // Stops at the first due frame without a kept state, and next_hash_frame_ stays there, so
        // later calls retry from it.
        if (it == frames_.end() || !it->second.state) {
            break;
        }
        hashed_frames_.insert(next_hash_frame_);
        hashes.push_back(NetplayVerifiedStateHash{*it->second.state, next_hash_frame_});
        const std::uint64_t next = saturating_add(next_hash_frame_, interval);
        // Stops when adding the interval saturates at the largest frame, which would otherwise
        // repeat the same frame forever.
        if (next == next_hash_frame_) {
            break;
        }
        next_hash_frame_ = next;
    }
    return hashes;
}

void NetplayRuntimeSession::prune_synced_frames() {
    const std::uint64_t verified = cursors_.verified_frame;
    // Keeps the hashed frames from kNetplayRetainedHashedFrames before the verified frame onwards.
    hashed_frames_.erase(hashed_frames_.begin(), hashed_frames_.lower_bound(saturating_sub(
                                                     verified, kNetplayRetainedHashedFrames)));
    const std::uint64_t window = saturating_sub(verified, kNetplayRetainedFrames);
    // States still needed for a due hash stay.
    retained_from_ = std::max(retained_from_, std::min(next_hash_frame_, window));
    // So do the records from the latest kept state before the window: the
    // states of the window's first frames are rebuilt from it.
    const std::uint64_t keep_from = rebuild_origin(retained_from_).value_or(retained_from_);
    const auto kept = frames_.lower_bound(keep_from);
    // States are returned to the pool before their records are erased, so their memory can be
    // reused.
    for (auto it = frames_.begin(); it != kept; ++it) {
        if (it->second.state) {
            recycle_state_buffer(std::move(*it->second.state));
        }
    }
    frames_.erase(frames_.begin(), kept);
    // Sent-frame marks are trimmed only to the window, never past records still in use.
    sent_local_frames_.erase(sent_local_frames_.begin(), sent_local_frames_.lower_bound(window));
}

std::vector<std::uint8_t> NetplayRuntimeSession::take_state_buffer() {
    if (spare_states_.empty()) {
        return {};
    }
    std::vector<std::uint8_t> buffer = std::move(spare_states_.back());
    spare_states_.pop_back();
    return buffer;
}

void NetplayRuntimeSession::recycle_state_buffer(std::vector<std::uint8_t>&& buffer) {
    // Buffers without capacity are not worth pooling, and the pool is capped at
    // kNetplaySpareStateBuffers buffers.
    if (buffer.capacity() > 0 && spare_states_.size() < kNetplaySpareStateBuffers) {
        spare_states_.push_back(std::move(buffer));
    }
}

void NetplayRuntimeSession::keep_state(std::uint64_t frame, std::vector<std::uint8_t>&& state) {
    // Creates the frame's record if needed. A state already held there is recycled before the new
    // one replaces it.
    std::optional<std::vector<std::uint8_t>>& slot = frames_[frame].state;
    if (slot) {
        recycle_state_buffer(std::move(*slot));
    }
    slot = std::move(state);
}

void NetplayRuntimeSession::drop_state(std::uint64_t frame) {
    const auto it = frames_.find(frame);
    if (it != frames_.end() && it->second.state) {
        recycle_state_buffer(std::move(*it->second.state));
        it->second.state.reset();
    }
}

void NetplayRuntimeSession::advance_current_frame() {
    cursors_.current_frame = saturating_add(cursors_.current_frame, 1);
}

void NetplayRuntimeSession::finish_replay() {
    // Verification reaches at most the confirmed frame, since frames after it may still receive
    // inputs.
    cursors_.verified_frame = std::min(cursors_.current_frame, cursors_.confirmed_frame);
}

void NetplayRuntimeSession::update_server_frame(std::uint64_t frame) {
    // The server frame never moves backwards; an older announcement changes nothing.
    server_frame_ = server_frame_ ? std::max(*server_frame_, frame) : frame;
    update_confirmed_frame();
}

void NetplayRuntimeSession::schedule_input_delay(std::uint64_t effective_frame,
                                                 std::uint64_t input_delay_frames) {
    // A later schedule for the same effective frame replaces the earlier one. The delay is clamped
    // to the range 1 to kNetplayMaxInputDelay.
    input_delay_schedule_[effective_frame] =
        std::clamp<std::uint64_t>(input_delay_frames, 1, kNetplayMaxInputDelay);
}

const std::vector<std::uint8_t>* NetplayRuntimeSession::kept_state(std::uint64_t frame) const {
    const auto it = frames_.find(frame);
    // The pointer refers into frames_ and stays valid only until that frame's state is replaced or
    // dropped, or its record is pruned.
    return it == frames_.end() || !it->second.state ? nullptr : &*it->second.state;
}

bool NetplayRuntimeSession::state_retained(std::uint64_t frame) const {
    // A frame is retained if it lies inside the pruning window, has already run, and has a kept
    // state, either its own or an earlier one reached through unbroken records.
    return frame >= retained_from_ && frame >= start_frame_ && frame < cursors_.current_frame &&
           rebuild_origin(frame).has_value();
}

// Walks back from the frame to the nearest kept state over consecutive records. Each earlier frame
// must have been resolved, since it is re-run to rebuild the state. For example, with no state at
// 12, 11 resolved without a state, and 10 holding a state, the result is 10. A missing record, an
// unresolved frame or the first record reached without a state all give nothing.
std::optional<std::uint64_t> NetplayRuntimeSession::rebuild_origin(std::uint64_t frame) const {
    auto it = frames_.find(frame);
    if (it == frames_.end()) {
        return std::nullopt;
    }
    for (std::uint64_t expected = frame;; --expected) {
        if (it->first != expected) {
            return std::nullopt;  // a frame without its record
        }
        if (it->second.state) {
            return expected;
        }
        if (it == frames_.begin() || expected == 0) {
            return std::nullopt;
        }
        --it;
        // The frames re-run from an earlier state must have run themselves.
        if (!it->second.resolved) {
            return std::nullopt;
        }
    }
}

}  // namespace lk
