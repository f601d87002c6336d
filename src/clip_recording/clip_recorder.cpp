/*
 * Starts and stops the clip recording worker thread and feeds it from the runtime thread. start
 * clears and recreates the cache directory, builds a control channel and a bounded data channel,
 * and launches the worker. Frames and audio go onto the data channel with try_send, so a full
 * channel drops them. Requests go onto the control channel, and a request that cannot be queued is
 * answered at once. The atomic recording flag is shared with the worker, and the recorder reads it
 * before sending frames.
 */
#include "clip_recording/clip_recorder.hpp"

#include "clip_recording/clip_file_io.hpp"
#include "clip_recording/clip_recording_worker.hpp"
#include "common/thread_top_level.hpp"

namespace lk {

Result<ClipRecorder> ClipRecorder::start(ClipRecorderConfig config, std::uint32_t sample_rate,
                                         double frames_per_second) {
    // Segments left from an earlier run are deleted before recording starts.
    remove_clip_tree(config.cache_directory);
    if (auto created = create_clip_directories(config.cache_directory); !created) {
        return fail(std::move(created.error()));
    }
    auto [control_sender, control_receiver] = make_channel<ClipRecordingControlMessage>();
    auto [data_sender, data_receiver] =
        make_bounded_channel<ClipRecordingDataMessage>(kClipDataChannelCapacity);
    // frame_interval_ is the reciprocal of this rate, e.g. 30 per second gives about 33.3 ms.
    const double capture_rate = clip_capture_rate(frames_per_second, config.high_quality);

    ClipRecorder recorder;
    recorder.control_sender_ = std::move(control_sender);
    recorder.data_sender_ = std::move(data_sender);
    recorder.frame_interval_ = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / capture_rate));
    // The flag starts true only when the encoder exists and the replay buffer is on; after that
    // the worker keeps it up to date.
    recorder.recording_active_ = std::make_shared<std::atomic<bool>>(
        clip_encoder_available(config) && config.replay_buffer_enabled);
    try {
        recorder.worker_ = std::thread([config = std::move(config),
                                        control = std::move(control_receiver),
                                        data = std::move(data_receiver), sample_rate, capture_rate,
                                        active = recorder.recording_active_]() mutable {
            run_thread_top_level(
                "clip recording worker",
                [&] {
                    ClipRecordingWorker worker(std::move(config), std::move(control),
                                               std::move(data), sample_rate, capture_rate, active);
                    worker.run();
                },
                [&] { active->store(false, std::memory_order_release); });
        });
    } catch (const std::system_error& error) {
        // A thread that cannot start is reported as an I/O error, and no recorder is returned.
        return fail(Error(error.code().message(), ErrorKind::io));
    }
    return recorder;
}

ClipRecorder::~ClipRecorder() {
    shutdown();
}

void ClipRecorder::queue_video_frame(VideoFrame frame) {
    // Frames are only sent while the shared flag says the worker records, which saves copying
    // frames the worker would discard.
    if (recording_active()) {
        (void)data_sender_.try_send(clip_recording_data::Video{std::move(frame)});
    }
}

// Audio is sent regardless of the flag; the worker itself discards it when not recording.
void ClipRecorder::queue_audio_batch(AudioSampleBatch batch) {
    (void)data_sender_.try_send(clip_recording_data::Audio{std::move(batch)});
}

void ClipRecorder::send_control_or_reply(ClipRecordingControlMessage message) {
    // The worker closes its queue only when it ends, which this thread causes
    // (shutdown) or which follows a worker failure; what it never takes is
    // answered here or by the worker as it closes.
    if (control_sender_.try_send_or_keep(message) != SendStatus::sent) {
        // try_send_or_keep leaves the message here when it is not sent, so its reply can still be
        // answered.
        reply_clip_worker_unavailable(message);
    }
}

void ClipRecorder::shutdown() {
    // A moved-from or already shut down recorder has no joinable thread, which makes repeated
    // calls and the destructor harmless.
    if (!worker_.joinable()) {
        return;
    }
    (void)control_sender_.send(clip_recording_control::Shutdown{});
    // Joining waits for the worker's own cleanup, including any running encode.
    worker_.join();
    control_sender_.reset();
    data_sender_.reset();
}

}  // namespace lk
