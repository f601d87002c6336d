// Measures the pitch of a steady tone in a capture of a sink's monitor
// (s16le, stereo, 48000 Hz unless told; the left channel is analysed) against
// the tone's known frequency.
//   lk_tone_pitch <capture.raw> <expected Hz> [settle seconds] [sample rate]
// The analysis starts `settle` seconds (default 2) after the first sound and
// runs in 4 s windows. In each window: rising crossings of the mean level,
// placed between samples by linear interpolation; the periods between them;
// the window's period is the mean of those within 5 % of their median (so a
// gap or a jump in the audio does not move it, while a tone whose edges fall
// on the core's coarser sample grid, alternating between two period lengths,
// still counts every period). Prints one line:
//   windows=N errorMedian=+0.012% errorMin=... errorMax=... silentRuns=K
// where the errors are (measured / expected - 1) and a silent run is at
// least 2 ms of digital silence between the first and the last sound.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr std::size_t kSilentRun = 96;
constexpr int kSilence = 64;
constexpr int kSoundStart = 1000;

std::vector<int> read_left(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int> left(bytes.size() / 4);
    for (std::size_t i = 0; i < left.size(); ++i) {
        const auto lo = static_cast<unsigned char>(bytes[4 * i]);
        const auto hi = static_cast<unsigned char>(bytes[4 * i + 1]);
        left[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    return left;
}

// The window's period in samples, or 0 without enough crossings.
double window_period(const std::vector<int>& x, std::size_t begin, std::size_t end) {
    double mean = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
        mean += x[i];
    }
    mean /= static_cast<double>(end - begin);
    std::vector<double> crossings;
    for (std::size_t i = begin + 1; i < end; ++i) {
        const double a = x[i - 1] - mean;
        const double b = x[i] - mean;
        if (a < 0.0 && b >= 0.0) {
            crossings.push_back(static_cast<double>(i - 1) + a / (a - b));
        }
    }
    if (crossings.size() < 16) {
        return 0.0;
    }
    std::vector<double> periods;
    for (std::size_t i = 1; i < crossings.size(); ++i) {
        periods.push_back(crossings[i] - crossings[i - 1]);
    }
    std::vector<double> sorted = periods;
    std::nth_element(sorted.begin(),
                     sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    double sum = 0.0;
    std::size_t count = 0;
    for (const double period : periods) {
        if (std::fabs(period - median) <= 0.05 * median) {
            sum += period;
            ++count;
        }
    }
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: lk_tone_pitch <capture.raw> <expected Hz> [settle seconds] "
                     "[sample rate]\n");
        return 2;
    }
    const std::vector<int> x = read_left(argv[1]);
    const double expected = std::atof(argv[2]);
    const double settle = argc > 3 ? std::atof(argv[3]) : 2.0;
    const double rate = argc > 4 ? std::atof(argv[4]) : 48000.0;
    const auto window = static_cast<std::size_t>(4.0 * rate);
    std::size_t start = 0;
    while (start < x.size() && std::abs(x[start]) < kSoundStart) {
        ++start;
    }
    if (start == x.size()) {
        std::printf("windows=0 no sound\n");
        return 1;
    }
    // Up to the last sound: the capture goes on a moment after the runner ends.
    std::size_t stop = x.size();
    while (stop > start && std::abs(x[stop - 1]) < kSoundStart) {
        --stop;
    }
    std::size_t silent_runs = 0;
    std::size_t run = 0;
    for (std::size_t i = start; i < stop; ++i) {
        run = std::abs(x[i]) < kSilence ? run + 1 : 0;
        if (run == kSilentRun) {
            ++silent_runs;
        }
    }
    std::vector<double> errors;
    for (std::size_t at = start + static_cast<std::size_t>(settle * rate); at + window <= stop;
         at += window) {
        const double period = window_period(x, at, at + window);
        if (period > 0.0) {
            errors.push_back((rate / period / expected - 1.0) * 100.0);
        }
    }
    if (errors.empty()) {
        std::printf("windows=0 silentRuns=%zu\n", silent_runs);
        return 1;
    }
    std::vector<double> sorted = errors;
    std::sort(sorted.begin(), sorted.end());
    std::printf(
        "windows=%zu errorMedian=%+.3f%% errorMin=%+.3f%% errorMax=%+.3f%% silentRuns=%zu\n",
        sorted.size(), sorted[sorted.size() / 2], sorted.front(), sorted.back(), silent_runs);
    return 0;
}
