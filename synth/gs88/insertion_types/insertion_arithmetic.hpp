#pragma once
// Fixed-point arithmetic of the insertion effect DSP: 24-bit signals in 32-bit words, 8-bit coefficients
// multiplied as exact products and shifted (always rounding toward minus infinity), one saturation per node,
// and the 64 Ki-word delay RAM addressed relative to the moving write position.
//
// Product terms are returned as 64-bit values so that the terms of one node can be summed and saturated once.

#include <algorithm>
#include <cstdint>

#include "synth/gs88/insertion_types/coefficient_block.hpp"
#include "synth/gs88/insertion_types/delay_memory.hpp"

namespace gs88 {

inline constexpr int32_t kSampleMax = 0x7FFFFF;
inline constexpr int32_t kSampleMin = -0x800000;

// A node's sum clamped to the 24-bit range.
constexpr int32_t sat(int64_t s) {
    return s > kSampleMax ? kSampleMax : (s < kSampleMin ? kSampleMin : static_cast<int32_t>(s));
}

// An 8-bit coefficient at unit scale (-1 .. 127/128).
constexpr int64_t q7(int32_t c, int64_t v) {
    return (c * v) >> 7;
}

// An 8-bit coefficient at scale 4 (-4 .. just under 4).
constexpr int64_t q5(int32_t c, int64_t v) {
    return (c * v) >> 5;
}

// A coefficient whose scale the DSP's shift flag chooses: scale 4 with the flag set, else unit scale.
constexpr int64_t qf(int32_t c, uint8_t shiftFlag, int64_t v) {
    return (c * v) >> (shiftFlag != 0 ? 5 : 7);
}

// A 16-bit coefficient c:cLow at unit scale; the two products are floored separately.
constexpr int64_t w15(int32_t c, uint32_t cLow, int64_t v) {
    return ((c * v) >> 7) + ((static_cast<int64_t>(cLow) * v) >> 15);
}

// The same pair at scale 4.
constexpr int64_t w13(int32_t c, uint32_t cLow, int64_t v) {
    return ((c * v) >> 5) + ((static_cast<int64_t>(cLow) * v) >> 13);
}

// A signal used as a coefficient: its bits 16..23 as the signed high and bits 8..15 as the low byte of a
// unit-scale pair (about m x v / 2^23).
constexpr int64_t m24(int32_t m, int64_t v) {
    return w15(m >> 16, static_cast<uint32_t>((m >> 8) & 255), v);
}

// The same at scale 4 (about 4 x m x v / 2^23).
constexpr int64_t m22(int32_t m, int64_t v) {
    return w13(m >> 16, static_cast<uint32_t>((m >> 8) & 255), v);
}

// Magnitude of the floored unit-scale product: a negative product's magnitude rounds up (-1 gives 1).
constexpr int64_t mag7(int32_t c, int64_t v) {
    const int64_t p = c * v;
    return p >= 0 ? p >> 7 : -(p >> 7);
}

// The low 24 bits taken as a signed value: the wrap of phases.
constexpr int32_t wrap24(int64_t s) {
    const auto low = static_cast<int32_t>(static_cast<uint64_t>(s) & 0xFFFFFF);
    return low >= 0x800000 ? low - 0x1000000 : low;
}

// A phase accumulator step: rate:rateLow is the increment in half units per sample; unity is normally 32.
constexpr int32_t lfoPhase(int32_t phase, int32_t unity, int32_t rate, uint32_t rateLow) {
    return wrap24(q5(unity, phase) + (static_cast<int64_t>(rate) << 7) + (rateLow >> 1));
}

// Ring slot of a delay offset (plus a signal-derived displacement) relative to the write position.
constexpr uint16_t delayAddress(int32_t offset, uint64_t writePosition, int32_t displacement = 0) {
    return static_cast<uint16_t>(static_cast<uint64_t>(offset + displacement) - writePosition);
}

// The word at a delay offset, restored to the 24-bit scale.
inline int32_t delayRead(const DelayMemory& memory, int32_t offset, int32_t displacement = 0) {
    return memory.ring[delayAddress(offset, memory.writePosition, displacement)] * 16;
}

// The reduced precision of the delay RAM: small words are exact, larger ones lose low bits by magnitude band.
// Written without branches: the bands of a signal's samples change too often to predict.
constexpr int32_t delayWord(int32_t v) {
    const int32_t w = v >> 4;
    const int32_t magnitude = w ^ (w >> 31);  // w for w >= 0, -w - 1 below
    // The band counts the thresholds passed; each drops two more low bits. Comparisons summed as integers keep
    // the compiler from turning the bands into jumps.
    const int32_t band = static_cast<int32_t>(magnitude > 0x1FFF) + static_cast<int32_t>(magnitude > 0x7FFF) +
                         static_cast<int32_t>(magnitude > 0x1FFFF);
    const int32_t kept = ~0 << (2 * band);
    const int32_t middle = -static_cast<int32_t>(band == 2);
    return (w & kept) | ((w & 1) * 3 & middle);
}

// Stores a rounded delay word at a delay offset and keeps the memory's count and change window.
// The window is kept without branches: whether a write moves it is as unpredictable as the signal.
inline void storeDelayWord(DelayMemory& memory, int32_t offset, int32_t stored) {
    int32_t& slot = memory.ring[delayAddress(offset, memory.writePosition)];
    memory.nonZeroCount += static_cast<int32_t>(stored != 0) - static_cast<int32_t>(slot != 0);
    slot = stored;
    const int32_t low = std::min(memory.windowMin, stored);
    const int32_t high = std::max(memory.windowMax, stored);
    const bool moved = high - low >= 16;
    memory.windowMin = moved ? stored : low;
    memory.windowMax = moved ? stored : high;
    memory.lastChangePosition = moved ? static_cast<int64_t>(memory.writePosition) : memory.lastChangePosition;
}

// Stores an already saturated signal at a delay offset.
inline void delayWrite(DelayMemory& memory, int32_t offset, int32_t v) {
    storeDelayWord(memory, offset, delayWord(v));
}

// A modulated read interpolated between two neighbouring words. pos (1/1024 sample) is
// w15(gain, m) + (offset:offsetLow << 9) + (offset2:offset2Low << 9); only 7 bits of the fraction count.
// A few taps add one more term inside the node's saturation.
inline int32_t interpTap(const DelayMemory& memory, int64_t pos, int32_t secondTapBase, int32_t secondTapBase2,
                         int32_t gain2, int64_t extraTerm = 0) {
    const auto p = static_cast<int32_t>(pos);
    const int32_t i = p >> 10;
    const int64_t frac = (p >> 3) & 127;
    const int64_t a = delayRead(memory, secondTapBase, i);
    const int64_t b = delayRead(memory, secondTapBase2, i);
    return sat(q5(gain2, b) + ((a * frac) >> 7) + extraTerm - ((frac * b) >> 7));
}

// The two halves of a packed input sample.
constexpr int32_t leftInput(uint64_t packedInput) {
    return static_cast<int32_t>(packedInput & 0xFFFFFFFFu);
}
constexpr int32_t rightInput(uint64_t packedInput) {
    return static_cast<int32_t>(packedInput >> 32);
}

}  // namespace gs88
