/*
 * Checks that decode_command_payload turns parsed JSON into typed command payloads. Absent
 * optional keys, and null ones, take their defaults, and nested records and lists decode. Each
 * failure gives one display() text that names the dotted key path, with array indices, and the
 * kind of problem. The loadRom tests start from minimal_load_rom and overwrite one key at a time,
 * so only that field differs from a payload known to decode.
 */
#include "protocol/command_payload_decoder.hpp"

#include <gtest/gtest.h>

namespace lk {
namespace {

// The smallest loadRom payload these tests decode: only identity keys and a file source, so every
// other field must come from a default.
Json minimal_load_rom() {
    return Json::parse(R"({"coreId":"mgba","platformId":"gba","gameId":"g","title":"t",
                           "source":{"kind":"file","filePath":"/roms/g.gba"}})");
}

TEST(CommandPayloadDecoder, LoadRomAppliesEveryDefault) {
    auto p = decode_command_payload<LoadRomCommandPayload>(minimal_load_rom());
    // The streamed display() text shows why decoding failed, rather than a later bad access on an
    // empty result.
    ASSERT_TRUE(p) << p.error().display();
    // std::get throws unless kind "file" decoded to the FileRomSource alternative.
    EXPECT_EQ(std::get<FileRomSource>(p->source).file_path, "/roms/g.gba");
    EXPECT_EQ(p->audio_runtime_mode, AudioPlaybackMode::standard);
    EXPECT_EQ(p->audio_settings.output_device_id, "systemDefault");
    EXPECT_EQ(p->audio_settings.output_device_label, std::nullopt);
    EXPECT_EQ(p->audio_settings.emulator_volume, 80.0);
    EXPECT_FALSE(p->audio_settings.start_muted);
    // With its key absent, clip_recording_settings stays an empty optional; no default record is
    // built.
    EXPECT_FALSE(p->clip_recording_settings);
    EXPECT_EQ(p->core_graphics_profile, "native");
    EXPECT_EQ(p->hardware_render_frame_rate_limit, 60.0);
    EXPECT_EQ(p->video_performance_mode, "auto");
    EXPECT_FALSE(p->runtime_directory_paths.save_directory_path);
    EXPECT_FALSE(p->start_paused);
    EXPECT_EQ(p->playback_speed_ratio, 1.0);
}

TEST(CommandPayloadDecoder, LoadRomReadsNestedRecordsAndTreatsNullAsAbsent) {
    Json json = minimal_load_rom();
    json["audioRuntimeMode"] = "netplay";
    json["audioSettings"] = Json::parse(
        R"({"outputDeviceId":"hw:1","outputDeviceLabel":"USB","emulatorVolume":55.5,"startMuted":true})");
    json["clipRecordingSettings"] = Json::parse(
        R"({"cacheDirectoryPath":"/c","quality":"high","replayLengthSeconds":20,
            "gstreamerRuntime":{"launchExecutablePath":"/gst","pluginScannerPath":null}})");
    json["runtimeDirectoryPaths"] = Json::parse(R"({"saveDirectoryPath":"/s"})");
    // Null on an optional key counts as absent, so the default "auto" is expected below rather
    // than a type error.
    json["videoPerformanceMode"] = nullptr;
    json["netplayPlayerIndex"] = 3;
    auto p = decode_command_payload<LoadRomCommandPayload>(json);
    ASSERT_TRUE(p) << p.error().display();
    EXPECT_EQ(p->audio_runtime_mode, AudioPlaybackMode::netplay);
    EXPECT_EQ(p->audio_settings.output_device_label, "USB");
    EXPECT_EQ(p->audio_settings.emulator_volume, 55.5);
    ASSERT_TRUE(p->clip_recording_settings);
    // replayBufferEnabled was left out of the nested record, so it falls back to false.
    EXPECT_FALSE(p->clip_recording_settings->replay_buffer_enabled);
    EXPECT_EQ(p->clip_recording_settings->gstreamer_runtime->launch_executable_path, "/gst");
    // The explicit null for pluginScannerPath leaves that optional empty, as at the top level.
    EXPECT_FALSE(p->clip_recording_settings->gstreamer_runtime->plugin_scanner_path);
    EXPECT_EQ(p->runtime_directory_paths.save_directory_path, "/s");
    EXPECT_EQ(p->video_performance_mode, "auto");
    EXPECT_EQ(p->netplay_player_index, 3u);
}

TEST(CommandPayloadDecoder, ErrorsNameTheKeyPathAndTheProblem) {
    struct Case {
        std::string json;
        std::string message;
    };
    // Null on the required slotId is a type error, unlike null on an optional key. A wrong root
    // type is reported against the bare path `payload`.
    const Case cases[] = {
        {R"({"slotId":"1"})", "missing field `stateFilePath` in `payload`"},
        {R"({"slotId":null,"stateFilePath":"s"})",
         "invalid type for `payload.slotId`: expected a string, found null"},
        {R"([])", "invalid type for `payload`: expected an object, found array"},
        {R"({"slotId":"1","stateFilePath":"s","sessionId":7})",
         "invalid type for `payload.sessionId`: expected a string, found integer"},
    };
    for (const auto& c : cases) {
        auto p = decode_command_payload<LoadStateCommandPayload>(Json::parse(c.json));
        ASSERT_FALSE(p) << c.json;
        EXPECT_EQ(p.error().display(), c.message);
    }
    // 256 is one above the largest byte value, 255. The index in the path points at the second
    // element.
    auto frame = decode_command_payload<SubmitNetplayInputFrameCommandPayload>(
        Json::parse(R"({"input":{"frame":1,"playerIndex":0,"payload":[1,256]}})"));
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().display(),
              "invalid value for `payload.input.payload[1]`: 256 is out of range for a byte");
    // 40000 is above 32767, the largest signed 16-bit value.
    auto pointer = decode_command_payload<SetInputStateCommandPayload>(
        Json::parse(R"({"inputState":{"buttons":[],"capturedAt":0,"pointer":{"x":40000,"y":0}}})"));
    ASSERT_FALSE(pointer);
    EXPECT_EQ(pointer.error().display(),
              "invalid value for `payload.inputState.pointer.x`: 40000 is out of range for a "
              "signed 16-bit integer");
    // A fractional number is rejected as the wrong type, not truncated to 1.
    auto fractional =
        decode_command_payload<SetDiscImageCommandPayload>(Json::parse(R"({"imageIndex":1.5})"));
    ASSERT_FALSE(fractional);
    EXPECT_EQ(fractional.error().display(),
              "invalid type for `payload.imageIndex`: expected an unsigned integer, found "
              "floating-point number");
}

// Texts built from the schema's lists of allowed values and nested paths.
TEST(CommandPayloadDecoder, LoadRomErrorsNameVariantsAndNestedPaths) {
    struct Case {
        const char* key;
        const char* value;
        std::string message;
    };
    // 4294967296 is 2^32, one above the largest unsigned 32-bit value, so it is a range error. A
    // negative integer for an unsigned field is instead reported as the wrong type.
    const Case cases[] = {
        {"audioRuntimeMode", R"("loud")",
         "unknown variant `loud` for `payload.audioRuntimeMode`, expected `standard` or `netplay`"},
        {"source", R"({"kind":"http","url":"x"})",
         "unknown variant `http` for `payload.source.kind`, expected `file` or `zipEntry`"},
        {"source", R"({"kind":"zipEntry","archivePath":"/a.zip"})",
         "missing field `entryPath` in `payload.source`"},
        {"clipRecordingSettings",
         R"({"cacheDirectoryPath":"/c","quality":"high","replayLengthSeconds":4294967296})",
         "invalid value for `payload.clipRecordingSettings.replayLengthSeconds`: 4294967296 is out "
         "of range for an unsigned 32-bit integer"},
        {"runtimeDirectoryPaths", R"({"saveDirectoryPath":false})",
         "invalid type for `payload.runtimeDirectoryPaths.saveDirectoryPath`: expected a string, "
         "found boolean"},
        {"netplayPlayerIndex", "-1",
         "invalid type for `payload.netplayPlayerIndex`: expected an unsigned integer, found "
         "negative integer"},
    };
    for (const auto& c : cases) {
        Json json = minimal_load_rom();
        // Assigning through operator[] replaces the key's value from minimal_load_rom, for example
        // the whole source record.
        json[c.key] = Json::parse(c.value);
        auto p = decode_command_payload<LoadRomCommandPayload>(json);
        ASSERT_FALSE(p) << c.key << ": " << c.value;
        EXPECT_EQ(p.error().display(), c.message);
    }
    // players[1] is the second player. Its one button lacks `pressed`, which makes the path carry
    // two indices.
    auto players = decode_command_payload<SetInputStateCommandPayload>(Json::parse(
        R"({"inputState":{"buttons":[],"capturedAt":0,
             "players":[{"playerIndex":1,"buttons":[]},{"playerIndex":2,"buttons":[{"buttonId":"a"}]}]}})"));
    ASSERT_FALSE(players);
    EXPECT_EQ(players.error().display(),
              "missing field `pressed` in `payload.inputState.players[1].buttons[0]`");
    auto cheats = decode_command_payload<SyncCheatsCommandPayload>(Json::parse(
        R"({"cheatSets":[{"enabled":true,"id":"c","lines":["ok",3],"name":"n","type":"t"}]})"));
    ASSERT_FALSE(cheats);
    EXPECT_EQ(cheats.error().display(),
              "invalid type for `payload.cheatSets[0].lines[1]`: expected a string, found integer");
}

TEST(CommandPayloadDecoder, InputStateWithPlayersAnalogAndPointer) {
    // The pointer sits exactly on the signed 16-bit bounds and must decode. A null right stick is
    // absent, and integer stick values are accepted for floating-point fields.
    auto p = decode_command_payload<SetInputStateCommandPayload>(Json::parse(R"({
        "sessionId":"s","rendererTickDeltaMs":16.6,
        "inputState":{"buttons":[{"buttonId":"a","pressed":true}],"capturedAt":12.5,
          "analog":{"left":{"x":-0.5},"right":null},
          "players":[{"playerIndex":2,"buttons":[],"analog":{"right":{"x":1,"y":-1}}}],
          "pointer":{"x":-32768,"y":32767,"pressed":true}}})"));
    ASSERT_TRUE(p) << p.error().display();
    EXPECT_EQ(p->session_id, "s");
    EXPECT_EQ(p->renderer_tick_delta_ms, 16.6);
    const auto& in = p->input_state;
    EXPECT_EQ(in.buttons.at(0).button_id, "a");
    EXPECT_EQ(in.analog->left->x, -0.5);
    // y was not given for the left stick, so it stays empty rather than 0.
    EXPECT_FALSE(in.analog->left->y);
    EXPECT_FALSE(in.analog->right);
    EXPECT_EQ(in.players.at(0).player_index, 2u);
    EXPECT_EQ(in.players.at(0).analog->right->y, -1.0);
    EXPECT_EQ(in.pointer->x, -32768);
    EXPECT_EQ(in.pointer->pressed, true);
}

}  // namespace
}  // namespace lk
