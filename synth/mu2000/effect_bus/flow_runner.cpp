#include "synth/mu2000/effect_bus/flow_runner.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "synth/mu2000/native_fx/block_lanes_wide.hpp"

namespace smu2000 {
namespace {

constexpr size_t quarter_wave = 32768;
constexpr uint32_t cycle = 131072;  // 17 bits: one waveform cycle

// Start phases in 2^-17 cycles: 0, 30, 45, 60, 90 ... 330 degrees, fractions cut off.
constexpr std::array<uint32_t, 16> phase_offsets = {0,     10922, 16384, 21845, 32768, 43690,  49152,  54613,
                                                    65536, 76458, 81920, 87381, 98304, 109226, 114688, 120149};

// The shapes four frames at a time, on positions of any width: each gives exact integers below 2^17, so the float
// steps round as they would frame by frame.
__m128i words(uint32_t v) {
    return _mm_set1_epi32(static_cast<int32_t>(v));
}

// All ones in the lanes where the bit is set: the bit moved to the top and spread down.
__m128i where_bit(__m128i x, int bit) {
    return _mm_srai_epi32(_mm_slli_epi32(x, 31 - bit), 31);
}

// The same in eight lanes, for the frames eight at a time where AVX2 is there.
BLOCK_LANES_AVX2 inline __m256i wide_words(uint32_t v) {
    return _mm256_set1_epi32(static_cast<int32_t>(v));
}

BLOCK_LANES_AVX2 inline __m256i where_bit(__m256i x, int bit) {
    return _mm256_srai_epi32(_mm256_slli_epi32(x, 31 - bit), 31);
}

// The quarter table read forward in the first and third quadrants and backward in the second and fourth, the
// second half of the cycle below the centre. Bits 15 and 16 of the position pick the quadrant, so the position
// needs no cut to the cycle first.
struct sine_shape {
    const uint16_t* table;
    __m128i operator()(__m128i pos) const {
        const __m128i at = _mm_and_si128(_mm_xor_si128(pos, where_bit(pos, 15)), words(quarter_wave - 1));
        alignas(16) std::array<uint32_t, 4> i;
        _mm_store_si128(reinterpret_cast<__m128i*>(i.data()), at);
        const __m128i v = _mm_setr_epi32(table[i[0]], table[i[1]], table[i[2]], table[i[3]]);
        return _mm_xor_si128(v, _mm_srli_epi32(where_bit(pos, 16), 16));
    }
    BLOCK_LANES_AVX2 __m256i operator()(__m256i pos) const {
        const __m256i at = _mm256_and_si256(_mm256_xor_si256(pos, where_bit(pos, 15)), wide_words(quarter_wave - 1));
        alignas(32) std::array<uint32_t, 8> i;
        _mm256_store_si256(reinterpret_cast<__m256i*>(i.data()), at);
        const __m256i v = _mm256_setr_epi32(table[i[0]], table[i[1]], table[i[2]], table[i[3]], table[i[4]],
                                            table[i[5]], table[i[6]], table[i[7]]);
        return _mm256_xor_si256(v, _mm256_srli_epi32(where_bit(pos, 16), 16));
    }
};

// A table of another size reads as the centre everywhere.
struct flat_sine_shape {
    __m128i operator()(__m128i pos) const {
        return _mm_xor_si128(words(32768), _mm_srli_epi32(where_bit(pos, 16), 16));
    }
    BLOCK_LANES_AVX2 __m256i operator()(__m256i pos) const {
        return _mm256_xor_si256(wide_words(32768), _mm256_srli_epi32(where_bit(pos, 16), 16));
    }
};

// Starts at mid level, rising: the second half of each cycle runs the first backward.
struct triangle_shape {
    __m128i operator()(__m128i pos) const {
        const __m128i t = _mm_add_epi32(pos, words(32768));
        return _mm_and_si128(_mm_xor_si128(t, where_bit(t, 16)), words(cycle - 1));
    }
    BLOCK_LANES_AVX2 __m256i operator()(__m256i pos) const {
        const __m256i t = _mm256_add_epi32(pos, wide_words(32768));
        return _mm256_and_si256(_mm256_xor_si256(t, where_bit(t, 16)), wide_words(cycle - 1));
    }
};

struct rising_shape {
    __m128i operator()(__m128i pos) const { return _mm_srli_epi32(_mm_and_si128(pos, words(cycle - 1)), 1); }
    BLOCK_LANES_AVX2 __m256i operator()(__m256i pos) const {
        return _mm256_srli_epi32(_mm256_and_si256(pos, wide_words(cycle - 1)), 1);
    }
};

struct falling_shape {
    __m128i operator()(__m128i pos) const { return _mm_xor_si128(rising_shape{}(pos), words(65535)); }
    BLOCK_LANES_AVX2 __m256i operator()(__m256i pos) const {
        return _mm256_xor_si256(rising_shape{}(pos), wide_words(65535));
    }
};

// One channel's positions eight frames at a time, as render_shape steps them four at a time.
class wide_positions {
public:
    BLOCK_LANES_AVX2 wide_positions(const lfo_bank::channel& c)
        : step_(wide_words(8 * c.increment)),
          start_(wide_words(phase_offsets[c.live_word >> 12])),
          shift_(_mm_cvtsi32_si128((c.live_word >> 8) & 3)) {
        // The low 32 bits of each product, as k * increment gives them.
        sum_ = _mm256_add_epi32(wide_words(c.phase), _mm256_mullo_epi32(wide_words(c.increment), frame_numbers()));
        const auto within = static_cast<int32_t>(lfo_phase_mask);
        p_ = _mm256_and_si256(sum_, _mm256_setr_epi32(-1, within, within, within, within, within, within, within));
    }

    // The positions of the next eight frames.
    BLOCK_LANES_AVX2 __m256i next() {
        const __m256i pos = _mm256_add_epi32(_mm256_sll_epi32(_mm256_srli_epi32(p_, 5), shift_), start_);
        sum_ = _mm256_add_epi32(sum_, step_);
        p_ = _mm256_and_si256(sum_, wide_words(lfo_phase_mask));
        return pos;
    }

    BLOCK_LANES_AVX2 static __m256i frame_numbers() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }

private:
    __m256i sum_, p_, step_, start_;
    __m128i shift_;
};

BLOCK_LANES_AVX2 inline __m256 wave_level(__m256i shaped) {
    return _mm256_mul_ps(_mm256_cvtepi32_ps(shaped), _mm256_set1_ps(1.0f / 65536.0f));
}

// All frames eight at a time; the last group is stored only as far as the call reaches.
template <class Shape>
BLOCK_LANES_AVX2 void render_shape_wide(const Shape& shape, const lfo_bank::channel& c, int32_t frames, float* out) {
    wide_positions positions(c);
    int32_t k = 0;
    for (; k + 8 <= frames; k += 8) _mm256_storeu_ps(out + k, wave_level(shape(positions.next())));
    if (k == frames) return;
    const __m256i rest = _mm256_cmpgt_epi32(wide_words(uint32_t(frames - k)), wide_positions::frame_numbers());
    _mm256_maskstore_ps(out + k, rest, wave_level(shape(positions.next())));
}

// The start phase is added after the multiplication, so it stays a fixed angle. The stored phase is taken as it is
// for the first frame and within the mask from the second on.
template <class Shape>
void render_shape(const Shape& shape, uint32_t phase, uint32_t increment, uint32_t multiplier, uint32_t offset,
                  int32_t frames, float* out) {
    const __m128i mask = words(lfo_phase_mask);
    const __m128i step = words(4 * increment);
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int32_t>(multiplier));
    const __m128i start = words(offset);
    const auto steps = [&](uint32_t k) { return static_cast<int32_t>(k * increment); };
    __m128i sum = _mm_add_epi32(words(phase), _mm_setr_epi32(0, steps(1), steps(2), steps(3)));
    const auto within = static_cast<int32_t>(lfo_phase_mask);
    __m128i p = _mm_and_si128(sum, _mm_setr_epi32(-1, within, within, within));
    for (int32_t k = 0; k < frames; k += 4) {
        const __m128i pos = _mm_add_epi32(_mm_sll_epi32(_mm_srli_epi32(p, 5), shift), start);
        const __m128 v = _mm_mul_ps(_mm_cvtepi32_ps(shape(pos)), _mm_set1_ps(1.0f / 65536.0f));
        if (k + 4 <= frames) {
            _mm_storeu_ps(out + k, v);
        } else {
            alignas(16) std::array<float, 4> rest;
            _mm_store_ps(rest.data(), v);
            std::copy_n(rest.begin(), frames - k, out + k);
        }
        sum = _mm_add_epi32(sum, step);
        p = _mm_and_si128(sum, mask);
    }
}

// Calls use with the shape of a channel's code.
template <class X_use>
[[gnu::always_inline]] inline void with_shape(uint32_t code, std::span<const uint16_t> quarter_sine, X_use use) {
    switch ((code >> 10) & 3) {
        case 0:
            if (quarter_sine.size() != quarter_wave) return use(flat_sine_shape{});
            return use(sine_shape{quarter_sine.data()});
        case 1:
            return use(triangle_shape{});
        case 2:
            return use(rising_shape{});
        default:
            return use(falling_shape{});
    }
}

// One channel's waveform eight frames at a time.
BLOCK_LANES_AVX2 void render_channel_wide(const lfo_bank::channel& c, int32_t frames,
                                          std::span<const uint16_t> quarter_sine, float* out) {
    with_shape(c.live_word, quarter_sine, [&](const auto& shape) { render_shape_wide(shape, c, frames, out); });
}

}  // namespace

void render_effect_lfo(const lfo_bank& bank, int32_t channel, int32_t frames, std::span<const uint16_t> quarter_sine,
                       float* out) {
    const lfo_bank::channel& c = bank.channels[size_t(channel)];
    if (native_fx::wide_block_lanes_supported()) return render_channel_wide(c, frames, quarter_sine, out);
    const uint32_t code = c.live_word;
    with_shape(code, quarter_sine, [&](const auto& shape) {
        render_shape(shape, c.phase, c.increment, (code >> 8) & 3, phase_offsets[code >> 12], frames, out);
    });
}

namespace {

// The shapes of one position, as their vector forms give them lane by lane.
uint32_t all_where_bit(uint32_t x, int bit) {
    return 0u - ((x >> bit) & 1u);
}

uint32_t shape_value(uint32_t code, uint32_t pos, std::span<const uint16_t> quarter_sine) {
    switch ((code >> 10) & 3) {
        case 0: {
            if (quarter_sine.size() != quarter_wave) return 32768u ^ (all_where_bit(pos, 16) & 65535u);
            const uint32_t x = pos & (cycle - 1);
            const uint32_t at = (x ^ all_where_bit(x, 15)) & (quarter_wave - 1);
            return quarter_sine[at] ^ (all_where_bit(x, 16) & 65535u);
        }
        case 1: {
            const uint32_t t = pos + 32768u;
            return (t & (cycle - 1)) ^ (all_where_bit(t, 16) & (cycle - 1));
        }
        case 2:
            return (pos & (cycle - 1)) >> 1;
        default:
            return ((pos & (cycle - 1)) >> 1) ^ 65535u;
    }
}

}  // namespace

// From the second frame on the phase runs within the mask, so the last frame's comes straight from the stored one.
float effect_lfo_last_frame(const lfo_bank& bank, int32_t channel, int32_t frames,
                            std::span<const uint16_t> quarter_sine) {
    const lfo_bank::channel& c = bank.channels[size_t(channel)];
    const uint32_t code = c.live_word;
    const uint32_t phase = frames > 1 ? (c.phase + uint32_t(frames - 1) * c.increment) & lfo_phase_mask : c.phase;
    const uint32_t pos = ((phase >> 5) << ((code >> 8) & 3)) + phase_offsets[code >> 12];
    return static_cast<float>(static_cast<int32_t>(shape_value(code, pos, quarter_sine))) * (1.0f / 65536.0f);
}

namespace {

using wave_rows = std::array<std::array<float, native_fx::max_block_frames>, 6>;
static_assert(native_fx::max_block_frames % 8 == 0);

// Every group of eight of a row whole: each row holds a whole sub-block, and no flow reads past the call's frames.
template <class Shape>
BLOCK_LANES_AVX2 void render_row_wide(const Shape& shape, const lfo_bank::channel& c, int32_t groups, float* row) {
    wide_positions positions(c);
    for (int32_t g = 0; g < groups; ++g) _mm256_storeu_ps(row + 8 * g, wave_level(shape(positions.next())));
}

// The waveforms of the channels whose bits are set in chosen, channel first_channel + i into waves[i], eight frames
// at a time.
BLOCK_LANES_AVX2 void render_waves_wide(const lfo_bank& bank, int32_t first_channel, uint32_t chosen, int32_t frames,
                                        std::span<const uint16_t> quarter_sine, wave_rows& waves) {
    const int32_t groups = (frames + 7) / 8;
    for (size_t i = 0; i < waves.size(); ++i) {
        if ((chosen >> i & 1) == 0) continue;
        const lfo_bank::channel& c = bank.channels[size_t(first_channel) + i];
        float* row = waves[i].data();
        with_shape(c.live_word, quarter_sine, [&](const auto& shape) { render_row_wide(shape, c, groups, row); });
    }
}

// The waveforms of the channels whose bits are set in chosen, channel first_channel + i into waves[i].
void render_waves(const lfo_bank& bank, int32_t first_channel, uint32_t chosen, int32_t frames,
                  std::span<const uint16_t> quarter_sine, wave_rows& waves) {
    if (native_fx::wide_block_lanes_supported()) {
        render_waves_wide(bank, first_channel, chosen, frames, quarter_sine, waves);
        return;
    }
    for (size_t i = 0; i < waves.size(); ++i) {
        if ((chosen >> i & 1) == 0) continue;
        render_effect_lfo(bank, first_channel + int32_t(i), frames, quarter_sine, waves[i].data());
    }
}

static_assert(offsetof(lfo_bank::channel, live_word) == 0 && offsetof(lfo_bank::channel, phase) == 4 &&
              offsetof(lfo_bank::channel, increment) == 8 && sizeof(lfo_bank::channel) >= 16);

// The first 32-bit words of a channel record: its live and pending words, its phase and its increment.
inline __m128i channel_words(const lfo_bank::channel& c) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&c));
}

// The start phase of each lane's index, 0 to 15: the table's halves permuted, bit 3 picking the half.
BLOCK_LANES_AVX2 inline __m256i phase_offsets_of(__m256i index) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(phase_offsets.data()));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(phase_offsets.data() + 8));
    return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low, index), _mm256_permutevar8x32_epi32(high, index),
                              where_bit(index, 3));
}

// The last frames of a block's six channels at once, channel first_channel + k in lane k, as
// effect_lfo_last_frame gives each; lanes 6 and 7 are not read. Each lane takes its channel's shape from a blend of
// all four, as shape_value picks it.
BLOCK_LANES_AVX2 void last_frames_wide(const lfo_bank& bank, int32_t first_channel, int32_t frames,
                                       const uint16_t* quarter_sine, std::array<float, 8>& out) {
    const lfo_bank::channel* c = &bank.channels[size_t(first_channel)];
    const __m128i none = _mm_setzero_si128();
    const __m256i r0 = _mm256_set_m128i(channel_words(c[4]), channel_words(c[0]));
    const __m256i r1 = _mm256_set_m128i(channel_words(c[5]), channel_words(c[1]));
    const __m256i r2 = _mm256_set_m128i(none, channel_words(c[2]));
    const __m256i r3 = _mm256_set_m128i(none, channel_words(c[3]));
    const __m256i low_01 = _mm256_unpacklo_epi32(r0, r1), low_23 = _mm256_unpacklo_epi32(r2, r3);
    const __m256i code = _mm256_and_si256(_mm256_unpacklo_epi64(low_01, low_23), wide_words(0xFFFF));
    __m256i phase = _mm256_unpackhi_epi64(low_01, low_23);
    if (frames > 1) {
        const __m256i increment = _mm256_unpacklo_epi64(_mm256_unpackhi_epi32(r0, r1), _mm256_unpackhi_epi32(r2, r3));
        const __m256i steps = _mm256_mullo_epi32(increment, wide_words(uint32_t(frames - 1)));
        phase = _mm256_and_si256(_mm256_add_epi32(phase, steps), wide_words(lfo_phase_mask));
    }
    const __m256i multiplier = _mm256_and_si256(_mm256_srli_epi32(code, 8), wide_words(3));
    const __m256i pos = _mm256_add_epi32(_mm256_sllv_epi32(_mm256_srli_epi32(phase, 5), multiplier),
                                         phase_offsets_of(_mm256_srli_epi32(code, 12)));
    const __m256i at = _mm256_and_si256(_mm256_xor_si256(pos, where_bit(pos, 15)), wide_words(quarter_wave - 1));
    alignas(32) std::array<uint32_t, 8> i;
    _mm256_store_si256(reinterpret_cast<__m256i*>(i.data()), at);
    const __m256i table = _mm256_setr_epi32(quarter_sine[i[0]], quarter_sine[i[1]], quarter_sine[i[2]],
                                            quarter_sine[i[3]], quarter_sine[i[4]], quarter_sine[i[5]], 0, 0);
    const __m256i sine = _mm256_xor_si256(table, _mm256_srli_epi32(where_bit(pos, 16), 16));
    const __m256i first_half = _mm256_blendv_epi8(sine, triangle_shape{}(pos), where_bit(code, 10));
    const __m256i ramps = _mm256_blendv_epi8(rising_shape{}(pos), falling_shape{}(pos), where_bit(code, 10));
    const __m256i shaped = _mm256_blendv_epi8(first_half, ramps, where_bit(code, 11));
    _mm256_store_ps(out.data(), wave_level(shaped));
}

// Kept out of line: most flows read every frame.
[[gnu::noinline]] void render_last_frames(const flow_place& place, uint32_t last_only, int32_t frames,
                                          wave_rows& waves) {
    const auto last = size_t(frames - 1);
    if (native_fx::wide_block_lanes_supported() && place.quarter_sine.size() == quarter_wave) {
        alignas(32) std::array<float, 8> values;
        last_frames_wide(*place.bank, place.first_channel, frames, place.quarter_sine.data(), values);
        for (size_t i = 0; i < waves.size(); ++i) {
            if ((last_only >> i & 1) != 0) waves[i][last] = values[i];
        }
        return;
    }
    for (size_t i = 0; i < waves.size(); ++i) {
        if ((last_only >> i & 1) == 0) continue;
        waves[i][last] =
            effect_lfo_last_frame(*place.bank, place.first_channel + int32_t(i), frames, place.quarter_sine);
    }
}

}  // namespace

namespace {

// Whether every sample passes: eight at a time, leaving at the first group that fails (passing gives the mask of the
// four lanes from i that pass), then four, then one by one.
template <class X_lanes, class X_sample>
bool every_sample(const float* samples, int32_t frames, X_lanes passing, X_sample passes) {
    int32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        if (_mm_movemask_ps(_mm_and_ps(passing(i), passing(i + 4))) != 0xF) return false;
    }
    if (i + 4 <= frames) {
        if (_mm_movemask_ps(passing(i)) != 0xF) return false;
        i += 4;
    }
    for (; i < frames; ++i) {
        if (!passes(samples[i])) return false;
    }
    return true;
}

}  // namespace

// Equal fails for a NaN, which is not 0, as the scalar compare does.
bool exactly_silent(const float* samples, int32_t frames) {
    return every_sample(
        samples, frames, [samples](int32_t i) { return _mm_cmpeq_ps(_mm_loadu_ps(samples + i), _mm_setzero_ps()); },
        [](float x) { return x == 0.0f; });
}

// The ordered compare fails for a NaN, as the scalar one does.
bool below_lsb(const float* samples, int32_t frames) {
    const auto below = [samples](int32_t i) {
        const __m128 magnitude = _mm_and_ps(_mm_loadu_ps(samples + i), _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
        return _mm_cmplt_ps(magnitude, _mm_set1_ps(0x1p-23f));
    };
    return every_sample(samples, frames, below, [](float x) { return std::fabs(x) < 0x1p-23f; });
}

namespace {

// Whether every frame of both rows passes: four frames of each at a time, leaving at the first group that fails
// (passing gives the mask of the four lanes whose frames pass in both rows), then one by one.
template <class X_lanes, class X_sample>
bool every_frame_of_both(const float* left, const float* right, int32_t frames, X_lanes passing, X_sample passes) {
    int32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        if (_mm_movemask_ps(passing(_mm_loadu_ps(left + i), _mm_loadu_ps(right + i))) != 0xF) return false;
    }
    for (; i < frames; ++i) {
        if (!passes(left[i]) || !passes(right[i])) return false;
    }
    return true;
}

}  // namespace

// Zero in both rows: no bit but the sign set in either.
bool exactly_silent(const float* left, const float* right, int32_t frames) {
    const auto zero_in_both = [](__m128 l, __m128 r) {
        const __m128i bits =
            _mm_and_si128(_mm_or_si128(_mm_castps_si128(l), _mm_castps_si128(r)), _mm_set1_epi32(0x7FFFFFFF));
        return _mm_castsi128_ps(_mm_cmpeq_epi32(bits, _mm_setzero_si128()));
    };
    return every_frame_of_both(left, right, frames, zero_in_both, [](float x) { return x == 0.0f; });
}

bool below_lsb(const float* left, const float* right, int32_t frames) {
    const auto below_in_both = [](__m128 l, __m128 r) {
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)), lsb = _mm_set1_ps(0x1p-23f);
        return _mm_and_ps(_mm_cmplt_ps(_mm_and_ps(l, magnitude), lsb), _mm_cmplt_ps(_mm_and_ps(r, magnitude), lsb));
    };
    return every_frame_of_both(left, right, frames, below_in_both, [](float x) { return std::fabs(x) < 0x1p-23f; });
}

void process_flow(native_fx::effect_flow& flow, const flow_place& place, const float* in_left, const float* in_right,
                  float* out_left, float* out_right, int32_t frames, bool chains_done) {
    alignas(32) wave_rows waves;
    native_fx::effect_lfo_set lfo;
    const auto read = size_t(flow.lfo_waves());
    const uint32_t last_only = flow.lfo_last_frame_only(frames) & ((1u << read) - 1);
    for (size_t i = 0; i < read; ++i) lfo.wave[i] = waves[i].data();
    const uint32_t every_frame = ((1u << read) - 1) & ~last_only;
    if (every_frame != 0) {
        render_waves(*place.bank, place.first_channel, every_frame, frames, place.quarter_sine, waves);
    }
    if (last_only != 0) {
        render_last_frames(place, last_only, frames, waves);
    }
    if (chains_done) {
        flow.process_filtered(in_left, in_right, lfo, place.memory, out_left, out_right, frames);
    } else {
        flow.process(in_left, in_right, lfo, place.memory, out_left, out_right, frames);
    }
}

void count_silence(uint32_t& silent_samples, bool input_silent, const float* out_left, const float* out_right,
                   int32_t frames) {
    if (input_silent && below_lsb(out_left, out_right, frames)) {
        silent_samples += uint32_t(frames);
    } else {
        silent_samples = 0;
    }
}

void run_flow(native_fx::effect_flow& flow, uint32_t& silent_samples, uint32_t silence_limit, const flow_place& place,
              const float* in_left, const float* in_right, float* out_left, float* out_right, int32_t frames) {
    const bool silent = exactly_silent(in_left, in_right, frames);
    if (flow_skipped(silent, silent_samples, silence_limit)) {
        std::fill_n(out_left, frames, 0.0f);
        std::fill_n(out_right, frames, 0.0f);
        return;
    }
    process_flow(flow, place, in_left, in_right, out_left, out_right, frames);
    count_silence(silent_samples, silent, out_left, out_right, frames);
}

}  // namespace smu2000
