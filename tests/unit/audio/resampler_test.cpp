/*
 * Tests the sinc and cubic resamplers through the shared Resampler interface, each built by a
 * factory that returns a result holding either the resampler or an error. The helpers make() and
 * run_constant() build a resampler and feed it chunks. Each call to process_chunk must get exactly
 * input_frames_next() frames per channel, and fills kChunkFrames output frames per channel.
 * Because the frames asked for change from chunk to chunk, callers query input_frames_next()
 * before every call. The tests check the total input consumed against the rate ratio, the clamping
 * of the step scale, the refusal texts for bad chunks and rates, and agreement between the AVX2
 * and portable sinc kernels.
 */
#include "audio/resampler.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "audio/cubic_resampler.hpp"
#include "audio/sinc_resampler.hpp"

namespace lk {
namespace {

// Builds a sinc or cubic resampler for in to out Hz and moves it out of the result; the EXPECT
// records the factory's error text when creation fails.
std::unique_ptr<Resampler> make(bool sinc, std::uint32_t in, std::uint32_t out) {
    auto resampler = sinc ? SincResampler::create(in, out) : CubicResampler::create(in, out);
    EXPECT_TRUE(resampler) << resampler.error().message();
    return std::move(*resampler);
}

// Feeds a constant and returns the last chunk's left output.
std::vector<float> run_constant(Resampler& resampler, float value, int chunks,
                                std::uint64_t* consumed = nullptr) {
    // The output buffers are reused on every chunk, so only the last chunk's output is returned.
    std::vector<float> left(Resampler::kChunkFrames);
    std::vector<float> right(Resampler::kChunkFrames);
    std::uint64_t total = 0;
    for (int c = 0; c < chunks; ++c) {
        // The size is asked for anew on each chunk because it depends on the current fractional
        // position; a chunk of any other size is refused.
        const std::vector<float> input(resampler.input_frames_next(), value);
        EXPECT_TRUE(resampler.process_chunk(input, input, left, right));
        // Every accepted chunk is consumed whole, so summing the chunk sizes gives the total input
        // consumed.
        total += input.size();
    }
    if (consumed != nullptr) {
        *consumed = total;
    }
    return left;
}

// Output frame k reads input near k x in / out plus `after` frames of look-ahead, so the consumed
// total is fixed by the ratio; example, 44100 to 48000 with last_frame 999: 999 x 44100 / 48000
// floors to 917, plus 32 plus 1 gives 950.
TEST(Resampler, ConsumesExactlyTheRatioWithoutDriftAndKeepsUnityGain) {
    struct Case {
        bool sinc;
        std::uint32_t in, out;
        std::uint64_t after;  // taps after the output position
    };
    const Case cases[] = {
        {false, 32768, 48000, 2},    {false, 22050, 48000, 2},    {false, 188, 48000, 2},
        {true, 44100, 48000, 32},    {true, 48000, 44100, 32},    {true, 64000, 48000, 32},
        {true, 12288000, 48000, 32}, {true, 48000, 12288000, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.sinc ? "sinc " : "cubic ") << c.in << " -> " << c.out);
        auto resampler = make(c.sinc, c.in, c.out);
        // At 12288000 to 48000 each chunk needs about 256 times more input than output, so three
        // chunks are enough there.
        const int chunks = c.in > 1000000 ? 3 : 300;
        std::uint64_t consumed = 0;
        const std::vector<float> last = run_constant(*resampler, 0.5f, chunks, &consumed);
        // Output frame k sits at k x in / out; the last one needs `after` more frames.
        const std::uint64_t last_frame =
            std::uint64_t{Resampler::kChunkFrames} * static_cast<std::uint64_t>(chunks) - 1;
        // The integer division floors the position, and exact equality after many chunks shows
        // that no error piles up in the fractional position.
        EXPECT_EQ(consumed, last_frame * c.in / c.out + c.after + 1);
        // The next request never exceeds the reported maximum, so a buffer of input_frames_max()
        // frames always fits.
        EXPECT_LE(resampler->input_frames_next(), resampler->input_frames_max());
        for (const float sample : last) {
            // A constant input must come out unchanged, which holds only if each output's kernel
            // weights sum to one.
            ASSERT_NEAR(sample, 0.5f, 2e-6f);
        }
    }
}

// The cases show the scale is clamped to 0.99..1.01 (1.5 becomes 1.01 and 0.5 becomes 0.99), and
// that NaN falls back to 1.0.
TEST(Resampler, StepScaleNudgesTheConsumedInputAndOneRestoresTheExactRatio) {
    struct Case {
        bool sinc;
        std::uint32_t in, out;
        double scale, expected_scale;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {false, 32768, 48000, 1.005, 1.005}, {false, 32768, 48000, 0.995, 0.995},
        {true, 44100, 48000, 1.005, 1.005},  {true, 48000, 44100, 0.995, 0.995},
        {false, 32768, 48000, 1.5, 1.01},    {true, 44100, 48000, 0.5, 0.99},
        {false, 32768, 48000, nan, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.sinc ? "sinc " : "cubic ") << c.in << " -> " << c.out
                                        << " x " << c.scale);
        auto plain = make(c.sinc, c.in, c.out);
        auto nudged = make(c.sinc, c.in, c.out);
        nudged->set_step_scale(c.scale);
        // The comparison is exact because the clamped results are the bounds themselves.
        EXPECT_EQ(nudged->step_scale(), c.expected_scale);
        std::uint64_t plain_consumed = 0;
        std::uint64_t nudged_consumed = 0;
        (void)run_constant(*plain, 0.5f, 400, &plain_consumed);
        const std::vector<float> last = run_constant(*nudged, 0.5f, 400, &nudged_consumed);
        EXPECT_LE(nudged->input_frames_next(), nudged->input_frames_max());
        // The input consumed beyond the kernel's look-ahead follows the scaled step.
        const double expected = static_cast<double>(plain_consumed) * c.expected_scale;
        // The 40 frame tolerance absorbs the kernel's look-ahead and rounding; example, 370000
        // plain frames at 1.005 expect about 371850.
        EXPECT_NEAR(static_cast<double>(nudged_consumed), expected, 40.0);
        for (const float sample : last) {
            ASSERT_NEAR(sample, 0.5f, 2e-6f);  // gain unchanged
        }
        // Back to 1: the position advances by the plain ratio again, exactly.
        nudged->set_step_scale(1.0);
        std::uint64_t before = 0;
        std::uint64_t after = 0;
        (void)run_constant(*plain, 0.5f, 300, &before);
        (void)run_constant(*nudged, 0.5f, 300, &after);
        // After the reset both resamplers consume the same input within one frame over 300 chunks,
        // so no scale lingers.
        EXPECT_NEAR(static_cast<double>(after), static_cast<double>(before), 1.0);
    }
}

// A chunk one frame short is refused with a text that lists both channels' lengths. The position
// is left as it was, so the same request stands and the right-sized chunk then works.
TEST(Resampler, RejectsAChunkOfTheWrongSizeAndStaysUsable) {
    auto resampler = make(true, 44100, 48000);
    const std::size_t needed = resampler->input_frames_next();
    std::vector<float> out(Resampler::kChunkFrames);
    const std::vector<float> short_input(needed - 1, 0.25f);
    const Status status = resampler->process_chunk(short_input, short_input, out, out);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "Resampler expected " + std::to_string(needed) +
                                            " input frames per channel but got " +
                                            std::to_string(needed - 1) + " and " +
                                            std::to_string(needed - 1) + ".");
    EXPECT_EQ(resampler->input_frames_next(), needed);
    const std::vector<float> input(needed, 0.25f);
    EXPECT_TRUE(resampler->process_chunk(input, input, out, out));
    // An output buffer of 4 frames instead of kChunkFrames is refused as well, even with correctly
    // sized input.
    std::vector<float> tiny(4);
    EXPECT_FALSE(resampler->process_chunk(std::vector<float>(resampler->input_frames_next()),
                                          std::vector<float>(resampler->input_frames_next()), tiny,
                                          out));
}

// Both rates must be positive, and the ratio may be at most 256 in either direction.
TEST(Resampler, RejectsZeroRatesAndRatiosBeyond256) {
    for (const bool sinc : {false, true}) {
        const auto create = [&](std::uint32_t in, std::uint32_t out) {
            return sinc ? SincResampler::create(in, out) : CubicResampler::create(in, out);
        };
        auto zero = create(0, 48000);
        ASSERT_FALSE(zero);
        EXPECT_EQ(zero.error().message(), "Resampler sample rates must be positive.");
        EXPECT_FALSE(create(48000, 0));
        EXPECT_FALSE(create(48000, 48000 * 256 + 1));
        EXPECT_FALSE(create(48000 * 256 + 1, 48000));
        // A ratio of exactly 256 is accepted, so the bound is inclusive.
        EXPECT_TRUE(create(48000, 48000 * 256));
        // 4294967295 / 256 + 1 is 16777216, a ratio just under 256 at the top of the uint32 range.
        EXPECT_TRUE(create(4294967295u, 4294967295u / 256 + 1));
    }
}

TEST(Resampler, SincAvx2KernelMatchesThePortableOne) {
    if (!SincResampler::has_avx2_kernel()) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    // One case resamples up and one down, so both directions are compared.
    for (const auto& [in, out] : {std::pair{44100u, 48000u}, std::pair{64000u, 48000u}}) {
        auto portable = SincResampler::create(in, out, SincResampler::Kernel::portable);
        auto fast = SincResampler::create(in, out, SincResampler::Kernel::best);
        ASSERT_TRUE(portable && fast);
        // A fixed seed gives both resamplers the same pseudo-random input on every run.
        std::uint32_t seed = 1;
        std::vector<float> a(Resampler::kChunkFrames), b(Resampler::kChunkFrames);
        std::vector<float> c(Resampler::kChunkFrames), d(Resampler::kChunkFrames);
        for (int chunk = 0; chunk < 20; ++chunk) {
            std::vector<float> left((*portable)->input_frames_next());
            std::vector<float> right(left.size());
            for (std::size_t i = 0; i < left.size(); ++i) {
                seed = seed * 1664525u + 1013904223u;
                // The top 24 bits of the state are scaled into [-0.5, 0.5).
                left[i] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
                // The right channel differs from the left, so a kernel that swapped or mixed the
                // channels would fail.
                right[i] = -left[i] * 0.5f;
            }
            ASSERT_TRUE((*portable)->process_chunk(left, right, a, b));
            // The fast resampler is fed the portable one's chunk size, so this also checks that
            // both ask for the same number of frames.
            ASSERT_TRUE((*fast)->process_chunk(left, right, c, d));
            for (std::size_t i = 0; i < a.size(); ++i) {
                // The 2e-6 tolerance allows for the different order in which the kernels sum
                // floats.
                ASSERT_NEAR(a[i], c[i], 2e-6f);
                ASSERT_NEAR(b[i], d[i], 2e-6f);
            }
        }
    }
}

}  // namespace
}  // namespace lk
