/*
 * Turns the JSON payload of each runner command into its typed payload record.
 * decode_command_payload roots a JsonFieldReader at the path "payload" and hands it to the read
 * overload chosen by the record type. The overloads pull fields through the reader and descend
 * into nested objects and arrays with helper readers that carry the extended path, so a decode
 * error names the exact field. Any JsonDecodeFailure thrown at any depth unwinds to that one catch
 * and becomes an invalid_data failure. The explicit instantiations at the end emit the decoder for
 * each listed record type.
 */
#include "protocol/command_payload_decoder.hpp"

#include <fmt/format.h>

#include "protocol/json_field_reader.hpp"

namespace lk {

namespace {

using Reader = JsonFieldReader;

// Appends the index in brackets to the array's path, so a path P with index 2 gives P[2].
std::string element_path(const std::string& path, std::size_t index) {
    return fmt::format("{}[{}]", path, index);
}

// Decodes every element of a JSON array in order with read_one and gives each element its indexed
// path. An empty array yields an empty vector. The first element that throws aborts the whole
// decode, since nothing here catches.
template <class T, class ReadOne>
std::vector<T> read_list(const Json& value, const std::string& path, ReadOne read_one) {
    const auto& items = read_array(value, path);
    std::vector<T> out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        out.push_back(read_one(items[i], element_path(path, i)));
    }
    return out;
}

// The kind tag picks the variant before any of its fields are read, because the two variants need
// different path fields.
RomSourceDescriptor read_rom_source(const Json& value, const std::string& path) {
    const Reader r(value, path);
    const std::string kind = r.text("kind");
    if (kind == "file") {
        return FileRomSource{r.text("filePath")};
    }
    if (kind == "zipEntry") {
        return ZipEntryRomSource{r.text("archivePath"), r.text("entryPath")};
    }
    // Any other kind is rejected, including one that differs only in case, since the comparison is
    // exact. The message names the value and both accepted tags.
    throw JsonDecodeFailure(fmt::format(
        "unknown variant `{}` for `{}.kind`, expected `file` or `zipEntry`", kind, path));
}

// Only the label goes through optional_text; the device id, volume and start-muted flag use the
// plain readers.
AudioSettingsPayload read_audio_settings(const Json& value, const std::string& path) {
    const Reader r(value, path);
    AudioSettingsPayload out;
    out.output_device_id = r.text("outputDeviceId");
    out.output_device_label = r.optional_text("outputDeviceLabel");
    out.emulator_volume = r.number("emulatorVolume");
    out.start_muted = r.boolean("startMuted");
    return out;
}

// Unlike the other helpers, the value here is the string itself rather than an object holding it,
// so read_text is applied to it directly.
AudioPlaybackMode read_audio_playback_mode(const Json& value, const std::string& path) {
    const std::string mode = read_text(value, path);
    if (mode == "standard") {
        return AudioPlaybackMode::standard;
    }
    if (mode == "netplay") {
        return AudioPlaybackMode::netplay;
    }
    throw JsonDecodeFailure(
        fmt::format("unknown variant `{}` for `{}`, expected `standard` or `netplay`", mode, path));
}

// The four reads feed the record by position, so their order must match the order the record takes
// them. A braced list is evaluated left to right, so an error in the launch path is reported
// first.
GStreamerRuntimePayload read_gstreamer_runtime(const Json& value, const std::string& path) {
    const Reader r(value, path);
    return GStreamerRuntimePayload{
        r.text("launchExecutablePath"), r.optional_text("binDirectoryPath"),
        r.optional_text("pluginDirectoryPath"), r.optional_text("pluginScannerPath")};
}

ClipRecordingSettingsPayload read_clip_settings(const Json& value, const std::string& path) {
    const Reader r(value, path);
    ClipRecordingSettingsPayload out;
    out.cache_directory_path = r.text("cacheDirectoryPath");
    // The GStreamer runtime is decoded only when its key is present; otherwise the field keeps its
    // constructed value.
    if (const Json* runtime = r.optional("gstreamerRuntime")) {
        out.gstreamer_runtime = read_gstreamer_runtime(*runtime, r.child_path("gstreamerRuntime"));
    }
    out.quality = r.text("quality");
    // An absent replayBufferEnabled turns the replay buffer off.
    out.replay_buffer_enabled = r.optional_boolean("replayBufferEnabled").value_or(false);
    out.replay_length_seconds = r.u32("replayLengthSeconds");
    return out;
}

// Both directories are optional and, like the runtime block, are filled by position.
RuntimeDirectoryPathsPayload read_directory_paths(const Json& value, const std::string& path) {
    const Reader r(value, path);
    return RuntimeDirectoryPathsPayload{r.optional_text("saveDirectoryPath"),
                                        r.optional_text("systemDirectoryPath")};
}

RunnerCheatSetPayload read_cheat_set(const Json& value, const std::string& path) {
    const Reader r(value, path);
    RunnerCheatSetPayload out;
    out.enabled = r.boolean("enabled");
    out.id = r.text("id");
    out.lines = r.text_array("lines");
    out.name = r.text("name");
    out.type = r.text("type");
    return out;
}

EmulatorButtonState read_button(const Json& value, const std::string& path) {
    const Reader r(value, path);
    return EmulatorButtonState{r.text("buttonId"), r.boolean("pressed")};
}

// Takes a reader rather than a value, so one helper serves both the top-level input state and each
// player's entry. The buttons array is always read and is never optional.
std::vector<EmulatorButtonState> read_buttons(const Reader& r) {
    return read_list<EmulatorButtonState>(r.required("buttons"), r.child_path("buttons"),
                                          read_button);
}

// An absent stick gives nullopt, while a present stick with neither x nor y gives a stick whose
// two axes are both empty. This keeps an absent stick distinct from an empty one.
std::optional<EmulatorAnalogStickState> read_stick(const Reader& r, std::string_view key) {
    const Json* value = r.optional(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    const Reader stick(*value, r.child_path(key));
    return EmulatorAnalogStickState{stick.optional_number("x"), stick.optional_number("y")};
}

// The analog block and each of its two sticks are optional independently of one another.
std::optional<EmulatorAnalogInputState> read_analog(const Reader& r) {
    const Json* value = r.optional("analog");
    if (value == nullptr) {
        return std::nullopt;
    }
    const Reader analog(*value, r.child_path("analog"));
    return EmulatorAnalogInputState{read_stick(analog, "left"), read_stick(analog, "right")};
}

// A player entry has the top-level shape minus the capture time, the pointer and the nested
// players.
EmulatorPlayerInputState read_player(const Json& value, const std::string& path) {
    const Reader r(value, path);
    EmulatorPlayerInputState out;
    out.player_index = r.u64("playerIndex");
    out.buttons = read_buttons(r);
    out.analog = read_analog(r);
    return out;
}

EmulatorInputState read_input_state(const Json& value, const std::string& path) {
    const Reader r(value, path);
    EmulatorInputState out;
    out.buttons = read_buttons(r);
    out.captured_at = r.number("capturedAt");
    out.analog = read_analog(r);
    // The players list and the pointer block are decoded only when present.
    if (const Json* players = r.optional("players")) {
        out.players =
            read_list<EmulatorPlayerInputState>(*players, r.child_path("players"), read_player);
    }
    if (const Json* pointer = r.optional("pointer")) {
        const Reader p(*pointer, r.child_path("pointer"));
        // Pointer coordinates use the reader's i16 accessor, while pressed may be absent.
        out.pointer = EmulatorPointerState{p.i16("x"), p.i16("y"), p.optional_boolean("pressed")};
    }
    return out;
}

// The payload bytes arrive as a JSON array of numbers, one number per byte.
NetplayInputFramePayload read_netplay_frame(const Json& value, const std::string& path) {
    const Reader r(value, path);
    NetplayInputFramePayload out;
    out.frame = r.u64("frame");
    out.player_index = r.u64("playerIndex");
    out.payload = read_list<std::uint8_t>(
        r.required("payload"), r.child_path("payload"),
        [](const Json& byte, const std::string& byte_path) {
            // Each element is read as a u64 and checked before narrowing, because the cast alone
            // would wrap silently: 256 would become 0 and 300 would become 44.
            const std::uint64_t v = read_u64(byte, byte_path);
            if (v > 255) {
                throw JsonDecodeFailure(fmt::format(
                    "invalid value for `{}`: {} is out of range for a byte", byte_path, v));
            }
            return static_cast<std::uint8_t>(v);
        });
    return out;
}

// Every session-scoped record reads its optional session id first, so all of them accept a missing
// sessionId.
void read_session(const Reader& r, SessionScopedPayload& out) {
    out.session_id = r.optional_text("sessionId");
}

// One overload per command record.
void read(const Reader& r, InitializeRunnerCommandPayload& out) {
    out.protocol_version = r.u32("protocolVersion");
}
void read(const Reader& r, PingRunnerCommandPayload& out) {
    out.issued_at = r.text("issuedAt");
}

// The identity fields and the rom source use the plain readers. Absent optional keys take the
// defaults written below: graphics profile native, frame rate limit 60, performance mode auto, not
// paused, speed ratio 1.0.
void read(const Reader& r, LoadRomCommandPayload& out) {
    out.core_id = r.text("coreId");
    out.platform_id = r.text("platformId");
    out.game_id = r.text("gameId");
    out.title = r.text("title");
    out.source = read_rom_source(r.required("source"), r.child_path("source"));
    // The nested audio, clip and directory blocks are decoded only when present; otherwise those
    // fields keep their constructed values.
    if (const Json* v = r.optional("audioRuntimeMode")) {
        out.audio_runtime_mode = read_audio_playback_mode(*v, r.child_path("audioRuntimeMode"));
    }
    if (const Json* v = r.optional("audioSettings")) {
        out.audio_settings = read_audio_settings(*v, r.child_path("audioSettings"));
    }
    if (const Json* v = r.optional("clipRecordingSettings")) {
        out.clip_recording_settings = read_clip_settings(*v, r.child_path("clipRecordingSettings"));
    }
    out.controller_device_id = r.optional_text("controllerDeviceId");
    out.core_graphics_profile = r.optional_text("coreGraphicsProfile").value_or("native");
    out.hardware_render_frame_rate_limit =
        r.optional_number("hardwareRenderFrameRateLimit").value_or(60.0);
    out.video_performance_mode = r.optional_text("videoPerformanceMode").value_or("auto");
    out.netplay_player_index = r.optional_u64("netplayPlayerIndex");
    out.netplay_session_key = r.optional_text("netplaySessionKey");
    if (const Json* v = r.optional("runtimeDirectoryPaths")) {
        out.runtime_directory_paths =
            read_directory_paths(*v, r.child_path("runtimeDirectoryPaths"));
    }
    out.save_data_mode = r.optional_text("saveDataMode");
    out.start_paused = r.optional_boolean("startPaused").value_or(false);
    out.playback_speed_ratio = r.optional_number("playbackSpeedRatio").value_or(1.0);
}

// These records carry nothing but the optional session id.
void read(const Reader& r, CloseRomCommandPayload& out) {
    read_session(r, out);
}
void read(const Reader& r, PauseCommandPayload& out) {
    read_session(r, out);
}
void read(const Reader& r, ResumeCommandPayload& out) {
    read_session(r, out);
}
void read(const Reader& r, GetDiscControlCommandPayload& out) {
    read_session(r, out);
}
void read(const Reader& r, StartClipRecordingCommandPayload& out) {
    read_session(r, out);
}
void read(const Reader& r, StopNetplayModeCommandPayload& out) {
    read_session(r, out);
}

// Unlike on load, the speed ratio is required here and gets no default, and its range is not
// checked.
void read(const Reader& r, SetPlaybackSpeedCommandPayload& out) {
    read_session(r, out);
    out.playback_speed_ratio = r.number("playbackSpeedRatio");
}
void read(const Reader& r, LoadStateCommandPayload& out) {
    read_session(r, out);
    out.slot_id = r.text("slotId");
    out.state_file_path = r.text("stateFilePath");
}
void read(const Reader& r, SaveStateCommandPayload& out) {
    read_session(r, out);
    out.slot_id = r.text("slotId");
    out.state_file_path = r.text("stateFilePath");
    out.preview_file_path = r.text("previewFilePath");
}
void read(const Reader& r, CaptureScreenshotCommandPayload& out) {
    read_session(r, out);
    out.screenshot_file_path = r.text("screenshotFilePath");
}
void read(const Reader& r, SyncCheatsCommandPayload& out) {
    read_session(r, out);
    // cheatSets is read through r.required and then decoded entry by entry; an empty array yields
    // an empty list.
    out.cheat_sets = read_list<RunnerCheatSetPayload>(r.required("cheatSets"),
                                                      r.child_path("cheatSets"), read_cheat_set);
}
void read(const Reader& r, SetDiscImageCommandPayload& out) {
    read_session(r, out);
    out.image_index = r.u32("imageIndex");
}
void read(const Reader& r, SetAudioMutedCommandPayload& out) {
    read_session(r, out);
    out.muted = r.boolean("muted");
}
void read(const Reader& r, SetAudioSettingsCommandPayload& out) {
    read_session(r, out);
    out.audio_settings =
        read_audio_settings(r.required("audioSettings"), r.child_path("audioSettings"));
}
void read(const Reader& r, SetInputStateCommandPayload& out) {
    read_session(r, out);
    // The input state goes through r.required, while each of the five timing values is optional
    // and left empty when absent.
    out.input_state = read_input_state(r.required("inputState"), r.child_path("inputState"));
    out.input_sampled_at_epoch_ms = r.optional_number("inputSampledAtEpochMs");
    out.main_forwarded_at_epoch_ms = r.optional_number("mainForwardedAtEpochMs");
    out.main_received_at_epoch_ms = r.optional_number("mainReceivedAtEpochMs");
    out.renderer_dispatched_at_epoch_ms = r.optional_number("rendererDispatchedAtEpochMs");
    out.renderer_tick_delta_ms = r.optional_number("rendererTickDeltaMs");
}
void read(const Reader& r, SetVideoPerformanceModeCommandPayload& out) {
    read_session(r, out);
    out.performance_mode = r.text("performanceMode");
}
void read(const Reader& r, SetHardwareRenderFrameRateLimitCommandPayload& out) {
    read_session(r, out);
    out.hardware_render_frame_rate_limit = r.number("hardwareRenderFrameRateLimit");
}
void read(const Reader& r, StopClipRecordingCommandPayload& out) {
    read_session(r, out);
    out.output_file_path = r.text("outputFilePath");
    out.thumbnail_file_path = r.text("thumbnailFilePath");
}
void read(const Reader& r, SaveReplayClipCommandPayload& out) {
    read_session(r, out);
    out.output_file_path = r.text("outputFilePath");
    out.replay_length_seconds = r.u32("replayLengthSeconds");
    out.thumbnail_file_path = r.text("thumbnailFilePath");
}
void read(const Reader& r, StartNetplayModeCommandPayload& out) {
    read_session(r, out);
    // The four numbers are taken as sent, with no range check or clamping in this decoder.
    out.input_delay_frames = r.u64("inputDelayFrames");
    out.local_player_index = r.u64("localPlayerIndex");
    out.player_count = r.u64("playerCount");
    out.start_frame = r.u64("startFrame");
}
void read(const Reader& r, SubmitNetplayInputFrameCommandPayload& out) {
    read_session(r, out);
    // The frame, player and byte payload sit in a nested input object, so their error paths pass
    // through it.
    out.input = read_netplay_frame(r.required("input"), r.child_path("input"));
}
void read(const Reader& r, UpdateNetplayInputDelayCommandPayload& out) {
    read_session(r, out);
    out.effective_frame = r.u64("effectiveFrame");
    out.input_delay_frames = r.u64("inputDelayFrames");
}
void read(const Reader& r, UpdateNetplayServerFrameCommandPayload& out) {
    read_session(r, out);
    // Both the canonical frame and the frame are read with the plain u64 reader; neither has a
    // default.
    out.canonical_frame = r.u64("canonicalFrame");
    out.frame = r.u64("frame");
}
void read(const Reader& r, ScheduleNetplayPauseCommandPayload& out) {
    read_session(r, out);
    out.pause_at_frame = r.u64("pauseAtFrame");
    out.sequence = r.u64("sequence");
}
void read(const Reader& r, SaveNetplayStateFrameCommandPayload& out) {
    read_session(r, out);
    out.frame = r.u64("frame");
    out.state_file_path = r.text("stateFilePath");
}

}  // namespace

template <class Payload>
Result<Payload> decode_command_payload(const Json& payload) {
    // Payload is default-constructed, so anything its read overload leaves unset keeps its
    // constructed value. A record type without a read overload fails to compile when instantiated.
    try {
        const Reader reader(payload, "payload");
        Payload out;
        read(reader, out);
        return out;
    } catch (const JsonDecodeFailure& failure) {
        return fail(failure.what(), ErrorKind::invalid_data);
    }
}

// Each use is an explicit instantiation definition, which emits the decoder for that record type
// in this file.
#define LK_DECODER(Payload) template Result<Payload> decode_command_payload<Payload>(const Json&);
LK_DECODER(InitializeRunnerCommandPayload)
LK_DECODER(PingRunnerCommandPayload)
LK_DECODER(LoadRomCommandPayload)
LK_DECODER(CloseRomCommandPayload)
LK_DECODER(PauseCommandPayload)
LK_DECODER(ResumeCommandPayload)
LK_DECODER(SetPlaybackSpeedCommandPayload)
LK_DECODER(LoadStateCommandPayload)
LK_DECODER(SaveStateCommandPayload)
LK_DECODER(CaptureScreenshotCommandPayload)
LK_DECODER(SyncCheatsCommandPayload)
LK_DECODER(SetDiscImageCommandPayload)
LK_DECODER(GetDiscControlCommandPayload)
LK_DECODER(SetAudioMutedCommandPayload)
LK_DECODER(SetAudioSettingsCommandPayload)
LK_DECODER(SetInputStateCommandPayload)
LK_DECODER(SetVideoPerformanceModeCommandPayload)
LK_DECODER(SetHardwareRenderFrameRateLimitCommandPayload)
LK_DECODER(StartClipRecordingCommandPayload)
LK_DECODER(StopClipRecordingCommandPayload)
LK_DECODER(SaveReplayClipCommandPayload)
LK_DECODER(StartNetplayModeCommandPayload)
LK_DECODER(StopNetplayModeCommandPayload)
LK_DECODER(SubmitNetplayInputFrameCommandPayload)
LK_DECODER(UpdateNetplayInputDelayCommandPayload)
LK_DECODER(UpdateNetplayServerFrameCommandPayload)
LK_DECODER(ScheduleNetplayPauseCommandPayload)
LK_DECODER(SaveNetplayStateFrameCommandPayload)
#undef LK_DECODER

}  // namespace lk
