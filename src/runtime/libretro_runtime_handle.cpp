#include "runtime/libretro_runtime_handle.hpp"

namespace lk {

LibretroRuntimeHandle::LibretroRuntimeHandle(CommandSender commands, RuntimeThread thread)
    : commands_(std::move(commands)), thread_(std::move(thread)) {}

LibretroRuntimeHandle::~LibretroRuntimeHandle() {
    if (!thread_) {
        return;
    }
    (void)shutdown();
    // A runtime that already ended cannot take the Shutdown command; its
    // thread is finished (or finishing) and is joined here.
    if (thread_) {
        (void)thread_->join_and_check_panicked();
    }
}

Status LibretroRuntimeHandle::send(LibretroRuntimeCommand command) {
    return send_command(commands_, std::move(command));
}

Status LibretroRuntimeHandle::shutdown() {
    auto pending = request_later(*this, runtime_command::Shutdown{});
    if (!pending) {
        return fail(std::move(pending.error()));
    }
    Status held = receive_reply(*pending);
    std::optional<RuntimeThread> thread = std::move(thread_);
    thread_.reset();
    if (thread && thread->join_and_check_panicked()) {
        // A runtime that ended before it could answer the Shutdown command was
        // already lost (and reported its end itself): whether its reply channel
        // or its command channel closed first is a matter of timing, so both
        // report the loss, which lets the next session start.
        if (!held && held.error().has_kind(ErrorKind::runtime_lost)) {
            return held;
        }
        return fail(kRuntimeThreadPanicked);
    }
    return held;
}

}  // namespace lk
