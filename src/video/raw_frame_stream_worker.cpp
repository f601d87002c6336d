/*
 * Authenticates local TCP connections by a token line and streams queued frames, converted to
 * RGBA, to the single client that passes. `run` polls the listener only while no client is
 * connected. `poll_listener` accepts loopback peers into `pending_`, advances each handshake with
 * non-blocking reads and promotes the first one whose line matches; it rejects all the others.
 * Each taken frame gets a header rebuilt in `prefix_` and is written with a deadline. A failed
 * frame drops the client, so the next loop polls again. Every frame taken from the queue is
 * followed by `finish_in_flight`, whether or not it was sent.
 */
#include "video/raw_frame_stream_worker.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <utility>

#include "common/diagnostics.hpp"
#include "video/pixel_format.hpp"
#include "video/raw_frame_message.hpp"
#include "video/raw_frame_stream_token.hpp"
#include "video/rgba_conversion.hpp"

namespace lk {

namespace {

using Clock = std::chrono::steady_clock;

// Used as the queue wait in `run`; with no client, this is also the gap between listener polls.
constexpr auto kIdlePollInterval = std::chrono::milliseconds(16);
// Counted from the moment a connection is accepted.
constexpr auto kHandshakeTimeout = std::chrono::seconds(2);
// Size of the stack buffer for one `recv`; a token line may arrive over several reads and calls.
constexpr std::size_t kReadBufferSize = 8192;
// A token line longer than this cannot match; the client is refused rather
// than buffered without bound.
constexpr std::size_t kLongestTokenLine = 8192;

bool is_loopback_peer(const sockaddr_storage& peer) {
    if (peer.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (peer.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
        // Only the address ::1 satisfies this macro.
        return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
    }
    // Any other address family is refused.
    return false;
}

Status set_no_delay(int fd) {
    const int on = 1;
    // Without this, the last partial segment of a frame could wait for an acknowledgement before
    // it is sent.
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        return fail(Error::from_errno(errno));
    }
    return {};
}

// Writes both parts completely before `deadline`; retries after signals,
// fails when the deadline passes (with the text of a timed-out write), on a
// closed connection or a write that makes no progress. The socket is
// non-blocking, so no single call can outlast the deadline.
Status write_all(int fd, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                 Clock::time_point deadline) {
    // Gathers prefix and payload so one `sendmsg` can carry both. The const_cast is needed because
    // iovec holds a non-const pointer; sending only reads it.
    std::array<iovec, 2> parts{
        iovec{const_cast<std::uint8_t*>(first.data()), first.size()},
        iovec{const_cast<std::uint8_t*>(second.data()), second.size()},
    };
    std::size_t index = 0;
    while (index < parts.size()) {
        // Skipping empty parts keeps `msg_iov` starting at a part with bytes left. An empty
        // payload still sends the prefix.
        if (parts[index].iov_len == 0) {
            ++index;
            continue;
        }
        msghdr message{};
        message.msg_iov = &parts[index];
        message.msg_iovlen = parts.size() - index;
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
        // MSG_DONTWAIT keeps the call from blocking.
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                return fail(Error::from_errno(errno));
            }
            // Rounded up so that 0.4 ms left polls for 1 ms instead of failing early.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                // EAGAIN stands for the timeout, so the caller sees the text of a timed-out write.
                return fail(Error::from_errno(EAGAIN));
            }
            pollfd writable{.fd = fd, .events = POLLOUT, .revents = 0};
            // Readiness and timeout are not told apart: both loop back to `sendmsg`, and the
            // deadline is checked again when it would block.
            if (::poll(&writable, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
                return fail(Error::from_errno(errno));
            }
            continue;
        }
        if (sent == 0) {
            return fail("failed to write whole buffer");
        }
        // Spreads the sent count over the parts. Example: a 32-byte prefix and a 1000-byte payload
        // with 100 sent leave the prefix empty (index 1) and the payload advanced by 68, with 932
        // bytes left.
        auto left = static_cast<std::size_t>(sent);
        while (left > 0 && index < parts.size()) {
            const std::size_t taken = std::min(left, parts[index].iov_len);
            parts[index].iov_base = static_cast<std::uint8_t*>(parts[index].iov_base) + taken;
            parts[index].iov_len -= taken;
            left -= taken;
            if (parts[index].iov_len == 0) {
                ++index;
            }
        }
    }
    return {};
}

void close_connection(UniqueFd& fd) {
    // An empty descriptor is skipped, so a second call does nothing; the shutdown ends both
    // directions before the descriptor is released.
    if (fd) {
        ::shutdown(fd.get(), SHUT_RDWR);
        fd.reset();
    }
}

}  // namespace

RawFrameStreamWorker::RawFrameStreamWorker(UniqueFd listener, std::string token,
                                           std::shared_ptr<VideoWorkerQueue> queue, bool debug_logs,
                                           std::chrono::milliseconds write_timeout)
    : listener_(std::move(listener)),
      token_(std::move(token)),
      queue_(std::move(queue)),
      debug_logs_(debug_logs),
      write_timeout_(write_timeout),
      summary_(debug_logs, "rawFrameWorker", "Convert") {}

// The connection is closed whether or not debug logging is on; only the log line depends on it.
void RawFrameStreamWorker::reject(UniqueFd& fd, const Error& error) const {
    close_connection(fd);
    if (debug_logs_) {
        log_line(kVideoTag, "Rejected raw frame stream client: {}", error.display());
    }
}

void RawFrameStreamWorker::accept_waiting_connections() {
    // Bounded per round so a flood of connections cannot keep the worker here.
    for (std::size_t round = 0; round < 4 * kMaxPendingHandshakes; ++round) {
        sockaddr_storage peer{};
        socklen_t peer_length = sizeof peer;
        // SOCK_NONBLOCK makes the handshake reads and the frame writes on this connection
        // non-blocking.
        UniqueFd connection(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer),
                                      &peer_length, SOCK_CLOEXEC | SOCK_NONBLOCK));
        // Any accept failure ends the round; EAGAIN and EWOULDBLOCK are the usual empty backlog
        // and are not logged.
        if (!connection) {
            const int error = errno;
            if (error != EAGAIN && error != EWOULDBLOCK && debug_logs_) {
                log_line(kVideoTag, "Raw frame stream accept failed: {}",
                         Error::from_errno(error).display());
            }
            return;
        }
        // Non-loopback peers are closed without a log line.
        if (!is_loopback_peer(peer)) {
            close_connection(connection);
            continue;
        }
        if (auto set = set_no_delay(connection.get()); !set) {
            reject(connection, set.error());
            continue;
        }
        // When the queue is full, the oldest connection makes room: the ninth connection evicts
        // the first.
        if (pending_.size() == kMaxPendingHandshakes) {
            reject(pending_.front().fd, Error("too many pending connections"));
            pending_.pop_front();
        }
        pending_.push_back(
            PendingHandshake{std::move(connection), Clock::now() + kHandshakeTimeout, {}});
    }
}

// Reads until the data would block, the peer closes or a newline arrives. It returns nullopt while
// the line is still incomplete and the deadline has not passed.
std::optional<Status> RawFrameStreamWorker::advance_handshake(PendingHandshake& pending,
                                                              Clock::time_point now) const {
    // The buffer is fresh on each call; the partial line survives between calls in `pending.line`.
    std::array<char, kReadBufferSize> buffer{};
    bool line_ended = false;
    for (;;) {
        const ssize_t got = ::recv(pending.fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            }
            return Status(fail(Error::from_errno(errno)));
        }
        // End of stream counts as the end of the line, so a client may close its side instead of
        // sending a newline.
        if (got == 0) {
            line_ended = true;
            break;
        }
        const std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        const std::size_t newline = chunk.find('\n');
        // With npos this appends the whole chunk. Any bytes after a newline are dropped.
        pending.line.append(chunk.substr(0, newline));
        if (newline != std::string_view::npos) {
            line_ended = true;
            break;
        }
        // Checked after appending, so the line is refused once it exceeds 8192 bytes with no
        // newline seen.
        if (pending.line.size() > kLongestTokenLine) {
            return Status(fail("authentication token mismatch"));
        }
    }
    if (!line_ended) {
        // The deadline applies only while the line is unfinished; a line completed late in this
        // call is still compared.
        if (now >= pending.deadline) {
            return Status(fail(Error::from_errno(EAGAIN)));
        }
        return std::nullopt;
    }
    std::string_view presented = pending.line;
    // Strips a trailing CR, so a line sent as "token\r\n" compares as "token".
    while (!presented.empty() && (presented.back() == '\r' || presented.back() == '\n')) {
        presented.remove_suffix(1);
    }
    if (!raw_frame_stream_token_matches(token_, presented)) {
        return Status(fail("authentication token mismatch"));
    }
    return Status();
}

void RawFrameStreamWorker::poll_listener() {
    accept_waiting_connections();
    const Clock::time_point now = Clock::now();
    // Examined oldest first, so when several are ready in the same round, the oldest becomes the
    // client.
    for (auto it = pending_.begin(); it != pending_.end();) {
        std::optional<Status> settled = advance_handshake(*it, now);
        if (!settled) {
            ++it;
            continue;
        }
        if (!*settled) {
            reject(it->fd, settled->error());
            it = pending_.erase(it);
            continue;
        }
        // The moved-from fd is empty, so erasing the entry does not close the client.
        client_ = std::move(it->fd);
        pending_.erase(it);
        if (debug_logs_) {
            write_diagnostic_line(kVideoTag, "Raw frame stream client connected.");
        }
        // One client at a time: the others connect again once it is gone.
        for (PendingHandshake& other : pending_) {
            // Every remaining connection is rejected, including those not yet examined in this
            // round.
            reject(other.fd, Error("another client is streaming"));
        }
        pending_.clear();
        // Returns at once, because `it` was erased and must not be advanced.
        return;
    }
}

Result<VideoWorkerTimings> RawFrameStreamWorker::send_frame(const QueuedVideoFrame& queued) {
    // Taken before conversion, so `queued_ms` ends where the conversion time begins.
    const Clock::time_point taken_at = Clock::now();
    auto rgba =
        convert_frame_to_tightly_packed_rgba_with_format(queued.frame, queued.frame.pixel_format);
    const Clock::time_point converted_at = Clock::now();
    // The failure is checked after the timestamp, so the conversion time is recorded even on
    // error.
    if (!rgba) {
        return fail(std::move(rgba.error()));
    }
    // Rebuilds the header in the same vector on every frame; the payload length is the converted
    // size.
    if (auto built = build_raw_frame_message_prefix(prefix_,
                                                    RawFrameMessageFields{
                                                        .frame_index = queued.frame_index,
                                                        .width = queued.frame.width,
                                                        .height = queued.frame.height,
                                                        .session_id = queued.session_id,
                                                        .payload_length = rgba->size(),
                                                    });
        !built) {
        return fail(std::move(built.error()));
    }
    const Clock::time_point write_started_at = Clock::now();
    // One deadline covers the whole message, prefix and pixels together.
    if (auto written =
            write_all(client_.get(), prefix_, rgba->bytes(), write_started_at + write_timeout_);
        !written) {
        return fail(std::move(written.error()));
    }
    const Clock::time_point written_at = Clock::now();
    return VideoWorkerTimings{
        .queued_ms = milliseconds_between(queued.queued_at, taken_at),
        .work_ms = milliseconds_between(taken_at, converted_at),
        .emit_ms = milliseconds_between(write_started_at, written_at),
    };
}

void RawFrameStreamWorker::run() {
    for (;;) {
        // While a client streams, new connections stay in the listener's backlog.
        if (!client_) {
            poll_listener();
        }
        bool stop_requested = false;
        std::optional<QueuedVideoFrame> queued =
            queue_->take_next_frame_within(kIdlePollInterval, stop_requested);
        if (!queued) {
            // The loop ends only on an empty take. A frame taken together with a stop is still
            // handled, and the loop ends on the next take.
            if (stop_requested) {
                break;
            }
            continue;
        }
        // With no client, the frame is dropped but still finished below.
        if (client_) {
            const auto timings = send_frame(*queued);
            if (!timings) {
                if (debug_logs_) {
                    log_line(kVideoTag, "Raw frame stream client disconnected: {}",
                             timings.error().display());
                }
                // Any send error drops the client, including a failed conversion or header.
                close_connection(client_);
            } else if (auto text = summary_.record(*timings, Clock::now())) {
                write_diagnostic_line(kVideoTag, *text);
            }
        }
        queued.reset();  // release the pixels before the runtime is told the worker is idle
        // Every take must be paired with this call; otherwise `offer_if_idle` would keep refusing
        // and `wait_until_idle` would wait out its limit.
        queue_->finish_in_flight();
    }
    close_connection(client_);
    for (PendingHandshake& pending : pending_) {
        close_connection(pending.fd);
    }
    pending_.clear();
    listener_.reset();
}

}  // namespace lk
