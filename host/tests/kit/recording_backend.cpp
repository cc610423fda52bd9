/*
 * Swaps its own static functions into one row of synth_backends and puts the saved ones back at
 * the end. Those functions get no object argument, so they find the recorder through active_,
 * which holds one recorder at a time.
 */
#include "host/tests/kit/recording_backend.hpp"

namespace mac::test {

RecordingBackend::RecordingBackend(int32_t kind, int16_t level)
    : kind_(kind),
      saved_midi_in_(synth_backends[kind].midi_in),
      saved_render_(synth_backends[kind].render),
      level_(level) {
    // Set before the row is patched, because midi_in and render use active_ without a check.
    active_ = this;
    synth_backends[kind_].midi_in = &midi_in;
    synth_backends[kind_].render = &render;
    synth_backends[kind_].ready = 1;
}

RecordingBackend::~RecordingBackend() {
    synth_backends[kind_].ready = 0;
    synth_backends[kind_].midi_in = saved_midi_in_;
    synth_backends[kind_].render = saved_render_;
    active_ = nullptr;
}

std::vector<std::vector<uint8_t>> RecordingBackend::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

void RecordingBackend::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
}

void RecordingBackend::midi_in(const unsigned char* bytes, int length) {
    std::lock_guard<std::mutex> lock(active_->mutex_);
    active_->messages_.emplace_back(bytes, bytes + length);
}

void RecordingBackend::render(int16_t* out, int frames) {
    const int16_t level = active_->level_.load();
    // A frame is two samples, so 3 frames fill out[0] to out[5].
    for (int i = 0; i < 2 * frames; ++i) out[i] = level;
    active_->frames_ += static_cast<uint64_t>(frames);
}

}  // namespace mac::test
