#pragma once

#include <optional>

#include "runtime/libretro_runtime_command.hpp"
#include "runtime/runtime_session.hpp"
#include "runtime/runtime_thread.hpp"

namespace lk {

// The main thread's control of one runtime thread: every record goes on the
// command channel in order; requests wait for their reply without a time
// limit (see runtime_session.hpp). Used by the main thread only.
class LibretroRuntimeHandle final : public RuntimeSession {
  public:
    LibretroRuntimeHandle(CommandSender commands, RuntimeThread thread);
    LibretroRuntimeHandle(LibretroRuntimeHandle&&) noexcept = default;
    LibretroRuntimeHandle& operator=(LibretroRuntimeHandle&&) = delete;
    LibretroRuntimeHandle(const LibretroRuntimeHandle&) = delete;
    LibretroRuntimeHandle& operator=(const LibretroRuntimeHandle&) = delete;
    // Shuts the runtime down and ignores the result.
    ~LibretroRuntimeHandle() override;

    Status send(LibretroRuntimeCommand command) override;
    // Sends Shutdown, waits for the reply and joins the thread.
    Status shutdown() override;

  private:
    CommandSender commands_;
    std::optional<RuntimeThread> thread_;  // taken by the first shutdown
};

}  // namespace lk
