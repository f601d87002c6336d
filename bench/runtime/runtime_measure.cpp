// Measures, with the real mgba core playing our ROM, side by side in one run:
//  1. runner overhead: CPU per emulated frame of the whole runner process with
//     null video and audio sinks, against retro_run alone in a tiny host;
//  2. frame delivery: the same with PNG frame events, CPU per delivered frame;
//  3. pacing: the long-run frame rate, the frame interval deviation and the CPU
//     per frame of the runtime thread against a bare host that runs retro_run
//     paced to absolute deadlines (the limit), idle and beside two busy loops
//     pinned to the two cores;
//  4. input latency: frames from pressing A to the first delivered frame that
//     shows it, and the wall time of the same;
//  5. run-ahead (--run-ahead-only): CPU per displayed frame with run-ahead 1
//     and 2 against the plain frame and the state save and restore costs, and
//     the input latency with run-ahead 0, 1 and 2, on our ROM and on our
//     fixture core drawing its answer two frames late (a game's own lag).
// Usage: lk_runtime_measure [cores_dir] [--pacing-seconds N] [--pacing-only]
//                           [--run-ahead N] [--run-ahead-only]
//                           [--latency-only [--runner PATH]...]
// --latency-only measures the input latency alone, taking turns between the
// runner binaries given with --runner (default: this build's), so that two
// builds are compared side by side in one run.
// --run-ahead N plays the pacing runs with run-ahead N (the frame-rate goal:
// --pacing-only --pacing-seconds 300 --run-ahead 2 on an idle machine).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "audio/null_audio_sink.hpp"
#include "frame_image.hpp"
#include "libretro/audio_callbacks.hpp"
#include "libretro/callback_runtime_state.hpp"
#include "libretro/core_api.hpp"
#include "libretro/environment_callback.hpp"
#include "libretro/game_load_request.hpp"
#include "libretro/input_callbacks.hpp"
#include "libretro/video_callback.hpp"
#include "process_cpu_seconds.hpp"
#include "runtime/filesystem_artifact_store.hpp"
#include "runtime/libretro_run_ahead_core.hpp"
#include "runtime/libretro_runtime_spawn.hpp"
#include "runtime/run_ahead.hpp"
#include "runtime/runtime_session.hpp"
#include "video/video_sink.hpp"

namespace {

using namespace std::chrono;
using Clock = steady_clock;

// Counts only the calling thread's CPU, so in-process measurements leave out other threads such as
// the reader threads and a runtime thread; the seconds and nanoseconds fields are joined into one
// double.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// mgba with our ROM in this process: our callbacks registered, frames and
// audio drained after each retro_run, as the runtime does.
class BareHost {
  public:
    // Exits the whole process if the core library cannot be loaded. The bridge is reset before it
    // is configured and again in the destructor, so state left by an earlier host cannot leak into
    // this one. The system and save directories are both /tmp.
    BareHost(const std::string& core_path, const std::string& rom) {
        auto core = lk::CoreApi::load(core_path);
        if (!core) {
            std::fprintf(stderr, "%s\n", core.error().display().c_str());
            std::exit(1);
        }
        // The loaded core moves into the optional, which is always engaged once the constructor
        // returns, because the only other path exits.
        core_.emplace(std::move(*core));
        lk::callback_bridge::reset();
        (void)lk::callback_bridge::configure_environment("/tmp", "/tmp", core_path, rom, "native");
        core_->retro_set_environment(lk::callback_bridge::environment_callback);
        core_->retro_set_video_refresh(lk::callback_bridge::video_refresh_callback);
        core_->retro_set_audio_sample(lk::callback_bridge::audio_sample_callback);
        core_->retro_set_audio_sample_batch(lk::callback_bridge::audio_sample_batch_callback);
        core_->retro_set_input_poll(lk::callback_bridge::input_poll_callback);
        core_->retro_set_input_state(lk::callback_bridge::input_state_callback);
        // All six callbacks, the environment one first, are registered before retro_init, as the
        // libretro call order expects.
        core_->retro_init();
        auto request = lk::GameLoadRequest::from_path(rom, false);
        (void)core_->load_game(*request);
    }
    // Tears down in reverse order of setup: unload the game, deinit the core, then clear the
    // bridge.
    ~BareHost() {
        core_->retro_unload_game();
        core_->retro_deinit();
        lk::callback_bridge::reset();
    }
    // One emulated frame, followed by the same drain the runtime does, so frames and audio never
    // pile up in the bridge between frames.
    void run_frame() {
        core_->retro_run();
        drain();
    }
    // Static so the run-ahead measurement can drain after RunAhead drives the core directly rather
    // than through run_frame.
    static void drain() {
        (void)lk::callback_bridge::take_current_frame();
        (void)lk::callback_bridge::drain_audio_batches();
    }
    // Lets LibretroRunAheadCore wrap the same loaded core, so run-ahead and plain frames advance
    // one shared game.
    const lk::CoreApi& core() const { return *core_; }

  private:
    std::optional<lk::CoreApi> core_;
};

// 1a. retro_run alone, no pacing.
double retro_run_alone_cpu_per_frame(const std::string& core_path, const std::string& rom,
                                     int frames) {
    // No warm-up: timing starts on the first frame after load. frames must be above zero, because
    // the result is divided by it; main passes 3000.
    BareHost host(core_path, rom);
    const double start = thread_cpu_seconds();
    for (int i = 0; i < frames; ++i) {
        host.run_frame();
    }
    return (thread_cpu_seconds() - start) / frames;
}

// A runner process playing the ROM for `seconds`; returns (cpu seconds, emulated
// frames from the cadence lines, frameReady events).
struct RunnerRun {
    // Process CPU (user plus system) over the measuring window only.
    double cpu_seconds = 0;
    // Estimated rather than counted: the average cadence frameRate times wall_seconds.
    double emulated_frames = 0;
    // Each newline the runner writes on stdout counts as one delivered frame.
    double delivered_frames = 0;
    double wall_seconds = 0;
};

// The runner binary the measurements start (--runner changes it).
std::string runner_binary = LK_RUNNER_BINARY;

// A runner child with pipes on its standard streams, playing our ROM on mgba.
struct RunnerChild {
    // Returned by posix_spawn; the caller reaps it with waitpid.
    pid_t pid = 0;
    // Write end of the child's stdin; closing it is how every caller ends the run.
    int to_runner = -1;
    // Read end of the child's stdout, which carries the line-delimited events.
    int from_runner = -1;
    // Read end of the child's stderr, where the debug logs arrive.
    int runner_errors = -1;
};

// Spawns the runner with pipes on all three standard streams and sends loadRom at once. The
// environment is built from scratch: nothing is inherited, and extra_env is appended after the
// three fixed switches.
RunnerChild start_runner(const std::string& cores_dir, const std::string& rom,
                         std::vector<std::string> extra_env, const char* core_id = "mgba",
                         const char* platform_id = "gba") {
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps each pipe end from leaking into the child; only the ends duplicated onto 0,
    // 1 and 2 survive exec.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Child stdin reads the in pipe, stdout writes the out pipe and stderr writes the err pipe.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> env{"LUMENKITE_USE_LIBRETRO_CORES=1",
                                 "LUMENKITE_CORE_BUNDLE_DIR=" + cores_dir,
                                 "LUMENKITE_AUDIO_SINK=null"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // Copied because argv needs non-const char pointers, which a mutable string gives through
    // data().
    std::string binary = runner_binary;
    char* argv[] = {binary.data(), nullptr};
    RunnerChild child;
    posix_spawn(&child.pid, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copies of the child's ends. Otherwise the readers would never see end
    // of file when the runner exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    child.to_runner = in[1];
    child.from_runner = out[0];
    child.runner_errors = err[0];
    // Doubled braces are fmt escapes for literal JSON braces. The trailing newline ends the
    // command, because commands are sent one per line.
    const std::string load = fmt::format(
        R"({{"type":"loadRom","requestId":"l","payload":{{"coreId":"{}","platformId":"{}","gameId":"g","title":"t","source":{{"kind":"file","filePath":"{}"}}}}}})"
        "\n",
        core_id, platform_id, rom);
    (void)!write(child.to_runner, load.data(), load.size());
    return child;
}

// Runs the runner as a child process with the chosen video sink and debug logs on. Two threads
// drain stdout and stderr so the child never blocks on a full pipe, while the main thread sleeps
// through the window and samples the child's CPU and the wall clock at each end.
RunnerRun run_runner(const std::string& cores_dir, const std::string& rom, const char* video_sink,
                     double seconds) {
    const RunnerChild child = start_runner(
        cores_dir, rom,
        {std::string("LUMENKITE_VIDEO_SINK=") + video_sink, "LUMENKITE_RUNNER_DEBUG_LOGS=1"});
    const pid_t pid = child.pid;
    // Arrays laid out like pipe() results, so in[1] is the write end as in the code above.
    const int out[1] = {child.from_runner};
    const int err[1] = {child.runner_errors};
    const int in[2] = {-1, child.to_runner};
    RunnerRun run;
    std::string stdout_text, stderr_text;
    std::thread out_reader([&] {
        char buffer[65536];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == '\n') {
                    ++run.delivered_frames;
                }
            }
        }
    });
    std::thread err_reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(err[0], buffer, sizeof buffer)) > 0) {
            stderr_text.append(buffer, static_cast<std::size_t>(n));
        }
    });
    // Half a second for the load before the window opens; frames before it are not counted.
    std::this_thread::sleep_for(milliseconds(500));  // loaded and running
    const double cpu_start = process_cpu_seconds(pid);
    const auto wall_start = Clock::now();
    // Only cadence lines logged from this offset on are averaged, which leaves out those from
    // loading.
    const std::size_t log_start = stderr_text.size();
    const double delivered_start = run.delivered_frames;
    std::this_thread::sleep_for(duration<double>(seconds));
    run.cpu_seconds = process_cpu_seconds(pid) - cpu_start;
    run.wall_seconds = duration<double>(Clock::now() - wall_start).count();
    // Turns the running count into the count since the window opened.
    run.delivered_frames -= delivered_start;
    // Closing stdin ends the session; waitpid then waits for the runner to exit, which lets both
    // readers reach end of file and join.
    close(in[1]);
    waitpid(pid, nullptr, 0);
    out_reader.join();
    err_reader.join();
    // "Runtime cadence: frames=N frameRate=R ..." lines give the emulated rate.
    std::vector<double> rates;
    // Finds each "frameRate=" and parses the number right after it; 10 is that key's length.
    for (std::size_t at = stderr_text.find("frameRate=", log_start); at != std::string::npos;
         at = stderr_text.find("frameRate=", at + 1)) {
        rates.push_back(std::strtod(stderr_text.c_str() + at + 10, nullptr));
    }
    // Falls back to the same nominal rate as kCoreRate if no cadence line arrived. Example: rates
    // 59.70 and 59.74 average 59.72, and over 5.0 s that gives 298.6 emulated frames.
    const double rate = rates.empty() ? 59.7275
                                      : std::accumulate(rates.begin(), rates.end(), 0.0) /
                                            static_cast<double>(rates.size());
    run.emulated_frames = rate * run.wall_seconds;
    return run;
}

// A video sink that records when each frame arrives (right after its retro_run).
class TimingVideoSink final : public lk::VideoSink {
  public:
    // Always true, so the runtime hands over every frame.
    bool wants_frame() const override { return true; }
    // Keeps only the arrival time and drops the frame. The lock is needed because the runtime
    // thread pushes while the measuring thread reads times.
    lk::Status push_frame(lk::VideoFrame) override {
        const std::lock_guard lock(mutex);
        times.push_back(Clock::now());
        return {};
    }
    lk::Status stop() override { return {}; }
    std::mutex mutex;
    std::vector<Clock::time_point> times;  // guarded by mutex
};

// Passes frames on to a TimingVideoSink that the caller keeps. The runtime takes ownership of its
// sink through a unique_ptr, and in runner_paced the target is declared before the handle, so it
// outlives the runtime.
class ForwardingSink final : public lk::VideoSink {
  public:
    explicit ForwardingSink(TimingVideoSink& target) : target_(target) {}
    bool wants_frame() const override { return true; }
    lk::Status push_frame(lk::VideoFrame frame) override {
        return target_.push_frame(std::move(frame));
    }
    lk::Status stop() override { return {}; }

  private:
    TimingVideoSink& target_;
};

// Nominal frame rate that both the deadlines and the deviation baseline use; one interval is 1000
// / 59.7275 ≈ 16.743 ms.
constexpr double kCoreRate = 59.7275;

struct PacingFigures {
    double rate = 0;
    double cpu_per_frame = 0;
    // Percentiles of the absolute gap between each frame interval and the nominal interval, in
    // milliseconds.
    double p50 = 0, p95 = 0, p99 = 0, max = 0;  // |interval - nominal|, ms
};

// With fewer than three timestamps it returns all zeros. Otherwise it sorts the deviations and
// picks percentile p at index floor(p × (count − 1)). Example: 101 starts give 100 deviations, and
// p95 is index floor(0.95 × 99) = 94; an interval of 17.0 ms counts as a deviation of 0.257 ms.
PacingFigures pacing_figures(const std::vector<Clock::time_point>& starts, double cpu_seconds) {
    PacingFigures figures;
    if (starts.size() < 3) {
        return figures;
    }
    const double nominal = 1000.0 / kCoreRate;
    std::vector<double> deviation;
    for (std::size_t i = 1; i < starts.size(); ++i) {
        deviation.push_back(
            std::fabs(duration<double, std::milli>(starts[i] - starts[i - 1]).count() - nominal));
    }
    std::sort(deviation.begin(), deviation.end());
    const auto pct = [&](double p) {
        return deviation[static_cast<std::size_t>(p * static_cast<double>(deviation.size() - 1))];
    };
    const double span = duration<double>(starts.back() - starts.front()).count();
    // Rate is intervals over span, but CPU is divided by the number of timestamps, which is one
    // more than the number of intervals.
    figures.rate = static_cast<double>(starts.size() - 1) / span;
    figures.cpu_per_frame = cpu_seconds / static_cast<double>(starts.size());
    figures.p50 = pct(0.5);
    figures.p95 = pct(0.95);
    figures.p99 = pct(0.99);
    figures.max = deviation.back();
    return figures;
}

// The limit: retro_run paced to absolute deadlines origin + n x period with
// clock_nanosleep, nothing else.
PacingFigures bare_paced(const std::string& core_path, const std::string& rom, double seconds) {
    // Each deadline is origin + n / kCoreRate, taken from the origin and not from the previous
    // wake, so a late wake never shifts later frames. Example: n = 120 wakes about 2.00912 s after
    // origin. Deadline 0 is already past, so the first sleep returns at once.
    BareHost host(core_path, rom);
    std::vector<Clock::time_point> starts;
    const auto origin = Clock::now();
    const double cpu_start = thread_cpu_seconds();
    for (std::uint64_t n = 0;; ++n) {
        const auto deadline = origin + duration_cast<Clock::duration>(
                                           duration<double>(static_cast<double>(n) / kCoreRate));
        // The steady_clock epoch is turned into a timespec for CLOCK_MONOTONIC, which steady_clock
        // uses on Linux.
        const auto since_epoch = deadline.time_since_epoch();
        timespec target{};
        target.tv_sec =
            static_cast<time_t>(duration_cast<std::chrono::seconds>(since_epoch).count());
        target.tv_nsec = static_cast<long>(
            (since_epoch - duration_cast<std::chrono::seconds>(since_epoch)).count());
        // Sleeps again if a signal interrupts it, still toward the same absolute deadline.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr) == EINTR) {
        }
        starts.push_back(Clock::now());
        // The loop stops at the first wake past the window, and that frame is not run; its
        // timestamp still closes the last interval.
        if (starts.back() - origin > duration<double>(seconds)) {
            break;
        }
        host.run_frame();
    }
    return pacing_figures(starts, thread_cpu_seconds() - cpu_start);
}

// CPU of every thread in this process, user plus system. The microsecond fields are summed before
// they are scaled.
double process_cpu_seconds_self() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The runtime thread with null audio and a sink that notes when each frame
// arrives (right after its retro_run); the process's CPU is the runtime's.
PacingFigures runner_paced(const std::string& core_path, const std::string& rom, double seconds,
                           double speed = 1.0, std::uint8_t run_ahead = 0) {
    // Runs the runtime in this process with null audio and a forwarding timing sink, so its CPU
    // shows in process_cpu_seconds_self while the measuring thread mostly sleeps.
    TimingVideoSink timing;
    lk::LibretroRuntimeConfig config;
    config.core_id = "mgba";
    config.platform_id = "gba";
    config.core_library_path = core_path;
    config.rom_path = rom;
    config.session_id = "pacing";
    config.core_graphics_profile = "native";
    // 2.0 asks the runtime to play twice as fast; measure_pacing compares the resulting rate with
    // the 1.0 run.
    config.playback_speed_ratio = speed;
    auto handle = lk::spawn_libretro_runtime(
        config, std::make_shared<lk::FilesystemArtifactStore>(),
        std::make_unique<lk::NullAudioSink>(), nullptr, std::make_unique<ForwardingSink>(timing));
    if (!handle) {
        std::fprintf(stderr, "%s\n", handle.error().display().c_str());
        std::exit(1);
    }
    // Run-ahead is set through the same request path a shell command takes, and the process exits
    // if it is refused.
    if (run_ahead != 0) {
        lk::SetRunAheadCommandPayload setting;
        setting.frames = run_ahead;
        if (auto set = lk::request(*handle, setting); !set) {
            std::fprintf(stderr, "setRunAhead: %s\n", set.error().display().c_str());
            std::exit(1);
        }
    }
    std::this_thread::sleep_for(milliseconds(500));
    std::size_t first = 0;
    double cpu_start = 0;
    {
        const std::lock_guard lock(timing.mutex);
        first = timing.times.size();
        cpu_start = process_cpu_seconds_self();
    }
    std::this_thread::sleep_for(duration<double>(seconds));
    double cpu_end = 0;
    std::vector<Clock::time_point> starts;
    {
        const std::lock_guard lock(timing.mutex);
        cpu_end = process_cpu_seconds_self();
        starts.assign(timing.times.begin() + static_cast<std::ptrdiff_t>(first),
                      timing.times.end());
    }
    (void)handle->shutdown();
    return pacing_figures(starts, cpu_end - cpu_start);
}

// Two processes spinning, one pinned to each core, until destroyed.
class BusyLoops {
  public:
    // Forks two children, each pinned to CPU 0 or 1 by index, that spin until killed. The children
    // never leave the loop, so they never return into the caller's code.
    BusyLoops() {
        for (std::size_t cpu = 0; cpu < 2; ++cpu) {
            const pid_t pid = fork();
            if (pid == 0) {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(cpu, &set);
                sched_setaffinity(0, sizeof set, &set);
                for (;;) {
                    // The empty asm with a memory clobber keeps the compiler from removing the
                    // endless loop.
                    asm volatile("" ::: "memory");  // a loop the compiler keeps
                }
            }
            pids_.push_back(pid);
        }
    }
    // SIGKILL, then waitpid, so no zombie is left behind.
    ~BusyLoops() {
        for (const pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

  private:
    std::vector<pid_t> pids_;
};

// Prints one row for each host and then their ratios. The percent column is rate against
// kCoreRate; for example, 59.70 fps prints −0.046%.
void print_pacing(const char* condition, const PacingFigures& bare, const PacingFigures& runner) {
    for (const auto& [name, f] :
         {std::pair{"bare paced host", bare}, std::pair{"runner", runner}}) {
        fmt::print(
            "pacing {:5} {:16} rate {:.4f} fps ({:+.3f}% of {}); |interval - nominal| p50 {:.3f} "
            "p95 {:.3f} p99 {:.3f} max {:.3f} ms; cpu {:.3f} ms/frame\n",
            condition, name, f.rate, (f.rate / kCoreRate - 1) * 100, kCoreRate, f.p50, f.p95, f.p99,
            f.max, f.cpu_per_frame * 1e3);
    }
    fmt::print("pacing {:5} runner / bare: rate {:.5f}, cpu per frame {:.3f}\n", condition,
               runner.rate / bare.rate, runner.cpu_per_frame / bare.cpu_per_frame);
}

// Order: bare idle, runner idle, runner at speed 2.0 (at most 10 s, without run-ahead), then bare
// and runner under the busy loops. The loops live until the function returns.
void measure_pacing(const std::string& core_path, const std::string& rom, double seconds,
                    std::uint8_t run_ahead) {
    if (run_ahead != 0) {
        fmt::print("pacing: the runner plays with run-ahead {}\n", run_ahead);
    }
    const PacingFigures bare_idle = bare_paced(core_path, rom, seconds);
    const PacingFigures runner_idle = runner_paced(core_path, rom, seconds, 1.0, run_ahead);
    print_pacing("idle", bare_idle, runner_idle);
    const PacingFigures runner_fast = runner_paced(core_path, rom, std::min(seconds, 10.0), 2.0);
    fmt::print("pacing idle runner at speed 2.0: rate {:.4f} fps, {:.4f} x the speed 1.0 rate\n",
               runner_fast.rate, runner_fast.rate / runner_idle.rate);
    const BusyLoops busy;
    const PacingFigures bare_load = bare_paced(core_path, rom, seconds);
    const PacingFigures runner_load = runner_paced(core_path, rom, seconds, 1.0, run_ahead);
    print_pacing("load", bare_load, runner_load);
}

// Presses and releases A through setInputState lines and counts the delivered
// frames until the picture shows it, as the shell would see it.
struct LatencyTarget {
    const char* name;
    std::string cores_dir;
    std::string rom;
    const char* core_id;
    const char* platform_id;
    // Tells from a decoded frame whether it shows A held; each core and game needs its own check.
    bool (*shows_pressed)(const lk::e2e::FrameImage&);
};

// Closes stderr at once and reads stdout through a FILE for getline. Each press sends A down and
// counts frames until one shows it, then sends A up and waits until a frame shows it released.
// Only the press side is recorded.
void measure_input_latency(const LatencyTarget& target, int presses, int run_ahead = 0) {
    const RunnerChild child =
        start_runner(target.cores_dir, target.rom, {}, target.core_id, target.platform_id);
    close(child.runner_errors);
    const pid_t pid = child.pid;
    const int in[2] = {-1, child.to_runner};
    FILE* events = fdopen(child.from_runner, "r");
    const auto send = [&](const std::string& line) {
        (void)!write(in[1], line.data(), line.size());
    };
    char* line = nullptr;
    std::size_t capacity = 0;
    // The next delivered frame's picture: whether it shows A held.
    const auto next_frame_shows_a = [&]() -> std::optional<bool> {
        // Skips every event other than frameReady. It returns nullopt at end of stream or when the
        // image cannot be decoded, which ends the current count early.
        while (getline(&line, &capacity, events) > 0) {
            const auto event = nlohmann::json::parse(line);
            if (event["name"] != "frameReady") {
                continue;
            }
            const auto image = lk::e2e::decode_data_url(event["payload"]["dataUrl"]);
            if (!image) {
                return std::nullopt;
            }
            return target.shows_pressed(*image);
        }
        return std::nullopt;
    };
    const auto input = [](bool pressed) {
        return fmt::format(
            R"({{"type":"setInputState","requestId":"i","payload":{{"inputState":{{"buttons":[{{"buttonId":"a","pressed":{}}}],"capturedAt":0}}}}}})"
            "\n",
            pressed);
    };
    // Sent before the 30 settling frames, so the setting is in effect before any press is timed.
    if (run_ahead != 0) {
        send(fmt::format(R"({{"type":"setRunAhead","requestId":"a","payload":{{"frames":{}}}}})"
                         "\n",
                         run_ahead));
    }
    for (int i = 0; i < 30; ++i) {
        (void)next_frame_shows_a();  // let the game settle
    }
    std::vector<int> frames;
    std::vector<double> millis;
    for (int press = 0; press < presses; ++press) {
        for (const bool pressed : {true, false}) {
            // The clock starts before the write, so the wall time includes sending the line.
            const auto sent_at = Clock::now();
            send(input(pressed));
            int count = 0;
            for (;;) {
                const auto shows = next_frame_shows_a();
                if (!shows) {
                    break;
                }
                // The count includes the frame that first shows the change. Example: if the third
                // frame after sending shows A, 3 is recorded.
                ++count;
                if (*shows == pressed) {
                    break;
                }
            }
            if (pressed) {
                frames.push_back(count);
                millis.push_back(duration<double, std::milli>(Clock::now() - sent_at).count());
            }
        }
    }
    // Closing stdin lets the runner finish; fclose also closes from_runner before the child is
    // reaped.
    close(in[1]);
    free(line);
    fclose(events);
    waitpid(pid, nullptr, 0);
    std::sort(frames.begin(), frames.end());
    std::sort(millis.begin(), millis.end());
    // Uses the same percentile index rule as pacing_figures.
    const auto p = [](const auto& v, double q) {
        return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
    };
    fmt::print(
        "input latency ({}, run-ahead {}): {} presses; delivered frames until A shows: p50 {}, "
        "p95 {}, max {}; wall time p50 {:.1f} ms, p95 {:.1f} ms\n",
        target.name, run_ahead, frames.size(), p(frames, 0.5), p(frames, 0.95), frames.back(),
        p(millis, 0.5), p(millis, 0.95));
}

// The fixture core's lower rows turn yellow while it shows A held.
bool fixture_shows_a_pressed(const lk::e2e::FrameImage& image) {
    // True when the pixel in column 0, second row from the bottom, is opaque yellow.
    return image.at(0, image.height - 2) == lk::e2e::FrameImage::Pixel{255, 255, 0, 255};
}

// Thread CPU per displayed frame of each way of running mgba, in rounds that
// alternate the ways so that the machine's drift spreads over all of them.
void measure_run_ahead_cpu(const std::string& core_path, const std::string& rom) {
    // Warms up 60 frames first. LibretroRunAheadCore wraps the host's core, so every way of
    // running plays the same game forward.
    BareHost host(core_path, rom);
    std::size_t state_size = 0;
    lk::LibretroRunAheadCore core(host.core(), state_size);
    std::vector<std::uint8_t> state;
    for (int i = 0; i < 60; ++i) {
        host.run_frame();
    }
    lk::RunAhead one, two;
    one.set_frames(1);
    two.set_frames(2);
    // Any run-ahead failure ends the process. A drain follows each step so the bridge holds no
    // leftover output.
    const auto run_ahead = [&](lk::RunAhead& ahead) {
        if (auto ran = ahead.run_frame(core); !ran) {
            std::fprintf(stderr, "run-ahead: %s\n", ran.error().display_chain().c_str());
            std::exit(1);
        }
        BareHost::drain();
    };
    struct Way {
        const char* name;
        std::function<void()> step;
        double cpu = 0;
    };
    std::vector<Way> ways;
    ways.push_back({"plain frame (retro_run)", [&] { host.run_frame(); }, 0});
    ways.push_back({"serialize", [&] { (void)core.serialize_state(state); }, 0});
    ways.push_back({"unserialize", [&] { (void)core.unserialize_state(state); }, 0});
    ways.push_back({"run-ahead 1", [&] { run_ahead(one); }, 0});
    ways.push_back({"run-ahead 2", [&] { run_ahead(two); }, 0});
    // 10 rounds × 300 steps is 3000 timed steps for each way. Because the ways take turns in each
    // round, drift over time spreads across all of them.
    constexpr int kRounds = 10;
    constexpr int kSteps = 300;
    for (int round = 0; round < kRounds; ++round) {
        for (Way& way : ways) {
            (void)core.serialize_state(state);  // the state of the frame now
            // Only the steps are timed; the serialize that refreshes the state before them is not.
            const double start = thread_cpu_seconds();
            for (int i = 0; i < kSteps; ++i) {
                way.step();
            }
            way.cpu += thread_cpu_seconds() - start;
        }
    }
    // Every way is shown as a multiple of the plain frame. Example: 1.2 ms plain and 3.0 ms for
    // run-ahead 2 print 2.50 x.
    const double plain = ways[0].cpu / (kRounds * kSteps);
    fmt::print("run-ahead CPU per displayed frame (mgba state {} bytes, {} x {} steps each):\n",
               state.size(), kRounds, kSteps);
    for (const Way& way : ways) {
        const double each = way.cpu / (kRounds * kSteps);
        fmt::print("  {:24} {:.3f} ms  {:.2f} x the plain frame\n", way.name, each * 1e3,
                   each / plain);
    }
}

// Times CPU on mgba, then measures latency on two targets, each at run-ahead 0, 1 and 2: six
// runner processes with 30 presses each. The temporary bundle is removed at the end.
void measure_run_ahead(const std::string& cores_dir, const std::string& rom) {
    measure_run_ahead_cpu(cores_dir + "/mgba_libretro.so", rom);
    const std::filesystem::path bundle =
        std::filesystem::temp_directory_path() / fmt::format("lk-run-ahead-{}", getpid());
    std::filesystem::create_directories(bundle);
    // The test core is copied into a fresh bundle under the name genesis_plus_gx_libretro.so; that
    // bundle is then passed as the cores dir with core id genesis-plus-gx.
    std::filesystem::copy_file(std::filesystem::path(LK_TEST_CORE_DIR) / "lk_test_core_libretro.so",
                               bundle / "genesis_plus_gx_libretro.so");
    const std::string lagging_game = (bundle / "lag.bin").string();
    // The game file is just this text line, which the target's name says makes the fixture answer
    // two frames late.
    std::ofstream(lagging_game) << "input_lag=2\n";
    const LatencyTarget targets[] = {
        {"our ROM on mgba", cores_dir, rom, "mgba", "gba", lk::e2e::gba_rom_shows_a_pressed},
        {"fixture core, answer 2 frames late", bundle.string(), lagging_game, "genesis-plus-gx",
         "genesis", fixture_shows_a_pressed},
    };
    for (const LatencyTarget& target : targets) {
        for (const int frames : {0, 1, 2}) {
            measure_input_latency(target, 30, frames);
        }
    }
    std::filesystem::remove_all(bundle);
}

}  // namespace

// The cores dir is argv[1] unless that starts with '-', then LK_TEST_CORES_DIR, then the built-in
// default. Unknown arguments are ignored, and a flag missing its value is skipped.
int main(int argc, char** argv) {
    const char* env_dir = std::getenv("LK_TEST_CORES_DIR");
    const std::string cores_dir = argc > 1 && argv[1][0] != '-' ? argv[1]
                                  : env_dir != nullptr          ? env_dir
                                                                : LK_TEST_CORES_DIR;
    const std::string core_path = cores_dir + "/mgba_libretro.so";
    const std::string rom = LK_TEST_ROM_PATH;
    double pacing_seconds = 60.0;
    bool pacing_only = false;
    bool run_ahead_only = false;
    bool latency_only = false;
    std::vector<std::string> runners;
    std::uint8_t run_ahead = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--pacing-seconds" && i + 1 < argc) {
            pacing_seconds = std::atof(argv[++i]);
        } else if (arg == "--pacing-only") {
            pacing_only = true;
        } else if (arg == "--run-ahead" && i + 1 < argc) {
            // Clamped to 0..4, so --run-ahead 7 plays with 4.
            run_ahead = static_cast<std::uint8_t>(std::clamp(std::atoi(argv[++i]), 0, 4));
        } else if (arg == "--run-ahead-only") {
            run_ahead_only = true;
        } else if (arg == "--latency-only") {
            latency_only = true;
        } else if (arg == "--runner" && i + 1 < argc) {
            runners.emplace_back(argv[++i]);
        }
    }
    // --latency-only wins over --pacing-only, which wins over --run-ahead-only. Each of these
    // returns before the full run.
    if (latency_only) {
        if (runners.empty()) {
            runners.push_back(runner_binary);
        }
        for (int turn = 0; turn < 3; ++turn) {
            for (const std::string& runner : runners) {
                // runner_binary is global, and start_runner reads it, so it is set before every
                // measurement. Three turns alternate the runners.
                runner_binary = runner;
                fmt::print("runner {}: ", runner);
                measure_input_latency({"our ROM on mgba", cores_dir, rom, "mgba", "gba",
                                       lk::e2e::gba_rom_shows_a_pressed},
                                      20);
            }
        }
        return 0;
    }
    if (pacing_only) {
        measure_pacing(core_path, rom, pacing_seconds, run_ahead);
        return 0;
    }
    if (run_ahead_only) {
        measure_run_ahead(cores_dir, rom);
        return 0;
    }

    const double alone = retro_run_alone_cpu_per_frame(core_path, rom, 3000);
    const RunnerRun null_run = run_runner(cores_dir, rom, "null", 5.0);
    const RunnerRun png_run = run_runner(cores_dir, rom, "png", 5.0);
    // Example: retro_run alone at 1.0 ms and the null run at 1.1 ms give a ratio of 1.100, or
    // +10.0%.
    const double null_per_frame = null_run.cpu_seconds / null_run.emulated_frames;
    // Divided by frames counted from stdout lines, unlike the null run, which uses estimated
    // emulated frames.
    const double png_per_delivered = png_run.cpu_seconds / png_run.delivered_frames;
    fmt::print(
        "runner overhead: retro_run alone {:.3f} ms/frame; whole runner, null sinks {:.3f} "
        "ms/frame ({} emulated frames); ratio {:.3f} (runner adds {:+.1f}%)\n",
        alone * 1e3, null_per_frame * 1e3, static_cast<long>(null_run.emulated_frames),
        null_per_frame / alone, (null_per_frame / alone - 1) * 100);
    fmt::print(
        "frame delivery: PNG frame events {:.1f} frames/s, runner CPU {:.3f} ms per delivered "
        "frame; share beyond the null-sink run (encode + event) {:.1f}%\n",
        png_run.delivered_frames / png_run.wall_seconds, png_per_delivered * 1e3,
        (1 - null_per_frame / png_per_delivered) * 100);
    measure_pacing(core_path, rom, pacing_seconds, run_ahead);
    measure_input_latency(
        {"our ROM on mgba", cores_dir, rom, "mgba", "gba", lk::e2e::gba_rom_shows_a_pressed}, 40);
    return 0;
}
