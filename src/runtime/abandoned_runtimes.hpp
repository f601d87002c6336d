#pragma once

// The runtime threads of this process that were left behind inside a core
// call that never came back. Such a thread cannot be stopped or joined, and it
// still shares the process-wide callback state with any core that would be
// loaded next (the stuck core may call a callback at any time), so while one
// of them runs no new libretro session starts, and the runner does not end
// the ordinary way: returning from main would run the destructors of state the
// thread may still use.

#include <memory>
#include <mutex>
#include <vector>

#include "runtime/runtime_thread.hpp"
#include "runtime/runtime_watch.hpp"

namespace lk {

inline constexpr const char* kCoreStillStuck =
    "A libretro core of an earlier session is still stuck in a frame; restart the runner to "
    "load another game.";

// The exit status of a runner whose standard input ended while a core was
// still stuck (0 and 1 keep the meanings of a normal end and an I/O failure).
inline constexpr int kExitStatusCoreStuck = 3;

class AbandonedRuntimes {
  public:
    // Lets the thread run on without an owner (it ends by itself if its core
    // call ever returns, since its watch says it was given up).
    void adopt(RuntimeThread thread, std::shared_ptr<RuntimeWatch> watch);
    // True while an adopted thread has not ended. Forgets those that have.
    bool any_running();

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<RuntimeWatch>> running_;  // guarded by mutex_
};

// The process's one list, used by the main thread.
AbandonedRuntimes& abandoned_runtimes();

}  // namespace lk
