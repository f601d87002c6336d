/*
 * Resolves the fixed set of GL entry points the runner calls from the first candidate library that
 * opens, and answers lookups of any other symbol by name from that same library.
 * load_with_candidates fills a Gles2EntryPoints through a table of name and field pairs and keeps
 * the library open inside the returned bindings.
 */
#include "hardware_render/gl/gles2_bindings.hpp"

#include <dlfcn.h>

#include <array>
#include <cstring>

namespace lk {

Result<std::shared_ptr<Gles2Bindings>> Gles2Bindings::load_with_candidates(
    std::string_view label, std::span<const char* const> candidates) {
    auto library = open_first_dynamic_library(label, candidates);
    if (!library) {
        return fail(std::move(library.error()));
    }
    Gles2EntryPoints e;
    // Each slot pairs a symbol name with the field of e that receives its address; the 22 entries
    // cover all 22 fields of Gles2EntryPoints.
    const std::array<DynamicSymbolSlot, 22> slots{{
        {"glBindBuffer", &e.glBindBuffer},
        {"glBindFramebuffer", &e.glBindFramebuffer},
        {"glBindRenderbuffer", &e.glBindRenderbuffer},
        {"glBindTexture", &e.glBindTexture},
        {"glCheckFramebufferStatus", &e.glCheckFramebufferStatus},
        {"glDeleteFramebuffers", &e.glDeleteFramebuffers},
        {"glDeleteRenderbuffers", &e.glDeleteRenderbuffers},
        {"glDeleteTextures", &e.glDeleteTextures},
        {"glFinish", &e.glFinish},
        {"glFlush", &e.glFlush},
        {"glFramebufferRenderbuffer", &e.glFramebufferRenderbuffer},
        {"glFramebufferTexture2D", &e.glFramebufferTexture2D},
        {"glGenFramebuffers", &e.glGenFramebuffers},
        {"glGenRenderbuffers", &e.glGenRenderbuffers},
        {"glGenTextures", &e.glGenTextures},
        {"glGetError", &e.glGetError},
        {"glGetIntegerv", &e.glGetIntegerv},
        {"glPixelStorei", &e.glPixelStorei},
        {"glReadPixels", &e.glReadPixels},
        {"glRenderbufferStorage", &e.glRenderbufferStorage},
        {"glTexImage2D", &e.glTexImage2D},
        {"glTexParameteri", &e.glTexParameteri},
    }};
    // A single symbol that does not resolve fails the whole load.
    if (auto resolved = resolve_dynamic_symbols(*library, slots); !resolved) {
        return fail(std::move(resolved.error()));
    }
    // The library moves into the bindings, which keeps it open for as long as they live.
    return std::make_shared<Gles2Bindings>(e, std::move(*library));
}

HardwareProcAddress Gles2Bindings::proc_address(const char* name) const {
    // Bindings made without a library answer null for every name.
    if (name == nullptr || library_ == nullptr) {
        return nullptr;
    }
    void* address = ::dlsym(library_.get(), name);
    HardwareProcAddress function = nullptr;
    // Copies the bytes of the data pointer into a function pointer, a conversion that static_cast
    // cannot make.
    std::memcpy(&function, &address, sizeof function);
    return function;
}

}  // namespace lk
