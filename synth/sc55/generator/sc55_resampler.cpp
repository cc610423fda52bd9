#include "synth/sc55/generator/sc55_resampler.hpp"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "synth/sc55/generator/sc55_generator.hpp"
#include "synth/sc55/generator/sc55_resampler_avx2.hpp"

namespace {

constexpr int kTaps = 96;
constexpr int kPhases = 3;
constexpr int kBranch = 32;
constexpr int32_t kMaxRun = 256;  // input frames per pass; even
// Cutoff at 0.3125 of the tripled rate's Nyquist frequency: 15000 Hz for a 32000 Hz input.
constexpr double kCutoff = 0.9817477042468103;

// The run's last samples (at most a ring's worth) follow the newest in the rings, as if pushed one by one.
void remember(Sc55Resampler& r, const float* left, const float* right, int32_t count) {
    const int32_t kept = std::min<int32_t>(kBranch, count);
    const int32_t from = count - kept;
    const int32_t start = (r.write_index + 1) & (kBranch - 1);
    const int32_t before_wrap = std::min<int32_t>(kept, kBranch - start);
    std::copy_n(left + from, before_wrap, r.history_left.begin() + start);
    std::copy_n(right + from, before_wrap, r.history_right.begin() + start);
    std::copy_n(left + from + before_wrap, kept - before_wrap, r.history_left.begin());
    std::copy_n(right + from + before_wrap, kept - before_wrap, r.history_right.begin());
    r.write_index = (r.write_index + kept) & (kBranch - 1);
}

int16_t toPcm(float acc) {
    const float v = acc * 32767.0f;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return int16_t(_mm_cvtss_si32(_mm_set_ss(v)));  // nearest, ties to even
}

// One channel laid out in time order: the 31 older samples of the history, the run's input, then two zeros
// that the idle lanes beside a last lone pair read.
struct Timeline {
    std::array<float, kBranch - 1 + kMaxRun + 2> x;
    const float* at(int32_t input) const { return x.data() + kBranch - 1 + input; }
};

void fillTimeline(const std::array<float, 32>& history, int32_t newest, const float* input, int32_t count,
                  Timeline& t) {
    for (int j = 0; j < kBranch - 1; ++j) t.x[size_t(kBranch - 2 - j)] = history[size_t((newest - j) & (kBranch - 1))];
    std::copy_n(input, count, t.x.begin() + kBranch - 1);
    std::fill_n(t.x.begin() + kBranch - 1 + count, 2, 0.0f);
}

// Four filter sums side by side, one per input position from `first`, lane j weighted by taps[j & 1]: every
// lane adds its 32 products from the newest sample back, in the scalar order, so the sums are exact copies.
__m128 branchSums(const Timeline& t, int32_t first, const std::array<float, 32>& even,
                  const std::array<float, 32>& odd) {
    __m128 acc = _mm_setzero_ps();
    for (int k = 0; k < kBranch; ++k) {
        const __m128 taps = _mm_setr_ps(even[size_t(k)], odd[size_t(k)], even[size_t(k)], odd[size_t(k)]);
        acc = _mm_add_ps(acc, _mm_mul_ps(taps, _mm_loadu_ps(t.at(first) - k)));
    }
    return acc;
}

// Two input pairs of one channel: phases 0 and 1 in one pass, phase 2 in the other; the output frames in
// order are (pair 0: phase 0, 2, 1), (pair 1: phase 0, 2, 1).
void filterPairs(const Sc55Resampler& r, const Timeline& t, int32_t first, int16_t* out, int lanes, int channel) {
    alignas(16) float mixed[4];
    alignas(16) float second[4];
    _mm_store_ps(mixed, branchSums(t, first, r.coefficients[0], r.coefficients[1]));
    _mm_store_ps(second, branchSums(t, first, r.coefficients[2], r.coefficients[2]));
    for (int pair = 0; pair < lanes / 2; ++pair) {
        int16_t* frames = out + 6 * pair + channel;
        frames[0] = toPcm(mixed[2 * pair]);
        frames[2] = toPcm(second[2 * pair]);
        frames[4] = toPcm(mixed[2 * pair + 1]);
    }
}

void filterFourLanes(const Sc55Resampler& r, const float* left, const float* right, int32_t count, int16_t* out) {
    Timeline tl;
    Timeline tr;
    fillTimeline(r.history_left, r.write_index, left, count, tl);
    fillTimeline(r.history_right, r.write_index, right, count, tr);
    // Lanes past the input read the padding; their sums are never stored.
    for (int32_t i = 0; i < count; i += 4) {
        const int lanes = std::min<int32_t>(4, count - i);
        filterPairs(r, tl, i, out + 3 * i, lanes, 0);
        filterPairs(r, tr, i, out + 3 * i, lanes, 1);
    }
}

int32_t resampleRun(Sc55Resampler* r, const float* left, const float* right, int32_t count, int16_t* out,
                    Sc55ResamplerPath path) {
    if (path == Sc55ResamplerPath::Fastest && sc55_cpu_has_avx2) {
        const float* const taps[3] = {r->coefficients[0].data(), r->coefficients[1].data(), r->coefficients[2].data()};
        const float* const history[2] = {r->history_left.data(), r->history_right.data()};
        const float* const input[2] = {left, right};
        sc55_resample_stereo_avx2(taps, history, r->write_index, input, count / 2, out);
    } else {
        filterFourLanes(*r, left, right, count, out);
    }
    remember(*r, left, right, count);
    return count / 2 * 3;
}
}  // namespace

Sc55Resampler* sc55_resampler_design(Sc55Resampler* resampler) {
    std::array<double, kTaps> h{};
    for (int i = 0; i < kTaps; ++i) {
        const double x = i - 47.5;
        const double sinc = std::sin(kCutoff * x) / (std::numbers::pi * x);
        const double window = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / (kTaps - 1));
        h[size_t(i)] = window * sinc;
    }
    for (int p = 0; p < kPhases; ++p) {
        double sum = 0.0;
        for (int k = 0; k < kBranch; ++k) sum += h[size_t(p + 3 * k)];
        for (int k = 0; k < kBranch; ++k) {
            resampler->coefficients[size_t(p)][size_t(k)] = float(h[size_t(p + 3 * k)] / sum);
        }
    }
    resampler->history_left.fill(0.0f);
    resampler->history_right.fill(0.0f);
    resampler->write_index = 0;
    return resampler;
}

int32_t sc55_resample_2_to_3(Sc55Resampler* resampler, const float* left, const float* right, int32_t count,
                             int16_t* out, Sc55ResamplerPath path) {
    // Two zeros stuffed after each input sample and every second output kept: phases 0, 2, 1.
    int32_t written = 0;
    for (int32_t i = 0; i + 1 < count; i += kMaxRun) {
        const int32_t run = std::min<int32_t>(kMaxRun, (count - i) & ~1);
        written += resampleRun(resampler, left + i, right + i, run, out + 2 * written, path);
    }
    return written;
}
