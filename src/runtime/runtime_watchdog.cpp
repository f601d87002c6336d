#include "runtime/runtime_watchdog.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <cstring>

#include <fmt/format.h>

#include "common/diagnostics.hpp"
#include "common/environment.hpp"
#include "protocol/event_output.hpp"

namespace lk {

namespace {

// Long enough that a heavy core's slowest frame (a first frame that compiles
// its shaders, a save state of a large console) never reaches it.
constexpr std::chrono::milliseconds kDefaultStallLimit{10'000};

std::chrono::milliseconds read_core_stall_limit() {
    const auto text = read_env_text("LUMENKITE_CORE_STALL_LIMIT_MS");
    if (!text) {
        return kDefaultStallLimit;
    }
    std::uint32_t milliseconds = 0;
    const char* end = text->data() + text->size();
    const auto [at, error] = std::from_chars(text->data(), end, milliseconds);
    if (error != std::errc{} || at != end || milliseconds == 0) {
        return kDefaultStallLimit;
    }
    return std::chrono::milliseconds(milliseconds);
}

// A tenth of the limit, so a stall is noticed within about 110 % of it,
// without waking more often than 100 times or less often than twice a second.
std::chrono::milliseconds check_interval_for(std::chrono::milliseconds stall_limit) {
    return std::clamp(stall_limit / 10, std::chrono::milliseconds(10),
                      std::chrono::milliseconds(500));
}

}  // namespace

std::chrono::milliseconds core_stall_limit() {
    static const std::chrono::milliseconds limit = read_core_stall_limit();
    return limit;
}

std::string core_stall_message(const std::string& core_id, const char* call,
                               std::chrono::steady_clock::duration stuck_for) {
    const char* name = call != nullptr ? call : "a core call";
    const double seconds = std::chrono::duration<double>(stuck_for).count();
    return fmt::format("Libretro core {} is stuck{}: {} has not returned for {:.1f} seconds.",
                       core_id, std::strcmp(name, "retro_run") == 0 ? " in a frame" : "", name,
                       seconds);
}

RuntimeWatchdog::RuntimeWatchdog(std::shared_ptr<RuntimeWatch> watch, std::string core_id,
                                 std::chrono::milliseconds stall_limit,
                                 RunnerEventEmitterHandle emitter, ChannelCloser commands)
    : watch_(std::move(watch)),
      core_id_(std::move(core_id)),
      stall_limit_(stall_limit),
      check_interval_(check_interval_for(stall_limit)),
      emitter_(std::move(emitter)),
      commands_(std::move(commands)),
      thread_([this] { run(); }) {}

RuntimeWatchdog::~RuntimeWatchdog() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void RuntimeWatchdog::watch_reply(ChannelCloser reply) {
    std::unique_lock lock(mutex_);
    if (gave_up_) {
        lock.unlock();
        reply.close();
        return;
    }
    std::erase_if(replies_, [](const ChannelCloser& each) { return each.expired(); });
    replies_.push_back(std::move(reply));
}

// Unloading may take a heavy core far longer than a frame (joining its own
// threads, writing its caches; over 10 s seen on a busy machine), and nothing
// waits on it but the session's end: it gets six times the limit.
std::chrono::milliseconds RuntimeWatchdog::limit_for(const RuntimeWatch::CoreCall& call) const {
    constexpr int kTeardownFactor = 6;
    const bool teardown = std::string_view(call.name) == "retro_unload_game";
    return teardown ? stall_limit_ * kTeardownFactor : stall_limit_;
}

void RuntimeWatchdog::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        wake_.wait_for(lock, check_interval_);
        if (stop_) {
            return;
        }
        const auto call = watch_->current_call();
        if (!call) {
            continue;
        }
        const auto stuck = std::chrono::steady_clock::now() - call->started;
        if (stuck >= limit_for(*call)) {
            lock.unlock();
            give_up(*call, stuck);
            return;
        }
    }
}

void RuntimeWatchdog::give_up(const RuntimeWatch::CoreCall& call,
                              std::chrono::steady_clock::duration stuck) {
    // Said first, so the shell reads why before any request fails.
    const std::string message = core_stall_message(core_id_, call.name, stuck);
    runner_log("{}", message);
    (void)emit_error_event(*emitter_, error_code::kCommandFailed, message);
    watch_->give_up();
    std::vector<ChannelCloser> replies;
    {
        const std::lock_guard lock(mutex_);
        gave_up_ = true;
        replies.swap(replies_);
    }
    // Queued requests are dropped with their reply slots; the one the stuck
    // thread holds, if any, is closed through its closer.
    commands_.close();
    for (const ChannelCloser& reply : replies) {
        reply.close();
    }
}

}  // namespace lk
