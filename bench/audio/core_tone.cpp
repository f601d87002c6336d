// Plays a ROM on a core called directly, without the runner (our callbacks,
// no pacing, no resampling, no device), and writes the core's own audio as
// interleaved s16le stereo. Played at the rate the core declares, that is the
// pitch the runner has to reproduce: bench/audio/audio_pitch.sh measures it
// beside the runner's.
//   lk_core_tone <core library> <rom> <seconds at the declared rate> <out.raw>
// Prints "sampleRate=<Hz> fps=<frames per second>", as the core declares them.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "libretro/audio_callbacks.hpp"
#include "libretro/callback_runtime_state.hpp"
#include "libretro/core_api.hpp"
#include "libretro/environment_callback.hpp"
#include "libretro/game_load_request.hpp"
#include "libretro/input_callbacks.hpp"
#include "libretro/video_callback.hpp"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: lk_core_tone <core library> <rom> <seconds> <out.raw>\n");
        return 2;
    }
    const std::string core_path = argv[1];
    const std::string rom = argv[2];
    const double seconds = std::atof(argv[3]);
    char scratch[] = "/tmp/lk_core_tone.XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    auto core = lk::CoreApi::load(core_path);
    if (!core) {
        std::fprintf(stderr, "%s\n", core.error().display().c_str());
        return 1;
    }
    namespace bridge = lk::callback_bridge;
    bridge::reset();
    (void)bridge::configure_environment(scratch, scratch, core_path, rom, "native");
    core->retro_set_environment(bridge::environment_callback);
    core->retro_set_video_refresh(bridge::video_refresh_callback);
    core->retro_set_audio_sample(bridge::audio_sample_callback);
    core->retro_set_audio_sample_batch(bridge::audio_sample_batch_callback);
    core->retro_set_input_poll(bridge::input_poll_callback);
    core->retro_set_input_state(bridge::input_state_callback);
    core->retro_init();
    auto request = lk::GameLoadRequest::from_path(rom, false);
    if (!request) {
        std::fprintf(stderr, "%s\n", request.error().display().c_str());
        return 1;
    }
    if (auto loaded = core->load_game(*request); !loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().display().c_str());
        return 1;
    }
    lk::retro::SystemAvInfo info{};
    core->retro_get_system_av_info(&info);
    std::ofstream out(argv[4], std::ios::binary);
    const double wanted = seconds * info.timing.sample_rate;
    double written = 0;
    while (written < wanted) {
        core->retro_run();
        (void)bridge::take_current_frame();
        for (const lk::AudioSampleBatch& batch : bridge::drain_audio_batches()) {
            out.write(reinterpret_cast<const char*>(batch.samples.data()),
                      static_cast<std::streamsize>(batch.samples.size() * sizeof(std::int16_t)));
            written += static_cast<double>(batch.frames);
        }
    }
    core->retro_unload_game();
    core->retro_deinit();
    bridge::reset();
    std::filesystem::remove_all(scratch);
    std::printf("sampleRate=%.2f fps=%.4f\n", info.timing.sample_rate, info.timing.fps);
    return out ? 0 : 1;
}
