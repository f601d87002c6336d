/*
 * Starts a body on its own thread and records an abnormal end in a flag shared with that thread,
 * which is read back after joining.
 */
#include "runtime/runtime_thread.hpp"

#include "common/thread_top_level.hpp"

namespace lk {

RuntimeThread::RuntimeThread(std::move_only_function<void()> body)
    : panicked_(std::make_shared<std::atomic<bool>>(false)) {
    // The thread keeps its own share of the flag, so the flag outlives this object once the thread
    // is detached.
    thread_ = std::thread([panicked = panicked_, run = std::move(body)]() mutable {
        run_thread_top_level(
            "runtime thread", run, [&] { panicked->store(true, std::memory_order_release); },
            "the thread was ended while running the core");
    });
}

bool RuntimeThread::join_and_check_panicked() {
    if (!thread_.joinable()) {
        return false;
    }
    thread_.join();
    return panicked_->load(std::memory_order_acquire);
}

void RuntimeThread::detach() {
    if (thread_.joinable()) {
        thread_.detach();
    }
}

}  // namespace lk
