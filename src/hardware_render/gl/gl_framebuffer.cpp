/*
 * Manages one offscreen GL framebuffer object whose colour texture, and depth renderbuffer when
 * asked for, can be swapped for larger ones while the object keeps its name, and reads its pixels
 * back as top-down opaque RGBA frames. create generates the object name and then builds the first
 * attachments through resize; read_frame calls resize again afterwards when asked for more than it
 * holds. Each of these first drains the errors the core left pending, then makes its own GL calls
 * and checks them with check_gl_error, and puts back the bindings it changed. PackStateForRead
 * brackets the glReadPixels call, saving and restoring the pack state around it.
 */
#include "hardware_render/gl/gl_framebuffer.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "common/diagnostics.hpp"

namespace lk {

namespace {

// Turns a binding read back through glGetIntegerv into the unsigned object name that the bind
// calls take.
std::uint32_t as_name(GLint value) {
    return static_cast<std::uint32_t>(value);
}

// Pack state of desktop GL and GLES 3 (GLES 2 has none of it).
constexpr GLenum kPackRowLength = 0x0D02;
constexpr GLenum kPackSkipRows = 0x0D03;
constexpr GLenum kPackSkipPixels = 0x0D04;
constexpr GLenum kPixelPackBuffer = 0x88EB;
constexpr GLenum kPixelPackBufferBinding = 0x88ED;

// The first pending error, after taking them all (some drivers keep one
// flag per kind of error).
GLenum take_errors(const Gles2EntryPoints& gl) {
    const GLenum first = gl.glGetError();
    // The body is empty: the condition only discards errors after the first, stopping at the first
    // GL_NO_ERROR or after 16 more calls, so a context that reports an error on every call cannot
    // keep it looping; when the first call finds no error, nothing more is called.
    for (int i = 0; first != GL_NO_ERROR && i < 16 && gl.glGetError() != GL_NO_ERROR; ++i) {
    }
    return first;
}

// Pack state a core may have left behind, set to what our read needs and put
// back afterwards: a row length or skips would place rows beyond our buffer,
// and a bound pack buffer would take the pixels instead of it. A context
// without this state fails the queries, and then nothing is touched.
class PackStateForRead {
  public:
    // The pack alignment is saved and set to 1 unconditionally; the row length, skips and pack
    // buffer binding are tried next and only judged by the errors they leave.
    explicit PackStateForRead(const Gles2EntryPoints& gl) : gl_(gl) {
        gl_.glGetIntegerv(GL_PACK_ALIGNMENT, &alignment_);
        gl_.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl_.glGetIntegerv(kPackRowLength, &row_length_);
        gl_.glGetIntegerv(kPackSkipRows, &skip_rows_);
        gl_.glGetIntegerv(kPackSkipPixels, &skip_pixels_);
        gl_.glGetIntegerv(kPixelPackBufferBinding, &pack_buffer_);
        // Any error from these calls ends the extended handling, and take_errors has drained it,
        // so it cannot fail the capture check that runs after the read.
        extended_ = take_errors(gl_) == GL_NO_ERROR;
        if (extended_) {
            gl_.glPixelStorei(kPackRowLength, 0);
            gl_.glPixelStorei(kPackSkipRows, 0);
            gl_.glPixelStorei(kPackSkipPixels, 0);
            gl_.glBindBuffer(kPixelPackBuffer, 0);
        }
    }
    PackStateForRead(const PackStateForRead&) = delete;
    PackStateForRead& operator=(const PackStateForRead&) = delete;
    // The extended state is put back only when it was read successfully; otherwise its fields
    // still hold their defaults.
    ~PackStateForRead() {
        gl_.glPixelStorei(GL_PACK_ALIGNMENT, alignment_);
        if (extended_) {
            gl_.glPixelStorei(kPackRowLength, row_length_);
            gl_.glPixelStorei(kPackSkipRows, skip_rows_);
            gl_.glPixelStorei(kPackSkipPixels, skip_pixels_);
            gl_.glBindBuffer(kPixelPackBuffer, as_name(pack_buffer_));
        }
    }

  private:
    const Gles2EntryPoints& gl_;
    // Starts at 4, GL's initial pack alignment, which is what the destructor writes back if the
    // query leaves it unwritten.
    GLint alignment_ = 4;
    GLint row_length_ = 0;
    GLint skip_rows_ = 0;
    GLint skip_pixels_ = 0;
    GLint pack_buffer_ = 0;
    bool extended_ = false;
};

}  // namespace

// GL sizes are signed, so a width or height is checked here before it reaches a GL call that takes
// GLint or GLsizei.
Result<std::int32_t> u32_to_i32(std::uint32_t value, std::string_view label) {
    if (value > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        return fail(fmt::format("{} is too large: {}", label, value));
    }
    return static_cast<std::int32_t>(value);
}

Result<GlFramebuffer> GlFramebuffer::create(std::shared_ptr<Gles2Bindings> gl, std::uint32_t width,
                                            std::uint32_t height, bool depth) {
    // The name must exist before resize, which binds fbo_ and attaches to it; if resize fails,
    // this local object's destructor deletes the name and any attachments on the way out.
    GlFramebuffer framebuffer(std::move(gl), depth);
    GLuint fbo = 0;
    framebuffer.gl_->api().glGenFramebuffers(1, &fbo);
    framebuffer.fbo_ = fbo;
    if (auto created = framebuffer.resize(width, height); !created) {
        return fail(std::move(created.error()));
    }
    return framebuffer;
}

// Each GL name is zeroed in the source, so only one object ever deletes it; the moved-from object
// also loses gl_, and its release then returns at once.
GlFramebuffer::GlFramebuffer(GlFramebuffer&& other) noexcept
    : gl_(std::move(other.gl_)),
      fbo_(std::exchange(other.fbo_, 0)),
      texture_(std::exchange(other.texture_, 0)),
      renderbuffer_(std::exchange(other.renderbuffer_, 0)),
      width_(other.width_),
      height_(other.height_),
      depth_(other.depth_),
      core_errors_cleared_(other.core_errors_cleared_) {}

GlFramebuffer& GlFramebuffer::operator=(GlFramebuffer&& other) noexcept {
    if (this != &other) {
        // Deletes this object's own names before taking the other's; a self-move is skipped so it
        // does not delete the names it would keep.
        release();
        gl_ = std::move(other.gl_);
        fbo_ = std::exchange(other.fbo_, 0);
        texture_ = std::exchange(other.texture_, 0);
        renderbuffer_ = std::exchange(other.renderbuffer_, 0);
        width_ = other.width_;
        height_ = other.height_;
        depth_ = other.depth_;
        core_errors_cleared_ = other.core_errors_cleared_;
    }
    return *this;
}

GlFramebuffer::~GlFramebuffer() {
    release();
}

void GlFramebuffer::release() {
    // A moved-from object has no bindings and owns no names; names are exchanged to 0, so a second
    // release deletes nothing.
    if (gl_ == nullptr) {
        return;
    }
    if (const GLuint fbo = std::exchange(fbo_, 0); fbo != 0) {
        gl_->api().glDeleteFramebuffers(1, &fbo);
    }
    delete_attachments(std::exchange(texture_, 0), std::exchange(renderbuffer_, 0));
}

void GlFramebuffer::delete_attachments(std::uint32_t texture, std::uint32_t renderbuffer) {
    const Gles2EntryPoints& gl = gl_->api();
    if (texture != 0) {
        gl.glDeleteTextures(1, &texture);
    }
    if (renderbuffer != 0) {
        gl.glDeleteRenderbuffers(1, &renderbuffer);
    }
}

void GlFramebuffer::attach(std::uint32_t texture, std::uint32_t renderbuffer) {
    const Gles2EntryPoints& gl = gl_->api();
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    if (depth_) {
        gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                     renderbuffer);
    }
}

void GlFramebuffer::clear_core_errors(std::string_view operation) {
    // A lost context may report an error on every call: stop after a few.
    constexpr int kMostPendingErrors = 16;
    const Gles2EntryPoints& gl = gl_->api();
    GLenum first = GL_NO_ERROR;
    std::uint64_t taken = 0;
    // Takes at most kMostPendingErrors errors per call, keeping only the first code for the log
    // line.
    for (int i = 0; i < kMostPendingErrors; ++i) {
        const GLenum code = gl.glGetError();
        if (code == GL_NO_ERROR) {
            break;
        }
        if (taken++ == 0) {
            first = code;
        }
    }
    if (taken == 0) {
        return;
    }
    const std::uint64_t before = core_errors_cleared_;
    core_errors_cleared_ += taken;
    // Logs on the first cleared error and whenever the running total crosses a multiple of the
    // interval: with 299 cleared and 2 more taken the total becomes 301, 299 / 300 = 0 differs
    // from 301 / 300 = 1, so a line is written.
    if (before == 0 ||
        before / kCoreErrorLogInterval != core_errors_cleared_ / kCoreErrorLogInterval) {
        runner_debug(
            "Hardware render core left GL error 0x{:04x} pending before {}; cleared "
            "(coreGlErrors={})",
            first, operation, core_errors_cleared_);
    }
}

Status GlFramebuffer::check_gl_error(std::string_view operation) const {
    const Gles2EntryPoints& gl = gl_->api();
    // take_errors drains every pending error, so the core never finds one of ours, and the first
    // one names the failure.
    const GLenum code = take_errors(gl);
    if (code == GL_NO_ERROR) {
        return {};
    }
    return fail(fmt::format("{} failed with GL error 0x{:04x}", operation, code));
}

Status GlFramebuffer::resize(std::uint32_t width, std::uint32_t height) {
    const auto gl_width = u32_to_i32(width, "framebuffer width");
    if (!gl_width) {
        return fail(gl_width.error());
    }
    const auto gl_height = u32_to_i32(height, "framebuffer height");
    if (!gl_height) {
        return fail(gl_height.error());
    }
    clear_core_errors("resizing the framebuffer");
    const Gles2EntryPoints& gl = gl_->api();

    // The core's current bindings are read first; the calls below change them, and they are put
    // back before returning.
    GLint saved_framebuffer = 0;
    GLint saved_texture = 0;
    GLint saved_renderbuffer = 0;
    gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved_framebuffer);
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved_texture);
    gl.glGetIntegerv(GL_RENDERBUFFER_BINDING, &saved_renderbuffer);

    GLuint texture = 0;
    GLuint renderbuffer = 0;
    gl.glGenTextures(1, &texture);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // A null data pointer allocates the texture's storage without uploading any pixels.
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, *gl_width, *gl_height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    nullptr);
    if (depth_) {
        gl.glGenRenderbuffers(1, &renderbuffer);
        gl.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, *gl_width, *gl_height);
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    attach(texture, renderbuffer);
    const GLenum status = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // A complete framebuffer still fails when any of the calls above raised a GL error.
    Status result =
        status == GL_FRAMEBUFFER_COMPLETE
            ? check_gl_error("create GL framebuffer")
            : fail(fmt::format("GL framebuffer is incomplete: status=0x{:04x}", status));
    // By default the old attachments are retired; on failure the new ones are, so exactly one set
    // is deleted.
    std::uint32_t retired_texture = texture_;
    std::uint32_t retired_renderbuffer = renderbuffer_;
    if (result) {
        texture_ = texture;
        renderbuffer_ = renderbuffer;
        width_ = width;
        height_ = height;
    } else {
        // The framebuffer object is still bound, so the old attachments go back on; on first
        // creation they are 0, which leaves it with nothing attached.
        attach(texture_, renderbuffer_);
        retired_texture = texture;
        retired_renderbuffer = renderbuffer;
    }
    delete_attachments(retired_texture, retired_renderbuffer);
    // A binding of a name deleted here would bring back an empty object.
    const auto unless_retired = [](GLint saved, std::uint32_t retired) {
        // Example: the core had texture 7 bound and 7 was just deleted, so 0 is bound instead; a
        // saved name that was not retired is bound again unchanged.
        return retired != 0 && as_name(saved) == retired ? 0u : as_name(saved);
    };
    gl.glBindFramebuffer(GL_FRAMEBUFFER, as_name(saved_framebuffer));
    gl.glBindTexture(GL_TEXTURE_2D, unless_retired(saved_texture, retired_texture));
    gl.glBindRenderbuffer(GL_RENDERBUFFER,
                          unless_retired(saved_renderbuffer, retired_renderbuffer));
    return result;
}

Result<VideoFrame> GlFramebuffer::read_frame(std::uint32_t width, std::uint32_t height) {
    // Example: asked for 640 × 0 with a 480 × 272 framebuffer, this reads 480 × 1; a framebuffer
    // of width 0 still reads at least one column.
    const std::uint32_t read_width = std::clamp<std::uint32_t>(width, 1, std::max(width_, 1u));
    const std::uint32_t read_height = std::clamp<std::uint32_t>(height, 1, std::max(height_, 1u));
    // Compares the sizes asked for, not the clamped ones, so a request larger than the framebuffer
    // grows it even though this frame is read at the old size.
    const bool undersized = width_ < width || height_ < height;
    const auto gl_width = u32_to_i32(read_width, "read width");
    if (!gl_width) {
        return fail(gl_width.error());
    }
    const auto gl_height = u32_to_i32(read_height, "read height");
    if (!gl_height) {
        return fail(gl_height.error());
    }
    // Multiplies in size_t so that large sizes cannot wrap around in 32 bits.
    const std::size_t row_bytes = std::size_t{read_width} * 4;
    const std::size_t size = row_bytes * read_height;
    // Read straight into the frame's own bytes (one allocation per frame:
    // a second buffer of this size would double the fresh pages touched).
    auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);

    clear_core_errors("capture");
    const Gles2EntryPoints& gl = gl_->api();
    GLint saved_framebuffer = 0;
    gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved_framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    {
        // The block ends before the framebuffer binding is restored, so the pack state goes back
        // first.
        const PackStateForRead pack_state(gl);
        gl.glReadPixels(0, 0, *gl_width, *gl_height, GL_RGBA, GL_UNSIGNED_BYTE, bytes.get());
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, as_name(saved_framebuffer));
    // Checks after the binding is restored, so an error from any call since clear_core_errors
    // fails the read before any resize.
    if (auto checked = check_gl_error("capture GL framebuffer"); !checked) {
        return fail(std::move(checked.error()));
    }
    // Growing after the read keeps this frame from the attachments the core drew into; a failed
    // grow fails the whole capture.
    if (undersized) {
        if (auto grown = resize(std::max(width_, width), std::max(height_, height)); !grown) {
            return fail(std::move(grown.error()));
        }
    }

    // GL's first row is the bottom one: flip in place, then make every pixel
    // opaque.
    for (std::size_t top = 0, bottom = read_height - 1; top < bottom; ++top, --bottom) {
        std::swap_ranges(bytes.get() + top * row_bytes, bytes.get() + (top + 1) * row_bytes,
                         bytes.get() + bottom * row_bytes);
    }
    // Byte 3 of each 4-byte RGBA pixel is its alpha.
    for (std::size_t alpha = 3; alpha < size; alpha += 4) {
        bytes[alpha] = 255;
    }

    VideoFrame frame;
    frame.pixel_format = PixelFormat::rgba8888;
    frame.data = PixelBuffer::from_array(std::move(bytes), size);
    // Rows are tightly packed, so the pitch is exactly the width times 4 bytes.
    frame.pitch = row_bytes;
    frame.width = read_width;
    frame.height = read_height;
    return frame;
}

}  // namespace lk
