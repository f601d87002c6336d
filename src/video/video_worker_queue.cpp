/*
 * Keeps one frame slot, an in-flight flag and a stop flag under one mutex, and notifies one
 * condition variable on every change. A producer fills the slot, and the worker takes it, which
 * marks it in flight. The worker then clears that mark with `finish_in_flight`, which
 * `wait_until_idle` watches for.
 */
#include "video/video_worker_queue.hpp"

#include <utility>

namespace lk {

std::optional<QueuedVideoFrame> VideoWorkerQueue::replace_pending(QueuedVideoFrame frame) {
    std::optional<QueuedVideoFrame> replaced;
    {
        const std::lock_guard lock(mutex_);
        // The displaced frame goes back to the caller and is released outside the lock.
        replaced = std::exchange(pending_, std::move(frame));
        ready_.notify_all();
    }
    return replaced;
}

bool VideoWorkerQueue::is_busy() const {
    const std::lock_guard lock(mutex_);
    return pending_.has_value() || in_flight_;
}

std::optional<QueuedVideoFrame> VideoWorkerQueue::take_next_frame() {
    std::unique_lock lock(mutex_);
    // A waiting frame is returned even after a stop; nothing comes back only when the slot is
    // empty.
    ready_.wait(lock, [this] { return pending_.has_value() || stop_requested_; });
    std::optional<QueuedVideoFrame> taken = std::exchange(pending_, std::nullopt);
    if (taken) {
        in_flight_ = true;
    }
    return taken;
}

std::optional<QueuedVideoFrame> VideoWorkerQueue::take_next_frame_within(
    std::chrono::milliseconds timeout, bool& stop_requested) {
    std::unique_lock lock(mutex_);
    // Skips the wait when a frame already waits or a stop was already requested.
    if (!pending_.has_value() && !stop_requested_) {
        ready_.wait_for(lock, timeout, [this] { return pending_.has_value() || stop_requested_; });
    }
    // Copied under the lock, so the flag matches the take that returned nothing.
    stop_requested = stop_requested_;
    std::optional<QueuedVideoFrame> taken = std::exchange(pending_, std::nullopt);
    if (taken) {
        in_flight_ = true;
    }
    return taken;
}

void VideoWorkerQueue::finish_in_flight() {
    const std::lock_guard lock(mutex_);
    in_flight_ = false;
    ready_.notify_all();
}

bool VideoWorkerQueue::wait_until_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Also true once a stop is requested, so a flush cannot outwait a stopping worker.
    return ready_.wait_for(
        lock, limit, [this] { return stop_requested_ || (!pending_.has_value() && !in_flight_); });
}

void VideoWorkerQueue::request_stop() {
    const std::lock_guard lock(mutex_);
    stop_requested_ = true;
    ready_.notify_all();
}

}  // namespace lk
