// Our console probes played through the real binary on the real cores built
// from their public sources: the PlayStation probe on swanstation (on the
// open BIOS), the GameCube probe and its Wii variant on dolphin. Each probe
// draws a known picture, a frame counter and a rectangle that turns green
// while a button is held, so the delivered pictures show lost, stale and
// extra frames, input, screenshots, states and pauses as the console saw them.
// The frame rate, CPU per frame and state figures are printed, never asserted.

#include <openssl/evp.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_payloads.hpp"
#include "fixture_core_bundle.hpp"
#include "frame_image.hpp"
#include "held_input_session.hpp"
#include "probe_picture.hpp"
#include "runner_process.hpp"

namespace lk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Colour = ProbePicture::Colour;

struct ProbeCase {
    const char* name;
    const char* core_id;
    const char* platform_id;
    const char* core_file;
    const char* probe_path;  // empty when the probe was not built
    const char* toolchain;   // what builds the probe
    const char* button;      // the protocol's name of the probe's button; empty: no input step
    Colour console_block;
    bool dolphin;            // installs the Sys tree, writes the identity line
    bool gamecube_traces;    // the Dolphin GameCube identity and input trace lines
    bool tone;               // checks the steady tone of about 440 Hz the probe plays
    bool readback_may_skip;  // frames read back from the GPU: the runner may skip some
};

std::ostream& operator<<(std::ostream& out, const ProbeCase& c) {
    return out << c.name;
}

struct Frame {
    std::uint64_t index = 0;
    FrameImage image;
    steady_clock::time_point received;
};

// CPU seconds the process has used so far (user and system).
double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::stod(field);
        }
        if (i == 15) {
            break;
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// The text after `key` up to the next space, in the last line holding `key`.
std::optional<std::string> last_value(const std::string& text, const std::string& key) {
    const auto at = text.rfind(key);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const auto start = at + key.size();
    const auto end = text.find_first_of(" \n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Relative paths and sizes of the regular files below `root`.
std::map<std::string, std::uintmax_t> tree_files(const fs::path& root) {
    std::map<std::string, std::uintmax_t> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), root).string()] = entry.file_size();
        }
    }
    return files;
}

// The left channel of the finished replay-buffer segments below `cache` (the
// newest one is still being written), in order.
std::vector<std::int16_t> finished_segment_audio(const fs::path& cache) {
    std::vector<fs::path> segments;
    for (const auto& entry : fs::directory_iterator(cache)) {
        if (entry.path().filename().string().rfind("segment-", 0) == 0) {
            segments.push_back(entry.path());
        }
    }
    std::sort(segments.begin(), segments.end());
    if (!segments.empty()) {
        segments.pop_back();
    }
    std::vector<std::int16_t> left;
    for (const fs::path& segment : segments) {
        const std::string pcm = read_file((segment / "audio.s16le").string());
        for (std::size_t i = 0; i + 1 < pcm.size(); i += 4) {
            left.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[i]) |
                                                     (static_cast<std::uint8_t>(pcm[i + 1]) << 8)));
        }
    }
    return left;
}

// A runner playing one probe, holding buttons as a shell does. Every event
// other than frameReady is kept for the final checks.
class ProbeSession : public HeldInputSession<Frame> {
  public:
    explicit ProbeSession(std::map<std::string, std::string> environment)
        : HeldInputSession(std::move(environment), {.reply = seconds(30), .frame = seconds(20)}) {
        fail_on_error_event_ = false;
    }

    // The first frame within `limit` frames whose probe picture satisfies `done`.
    template <class Done>
    std::optional<Frame> frame_where(Done done, int limit) {
        return HeldInputSession::frame_where(
            [&](const Frame& frame) {
                auto picture = ProbePicture::find(frame.image);
                return picture && done(*picture);
            },
            limit);
    }

    // Reads the frames already on their way (call while paused) until none
    // came for `quiet`; returns the last frame the runner delivered.
    std::optional<Frame> settle(milliseconds quiet = milliseconds(600)) {
        drop_pending_frames();
        while (next_frame(quiet)) {
        }
        return last_received_;
    }

    // Forgets the frames that arrived before now (while waiting for a reply).
    void drop_received_frames() { drop_pending_frames(); }

    const std::vector<Json>& events() const { return events_; }

  private:
    Frame to_frame(std::uint64_t index, FrameImage image) override {
        Frame frame{index, std::move(image), steady_clock::now()};
        last_received_ = frame;
        return frame;
    }

    void on_event(const Json& event) override { events_.push_back(event); }

    std::optional<Frame> last_received_;
    std::vector<Json> events_;
};

class ConsoleProbeE2e : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ConsoleProbeE2e, PlaysThroughTheRunnerOnItsRealCore) {
#ifdef LK_SANITIZED_BUILD
    GTEST_SKIP() << "real heavy cores run in the normal build only (they are not instrumented)";
#endif
    const ProbeCase& probe = GetParam();
    if (std::string(probe.probe_path).empty()) {
        GTEST_SKIP() << "the " << probe.name << " probe was not built (needs " << probe.toolchain
                     << ", see scripts/install-deps.sh)";
    }
    LK_REQUIRE_SOURCE_CORE(core, probe.core_file);
    const fs::path cores_dir = core.parent_path();
    const fs::path system_files = cores_dir / "system";

    TempDir dir;
    const fs::path system = fs::path(dir.path()) / "system";
    fs::create_directories(system);
    if (!probe.dolphin) {
        // The open BIOS under the name the core looks for.
        fs::copy_file(system_files / "openbios.bin", system / "scph5501.bin");
    }
    std::map<std::string, std::string> environment{
        {"LUMENKITE_USE_LIBRETRO_CORES", "1"},
        {"LUMENKITE_CORE_BUNDLE_DIR", cores_dir.string()},
        {"LUMENKITE_AUDIO_SINK", "null"},
        // No frame is skipped for the event rate: frameIndex steps once per frame
        // the video sink is given.
        {"LUMENKITE_VIDEO_FRAME_RATE", "1000000"},
        {"LUMENKITE_RUNNER_DEBUG_LOGS", "1"},
        {"LUMENKITE_DOLPHIN_SYS_DIR", system_files.string()},
    };
    if (probe.gamecube_traces) {
        environment.emplace("LUMENKITE_INPUT_TRACE", "1");
    }
    ProbeSession session(environment);
    Json load = load_payload(probe.core_id, probe.platform_id, probe.probe_path);
    load["runtimeDirectoryPaths"] = {
        {"systemDirectoryPath", system.string()},
        {"saveDirectoryPath", (fs::path(dir.path()) / "save").string()}};
    const fs::path clips = fs::path(dir.path()) / "clips";
    if (probe.tone) {
        // The replay buffer keeps the session's PCM in segment files; the
        // launcher is needed only to encode a clip, which never happens here.
        load["clipRecordingSettings"] = {
            {"cacheDirectoryPath", clips.string()},
            {"quality", "high"},
            {"replayBufferEnabled", true},
            {"replayLengthSeconds", 30},
            {"gstreamerRuntime", {{"launchExecutablePath", "/bin/false"}}}};
    }
    ASSERT_EQ(session.command("loadRom", "probe", load)["name"], "commandSucceeded")
        << session.runner().stderr_text();

    // The console starts, then shows the probe's picture (once the core's
    // own start-up messages over it have gone).
    auto shown = session.frame_where([](const ProbePicture& p) { return p.clean(); }, 3000);
    ASSERT_TRUE(shown) << "the probe's picture never appeared; stderr: "
                       << session.runner().stderr_text();
    {
        const auto picture = ProbePicture::find(shown->image);
        EXPECT_EQ(picture->background(), Colour::background) << colour_name(picture->background());
        EXPECT_EQ(picture->input_region(), Colour::red) << colour_name(picture->input_region());
        EXPECT_EQ(picture->console_block(), probe.console_block)
            << "the console the program runs on: " << colour_name(picture->console_block());
    }

    // Between two delivered frames the counter advances by the frameIndex
    // step: a stale or repeated picture advances it less, a core frame lost
    // on its way more. A core whose frames are read back from the GPU may
    // advance it more: the runner skips readbacks for a moment after one that
    // took too long, and skipped frames take no index.
    {
        constexpr int kFrames = 120;
        auto previous = session.next_frame();
        ASSERT_TRUE(previous);
        const auto first_picture = ProbePicture::find(previous->image);
        ASSERT_TRUE(first_picture);
        const std::uint32_t first_counter = first_picture->counter();
        const auto first = *previous;
        const double cpu_before = process_cpu_seconds(session.runner().pid());
        std::uint64_t not_read_back = 0;
        std::uint64_t replaced = 0;
        std::uint32_t last_counter = first_counter;
        for (int i = 0; i < kFrames; ++i) {
            auto frame = session.next_frame();
            ASSERT_TRUE(frame) << session.runner().stderr_text();
            const auto before = ProbePicture::find(previous->image);
            const auto now = ProbePicture::find(frame->image);
            ASSERT_TRUE(before && now) << "frame " << frame->index;
            ASSERT_GT(frame->index, previous->index);
            const std::uint64_t advance = now->counter() - before->counter();
            const std::uint64_t step = frame->index - previous->index;
            EXPECT_TRUE(probe.readback_may_skip ? advance >= step : advance == step)
                << "counter " << before->counter() << " -> " << now->counter() << " at frames "
                << previous->index << " -> " << frame->index;
            not_read_back += advance > step ? advance - step : 0;
            replaced += step - 1;
            last_counter = now->counter();
            previous = std::move(frame);
        }
        const double cpu = process_cpu_seconds(session.runner().pid()) - cpu_before;
        const double core_frames = last_counter - first_counter;
        const double delivered = static_cast<double>(previous->index - first.index);
        const double elapsed = duration<double>(previous->received - first.received).count();
        const std::string stderr_text = session.runner().stderr_text();
        std::printf(
            "[probe %s] core ran %.2f frames/s against its fps=%s; %.2f frames/s delivered; "
            "%.2f ms CPU per core frame (runner process); of %.0f core frames %ju were not "
            "read back and %ju replaced in the sink\n",
            probe.name, core_frames / elapsed,
            last_value(stderr_text, "Initial AV info: fps=").value_or("?").c_str(),
            delivered / elapsed, 1000.0 * cpu / core_frames, core_frames,
            static_cast<std::uintmax_t>(not_read_back), static_cast<std::uintmax_t>(replaced));
    }

    // The tone is heard: loud, and about 440 Hz by its zero crossings at the
    // core's own sample rate.
    if (probe.tone) {
        const double rate =
            std::stod(last_value(session.runner().stderr_text(), "sampleRate=").value_or("0"));
        // From the first sound on (the console is silent while it starts),
        // playing on until the finished segments hold a second of it.
        std::vector<std::int16_t> left;
        for (int frames = 0; frames < 1200; ++frames) {
            left = finished_segment_audio(clips);
            left.erase(left.begin(), std::find_if(left.begin(), left.end(), [](std::int16_t s) {
                           return std::abs(static_cast<int>(s)) > 1000;
                       }));
            if (static_cast<double>(left.size()) >= rate) {
                break;
            }
            ASSERT_TRUE(session.next_frame());
        }
        ASSERT_GE(static_cast<double>(left.size()), rate)
            << "less than a second of sound in the replay buffer";
        int peak = 0;
        int crossings = 0;
        for (std::size_t i = 0; i < left.size(); ++i) {
            peak = std::max(peak, std::abs(static_cast<int>(left[i])));
            crossings += i > 0 && (left[i - 1] < 0) != (left[i] < 0) ? 1 : 0;
        }
        const double hz = crossings / 2.0 / (static_cast<double>(left.size()) / rate);
        EXPECT_GE(peak, 4000);
        EXPECT_NEAR(hz, 440.0, 20.0)
            << crossings << " zero crossings in " << left.size() << " samples at " << rate << " Hz";
    }

    // Holding the button turns the rectangle green; letting go turns it red.
    if (!std::string(probe.button).empty()) {
        session.hold({probe.button});
        EXPECT_TRUE(session.frame_where(
            [](const ProbePicture& p) { return p.input_region() == Colour::green; }, 120))
            << "holding " << probe.button << " never showed";
        session.hold({});
        EXPECT_TRUE(session.frame_where(
            [](const ProbePicture& p) { return p.input_region() == Colour::red; }, 120))
            << "releasing " << probe.button << " never showed";
    }

    // A pause stops the frames; resuming goes on from the same counter.
    ASSERT_EQ(session.command("pause", "pause", Json::object())["name"], "commandSucceeded");
    auto last = session.settle();
    ASSERT_TRUE(last) << "no frame before the pause took effect";
    const auto paused_at = ProbePicture::find(last->image);
    ASSERT_TRUE(paused_at);
    EXPECT_FALSE(session.next_frame(milliseconds(1500))) << "a frame arrived while paused";

    // The screenshot holds the picture last delivered.
    const std::string screenshot = dir.file("shot.png");
    ASSERT_EQ(
        session.command("captureScreenshot", "shot", {{"screenshotFilePath", screenshot}})["name"],
        "commandSucceeded");
    auto shot = decode_png(read_file(screenshot));
    ASSERT_TRUE(shot);
    const auto shot_picture = ProbePicture::find(*shot);
    EXPECT_TRUE(*shot == last->image)
        << "the screenshot differs from the last frame: counter "
        << (shot_picture ? shot_picture->counter() : 0) << ", last frame " << paused_at->counter();

    // Save here, play on, load: the counter goes back.
    const std::uint32_t saved_counter = paused_at->counter();
    const std::string state = dir.file("probe.state");
    ASSERT_EQ(session.command("saveState", "save",
                              {{"slotId", "1"},
                               {"stateFilePath", state},
                               {"previewFilePath", dir.file("probe.png")}})["name"],
              "commandSucceeded");
    ASSERT_EQ(session.command("resume", "resume", Json::object())["name"], "commandSucceeded");
    auto resumed = session.next_frame();
    ASSERT_TRUE(resumed);
    const auto resumed_at = ProbePicture::find(resumed->image);
    ASSERT_TRUE(resumed_at);
    EXPECT_LE(resumed_at->counter() - saved_counter, 2u)
        << "resuming went on from " << resumed_at->counter() << ", paused at " << saved_counter;
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(session.next_frame());
    }
    ASSERT_EQ(session.command("pause", "pause", Json::object())["name"], "commandSucceeded");
    session.settle();
    ASSERT_EQ(
        session.command("loadState", "load", {{"slotId", "1"}, {"stateFilePath", state}})["name"],
        "commandSucceeded");
    ASSERT_EQ(session.command("resume", "resume", Json::object())["name"], "commandSucceeded");
    auto after_load = session.next_frame();
    ASSERT_TRUE(after_load);
    const auto loaded_at = ProbePicture::find(after_load->image);
    ASSERT_TRUE(loaded_at);
    EXPECT_LE(loaded_at->counter() - saved_counter, 2u)
        << "after loading the state the counter is " << loaded_at->counter() << ", saved at "
        << saved_counter;

    // Loading while running: every frame delivered after the reply comes
    // from the loaded state, a few frames on at most (a pause in GPU readbacks
    // is 11 frames), never from before it (31 frames or more past the save).
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(session.next_frame());
    }
    ASSERT_EQ(session.command("loadState", "load-running",
                              {{"slotId", "1"}, {"stateFilePath", state}})["name"],
              "commandSucceeded");
    session.drop_received_frames();
    auto after_running_load = session.next_frame();
    ASSERT_TRUE(after_running_load);
    const auto running_loaded_at = ProbePicture::find(after_running_load->image);
    ASSERT_TRUE(running_loaded_at);
    EXPECT_LE(running_loaded_at->counter() - saved_counter, 20u)
        << "after loading the state while running the counter is " << running_loaded_at->counter()
        << ", saved at " << saved_counter;
    {
        const std::string stderr_text = session.runner().stderr_text();
        std::printf(
            "[probe %s] state %ju bytes, saveState totalMs=%s, loadState totalMs=%s\n", probe.name,
            static_cast<std::uintmax_t>(fs::file_size(state)),
            last_value(stderr_text.substr(0, stderr_text.find("loadState completed")), "totalMs=")
                .value_or("?")
                .c_str(),
            last_value(stderr_text, "totalMs=").value_or("?").c_str());
    }

    // Close, a new load and the end of input, each clean.
    std::vector<Json> replies;
    replies.push_back(session.command("closeRom", "close", Json::object()));
    session.drop_pending_frames();  // the old console's last pictures
    replies.push_back(session.command("loadRom", "again", load));
    EXPECT_TRUE(session.frame_where([](const ProbePicture& p) { return p.clean(); }, 3000))
        << "no picture after loading again";
    for (const Json& reply : replies) {
        EXPECT_EQ(reply["name"], "commandSucceeded") << reply.dump();
    }
    session.runner().close_stdin();
    EXPECT_EQ(session.runner().wait_for_exit(seconds(60)), 0) << session.runner().stderr_text();
    bool closed = false;
    for (const Json& event : session.events()) {
        EXPECT_NE(event["name"], "error") << event.dump();
        closed =
            closed || (event["name"] == "romClosed" && event["payload"]["sessionId"] == "probe");
    }
    EXPECT_TRUE(closed) << "no romClosed for the first session";

    const std::string stderr_text = session.runner().stderr_text();
    if (probe.dolphin) {
        // The staged Sys tree was installed whole into the session's system directory.
        const auto staged = tree_files(system_files / "dolphin-emu" / "Sys");
        const auto installed = tree_files(system / "dolphin-emu" / "Sys");
        EXPECT_FALSE(staged.empty());
        EXPECT_EQ(installed, staged);
    }
    if (probe.gamecube_traces) {
        const std::string digest = sha256_hex(read_file(core.string()));
        EXPECT_NE(stderr_text.find("[lumenkite-runner] Dolphin GameCube core identity: path=" +
                                   core.string() + " fileExtension=so sha256=" + digest +
                                   " knownLumenKiteCore=false label=unknown\n"),
                  std::string::npos)
            << stderr_text;
        EXPECT_NE(stderr_text.find("[lumenkite-input-trace] stage=load-rom core=dolphin "
                                   "platform=gamecube coreBinary=" +
                                   core.string() + " coreFileExtension=so coreSha256=" + digest +
                                   " knownLumenKiteCore=false knownLumenKiteCoreLabel=unknown\n"),
                  std::string::npos)
            << stderr_text;
        // A held A reaches the core as the joypad's A bit.
        EXPECT_NE(stderr_text.find("[lumenkite-input-trace] stage=runner-map core=dolphin "
                                   "platform=gamecube rawLeft=(0.000,0.000) rawRight=(0.000,0.000) "
                                   "libretroLeft=(0,0) libretroRight=(0,0) joypadBits=0x0100\n"),
                  std::string::npos)
            << stderr_text;
        EXPECT_NE(stderr_text.find("[lumenkite-input-trace-json] "), std::string::npos);
    }
    EXPECT_EQ(stderr_text.find("panicked"), std::string::npos) << stderr_text;
}

const ProbeCase kProbes[] = {
    {"ps1", "swanstation", "ps1", "swanstation_libretro.so", LK_PS1_PROBE_PATH,
     "mipsel-linux-gnu-gcc", "b", Colour::white, false, false, true, false},
    {"gamecube", "dolphin", "gamecube", "dolphin_libretro.so", LK_GAMECUBE_PROBE_PATH,
     "powerpc-linux-gnu-gcc", "a", Colour::magenta, true, true, true, true},
    // In Wii mode the core plays with Wii controllers: no GameCube pad to read.
    {"wii", "dolphin", "wii", "dolphin_libretro.so", LK_WII_PROBE_PATH, "powerpc-linux-gnu-gcc", "",
     Colour::cyan, true, false, true, true},
};

INSTANTIATE_TEST_SUITE_P(Consoles, ConsoleProbeE2e, ::testing::ValuesIn(kProbes),
                         [](const ::testing::TestParamInfo<ProbeCase>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace lk::e2e
