#pragma once
// The noise generator: a 17-bit linear feedback shift register clocked at clock / (32 * (32 - NFRQ)), that is
// (32 - NFRQ) / 2 samples per shift: from about 3.9 kHz (NFRQ 0) to 125 kHz (NFRQ 31) at a 4 MHz clock.

#include <cstdint>

namespace ym2151 {

class Noise {
public:
    void reset();
    void setFrequency(uint8_t nfrq) { period_ = 32u - (nfrq & 31); }
    // One sample: the register shifts once or twice, or not at all.
    void advance() {
        halfSamples_ += 2;
        while (halfSamples_ >= period_) {
            halfSamples_ -= period_;
            shift();
        }
    }

    bool bit() const { return (shiftRegister_ & 1) != 0; }
    // Eight bits of the register for the LFO's noise waveform.
    uint8_t random() const { return static_cast<uint8_t>(shiftRegister_); }

private:
    // Taps of a maximal-length sequence of 2^17 - 1 states (x^17 + x^14 + 1), so the register never locks up.
    void shift() {
        const uint32_t feedback = (shiftRegister_ ^ (shiftRegister_ >> 3)) & 1;
        shiftRegister_ = (shiftRegister_ >> 1) | (feedback << 16);
    }

    uint32_t shiftRegister_ = 1;
    uint32_t period_ = 32;      // in half samples
    uint32_t halfSamples_ = 0;  // time since the last shift, in half samples
};

}  // namespace ym2151
