#include "synth/common/sample_rate/src_state.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "synth/common/cpu_features.hpp"

namespace {

constexpr double kPassThroughTolerance = 1e-9;

size_t framesHeld(const SrcState& state) {
    return state.history.size() / 2;
}

// One output frame at the read position: the two phase rows around its fraction, interpolated tap by tap.
void filteredFrame(const SrcState& state, size_t newest, double fraction, float* out) {
    const SrcTable& table = *state.table;
    const double x = fraction * kSrcPhases;
    const int32_t r = std::min(static_cast<int32_t>(x), kSrcPhases - 1);
    const float blend = static_cast<float>(x - r);
    const float* lower = table.row(r);
    const float* upper = table.row(r + 1);
    const size_t taps = std::min(static_cast<size_t>(table.taps), newest + 1);
    float left = 0.0f;
    float right = 0.0f;
    for (size_t j = 0; j < taps; ++j) {
        const float c = lower[j] + (upper[j] - lower[j]) * blend;
        left += c * state.history[2 * (newest - j)];
        right += c * state.history[2 * (newest - j) + 1];
    }
    out[0] = left;
    out[1] = right;
}

std::vector<float> stereoRows(const SrcTable& table) {
    const auto taps = static_cast<size_t>(table.taps);
    std::vector<float> rows(kSrcPhaseRows * 2 * taps);
    for (int32_t p = 0; p < kSrcPhaseRows; ++p) {
        float* out = rows.data() + static_cast<size_t>(p) * 2 * taps;
        for (size_t i = 0; i < taps; ++i) out[2 * i] = out[2 * i + 1] = table.row(p)[taps - 1 - i];
    }
    return rows;
}

// The kept rows start on 32-byte boundaries, each padded to a whole number of them, so that their loads in the
// sums never straddle two cache lines.
constexpr size_t kRowAlignFloats = 8;

size_t rowStride(size_t width) {
    return (width + kRowAlignFloats - 1) / kRowAlignFloats * kRowAlignFloats;
}

float* keptRows(SrcState& state) {
    const auto at = reinterpret_cast<uintptr_t>(state.blended_rows.data());
    const size_t skip = (kRowAlignFloats - at / sizeof(float) % kRowAlignFloats) % kRowAlignFloats;
    return state.blended_rows.data() + skip;
}

// Interpolates the row of `key` between phase rows r and r + 1 at `blend` into the oldest slot other than
// `keep` (a row still in use), each coefficient as the narrow path makes it.
__attribute__((noinline)) const float* makeBlendedRow(SrcState& state, uint64_t key, int32_t r, float blend,
                                                      size_t width, size_t keep) {
    size_t slot = state.blended_next;
    if (slot == keep) slot = (slot + 1) % kSrcBlendedRows;
    state.blended_next = static_cast<uint32_t>((slot + 1) % kSrcBlendedRows);
    state.blended_key[slot] = key;
    state.blended_hint[static_cast<size_t>(r)] = static_cast<uint8_t>(slot);
    const float* lower = state.stereo_rows.data() + static_cast<size_t>(r) * width;
    const float* upper = lower + width;
    float* row = keptRows(state) + slot * rowStride(width);
    const __m128 f = _mm_set1_ps(blend);
    size_t n = 0;
    for (; n + 4 <= width; n += 4) {
        const __m128 lo = _mm_loadu_ps(lower + n);
        _mm_storeu_ps(row + n, _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(upper + n), lo), f)));
    }
    for (; n < width; ++n) row[n] = lower[n] + (upper[n] - lower[n]) * blend;
    return row;
}

// The row of coefficients between phase rows r and r + 1 at `blend`: the slot the hint names when it holds
// the row, else any slot that does, else a new one.
inline const float* blendedRow(SrcState& state, int32_t r, float blend, size_t width, size_t keep = kSrcBlendedRows) {
    uint32_t bits = 0;
    std::memcpy(&bits, &blend, sizeof bits);
    const uint64_t key = uint64_t(uint32_t(r)) << 32 | bits;
    const size_t hint = state.blended_hint[static_cast<size_t>(r)];
    if (state.blended_key[hint] == key) return keptRows(state) + hint * rowStride(width);
    for (size_t k = 0; k < kSrcBlendedRows; ++k) {
        if (state.blended_key[k] == key) {
            state.blended_hint[static_cast<size_t>(r)] = static_cast<uint8_t>(k);
            return keptRows(state) + k * rowStride(width);
        }
    }
    return makeBlendedRow(state, key, r, blend, width, keep);
}

// Sixteen running sums over whole blocks of sixteen floats: sum k, lane i takes the elements at 16 b + 4 k + i.
void sumBlocks(const float* c, const float* in, size_t blocks, __m128 (&acc)[4]) {
    for (size_t n = 0; n < 16 * blocks; n += 16) {
        for (size_t k = 0; k < 4; ++k) {
            acc[k] = _mm_add_ps(acc[k], _mm_mul_ps(_mm_loadu_ps(c + n + 4 * k), _mm_loadu_ps(in + n + 4 * k)));
        }
    }
}

// The two eight-lane sums as the four four-lane ones.
__attribute__((target("avx"))) inline void splitSums(__m256 low, __m256 high, __m128 (&acc)[4]) {
    acc[0] = _mm256_castps256_ps128(low);
    acc[1] = _mm256_extractf128_ps(low, 1);
    acc[2] = _mm256_castps256_ps128(high);
    acc[3] = _mm256_extractf128_ps(high, 1);
}

// The same sums eight lanes at a time, so the result is the same bit for bit.
__attribute__((target("avx"))) void sumBlocksAvx(const float* c, const float* in, size_t blocks, __m128 (&acc)[4]) {
    __m256 low = _mm256_setzero_ps();
    __m256 high = _mm256_setzero_ps();
    for (size_t n = 0; n < 16 * blocks; n += 16) {
        low = _mm256_add_ps(low, _mm256_mul_ps(_mm256_loadu_ps(c + n), _mm256_loadu_ps(in + n)));
        high = _mm256_add_ps(high, _mm256_mul_ps(_mm256_loadu_ps(c + n + 8), _mm256_loadu_ps(in + n + 8)));
    }
    splitSums(low, high, acc);
}

// A frame of the wide path: its interpolated coefficient row and the oldest input frame of its window.
struct WideFrame {
    const float* c;
    const float* in;
};

// The coefficients past the whole blocks, then the sums folded into the two channels (left in the even lanes,
// right in the odd ones), in registers.
inline void finishFrame(const WideFrame& f, size_t width, __m128 (&acc)[4], float* out) {
    size_t n = 16 * (width / 16);
    for (; n + 4 <= width; n += 4) {
        acc[0] = _mm_add_ps(acc[0], _mm_mul_ps(_mm_loadu_ps(f.c + n), _mm_loadu_ps(f.in + n)));
    }
    const __m128 lanes = _mm_add_ps(_mm_add_ps(acc[0], acc[1]), _mm_add_ps(acc[2], acc[3]));
    __m128 sides = _mm_add_ps(lanes, _mm_movehl_ps(lanes, lanes));
    for (; n < width; n += 2) {
        const __m128 c = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(f.c + n));
        const __m128 in = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(f.in + n));
        sides = _mm_add_ps(sides, _mm_mul_ps(c, in));
    }
    _mm_storel_pi(reinterpret_cast<__m64*>(out), sides);
}

// Two frames side by side, each frame's sums in the same order as alone, so that the two chains of additions
// overlap; then each folded into its channels.
__attribute__((target("avx"))) void pairFrames(const WideFrame& f0, const WideFrame& f1, size_t width, float* out) {
    __m256 low0 = _mm256_setzero_ps();
    __m256 high0 = _mm256_setzero_ps();
    __m256 low1 = _mm256_setzero_ps();
    __m256 high1 = _mm256_setzero_ps();
    for (size_t n = 0; n < 16 * (width / 16); n += 16) {
        low0 = _mm256_add_ps(low0, _mm256_mul_ps(_mm256_loadu_ps(f0.c + n), _mm256_loadu_ps(f0.in + n)));
        high0 = _mm256_add_ps(high0, _mm256_mul_ps(_mm256_loadu_ps(f0.c + n + 8), _mm256_loadu_ps(f0.in + n + 8)));
        low1 = _mm256_add_ps(low1, _mm256_mul_ps(_mm256_loadu_ps(f1.c + n), _mm256_loadu_ps(f1.in + n)));
        high1 = _mm256_add_ps(high1, _mm256_mul_ps(_mm256_loadu_ps(f1.c + n + 8), _mm256_loadu_ps(f1.in + n + 8)));
    }
    __m128 acc0[4];
    __m128 acc1[4];
    splitSums(low0, high0, acc0);
    splitSums(low1, high1, acc1);
    finishFrame(f0, width, acc0, out);
    finishFrame(f1, width, acc1, out + 2);
}

// `keep`: the slot of a row the caller still reads, which a new row must not replace.
inline WideFrame wideFrame(SrcState& state, size_t newest, double fraction, size_t width,
                           size_t keep = kSrcBlendedRows) {
    const double x = fraction * kSrcPhases;
    const int32_t r = std::min(static_cast<int32_t>(x), kSrcPhases - 1);
    const float blend = static_cast<float>(x - r);
    return {blendedRow(state, r, blend, width, keep), state.history.data() + 2 * (newest + 1) - width};
}

// The same frame when the whole window lies in the history, many coefficients at a time. Each coefficient is
// interpolated exactly as above; the products are summed in sixteen running sums (eight per channel) instead
// of one, which moves the result by float rounding only and takes the filter off one long chain of additions.
void filteredFrameWide(SrcState& state, size_t newest, double fraction, float* out) {
    const size_t width = 2 * static_cast<size_t>(state.table->taps);
    const WideFrame f = wideFrame(state, newest, fraction, width);
    __m128 acc[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    if (synth::hasAvx()) {
        sumBlocksAvx(f.c, f.in, width / 16, acc);
    } else {
        sumBlocks(f.c, f.in, width / 16, acc);
    }
    finishFrame(f, width, acc, out);
}

// Frames two at a time, as filteredFrameWide makes them, while both windows lie whole in the history; the second
// frame's row keeps clear of the first's. Returns the number made.
size_t pullPairs(SrcState& state, float* out, size_t count) {
    const auto taps = static_cast<size_t>(state.table->taps);
    const size_t width = 2 * taps;
    const size_t held = framesHeld(state);
    const double ratio = state.ratio;
    double position = state.position;
    size_t made = 0;
    for (; made + 1 < count; made += 2) {
        const auto newest0 = static_cast<size_t>(position);
        const double next = position + ratio;
        const auto newest1 = static_cast<size_t>(next);
        if (newest0 + 1 < taps || newest1 >= held) break;
        const WideFrame f0 = wideFrame(state, newest0, position - static_cast<double>(newest0), width);
        const auto slot0 = static_cast<size_t>(f0.c - keptRows(state)) / rowStride(width);
        const WideFrame f1 = wideFrame(state, newest1, next - static_cast<double>(newest1), width, slot0);
        pairFrames(f0, f1, width, out + 2 * made);
        position = next + ratio;
    }
    state.position = position;
    return made;
}

// Frames older than the history before the read position are no longer needed.
void dropConsumed(SrcState& state) {
    const auto whole = static_cast<uint64_t>(state.position);
    if (whole <= state.history_frames) return;
    const size_t drop = std::min<size_t>(whole - state.history_frames, framesHeld(state));
    state.history.erase(state.history.begin(), state.history.begin() + static_cast<std::ptrdiff_t>(2 * drop));
    state.position -= static_cast<double>(drop);
}

}  // namespace

void src_setup(SrcState& state, double inputRate, double outputRate, size_t block) {
    const double ratio = inputRate / outputRate;
    if (std::abs(ratio - 1.0) < kPassThroughTolerance) {
        state.table.reset();
        state.ratio = 1.0;
        state.history_frames = 0;
    } else {
        auto table = std::make_unique<SrcTable>();
        src_design(*table, ratio);
        state.table = std::move(table);
        state.ratio = ratio;
        state.history_frames = static_cast<uint64_t>(state.table->taps - 1);
    }
    state.stereo_rows = state.table ? stereoRows(*state.table) : std::vector<float>();
    state.blended_rows.assign(
        state.table ? kSrcBlendedRows * rowStride(2 * static_cast<size_t>(state.table->taps)) + kRowAlignFloats : 0,
        0.0f);
    state.blended_key.fill(kSrcNoBlendedRow);
    state.blended_next = 0;
    state.blended_hint.fill(0);
    state.history.assign(2 * state.history_frames, 0.0f);
    state.history.reserve(2 * state.history_frames + 2 * block);
    state.position = static_cast<double>(state.history_frames);
}

void src_free(SrcState& state) {
    state.table.reset();
    state.history = {};
    state.stereo_rows = {};
    state.blended_rows = {};
    state.blended_key.fill(kSrcNoBlendedRow);
}

void src_push(SrcState& state, const float* frames, size_t count) {
    state.history.insert(state.history.end(), frames, frames + 2 * count);
}

size_t src_pull(SrcState& state, float* out, size_t count) {
    // The position never goes below zero, so truncation is its floor (and needs no library call).
    size_t made = state.table && synth::hasAvx() ? pullPairs(state, out, count) : 0;
    for (; made < count; ++made) {
        const auto newest = static_cast<size_t>(state.position);
        const auto whole = static_cast<double>(newest);
        if (newest >= framesHeld(state)) break;
        const bool wide = state.table && newest + 1 >= static_cast<size_t>(state.table->taps);
        if (wide) {
            filteredFrameWide(state, newest, state.position - whole, out + 2 * made);
        } else if (state.table) {
            filteredFrame(state, newest, state.position - whole, out + 2 * made);
        } else {
            out[2 * made] = state.history[2 * newest];
            out[2 * made + 1] = state.history[2 * newest + 1];
        }
        state.position += state.ratio;
    }
    dropConsumed(state);
    return made;
}
