// Steady-state audio work must not allocate: this binary counts every
// operator new while a check is armed.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio_output_pipeline.hpp"
#include "audio/shared_audio_playback_buffer.hpp"

namespace {
// Relaxed atomics are enough, because these serve only as an on/off flag and a counter read after
// the work.
std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// Replaces the global operator new for this whole binary, so every allocation in the library is
// seen while counting is armed.
void* operator new(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    // A zero-byte request asks malloc for 1 byte, so that a null result always means out of
    // memory.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
// The replacement pair allocates with malloc and frees with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept {
    // Memory comes from malloc in the replaced operator new, so it is released with free.
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop

namespace lk {
namespace {

// Zeroes the counter and arms it for the lifetime of the object; destruction disarms it.
class AllocationCount {
  public:
    AllocationCount() {
        g_allocations = 0;
        g_counting = true;
    }
    ~AllocationCount() { g_counting = false; }
    std::uint64_t count() const { return g_allocations.load(); }
};

TEST(AudioPathAllocation, SteadyStateBatchesAllocateNothing) {
    struct Rates {
        std::uint32_t source, input, output;
        StepScaling scaling = StepScaling::fixed;
        // Fixed pipelines get 1.0, so set_step_scale is exercised on every case.
        double scale = 1.0;  // the rate control's nudge
    };
    for (const Rates rates :
         {Rates{32768, 32768, 48000}, Rates{44100, 44100, 48000}, Rates{32000, 64000, 48000},
          Rates{48000, 48000, 48000}, Rates{48000, 48000, 48000, StepScaling::adjustable},
          Rates{48000, 48000, 48000, StepScaling::adjustable, 1.001}}) {
        SCOPED_TRACE(::testing::Message() << rates.input << " scale " << rates.scale);
        auto pipeline =
            AudioOutputPipeline::create(rates.source, rates.input, rates.output, rates.scaling);
        ASSERT_TRUE(pipeline);
        pipeline->set_step_scale(rates.scale);
        SharedAudioPlaybackBuffer buffer;
        // Batches of varying size around one emulated frame's worth.
        std::vector<std::vector<std::int16_t>> batches;
        // Five batch sizes, used in rotation, vary how many chunks each call yields.
        for (std::size_t frames : {549u, 548u, 550u, 735u, 1100u}) {
            batches.emplace_back(2 * frames, std::int16_t{1200});
        }
        // Sized before counting starts, so the read callback writes into existing storage.
        std::vector<StereoFrame> device(480);
        const auto run = [&](int rounds) {
            for (int i = 0; i < rounds; ++i) {
                auto converted = pipeline->process(batches[static_cast<std::size_t>(i) % 5]);
                ASSERT_TRUE(converted);
                auto appended = buffer.append(*converted);
                ASSERT_TRUE(appended);
                buffer.read(device.size(),
                            [&](std::size_t at, StereoFrame frame) { device[at] = frame; });
            }
        };
        // The first 50 rounds let the pipeline and buffer reach their working capacity outside the
        // count; only the next 500 must allocate nothing.
        run(50);  // warm up to the working size
        AllocationCount allocations;
        run(500);
        EXPECT_EQ(allocations.count(), 0u);
    }
}

}  // namespace
}  // namespace lk
