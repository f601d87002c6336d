// The EGL context's own decisions, on EGL and GL tables that record every
// call: errors named after the failing call, the GLES3 to GLES2 fallback,
// a framebuffer that keeps its name while it grows (or fails to), GL errors
// the core left behind told apart from ours, and a destroy that releases
// everything once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/diagnostics.hpp"
#include "hardware_render/egl/egl_hardware_render_context.hpp"

namespace lk {
namespace {

// What the fake EGL and GL answer, and what they were asked.
struct FakeDriver {
    // Switches for the failures the fakes can produce: a false display, initialize or make_current
    // makes that call fail and set its EGL error. A false gles3_configs offers no config for the
    // GLES3 renderable bit.
    bool display = true;
    bool initialize = true;
    bool gles3_configs = true;
    bool make_current = true;
    EGLint error = EGL_SUCCESS;
    GLenum framebuffer_status = GL_FRAMEBUFFER_COMPLETE;

    // Records of what the context asked for and released, compared after each scenario.
    std::vector<EGLint> renderable_types_asked;
    std::vector<EGLint> client_versions_asked;
    int terminates = 0;
    int context_destroys = 0;
    int surface_destroys = 0;
    int surfaces_created = 0;
    // One counter hands out framebuffer, renderbuffer and texture names, so each generated name is
    // distinct and a grown texture never reuses the old name.
    GLuint next_name = 1;
    std::vector<GLuint> deleted_framebuffers;
    std::vector<GLuint> deleted_textures;
    GLuint colour_attachment = 0;        // of the bound framebuffer
    std::vector<GLenum> pending_errors;  // glGetError answers these first
    GLenum read_error = GL_NO_ERROR;     // raised by glReadPixels
};

// Each fake entry point is a captureless lambda, so all answers and records live in this one
// global. SetUp replaces it before each test. Tests that create another context mid-test reset it
// themselves.
FakeDriver driver;

// The debug switch is read once per process, on first use.
const bool kDebugLogsOn = ::setenv("LUMENKITE_RUNNER_DEBUG_LOGS", "1", 1) == 0;
// Only their addresses are used, as distinct non-null handles for the display, surface, context
// and config.
int fake_display_object;
int fake_surface_object;
int fake_context_object;
int fake_config_object;

EglEntryPoints fake_egl() {
    EglEntryPoints e;
    e.eglBindAPI = [](EGLenum) -> EGLBoolean { return EGL_TRUE; };
    e.eglChooseConfig = [](EGLDisplay, const EGLint* attributes, EGLConfig* config, EGLint,
                           EGLint* count) -> EGLBoolean {
        // The fake reads the fourth attribute entry, the value of the second key-value pair, as
        // the renderable type. Any type other than the GLES3 bit is offered.
        const EGLint renderable = attributes[3];
        driver.renderable_types_asked.push_back(renderable);
        const bool offered = renderable != EGL_OPENGL_ES3_BIT || driver.gles3_configs;
        *count = offered ? 1 : 0;
        *config = offered ? &fake_config_object : nullptr;
        return EGL_TRUE;
    };
    e.eglCreateContext = [](EGLDisplay, EGLConfig, EGLContext,
                            const EGLint* attributes) -> EGLContext {
        // A client version is recorded only when it is the first attribute pair, which is what the
        // fallback checks compare.
        if (attributes[0] == EGL_CONTEXT_CLIENT_VERSION) {
            driver.client_versions_asked.push_back(attributes[1]);
        }
        return &fake_context_object;
    };
    e.eglCreatePbufferSurface = [](EGLDisplay, EGLConfig, const EGLint*) -> EGLSurface {
        ++driver.surfaces_created;
        return &fake_surface_object;
    };
    e.eglDestroyContext = [](EGLDisplay, EGLContext) -> EGLBoolean {
        ++driver.context_destroys;
        return EGL_TRUE;
    };
    e.eglDestroySurface = [](EGLDisplay, EGLSurface) -> EGLBoolean {
        ++driver.surface_destroys;
        return EGL_TRUE;
    };
    e.eglGetDisplay = [](EGLNativeDisplayType) -> EGLDisplay {
        if (!driver.display) {
            driver.error = EGL_BAD_DISPLAY;
            return EGL_NO_DISPLAY;
        }
        return &fake_display_object;
    };
    // Like EGL, reading the error resets it to EGL_SUCCESS, so each failure is reported once.
    e.eglGetError = []() -> EGLint { return std::exchange(driver.error, EGL_SUCCESS); };
    e.eglGetProcAddress = [](const char*) -> __eglMustCastToProperFunctionPointerType {
        return nullptr;
    };
    e.eglInitialize = [](EGLDisplay, EGLint*, EGLint*) -> EGLBoolean {
        if (!driver.initialize) {
            driver.error = EGL_NOT_INITIALIZED;
            return EGL_FALSE;
        }
        return EGL_TRUE;
    };
    e.eglMakeCurrent = [](EGLDisplay, EGLSurface, EGLSurface, EGLContext context) -> EGLBoolean {
        // Only binding a real context can be refused; a call with EGL_NO_CONTEXT, as made when
        // releasing, succeeds.
        if (context != EGL_NO_CONTEXT && !driver.make_current) {
            driver.error = EGL_BAD_ACCESS;
            return EGL_FALSE;
        }
        return EGL_TRUE;
    };
    e.eglTerminate = [](EGLDisplay) -> EGLBoolean {
        ++driver.terminates;
        return EGL_TRUE;
    };
    return e;
}

Gles2EntryPoints fake_gl() {
    Gles2EntryPoints g;
    g.glBindFramebuffer = [](GLenum, GLuint) {};
    g.glBindBuffer = [](GLenum, GLuint) {};
    g.glBindRenderbuffer = [](GLenum, GLuint) {};
    g.glBindTexture = [](GLenum, GLuint) {};
    g.glCheckFramebufferStatus = [](GLenum) -> GLenum { return driver.framebuffer_status; };
    // Only the first name of each delete is recorded, which matches the one-name deletions the
    // tests count.
    g.glDeleteFramebuffers = [](GLsizei, const GLuint* names) {
        driver.deleted_framebuffers.push_back(*names);
    };
    g.glDeleteRenderbuffers = [](GLsizei, const GLuint*) {};
    g.glDeleteTextures = [](GLsizei, const GLuint* names) {
        driver.deleted_textures.push_back(*names);
    };
    g.glFinish = []() {};
    g.glFlush = []() {};
    g.glFramebufferRenderbuffer = [](GLenum, GLenum, GLenum, GLuint) {};
    // Tracks which texture the bound framebuffer's colour slot holds, so a test can see whether a
    // failed grow attached the old texture again.
    g.glFramebufferTexture2D = [](GLenum, GLenum, GLenum, GLuint texture, GLint) {
        driver.colour_attachment = texture;
    };
    g.glGenFramebuffers = [](GLsizei, GLuint* names) { *names = driver.next_name++; };
    g.glGenRenderbuffers = [](GLsizei, GLuint* names) { *names = driver.next_name++; };
    g.glGenTextures = [](GLsizei, GLuint* names) { *names = driver.next_name++; };
    // Errors come back oldest first and are removed as read, so draining glGetError until
    // GL_NO_ERROR empties the list.
    g.glGetError = []() -> GLenum {
        if (driver.pending_errors.empty()) {
            return GL_NO_ERROR;
        }
        const GLenum code = driver.pending_errors.front();
        driver.pending_errors.erase(driver.pending_errors.begin());
        return code;
    };
    g.glGetIntegerv = [](GLenum, GLint* value) { *value = 0; };
    g.glPixelStorei = [](GLenum, GLint) {};
    // A failing read only queues its error, as in GL; the context learns of it through glGetError
    // after the call.
    g.glReadPixels = [](GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) {
        if (driver.read_error != GL_NO_ERROR) {
            driver.pending_errors.push_back(driver.read_error);
        }
    };
    g.glRenderbufferStorage = [](GLenum, GLenum, GLsizei, GLsizei) {};
    g.glTexImage2D = [](GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum,
                        const void*) {};
    g.glTexParameteri = [](GLenum, GLenum, GLint) {};
    return g;
}

class FakeEglContextTest : public ::testing::Test {
  protected:
    void SetUp() override { driver = FakeDriver{}; }

    // Each call goes through the real create path with fresh fake bindings; major matters only for
    // the versioned context type.
    Result<std::unique_ptr<EglHardwareRenderContext>> create(std::uint32_t type,
                                                             std::uint32_t major = 0) {
        HardwareRenderRequest request;
        request.context_type = type;
        request.version_major = major;
        return EglHardwareRenderContext::create(std::make_shared<EglBindings>(fake_egl()),
                                                std::make_shared<Gles2Bindings>(fake_gl()),
                                                request);
    }
};

TEST_F(FakeEglContextTest, NoDisplayOrNoInitializationIsReportedWithTheEglCode) {
    driver.display = false;
    auto no_display = create(kHwContextOpenGl);
    ASSERT_FALSE(no_display.has_value());
    // The message names the failing call and the EGL code the fake set, EGL_BAD_DISPLAY here.
    EXPECT_EQ(no_display.error().display(), "eglGetDisplay failed with EGL error 0x3008");

    driver = FakeDriver{};
    driver.initialize = false;
    auto uninitialized = create(kHwContextOpenGl);
    ASSERT_FALSE(uninitialized.has_value());
    EXPECT_EQ(uninitialized.error().display(), "eglInitialize failed with EGL error 0x3001");
    // Initialization failed before any pbuffer surface was made, so nothing of it needs cleaning
    // up.
    EXPECT_EQ(driver.surfaces_created, 0);
}

TEST_F(FakeEglContextTest, Gles3FallsBackToGles2ButGles2IsNotRetried) {
    driver.gles3_configs = false;
    testing::internal::CaptureStderr();
    // This confirms the debug switch is on, so the fallback and ready lines are expected in the
    // captured stderr.
    ASSERT_TRUE(kDebugLogsOn);
    auto context = create(kHwContextOpenGlEs3);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(context.has_value()) << context.error().display();
    EXPECT_EQ((*context)->version(), 2u);
    // The GLES3 bit is asked first and finds no config, then GLES2 is asked; 2 is the only client
    // version requested, and the context reports it.
    EXPECT_EQ(driver.renderable_types_asked,
              (std::vector<EGLint>{EGL_OPENGL_ES3_BIT, EGL_OPENGL_ES2_BIT}));
    EXPECT_EQ(driver.client_versions_asked, (std::vector<EGLint>{2}));
    EXPECT_THAT(log, testing::HasSubstr(
                         "[lumenkite-runner] EGL requested context unavailable, falling back to "
                         "GLES2: No EGL pbuffer GLES3 config is available.\n"));
    // 480x272 is the pbuffer size the context chose, and fbo=1 is the first name the shared
    // counter hands out, so the framebuffer was generated before any texture.
    EXPECT_THAT(log, testing::HasSubstr("[lumenkite-runner] EGL hardware render context ready: "
                                        "api=OpenGL ES version=2 pbuffer=480x272 fbo=1\n"));
    context->reset();  // dropped now: the next case counts from zero

    // GLES 2 has nothing to fall back to; neither has the versioned type
    // when it asked for 2.
    driver = FakeDriver{};
    driver.make_current = false;
    // The versioned type with major 2 asks for GLES2 directly, so a refused make-current ends
    // creation with no fallback.
    auto refused = create(kHwContextOpenGlEsVersion, 2);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "eglMakeCurrent failed with EGL error 0x3002");
    EXPECT_EQ(driver.client_versions_asked, (std::vector<EGLint>{2}));
    // The half-built context and surface are each destroyed once, and the display is left alone.
    EXPECT_EQ(driver.context_destroys, 1);
    EXPECT_EQ(driver.surface_destroys, 1);
    EXPECT_EQ(driver.terminates, 0) << "the process-wide display stays initialized";
}

// Cores ask for the framebuffer once and keep drawing into that name.
TEST_F(FakeEglContextTest, GrowingKeepsTheFramebufferNameAndReplacesOnlyItsAttachments) {
    auto context = create(kHwContextOpenGl);
    ASSERT_TRUE(context.has_value());
    const std::uint32_t fbo = (*context)->current_framebuffer_id();
    const std::uint32_t first_texture = (*context)->framebuffer()->texture();
    ASSERT_TRUE((*context)->ensure_framebuffer_size(1024, 600).has_value());
    EXPECT_EQ((*context)->current_framebuffer_id(), fbo);
    EXPECT_EQ((*context)->framebuffer()->width(), 1024u);
    EXPECT_EQ((*context)->framebuffer()->height(), 600u);
    const std::uint32_t grown_texture = (*context)->framebuffer()->texture();
    // Growing makes a new texture, attaches it to the same framebuffer and deletes only the old
    // texture.
    EXPECT_NE(grown_texture, first_texture);
    EXPECT_EQ(driver.colour_attachment, grown_texture);
    EXPECT_EQ(driver.deleted_textures, (std::vector<GLuint>{first_texture}));

    // A frame larger than the framebuffer grows it after the read, same name.
    ASSERT_TRUE((*context)->capture_frame(2000, 100).has_value());
    EXPECT_EQ((*context)->framebuffer()->width(), 2000u);
    EXPECT_EQ((*context)->current_framebuffer_id(), fbo);
    EXPECT_TRUE(driver.deleted_framebuffers.empty()) << "the name is never given up";
}

TEST_F(FakeEglContextTest, AnIncompleteFramebufferNamesItsStatusAndKeepsTheOldAttachments) {
    auto context = create(kHwContextOpenGl);
    ASSERT_TRUE(context.has_value());
    const std::uint32_t fbo = (*context)->current_framebuffer_id();
    const std::uint32_t texture = (*context)->framebuffer()->texture();
    driver.framebuffer_status = 0x8cdd;  // GL_FRAMEBUFFER_UNSUPPORTED
    // The new texture is attached, the status check fails, and the grow is rolled back to the
    // 480-wide framebuffer.
    auto grown = (*context)->ensure_framebuffer_size(1024, 1024);
    ASSERT_FALSE(grown.has_value());
    EXPECT_EQ(grown.error().display(), "GL framebuffer is incomplete: status=0x8cdd");
    EXPECT_EQ((*context)->current_framebuffer_id(), fbo);
    EXPECT_EQ((*context)->framebuffer()->width(), 480u);
    EXPECT_EQ((*context)->framebuffer()->texture(), texture);
    EXPECT_EQ(driver.colour_attachment, texture) << "attached again";
    ASSERT_EQ(driver.deleted_textures.size(), 1u) << "only the new one";
    EXPECT_NE(driver.deleted_textures[0], texture);
    EXPECT_TRUE(driver.deleted_framebuffers.empty());

    // A context whose first framebuffer cannot be made is not handed out.
    auto never = create(kHwContextOpenGl);
    // The driver still reports the unsupported status, so the new context's first framebuffer
    // check fails and create returns that error.
    ASSERT_FALSE(never.has_value());
    EXPECT_EQ(never.error().display(), "GL framebuffer is incomplete: status=0x8cdd");
}

// A core's frame often leaves an error behind (a bind of a deleted name in
// its state cache); only the errors of the runner's own calls fail a capture.
TEST_F(FakeEglContextTest, ErrorsTheCoreLeftAreClearedAndOnlyOursFailAnOperation) {
    ASSERT_TRUE(kDebugLogsOn);
    auto context = create(kHwContextOpenGl);
    ASSERT_TRUE(context.has_value());
    const GlFramebuffer& framebuffer = *(*context)->framebuffer();

    // Two core errors are pending before the capture; the log names the first,
    // GL_INVALID_OPERATION, and the count covers both.
    driver.pending_errors = {GL_INVALID_OPERATION, GL_INVALID_ENUM};
    testing::internal::CaptureStderr();
    auto frame = (*context)->capture_frame(64, 64);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(frame.has_value()) << frame.error().display();
    EXPECT_EQ(framebuffer.core_errors_cleared(), 2u);
    EXPECT_EQ(log,
              "[lumenkite-runner] Hardware render core left GL error 0x0502 pending before "
              "capture; cleared (coreGlErrors=2)\n");

    // Growth from an AV update inside the core's frame is judged the same way.
    driver.pending_errors = {GL_INVALID_VALUE};
    testing::internal::CaptureStderr();
    // One more core error brings the count to 3, and no line is logged because the count has not
    // reached the next interval.
    EXPECT_TRUE((*context)->ensure_framebuffer_size(800, 600).has_value());
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(framebuffer.core_errors_cleared(), 3u);
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("left GL error"))) << "throttled";

    // The line comes back once the count passes the next interval.
    testing::internal::CaptureStderr();
    // Each pass leaves one core error, raising the count from 3 to kCoreErrorLogInterval, and the
    // one line logged reports that count as 300.
    for (std::uint64_t i = 3; i < GlFramebuffer::kCoreErrorLogInterval; ++i) {
        driver.pending_errors = {GL_INVALID_OPERATION};
        ASSERT_TRUE((*context)->capture_frame(8, 8).has_value());
    }
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log,
              "[lumenkite-runner] Hardware render core left GL error 0x0502 pending before "
              "capture; cleared (coreGlErrors=300)\n");

    // Our own read failing fails the capture, and leaves nothing behind.
    driver.read_error = GL_INVALID_FRAMEBUFFER_OPERATION;
    // The core error is cleared before the read, and the read's own error fails the capture;
    // nothing is left in the queue afterwards.
    driver.pending_errors = {GL_INVALID_OPERATION};
    auto failed = (*context)->capture_frame(64, 64);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().display(), "capture GL framebuffer failed with GL error 0x0506");
    EXPECT_TRUE(driver.pending_errors.empty());
}

TEST_F(FakeEglContextTest, DestroyReleasesEachHandleOnceEvenWhenCalledAgainOrDropped) {
    {
        auto context = create(kHwContextOpenGl);
        ASSERT_TRUE(context.has_value());
        (*context)->destroy();
        (*context)->destroy();
        // The second destroy releases nothing more: each handle is counted once.
        EXPECT_EQ(driver.context_destroys, 1);
        EXPECT_EQ(driver.surface_destroys, 1);
        EXPECT_EQ(driver.deleted_framebuffers.size(), 1u);
        EXPECT_EQ(driver.deleted_textures.size(), 1u);
    }
    EXPECT_EQ(driver.context_destroys, 1) << "dropping a destroyed context does nothing more";
    EXPECT_EQ(driver.surface_destroys, 1);

    { auto dropped = create(kHwContextOpenGlEs2); }
    EXPECT_EQ(driver.context_destroys, 2) << "dropping destroys";
    EXPECT_EQ(driver.surface_destroys, 2);
    EXPECT_EQ(driver.deleted_framebuffers.size(), 2u);
    // No context, whether destroyed or dropped, terminates the display.
    EXPECT_EQ(driver.terminates, 0);
}

}  // namespace
}  // namespace lk
