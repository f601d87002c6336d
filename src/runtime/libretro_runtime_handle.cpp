#include "runtime/libretro_runtime_handle.hpp"

#include <type_traits>

#include "runtime/abandoned_runtimes.hpp"

namespace lk {

namespace {

template <class Command>
struct IsRequest : std::false_type {};
template <class Payload>
struct IsRequest<RuntimeRequest<Payload>> : std::true_type {};

}  // namespace

LibretroRuntimeHandle::LibretroRuntimeHandle(CommandSender commands, RuntimeThread thread,
                                             std::unique_ptr<RuntimeWatchdog> watchdog)
    : commands_(std::move(commands)), thread_(std::move(thread)), watchdog_(std::move(watchdog)) {}

LibretroRuntimeHandle::~LibretroRuntimeHandle() {
    if (!thread_) {
        return;
    }
    (void)shutdown();
    // A runtime that already ended cannot take the Shutdown command; its
    // thread is finished (or finishing) and is joined here.
    if (thread_) {
        (void)end_thread();
    }
}

Status LibretroRuntimeHandle::send(LibretroRuntimeCommand command) {
    if (watchdog_) {
        std::visit(
            [&](auto& record) {
                if constexpr (IsRequest<std::decay_t<decltype(record)>>::value) {
                    watchdog_->watch_reply(record.reply.closer());
                }
            },
            command);
    }
    return send_command(commands_, std::move(command));
}

bool LibretroRuntimeHandle::end_thread() {
    std::optional<RuntimeThread> thread = std::move(thread_);
    thread_.reset();
    if (!thread) {
        return false;
    }
    if (watchdog_ && watchdog_->watch()->wait_for_end() == RuntimeWatch::End::given_up) {
        abandoned_runtimes().adopt(std::move(*thread), watchdog_->watch());
        return false;
    }
    return thread->join_and_check_panicked();
}

Status LibretroRuntimeHandle::shutdown() {
    auto pending = request_later(*this, runtime_command::Shutdown{});
    if (!pending) {
        return fail(std::move(pending.error()));
    }
    Status held = receive_reply(*pending);
    if (thread_ && end_thread()) {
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
