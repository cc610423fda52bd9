#include "synth/cm64/cm64_output_stage.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "synth/common/cpu_features.hpp"

namespace {

struct SectionCoefficients {
    double b0, b1, b2, a1, a2;
};

using ChannelFilter = std::array<SectionCoefficients, kCm64OutputSections>;

// Each chain has unity gain at DC. The LA chains lift the treble a little, the CM-32P chains roll it off, as the
// two boards' output filters do.
constexpr std::array<ChannelFilter, kCm64OutputChannels> kFilters{{
    {{{1.1458248033346128, 0.8630676146906483, 0.2757050329902266, 0.9490091057614132, 0.3355883452540742},
      {1.00908307894731, 0.5196621908483917, 0.09275831277846727, 0.4503643953301381, 0.17113918724403077}}},
    {{{0.849606673039362, 0.7724058511954119, 0.36936997607166455, 0.7261453073796696, 0.26523719292676895},
      {1.3870315582660764, 0.8411822464191665, 0.12941392146292205, 0.9423133806563392, 0.41531434549182544}}},
    {{{0.9425404326904324, 1.186732265005909, 0.37356712375751533, 1.1492321664654919, 0.3536076549883653},
      {0.9241787261132716, 0.1698385079864304, 0.15547902874983488, 0.11294381540899437, 0.13655244744054257}}},
    {{{1.0111199099213606, 1.1492896639534318, 0.33168367372283897, 1.1222724982516572, 0.36982074934597414},
      {0.9183805601391295, 0.14622440761994954, 0.055009271253985775, 0.05751649198210164, 0.062097747030963234}}},
}};

constexpr double kDcPole = 0.9997282977892329;  // a corner of about 1.38 Hz at 32000 Hz
constexpr double kSilentState = 1e-6;
// The DC blocker's states are in output scale, the sections' in the parts' scale.
constexpr double kDcStateScale = 32768.0;
constexpr uint32_t kMaxBlock = 32;

bool all_zero(const float* samples, uint32_t count) {
    return std::all_of(samples, samples + count, [](float v) { return v == 0.0f; });
}

bool at_rest(const Cm64SectionState (&states)[kCm64OutputSections]) {
    for (const Cm64SectionState& s : states) {
        if (s.s1 != 0.0 || s.s2 != 0.0) return false;
    }
    return true;
}

bool channel_at_rest(const Cm64OutputStage& stage, int ch, const float* in, uint32_t n) {
    return all_zero(in, n) && at_rest(stage.section[ch]);
}

// Two channels' chains of biquad sections in the two halves of a vector, their states held in registers over the
// block: y = b0 x + s1, s1 = (b1 x - a1 y) + s2, s2 = b2 x - a2 y, section after section, then the channel's gain.
// A channel without a partner runs in both halves.
struct ChainPair {
    int first, second;
    __m128d b0[kCm64OutputSections], b1[kCm64OutputSections], b2[kCm64OutputSections];
    __m128d a1[kCm64OutputSections], a2[kCm64OutputSections];
    __m128d s1[kCm64OutputSections], s2[kCm64OutputSections];
    __m128d gain;
};

ChainPair load_pair(const Cm64OutputStage& stage, int first, int second) {
    ChainPair p;
    p.first = first;
    p.second = second;
    for (int s = 0; s < kCm64OutputSections; ++s) {
        const SectionCoefficients& c0 = kFilters[size_t(first)][size_t(s)];
        const SectionCoefficients& c1 = kFilters[size_t(second)][size_t(s)];
        p.b0[s] = _mm_setr_pd(c0.b0, c1.b0);
        p.b1[s] = _mm_setr_pd(c0.b1, c1.b1);
        p.b2[s] = _mm_setr_pd(c0.b2, c1.b2);
        p.a1[s] = _mm_setr_pd(c0.a1, c1.a1);
        p.a2[s] = _mm_setr_pd(c0.a2, c1.a2);
        p.s1[s] = _mm_setr_pd(stage.section[first][s].s1, stage.section[second][s].s1);
        p.s2[s] = _mm_setr_pd(stage.section[first][s].s2, stage.section[second][s].s2);
    }
    p.gain = _mm_setr_pd(stage.gain[first], stage.gain[second]);
    return p;
}

void store_pair(Cm64OutputStage& stage, const ChainPair& p) {
    for (int s = 0; s < kCm64OutputSections; ++s) {
        stage.section[p.second][s].s1 = _mm_cvtsd_f64(_mm_unpackhi_pd(p.s1[s], p.s1[s]));
        stage.section[p.second][s].s2 = _mm_cvtsd_f64(_mm_unpackhi_pd(p.s2[s], p.s2[s]));
        stage.section[p.first][s].s1 = _mm_cvtsd_f64(p.s1[s]);
        stage.section[p.first][s].s2 = _mm_cvtsd_f64(p.s2[s]);
    }
}

void step_pair(ChainPair& p, const float* const* inputs, double (*value)[kMaxBlock], uint32_t at, uint32_t i) {
    __m128d x = _mm_setr_pd(double(inputs[p.first][at + i]), double(inputs[p.second][at + i]));
    for (int s = 0; s < kCm64OutputSections; ++s) {
        const __m128d y = _mm_add_pd(_mm_mul_pd(p.b0[s], x), p.s1[s]);
        p.s1[s] = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(p.b1[s], x), _mm_mul_pd(p.a1[s], y)), p.s2[s]);
        p.s2[s] = _mm_sub_pd(_mm_mul_pd(p.b2[s], x), _mm_mul_pd(p.a2[s], y));
        x = y;
    }
    const __m128d out = _mm_mul_pd(x, p.gain);
    _mm_storeh_pd(&value[p.second][i], out);
    _mm_storel_pd(&value[p.first][i], out);
}

// The channels that sound, two to a vector and the vectors side by side, sample by sample: each chain is a
// recursion of its own, so running them together lets one chain's arithmetic fill the others' waits.
void run_channels(Cm64OutputStage& stage, const float* const* inputs, double (*value)[kMaxBlock], uint32_t at,
                  uint32_t n) {
    int running[kCm64OutputChannels];
    int count = 0;
    for (int ch = 0; ch < kCm64OutputChannels; ++ch) {
        if (channel_at_rest(stage, ch, inputs[ch] + at, n)) {
            std::fill(value[ch], value[ch] + n, 0.0);
        } else {
            running[count++] = ch;
        }
    }
    if (count == 0) return;
    ChainPair first = load_pair(stage, running[0], running[count > 1 ? 1 : 0]);
    if (count <= 2) {
        for (uint32_t i = 0; i < n; ++i) step_pair(first, inputs, value, at, i);
        store_pair(stage, first);
        return;
    }
    ChainPair second = load_pair(stage, running[2], running[count > 3 ? 3 : 2]);
    for (uint32_t i = 0; i < n; ++i) {
        step_pair(first, inputs, value, at, i);
        step_pair(second, inputs, value, at, i);
    }
    store_pair(stage, first);
    store_pair(stage, second);
}

float run_dc_blocker(const Cm64OutputStage& stage, Cm64DcBlocker& dc, double x) {
    const double y = (x - dc.previous_input) * stage.dc_input_gain - dc.previous_output * stage.dc_feedback;
    dc.previous_input = x;
    dc.previous_output = y;
    return float(y);
}

double largest_state(const Cm64OutputStage& stage) {
    double largest = 0.0;
    for (const auto& channel : stage.section) {
        for (const Cm64SectionState& s : channel) largest = std::max({largest, std::fabs(s.s1), std::fabs(s.s2)});
    }
    for (const Cm64DcBlocker& dc : {stage.dc_left, stage.dc_right}) {
        largest = std::max(
            {largest, kDcStateScale * std::fabs(dc.previous_input), kDcStateScale * std::fabs(dc.previous_output)});
    }
    return largest;
}

// The sub-block's channels on the two-channel path, then the DC blockers.
void run_block_pairs(Cm64OutputStage& stage, const float* const* inputs, float* out_left, float* out_right, uint32_t at,
                     uint32_t n) {
    double value[kCm64OutputChannels][kMaxBlock];
    run_channels(stage, inputs, value, at, n);
    for (uint32_t i = 0; i < n; ++i) {
        out_left[at + i] = run_dc_blocker(stage, stage.dc_left, value[2][i] + value[0][i]);
        out_right[at + i] = run_dc_blocker(stage, stage.dc_right, value[3][i] + value[1][i]);
    }
}

#define CM64_AVX __attribute__((target("avx")))

CM64_AVX inline __m256d across_channels(double c0, double c1, double c2, double c3) {
    return _mm256_setr_pd(c0, c1, c2, c3);
}

// The same sub-block with the four chains in the four lanes of one vector and both DC blockers in one pair,
// every state in a register. A channel silent and at rest runs on zeros in its lane; its values are masked to
// zero and its states are not written back, as on the two-channel path, where it does not run.
CM64_AVX void run_block_quad(Cm64OutputStage& stage, const float* const* inputs, float* out_left, float* out_right,
                             uint32_t at, uint32_t n) {
    bool running[kCm64OutputChannels];
    alignas(32) int64_t lanes[kCm64OutputChannels];
    for (int ch = 0; ch < kCm64OutputChannels; ++ch) {
        running[ch] = !channel_at_rest(stage, ch, inputs[ch] + at, n);
        lanes[ch] = running[ch] ? -1 : 0;
    }
    const __m256d sounding = _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(lanes)));
    __m256d b0[kCm64OutputSections], b1[kCm64OutputSections], b2[kCm64OutputSections];
    __m256d a1[kCm64OutputSections], a2[kCm64OutputSections];
    __m256d s1[kCm64OutputSections], s2[kCm64OutputSections];
    const auto& f = kFilters;
    const auto& st = stage.section;
    for (size_t s = 0; s < kCm64OutputSections; ++s) {
        b0[s] = across_channels(f[0][s].b0, f[1][s].b0, f[2][s].b0, f[3][s].b0);
        b1[s] = across_channels(f[0][s].b1, f[1][s].b1, f[2][s].b1, f[3][s].b1);
        b2[s] = across_channels(f[0][s].b2, f[1][s].b2, f[2][s].b2, f[3][s].b2);
        a1[s] = across_channels(f[0][s].a1, f[1][s].a1, f[2][s].a1, f[3][s].a1);
        a2[s] = across_channels(f[0][s].a2, f[1][s].a2, f[2][s].a2, f[3][s].a2);
        s1[s] = across_channels(st[0][s].s1, st[1][s].s1, st[2][s].s1, st[3][s].s1);
        s2[s] = across_channels(st[0][s].s2, st[1][s].s2, st[2][s].s2, st[3][s].s2);
    }
    const __m256d gain = across_channels(stage.gain[0], stage.gain[1], stage.gain[2], stage.gain[3]);
    const __m128d dc_gain = _mm_set1_pd(stage.dc_input_gain);
    const __m128d dc_feedback = _mm_set1_pd(stage.dc_feedback);
    __m128d dc_in = _mm_setr_pd(stage.dc_left.previous_input, stage.dc_right.previous_input);
    __m128d dc_out = _mm_setr_pd(stage.dc_left.previous_output, stage.dc_right.previous_output);
    for (uint32_t i = at; i < at + n; ++i) {
        __m256d x = _mm256_cvtps_pd(_mm_setr_ps(inputs[0][i], inputs[1][i], inputs[2][i], inputs[3][i]));
        for (size_t s = 0; s < kCm64OutputSections; ++s) {
            const __m256d y = _mm256_add_pd(_mm256_mul_pd(b0[s], x), s1[s]);
            s1[s] = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(b1[s], x), _mm256_mul_pd(a1[s], y)), s2[s]);
            s2[s] = _mm256_sub_pd(_mm256_mul_pd(b2[s], x), _mm256_mul_pd(a2[s], y));
            x = y;
        }
        const __m256d value = _mm256_and_pd(_mm256_mul_pd(x, gain), sounding);
        // Left: CM-32P left + LA left; right: CM-32P right + LA right.
        const __m128d side = _mm_add_pd(_mm256_extractf128_pd(value, 1), _mm256_castpd256_pd128(value));
        const __m128d y = _mm_sub_pd(_mm_mul_pd(_mm_sub_pd(side, dc_in), dc_gain), _mm_mul_pd(dc_out, dc_feedback));
        dc_in = side;
        dc_out = y;
        const __m128 out = _mm_cvtpd_ps(y);
        _mm_store_ss(out_left + i, out);
        _mm_store_ss(out_right + i, _mm_shuffle_ps(out, out, 1));
    }
    alignas(32) double kept[2][kCm64OutputSections][kCm64OutputChannels];
    for (size_t s = 0; s < kCm64OutputSections; ++s) {
        _mm256_store_pd(kept[0][s], s1[s]);
        _mm256_store_pd(kept[1][s], s2[s]);
    }
    for (int ch = 0; ch < kCm64OutputChannels; ++ch) {
        if (!running[ch]) continue;
        for (size_t s = 0; s < kCm64OutputSections; ++s) stage.section[ch][s] = {kept[0][s][ch], kept[1][s][ch]};
    }
    _mm_storel_pd(&stage.dc_left.previous_input, dc_in);
    _mm_storeh_pd(&stage.dc_right.previous_input, dc_in);
    _mm_storel_pd(&stage.dc_left.previous_output, dc_out);
    _mm_storeh_pd(&stage.dc_right.previous_output, dc_out);
}

using BlockRunner = void (*)(Cm64OutputStage&, const float* const*, float*, float*, uint32_t, uint32_t);

void run_stage(BlockRunner run_block, Cm64OutputStage& stage, const float* la_left, const float* la_right,
               const float* cm32p_left, const float* cm32p_right, float* out_left, float* out_right, uint32_t count) {
    if (cm64_output_is_silent(stage, la_left, la_right, cm32p_left, cm32p_right, count)) {
        std::fill(out_left, out_left + count, 0.0f);
        std::fill(out_right, out_right + count, 0.0f);
        return;
    }
    // The chains are independent, so running them side by side gives the same values, and a channel that is
    // silent and at rest (the absent part's) stays at exact zero without running.
    const float* inputs[kCm64OutputChannels] = {la_left, la_right, cm32p_left, cm32p_right};
    for (uint32_t at = 0; at < count; at += kMaxBlock)
        run_block(stage, inputs, out_left, out_right, at, std::min(count - at, kMaxBlock));
}

}  // namespace

Cm64OutputStage cm64_output_stage_initial() {
    Cm64OutputStage stage{};
    stage.dc_input_gain = 0.9998641488946164;
    stage.dc_feedback = -kDcPole;
    stage.gain[0] = 5.1154290045891607e-05;
    stage.gain[1] = 5.1954854685109806e-05;
    stage.gain[2] = 1.007586051033927e-04;
    stage.gain[3] = 1.0035960102718327e-04;
    return stage;
}

void cm64_output_stage_clear(Cm64OutputStage& stage) {
    for (auto& channel : stage.section) {
        for (Cm64SectionState& s : channel) s = {};
    }
    stage.dc_left = {};
    stage.dc_right = {};
}

bool cm64_output_is_silent(Cm64OutputStage& stage, const float* la_left, const float* la_right, const float* cm32p_left,
                           const float* cm32p_right, uint32_t count) {
    for (const float* input : {la_left, la_right, cm32p_left, cm32p_right}) {
        if (!all_zero(input, count)) return false;
    }
    if (largest_state(stage) > kSilentState) return false;
    cm64_output_stage_clear(stage);
    return true;
}

void cm64_output_stage(Cm64OutputStage& stage, const float* la_left, const float* la_right, const float* cm32p_left,
                       const float* cm32p_right, float* out_left, float* out_right, uint32_t count) {
    run_stage(synth::hasAvx() ? run_block_quad : run_block_pairs, stage, la_left, la_right, cm32p_left, cm32p_right, out_left,
              out_right, count);
}

void cm64_output_stage_pairs(Cm64OutputStage& stage, const float* la_left, const float* la_right,
                             const float* cm32p_left, const float* cm32p_right, float* out_left, float* out_right,
                             uint32_t count) {
    run_stage(run_block_pairs, stage, la_left, la_right, cm32p_left, cm32p_right, out_left, out_right, count);
}
