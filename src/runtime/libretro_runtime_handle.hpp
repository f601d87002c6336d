#pragma once

#include <memory>
#include <optional>

#include "runtime/libretro_runtime_command.hpp"
#include "runtime/runtime_session.hpp"
#include "runtime/runtime_thread.hpp"
#include "runtime/runtime_watchdog.hpp"

namespace lk {

// The main thread's control of one runtime thread: every record goes on the
// command channel in order; requests wait for their reply (see
// runtime_session.hpp). With a watchdog, no wait outlasts a core call that is
// stuck: the watchdog closes the channels, and the stuck thread is left behind
// rather than joined. Used by the main thread only.
class LibretroRuntimeHandle final : public RuntimeSession {
  public:
    // Without a watchdog every wait is unbounded.
    LibretroRuntimeHandle(CommandSender commands, RuntimeThread thread,
                          std::unique_ptr<RuntimeWatchdog> watchdog = nullptr);
    LibretroRuntimeHandle(LibretroRuntimeHandle&&) noexcept = default;
    LibretroRuntimeHandle& operator=(LibretroRuntimeHandle&&) = delete;
    LibretroRuntimeHandle(const LibretroRuntimeHandle&) = delete;
    LibretroRuntimeHandle& operator=(const LibretroRuntimeHandle&) = delete;
    // Shuts the runtime down and ignores the result.
    ~LibretroRuntimeHandle() override;

    Status send(LibretroRuntimeCommand command) override;
    // Sends Shutdown, waits for the reply and joins the thread (or leaves it
    // behind when its core call was given up).
    Status shutdown() override;

  private:
    // Joins the thread once it has ended, or hands it to AbandonedRuntimes
    // when the watchdog gave its core call up first. True when it panicked.
    bool end_thread();

    CommandSender commands_;
    std::optional<RuntimeThread> thread_;  // taken by the first shutdown
    // Declared last: stopped before the channel's sender goes.
    std::unique_ptr<RuntimeWatchdog> watchdog_;
};

}  // namespace lk
