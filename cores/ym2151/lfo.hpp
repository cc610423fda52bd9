#pragma once
// The low-frequency oscillator: one 8-bit phase that runs at a rate set by LFRQ and is shaped into an
// amplitude value (0-255, more attenuation when larger) and a pitch value (-128..127) by the waveform,
// each scaled by its depth (AMD, PMD).
//
// Frequency: LFRQ's high nibble is an octave and its low nibble a mantissa,
//   f = (clock / 64) * (16 + LFRQ % 16) * 2^(LFRQ / 16) / 2^30,
// from about 0.00093 Hz (LFRQ 0) to about 59.1 Hz (LFRQ 255) at a 4 MHz clock.

#include <cstdint>

namespace ym2151 {

enum class LfoWaveform : uint8_t { Sawtooth, Square, Triangle, Noise };

class Lfo {
public:
    void reset();
    void setFrequency(uint8_t lfrq);
    void setWaveform(uint8_t w);
    void setAmplitudeDepth(uint8_t amd);
    void setPitchDepth(uint8_t pmd);
    // While held (the test register's LFO reset bit) the phase stays at its start.
    void setHeld(bool held);

    // One sample; `random` is the noise generator's current 8 bits, sampled for the noise waveform. The
    // outputs change only when the phase reaches a new step, so most samples end here.
    void advance(uint8_t random) {
        const uint32_t before = phase_ >> 24;
        phase_ = held_ ? 0 : phase_ + step_;
        if ((phase_ >> 24) != before) {
            heldRandom_ = random;
            shape();
        }
    }

    // Attenuation to add, before AMS scaling, in envelope units (0-253).
    uint32_t amplitude() const { return amplitude_; }
    // Pitch value after PMD, -128..127 (PMD 127 passes the waveform unchanged).
    int32_t pitch() const { return pitch_; }

private:
    void shape();

    uint32_t phase_ = 0;  // top 8 bits are the waveform's step
    uint32_t step_ = 0;
    LfoWaveform waveform_ = LfoWaveform::Sawtooth;
    uint8_t amplitudeDepth_ = 0;
    uint8_t pitchDepth_ = 0;
    bool held_ = false;
    uint8_t heldRandom_ = 0;
    uint32_t amplitude_ = 0;
    int32_t pitch_ = 0;
};

}  // namespace ym2151
