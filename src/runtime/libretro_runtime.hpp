#pragma once

// One session's runtime: the core, its sinks and the frame loop's state. Created
// on the runtime thread and never shared: every field is owned by that thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/audio_sink.hpp"
#include "clip_recording/clip_recorder.hpp"
#include "libretro/core_api.hpp"
#include "libretro/game_load_request.hpp"
#include "netplay/netplay_runtime_session.hpp"
#include "protocol/runner_event_emitter.hpp"
#include "runtime/artifact_store.hpp"
#include "runtime/frame_pacer.hpp"
#include "runtime/hardware_capture_failures.hpp"
#include "runtime/input_latency_stats.hpp"
#include "runtime/libretro_runtime_command.hpp"
#include "runtime/libretro_runtime_config.hpp"
#include "runtime/run_ahead.hpp"
#include "runtime/runtime_cadence_statistics.hpp"
#include "runtime/stale_input_tracker.hpp"
#include "runtime/video_readback_cooldown.hpp"
#include "video/video_frame.hpp"
#include "video/video_sink.hpp"

namespace lk {

inline constexpr const char* kNoCoreSession = "No libretro core session is loaded.";

// The description of the core's audio for a sink: both rates the core's, the
// speed clamped to [0.5, 2.0] (not finite counts as 1.0).
AudioStreamDescriptor audio_stream_descriptor_for_core(double sample_rate, double speed);

// The heavy consoles (see CoreProfile::heavy_console), by the session's core id
// or platform: a longer readback cooldown, and no controller ports set at start.
bool is_heavy_console_core(std::string_view core_id, std::string_view platform_id);

// Cores whose hardware frames are capped by the video performance policy
// (CoreProfile::hardware_rendered), by the session's core id or platform.
bool uses_hardware_render_frame_rate_limit_policy(std::string_view core_id,
                                                  std::string_view platform_id);

// A pause the shell scheduled for when netplay reaches `frame`.
struct ScheduledNetplayPause {
    std::uint64_t frame = 0;
    std::uint64_t sequence = 0;
};

class LibretroRuntime {
  public:
    using Clock = std::chrono::steady_clock;

    LibretroRuntime(LibretroRuntimeConfig config, ArtifactStoreHandle artifact_store,
                    std::unique_ptr<AudioSink> audio_sink, RunnerEventEmitterHandle event_emitter,
                    std::unique_ptr<VideoSink> video_sink);
    LibretroRuntime(const LibretroRuntime&) = delete;
    LibretroRuntime& operator=(const LibretroRuntime&) = delete;
    ~LibretroRuntime();

    // Loads the core and the game; on failure nothing stays loaded.
    Status initialize();
    // The frame loop; returns after shutdown().
    void run(CommandReceiver& commands);
    Status shutdown();
    // Runs one frame before the first state save or load.
    Status run_state_warmup_frame(FramePacer& pacer);

    // Between frames: every queued command, without waiting.
    void process_pending_commands(CommandReceiver& commands, FramePacer& pacer);

    // After a frame: outputs, timing changes and the readback policy.
    Status drain_audio_to_sink();
    Status drain_video_to_sink();
    Result<bool> capture_hardware_frame();
    void record_video_readback_duration(Clock::duration duration);
    Status process_system_av_info_update(FramePacer& pacer);
    Status reset_audio_after_timing_change();
    [[nodiscard]] bool uses_heavy_video_readback_policy() const;
    Status apply_configured_video_performance_policy();

  private:
    // The steps of initialize(), in order.
    Status configure_callback_bridge() const;
    void start_core(const CoreApi& core) const;
    Result<GameLoadRequest> load_game(const CoreApi& core) const;
    void refresh_controller_ports_after_load(const CoreApi& core);
    Result<std::optional<ClipRecorder>> start_outputs(const retro::SystemAvInfo& av,
                                                      const AudioStreamDescriptor& description);

    // The steps of one run() iteration. False when no frame runs this time;
    // while paused, that is after the next command was handled. Commands that
    // arrive while the pacer waits are handled before the frame runs.
    bool wait_for_frame_slot(CommandReceiver& commands, FramePacer& pacer);
    // Blocks until a command arrives and handles it.
    void wait_for_command(CommandReceiver& commands, FramePacer& pacer);
    // Runs the frame and hands its sound and picture to the sinks.
    void run_frame(FramePacer& pacer);
    void deliver_video_frame();
    // The picture the game now rests on (a pause) reaches the shell even when
    // the rate cap or a skipped readback kept it back, and leaves the sink
    // before the caller replies.
    void present_resting_frame();
    // Frames already handed to the video sink leave it before the caller's
    // reply, so no picture from before a command's effect follows the reply.
    void flush_shown_frames();
    // Logs "{what}: {error}" and stops the loop when `status` failed.
    bool stop_on_failure(std::string_view what, const Status& status);

    void handle_command(LibretroRuntimeCommand& command, FramePacer& pacer);
    // Passes a clip command to the recorder, or fails its reply without one.
    template <class Reply, class MakeControl>
    void hand_to_clip_recorder(Reply& reply, MakeControl make_control);
    Status set_video_performance_mode(const std::string& mode);
    Status run_one_frame();
    // retro_run, or with run-ahead on, the displayed frame run ahead of it.
    void run_core_frame();
    // 0 turns run-ahead off; a positive count is refused where it cannot work.
    Status set_run_ahead(std::uint8_t frames, FramePacer& pacer);
    void refresh_delayed_controller_ports();
    void clear_stale_input();
    Status refresh_latest_frame();
    Status write_latest_frame_image(const std::string& path);
    Status capture_screenshot(const std::string& path);
    Status load_state(const std::string& path, FramePacer& pacer);
    Status save_state(const std::string& state_path, const std::string& preview_path,
                      FramePacer& pacer);
    void write_save_state_preview(const std::string& preview_path);
    Status sync_cheats(const std::vector<RunnerCheatSetPayload>& cheat_sets);
    Status set_paused(bool paused, FramePacer& pacer);
    Status set_playback_speed(double speed, FramePacer& pacer);
    void set_input_state(runtime_command::SetInputState& command);
    Result<DiscControlSnapshot> set_disc_image(std::uint32_t image_index, FramePacer& pacer);
    std::uint64_t drop_pending_audio();
    // Whether a clip frame is due: the recorder records and its interval has passed.
    [[nodiscard]] bool clip_frame_due(Clock::time_point now) const;
    // Tells the recorder to pause or resume, forgetting its last clip frame time.
    void set_clip_recorder_paused(bool paused);

    // Netplay commands and the frame loop's netplay steps.
    Status start_netplay_mode(const StartNetplayModeCommandPayload& command, FramePacer& pacer);
    void stop_netplay_mode();
    Status schedule_netplay_pause(std::uint64_t pause_at_frame, std::uint64_t sequence);
    Status save_netplay_state_frame(const std::string& state_path, std::uint64_t frame);
    void handle_netplay_traffic(const LibretroRuntimeCommand& command);
    // True when the scheduled pause was taken (the iteration ends).
    bool take_scheduled_netplay_pause(FramePacer& pacer);
    enum class NetplayStep { run, skip, stop };
    NetplayStep prepare_netplay_step();

    std::optional<ScheduledNetplayPause> scheduled_netplay_pause_;
    std::optional<NetplayRuntimeSession> netplay_;

    LibretroRuntimeConfig config_;
    std::optional<AudioStreamDescriptor> audio_stream_;
    std::optional<GameLoadRequest> game_load_request_;
    std::optional<VideoFrame> latest_frame_;
    RuntimeCadenceStatistics cadence_;
    StaleInputTracker input_staleness_;
    VideoReadbackCooldown readback_cooldown_;
    HardwareCaptureFailures capture_failures_;
    InputLatencyStats input_latency_stats_;
    ArtifactStoreHandle artifact_store_;
    std::unique_ptr<AudioSink> audio_sink_;
    RunnerEventEmitterHandle event_emitter_;
    std::unique_ptr<VideoSink> video_sink_;
    // Declared after the sinks so that it is stopped before them at destruction.
    std::optional<ClipRecorder> clip_recorder_;
    std::optional<CoreApi> core_;
    double playback_speed_ = 1.0;
    std::uint32_t delayed_controller_refresh_remaining_ = 0;
    bool has_run_frame_ = false;
    bool paused_ = false;
    bool skip_next_frame_wait_ = false;
    bool netplay_stalled_ = false;
    std::size_t netplay_state_size_ = 0;  // the core's state size, asked once per netplay session
    RunAhead run_ahead_;
    std::size_t run_ahead_state_size_ = 0;  // the core's state size, asked once per session
    bool stop_requested_ = false;
};

}  // namespace lk
