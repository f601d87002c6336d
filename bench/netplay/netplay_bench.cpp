// What a netplay frame costs. With the real mgba core playing our ROM, through
// the same netplay steps the runtime thread takes:
//  - PlainFrame: one retro_run with the inputs applied (no netplay);
//  - KnownInputsFrame/K: a netplay frame whose inputs all arrived before it
//    ran (the input delay covers the round trip), with a checkpoint state
//    kept every K frames; K = 1 keeps a state before every frame, as a
//    rollback session that saves every frame does;
//  - PredictedFrame: a netplay frame that runs on a prediction (the remote
//    input arrives one frame late and matches it), so its state is kept;
//  - RollbackFrame/N: a netplay frame after which a late remote input differs
//    from its prediction N frames back, so N frames are restored and re-run;
//  - RebuildState/D: saveNetplayStateFrame for a frame D frames after the
//    latest kept state (restore, re-run D frames, serialise, restore the live
//    state).
// Compare per-iteration times side by side: a case over PlainFrame is its
// cost in plain frames. Usage: lk_netplay_bench [cores_dir]
// (default: LK_TEST_CORES_DIR or the build's test-cores directory).

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <benchmark/benchmark.h>

#include "hardware_render/unsupported_hardware_render_backend.hpp"
#include "libretro/audio_callbacks.hpp"
#include "libretro/callback_runtime_state.hpp"
#include "libretro/environment_callback.hpp"
#include "libretro/game_load_request.hpp"
#include "libretro/hardware_render_negotiation.hpp"
#include "libretro/input_callbacks.hpp"
#include "libretro/video_callback.hpp"
#include "netplay/netplay_frame_driver.hpp"
#include "runtime/libretro_netplay_frame_core.hpp"

namespace lk {
namespace {

namespace fs = std::filesystem;

class NullEmitter final : public RunnerEventEmitter {
  public:
    Status emit_event(std::string_view, const OrderedJson&) override { return {}; }
    Status emit_serialized_event(std::string_view) override { return {}; }
};

// mgba with our ROM, loaded once through the runner's callback bridge.
struct LoadedMgba {
    std::optional<CoreApi> core;
    std::optional<GameLoadRequest> request;
    std::string error;

    LoadedMgba() {
        const char* configured = std::getenv("LK_TEST_CORES_DIR");
        const fs::path dir = configured != nullptr ? configured : LK_TEST_CORES_DIR;
        const fs::path library = dir / "mgba_libretro.so";
        auto loaded = CoreApi::load(library);
        if (!loaded) {
            error = loaded.error().display();
            return;
        }
        const fs::path scratch = fs::temp_directory_path() / "lk-netplay-bench";
        fs::create_directories(scratch / "system");
        fs::create_directories(scratch / "save");
        callback_bridge::reset();
        callback_bridge::configure_hardware_render_backend(
            std::make_unique<UnsupportedHardwareRenderBackend>("no hardware rendering"));
        (void)callback_bridge::configure_environment(scratch / "system", scratch / "save",
                                                     library, LK_TEST_ROM_PATH, "native");
        core.emplace(std::move(*loaded));
        core->retro_set_environment(callback_bridge::environment_callback);
        core->retro_set_video_refresh(callback_bridge::video_refresh_callback);
        core->retro_set_audio_sample(callback_bridge::audio_sample_callback);
        core->retro_set_audio_sample_batch(callback_bridge::audio_sample_batch_callback);
        core->retro_set_input_poll(callback_bridge::input_poll_callback);
        core->retro_set_input_state(callback_bridge::input_state_callback);
        core->retro_init();
        auto built = GameLoadRequest::from_path(LK_TEST_ROM_PATH, false);
        if (!built) {
            error = built.error().display();
            return;
        }
        request.emplace(std::move(*built));
        if (auto game = core->load_game(*request); !game) {
            error = game.error().display();
            return;
        }
        // Output is not drained here: keep the callback state from queueing it.
        callback_bridge::set_av_output_suppressed(true);
        for (int i = 0; i < 120; ++i) {
            core->retro_run();
        }
    }
};

LoadedMgba& mgba() {
    static LoadedMgba loaded;
    return loaded;
}

NetplayPlayerInput with_buttons(std::uint16_t buttons) {
    NetplayPlayerInput input;
    input.buttons = buttons;
    return input;
}

void PlainFrame(benchmark::State& state) {
    auto& game = mgba();
    if (!game.error.empty()) {
        state.SkipWithError(game.error.c_str());
        return;
    }
    std::size_t known_state_size = 0;
    LibretroNetplayFrameCore core(&*game.core, known_state_size);
    NetplayFrameInputs inputs{};
    std::uint64_t frame = 0;
    for (auto _ : state) {
        inputs[0] = with_buttons(static_cast<std::uint16_t>((frame++ / 8) % 2));
        core.apply_inputs(inputs);
        (void)core.run_frame();
    }
}

// The state copy taken before every netplay frame, into a new buffer and
// asking the core for the size every time.
void SerializeState(benchmark::State& state) {
    auto& game = mgba();
    if (!game.error.empty()) {
        state.SkipWithError(game.error.c_str());
        return;
    }
    for (auto _ : state) {
        std::size_t known_state_size = 0;
        LibretroNetplayFrameCore core(&*game.core, known_state_size);
        std::vector<std::uint8_t> bytes;
        (void)core.serialize_state(bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
}

// The same into one recycled buffer with the size known, as the session does.
void SerializeStateReused(benchmark::State& state) {
    auto& game = mgba();
    if (!game.error.empty()) {
        state.SkipWithError(game.error.c_str());
        return;
    }
    std::size_t known_state_size = 0;
    LibretroNetplayFrameCore core(&*game.core, known_state_size);
    std::vector<std::uint8_t> bytes;
    for (auto _ : state) {
        (void)core.serialize_state(bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["stateBytes"] = static_cast<double>(bytes.size());
}

// The size query alone (asked before every serialisation).
void SerializeSize(benchmark::State& state) {
    auto& game = mgba();
    if (!game.error.empty()) {
        state.SkipWithError(game.error.c_str());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(game.core->retro_serialize_size());
    }
}

// How the remote player's input reaches the session, relative to the frame.
enum class Arrival {
    before_the_frame,  // known when the frame is prepared
    after_the_frame,   // one frame late, equal to the prediction
    mispredicted,      // `depth` frames late, differing from the prediction
};

// A two-player session over mgba, stepped one netplay frame at a time.
struct BenchSession {
    BenchSession(LoadedMgba& game, Arrival arrival_, std::uint64_t depth_,
                 std::uint64_t checkpoint_interval)
        : core(&*game.core, known_state_size),
          session(0, 0, 2, 0),
          arrival(arrival_),
          depth(depth_) {
        session.update_server_frame(UINT64_MAX - 1);
        session.set_checkpoint_interval(checkpoint_interval);
    }

    void deliver(std::uint64_t frame) {
        const auto bytes = encode_netplay_input(with_buttons(
            arrival == Arrival::mispredicted ? static_cast<std::uint16_t>(frame % 2) : 0));
        (void)session.receive_input_frame(1, frame, bytes);
    }

    bool one_frame() {
        session.set_local_input(
            with_buttons(static_cast<std::uint16_t>((session.current_frame() / 8) % 2)));
        if (arrival == Arrival::before_the_frame) {
            deliver(session.current_frame());
        }
        auto prepared = prepare_netplay_frame(session, core, emitter, "bench");
        if (!prepared || !std::holds_alternative<NetplayFrameReady>(*prepared)) {
            return false;
        }
        core.apply_inputs(std::get<NetplayFrameReady>(*prepared).inputs);
        (void)core.run_frame();
        if (arrival == Arrival::after_the_frame) {
            deliver(session.current_frame());
        } else if (arrival == Arrival::mispredicted && session.current_frame() + 1 >= depth) {
            // The remote input for `depth` frames back arrives now: it
            // differs from the prediction, so those frames are re-run.
            for (; delivered + depth <= session.current_frame() + 1; ++delivered) {
                deliver(delivered);
            }
        }
        return static_cast<bool>(finish_netplay_frame(session, core, emitter, "bench"));
    }

    std::size_t known_state_size = 0;
    LibretroNetplayFrameCore core;
    NullEmitter emitter;
    NetplayRuntimeSession session;
    Arrival arrival;
    std::uint64_t depth;
    std::uint64_t delivered = 0;
};

void run_netplay_frames(benchmark::State& state, Arrival arrival, std::uint64_t depth,
                        std::uint64_t checkpoint_interval) {
    auto& game = mgba();
    if (!game.error.empty()) {
        state.SkipWithError(game.error.c_str());
        return;
    }
    BenchSession bench(game, arrival, depth, checkpoint_interval);
    for (std::uint64_t i = 0; i < depth + 2; ++i) {
        if (!bench.one_frame()) {
            state.SkipWithError("netplay frame failed");
            return;
        }
    }
    for (auto _ : state) {
        if (!bench.one_frame()) {
            state.SkipWithError("netplay frame failed");
            return;
        }
    }
    state.counters["rerunFramesPerFrame"] = static_cast<double>(depth);
}

void KnownInputsFrame(benchmark::State& state) {
    run_netplay_frames(state, Arrival::before_the_frame, 0,
                       static_cast<std::uint64_t>(state.range(0)));
}

void PredictedFrame(benchmark::State& state) {
    run_netplay_frames(state, Arrival::after_the_frame, 0, kNetplayCheckpointInterval);
}

void RollbackFrame(benchmark::State& state) {
    run_netplay_frames(state, Arrival::mispredicted, static_cast<std::uint64_t>(state.range(0)),
                       kNetplayCheckpointInterval);
}

void RebuildState(benchmark::State& state) {
    auto& game = mgba();
    if (!game.error.empty()) {
        state.SkipWithError(game.error.c_str());
        return;
    }
    const auto distance = static_cast<std::uint64_t>(state.range(0));
    BenchSession bench(game, Arrival::before_the_frame, 0, kNetplayCheckpointInterval);
    while (bench.session.current_frame() < 2 * kNetplayCheckpointInterval + 1) {
        if (!bench.one_frame()) {
            state.SkipWithError("netplay frame failed");
            return;
        }
    }
    const std::uint64_t frame = kNetplayCheckpointInterval + distance;
    for (auto _ : state) {
        bool live_state_lost = false;
        auto rebuilt =
            netplay_state_before_frame(bench.session, bench.core, frame, live_state_lost);
        if (!rebuilt) {
            state.SkipWithError(rebuilt.error().display().c_str());
            return;
        }
        benchmark::DoNotOptimize(rebuilt->data());
    }
    state.counters["rerunFrames"] = static_cast<double>(distance);
}

BENCHMARK(PlainFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(SerializeState)->Unit(benchmark::kMicrosecond);
BENCHMARK(SerializeStateReused)->Unit(benchmark::kMicrosecond);
BENCHMARK(SerializeSize)->Unit(benchmark::kMicrosecond);
BENCHMARK(KnownInputsFrame)
    ->Arg(1)
    ->Arg(10)
    ->Arg(20)
    ->Arg(30)
    ->Arg(60)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(PredictedFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(RollbackFrame)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(RebuildState)->Arg(1)->Arg(15)->Arg(29)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lk

BENCHMARK_MAIN();
