/*
 * Detaches stuck runtime threads and keeps their shared watches in one mutex-guarded list, reached
 * through a single function-local instance.
 */
#include "runtime/abandoned_runtimes.hpp"

#include <algorithm>

namespace lk {

void AbandonedRuntimes::adopt(RuntimeThread thread, std::shared_ptr<RuntimeWatch> watch) {
    thread.detach();
    const std::lock_guard lock(mutex_);
    running_.push_back(std::move(watch));
}

bool AbandonedRuntimes::any_running() {
    const std::lock_guard lock(mutex_);
    // Ended watches are dropped only here, on each query.
    std::erase_if(running_, [](const auto& watch) { return watch->ended(); });
    return !running_.empty();
}

AbandonedRuntimes& abandoned_runtimes() {
    static AbandonedRuntimes runtimes;
    return runtimes;
}

}  // namespace lk
