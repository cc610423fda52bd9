#include "synth/mu2000/tone_generator/loop_steps_wide.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>

#define LOOP_STEPS_AVX2 __attribute__((target("avx2")))

namespace smu2000 {
namespace {

constexpr int32_t sum_vectors = tg_max_frames / 8;

// A sub-block's running sums of the fraction and the increments, eight frames to a vector: lane l of before[v] is
// the sum before frame 8v + l, of after[v] the sum after it. Increments are never negative, so the sums never fall,
// and 32 of them stay far inside 31 bits. Each pass below runs over the X_vectors vectors that hold the sub-block's
// frames, a count fixed for it so that the passes unroll.
template <int32_t X_vectors>
struct running_sums {
    __m256i before[X_vectors];
    __m256i after[X_vectors];
    int32_t total;
};

template <int32_t X_vectors>
LOOP_STEPS_AVX2 [[gnu::always_inline]] inline void varying_sums(int32_t fraction, const int32_t* increments,
                                                                running_sums<X_vectors>& s) {
    const __m256i upper_half = _mm256_setr_epi32(0, 0, 0, 0, 3, 3, 3, 3), last = _mm256_set1_epi32(7);
    __m256i running = _mm256_set1_epi32(fraction);
    for (int32_t v = 0; v < X_vectors; ++v) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(increments + 8 * v));
        // Sums through each frame within each four, then the lower four's total carried into the upper.
        __m256i through = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
        through = _mm256_add_epi32(through, _mm256_slli_si256(through, 8));
        const __m256i carry = _mm256_permutevar8x32_epi32(through, upper_half);
        through = _mm256_add_epi32(through, _mm256_blend_epi32(_mm256_setzero_si256(), carry, 0xF0));
        s.after[v] = _mm256_add_epi32(running, through);
        s.before[v] = _mm256_sub_epi32(s.after[v], x);
        running = _mm256_permutevar8x32_epi32(s.after[v], last);
    }
    s.total = _mm256_cvtsi256_si32(running);
}

// The number of frames, among the first ones that live marks, whose sum after them is below x: since the sums never
// fall, the first frame whose sum reaches x.
template <int32_t X_vectors>
LOOP_STEPS_AVX2 [[gnu::always_inline]] inline int32_t frames_below(const running_sums<X_vectors>& s, int32_t x,
                                                                   uint32_t live) {
    const __m256i bound = _mm256_set1_epi32(x);
    uint32_t below = 0;
    for (int32_t v = 0; v < X_vectors; ++v) {
        below |= uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(bound, s.after[v])))) << (8 * v);
    }
    return std::popcount(below & live);
}

template <int32_t X_vectors>
LOOP_STEPS_AVX2 [[gnu::always_inline]] inline int32_t sum_after(const running_sums<X_vectors>& s, int32_t frame) {
    alignas(32) int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), s.after[frame >> 3]);
    return lanes[frame & 7];
}

// Bit i of wraps as byte i of the wrapped flags.
LOOP_STEPS_AVX2 [[gnu::always_inline]] inline void store_wrapped(uint32_t wraps, position_steps& steps) {
    const __m256i spread = _mm256_shuffle_epi8(
        _mm256_set1_epi32(int32_t(wraps)), _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2,
                                                            2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
    const __m256i bit = _mm256_set1_epi64x(int64_t(0x8040201008040201));
    const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps.wrapped.data()), _mm256_and_si256(set, _mm256_set1_epi8(1)));
    steps.any_wrapped = wraps != 0;
}

// For each byte of wrap bits, byte l the number of its bits below bit l.
constexpr std::array<uint64_t, 256> make_wraps_below() {
    std::array<uint64_t, 256> t{};
    for (uint32_t b = 0; b < 256; ++b) {
        for (uint32_t l = 0; l < 8; ++l) t[b] |= uint64_t(std::popcount(b & ((1u << l) - 1))) << (8 * l);
    }
    return t;
}

constexpr std::array<uint64_t, 256> wraps_below = make_wraps_below();

// Each frame's position and phase: with k wraps before the frame, its sum plus k wrap fractions gives the phase, and
// the sum's whole part less k lengths the position on from the start. A wrap's fraction carries into the position
// exactly as it does in the sum.
template <int32_t X_vectors>
LOOP_STEPS_AVX2 [[gnu::always_inline]] inline void store_steps(const running_sums<X_vectors>& s, uint32_t wraps,
                                                               const loop_bounds& loop, int64_t position,
                                                               position_steps& steps) {
    const __m256i odd = _mm256_set1_epi32(set_steps_base(steps, position)), fraction_mask = _mm256_set1_epi32(0x7FFF);
    const __m256i wrap_fraction = _mm256_set1_epi32(loop.wrap_fraction);
    const __m256i length = _mm256_set1_epi32(int32_t(loop.length));
    for (int32_t v = 0; v < X_vectors; ++v) {
        __m256i sum = s.before[v];
        __m256i whole = _mm256_srli_epi32(sum, 15);
        if (wraps != 0) {
            // The wraps before each frame: those of the earlier eights, then those of this eight below the frame.
            const uint32_t earlier = std::popcount(wraps & ((uint32_t{1} << (8 * v)) - 1));
            const uint64_t within = wraps_below[(wraps >> (8 * v)) & 0xFF];
            const __m256i count = _mm256_add_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(within))),
                                                   _mm256_set1_epi32(int32_t(earlier)));
            sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(count, wrap_fraction));
            whole = _mm256_sub_epi32(_mm256_srli_epi32(sum, 15), _mm256_mullo_epi32(count, length));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps.phase.data() + 8 * v),
                            _mm256_srli_epi32(_mm256_and_si256(sum, fraction_mask), 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps.offset.data() + 8 * v), _mm256_add_epi32(whole, odd));
    }
}

// The wraps are found one by one, each by counting the frames whose sums stay short of it.
template <int32_t X_vectors>
LOOP_STEPS_AVX2 stepped_position steps_in_vectors(int64_t position, int32_t fraction, const int32_t* increments,
                                                  int32_t frames, const loop_bounds& loop, position_steps& steps) {
    running_sums<X_vectors> s;
    varying_sums(fraction, increments, s);
    steps.end_frame = -1;
    const auto live = uint32_t((uint64_t{1} << frames) - 1);
    uint32_t wraps = 0;
    int32_t wrapped = 0;
    int32_t stop_sum = s.total;
    // The position at the frame reached, less the start.
    int64_t reached = 0;
    for (;;) {
        // A frame wraps (or ends) when it carries the position to L or past; one past L already waits for a carry.
        const int64_t target = std::max(loop.length - position, reached + 1);
        const int64_t bound = ((target + wrapped * loop.length) << 15) - int64_t(wrapped) * loop.wrap_fraction;
        if (bound > s.total) break;
        const int32_t frame = frames_below(s, int32_t(bound), live);
        const int32_t sum = sum_after(s, frame);
        if (loop.ends) {
            steps.end_frame = frame;
            stop_sum = sum;
            break;
        }
        wraps |= 1u << frame;
        ++wrapped;
        reached = ((sum + wrapped * loop.wrap_fraction) >> 15) - wrapped * loop.length;
    }
    store_wrapped(wraps, steps);
    store_steps(s, wraps, loop, position, steps);
    const int32_t end_sum = stop_sum + wrapped * loop.wrap_fraction;
    return {position + (end_sum >> 15) - wrapped * loop.length, end_sum & 0x7FFF, stop_sum >= 0x8000};
}

// A held increment's steps with its wraps at the frames wrap_at: a frame after a wrap adds the wrap fraction to its
// sum and takes the length off its whole part, once for each wrap before it.
LOOP_STEPS_AVX2 void store_held_steps(int64_t position, int32_t fraction, int32_t increment, int32_t frames,
                                      const int32_t* wrap_at, int32_t wraps, const loop_bounds& loop,
                                      position_steps& steps) {
    const __m256i odd = _mm256_set1_epi32(set_steps_base(steps, position)), fraction_mask = _mm256_set1_epi32(0x7FFF);
    const __m256i wrap_fraction = _mm256_set1_epi32(loop.wrap_fraction);
    const __m256i length = _mm256_set1_epi32(int32_t(loop.length));
    const __m256i eight = _mm256_set1_epi32(8), step = _mm256_set1_epi32(8 * increment);
    const __m256i first_wrap = _mm256_set1_epi32(wraps > 0 ? wrap_at[0] : tg_max_frames);
    __m256i frame = loop_lanes::frame_ramp();
    __m256i sum =
        _mm256_add_epi32(_mm256_set1_epi32(fraction), _mm256_mullo_epi32(frame, _mm256_set1_epi32(increment)));
    for (int32_t i = 0; i < frames; i += 8) {
        __m256i after = _mm256_cmpgt_epi32(frame, first_wrap);
        __m256i wrapped_sum = _mm256_add_epi32(sum, _mm256_and_si256(after, wrap_fraction));
        __m256i lengths = _mm256_and_si256(after, length);
        for (int32_t w = 1; w < wraps; ++w) {
            after = _mm256_cmpgt_epi32(frame, _mm256_set1_epi32(wrap_at[w]));
            wrapped_sum = _mm256_add_epi32(wrapped_sum, _mm256_and_si256(after, wrap_fraction));
            lengths = _mm256_add_epi32(lengths, _mm256_and_si256(after, length));
        }
        const __m256i whole = _mm256_sub_epi32(_mm256_srli_epi32(wrapped_sum, 15), lengths);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps.phase.data() + i),
                            _mm256_srli_epi32(_mm256_and_si256(wrapped_sum, fraction_mask), 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps.offset.data() + i), _mm256_add_epi32(whole, odd));
        sum = _mm256_add_epi32(sum, step);
        frame = _mm256_add_epi32(frame, eight);
    }
}

// The frames at which a held increment's steps wrap into wrap_at, and the frame at which they end into end_frame
// (left alone when they do not); returns the wraps. The sums are a plain progression, so each wrap's frame is found
// by a division rather than by comparing every frame's sum.
int32_t held_wraps(int64_t position, int32_t fraction, int32_t increment, int32_t total, const loop_bounds& loop,
                   int32_t* wrap_at, int32_t& end_frame) {
    int32_t wrapped = 0;
    if (loop_lanes::wraps_evenly(position, increment, loop)) {
        const int64_t spacing = (loop.length << 15) - loop.wrap_fraction;
        for (int64_t bound = (loop.length - position) << 15; bound <= total; bound += spacing) {
            wrap_at[wrapped++] = loop_lanes::frame_reaching(fraction, increment, bound);
        }
        return wrapped;
    }
    int64_t reached = 0;
    for (;;) {
        const int64_t target = std::max(loop.length - position, reached + 1);
        const int64_t bound = ((target + wrapped * loop.length) << 15) - int64_t(wrapped) * loop.wrap_fraction;
        if (bound > total) return wrapped;
        const int32_t frame = loop_lanes::frame_reaching(fraction, increment, bound);
        if (loop.ends) {
            end_frame = frame;
            return wrapped;
        }
        wrap_at[wrapped++] = frame;
        const int32_t sum = fraction + (frame + 1) * increment;
        reached = ((sum + wrapped * loop.wrap_fraction) >> 15) - wrapped * loop.length;
    }
}

// One increment throughout.
LOOP_STEPS_AVX2 stepped_position held_steps_in_loop(int64_t position, int32_t fraction, int32_t increment,
                                                    int32_t frames, const loop_bounds& loop, position_steps& steps) {
    const int32_t total = fraction + frames * increment;
    steps.end_frame = -1;
    std::array<int32_t, tg_max_frames> wrap_at;
    const int32_t wrapped = held_wraps(position, fraction, increment, total, loop, wrap_at.data(), steps.end_frame);
    const int32_t stop_sum = steps.end_frame >= 0 ? fraction + (steps.end_frame + 1) * increment : total;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps.wrapped.data()), _mm256_setzero_si256());
    for (int32_t w = 0; w < wrapped; ++w) steps.wrapped[size_t(wrap_at[size_t(w)])] = 1;
    steps.any_wrapped = wrapped != 0;
    store_held_steps(position, fraction, increment, frames, wrap_at.data(), wrapped, loop, steps);
    const int32_t end_sum = stop_sum + wrapped * loop.wrap_fraction;
    return {position + (end_sum >> 15) - wrapped * loop.length, end_sum & 0x7FFF, stop_sum >= 0x8000};
}

}  // namespace

LOOP_STEPS_AVX2 stepped_position looped_steps_wide(int64_t position, int32_t fraction, const int32_t* increments,
                                                   int32_t held_increment, int32_t frames, const loop_bounds& loop,
                                                   position_steps& steps) {
    using by_vectors =
        stepped_position (*)(int64_t, int32_t, const int32_t*, int32_t, const loop_bounds&, position_steps&);
    static constexpr by_vectors passes[sum_vectors] = {steps_in_vectors<1>, steps_in_vectors<2>, steps_in_vectors<3>,
                                                       steps_in_vectors<4>};
    if (increments == nullptr) return held_steps_in_loop(position, fraction, held_increment, frames, loop, steps);
    return passes[(frames - 1) >> 3](position, fraction, increments, frames, loop, steps);
}

}  // namespace smu2000
