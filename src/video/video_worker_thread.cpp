/*
 * Starts a thread that runs a body through `run_thread_top_level`, which sets the queue's
 * `panicked` flag on failure. `stop` requests a stop on the same queue, joins the thread and turns
 * a set flag into an error.
 */
#include "video/video_worker_thread.hpp"

#include <exception>
#include <utility>

#include "common/thread_top_level.hpp"

namespace lk {

Result<VideoWorkerThread> VideoWorkerThread::start(std::shared_ptr<VideoWorkerQueue> queue,
                                                   std::string_view where,
                                                   std::function<void()> body) {
    VideoWorkerThread worker;
    // The object and the thread each hold a reference, so the queue and its flag outlive whichever
    // ends first.
    worker.queue_ = queue;
    try {
        worker.thread_ = std::thread(
            [queue = std::move(queue), where = std::string(where), body = std::move(body)] {
                run_thread_top_level(
                    where, body, [&] { queue->panicked.store(true, std::memory_order_release); });
            });
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    return worker;
}

Status VideoWorkerThread::stop(std::string_view panic_message) {
    // A thread never started or already joined makes this a no-op.
    if (!thread_.joinable()) {
        return {};
    }
    queue_->request_stop();
    thread_.join();
    // The acquire load pairs with the worker's release store; after the join, a set flag is seen.
    if (queue_->panicked.load(std::memory_order_acquire)) {
        return fail(std::string(panic_message));
    }
    return {};
}

}  // namespace lk
