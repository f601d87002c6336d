#pragma once

// The records the main thread sends to a runtime thread, and their replies.
//
// A command's decoded payload is its own record: a fire-and-forget command
// travels as the payload itself, a command with an answer as
// RuntimeRequest<Payload>, which adds the reply slot. Only what no payload
// carries (mapped input, the clip status query, shutdown) has a record of its own.

#include <cstdint>
#include <optional>
#include <variant>

#include "common/channel.hpp"
#include "common/error.hpp"
#include "input/mapped_input_state.hpp"
#include "protocol/command_payloads.hpp"
#include "protocol/pending_clip_result.hpp"
#include "protocol/shared_payloads.hpp"

namespace lk {

// A reply slot: exactly one value, or a dropped sender when the runtime went away.
template <class T>
using ReplySender = OneshotSender<Result<T>>;
template <class T>
using ReplyReceiver = OneshotReceiver<Result<T>>;
using StatusReply = ReplySender<std::monostate>;

namespace runtime_command {

// The shell's latency stamps (milliseconds) and the main thread's forwarding time.
struct InputTimings {
    std::optional<double> input_sampled_at_epoch_ms;
    std::optional<double> main_forwarded_at_epoch_ms;
    std::optional<double> main_received_at_epoch_ms;
    std::optional<double> renderer_dispatched_at_epoch_ms;
    std::optional<double> renderer_tick_delta_ms;
    std::optional<double> runner_forwarded_at_epoch_ms;
};
// The shell's input, already mapped to the core's ports.
struct SetInputState {
    MappedInputState input;
    InputTimings timings;
};
// The clip recorder's state (asked with or without a session id).
struct ClipRecordingStatus {};
// Ends the frame loop; the runtime answers, then its thread ends.
struct Shutdown {};

}  // namespace runtime_command

// What the runtime answers to a request: success or failure unless named here.
template <class Payload>
struct RuntimeAnswer {
    using type = std::monostate;
};
template <class T>
struct AnswerIs {
    using type = T;
};
template <>
struct RuntimeAnswer<GetDiscControlCommandPayload> : AnswerIs<DiscControlSnapshot> {};
template <>
struct RuntimeAnswer<SetDiscImageCommandPayload> : AnswerIs<DiscControlSnapshot> {};
template <>
struct RuntimeAnswer<runtime_command::ClipRecordingStatus> : AnswerIs<ClipRecordingStatusPayload> {
};
template <>
struct RuntimeAnswer<SaveReplayClipCommandPayload> : AnswerIs<ClipRecordingResultPayload> {};
template <>
struct RuntimeAnswer<StopClipRecordingCommandPayload> : AnswerIs<ClipRecordingResultPayload> {};
template <class Payload>
using RuntimeAnswerOf = typename RuntimeAnswer<Payload>::type;

// A command that the runtime answers on `reply`.
template <class Payload>
struct RuntimeRequest {
    Payload payload;
    ReplySender<RuntimeAnswerOf<Payload>> reply;
};

using LibretroRuntimeCommand = std::variant<
    RuntimeRequest<CaptureScreenshotCommandPayload>, RuntimeRequest<GetDiscControlCommandPayload>,
    RuntimeRequest<runtime_command::ClipRecordingStatus>, RuntimeRequest<LoadStateCommandPayload>,
    RuntimeRequest<PauseCommandPayload>, RuntimeRequest<ResumeCommandPayload>,
    RuntimeRequest<SaveStateCommandPayload>, RuntimeRequest<SaveNetplayStateFrameCommandPayload>,
    RuntimeRequest<SaveReplayClipCommandPayload>, runtime_command::SetInputState,
    RuntimeRequest<SetAudioMutedCommandPayload>, RuntimeRequest<SetAudioSettingsCommandPayload>,
    RuntimeRequest<SetRunAheadCommandPayload>,
    RuntimeRequest<SetHardwareRenderFrameRateLimitCommandPayload>,
    RuntimeRequest<SetVideoPerformanceModeCommandPayload>,
    RuntimeRequest<SetDiscImageCommandPayload>, RuntimeRequest<SetPlaybackSpeedCommandPayload>,
    RuntimeRequest<StartNetplayModeCommandPayload>, RuntimeRequest<StopNetplayModeCommandPayload>,
    SubmitNetplayInputFrameCommandPayload, UpdateNetplayServerFrameCommandPayload,
    UpdateNetplayInputDelayCommandPayload, RuntimeRequest<ScheduleNetplayPauseCommandPayload>,
    RuntimeRequest<SyncCheatsCommandPayload>, RuntimeRequest<StartClipRecordingCommandPayload>,
    RuntimeRequest<StopClipRecordingCommandPayload>, RuntimeRequest<runtime_command::Shutdown>>;

using CommandSender = Sender<LibretroRuntimeCommand>;
using CommandReceiver = Receiver<LibretroRuntimeCommand>;

inline constexpr const char* kCommandChannelClosed = "Libretro runtime command channel closed.";
inline constexpr const char* kReplyChannelClosed = "Libretro runtime reply channel closed.";
inline constexpr const char* kRuntimeThreadPanicked = "Libretro runtime thread panicked.";

// Puts the command on the channel; fails when the runtime dropped its end.
Status send_command(CommandSender& commands, LibretroRuntimeCommand command);

// Waits without limit for the single reply; a dropped sender is the runtime gone.
template <class T>
Result<T> receive_typed_reply(ReplyReceiver<T>& receiver) {
    std::optional<Result<T>> reply = receiver.recv();
    receiver.close();
    if (!reply) {
        return fail(kReplyChannelClosed, ErrorKind::runtime_lost);
    }
    return std::move(*reply);
}

Status receive_reply(ReplyReceiver<std::monostate>& receiver);

// Sends an outcome on its reply slot: a Status becomes the empty success
// value, a Result goes as it is.
template <class T>
void send_reply(ReplySender<T>& reply, Result<T> outcome) {
    reply.send(std::move(outcome));
}
void send_reply(StatusReply& reply, Status status);

}  // namespace lk
