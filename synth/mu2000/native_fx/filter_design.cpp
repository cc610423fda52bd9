/*
 * Turns a filter type, frequency and gain indexes and a Q in tenths into first-order or
 * second-order coefficients, and rounds these to 16-bit words. The inputs are first clamped and
 * looked up as shared terms, from which one designer picked by type computes the coefficients. The
 * two quantising functions then nudge single words so that the rounded sums stay close to the
 * designed ones, as those sums set the gain at zero frequency. Feedback coefficients carry the
 * sign for being added. The places where values round to float are part of the result, so an
 * algebraically equal formula can give different words.
 */
#include "synth/mu2000/native_fx/filter_design.hpp"

#include <algorithm>

#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {
namespace {

float f32(double x) {
    return static_cast<float>(x);
}

// Everything one design reads, with the indexes already inside the tables.
struct design_terms {
    float k;   // frequency term
    float k2;  // k squared in single precision
    // The float values widened, so k2d is the already rounded square and not kd * kd.
    double kd, k2d;
    float kq;  // k / Q in single precision
    double kqd;
    bool boost;                            // gain at or above the centre
    float g_boost, g_cut, s_boost, s_cut;  // G(a - 52), G(76 - a), S(a - 52), S(76 - a)
};

// Clamps first, so that both gain lookups below stay inside their tables for whatever indexes the
// caller gives.
design_terms read_terms(const program_rom& rom, int32_t frequency, int32_t gain, int32_t q) {
    frequency = std::clamp(frequency, 0, max_filter_frequency);
    gain = std::clamp(gain, min_filter_gain, max_filter_gain);
    q = std::max(q, 1);  // a Q of 0 would divide by zero
    design_terms t{};
    // Table entries are 4-byte floats: index 10 reads at offset 40.
    t.k = rom.f32(eq_frequency_table + 4 * int64_t{frequency});
    t.k2 = t.k * t.k;
    t.kd = t.k;
    t.k2d = t.k2;
    // q counts tenths: 7 stands for a Q of 0.7, and with k = 0.35 the term comes to about 0.5.
    t.kq = f32(t.kd * 10.0 / q);
    t.kqd = t.kq;
    t.boost = gain >= unity_filter_gain;
    // The gain is counted from both ends, so cuts use the same tables as boosts. A gain of 70
    // reads entry 18 for the boost and entry 6 for the cut.
    const int64_t up = gain - min_filter_gain;
    const int64_t down = max_filter_gain - gain;
    t.g_boost = rom.f32(eq_gain_table + 4 * up);
    t.g_cut = rom.f32(eq_gain_table + 4 * down);
    t.s_boost = rom.f32(eq_stage_gain_table + 4 * up);
    t.s_cut = rom.f32(eq_stage_gain_table + 4 * down);
    return t;
}

using designer = void (*)(filter_design&, const design_terms&);

// The feedback coefficient sits in the b2 place, and a count of 3 tells biquad_coefficients to
// move it.
void first_order(filter_design& d, float b0, float b1, float feedback) {
    d = {b0, b1, feedback, 0.0, 0.0, 3};
}

void second_order(filter_design& d, float b0, float b1, float b2, float a1, float a2) {
    d = {b0, b1, b2, a1, a2, 5};
}

// The gain is G at zero frequency and 0 at half the sample rate, where the two equal forward terms
// cancel. With k = 1 both are G / 2 and the feedback is 0.
void design_low_pass_1(filter_design& d, const design_terms& t) {
    const float n = t.k * t.g_boost;
    const float b = f32(n / (t.kd + 1));
    first_order(d, b, b, f32((1 - t.kd) / (t.kd + 1)));
}

// The opposite signs cancel at zero frequency, and the gain reaches G at half the sample rate.
void design_high_pass_1(filter_design& d, const design_terms& t) {
    const float b = f32(t.g_boost / (t.kd + 1));
    first_order(d, b, -b, f32((1 - t.kd) / (t.kd + 1)));
}

// The gain at zero frequency is n / m: G when boosting, 1 / G when cutting. At half the sample
// rate it is 1. With k = 1 and a boost of 2, n = 2 and m = 1 give 1.5, 0.5 and a feedback of 0, a
// gain of 2 at the bottom.
void design_low_shelf_1(filter_design& d, const design_terms& t) {
    const double n = t.boost ? double{t.k * t.g_boost} : t.kd;
    const double m = t.boost ? t.kd : double{t.k * t.g_cut};
    first_order(d, f32((n + 1) / (m + 1)), f32((n - 1) / (m + 1)), f32((1 - m) / (m + 1)));
}

// Mirrors the low shelf: the gain is 1 at zero frequency and n / x at half the sample rate.
void design_high_shelf_1(filter_design& d, const design_terms& t) {
    const double n = t.boost ? double{t.g_boost} : 1.0;
    const double x = t.boost ? 1.0 : double{t.g_cut};
    const float e = f32(x + t.kd);
    first_order(d, f32(n + t.kd) / e, f32(t.kd - n) / e, f32(x - t.kd) / e);
}

// 1 + k / Q + k squared, the divisor shared by the low pass, high pass, band pass and notch. All
// its terms are positive for a positive k, so it cannot reach 0.
float resonant_denominator(const design_terms& t) {
    return f32(t.k2d + t.kqd + 1);
}
float resonant_a1(const design_terms& t, float den) {
    return f32((2 - t.k2d - t.k2d) / den);
}
float resonant_a2(const design_terms& t, float den) {
    return f32((t.kqd - t.k2d - 1) / den);
}

// The forward terms stand 1 : 2 : 1 and sum to 4 * k2 * G / den, against 4 * k2 / den for one
// minus the feedback, so the gain at zero frequency is G.
void design_low_pass_2(filter_design& d, const design_terms& t) {
    const float den = resonant_denominator(t);
    const float b0 = t.k2 * t.g_boost / den;
    second_order(d, b0, b0 + b0, b0, resonant_a1(t, den), resonant_a2(t, den));
}

void design_high_pass_2(filter_design& d, const design_terms& t) {
    const float den = resonant_denominator(t);
    const float b0 = 1.0f / den;
    second_order(d, b0, -b0 - b0, b0, resonant_a1(t, den), resonant_a2(t, den));
}

// Q plays no part. The gain at zero frequency is z / w: s squared when boosting, its inverse when
// cutting. With k = 1 and a boost s of 2, den is 4 and the forward terms are 2.25, 1.5 and 0.25,
// which sum to 4 with no feedback.
void design_low_shelf_2(filter_design& d, const design_terms& t) {
    const float s = t.boost ? t.s_boost : t.s_cut;
    const float ks = t.k * s;
    const float ks2 = ks * ks;
    const double p = t.boost ? double{ks} : t.kd;
    const double z = t.boost ? double{ks2} : t.k2d;
    const double r = t.boost ? t.kd : double{ks};
    const double w = t.boost ? t.k2d : double{ks2};
    const float den = f32(w + 2 * r + 1);
    second_order(d, f32((2 * p + z + 1) / den), f32((double{f32(2 * z)} - 2) / den), f32((1 + z - 2 * p) / den),
                 f32((2 - w - w) / den), f32((2 * r - w - 1) / den));
}

// A cut is the boost turned over, with forward and feedback parts trading places. The gain is 1 at
// zero frequency only as far as g equals s squared, so both tables have to agree.
void design_high_shelf_2(filter_design& d, const design_terms& t) {
    if (t.boost) {
        const float g = t.g_boost;
        const float s = t.s_boost;
        const float e = f32(2 * t.kd + t.k2d + 1);
        const float sum = t.k + s;
        const float diff = s - t.k;
        second_order(d, sum * sum / e, (2.0f * t.k2 - 2.0f * g) / e, diff * diff / e, f32((2 - t.k2d - t.k2d) / e),
                     f32((2 * t.kd - t.k2d - 1) / e));
        return;
    }
    const float g = t.g_cut;
    const float s = t.s_cut;
    const float sum = t.k + s;
    const float e = sum * sum;
    second_order(d, f32((2 * t.kd + t.k2d + 1) / e), f32((double{2.0f * t.k2} - 2) / e),
                 f32((t.k2d - 2 * t.kd + 1) / e), (2.0f * g - 2.0f * t.k2) / e, (s - t.k) * (t.k - s) / e);
}

// With no middle term and opposite outer ones, the gain is 0 at both ends of the spectrum.
void design_band_pass(filter_design& d, const design_terms& t) {
    const float den = resonant_denominator(t);
    const float b0 = t.kq / den;
    second_order(d, b0, 0.0f, -b0, resonant_a1(t, den), resonant_a2(t, den));
}

// The feedback a1 is taken as -b1 rather than from resonant_a1, so the two match exactly in
// magnitude.
void design_notch(filter_design& d, const design_terms& t) {
    const float den = resonant_denominator(t);
    const float b0 = f32((t.k2d + 1) / den);
    const float b1 = f32((double{2.0f * t.k2} - 2) / den);
    second_order(d, b0, b1, b0, -b1, resonant_a2(t, den));
}

// The gain at the centre is u / v, G for a boost and 1 / G for a cut, and 1 at both ends of the
// spectrum. Where u equals v, the feedback cancels the forward part and the filter is flat.
void design_peaking(filter_design& d, const design_terms& t) {
    const double u = t.boost ? double{t.kq * t.g_boost} : t.kqd;
    const double v = t.boost ? t.kqd : double{t.kq * t.g_cut};
    const float den = f32(v + t.k2d + 1);
    const float b1 = f32((double{2.0f * t.k2} - 2) / den);
    second_order(d, f32((u + t.k2d + 1) / den), b1, f32((t.k2d - u + 1) / den), -b1, f32((v - t.k2d - 1) / den));
}

// g_boost is counted from the lowest gain, so it serves here for the whole range, below the centre
// too.
void design_gain_only(filter_design& d, const design_terms& t) {
    second_order(d, t.g_boost, 0, 0, 0, 0);
}

// Indexed by the value of filter_type, so the order here must follow that enum.
constexpr std::array<designer, 12> designers = {
    design_low_pass_1, design_high_pass_1, design_low_shelf_1, design_high_shelf_1,
    design_low_pass_2, design_high_pass_2, design_low_shelf_2, design_high_shelf_2,
    design_band_pass,  design_notch,       design_peaking,     design_gain_only,
};

int16_t to_16_bits(float r) {
    return saturating_low_16(r);
}

// One coefficient on its way to 16 bits: r is the rounded value still in float, e the error of the 16-bit value
// it gives, so a coefficient that wraps carries its wrapped error into the sum correction.
struct quantised {
    float r = 0;
    float e = 0;
};

// Half is added away from zero, by the sign of c. The error e is the 16-bit value less the wanted
// one, so a negative e means the word came out too low.
quantised quantise(double c, float scale) {
    const double s = f32(c * scale);
    quantised q;
    q.r = f32(c >= 0 ? s + 0.5 : s - 0.5);
    q.e = f32(double(to_16_bits(q.r)) - s);
    return q;
}

// 32768 for a shift of 0, halving down to 2048 for 4. From 5 on it would be 0, which is why the
// callers clamp the shift.
float quantising_scale(int32_t shift) {
    return static_cast<float>((16 >> shift) << 11);
}

}  // namespace

void design_filter(filter_design& out, const program_rom& rom, filter_type type, int32_t frequency, int32_t gain,
                   int32_t q) {
    const auto index = static_cast<int32_t>(type);
    // An unknown type is designed as peaking, which keeps the index inside the table.
    const size_t row = (index < 0 || index > 11) ? static_cast<size_t>(filter_type::peaking) : size_t(index);
    designers[row](out, read_terms(rom, frequency, gain, q));
}

// The type should be a first-order one, as b2 is read as the feedback. Q does not enter those
// designs, so 0 is passed for it.
void first_order_coefficients(std::array<float, 3>& out, const program_rom& rom, filter_type type, int32_t shift,
                              int32_t frequency, int32_t gain) {
    shift = std::clamp(shift, 0, 4);
    filter_design d;
    design_filter(d, rom, type, frequency, gain, 0);
    const float scale = quantising_scale(shift);
    quantised b0 = quantise(d.b0, scale);
    quantised b1 = quantise(d.b1, scale);
    const quantised feedback = quantise(d.b2, scale);
    const float error = b0.e + b1.e;
    // Errors of -0.4 and -0.3 sum to -0.7, so b0, the lower one, goes up by 1 and the sum becomes
    // 0.3. The feedback stands alone and has no sum to correct.
    if (error < -0.5f) {
        (b0.e <= b1.e ? b0 : b1).r += 1.0f;
    } else if (error > 0.5f) {
        (b0.e > b1.e ? b0 : b1).r += -1.0f;
    }
    // The inverse of the scale: with a shift of 1, 1.5 is stored as 24576, and 24576 * 2 / 32768
    // is 1.5 again. The output order is feedback, previous input, current input.
    const float unit = static_cast<float>(1 << shift) / 32768.0f;
    out = {to_16_bits(feedback.r) * unit, to_16_bits(b1.r) * unit, to_16_bits(b0.r) * unit};
}

// The words are left as integers, so whoever uses them needs the same shift, clamped to 0 to 4, to
// read their size.
void biquad_coefficients(std::array<int16_t, 5>& out, const program_rom& rom, filter_type type, int32_t shift,
                         int32_t frequency, int32_t gain, int32_t q) {
    shift = std::clamp(shift, 0, 4);
    filter_design d;
    design_filter(d, rom, type, frequency, gain, q);
    // Moves a first-order feedback from b2 to a1; left in place, it would multiply the input two
    // samples back.
    if (d.count == 3) d = {d.b0, d.b1, 0.0, d.b2, 0.0, 3};
    const float scale = quantising_scale(shift);
    std::array<quantised, 5> c = {quantise(d.b0, scale), quantise(d.b1, scale), quantise(d.b2, scale),
                                  quantise(d.a1, scale), quantise(d.a2, scale)};
    // Three errors of at most a half sum to at most 1.5, so unless a word wrapped, a single step
    // of 1 brings the sum within a half.
    const float forward_error = (c[1].e + c[0].e) + c[2].e;
    if (forward_error < -0.5f) {
        size_t smallest = 0;
        // On equal errors the earliest coefficient is raised, while the search below lowers the
        // latest.
        for (size_t i = 1; i < 3; ++i) smallest = c[i].e < c[smallest].e ? i : smallest;
        c[smallest].r += 1.0f;
    } else if (forward_error > 0.5f) {
        size_t largest = 0;
        for (size_t i = 1; i < 3; ++i) largest = c[i].e >= c[largest].e ? i : largest;
        c[largest].r += -1.0f;
    }
    // The feedback pair is corrected apart from the forward terms, since its sum sets the
    // denominator of the gain at zero frequency. On equal errors a1 is raised or a2 lowered.
    const float feedback_error = c[3].e + c[4].e;
    if (feedback_error < -0.5f) {
        c[c[4].e < c[3].e ? 4 : 3].r += 1.0f;
    } else if (feedback_error > 0.5f) {
        c[c[3].e > c[4].e ? 3 : 4].r += -1.0f;
    }
    for (size_t i = 0; i < 5; ++i) out[i] = to_16_bits(c[i].r);
}

}  // namespace smu2000::native_fx
