#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace smu2000 {

// What shapes an LFO's pitch offset: its depth, the offset's right shift and whether its wave is the triangle.
struct lfo_pitch_shape {
    int32_t depth = 0;
    int32_t shift = 0;
    bool triangle = false;
};

// Facts about an LFO whose phase steps by rate from start (within its 2^18 cycle) over a sub-block of 1 to 32
// frames, found from the ends alone so that a voice's usual sub-block needs no frame-by-frame pass. They sit on
// every voice's path, so they are here to be inlined.

// Whether any of the phases after frames 1 to frames lands among the 64 values from 0x2000 of each 0x4000 that a
// phase skips. A rate above 64 could step over them unseen, so it counts as landing.
inline bool lfo_steps_land(int32_t start, int32_t rate, int32_t frames) {
    if (rate > 0x40) return true;
    // The phases' places in their 0x4000 block rise from below 0x4000 by at most 32 x 64, so only the window at
    // 0x2000 can be met; steps no wider than it land in it exactly when the first is below its end and the last at
    // or above its start.
    const int32_t place = start & 0x3FFF;
    return place + rate < 0x2040 && place + frames * rate >= 0x2000;
}

// The pitch offset at a phase.
inline int32_t lfo_pitch_offset(int32_t phase, const lfo_pitch_shape& lfo) {
    int32_t source = phase >> 6;
    if (lfo.triangle) {
        const int32_t x = phase + 0x10000;
        source = ((x >> 5) & 0xFFE) ^ ((x >> 17) & 1 ? 0xFFE : 0);
    }
    return ((source - 2048) * lfo.depth) >> lfo.shift;
}

// The last phase from phase (within the cycle) on along its slope of the wave, not wrapped into the cycle, at which
// the offset is still the one at phase; every phase between has it too. On a slope the offset moves one way with the
// source, so the end is where the source last keeps the product with the depth below the offset's next step (rising)
// or at its own step (falling).
inline int32_t lfo_offset_end(int32_t phase, const lfo_pitch_shape& lfo) {
    const auto floor_div = [](int32_t n, int32_t d) { return n >= 0 ? n / d : -((d - 1 - n) / d); };
    const int32_t offset = lfo_pitch_offset(phase, lfo);
    const int32_t depth = std::max(lfo.depth, 1);
    // The highest source less 2048 whose product with the depth stays within the offset's step, and the lowest; each
    // is divided out only on the slope that needs it.
    const auto highest = [&] { return floor_div((offset + 1) * (1 << lfo.shift) - 1, depth); };
    const auto lowest = [&] { return -floor_div(-offset * (1 << lfo.shift), depth); };
    if (!lfo.triangle) return lfo.depth == 0 ? 0x3FFFF : (std::min(2048 + highest(), 4095) << 6) | 63;
    // The triangle's source is 2k rising and 0xFFE - 2k falling, k the phase's 64ths within its half of the cycle.
    const int32_t x = phase + 0x10000;
    const bool falling = (x >> 17) & 1;
    const int32_t last_k = lfo.depth == 0 ? 0x7FF
                           : falling      ? std::min((2046 - lowest()) >> 1, 0x7FF)
                                          : std::min((2048 + highest()) >> 1, 0x7FF);
    return (x & ~0x1FFFF) + (last_k << 6) + 63 - 0x10000;
}

// Whether the phases from start to last (start plus the steps, not wrapped into the cycle) lie on one slope of the
// wave, where the offset never turns back: the triangle rises and falls by halves of its cycle (a quarter turn on
// from the phase), the saw rises through the whole.
inline bool lfo_one_slope(int32_t start, int32_t last, const lfo_pitch_shape& lfo) {
    return lfo.triangle ? ((start + 0x10000) ^ (last + 0x10000)) >> 17 == 0 : (start ^ last) >> 18 == 0;
}

// Whether the offset is the same at every phase from start to last (not wrapped into the cycle), the phases rising
// in between: only where the two lie on one slope of the wave does it tell, and there equal ends mean every phase
// between has the same offset.
inline bool lfo_offset_same(int32_t start, int32_t last, const lfo_pitch_shape& lfo) {
    return lfo_one_slope(start, last, lfo) && lfo_pitch_offset(start, lfo) == lfo_pitch_offset(last & 0x3FFFF, lfo);
}

// A sub-block's phases when its rate, at most 64, meets the skipped values at most once: frame i's phase is
// start + i x rate, and 0x40 more from the frame whose place in its 0x4000 block reaches 0x2000. jump_place is the
// start's place when a step lands there, far below any place otherwise.
struct lfo_run {
    int32_t start = 0;
    int32_t rate = 0;
    int32_t jump_place = 0;

    // The phase of frame i (i up to the sub-block's length), not wrapped into the cycle.
    int32_t at(int32_t i) const { return start + i * rate + (jump_place + i * rate >= 0x2000 ? 0x40 : 0); }
};

// ceil(2^20 / rate) for the rates 1 to 64 at which no step can pass the skipped values unseen, by rate.
inline constexpr std::array<uint32_t, 65> lfo_rate_reciprocals = [] {
    std::array<uint32_t, 65> r{};
    for (uint32_t rate = 1; rate < r.size(); ++rate) r[rate] = ((uint32_t{1} << 20) + rate - 1) / rate;
    return r;
}();

// The frames of a plain progression of rate 1 to 64 from start whose phases stay at or below end, for an end from
// start to 2047 past it: a multiply by the rate's reciprocal, which is exact there, in place of a division.
inline int32_t lfo_frames_through(int32_t start, int32_t rate, int32_t end) {
    return int32_t((uint32_t(end - start) * lfo_rate_reciprocals[size_t(rate)]) >> 20) + 1;
}

// Whether the offset is the same at every frame of a plain progression. Only where the first and last frames lie on
// one slope of the wave does it tell: elsewhere it says false, and the frames must be looked at one by one. On one
// slope, equal ends mean every frame between is the same.
inline bool lfo_offset_holds(int32_t start, int32_t rate, int32_t frames, const lfo_pitch_shape& lfo) {
    return lfo_offset_same(start, start + (frames - 1) * rate, lfo);
}

}  // namespace smu2000
