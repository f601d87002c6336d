/*
 * Lets the runtime thread publish the outermost core call it is in without a lock, while other
 * threads read it. A mutex and a condition variable carry the ended and given-up states. A
 * thread-local pointer set by ThreadBinding ties each CoreCallScope to its thread's watch. The
 * binding's destructor clears that pointer and marks the thread ended.
 */
#include "runtime/runtime_watch.hpp"

namespace lk {

namespace {

// The runtime thread's own watch, set by its binding.
thread_local RuntimeWatch* bound_watch = nullptr;

}  // namespace

std::optional<RuntimeWatch::CoreCall> RuntimeWatch::current_call() const {
    // This acquire load pairs with the release store in enter, so the name stored just before that
    // store is visible too; a start of zero means no call.
    const Clock::rep started = call_started_.load(std::memory_order_acquire);
    if (started == 0) {
        return std::nullopt;
    }
    return CoreCall{call_name_.load(std::memory_order_relaxed),
                    Clock::time_point(Clock::duration(started))};
}

void RuntimeWatch::give_up() {
    {
        const std::lock_guard lock(mutex_);
        // Both are set under the lock so that wait_for_end's predicate cannot miss the change; the
        // atomic copy lets given_up() answer without locking.
        given_up_ = true;
        given_up_flag_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
}

bool RuntimeWatch::ended() const {
    const std::lock_guard lock(mutex_);
    return ended_;
}

RuntimeWatch::End RuntimeWatch::wait_for_end() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ || given_up_; });
    return ended_ ? End::ended : End::given_up;
}

void RuntimeWatch::enter(const char* name) {
    // Only the step from depth 0 to 1 publishes; nested calls just count, so the outermost call's
    // name and start stay in place.
    if (call_depth_++ != 0) {
        return;
    }
    call_name_.store(name, std::memory_order_relaxed);
    // A clock count of exactly 0 would read as "no call"; it cannot occur
    // after boot, but costs nothing to rule out.
    const Clock::rep now = Clock::now().time_since_epoch().count();
    call_started_.store(now == 0 ? 1 : now, std::memory_order_release);
}

void RuntimeWatch::leave() {
    // Only the outermost leave clears the start, ending the published call.
    if (--call_depth_ == 0) {
        call_started_.store(0, std::memory_order_release);
    }
}

void RuntimeWatch::mark_ended() {
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

RuntimeWatch::ThreadBinding::ThreadBinding(std::shared_ptr<RuntimeWatch> watch)
    : watch_(std::move(watch)) {
    bound_watch = watch_.get();
}

RuntimeWatch::ThreadBinding::~ThreadBinding() {
    bound_watch = nullptr;
    watch_->mark_ended();
}

RuntimeWatch* RuntimeWatch::of_this_thread() {
    return bound_watch;
}

bool RuntimeWatch::given_up_on_this_thread() {
    return bound_watch != nullptr && bound_watch->given_up();
}

CoreCallScope::CoreCallScope(const char* name) : watch_(bound_watch) {
    if (watch_ != nullptr) {
        watch_->enter(name);
    }
}

CoreCallScope::~CoreCallScope() {
    if (watch_ != nullptr) {
        watch_->leave();
    }
}

}  // namespace lk
