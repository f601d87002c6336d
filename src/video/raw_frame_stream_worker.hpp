#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/unique_fd.hpp"
#include "video/video_worker_queue.hpp"
#include "video/video_worker_summary.hpp"

namespace lk {

// The worker thread of the raw frame stream: it owns the listening socket and
// at most one authenticated client, takes frames from the queue, converts
// them to RGBA and writes one message per frame. While no client streams, it
// polls the listener about every 16 ms and drops the frames it takes.
//
// Connections that have not yet sent their token are served side by side,
// never one after the other: each has its own 2 s deadline, and at most
// `kMaxPendingHandshakes` wait at once (a new one drops the oldest), so idle
// connections cannot delay a client that authenticates. One frame message is
// written within the write timeout as a whole, so a slow reader holds the
// worker (and a stop) for no longer than that.
class RawFrameStreamWorker {
  public:
    RawFrameStreamWorker(UniqueFd listener, std::string token,
                         std::shared_ptr<VideoWorkerQueue> queue, bool debug_logs,
                         std::chrono::milliseconds write_timeout);

    // Serves until a stop is requested and no frame waits; then closes the
    // client and the listener.
    void run();

    static constexpr std::size_t kMaxPendingHandshakes = 8;

  private:
    // A connection that has not sent its whole token line yet.
    struct PendingHandshake {
        UniqueFd fd;
        std::chrono::steady_clock::time_point deadline;
        std::string line;
    };

    // Accepts the waiting connections and advances every pending handshake.
    void poll_listener();
    void accept_waiting_connections();
    // Reads what the connection has sent. A value when the handshake is
    // settled: success makes it the client; an error rejects it.
    std::optional<Status> advance_handshake(PendingHandshake& pending,
                                            std::chrono::steady_clock::time_point now) const;
    void reject(UniqueFd& fd, const Error& error) const;
    // Converts and writes one frame to the client.
    Result<VideoWorkerTimings> send_frame(const QueuedVideoFrame& queued);

    // Everything is owned by the worker thread; `queue_` has its own lock.
    UniqueFd listener_;
    UniqueFd client_;
    std::deque<PendingHandshake> pending_;
    std::string token_;
    std::shared_ptr<VideoWorkerQueue> queue_;
    bool debug_logs_;
    std::chrono::milliseconds write_timeout_;
    VideoWorkerSummary summary_;
    std::vector<std::uint8_t> prefix_;  // header, session id and label, reused
};

}  // namespace lk
