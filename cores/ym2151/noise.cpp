#include "cores/ym2151/noise.hpp"

namespace ym2151 {
namespace {

// Taps of a maximal-length sequence of 2^17 - 1 states (x^17 + x^14 + 1), so the register never locks up.
uint32_t shifted(uint32_t value) {
    const uint32_t feedback = (value ^ (value >> 3)) & 1;
    return (value >> 1) | (feedback << 16);
}

}  // namespace

void Noise::reset() { *this = Noise{}; }

void Noise::advance() {
    halfSamples_ += 2;
    while (halfSamples_ >= period_) {
        halfSamples_ -= period_;
        shiftRegister_ = shifted(shiftRegister_);
    }
}

}  // namespace ym2151
