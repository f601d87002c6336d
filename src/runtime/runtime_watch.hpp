#pragma once

// What a runtime thread shows of itself to the threads that watch it: the call
// into the core it is in (for its watchdog), whether the watchdog gave that
// call up, and when the thread has ended (for its handle and, once given up,
// for the runner's exit).
//
// The runtime thread binds itself to its watch for its whole life
// (RuntimeWatch::ThreadBinding); from then on a CoreCallScope on that thread
// publishes the call it encloses. Publishing costs two atomic stores and a
// clock read per call, no lock: it happens several times per frame.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace lk {

class RuntimeWatch {
  public:
    using Clock = std::chrono::steady_clock;

    // A call into the core that has not returned yet.
    struct CoreCall {
        const char* name = nullptr;  // the entry point, such as "retro_run"
        Clock::time_point started;
    };

    // Any thread: the call in progress, if the thread is inside the core.
    [[nodiscard]] std::optional<CoreCall> current_call() const;

    // The watchdog: gives the call in progress up for good. Wakes wait_for_end().
    void give_up();
    // Any thread: true once the call in progress was given up.
    [[nodiscard]] bool given_up() const { return given_up_flag_.load(std::memory_order_acquire); }
    // Any thread: true once the runtime thread's body has returned (or unwound).
    [[nodiscard]] bool ended() const;

    enum class End { ended, given_up };
    // Waits until the runtime thread has ended or its call was given up,
    // whichever comes first; a runtime that never enters a stuck call ends.
    End wait_for_end();

    // Binds the calling thread (the runtime thread) to `watch` until the
    // binding is dropped, which marks the thread as ended. Declare it first in
    // the thread's body, so that everything the body owns is gone by then.
    class ThreadBinding {
      public:
        explicit ThreadBinding(std::shared_ptr<RuntimeWatch> watch);
        ~ThreadBinding();
        ThreadBinding(const ThreadBinding&) = delete;
        ThreadBinding& operator=(const ThreadBinding&) = delete;

      private:
        std::shared_ptr<RuntimeWatch> watch_;
    };

    // The calling thread's watch: null on threads that are not bound.
    static RuntimeWatch* of_this_thread();
    // True on a bound thread whose call was given up (it came back late).
    static bool given_up_on_this_thread();

  private:
    friend class CoreCallScope;
    // Runtime thread only. Nested calls count as the outermost one.
    void enter(const char* name);
    void leave();
    void mark_ended();

    // Written by the runtime thread, read by any thread. The start is the
    // clock's count since its epoch; 0 while no call is in progress.
    std::atomic<Clock::rep> call_started_{0};
    std::atomic<const char*> call_name_{nullptr};
    std::atomic<bool> given_up_flag_{false};  // mirrors given_up_, read without the lock
    int call_depth_ = 0;                      // owned by the runtime thread

    mutable std::mutex mutex_;
    std::condition_variable changed_;  // notified when ended_ or given_up_ is set
    bool ended_ = false;               // guarded by mutex_
    bool given_up_ = false;            // guarded by mutex_
};

// Marks a call into the core on the calling thread's watch for as long as it
// lives; does nothing on a thread without one (tests driving cores directly).
class CoreCallScope {
  public:
    explicit CoreCallScope(const char* name);
    ~CoreCallScope();
    CoreCallScope(const CoreCallScope&) = delete;
    CoreCallScope& operator=(const CoreCallScope&) = delete;

  private:
    RuntimeWatch* watch_;
};

}  // namespace lk
