/*
 * Stands in for an audio output that plays nothing: configure, set_settings and set_muted only
 * record their arguments, push_samples only counts frames, and every call succeeds.
 */
#include "audio/null_audio_sink.hpp"

#include "common/saturating.hpp"

namespace lk {

Status NullAudioSink::clear() { return {}; }

Status NullAudioSink::configure(const AudioStreamDescriptor& descriptor, AudioPlaybackMode mode) {
    descriptor_ = descriptor;
    mode_ = mode;
    return {};
}

Status NullAudioSink::push_samples(AudioSampleBatch batch) {
    // Saturating addition pins the count at its maximum rather than wrapping.
    frames_pushed_ = saturating_add(frames_pushed_, batch.frames);
    return {};
}

Status NullAudioSink::set_settings(const AudioSinkSettings& settings) {
    settings_ = settings;
    muted_ = settings.muted;
    return {};
}

Status NullAudioSink::set_muted(bool muted) {
    muted_ = muted;
    return {};
}

Status NullAudioSink::stop() { return {}; }

std::unique_ptr<AudioSink> NullAudioSinkFactory::create_audio_sink() {
    return std::make_unique<NullAudioSink>();
}

}  // namespace lk
