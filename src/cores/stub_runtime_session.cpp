/*
 * Answers runtime commands for a stub session at once on the calling thread, with no emulation
 * behind them. send dispatches each command variant through an overload set: pause and resume
 * change the stored run state, save-state, netplay-frame and screenshot requests write small JSON
 * texts or a placeholder PNG through the artifact store, clip recording requests report that clips
 * are unavailable, and every other request gets a success reply. The JSON texts come from the
 * stored snapshot, so a save made after a pause records the paused run state.
 */
#include "cores/stub_runtime_session.hpp"

#include <span>
#include <type_traits>

#include "protocol/json.hpp"
#include "video/placeholder_image.hpp"

namespace lk {

namespace {

std::span<const std::uint8_t> as_bytes(const std::string& text) {
    // Views the string's bytes without copying; the span is valid only while the string lives,
    // which covers the write call it is handed to.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Json keeps object keys sorted, which is the order these files use.
std::string pretty(const Json& document) {
    // Indent 2 gives the two-space layout and no trailing newline; replace keeps invalid UTF-8 in
    // a title from throwing.
    return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Merges the lambdas given to std::visit into one callable, so the overload matching the record's
// type is chosen.
template <class... Cases>
struct Visitor : Cases... {
    using Cases::operator()...;
};

// Lets the generic fallback tell records that carry a reply from those that don't; only
// RuntimeRequest specializations count.
template <class Record>
struct IsRequest : std::false_type {};
template <class Payload>
struct IsRequest<RuntimeRequest<Payload>> : std::true_type {};

}  // namespace

std::string stub_save_state_text(const EmulatorSessionSnapshot& s, const std::string& slot_id) {
    // run_state is whatever pause or resume last set before this save.
    return pretty(Json{{"coreId", s.core_id},
                       {"gameId", s.game_id},
                       {"platformId", s.platform_id},
                       {"runState", s.run_state},
                       {"sessionId", s.session_id},
                       {"slotId", slot_id},
                       {"title", s.title}});
}

std::string stub_netplay_frame_text(const EmulatorSessionSnapshot& s, std::uint64_t frame) {
    return pretty(Json{{"coreId", s.core_id},
                       {"frame", frame},
                       {"gameId", s.game_id},
                       {"platformId", s.platform_id},
                       {"sessionId", s.session_id},
                       {"title", s.title}});
}

StubRuntimeSession::StubRuntimeSession(EmulatorSessionSnapshot session,
                                       ArtifactStoreHandle artifact_store)
    : session_(std::move(session)), artifact_store_(std::move(artifact_store)) {}

// Nothing runs, so there is nothing to stop and shutdown always succeeds.
Status StubRuntimeSession::shutdown() {
    return {};
}

// The records with a stub behaviour of their own; every other request
// succeeds at once and every other record is ignored.
Status StubRuntimeSession::send(LibretroRuntimeCommand command) {
    std::visit(Visitor{
                   [&](RuntimeRequest<PauseCommandPayload>& c) {
                       session_.run_state = kRunStatePaused;
                       send_reply(c.reply, Status{});
                   },
                   [&](RuntimeRequest<ResumeCommandPayload>& c) {
                       session_.run_state = kRunStateRunning;
                       send_reply(c.reply, Status{});
                   },
                   [&](RuntimeRequest<LoadStateCommandPayload>& c) {
                       // The file is read only to check that it exists and fits the limit; the
                       // bytes are discarded and no state changes.
                       auto bytes = artifact_store_->read_save_state(c.payload.state_file_path,
                                                                     save_state_read_limit(0));
                       send_reply(c.reply, bytes ? Status{} : fail(std::move(bytes.error())));
                   },
                   [&](RuntimeRequest<SaveStateCommandPayload>& c) {
                       const std::string text = stub_save_state_text(session_, c.payload.slot_id);
                       Status written = artifact_store_->write_save_state(c.payload.state_file_path,
                                                                          as_bytes(text));
                       // The preview is written only after the state file succeeds, and its result
                       // becomes the reply; a failed preview leaves the state file already on
                       // disk.
                       if (written) {
                           written = artifact_store_->write_image(c.payload.preview_file_path,
                                                                  kPlaceholderPng);
                       }
                       send_reply(c.reply, std::move(written));
                   },
                   [&](RuntimeRequest<SaveNetplayStateFrameCommandPayload>& c) {
                       const std::string text = stub_netplay_frame_text(session_, c.payload.frame);
                       send_reply(c.reply, artifact_store_->write_save_state(
                                               c.payload.state_file_path, as_bytes(text)));
                   },
                   [&](RuntimeRequest<CaptureScreenshotCommandPayload>& c) {
                       send_reply(c.reply, artifact_store_->write_image(
                                               c.payload.screenshot_file_path, kPlaceholderPng));
                   },
                   [&](RuntimeRequest<runtime_command::ClipRecordingStatus>& c) {
                       // A fixed status carrying the same unavailable message that the start, save
                       // and stop requests fail with.
                       c.reply.send(ClipRecordingStatusPayload{false, false, false, 30,
                                                               kStubClipUnavailable});
                   },
                   [&](RuntimeRequest<GetDiscControlCommandPayload>& c) {
                       // Always an empty snapshot; setting a disc image changes nothing and
                       // replies with the same empty snapshot.
                       c.reply.send(DiscControlSnapshot{});
                   },
                   [&](RuntimeRequest<SetDiscImageCommandPayload>& c) {
                       c.reply.send(DiscControlSnapshot{});
                   },
                   [&](RuntimeRequest<StartClipRecordingCommandPayload>& c) {
                       send_reply(c.reply, fail(kStubClipUnavailable));
                   },
                   [&](RuntimeRequest<SaveReplayClipCommandPayload>& c) {
                       // These replies carry a value, not a Status, so the error goes out as
                       // std::unexpected directly instead of through send_reply.
                       c.reply.send(std::unexpected(Error(kStubClipUnavailable)));
                   },
                   [&](RuntimeRequest<StopClipRecordingCommandPayload>& c) {
                       c.reply.send(std::unexpected(Error(kStubClipUnavailable)));
                   },
                   [&](auto& other) {
                       // Decided at compile time: for records that aren't requests the branch is
                       // discarded, so no reply member is needed and nothing is sent.
                       if constexpr (IsRequest<std::decay_t<decltype(other)>>::value) {
                           send_reply(other.reply, Status{});
                       }
                   },
               },
               command);
    // send itself always succeeds; each command's own failure travels in its reply.
    return {};
}

}  // namespace lk
