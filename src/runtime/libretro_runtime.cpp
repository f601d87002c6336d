/*
 * Runs one libretro session on its own thread. spawn_libretro_runtime starts a thread that builds
 * a LibretroRuntime, initialises it, reports success or the error through a one-shot channel and
 * then runs the frame loop. initialize loads the library, configures the callback bridge, installs
 * callbacks, loads the game and starts the audio and clip outputs, while StartGuard ends any start
 * that fails part way. Each loop iteration handles queued commands, waits for a frame slot (pause,
 * netplay step, pacing), runs the core frame and hands sound, then picture, to the sinks. Any
 * failing step sets stop_requested_, and run then calls shutdown.
 */
#include "runtime/libretro_runtime.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include "common/diagnostics.hpp"
#include "hardware_render/default_hardware_render_backend.hpp"
#include "libretro/audio_callbacks.hpp"
#include "libretro/callback_runtime_state.hpp"
#include "libretro/environment_callback.hpp"
#include "libretro/hardware_render_negotiation.hpp"
#include "libretro/input_callbacks.hpp"
#include "libretro/system_info.hpp"
#include "libretro/video_callback.hpp"
#include "netplay/netplay_frame_driver.hpp"
#include "protocol/event_output.hpp"
#include "runtime/abandoned_runtimes.hpp"
#include "runtime/core_session_end.hpp"
#include "runtime/libretro_netplay_core_policy.hpp"
#include "runtime/libretro_netplay_frame_core.hpp"
#include "runtime/libretro_runtime_spawn.hpp"
#include "runtime/runtime_system_directories.hpp"
#include "runtime/runtime_watch.hpp"
#include "runtime/runtime_watchdog.hpp"

namespace lk {

namespace {

using Readiness = Result<std::monostate>;

// start_core sets no port devices for heavy console cores.
bool sets_ports_at_init(const LibretroRuntimeConfig& config) {
    return !is_heavy_console_core(config.core_id, config.platform_id);
}

// Zero-initialised, so any field the core leaves unset reads as zero.
retro::SystemAvInfo system_av_info(const CoreApi& core) {
    retro::SystemAvInfo info{};
    core.retro_get_system_av_info(&info);
    return info;
}

// Ends a start that failed part way in the order every session ends in
// (end_core_session), or only clears the callback bridge when the core was
// never initialised. Declared after the CoreApi it watches, so it runs before
// the library is released.
class StartGuard {
  public:
    StartGuard() = default;
    StartGuard(const StartGuard&) = delete;
    StartGuard& operator=(const StartGuard&) = delete;
    // A committed guard does nothing, because core_ then owns the session's end.
    ~StartGuard() {
        if (committed_) {
            return;
        }
        if (core_ != nullptr) {
            end_core_session(*core_, game_loaded_);
        } else {
            callback_bridge::reset();
        }
    }
    void core_initialized(const CoreApi& core) { core_ = &core; }
    void game_loaded() { game_loaded_ = true; }
    void commit() { committed_ = true; }

  private:
    const CoreApi* core_ = nullptr;
    bool game_loaded_ = false;
    bool committed_ = false;
};

}  // namespace

// Source and output rates are both the core's rate; a speed of 3.0 is stored as 2.0 by
// clamp_playback_speed.
AudioStreamDescriptor audio_stream_descriptor_for_core(double sample_rate, double speed) {
    AudioStreamDescriptor descriptor;
    descriptor.playback_speed = clamp_playback_speed(speed);
    descriptor.sample_rate = sample_rate;
    descriptor.source_sample_rate = sample_rate;
    return descriptor;
}

// paused_ comes straight from the config, so a session can start paused and its first loop
// iteration then blocks on a command.
LibretroRuntime::LibretroRuntime(LibretroRuntimeConfig config, ArtifactStoreHandle artifact_store,
                                 std::unique_ptr<AudioSink> audio_sink,
                                 RunnerEventEmitterHandle event_emitter,
                                 std::unique_ptr<VideoSink> video_sink)
    : config_(std::move(config)),
      cadence_(Clock::now()),
      artifact_store_(std::move(artifact_store)),
      audio_sink_(std::move(audio_sink)),
      event_emitter_(std::move(event_emitter)),
      video_sink_(std::move(video_sink)),
      playback_speed_(clamp_playback_speed(config_.playback_speed_ratio)),
      paused_(config_.start_paused) {}

// A state dropped while a core is still loaded (the runtime thread unwinding
// out of the frame loop) ends the session as shutdown would, on this thread
// and before the library is released.
LibretroRuntime::~LibretroRuntime() {
    // The recorder is shut down before the core is ended, the same order shutdown uses.
    if (clip_recorder_) {
        clip_recorder_->shutdown();
        clip_recorder_.reset();
    }
    // true is passed because core_ is set only after load_game succeeded.
    if (core_) {
        const CoreCallScope call("retro_unload_game");
        end_core_session(*core_, true);
        core_.reset();
    }
}

Status LibretroRuntime::configure_callback_bridge() const {
    // A directory failure returns before the bridge is reset, so the bridge is left as it was.
    auto directories = prepare_runtime_system_directories(config_);
    if (!directories) {
        return fail(std::move(directories.error()));
    }
    // Cleared before the render backend and environment are set, so nothing from an earlier
    // session stays in the bridge.
    callback_bridge::reset();
    callback_bridge::configure_hardware_render_backend(create_default_hardware_render_backend());
    return callback_bridge::configure_environment(
        directories->system_directory, directories->save_directory, config_.core_library_path,
        config_.rom_path, config_.core_graphics_profile);
}

void LibretroRuntime::start_core(const CoreApi& core) const {
    // Every callback is installed before retro_init, as the libretro API requires
    // retro_set_environment to come before init.
    core.retro_set_environment(callback_bridge::environment_callback);
    core.retro_set_video_refresh(callback_bridge::video_refresh_callback);
    core.retro_set_audio_sample(callback_bridge::audio_sample_callback);
    core.retro_set_audio_sample_batch(callback_bridge::audio_sample_batch_callback);
    core.retro_set_input_poll(callback_bridge::input_poll_callback);
    core.retro_set_input_state(callback_bridge::input_state_callback);
    core.retro_init();
    if (sets_ports_at_init(config_)) {
        const std::uint32_t device = standard_controller_device_for_config(config_);
        for (unsigned port = 0; port < kControllerPortCount; ++port) {
            core.retro_set_controller_port_device(port, device);
        }
    }
}

Result<GameLoadRequest> LibretroRuntime::load_game(const CoreApi& core) const {
    // A failed context preparation ends the start before the core is asked anything.
    if (auto prepared = callback_bridge::prepare_hardware_render_context(); !prepared) {
        return fail(std::move(prepared.error()));
    }
    if (auto version = core.check_api_version(); !version) {
        return fail(std::move(version.error()));
    }
    auto system_info = core.system_info();
    if (!system_info) {
        return fail(std::move(system_info.error()));
    }
    // The core's need_fullpath shapes the request; the request is returned so initialize can keep
    // it in game_load_request_.
    auto request = GameLoadRequest::from_path(config_.rom_path, system_info->need_fullpath);
    if (!request) {
        return fail(std::move(request.error()));
    }
    if (auto game = core.load_game(*request); !game) {
        return fail(std::move(game.error()));
    }
    return request;
}

void LibretroRuntime::refresh_controller_ports_after_load(const CoreApi& core) {
    const std::uint32_t refresh_frames = delayed_controller_refresh_frames(config_);
    // Zero means no matching profile asked for a delayed refresh, so the ports set in start_core
    // are left alone.
    if (refresh_frames == 0) {
        return;
    }
    force_configure_standard_controller_ports(core, config_);
    // refresh_delayed_controller_ports counts this down on later frames and reapplies the ports
    // when delayed_controller_refresh_step fires.
    delayed_controller_refresh_remaining_ = refresh_frames;
    runner_debug(
        "Reapplied standard controller ports after load for core={} platform={} "
        "delayedRefreshFrames={}",
        config_.core_id, config_.platform_id, refresh_frames);
}

Result<std::optional<ClipRecorder>> LibretroRuntime::start_outputs(
    const retro::SystemAvInfo& av, const AudioStreamDescriptor& description) {
    std::optional<ClipRecorder> recorder;
    if (config_.clip_recording) {
        // The rate is rounded, then held between 1 and the uint32 maximum, with NaN taken as 1:
        // 44100.4 gives 44100, and 0 gives 1.
        const double rate = std::round(av.timing.sample_rate);
        const auto clip_sample_rate = static_cast<std::uint32_t>(
            std::isnan(rate) ? 1.0 : std::clamp(rate, 1.0, 4294967295.0));
        auto started =
            ClipRecorder::start(*config_.clip_recording, clip_sample_rate, av.timing.fps);
        // The recorder fails before the audio sink is touched.
        if (!started) {
            return fail(std::move(started.error()));
        }
        recorder.emplace(std::move(*started));
    }
    // Settings go in before configure, so the stream is configured under the session's settings.
    if (auto set = audio_sink_->set_settings(config_.audio_settings); !set) {
        return fail(std::move(set.error()));
    }
    if (auto configured = audio_sink_->configure(description, config_.audio_playback_mode);
        !configured) {
        return fail(std::move(configured.error()));
    }
    return recorder;
}

// Every failing step returns at once, and StartGuard's destructor then ends what the start had
// reached before the local CoreApi is released. core_, the recorder and the load request are
// stored only after the guard commits.
Status LibretroRuntime::initialize() {
    auto loaded = CoreApi::load(config_.core_library_path);
    if (!loaded) {
        return fail(std::move(loaded.error()));
    }
    CoreApi core = std::move(*loaded);
    StartGuard guard;
    if (auto configured = configure_callback_bridge(); !configured) {
        return configured;
    }
    start_core(core);
    // A failure before this point only resets the bridge; from here on the guard calls
    // end_core_session.
    guard.core_initialized(core);
    auto request = load_game(core);
    if (!request) {
        return fail(std::move(request.error()));
    }
    // From here the guard passes true for the loaded game to end_core_session.
    guard.game_loaded();
    refresh_controller_ports_after_load(core);
    const retro::SystemAvInfo av = system_av_info(core);
    // Sized before the core's context_reset, so it rarely grows in play.
    if (auto fitted = callback_bridge::fit_hardware_framebuffer(av.geometry); !fitted) {
        // A failed resize is only logged, and the start continues.
        runner_log("Libretro hardware framebuffer resize failed: {}", fitted.error().display());
    }
    // Prepared again after the resize; this time a failure ends the start.
    if (auto prepared = callback_bridge::prepare_hardware_render_context(); !prepared) {
        return prepared;
    }
    runner_debug("Initial AV info: fps={:.6f} sampleRate={:.2f} base={}x{} max={}x{}",
                 av.timing.fps, av.timing.sample_rate, av.geometry.base_width,
                 av.geometry.base_height, av.geometry.max_width, av.geometry.max_height);
    const AudioStreamDescriptor description =
        audio_stream_descriptor_for_core(av.timing.sample_rate, playback_speed_);
    auto recorder = start_outputs(av, description);
    if (!recorder) {
        return fail(std::move(recorder.error()));
    }
    // Committed before the members change, so the guard's destructor leaves the session running
    // once core_ holds the library.
    guard.commit();
    audio_stream_ = description;
    // Any recorder from an earlier start is dropped before the new one moves in.
    clip_recorder_.reset();
    if (*recorder) {
        clip_recorder_.emplace(std::move(**recorder));
    }
    core_.reset();
    core_.emplace(std::move(core));
    game_load_request_.emplace(std::move(*request));
    return {};
}

// Ends the session like the destructor, then clears the per-game state and stops both sinks; a
// failed audio stop returns before the video sink is stopped.
Status LibretroRuntime::shutdown() {
    if (clip_recorder_) {
        clip_recorder_->shutdown();
        clip_recorder_.reset();
    }
    if (core_) {
        const CoreCallScope call("retro_unload_game");
        end_core_session(*core_, true);
        core_.reset();
    } else {
        callback_bridge::reset();
    }
    game_load_request_.reset();
    audio_stream_.reset();
    latest_frame_.reset();
    if (auto stopped = audio_sink_->stop(); !stopped) {
        return stopped;
    }
    return video_sink_->stop();
}

// Without a core only the render context is prepared, and the call still succeeds.
Status LibretroRuntime::run_one_frame() {
    if (auto prepared = callback_bridge::prepare_hardware_render_context(); !prepared) {
        return prepared;
    }
    if (core_) {
        {
            const CoreCallScope call("retro_run");
            run_core_frame();
        }
        // Once set, run_state_warmup_frame returns without running anything.
        has_run_frame_ = true;
        cadence_.count_frame();
        // A frame that came back after its watchdog gave it up ends the
        // session: the shell was told it is lost.
        if (RuntimeWatch::given_up_on_this_thread()) {
            stop_requested_ = true;
        }
    }
    return {};
}

// Runs a frame only when none has run yet, with the audio, AV-change and video steps run_frame
// uses but no netplay or port refresh, then restarts the pacer.
Status LibretroRuntime::run_state_warmup_frame(FramePacer& pacer) {
    if (has_run_frame_) {
        return {};
    }
    if (auto ran = run_one_frame(); !ran) {
        return ran;
    }
    if (auto updated = process_system_av_info_update(pacer); !updated) {
        return updated;
    }
    if (auto drained = drain_audio_to_sink(); !drained) {
        return drained;
    }
    const auto started = Clock::now();
    auto captured = capture_hardware_frame();
    if (!captured) {
        return fail(std::move(captured.error()));
    }
    // The readback duration is recorded only when a frame was actually captured.
    if (*captured) {
        record_video_readback_duration(Clock::now() - started);
    }
    if (auto drained = drain_video_to_sink(); !drained) {
        return drained;
    }
    pacer.restart();
    return {};
}

void LibretroRuntime::clear_stale_input() {
    // When renderer input has been absent too long, every port goes back to a neutral
    // MappedInputState.
    if (input_staleness_.take_stale(Clock::now())) {
        callback_bridge::set_input_state_by_port(MappedInputState{});
        runner_debug("Cleared stale input state after {}ms without renderer input.",
                     StaleInputTracker::kStaleAfter.count());
    }
}

void LibretroRuntime::refresh_delayed_controller_ports() {
    // The value logged is the count before the step decrements it.
    const std::uint32_t before = delayed_controller_refresh_remaining_;
    // The counter steps even without a core; only the reapply needs core_.
    if (!delayed_controller_refresh_step(delayed_controller_refresh_remaining_) || !core_) {
        return;
    }
    force_configure_standard_controller_ports(*core_, config_);
    runner_debug("Reapplied delayed controller ports for core={} platform={} framesRemaining={}",
                 config_.core_id, config_.platform_id, before);
}

// Returns true when it stopped the loop, so the caller can return at once.
bool LibretroRuntime::stop_on_failure(std::string_view what, const Status& status) {
    if (status) {
        return false;
    }
    runner_log("{}: {}", what, status.error().display());
    stop_requested_ = true;
    return true;
}

void LibretroRuntime::wait_for_command(CommandReceiver& commands, FramePacer& pacer) {
    std::optional<LibretroRuntimeCommand> command = commands.recv();
    if (!command) {
        // Every sender is gone: nothing can resume or end the session any more.
        stop_requested_ = true;
        return;
    }
    handle_command(*command, pacer);
}

bool LibretroRuntime::wait_for_frame_slot(CommandReceiver& commands, FramePacer& pacer) {
    if (!netplay_) {
        // Stale local input is cleared only outside netplay; a netplay frame gets its inputs from
        // the session.
        clear_stale_input();
    }
    if (paused_) {
        pacer.restart();
        wait_for_command(commands, pacer);
        return false;
    }
    if (take_scheduled_netplay_pause(pacer)) {
        return false;
    }
    if (netplay_) {
        const NetplayStep step = prepare_netplay_step();
        if (step == NetplayStep::stop) {
            stop_requested_ = true;
            return false;
        }
        if (step == NetplayStep::skip) {
            pacer.restart();
            // A skipped netplay step sleeps 4 ms before the next iteration instead of looping
            // straight back to the command queue.
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
            return false;
        }
    }
    // A one-shot flag: the next frame runs without waiting for its slot, and the flag is cleared
    // here.
    if (skip_next_frame_wait_) {
        skip_next_frame_wait_ = false;
        pacer.restart();
    } else {
        pacer.wait_for_next_frame();
    }
    if (!netplay_) {
        // What came while the pacer slept (input above all) applies to this
        // frame rather than the next. A netplay frame's inputs were fixed
        // before the wait, so its commands wait for the next iteration.
        process_pending_commands(commands, pacer);
        // A command handled just now may have stopped the loop, paused it or started netplay, and
        // each of these needs a fresh iteration before any frame runs.
        if (stop_requested_ || paused_ || netplay_) {
            return false;
        }
    }
    return true;
}

// Each step that fails stops the loop and skips the rest; the picture is delivered last.
void LibretroRuntime::run_frame(FramePacer& pacer) {
    if (stop_on_failure("Hardware render context preparation failed", run_one_frame())) {
        return;
    }
    if (netplay_) {
        // Built anew each frame over the current core, so only netplay_state_size_ carries the
        // state size from frame to frame.
        LibretroNetplayFrameCore frame_core(core_ ? &*core_ : nullptr, netplay_state_size_);
        if (stop_on_failure(
                "Netplay replay failed",
                finish_netplay_frame(*netplay_, frame_core, *event_emitter_, config_.session_id))) {
            return;
        }
    }
    // Counted once per frame, after the core frame and any netplay replay.
    refresh_delayed_controller_ports();
    if (stop_on_failure("AV/audio reconfiguration failed", process_system_av_info_update(pacer)) ||
        stop_on_failure("Audio sink drain failed", drain_audio_to_sink())) {
        return;
    }
    // The picture goes out before any command is handled, so a command never
    // lands between a frame and its picture: a pause rests on the picture the
    // shell has, and nothing rendered before a state load follows its reply.
    deliver_video_frame();
}

void LibretroRuntime::deliver_video_frame() {
    const auto started = Clock::now();
    auto captured = capture_hardware_frame();
    if (!captured) {
        // The shell hears why its picture stopped (and the session with it).
        (void)emit_error_event(*event_emitter_, error_code::kCommandFailed,
                               captured.error().display_chain());
        // The error goes to stop_on_failure only after the event has used its chain.
        stop_on_failure("Hardware frame capture failed", fail(std::move(captured.error())));
        return;
    }
    if (*captured) {
        record_video_readback_duration(Clock::now() - started);
    }
    stop_on_failure("Video sink drain failed", drain_video_to_sink());
}

void LibretroRuntime::run(CommandReceiver& commands) {
    // Without a loaded core the pacer falls back to 60 fps.
    FramePacer pacer(core_ ? system_av_info(*core_).timing.fps : 60.0, playback_speed_);
    while (!stop_requested_) {
        // Commands are handled at the top of each iteration as well as after the pacer's wait.
        process_pending_commands(commands, pacer);
        if (stop_requested_) {
            break;
        }
        if (wait_for_frame_slot(commands, pacer)) {
            run_frame(pacer);
        }
    }
    (void)shutdown();
}

Result<LibretroRuntimeHandle> spawn_libretro_runtime(LibretroRuntimeConfig config,
                                                     ArtifactStoreHandle artifact_store,
                                                     std::unique_ptr<AudioSink> audio_sink,
                                                     RunnerEventEmitterHandle event_emitter,
                                                     std::unique_ptr<VideoSink> video_sink) {
    // The stuck core shares the callback state that a new one would be given.
    if (abandoned_runtimes().any_running()) {
        return fail(kCoreStillStuck);
    }
    // Commands reach the runtime thread over the channel, and the one-shot carries initialize's
    // result back here.
    auto [commands, command_receiver] = make_channel<LibretroRuntimeCommand>();
    auto [ready, ready_receiver] = make_oneshot<Readiness>();
    auto watch = std::make_shared<RuntimeWatch>();
    // Copied before config moves into the thread, for the watchdog.
    std::string core_id = config.core_id;
    RunnerEventEmitterHandle watchdog_emitter = event_emitter;
    RuntimeThread thread(
        [watch, config = std::move(config), artifact_store = std::move(artifact_store),
         audio_sink = std::move(audio_sink), event_emitter = std::move(event_emitter),
         video_sink = std::move(video_sink), receiver = std::move(command_receiver),
         ready = std::move(ready)]() mutable {
            const RuntimeWatch::ThreadBinding binding(watch);
            auto runtime = std::make_unique<LibretroRuntime>(
                std::move(config), std::move(artifact_store), std::move(audio_sink),
                std::move(event_emitter), std::move(video_sink));
            if (auto initialized = runtime->initialize(); !initialized) {
                ready.send(std::unexpected(std::move(initialized.error())));
                return;
            }
            // When nothing waits for readiness any more, the loaded session is shut down instead
            // of run.
            if (!ready.send(std::monostate{})) {
                (void)runtime->shutdown();
                return;
            }
            runtime->run(receiver);
        });
    // Blocks until the thread reports; an empty result means the thread ended without sending.
    std::optional<Readiness> readiness = ready_receiver.recv();
    if (!readiness) {
        (void)thread.join_and_check_panicked();
        return fail(kRuntimeFailedBeforeReadiness);
    }
    // After a failed start the thread has already returned, so joining it here does not wait on a
    // frame loop.
    if (!readiness->has_value()) {
        (void)thread.join_and_check_panicked();
        return fail(std::move(readiness->error()));
    }
    // Only a started runtime gets a watchdog, and it is given the channel's closer.
    auto watchdog =
        std::make_unique<RuntimeWatchdog>(std::move(watch), std::move(core_id), core_stall_limit(),
                                          std::move(watchdog_emitter), commands.closer());
    return LibretroRuntimeHandle(std::move(commands), std::move(thread), std::move(watchdog));
}

}  // namespace lk
