/*
 * Streams uncompressed frames to one local client. create opens a non-blocking listener on a
 * loopback port the system picks, makes a token and announces host, port, protocol version,
 * session and token in a rawFrameStreamReady event. It then starts a worker that owns the
 * listener, the token and the shared queue. push_frame hands a frame over only while the worker is
 * idle and otherwise drops it. push_resting_frame instead replaces whatever is waiting. The
 * factory falls back to a PNG frame event sink when create fails.
 */
#include "video/raw_frame_stream_video_sink.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "common/diagnostics.hpp"
#include "common/saturating.hpp"
#include "common/unique_fd.hpp"
#include "protocol/event_payloads.hpp"
#include "video/png_frame_event_video_sink.hpp"
#include "video/raw_frame_message.hpp"
#include "video/raw_frame_stream_token.hpp"
#include "video/raw_frame_stream_worker.hpp"
#include "video/video_worker_queue.hpp"

namespace lk {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLoopbackHost = "127.0.0.1";

struct Listener {
    UniqueFd fd;
    std::uint16_t port = 0;
};

// A non-blocking TCP listener on 127.0.0.1 at a port the system picks.
Result<Listener> listen_on_loopback() {
    // SOCK_CLOEXEC keeps the listening socket from being inherited by programs the process
    // executes.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return fail(Error::from_errno(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back below.
    address.sin_port = 0;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0) {
        return fail(Error::from_errno(errno));
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // Once non-blocking, an accept on this socket with no pending client returns at once instead
    // of waiting.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return fail(Error::from_errno(errno));
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        return fail(Error::from_errno(errno));
    }
    // The port is converted from network to host byte order before it is announced.
    return Listener{std::move(fd), ntohs(bound.sin_port)};
}

}  // namespace

Result<std::unique_ptr<RawFrameStreamVideoSink>> RawFrameStreamVideoSink::create(
    RunnerEventEmitterHandle emitter, std::string session_id, double maximum_frames_per_second,
    RawFrameStreamVideoSinkOptions options) {
    auto listener = listen_on_loopback();
    if (!listener) {
        return fail(std::move(listener.error()));
    }
    auto made_token = new_raw_frame_stream_token();
    if (!made_token) {
        return fail(std::move(made_token.error()));
    }
    std::string token = std::move(*made_token);

    OrderedJson payload;
    to_json(payload, RawFrameStreamReadyEventPayload{
                         .host = std::string(kLoopbackHost),
                         .port = listener->port,
                         .protocol_version = kRawFrameMessageVersion,
                         .session_id = session_id,
                         .token = token,
                     });
    // The announcement comes before the worker starts. Because listen() has already run, a client
    // that connects right away waits in the backlog until the worker accepts it.
    if (auto emitted = emitter->emit_event(event_name::kRawFrameStreamReady, payload); !emitted) {
        return fail(std::move(emitted.error()));
    }

    auto queue = std::make_shared<VideoWorkerQueue>();
    // The worker state is created once and held through a shared pointer inside the callback. It
    // receives the listener descriptor, the token, the queue, the debug flag and the write
    // timeout.
    auto worker = VideoWorkerThread::start(
        queue, "raw frame stream worker",
        [worker_state = std::make_shared<RawFrameStreamWorker>(
             std::move(listener->fd), std::move(token), queue, options.debug_logs,
             options.write_timeout)] { worker_state->run(); });
    // At this point the ready event has already been emitted, and the error is returned to the
    // caller.
    if (!worker) {
        return fail(fmt::format("Failed to start the raw frame stream worker: {}",
                                worker.error().display()));
    }
    return std::unique_ptr<RawFrameStreamVideoSink>(
        new RawFrameStreamVideoSink(std::move(session_id), maximum_frames_per_second,
                                    std::move(options), std::move(queue), std::move(*worker)));
}

RawFrameStreamVideoSink::RawFrameStreamVideoSink(std::string session_id,
                                                 double maximum_frames_per_second,
                                                 RawFrameStreamVideoSinkOptions options,
                                                 std::shared_ptr<VideoWorkerQueue> queue,
                                                 VideoWorkerThread worker)
    : session_id_(std::move(session_id)),
      options_(std::move(options)),
      rate_cap_(maximum_frames_per_second),
      queue_(std::move(queue)),
      worker_(std::move(worker)) {}

RawFrameStreamVideoSink::~RawFrameStreamVideoSink() {
    static_cast<void>(stop());
}

bool RawFrameStreamVideoSink::wants_frame() const {
    // Unlike the PNG sink, this also reports false while the worker is busy, because push_frame
    // would drop the frame anyway.
    return !stopped_ && rate_cap_.allows(options_.clock()) && !queue_->is_busy();
}

Status RawFrameStreamVideoSink::push_frame(VideoFrame frame) {
    if (stopped_) {
        return {};
    }
    const Clock::time_point now = options_.clock();
    if (!rate_cap_.allows(now)) {
        return {};
    }
    // The watch is taken first because `frame` is moved inside the callback, which builds the
    // queued record only when the offer succeeds.
    PixelBuffer::Watch pixels = frame.data.watch();
    const bool taken = queue_->offer_if_idle([&] { return queued(std::move(frame)); });
    if (!taken) {
        return {};  // the worker is busy: this frame is dropped, not queued behind
    }
    // The index, the resting-frame watch and the rate cap advance only for a frame that was taken.
    // Frames dropped while the worker is busy use no index, so delivered indices run 0, 1, 2
    // without gaps.
    last_accepted_ = std::move(pixels);
    saturating_increment(next_frame_index_);
    rate_cap_.record_accepted(now);
    return {};
}

Status RawFrameStreamVideoSink::push_resting_frame(VideoFrame frame) {
    if (stopped_ || frame.data.is(last_accepted_)) {
        return {};
    }
    // Waits behind the frame in flight instead of being dropped.
    last_accepted_ = frame.data.watch();
    // The optional returned by replace_pending is a temporary that is destroyed at the end of this
    // statement, releasing any frame it replaced.
    queue_->replace_pending(queued(std::move(frame)));
    // Resting frames bypass the rate cap and do not record an acceptance, but they do use an
    // index.
    saturating_increment(next_frame_index_);
    return {};
}

Status RawFrameStreamVideoSink::flush(std::chrono::milliseconds limit) {
    if (!stopped_) {
        queue_->wait_until_idle(limit);
    }
    return {};
}

QueuedVideoFrame RawFrameStreamVideoSink::queued(VideoFrame frame) const {
    // The record carries the current index. The callers advance the counter only after the frame
    // is taken.
    return QueuedVideoFrame{
        .frame = std::move(frame),
        .session_id = session_id_,
        .queued_at = Clock::now(),
        .frame_index = next_frame_index_,
    };
}

Status RawFrameStreamVideoSink::set_maximum_frames_per_second(double fps) {
    rate_cap_.set_maximum_frames_per_second(fps);
    return {};
}

Status RawFrameStreamVideoSink::stop() {
    stopped_ = true;
    return worker_.stop("Raw frame stream worker panicked.");
}

RawFrameStreamVideoSinkFactory::RawFrameStreamVideoSinkFactory(RunnerEventEmitterHandle emitter,
                                                               double maximum_frames_per_second)
    : emitter_(std::move(emitter)), maximum_frames_per_second_(maximum_frames_per_second) {}

std::unique_ptr<VideoSink> RawFrameStreamVideoSinkFactory::create_video_sink(
    const VideoSinkConfig& config) {
    // create is called with default options, including the 250 ms write timeout.
    auto sink =
        RawFrameStreamVideoSink::create(emitter_, config.session_id, maximum_frames_per_second_);
    if (sink) {
        return std::move(*sink);
    }
    // On failure the error is logged through video_debug, and a PNG frame event sink with the same
    // emitter, session and rate takes its place.
    video_debug("Raw frame stream unavailable; falling back to PNG frame events: {}",
                sink.error().display());
    return std::make_unique<PngFrameEventVideoSink>(emitter_, config.session_id,
                                                    maximum_frames_per_second_);
}

}  // namespace lk
