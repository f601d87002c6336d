// Measures our console probes on the real cores built from their public
// sources, side by side in one run:
//  1. swanstation playing the PlayStation probe: CPU per frame of retro_run
//     alone in this process (our callbacks registered, frames and audio
//     drained after each frame) against the whole runner process with null
//     video and audio sinks over the same number of frames;
//  2. the runner with null sinks playing the GameCube and the Wii probe on
//     dolphin (a hardware-rendered core, which needs the runner's GL context,
//     so there is no bare host to compare with): its frame rate against the
//     core's own and its CPU per frame.
// Usage: lk_console_probe_measure <source-cores-dir> <ps1-probe.exe> <gamecube.dol> <wii.dol>
//                                 [--seconds N]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "libretro/audio_callbacks.hpp"
#include "libretro/callback_runtime_state.hpp"
#include "libretro/core_api.hpp"
#include "libretro/environment_callback.hpp"
#include "libretro/game_load_request.hpp"
#include "libretro/input_callbacks.hpp"
#include "libretro/video_callback.hpp"
#include "process_cpu_seconds.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// retro_run of swanstation playing `rom` in this process, `frames` frames
// after `warm_up`; returns the process CPU seconds per frame.
double bare_core_cpu_per_frame(const std::string& core_path, const std::string& rom,
                               const fs::path& system, int warm_up, int frames) {
    auto core = lk::CoreApi::load(core_path);
    if (!core) {
        std::fprintf(stderr, "%s\n", core.error().display().c_str());
        std::exit(1);
    }
    lk::callback_bridge::reset();
    (void)lk::callback_bridge::configure_environment(system, system, core_path, rom, "native");
    core->retro_set_environment(lk::callback_bridge::environment_callback);
    core->retro_set_video_refresh(lk::callback_bridge::video_refresh_callback);
    core->retro_set_audio_sample(lk::callback_bridge::audio_sample_callback);
    core->retro_set_audio_sample_batch(lk::callback_bridge::audio_sample_batch_callback);
    core->retro_set_input_poll(lk::callback_bridge::input_poll_callback);
    core->retro_set_input_state(lk::callback_bridge::input_state_callback);
    core->retro_init();
    auto request = lk::GameLoadRequest::from_path(rom, false);
    if (!request || !core->load_game(*request)) {
        std::fprintf(stderr, "swanstation refused %s\n", rom.c_str());
        std::exit(1);
    }
    const auto run = [&](int count) {
        for (int i = 0; i < count; ++i) {
            core->retro_run();
            (void)lk::callback_bridge::take_current_frame();
            (void)lk::callback_bridge::drain_audio_batches();
        }
    };
    run(warm_up);
    const double start = process_cpu_seconds(getpid());
    run(frames);
    const double cpu = process_cpu_seconds(getpid()) - start;
    core->retro_unload_game();
    core->retro_deinit();
    lk::callback_bridge::reset();
    return cpu / frames;
}

struct RunnerRun {
    double cpu_seconds = 0;
    double frames = 0;  // emulated, from the runtime's cadence lines
    double wall_seconds = 0;
    std::string core_fps;
};

// The runner with null sinks playing `rom` for `seconds` after it started
// running; the environment is inherited, with the runner's switches added.
RunnerRun run_runner(const std::string& cores_dir, const char* core_id, const char* platform_id,
                     const std::string& rom, const fs::path& system, double seconds) {
    int in[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    for (const std::string& added : std::vector<std::string>{
             "LUMENKITE_USE_LIBRETRO_CORES=1", "LUMENKITE_AUDIO_SINK=null",
             "LUMENKITE_VIDEO_SINK=null", "LUMENKITE_RUNNER_DEBUG_LOGS=1",
             "LUMENKITE_CORE_BUNDLE_DIR=" + cores_dir,
             "LUMENKITE_DOLPHIN_SYS_DIR=" + (fs::path(cores_dir) / "system").string()}) {
        env.push_back(added);
    }
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    char binary[] = LK_RUNNER_BINARY;
    char* argv[] = {binary, nullptr};
    pid_t pid = 0;
    posix_spawn(&pid, binary, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(err[1]);
    const std::string load = fmt::format(
        R"({{"type":"loadRom","requestId":"l","payload":{{"coreId":"{}","platformId":"{}","gameId":"g","title":"t","source":{{"kind":"file","filePath":"{}"}},"runtimeDirectoryPaths":{{"systemDirectoryPath":"{}"}}}}}})"
        "\n",
        core_id, platform_id, rom, system.string());
    (void)!write(in[1], load.data(), load.size());
    std::string log;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(err[0], buffer, sizeof buffer)) > 0) {
            log.append(buffer, static_cast<std::size_t>(n));
        }
    });
    std::this_thread::sleep_for(8s);  // loaded and running
    RunnerRun run;
    const double cpu_start = process_cpu_seconds(pid);
    const auto wall_start = steady_clock::now();
    std::this_thread::sleep_for(duration<double>(seconds));
    run.cpu_seconds = process_cpu_seconds(pid) - cpu_start;
    run.wall_seconds = duration<double>(steady_clock::now() - wall_start).count();
    close(in[1]);
    waitpid(pid, nullptr, 0);
    reader.join();
    close(err[0]);
    // Cadence lines come every 3 s: "Runtime cadence: frames=N frameRate=R ...".
    double rate_sum = 0;
    int rates = 0;
    for (auto at = log.find("frameRate="); at != std::string::npos;
         at = log.find("frameRate=", at + 1)) {
        rate_sum += std::strtod(log.c_str() + at + 10, nullptr);
        ++rates;
    }
    run.frames = rates > 0 ? rate_sum / rates * run.wall_seconds : 0;
    const auto fps = log.find("Initial AV info: fps=");
    run.core_fps =
        fps == std::string::npos ? "?" : log.substr(fps + 21, log.find(' ', fps + 21) - fps - 21);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: %s <source-cores-dir> <ps1-probe.exe> <gamecube.dol> <wii.dol> "
                     "[--seconds N]\n",
                     argv[0]);
        return 2;
    }
    const std::string cores_dir = argv[1];
    double seconds = 20;
    if (argc >= 7 && std::string(argv[5]) == "--seconds") {
        seconds = std::strtod(argv[6], nullptr);
    }
    const fs::path scratch =
        fs::temp_directory_path() / fmt::format("lk-probe-measure-{}", getpid());
    const fs::path ps1_system = scratch / "ps1";
    fs::create_directories(ps1_system);
    fs::copy_file(fs::path(cores_dir) / "system" / "openbios.bin", ps1_system / "scph5501.bin");

    const int frames = static_cast<int>(seconds * 60);
    const double bare =
        bare_core_cpu_per_frame((fs::path(cores_dir) / "swanstation_libretro.so").string(), argv[2],
                                ps1_system, 120, frames);
    const RunnerRun ps1 = run_runner(cores_dir, "swanstation", "ps1", argv[2], ps1_system, seconds);
    std::printf(
        "ps1 (swanstation): retro_run alone %.3f ms/frame; runner with null sinks %.3f ms/frame "
        "(ratio %.2f); runner %.2f frames/s against the core's %s\n",
        1000 * bare, 1000 * ps1.cpu_seconds / ps1.frames, ps1.cpu_seconds / ps1.frames / bare,
        ps1.frames / ps1.wall_seconds, ps1.core_fps.c_str());

    const struct {
        const char* platform;
        const char* rom;
    } dolphin_runs[] = {{"gamecube", argv[3]}, {"wii", argv[4]}};
    for (const auto& d : dolphin_runs) {
        const fs::path system = scratch / d.platform;
        fs::create_directories(system);
        const RunnerRun run = run_runner(cores_dir, "dolphin", d.platform, d.rom, system, seconds);
        std::printf(
            "%s (dolphin): runner with null sinks %.3f ms CPU/frame, %.2f frames/s against the "
            "core's %s\n",
            d.platform, run.frames > 0 ? 1000 * run.cpu_seconds / run.frames : 0.0,
            run.frames / run.wall_seconds, run.core_fps.c_str());
    }
    fs::remove_all(scratch);
    return 0;
}
