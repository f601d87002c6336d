// Cores that render with OpenGL, through the real binary: our GL fixture core
// asks for each context type, draws its quadrant picture offscreen, and the
// runner's frames, screenshots and save-state previews show it right way up.
// The fixture also behaves as real GL cores do: it keeps the framebuffer name
// it was given at context_reset, leaves GL errors behind, uses GL while it
// unloads, or breaks the framebuffer so that it cannot be read.

#include <chrono>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "command_payloads.hpp"
#include "frame_image.hpp"
#include "runner_process.hpp"

namespace lk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Pixel = FrameImage::Pixel;

constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kGreen{0, 255, 0, 255};
constexpr Pixel kBlue{0, 0, 255, 255};
constexpr Pixel kWhite{255, 255, 255, 255};
constexpr Pixel kYellow{255, 255, 0, 255};

// The fixture's picture: top-left red, top-right green, bottom-left blue,
// bottom-right white (yellow while A is held). Checks the quadrants'
// corners, where a flipped or shifted readback shows first.
void expect_quadrants(const FrameImage& image, std::uint32_t width, std::uint32_t height,
                      Pixel bottom_right = kWhite) {
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    const std::uint32_t left = width / 2;
    const std::uint32_t top = height / 2;
    EXPECT_EQ(image.at(0, 0), kRed);
    EXPECT_EQ(image.at(left - 1, top - 1), kRed);
    EXPECT_EQ(image.at(left, 0), kGreen);
    EXPECT_EQ(image.at(width - 1, top - 1), kGreen);
    EXPECT_EQ(image.at(0, top), kBlue);
    EXPECT_EQ(image.at(left - 1, height - 1), kBlue);
    EXPECT_EQ(image.at(left, top), bottom_right);
    EXPECT_EQ(image.at(width - 1, height - 1), bottom_right);
}

class HardwareRenderE2e : public ::testing::Test {
  protected:
    // The GL fixture core as flycast, whose dreamcast platform needs
    // hardware rendering.
    void SetUp() override {
        fs::copy_file(fs::path(LK_TEST_CORE_DIR) / "lk_gl_test_core_libretro.so",
                      fs::path(dir.path()) / "flycast_libretro.so");
    }

    std::map<std::string, std::string> environment(std::map<std::string, std::string> extra = {}) {
        extra.emplace("LUMENKITE_USE_LIBRETRO_CORES", "1");
        extra.emplace("LUMENKITE_CORE_BUNDLE_DIR", dir.path());
        extra.emplace("LUMENKITE_AUDIO_SINK", "null");
        return extra;
    }

    std::string rom(const std::string& name, const std::string& content) {
        write_file(dir.file(name), content);
        return dir.file(name);
    }

    // Sends a command and returns its reply; frames that arrive meanwhile are
    // dropped, other events are kept in `events`.
    static Json command(RunnerProcess& runner, const std::string& type, const std::string& id,
                        const Json& payload, std::vector<Json>* events = nullptr) {
        runner.send(type, id, payload);
        for (;;) {
            Json event = runner.next_event(seconds(20));
            if (event.is_null()) {
                return event;
            }
            if (event["name"] == "frameReady") {
                continue;
            }
            if (events != nullptr) {
                events->push_back(event);
            }
            if (is_reply_to(event, id)) {
                return event;
            }
        }
    }

    static std::optional<FrameImage> next_frame(RunnerProcess& runner,
                                                std::string* pixel_format = nullptr) {
        for (int i = 0; i < 50; ++i) {
            Json event = runner.next_event(seconds(10));
            if (event.is_null()) {
                return std::nullopt;
            }
            if (event["name"] != "frameReady") {
                continue;
            }
            const Json& p = event["payload"];
            if (pixel_format != nullptr) {
                *pixel_format = p["pixelFormat"].get<std::string>();
            }
            auto image = decode_data_url(p["dataUrl"].get<std::string>());
            EXPECT_TRUE(image.has_value());
            if (image) {
                EXPECT_EQ(p["width"].get<std::uint32_t>(), image->width);
                EXPECT_EQ(p["height"].get<std::uint32_t>(), image->height);
            }
            return image;
        }
        return std::nullopt;
    }

    // Loads a game of the GL fixture with `settings`; its first frame shows
    // the whole picture at width x height.
    void load_and_expect_picture(RunnerProcess& runner, const std::string& id,
                                 const std::string& settings, std::uint32_t width,
                                 std::uint32_t height) {
        const std::string game = rom(id + ".bin", settings);
        ASSERT_EQ(
            command(runner, "loadRom", id, load_payload("flycast", "dreamcast", game))["name"],
            "commandSucceeded");
        auto first = next_frame(runner);
        ASSERT_TRUE(first.has_value());
        expect_quadrants(*first, width, height);
    }

    TempDir dir;
};

TEST_F(HardwareRenderE2e, EveryContextTypeDeliversThePictureRightWayUp) {
    RunnerProcess runner(environment());
    runner.send("initializeRunner", "init", {{"protocolVersion", 1}});
    const auto platforms = runner.events_until_reply("init")
                               .front()["payload"]["supportedPlatformIds"]
                               .get<std::vector<std::string>>();
    EXPECT_EQ(platforms.size(), 16u) << "the hardware platforms are offered";

    const char* types[] = {"opengl", "opengl_core\nhw_major=3\nhw_minor=3", "gles2", "gles3",
                           "gles\nhw_major=3"};
    int n = 0;
    for (const char* type : types) {
        SCOPED_TRACE(type);
        const std::string id = "load-" + std::to_string(n++);
        // Each load ends the previous session, and the last one ends with the
        // process: the core checks that its context is still current while it
        // unloads, and would abort the runner otherwise.
        const std::string game = rom(id + ".bin", std::string("width=320\nheight=240\n"
                                                              "gl_in_teardown=1\nhw_render=") +
                                                      type + "\n");
        std::vector<Json> events;
        const Json reply =
            command(runner, "loadRom", id, load_payload("flycast", "dreamcast", game), &events);
        ASSERT_EQ(reply["name"], "commandSucceeded") << reply.dump();
        // The first load's events start with romLoaded; later ones close the
        // previous session first.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2]["name"], "romLoaded");
        // Each load ends the previous session, and with it its GL context.
        for (int frame = 0; frame < 3; ++frame) {
            std::string pixel_format;
            auto image = next_frame(runner, &pixel_format);
            ASSERT_TRUE(image.has_value());
            EXPECT_EQ(pixel_format, "rgba8888");
            expect_quadrants(*image, 320, 240);
        }
    }
    EXPECT_EQ(runner.stderr_text().find("rejected"), std::string::npos) << runner.stderr_text();
    // The last session's context goes with the process, cleanly.
    runner.close_stdin();
    EXPECT_EQ(runner.wait_for_exit(), 0) << runner.stderr_text();
}

// The fixture asks for the framebuffer once, at context_reset, as most GL
// cores do, and draws into that name for the rest of the session.
TEST_F(HardwareRenderE2e, AFramebufferNameKeptFromContextResetShowsThePictureBeforeAndAfterGrowth) {
    RunnerProcess runner(environment({{"LUMENKITE_RUNNER_DEBUG_LOGS", "1"}}));
    {
        SCOPED_TRACE("declared maximum 1280x960: sized at the start, no frame is cut");
        load_and_expect_picture(runner, "full", "width=640\nheight=480\nfbo_at_reset=1\n", 640,
                                480);
    }
    EXPECT_NE(runner.stderr_text().find("[lumenkite-runner] EGL hardware render context ready: "
                                        "api=OpenGL version=2 pbuffer=480x272 fbo="),
              std::string::npos)
        << runner.stderr_text();
    EXPECT_NE(runner.stderr_text().find(
                  "[lumenkite-runner] EGL hardware render framebuffer resized: 1280x960 fbo="),
              std::string::npos)
        << runner.stderr_text();

    SCOPED_TRACE("declared 320x240 but drawn at 640x480: grows at the first capture");
    const std::string game = rom("big.bin",
                                 "width=640\nheight=480\ndeclared_width=320\n"
                                 "declared_height=240\nfbo_at_reset=1\n");
    ASSERT_EQ(command(runner, "loadRom", "big", load_payload("flycast", "dreamcast", game))["name"],
              "commandSucceeded");
    // The first frame only fits the initial 480x272 framebuffer: its
    // bottom-left corner, blue and white.
    auto first = next_frame(runner);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->width, 480u);
    EXPECT_EQ(first->height, 272u);
    EXPECT_EQ(first->at(40, 271), kBlue);  // right of the frame counter
    EXPECT_EQ(first->at(479, 271), kWhite);
    // Grown under the same name, the core's drawing still lands in it.
    for (int frame = 0; frame < 3; ++frame) {
        auto grown = next_frame(runner);
        ASSERT_TRUE(grown.has_value());
        expect_quadrants(*grown, 640, 480);
    }

    // Held as the shell holds a button: the state is sent again with every
    // frame, so slow frames never let the runtime release it as stale.
    const Json press = {
        {"inputState", {{"buttons", {{{"buttonId", "a"}, {"pressed", true}}}}, {"capturedAt", 0}}}};
    bool saw_yellow = false;
    for (int i = 0; i < 30 && !saw_yellow; ++i) {
        runner.send("setInputState", "press", press);
        auto image = next_frame(runner);
        ASSERT_TRUE(image.has_value());
        saw_yellow = image->at(639, 479) == kYellow;
        if (saw_yellow) {
            expect_quadrants(*image, 640, 480, kYellow);
        }
    }
    EXPECT_TRUE(saw_yellow);
}

// Every frame of the fixture leaves GL work behind it when retro_run
// returns, while reading its small picture takes well under a millisecond.
// With 40 ms of it, far over the 8 ms readback budget, waiting for the
// core's drawing starts no cooldown (which would show as gaps of several
// frames). With 35 ms of a 50 ms frame at a 20 fps frame-rate cap, more than
// half a frame, the sink is asked for the frame once it is drawn (asked
// before, it would turn every other frame away). Either way every frame goes
// on arriving, newer each time.
TEST_F(HardwareRenderE2e, SlowCoreDrawingCostsNeitherTheReadbackBudgetNorFrames) {
#ifdef LK_SANITIZED_BUILD
    // What it checks is how long a read takes against the core's drawing; a
    // sanitizer build's reads are many times slower than the core it times.
    GTEST_SKIP() << "timing of reads is not meaningful in a sanitizer build";
#endif
    const struct {
        const char* name;
        const char* settings;
        const char* frame_rate_cap;
    } cases[] = {
        {"over the budget", "gl_slow_ms=40\n", "60"},
        {"over half a frame", "gl_slow_ms=35\nfps=20\n", "20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string journal = dir.file(std::string(c.name) + ".txt");
        RunnerProcess runner(environment({{"LUMENKITE_RUNNER_DEBUG_LOGS", "1"},
                                          {"LUMENKITE_VIDEO_FRAME_RATE", c.frame_rate_cap},
                                          {"LK_TEST_CORE_JOURNAL_FILE", journal}}));
        const std::string game =
            rom("slow.bin", std::string("width=320\nheight=240\ngl_slow_every=1\n") + c.settings);
        ASSERT_EQ(
            command(runner, "loadRom", "l", load_payload("flycast", "dreamcast", game))["name"],
            "commandSucceeded");
        std::vector<std::uint32_t> counters;
        for (int frame = 0; frame < 12; ++frame) {
            auto image = next_frame(runner);
            ASSERT_TRUE(image.has_value()) << runner.stderr_text();
            // The slow work writes only alpha: the picture stays the same.
            expect_quadrants(*image, 320, 240);
            counters.push_back(fixture_core_frame_counter(*image));
        }
        EXPECT_NE(read_file(journal).find("hw.slow_quad_us "), std::string::npos)
            << "the core measured its slow work";
        for (std::size_t i = 1; i < counters.size(); ++i) {
            EXPECT_GT(counters[i], counters[i - 1]) << "frame " << i;
        }
        // A busy machine may cost a cooldown now and then (a few frames each);
        // waiting for the core's drawing inside the budget costs most frames.
        EXPECT_LE(counters.back() - counters.front(), 3 * (counters.size() - 1))
            << "most frames are delivered: " << counters.front() << " to " << counters.back();

        // A busy machine may still hold up a read now and then, but never for
        // as long as the core's drawing took.
        runner.close_stdin();
        EXPECT_EQ(runner.wait_for_exit(), 0);
        const std::string log = runner.stderr_text();
        const std::string over =
            "Hardware video readback exceeded budget; skipping readbacks briefly "
            "so audio stays fed: durationMs=";
        for (auto at = log.find(over); at != std::string::npos; at = log.find(over, at + 1)) {
            EXPECT_LT(std::stoi(log.substr(at + over.size())), 15) << log;
        }
    }
}

TEST_F(HardwareRenderE2e, GlErrorsTheCoreLeavesPendingDoNotCostItsFrames) {
    RunnerProcess runner(environment({{"LUMENKITE_RUNNER_DEBUG_LOGS", "1"}}));
    const std::string game = rom("errors.bin", "width=320\nheight=240\ngl_error_each_frame=1\n");
    ASSERT_EQ(command(runner, "loadRom", "l", load_payload("flycast", "dreamcast", game))["name"],
              "commandSucceeded");
    for (int frame = 0; frame < 10; ++frame) {
        auto image = next_frame(runner);
        ASSERT_TRUE(image.has_value()) << runner.stderr_text();
        expect_quadrants(*image, 320, 240);
    }
    const std::string log = runner.stderr_text();
    EXPECT_NE(log.find("[lumenkite-runner] Hardware render core left GL error 0x0501 pending "
                       "before capture; cleared (coreGlErrors=1)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("coreGlErrors=2)"), std::string::npos) << "throttled\n" << log;
    EXPECT_EQ(log.find("capture failed"), std::string::npos) << log;
}

// From frame 5 on the fixture detaches the colour attachment of the
// framebuffer it draws into, so no read of it can succeed.
TEST_F(HardwareRenderE2e, UnreadableFramesAreSkippedThenTheSessionEndsWithAnErrorEvent) {
    RunnerProcess runner(environment());
    const std::string game = rom("broken.bin", "width=320\nheight=240\nbreak_fbo_at=5\n");
    ASSERT_EQ(command(runner, "loadRom", "l", load_payload("flycast", "dreamcast", game))["name"],
              "commandSucceeded");
    int frames = 0;
    Json error;
    for (;;) {
        Json event = runner.next_event(seconds(30));
        ASSERT_FALSE(event.is_null()) << "no error event\n" << runner.stderr_text();
        if (event["name"] == "frameReady") {
            ++frames;
            continue;
        }
        if (event["name"] == "error") {
            error = event;
            break;
        }
    }
    EXPECT_GE(frames, 1) << "frames before the break are delivered";
    EXPECT_LE(frames, 5);
    EXPECT_EQ(error["payload"]["code"], "RUNNER_COMMAND_FAILED");
    const std::string message = error["payload"]["message"].get<std::string>();
    EXPECT_EQ(message.rfind("Hardware frame capture failed for 60 frames in a row (60 skipped in "
                            "this session), so the session has ended: capture GL framebuffer "
                            "failed with GL error 0x05",
                            0),
              0u)
        << message;

    // The runner goes on: another game plays, and the process ends cleanly.
    load_and_expect_picture(runner, "next", "width=320\nheight=240\n", 320, 240);
    runner.close_stdin();
    EXPECT_EQ(runner.wait_for_exit(), 0) << runner.stderr_text();

    // Standard error is read whole once the process has ended: a line written
    // beside the event may reach us after it.
    const std::string log = runner.stderr_text();
    const std::string skipped = "[lumenkite-runner] Hardware frame capture failed, frame skipped: ";
    EXPECT_NE(log.find(skipped), std::string::npos) << log;
    EXPECT_EQ(log.find(skipped), log.rfind(skipped)) << "once per run of failures\n" << log;
    EXPECT_NE(log.find("[lumenkite-runner] Hardware frame capture failed: Hardware frame capture "
                       "failed for 60 frames in a row"),
              std::string::npos)
        << log;
}

TEST_F(HardwareRenderE2e, ScreenshotAndSaveStatePreviewShowTheHardwareFrame) {
    RunnerProcess runner(environment());
    const std::string game = rom("shot.bin", "width=320\nheight=240\nhw_render=gles3\n");
    ASSERT_EQ(command(runner, "loadRom", "l", load_payload("flycast", "dreamcast", game))["name"],
              "commandSucceeded");
    ASSERT_TRUE(next_frame(runner).has_value());
    ASSERT_EQ(command(runner, "pause", "p", Json::object())["name"], "commandSucceeded");

    const Json shot = command(runner, "captureScreenshot", "shot",
                              {{"screenshotFilePath", dir.file("shot.png")}});
    ASSERT_EQ(shot["name"], "commandSucceeded") << shot.dump();
    auto screenshot = decode_png(read_file(dir.file("shot.png")));
    ASSERT_TRUE(screenshot.has_value());
    expect_quadrants(*screenshot, 320, 240);

    const Json saved = command(runner, "saveState", "save",
                               {{"slotId", "1"},
                                {"stateFilePath", dir.file("s/1.state")},
                                {"previewFilePath", dir.file("s/1.png")}});
    ASSERT_EQ(saved["name"], "commandSucceeded") << saved.dump();
    auto preview = decode_png(read_file(dir.file("s/1.png")));
    ASSERT_TRUE(preview.has_value());
    expect_quadrants(*preview, 320, 240);
}

TEST_F(HardwareRenderE2e, VulkanIsRefusedAndTheCoreGoesOnWithoutAContext) {
    RunnerProcess runner(environment());
    const std::string game = rom("vk.bin", "hw_render=vulkan\nhw_major=1\nhw_minor=2\n");
    ASSERT_EQ(command(runner, "loadRom", "l", load_payload("flycast", "dreamcast", game))["name"],
              "commandSucceeded");
    // Refused, the fixture draws in software instead.
    std::string pixel_format;
    ASSERT_TRUE(next_frame(runner, &pixel_format).has_value());
    EXPECT_EQ(pixel_format, "xrgb8888");
    EXPECT_NE(runner.stderr_text().find(
                  "[lumenkite-runner] Libretro hardware render rejected: Unsupported libretro "
                  "hardware context type 6; requested Vulkan (6), version 1.2, depth=true, "
                  "stencil=false, cacheContext=false, debugContext=false, bottomLeftOrigin=true. "
                  "Supported contexts are OpenGL, OpenGL Core, and OpenGL ES.\n"),
              std::string::npos)
        << runner.stderr_text();
}

TEST_F(HardwareRenderE2e, WithoutUsableEglTheHardwarePlatformsAreDroppedAndRequestsRefused) {
    // A libEGL.so.1 that lacks every entry point, found before the system's.
    const std::string broken = fs::path(LK_TEST_CORE_DIR) / "broken-egl";
    RunnerProcess runner(environment({{"LD_LIBRARY_PATH", broken}}));
    runner.send("initializeRunner", "init", {{"protocolVersion", 1}});
    const auto platforms = runner.events_until_reply("init")
                               .front()["payload"]["supportedPlatformIds"]
                               .get<std::vector<std::string>>();
    EXPECT_EQ(platforms, (std::vector<std::string>{"ds", "gb", "gba", "gbc", "genesis", "gg", "n64",
                                                   "nes", "ps1", "sms", "snes"}));
    EXPECT_EQ(
        command(runner, "loadRom", "dc",
                load_payload("flycast", "dreamcast", rom("dc.bin", "")))["payload"]["message"],
        "Core flycast does not support platform dreamcast.");

    // The GL core as a software platform's core: its request is refused with
    // the whole explanation.
    fs::copy_file(fs::path(LK_TEST_CORE_DIR) / "lk_gl_test_core_libretro.so",
                  fs::path(dir.path()) / "genesis_plus_gx_libretro.so");
    ASSERT_EQ(command(runner, "loadRom", "md",
                      load_payload("genesis-plus-gx", "genesis", rom("md.bin", "")))["name"],
              "commandSucceeded");
    runner.stays_quiet(milliseconds(200));
    const std::string log = runner.stderr_text();
    EXPECT_NE(log.find("[lumenkite-runner] Libretro hardware render rejected: Requested libretro "
                       "hardware context: OpenGL (1), version 0.0, depth=true, stencil=false, "
                       "cacheContext=false, debugContext=false, bottomLeftOrigin=true. Hardware "
                       "render backend 'unsupported' is unavailable: EGL backend is unavailable: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("undefined symbol: eglBindAPI. Supported contexts: none. This runner build "
                       "supports hardware rendering through Linux EGL/OpenGL. Verify "
                       "libEGL/OpenGL drivers are installed and usable by the desktop process.\n"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace lk::e2e
