#include "cores/ym2151/lfo.hpp"

#include <array>

namespace ym2151 {
namespace {

struct WaveValue {
    uint8_t amplitude;  // 0-255
    int8_t pitch;       // -128..127
};

using WaveShape = WaveValue (*)(uint8_t step, uint8_t random);

// The amplitude forms are unipolar and the pitch forms bipolar. The sawtooth's attenuation falls while its
// pitch rises, so both sound as a rising ramp.
WaveValue sawtooth(uint8_t step, uint8_t) {
    return {static_cast<uint8_t>(255 - step), static_cast<int8_t>(step)};
}

WaveValue square(uint8_t step, uint8_t) {
    const bool firstHalf = step < 128;
    return {static_cast<uint8_t>(firstHalf ? 255 : 0), static_cast<int8_t>(firstHalf ? 127 : -128)};
}

WaveValue triangle(uint8_t step, uint8_t) {
    const int32_t amplitude = step < 128 ? 255 - 2 * step : 2 * step - 256;
    const int32_t pitch = step < 64 ? 2 * step : step < 192 ? 255 - 2 * step : 2 * step - 512;
    return {static_cast<uint8_t>(amplitude), static_cast<int8_t>(pitch)};
}

// Sample and hold of the noise generator at each step of the phase.
WaveValue noise(uint8_t, uint8_t random) {
    return {random, static_cast<int8_t>(random)};
}

constexpr std::array<WaveShape, 4> kShapes = {sawtooth, square, triangle, noise};

}  // namespace

void Lfo::reset() {
    *this = Lfo{};
    setFrequency(0);  // LFRQ 0 is the slowest rate, not a stop
    shape();
}

void Lfo::setFrequency(uint8_t lfrq) {
    step_ = (16u + (lfrq & 15)) << ((lfrq >> 4) + 2);
}

void Lfo::setWaveform(uint8_t w) {
    waveform_ = static_cast<LfoWaveform>(w & 3);
    shape();
}

void Lfo::setAmplitudeDepth(uint8_t amd) {
    amplitudeDepth_ = amd & 0x7F;
    shape();
}

void Lfo::setPitchDepth(uint8_t pmd) {
    pitchDepth_ = pmd & 0x7F;
    shape();
}

void Lfo::setHeld(bool held) {
    held_ = held;
}

void Lfo::shape() {
    const WaveValue value = kShapes[static_cast<uint8_t>(waveform_)](static_cast<uint8_t>(phase_ >> 24), heldRandom_);
    amplitude_ = (uint32_t{value.amplitude} * amplitudeDepth_) >> 7;
    pitch_ = int32_t{value.pitch} * pitchDepth_ / 127;
}

}  // namespace ym2151
