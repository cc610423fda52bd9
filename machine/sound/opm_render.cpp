/*
 * Pulls sound on demand: for each output frame it checks whether the resampler lacks input, and
 * only then runs the engine, one sample at a time. Queued records are applied in arrival order
 * just before the sample at their position is made, so register writes keep their timing. The gain
 * is applied after resampling, and the result is added to what the buffer already holds.
 */
#include "machine/sound/opm_render.hpp"

#include <algorithm>
#include <cmath>

#include "machine/sound/opm_record.hpp"
#include "machine/sound/sample_mix.hpp"

namespace tavro {
namespace {

using x68k::OpmRecord;
using x68k::OpmRecordKind;

constexpr uint32_t kQueueMask = OpmRender::kQueueCapacity - 1;
static_assert((OpmRender::kQueueCapacity & kQueueMask) == 0, "the ring index is the low bits");

// Output level v: 10^(-(64 - 4 v) / 40), 2 dB a step with 16 at unity; 0 is silent.
float levelGain(uint8_t level) {
    return level == 0 ? 0.0f : static_cast<float>(std::pow(10.0, -(64.0 - 4.0 * level) / 40.0));
}

}  // namespace

OpmRender& OpmRender::instance() {
    static OpmRender render;
    return render;
}

bool OpmRender::rebuild(char (&error)[160]) {
    engine_.reset();
    read_ = write_ = 0;
    produced_ = 0;
    gain_ = 0.0f;
    // design clears the resampler itself, hence the early return; a failed design leaves the flag
    // false, so the next rebuild tries again.
    if (!designed_) {
        designed_ = resampler_.design(error);
        return designed_;
    }
    resampler_.clear();
    return true;
}

void OpmRender::record(uint64_t bits) {
    // Both counters run freely, and their unsigned difference stays the fill level when they wrap.
    if (pending() < kQueueCapacity) {
        queue_[write_++ & kQueueMask] = bits;
    } else {
        apply(bits);
    }
}

void OpmRender::apply(uint64_t bits) {
    const OpmRecord r = OpmRecord::unpack(bits);
    switch (r.kind) {
        case OpmRecordKind::RegisterWrite:
            engine_.write(r.reg, r.value);
            break;
        case OpmRecordKind::TimerAExpired:
            engine_.timerAExpired();
            break;
        case OpmRecordKind::EngineReset:
            engine_.reset();
            break;
        case OpmRecordKind::OutputLevel:
            gain_ = levelGain(r.value);
            break;
    }
}

// Positions wrap with the produced count: a record is due once its position is not after it.
bool OpmRender::oldestIsDue() const {
    if (pending() == 0) return false;
    const uint32_t position = OpmRecord::unpack(queue_[read_ & kQueueMask]).position;
    // The signed difference survives the wrap: position 2 against 0xFFFFFFFE produced gives 4, not
    // due yet; position 5 with 5 produced gives 0 and is applied before sample 5 is made.
    return static_cast<int32_t>(position - produced_) <= 0;
}

void OpmRender::produceInput() {
    while (resampler_.needsInput()) {
        if (oldestIsDue()) {
            apply(queue_[read_++ & kQueueMask]);
            continue;
        }
        const ym2151::StereoSample s = engine_.generate();
        ++produced_;
        resampler_.push(s.left, s.right);
    }
}

void OpmRender::render(int16_t* buffer, int32_t frames) {
    for (int32_t done = 0; done < frames; done += kChunkFrames) {
        const int32_t n = std::min(kChunkFrames, frames - done);
        renderChunk(buffer ? buffer + 2 * done : nullptr, n);
    }
}

void OpmRender::renderChunk(int16_t* buffer, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
        produceInput();
        const OpmResampler::Frame frame = resampler_.output();
        // Skipping only the mix keeps the engine, the queue and the resampler phase moving in
        // time.
        if (!buffer) continue;
        buffer[2 * i] = x68k::addSaturated(buffer[2 * i], x68k::roundToNearest(frame.left * gain_));
        buffer[2 * i + 1] = x68k::addSaturated(buffer[2 * i + 1], x68k::roundToNearest(frame.right * gain_));
    }
}

}  // namespace tavro
