#pragma once

// One thread per runtime that notices a call into the core that does not come
// back. A call that has run for the stall limit is given up for good: the
// watchdog writes one line on standard error and one `error` event saying that
// the core is stuck, then closes the runtime's command channel (dropping what
// was queued) and every reply slot the main thread handed out, so that each
// pending and later request fails as a lost runtime does. The stuck thread
// itself cannot be stopped; its handle leaves it behind (AbandonedRuntimes).

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.hpp"
#include "protocol/runner_event_emitter.hpp"
#include "runtime/runtime_watch.hpp"

namespace lk {

// LUMENKITE_CORE_STALL_LIMIT_MS: how long one call into the core may run
// before it is given up, as a whole number of milliseconds above 0; otherwise
// (and by default) 10 s. Read once, on the first query.
std::chrono::milliseconds core_stall_limit();

// "Libretro core {core} is stuck in a frame: {call} has not returned for {s}
// seconds." ("is stuck" alone for a call other than retro_run).
std::string core_stall_message(const std::string& core_id, const char* call,
                               std::chrono::steady_clock::duration stuck_for);

class RuntimeWatchdog {
  public:
    // Starts watching `watch`; `commands` closes the runtime's command channel.
    RuntimeWatchdog(std::shared_ptr<RuntimeWatch> watch, std::string core_id,
                    std::chrono::milliseconds stall_limit, RunnerEventEmitterHandle emitter,
                    ChannelCloser commands);
    // Stops the watchdog thread and joins it (it never waits on the core).
    ~RuntimeWatchdog();
    RuntimeWatchdog(const RuntimeWatchdog&) = delete;
    RuntimeWatchdog& operator=(const RuntimeWatchdog&) = delete;

    // A request's reply slot, to close as well when the core is given up (at
    // once when it already was). Called before the request is sent.
    void watch_reply(ChannelCloser reply);

    [[nodiscard]] const std::shared_ptr<RuntimeWatch>& watch() const { return watch_; }

  private:
    void run();
    // How long `call` may take before it is given up.
    [[nodiscard]] std::chrono::milliseconds limit_for(const RuntimeWatch::CoreCall& call) const;
    // Reports the stuck call, gives it up and fails every request.
    void give_up(const RuntimeWatch::CoreCall& call, std::chrono::steady_clock::duration stuck);

    // Fixed at construction.
    const std::shared_ptr<RuntimeWatch> watch_;
    const std::string core_id_;
    const std::chrono::milliseconds stall_limit_;
    const std::chrono::milliseconds check_interval_;
    const RunnerEventEmitterHandle emitter_;
    const ChannelCloser commands_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;                   // guarded by mutex_
    bool gave_up_ = false;                // guarded by mutex_
    std::vector<ChannelCloser> replies_;  // guarded by mutex_; pruned as they expire
    std::thread thread_;                  // started last, joined by the destructor
};

}  // namespace lk
