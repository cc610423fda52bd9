#include "synth/mu2000/tone_generator/wave_memory.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "synth/mu2000/tone_generator/interpolation_wide.hpp"
#include "synth/mu2000/tone_generator/sample_unpack.hpp"
#include "synth/mu2000/tone_generator/tone_generator.hpp"
#include "synth/mu2000/tone_generator/voice_interpolation.hpp"

namespace smu2000 {
namespace {

constexpr int32_t window_head = 4;
static_assert(decode_ahead_head == window_head, "the samples decoded ahead carry the window's head");
constexpr int64_t decode_gap_limit = 1 << 16;
constexpr int64_t shared_window_samples = 132;

int32_t bits_per_sample(int32_t format) {
    return format == 0 ? 16 : format == 1 ? 12 : 8;
}

int64_t floor_div(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

interp_weight_tables make_weights() {
    interp_weight_tables t{};
    for (int32_t p = 0; p < 2048; ++p) {
        const double u = double((p + 1) / 2) / 1024.0;
        t.w0[size_t(p)] = static_cast<int16_t>(std::floor(1024.0 * u * (1.0 - u * u) / 6.0));
        if (p < 1024) t.w1[size_t(p)] = static_cast<int16_t>(std::floor(1024.0 * u * (1.0 + u) * (2.0 - u) / 2.0));
    }
    for (int32_t p = 1024; p < 2048; ++p) {
        t.w1[size_t(p)] =
            static_cast<int16_t>(1024 - t.w1[size_t(2047 - p)] + t.w0[size_t(2047 - p)] + t.w0[size_t(p)]);
    }
    return t;
}

std::array<int16_t, 256> make_deltas() {
    std::array<int16_t, 256> d{};
    for (int32_t b = 0; b < 128; ++b) {
        const int32_t step = b < 32 ? b : b < 64 ? 32 + 2 * (b - 32) : b < 96 ? 96 + 4 * (b - 64) : 224 + 8 * (b - 96);
        d[size_t(b)] = static_cast<int16_t>(step);
        d[size_t(b + 128)] = static_cast<int16_t>(-step);
    }
    d[0x80] = 136;
    return d;
}

int32_t clamp_sample(int32_t y, int32_t top) {
    return y < -32767 ? -32768 : y > top ? top : y;
}

// Reads a sample of the format at a bit offset of a byte stream (least significant bit first).
int16_t read_sample(const uint8_t* bytes, int64_t bit, int32_t format) {
    const auto byte = size_t(bit >> 3);
    if (format == 0) return static_cast<int16_t>(bytes[byte] | bytes[byte + 1] << 8);
    if (format == 1) {
        const uint32_t pair = uint32_t(bytes[byte]) | uint32_t(bytes[byte + 1]) << 8;
        return static_cast<int16_t>(((pair >> (bit & 7)) & 0xFFF) << 4);
    }
    return static_cast<int16_t>(bytes[byte] << 8);
}

std::array<tap_weights, 2048> make_tap_weights(const interp_weight_tables& w) {
    std::array<tap_weights, 2048> t{};
    for (size_t p = 0; p < 2048; ++p) {
        t[p] = {int16_t(-w.w0[2047 - p]), w.w1[2047 - p], w.w1[p], int16_t(-w.w0[p])};
    }
    return t;
}

// Four frames at once: taps through the origin by offset[k], weights by phase; y clamped to 16 bits as packs does.
__m128i interpolate_four(uintptr_t origin, const int32_t* offset, const int32_t* phase,
                         const std::array<tap_weights, 2048>& weights) {
    const auto taps = [&](int32_t k) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(origin + uintptr_t(int64_t(offset[k])) * 2));
    };
    const auto weight = [&](int32_t k) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights[size_t(phase[k])].data()));
    };
    const __m128 first = _mm_castsi128_ps(
        _mm_madd_epi16(_mm_unpacklo_epi64(taps(0), taps(1)), _mm_unpacklo_epi64(weight(0), weight(1))));
    const __m128 second = _mm_castsi128_ps(
        _mm_madd_epi16(_mm_unpacklo_epi64(taps(2), taps(3)), _mm_unpacklo_epi64(weight(2), weight(3))));
    const __m128i sums = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0))),
                                       _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1))));
    const __m128i clamped = _mm_packs_epi32(_mm_srai_epi32(sums, 10), sums);
    return _mm_srai_epi32(_mm_unpacklo_epi16(clamped, clamped), 16);
}

template <typename X_read>
void copy_samples(const uint8_t* bytes, int32_t count, int32_t first, int32_t step, int16_t* out, X_read read) {
    if (step == 1) {
        for (int32_t j = 0; j < count; ++j) out[j] = read(bytes, j);
    } else {
        for (int32_t j = 0; j < count; ++j) out[first - j] = read(bytes, j);
    }
}

struct decoder_state {
    int32_t prev;
    int32_t pred;
    int32_t residue;
};

// n code bytes from first on by stride; the samples from the keep-th on are stored.
struct code_run {
    const uint8_t* first;
    ptrdiff_t stride;
    int32_t n;
    int32_t keep;
};

// The decoder over a run of codes, the samples before keep decoded but not stored. Without a predictor
// (X_shift 0) a pending prediction is used once; with one, each sample's change times X_factor feeds the next
// prediction through the shift, the residue carrying what the shift dropped.
template <int32_t X_shift, int32_t X_factor>
void decode_codes(const code_run& run, int32_t m, int32_t top, decoder_state& state, int16_t* out, int32_t& stored) {
    const std::array<int16_t, 256>& delta = delta_code_table();
    int32_t prev = state.prev, pred = state.pred, residue = state.residue;
    const auto step = [&](int32_t j) {
        const uint8_t b = run.first[ptrdiff_t(j) * run.stride];
        int32_t y;
        if constexpr (X_shift == 0) {
            y = clamp_sample(((prev >> m) + delta[b] + pred) * (1 << m), top);
            pred = 0;
        } else {
            y = clamp_sample((pred + (prev >> m) + delta[b]) * (1 << m), top);
            const int32_t o = ((y >> m) - (prev >> m)) * X_factor - residue;
            pred = o >> X_shift;
            // What the floor shift dropped, taken from the next step: 2^shift less o's low bits, 0 when none.
            residue = int32_t((0u - uint32_t(o)) & ((1u << X_shift) - 1));
        }
        prev = y;
        return y;
    };
    int32_t j = 0;
    for (; j < run.keep; ++j) step(j);
    int32_t count = stored;
    for (const int32_t n = run.n; j < n; ++j) out[count++] = static_cast<int16_t>(step(j));
    stored = count;
    state = {prev, pred, residue};
}

using code_decoder = void (*)(const code_run&, int32_t, int32_t, decoder_state&, int16_t*, int32_t&);

// Whether the eight-frame interpolation runs here, asked once.
const bool wide_interpolation = interpolation_wide_supported();

const std::array<tap_weights, 2048>& four_tap_weights() {
    static const std::array<tap_weights, 2048>& weights = interp_tap_weights();
    return weights;
}

// Frames first to last whose taps all lie in the view, from y on; the last frame's y.
[[gnu::always_inline]] inline int32_t interpolate_inside(sample_view view, const position_steps& steps, int32_t first,
                                                         int32_t last, float* out, int32_t y) {
    if (wide_interpolation) [[likely]] {
        return interpolate_steps_wide(view, steps, first, last - first + 1, out + first, y);
    }
    const std::array<tap_weights, 2048>& weights = four_tap_weights();
    const uintptr_t origin = view.origin + uintptr_t(steps.base) * 2;
    int32_t j = first;
    __m128i ys = _mm_set1_epi32(y);
    for (; j + 3 <= last; j += 4) {
        ys = interpolate_four(origin, steps.offset.data() + j, steps.phase.data() + j, weights);
        _mm_storeu_ps(out + j, _mm_mul_ps(_mm_cvtepi32_ps(ys), _mm_set1_ps(0x1p-17f)));
    }
    y = _mm_cvtsi128_si32(_mm_shuffle_epi32(ys, _MM_SHUFFLE(3, 3, 3, 3)));
    for (; j <= last; ++j) {
        int16_t s[4];
        std::memcpy(s, reinterpret_cast<const void*>(origin + uintptr_t(int64_t(steps.offset[size_t(j)])) * 2), sizeof s);
        const tap_weights& w = weights[size_t(steps.phase[size_t(j)])];
        y = std::clamp((w[0] * s[0] + w[1] * s[1] + w[2] * s[2] + w[3] * s[3]) >> 10, -32768, 32767);
        out[j] = float(y) * 0x1p-17f;
    }
    return y;
}

// The lowest and highest of the first count positions.
position_range position_bounds(const position_steps& steps, int32_t count) {
    if (wide_interpolation) [[likely]]
        return position_range_wide(steps.base, steps.offset.data(), count);
    const auto [lowest, highest] = std::minmax_element(steps.offset.begin(), steps.offset.begin() + count);
    return {steps.base + *lowest, steps.base + *highest};
}

// Whether the interpolation reads the voice's samples where they lie in wave memory, not from a fetched window.
bool read_in_place(const tg_voice& v) {
    return !v.reverse && (v.wave_format == 0 || ((v.wave_format == 1 || v.wave_format == 2) && wide_interpolation));
}

// A sub-block whose wave ended holds the end frame's value from there on.
void hold_after_end(tg_voice& v, const voice_plan& plan, int32_t last_y, int32_t end, int32_t frames, float* out) {
    if (plan.steps.end_frame < 0) return;
    v.hold_value = last_y;
    const float held = float(last_y) * 0x1p-17f;
    for (int32_t i = end; i < frames; ++i) out[i] = held;
}

// By predictor: shifts 3, 2 and 1 with factors 7, 3 and 1, and none.
constexpr std::array<code_decoder, 4> code_decoders = {decode_codes<3, 7>, decode_codes<2, 3>, decode_codes<1, 1>,
                                                       decode_codes<0, 0>};

}  // namespace

const interp_weight_tables& interp_weights() {
    static const interp_weight_tables tables = make_weights();
    return tables;
}

const std::array<tap_weights, 2048>& interp_tap_weights() {
    static const std::array<tap_weights, 2048> weights = make_tap_weights(interp_weights());
    return weights;
}

namespace {

const interp_weight_tables& weight_tables = interp_weights();

}  // namespace

const std::array<int16_t, 256>& delta_code_table() {
    static const std::array<int16_t, 256> table = make_deltas();
    return table;
}

void wave_memory::attach(std::span<const uint8_t> base, std::span<const uint8_t> extra) {
    base_ = base;
    extra_ = extra;
    base_words_ = int64_t(base.size() / 4);
    extra_words_ = int64_t(extra.size() / 4);
}

wave_memory::piece wave_memory::resolve(int64_t word) const {
    const auto in_extra = uint64_t(word - extra_region_start);
    if (in_extra < uint64_t(extra_words_)) {
        return {extra_.data() + 4 * in_extra, extra_words_ - int64_t(in_extra)};
    }
    if (base_words_ == 0) return {nullptr, INT64_MAX};
    const int64_t at = word & (base_words_ - 1);
    int64_t left = base_words_ - at;
    if (word < extra_region_start) left = std::min(left, extra_region_start - word);
    return {base_.data() + 4 * at, left};
}

const uint8_t* wave_memory::words(int64_t first, int32_t count, uint8_t* scratch) const {
    const piece head = resolve(first);
    if (head.bytes != nullptr && head.words >= count) [[likely]]
        return head.bytes;
    return assemble(first, count, scratch);
}

direct_wave wave_memory::direct(int64_t address, int32_t format, bool reverse) const {
    direct_wave d;
    d.address = address;
    d.form = format + (reverse ? 4 : 0);
    const piece head = resolve(address);
    if (head.bytes == nullptr || reverse) return d;
    // The piece's words before the address: those of its region below it, not below word 0.
    const int64_t in_extra = address - extra_region_start;
    int64_t before = std::min<int64_t>(address, address & (base_words_ - 1));
    if (in_extra >= 0 && in_extra < extra_words_) {
        before = in_extra;
    } else if (in_extra >= extra_words_) {
        before = std::min(before, in_extra - extra_words_);
    }
    // In bytes from the address: a frame at p reads 8 bytes from 2p (16-bit), 4 from p (8-bit) or 8 from
    // floor(3p / 2) (12-bit), which must lie from -4 x before to 4 x words left.
    const int64_t below = 4 * before, above = 4 * head.words;
    const auto origin = uintptr_t(head.bytes);
    if (format == 3) {
        // Codes are fetched by whole words: those of codes p to p + n - 1 lie inside when p is -4 x before or more
        // and p + n is 4 x words left or less.
        d.view.origin = origin;
        d.codes_from = -below;
        d.codes_end = above;
        return d;
    }
    if (!wide_interpolation) return d;
    if (format == 0) {
        d = {address, d.form, {origin, sample_packing::words}, -below / 2, (above - 8) / 2};
    } else if (format == 2) {
        d = {address, d.form, {origin, sample_packing::bytes}, -below, above - 4};
    } else {
        d = {address, d.form, {origin, sample_packing::twelve_bits}, -(2 * below) / 3 + 1, floor_div(2 * above - 16, 3)};
    }
    return d;
}

const uint8_t* wave_memory::assemble(int64_t first, int32_t count, uint8_t* scratch) const {
    int64_t word = first;
    for (int32_t done = 0; done < count;) {
        const piece p = resolve(word);
        const auto n = int32_t(std::min<int64_t>(p.words, count - done));
        if (p.bytes == nullptr) {
            std::memset(scratch + 4 * done, 0, size_t(n) * 4);
        } else {
            std::memcpy(scratch + 4 * done, p.bytes, size_t(n) * 4);
        }
        done += n;
        word += n;
    }
    return scratch;
}

// A mirrored wave reads logical positions p to p + count - 1 from physical positions 3 - p - count to 2 - p.
const uint8_t* tone_generator::fetch_words(const tg_voice& v, int64_t p, int32_t count, int32_t bits,
                                           int32_t& bit_offset, uint8_t* scratch) {
    const int64_t q = v.reverse ? 3 - p - count : p;
    const int64_t bit_address = int64_t(bits) * q;
    const int64_t first_word = v.loop_address + floor_div(bit_address, 32);
    bit_offset = int32_t(bit_address - floor_div(bit_address, 32) * 32);
    const auto words = int32_t((bit_offset + int64_t(bits) * count + 31) / 32 + (bits == 12 ? 1 : 0));
    return memory_.words(first_word, words, scratch);
}

void tone_generator::fetch_samples(int32_t voice, int64_t p, int32_t count, int16_t* out) {
    const tg_voice& v = voices_[size_t(voice)];
    const int32_t bits = bits_per_sample(v.wave_format);
    int32_t offset = 0;
    const uint8_t* bytes = fetch_words(v, p, count, bits, offset, scratch_.data());
    // A mirrored wave's samples come out last first.
    const int32_t first = v.reverse ? count - 1 : 0;
    const int32_t step = v.reverse ? -1 : 1;
    switch (v.wave_format) {
        case 0:
            // Forwards, the little-endian words are the samples as they lie.
            static_assert(std::endian::native == std::endian::little);
            if (step == 1) {
                std::memcpy(out, bytes + offset / 8, size_t(count) * 2);
                break;
            }
            copy_samples(bytes + offset / 8, count, first, step, out, [](const uint8_t* b, int32_t j) {
                return static_cast<int16_t>(b[2 * j] | b[2 * j + 1] << 8);
            });
            break;
        case 1:
            if (step == 1) {
                unpack_12bit_forward(bytes, offset, count, out);
                break;
            }
            copy_samples(bytes, count, first, step, out,
                         [offset](const uint8_t* b, int32_t j) { return read_sample(b, offset + 12 * int64_t(j), 1); });
            break;
        default:
            if (step == 1) {
                unpack_8bit_forward(bytes + offset / 8, count, out);
                break;
            }
            copy_samples(bytes + offset / 8, count, first, step, out,
                         [](const uint8_t* b, int32_t j) { return static_cast<int16_t>(b[j] << 8); });
            break;
    }
}

int32_t tone_generator::decode_compressed(int32_t voice, int64_t last, int16_t* out, int32_t capacity) {
    tg_voice& v = voices_[size_t(voice)];
    if (last < v.decode_index) return 0;
    // The decoder trails the position by at most one sub-block's advance; a position moved by other means
    // resynchronises it instead of decoding an unbounded stretch.
    if (last - v.decode_index >= decode_gap_limit) v.decode_index = last - capacity + 1;
    const int32_t m = v.decode_shift;
    const int32_t top = 32768 - (1 << m);
    const code_decoder decode = code_decoders[size_t(v.predictor)];
    decoder_state state{v.decode_prev, v.decode_pred, v.decode_residue};
    const int64_t keep_from = last - capacity + 1;
    int32_t stored = 0;
    // A stretch longer than the window is decoded in pieces; only its tail is kept.
    for (int64_t p = v.decode_index; p <= last;) {
        const auto n = int32_t(std::min<int64_t>(last - p + 1, wave_window_samples));
        int32_t offset = 0;
        const uint8_t* words = fetch_words(v, p, n, 8, offset, scratch_.data());
        // The call sets offset: it is read only after it.
        const uint8_t* codes = words + offset / 8;
        const auto keep = int32_t(std::clamp<int64_t>(keep_from - p, 0, n));
        const code_run run{v.reverse ? codes + n - 1 : codes, v.reverse ? -1 : 1, n, keep};
        decode(run, m, top, state, out, stored);
        p += n;
    }
    v.decode_prev = state.prev;
    v.decode_pred = state.pred;
    v.decode_residue = state.residue;
    v.decode_index = last + 1;
    return stored;
}

[[gnu::always_inline]] inline sample_view tone_generator::sample_window(int32_t voice, int64_t p, int32_t count) {
    const tg_voice& v = voices_[size_t(voice)];
    if (v.wave_format == 0 && !v.reverse) {
        // Forwards, the little-endian words are the samples as they lie: read where they are. Sample p is the
        // low or high half of word p / 2 (rounded down).
        static_assert(std::endian::native == std::endian::little);
        const int64_t word = p >> 1;
        const uint8_t* bytes =
            memory_.words(v.loop_address + word, int32_t(((p & 1) + count + 1) >> 1), scratch_.data());
        return {uintptr_t(bytes) - uintptr_t(word) * 4};
    }
    if (v.wave_format == 2 && !v.reverse && wide_interpolation) {
        // Forwards, the bytes are the 8-bit samples as they lie, which the eight-frame interpolation reads there.
        int32_t offset = 0;
        const uint8_t* bytes = fetch_words(v, p, count, 8, offset, scratch_.data());
        return {uintptr_t(bytes) + uintptr_t(offset >> 3) - uintptr_t(p), sample_packing::bytes};
    }
    if (v.wave_format == 1 && !v.reverse && wide_interpolation) {
        // Forwards, the eight-frame interpolation reads the packed 12-bit samples as they lie. Sample p starts at
        // bit 12p of the wave, so the byte that holds it is floor(3p / 2) bytes in, whatever the word it lies in.
        int32_t offset = 0;
        const uint8_t* bytes = fetch_words(v, p, count, 12, offset, scratch_.data());
        return {uintptr_t(bytes) + uintptr_t(offset >> 3) - uintptr_t((3 * p) >> 1), sample_packing::twelve_bits};
    }
    fetch_samples(voice, p, count, window_.data());
    return view_of(window_.data(), p);
}

[[gnu::noinline]] void tone_generator::interpolate_voice_apart(int32_t voice, const voice_plan& plan, int32_t frames,
                                                               float* out) {
    const position_steps& steps = plan.steps;
    tg_voice& v = voices_[size_t(voice)];
    const bool first_pass = plan.first_pass != 0;
    const int32_t end = steps.end_frame >= 0 ? steps.end_frame + 1 : frames;
    // Mostly the wave is read where it lies in one piece of wave memory, which is found once for its address. Positions
    // only rise between wraps, so without a wrap the first frame's and the last frame's bound them.
    if (wide_interpolation && !first_pass && end > 0) [[likely]] {
        const direct_wave& direct = v.direct;
        const int64_t first = steps.position(0);
        const bool inside = steps.any_wrapped ? wrapped_within(direct, first) ||
                                                    positions_within_wide(steps.base, steps.offset.data(), end,
                                                                          direct.low, direct.high)
                                              : first >= direct.low && steps.position(end - 1) <= direct.high;
        if (inside) {
            const int32_t last_y = interpolate_steps_wide(direct.view, steps, 0, end, out, 0);
            hold_after_end(v, plan, last_y, end, frames, out);
            return;
        }
    }
    // Mostly the sub-block of a wave read as it lies runs past its first pass, and all its positions are read
    // from one window. Positions only rise between wraps, so without a wrap the window spans the first frame's to
    // the last frame's. A wave read as it lies gives a position the same sample whichever read fetched it, so a
    // sub-block that wraps the loop is read from one window over all its positions too, where the window is
    // short, or where it is read straight from wave memory; else its runs between the wraps are read apart.
    if (v.wave_format != 3 && !first_pass && end > 0) [[likely]] {
        int64_t lowest = steps.position(0);
        int64_t highest = steps.position(end - 1);
        if (steps.any_wrapped) {
            const position_range range = position_bounds(steps, end);
            lowest = range.lowest;
            highest = range.highest;
        }
        const int64_t span = highest - lowest + window_head;
        const int64_t longest = !steps.any_wrapped || read_in_place(v) ? wave_window_samples : shared_window_samples;
        if (span <= longest) {
            const int32_t last_y =
                interpolate_inside(sample_window(voice, lowest, int32_t(span)), steps, 0, end - 1, out, 0);
            hold_after_end(v, plan, last_y, end, frames, out);
            return;
        }
    }
    int32_t last_y = 0;
    bool first_run = true;
    // Without a wrap before its last frame, a sub-block whose whole span fits the window is one run.
    const bool one_run = end > 0 &&
                         (steps.any_wrapped == 0 || std::find(steps.wrapped.begin(), steps.wrapped.begin() + (end - 1),
                                                              uint8_t{1}) == steps.wrapped.begin() + (end - 1)) &&
                         steps.offset[size_t(end - 1)] - steps.offset[0] + window_head <= wave_window_samples;
    for (int32_t first = 0; first < end;) {
        int32_t last = one_run ? end - 1 : first;
        while (last + 1 < end && !steps.wrapped[size_t(last)] &&
               steps.offset[size_t(last + 1)] - steps.offset[size_t(first)] + window_head <= wave_window_samples) {
            ++last;
        }
        interpolate_run(voice, plan, first, last, first_pass && first_run, out, last_y);
        if (v.wave_format == 3 && steps.wrapped[size_t(last)]) {
            v.decode_index -= v.loop_length != 0 || v.one_shot || v.reverse ? v.loop_length : 1024;
        }
        first_run = false;
        first = last + 1;
    }
    hold_after_end(v, plan, last_y, end, frames, out);
}

void tone_generator::interpolate_run(int32_t voice, const voice_plan& plan, int32_t first, int32_t last,
                                     bool zero_first, float* out, int32_t& last_y) {
    tg_voice& v = voices_[size_t(voice)];
    const position_steps& steps = plan.steps;
    const int64_t from = steps.position(first);
    const auto count = int32_t(steps.position(last) - from + window_head);
    if (v.wave_format != 3 && !zero_first) {
        last_y = interpolate_inside(sample_window(voice, from, count), steps, first, last, out, last_y);
        return;
    }
    int16_t* window = window_.data();
    int64_t window_start = from;
    int32_t available = count;
    if (v.wave_format == 3) {
        // The four samples before the decoder's position head the window, the newly decoded follow.
        std::copy(v.decode_history.begin(), v.decode_history.end(), window);
        // A sub-block of one run may have been decoded ahead, up to the same last sample.
        int32_t decoded = plan.ahead_count;
        if (decoded >= 0) {
            std::copy_n(plan.ahead.begin() + decode_ahead_head, decoded, window + window_head);
        } else {
            decoded =
                decode_compressed(voice, from + count - 1, window + window_head, wave_window_samples - window_head);
        }
        available = window_head + decoded;
        window_start = v.decode_index - available;
        std::copy(window + available - window_head, window + available, v.decode_history.begin());
    } else {
        fetch_samples(voice, from, count, window);
    }
    const auto sample_at = [&](int64_t p) -> int32_t {
        const int64_t i = p - window_start;
        if (i < 0 || i >= available) return 0;
        if (zero_first && p == from) return 0;
        return window[size_t(i)];
    };
    const interp_weight_tables& w = weight_tables;
    int32_t y = last_y;
    const auto interpolate = [&](int32_t j, int32_t s0, int32_t s1, int32_t s2, int32_t s3) {
        const auto t = size_t(steps.phase[size_t(j)]);
        const int32_t acc = w.w1[2047 - t] * s1 + w.w1[t] * s2 - w.w0[2047 - t] * s0 - w.w0[t] * s3;
        y = std::clamp(acc >> 10, -32768, 32767);
        out[j] = float(y) * 0x1p-17f;
    };
    // Mostly every tap of the run lies inside the window, and the taps need no checks.
    const int64_t lowest = from - window_start;
    const int64_t highest = steps.position(last) + 3 - window_start;
    if (!zero_first && lowest >= 0 && highest < available) {
        last_y = interpolate_inside(view_of(window, window_start), steps, first, last, out, y);
        return;
    }
    for (int32_t j = first; j <= last; ++j) {
        const int64_t p = steps.position(j);
        interpolate(j, sample_at(p), sample_at(p + 1), sample_at(p + 2), sample_at(p + 3));
    }
    last_y = y;
}

}  // namespace smu2000
