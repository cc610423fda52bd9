#include "machine/sound/adpcm.hpp"

#include <algorithm>
#include <cmath>

#include "machine/picoseconds.hpp"
#include "machine/sound/sample_mix.hpp"

namespace x68k {
namespace {

constexpr uint64_t kOutputRate = 48000;
constexpr std::array<uint32_t, 4> kDividers = {1024, 768, 512, 512};
constexpr std::array<int32_t, 8> kStepChange = {-1, -1, -1, -1, 2, 4, 6, 8};
constexpr uint8_t kStatusIdle = 0x80;
// The output stage: a gain of 2^-0.25 and a one-pole high-pass that removes the decoder's DC drift.
constexpr float kOutputGain = 0.8408964f;
constexpr float kHighPassPole = 0.9993455f;

using StepTable = std::array<std::array<int32_t, 16>, Adpcm::kSteps>;

// For step index i the step is d = floor(16 x 1.1^i); a code adds its three magnitude bits' shares of d
// (d, d/2, d/4) and d/8, with bit 3 the sign.
StepTable buildStepTable() {
    StepTable table{};
    for (int32_t i = 0; i < Adpcm::kSteps; ++i) {
        const auto d = static_cast<int32_t>(std::floor(16.0L * std::pow(1.1L, i)));
        for (int32_t code = 0; code < 8; ++code) {
            const int32_t magnitude =
                ((code & 4) ? d : 0) + ((code & 2) ? d / 2 : 0) + ((code & 1) ? d / 4 : 0) + d / 8;
            table[static_cast<size_t>(i)][static_cast<size_t>(code)] = magnitude;
            table[static_cast<size_t>(i)][static_cast<size_t>(code + 8)] = -magnitude;
        }
    }
    return table;
}

const StepTable& stepTable() {
    static const StepTable table = buildStepTable();
    return table;
}

}  // namespace

void Adpcm::setup(Scheduler* scheduler, const Callbacks& callbacks) {
    scheduler_ = scheduler;
    callbacks_ = callbacks;
    slot_ = scheduler->addSlot(&Adpcm::requestEvent, this);
    stepTable();
    reset();
}

void Adpcm::reset() {
    playing_ = false;
    divider_ = 512;
    data_ = 0;
    shift_ = 0;
    written_ = read_ = 0;
    lastValue_ = 0;
    previousInput_ = previousOutput_ = 0.0f;
    sample_ = -2;
    step_ = 0;
    period_ = 64'000'000;
    const uint64_t now = scheduler_->currentTime();
    if (scheduler_->slot(slot_).due == kNever) scheduler_->schedule(slot_, now + 2 * period_, 0);
    nextSample_ = now + period_;
}

uint16_t Adpcm::read(uint32_t, uint16_t) {
    return static_cast<uint16_t>(0xFF00 | (playing_ ? 0 : kStatusIdle));
}

// The chip sits on the odd bytes: the command port and the data port, repeated through the window.
void Adpcm::write(uint32_t index, uint16_t value, uint16_t mask) {
    if ((mask & kLaneOdd) == 0) return;
    catchUp(scheduler_->currentTime());
    const auto byte = static_cast<uint8_t>(value);
    if (index & 1) {
        data_ = byte;
        shift_ = 0;
    } else if ((byte & 1) || !(byte & 2)) {
        playing_ = false;
    } else if (!playing_) {
        start();
    }
}

void Adpcm::start() {
    playing_ = true;
    sample_ = -2;
    step_ = 0;
    shift_ = 0;
}

bool Adpcm::dmaWrite(uint8_t value) {
    catchUp(scheduler_->currentTime());
    data_ = value;
    shift_ = 0;
    return true;
}

void Adpcm::setPortC(uint8_t portC) {
    mute_ = portC & 3;
    const uint32_t divider = kDividers[(portC >> 2) & 3];
    if (divider == divider_) return;
    catchUp(scheduler_->currentTime());
    divider_ = divider;
    changeClock();
}

void Adpcm::setClockSelect(bool fourMhz) {
    if (fourMhz == fourMhz_) return;
    catchUp(scheduler_->currentTime());
    fourMhz_ = fourMhz;
    changeClock();
}

void Adpcm::changeClock() {
    period_ = divider_ * kPsPerSecond / (fourMhz_ ? 4'000'000 : 8'000'000);
    if (scheduler_->slot(slot_).due == kNever) scheduler_->schedule(slot_, scheduler_->currentTime() + 2 * period_, 0);
}

// One request per byte: two nibbles, two sample periods.
void Adpcm::requestEvent(void* context, int32_t, int32_t slot) {
    auto& self = *static_cast<Adpcm*>(context);
    if (self.callbacks_.dmaRequest) {
        self.callbacks_.dmaRequest(self.callbacks_.context, true);
        self.callbacks_.dmaRequest(self.callbacks_.context, false);
    }
    self.scheduler_->schedule(slot, self.scheduler_->currentTime() + 2 * self.period_, 0);
}

void Adpcm::catchUp(uint64_t until) {
    for (; nextSample_ <= until; nextSample_ += period_) {
        if (playing_) {
            decodeNibble();
            recordSample(nextSample_, sample_ << 4);
        } else {
            recordSample(nextSample_, 0);
        }
    }
}

// Low nibble first.
void Adpcm::decodeNibble() {
    const uint32_t code = (data_ >> shift_) & 0xF;
    shift_ ^= 4;
    sample_ = std::clamp(sample_ + stepTable()[static_cast<size_t>(step_)][code], -512, 511);
    step_ = std::clamp(step_ + kStepChange[code & 7], 0, kSteps - 1);
}

void Adpcm::recordSample(uint64_t time, int32_t value) {
    ring_[written_ % kRingEntries] = {time, value};
    ++written_;
    if (written_ - read_ > kRingEntries) read_ = written_ - kRingEntries;
}

// The decoded signal one period before t, interpolated between the samples around it; before the first
// sample, or when the ring has run dry, the last value holds.
int32_t Adpcm::valueAt(uint64_t t) {
    const uint64_t u = t > period_ ? t - period_ : 0;
    while (read_ + 1 < written_ && ring_[(read_ + 1) % kRingEntries].time <= u) ++read_;
    if (read_ >= written_) return lastValue_;
    const Entry& e0 = ring_[read_ % kRingEntries];
    if (e0.time > u) return lastValue_;
    int64_t value = e0.value;
    // Between equal samples, silence above all, the interpolation adds nothing and its division is skipped.
    if (read_ + 1 < written_ && ring_[(read_ + 1) % kRingEntries].value != e0.value) {
        const Entry& e1 = ring_[(read_ + 1) % kRingEntries];
        value += static_cast<int64_t>(u - e0.time) * (e1.value - e0.value) / static_cast<int64_t>(e1.time - e0.time);
    }
    lastValue_ = static_cast<int32_t>(value);
    return lastValue_;
}

void Adpcm::render(int16_t* buffer, int32_t frames, uint64_t firstFrame) {
    const uint64_t now = scheduler_->currentTime();
    for (int32_t i = 0; i < frames; ++i) {
        const uint64_t t = mulDiv(firstFrame + static_cast<uint64_t>(i), kPsPerSecond, kOutputRate);
        catchUp(std::min(t, now));
        const float x = static_cast<float>(valueAt(t)) * kOutputGain;
        const float y = previousOutput_ * kHighPassPole + (x - previousInput_);
        previousInput_ = x;
        previousOutput_ = y;
        const int32_t o = roundToNearest(y);
        if (!(mute_ & 1)) buffer[2 * i] = addSaturated(buffer[2 * i], o);
        if (!(mute_ & 2)) buffer[2 * i + 1] = addSaturated(buffer[2 * i + 1], o);
    }
}

}  // namespace x68k
