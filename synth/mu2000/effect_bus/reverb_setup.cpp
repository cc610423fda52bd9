/*
 * Translates a reverb number and its parameter words into the delays, in samples, and the float
 * gains that the reverb runs on, by looking up tables at fixed ROM addresses. build_reverb_setup
 * clears the setup, copies the words into p and calls one setter per stage, each filling its own
 * fields. The tank's shared feedback and damping are computed first and then passed to one of two
 * tank setters, chosen by the reverb number. Much of the arithmetic is done on 16-bit fixed-point
 * words and converted to float last, so wrapping and truncation are part of the result.
 */
#include "synth/mu2000/effect_bus/reverb_setup.hpp"

#include <array>
#include <cmath>

#include "synth/mu2000/native_fx/filter_design.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000 {
namespace {

using native_fx::program_rom;

constexpr int64_t algorithm_numbers = 0x181F48;
constexpr int64_t diffuser_words = 0x181718;  // + 290 per algorithm
constexpr int64_t diffuser_filters = 0x18BF00;
constexpr int64_t pattern_numbers = 0x18BDE0;
constexpr int64_t output_gain_bytes = 0x18B29E;
constexpr int64_t pre_delays = 0x18B09E;
constexpr int64_t levels = 0x18AE1A;
constexpr int64_t stereo_offsets = 0x18F6C6;
constexpr int64_t early_patterns = 0x18F5A8;
constexpr int64_t allpass_sets = 0x18F510;
constexpr int64_t allpass_flags = 0x18F589;
constexpr int64_t tank_patterns = 0x18F498;
constexpr int64_t tank_decay_bytes = 0x18F479;
constexpr int64_t decay_levels = 0x18F028;
constexpr int64_t decay_table = 0x18F06E;
constexpr int64_t frequency_floats = 0x18A5E8;
constexpr int64_t frequency_indexes = 0x18F46E;
constexpr int64_t damping_factor = 0x18A70C;
constexpr int64_t room_patterns = 0x18BE6A;
constexpr int64_t reverb_times = 0x18EF0C;
// The reverb-time table ends where the decay level table begins.
constexpr int32_t reverb_time_entries = int32_t((decay_levels - reverb_times) / 4);
constexpr int64_t room_lengths = 0x18FA1A;
constexpr int64_t room_decays = 0x18FBAA;
constexpr std::array<int64_t, 4> shared_delay_bases = {0, 1580904, 1580932, 1580960};

// Delay words in 10 and 100 microsecond units to samples at 44.1 kHz.
int32_t t10(uint32_t w) {
    // A word of 100, which is 1 ms, gives 44 samples. Callers pass 16-bit words, so the product
    // fits 32 unsigned bits; the same holds for t100.
    return int32_t((w * 28901u) >> 16);
}
int32_t t100(uint32_t w) {
    return int32_t((w * 18063u) >> 12);
}

float s15(uint32_t w) {
    // Only the low 16 bits count, read as signed: 0x4000 gives 0.5 and 0x8000 gives -1. Callers
    // rely on this to wrap wider values.
    return float(int16_t(uint16_t(w))) * (1.0f / 32768.0f);
}

float q14(int32_t v) {
    return float(v) * (1.0f / 16384.0f);
}

double finite_or_zero(double x) {
    return std::isfinite(x) ? x : 0.0;
}

double sign(double x) {
    return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0;
}

// Borrows the ROM, which must outlive it. Addresses are in bytes, so word tables are stepped by 2.
struct reader {
    const program_rom& rom;
    uint16_t word(int64_t at) const { return rom.u16(at); }
    int16_t signed_word(int64_t at) const { return rom.s16(at); }
    uint8_t byte(int64_t at) const { return rom.u8(at); }
};

using param_words = std::array<uint32_t, 17>;  // p[1] to p[16]

// Filter 1 is a high-pass set by p[4] and filter 2 a low-pass set by p[5], the same on both
// channels. The coefficients arrive in the order feedback, previous input, input.
void set_input_filters(const program_rom& rom, const param_words& p, reverb_setup& s) {
    std::array<float, 3> c{};
    native_fx::first_order_coefficients(c, rom, native_fx::filter_type::first_order_high_pass, 0, int32_t(p[4]), 64);
    s.filter1_feedback = {c[0], c[0]};
    s.filter1_previous = {c[1], c[1]};
    s.filter1_input = {c[2], c[2]};
    native_fx::first_order_coefficients(c, rom, native_fx::filter_type::first_order_low_pass, 1, int32_t(p[5]), 64);
    s.filter2_feedback = {c[0], c[0]};
    s.filter2_previous = {c[1], c[1]};
    s.filter2_input = {c[2], c[2]};
}

void set_early_stage(const reader& r, const param_words& p, uint32_t early_pattern, reverb_setup& s) {
    const int32_t pre = t100(r.word(pre_delays + 2 * int64_t(p[3])));
    const int32_t b = r.byte(stereo_offsets + p[2]);
    // The early taps read the level table backwards from entry 128, while the tank taps below read
    // it forwards: p[13] = 100 uses entry 28 here and entry 100 there.
    const double f = double(r.signed_word(levels + 2 * (128 - int64_t(p[13]))));
    // A pattern is 18 words: the tap delays start at word 0, the left gains at word 5 and the
    // right gains at word 11.
    const int64_t e = early_patterns + 36 * int64_t(early_pattern);
    for (int32_t t = 0; t < 4; ++t) {
        const auto i = size_t(t);
        // The sum wraps to 16 bits before the stereo offset is added. Taps 0 and 2 are offset on
        // the right, taps 1 and 3 on the left.
        const int32_t d = (t10(r.word(e + 2 * t)) + pre) & 0xFFFF;
        const bool even = t % 2 == 0;
        s.early_tap_delay[0][i] = even ? d : d + b;
        s.early_tap_delay[1][i] = even ? d + b : d;
        for (size_t ch = 0; ch < 2; ++ch) {
            const double w = r.signed_word(e + 2 * ((ch == 0 ? 5 : 11) + t));
            // The Q15 product is halved before it becomes a float: w and f of 16384 give 8192,
            // then 4096, so a gain of 0.125.
            s.early_tap_gain[ch][i] = float(native_fx::saturating_low_16(w * f / 32768.0) >> 1) * (1.0f / 32768.0f);
        }
    }
    // The feed delay counts from the same pre-delay as the taps, so p[3] moves both together.
    const int32_t feed = t100(r.word(pre_delays + 2 * int64_t(p[11]))) + pre;
    s.early_feed_delay = {feed, feed};
    const float tap_gain = s15(r.word(levels + 2 * int64_t(p[13])));
    for (auto& side : s.tank_tap_gain) side.fill(tap_gain);
}

void set_diffuser_filter(const program_rom& rom, uint32_t reverb, int32_t algorithm, reverb_setup& s) {
    // A gain index of 0 selects the algorithm's three fixed words, in which 8192 stands for 1.0.
    // Otherwise the two bytes of the reverb's entry design a low shelf.
    const uint8_t gain_index = rom.u8(diffuser_filters + 2 * int64_t(reverb) + 1);
    if (gain_index == 0) {
        const int64_t at = diffuser_words + 290 * int64_t(algorithm);
        s.diffuser_feedback = float(rom.s16(at)) * (1.0f / 8192.0f);
        s.diffuser_previous = float(rom.s16(at + 2)) * (1.0f / 8192.0f);
        s.diffuser_input = float(rom.s16(at + 4)) * (1.0f / 8192.0f);
        return;
    }
    std::array<float, 3> c{};
    native_fx::first_order_coefficients(c, rom, native_fx::filter_type::first_order_low_shelf, 2,
                                        rom.u8(diffuser_filters + 2 * int64_t(reverb)), gain_index);
    s.diffuser_feedback = c[0];
    s.diffuser_previous = c[1];
    s.diffuser_input = c[2];
}

struct allpass_coefficients {
    float write_delayed = 0, write_input = 0, out_delayed = 0, out_input = 0;
};

// Form B doubles the stage's through path.
allpass_coefficients allpass_form(int16_t c, bool form_b, bool enabled) {
    allpass_coefficients a;
    if (!enabled) {
        // A disabled stage passes its input at just under 1, or just under 2 in form B. Its write
        // gains stay 0, so it fills its delay line with zeros.
        a.out_input = form_b ? 16383.0f / 8192.0f : 16383.0f / 16384.0f;
        return a;
    }
    // With c = 16384, a coefficient of 0.5, h is 8192: the delayed word goes out at 1.5 and is
    // written back at 0.5, while the input goes out at -0.5, or -1 in form B.
    const int32_t h = c / 2;
    a.out_delayed = q14(int16_t(uint16_t(h + 16384)));
    a.write_delayed = s15(uint16_t(c));
    if (form_b) {
        a.out_input = q14(int16_t(uint16_t(-2 * h)));
        a.write_input = s15((uint32_t(2 * int32_t(c)) & 0xFFFF) ^ 0xFFFE);
    } else {
        a.out_input = q14(-h);
        // For c from 0 up, the exclusive-or equals 32767 - c, which is 1 minus the coefficient
        // less one step: 16384 gives 16383.
        a.write_input = s15(uint16_t(c) ^ 0x7FFF);
    }
    return a;
}

int32_t allpass_delay(uint16_t word) {
    // Words 0 to 2 would convert to 0 samples. At least 1 is needed because the delayed word is
    // read before the current one is written.
    return word < 3 ? 1 : t10(word);
}

void set_allpasses(const reader& r, const param_words& p, uint32_t set_number, reverb_setup& s) {
    // A set holds six pairs of a delay word and a coefficient word, four bytes each. The first two
    // serve the diffuser, and bit n of flags enables pair n.
    const int64_t set = allpass_sets + 24 * int64_t(set_number);
    const uint8_t flags = r.byte(allpass_flags + 2 * int64_t(p[12]));
    const auto delay_word = [&](int32_t pair) { return r.word(set + 4 * pair); };
    const auto coefficient = [&](int32_t pair) { return r.signed_word(set + 4 * pair + 2); };
    const auto enabled = [flags](int32_t bit) { return (flags >> bit & 1) != 0; };
    for (int32_t i = 0; i < 2; ++i) {
        const auto j = size_t(i);
        const allpass_coefficients a = allpass_form(coefficient(i), false, enabled(i));
        s.diffuser_delay[j] = allpass_delay(delay_word(i));
        s.diffuser_write_delayed[j] = a.write_delayed;
        s.diffuser_write_input[j] = a.write_input;
        s.diffuser_out_delayed[j] = a.out_delayed;
        s.diffuser_out_input[j] = a.out_input;
    }
    // Output allpasses L 1, L 2, R 1, R 2 take pairs 2-5; with no stereo offset the right side keeps the left delays.
    for (int32_t i = 0; i < 4; ++i) {
        const auto j = size_t(i);
        const int32_t pair = 2 + i;
        // Only the delay is borrowed from the left side; the coefficient and the enable bit stay
        // those of the stage's own pair.
        const int32_t delay_pair = i >= 2 && p[2] == 0 ? pair - 2 : pair;
        // The first allpass of each side is form B, the second is not.
        const allpass_coefficients a = allpass_form(coefficient(pair), i % 2 == 0, enabled(pair));
        s.output_delay[j] = allpass_delay(delay_word(delay_pair));
        s.output_write_delayed[j] = a.write_delayed;
        s.output_write_input[j] = a.write_input;
        s.output_out_delayed[j] = a.out_delayed;
        s.output_out_input[j] = a.out_input;
    }
}

// feedback is final, but damping stays a Q14 integer because set_line_decay still scales it for
// each line.
struct tank_coefficients {
    float feedback = 0;
    int32_t damping = 0;
};

tank_coefficients tank_common(const program_rom& rom, const param_words& p) {
    const double k = rom.f32(frequency_floats + 4 * int64_t(rom.u8(frequency_indexes + p[14])));
    const double big_k = rom.f32(damping_factor);
    // k = 0.25 gives a = 0.6, stored as 9830 / 16384. A k of -1 divides by zero, and the result is
    // then replaced by 0.
    const double a = finite_or_zero((1 - k) / (1 + k));
    const double b = finite_or_zero(big_k * k / (1 + k));
    tank_coefficients t;
    t.feedback = q14(native_fx::saturating_int32(std::round(a * 16384)));
    const double x = b * 16384;
    int32_t r = native_fx::saturating_int32(x + 0.5 * sign(x));
    // A result more than a quarter step below x moves up by one: 10.3 first rounds to 10 and
    // becomes 11, while 10.2 stays at 10.
    if (double(r) - x < -0.25) r = native_fx::saturating_int32(x + 0.5 * sign(x) + 1);
    t.damping = r;
    return t;
}

void set_line_decay(const reader& r, const tank_coefficients& t, size_t j, int32_t level, uint8_t decay_byte,
                    reverb_setup& s) {
    // The sum is floored at 56 before 56 is taken off, which keeps the table index within 0 to
    // 255: 40 + 10 gives 0, 100 + 50 gives 94.
    const int32_t i = std::min(std::max(level + decay_byte, 56) - 56, 255);
    s.tank_input_gain[j] = s15(uint16_t(r.signed_word(decay_table + 4 * int64_t(i) + 2)));
    // Each table entry is an unsigned damping factor, where 32768 leaves the damping unchanged,
    // followed by a signed input gain.
    const double m = r.word(decay_table + 4 * int64_t(i));
    const float damping = q14(native_fx::saturating_low_16(m * t.damping / 32768.0));
    s.tank_damp_delayed[j] = damping;
    s.tank_damp_previous[j] = damping;
}

void set_line_taps(size_t j, int32_t u, int32_t stereo_offset, reverb_setup& s) {
    // The shifted tap never falls below 1 sample: with an offset of 20, u = 300 gives 280 and u =
    // 20 gives 1. Even lines shift the right tap, odd lines the left.
    const int32_t v = u <= stereo_offset ? 1 : u - stereo_offset;
    const bool even = j % 2 == 0;
    s.tank_tap_delay[0][j] = even ? u : v;
    s.tank_tap_delay[1][j] = even ? v : u;
}

void set_pattern_tank(const reader& r, const param_words& p, uint32_t pattern, const tank_coefficients& t,
                      reverb_setup& s) {
    const int64_t at = tank_patterns + 24 * int64_t(pattern);
    const int32_t stereo_offset = r.byte(stereo_offsets + p[2]);
    const int32_t level = r.byte(decay_levels + p[1]);
    for (size_t j = 0; j < reverb_lines; ++j) {
        // A pattern holds a tap word and then a length word for each line. A length of 0 switches
        // the line off in reverb_unit.
        s.tank_length[j] = t10(r.word(at + 4 * int64_t(j) + 2));
        s.tank_feedback[j] = t.feedback;
        set_line_taps(j, t10(r.word(at + 4 * int64_t(j))), stereo_offset, s);
        const uint8_t decay_byte = r.byte(tank_decay_bytes + 6 * int64_t(pattern) + int64_t(j));
        // With a decay byte of 0 the line keeps the cleared setup's zero input gain and zero
        // damping, so nothing is fed into it.
        if (decay_byte != 0) set_line_decay(r, t, j, level, decay_byte, s);
    }
}

// The reverb-time table entry nearest to t: the first entry from the second on that is not below t, or the one
// before it when t lies no further above that one; the last entry when none reaches t (also for a NaN t).
int32_t nearest_reverb_time(const program_rom& rom, float t) {
    for (int32_t n = 1; n < reverb_time_entries; ++n) {
        const float upper = rom.f32(reverb_times + 4 * int64_t(n));
        // Written as a negated comparison so that a NaN in the table or in t moves on to the next
        // entry.
        if (!(upper >= t)) continue;
        const float lower = rom.f32(reverb_times + 4 * int64_t(n - 1));
        // Compares t with the midpoint, and a tie takes the lower entry: between 1 and 2, a t of
        // 1.5 gives n - 1.
        return 2 * t <= lower + upper ? n - 1 : n;
    }
    return reverb_time_entries - 1;
}

void set_room_tank(const reader& r, const param_words& p, uint32_t reverb, const tank_coefficients& t,
                   reverb_setup& s) {
    const int32_t stereo_offset = r.byte(stereo_offsets + p[2]);
    const float time = r.rom.f32(reverb_times + 4 * int64_t(p[1]));
    const std::array<uint32_t, 3> room = {p[6], p[7], p[8]};
    for (size_t i = 0; i < 3; ++i) {
        // The pattern word is a factor in tenths: a time of 2.0 with a word of 15 aims at 3.0. The
        // nearest table index then selects the decay level.
        const float target = time * float(r.word(room_patterns + 12 * int64_t(reverb) + 2 * int64_t(i))) / 10.0f;
        const int32_t level = r.byte(decay_levels + nearest_reverb_time(r.rom, target));
        for (size_t line = 2 * i; line < 2 * i + 2; ++line) {
            // Each room value drives two lines, and p[9] spreads the odd one: 20 with p[9] = 5
            // reads entries 20 and 25. The same x indexes the length words and the decay bytes.
            const int64_t x = int64_t(room[i]) + (line % 2 == 1 ? int64_t(p[9]) : 0);
            const uint16_t w = r.word(room_lengths + 2 * x);
            s.tank_length[line] = t10(w);
            s.tank_feedback[line] = t.feedback;
            // The tap sits at half the line's length, halved as a word before the conversion to
            // samples.
            set_line_taps(line, t10(w >> 1), stereo_offset, s);
            set_line_decay(r, t, line, level, r.byte(room_decays + x), s);
        }
    }
}

}  // namespace

void build_reverb_setup(const system_effect_context& context, reverb_setup& setup) {
    // Clearing first matters, because the setters leave some fields untouched and reverb 0 returns
    // with nothing else set.
    setup = {};
    const uint32_t reverb = context.reverb_index;
    if (reverb == 0) return;
    const program_rom& rom = context.rom;
    const reader r{rom};
    param_words p{};
    // The cast drops sign extension, so each parameter is 0 to 65535. p[0] is unused and stays 0.
    for (size_t i = 0; i < 16; ++i) p[i + 1] = uint16_t(context.reverb_words[i]);
    const uint8_t algorithm = r.byte(algorithm_numbers + reverb);
    // Each reverb has three words here: its early pattern, its tank pattern and its allpass set.
    // Reverbs 9 to 12 do not read the second.
    const int64_t patterns = pattern_numbers + 6 * int64_t(reverb);

    setup.input_gain = {1.0f, 1.0f};
    setup.diffuser_mix = {0.5f, 0.5f};
    set_input_filters(rom, p, setup);
    // p[15] = 64 gives no feedback, 1 gives about -0.96 and 127 about 0.96. Below 64 the unsigned
    // subtraction wraps, and the 16-bit cast restores the negative value.
    const float early_feedback = s15(uint16_t(p[15] * 500 - 32000));
    setup.early_feedback = {early_feedback, early_feedback};
    set_early_stage(r, p, r.word(patterns), setup);
    set_diffuser_filter(rom, reverb, algorithm, setup);
    set_allpasses(r, p, r.word(patterns + 4), setup);
    const tank_coefficients t = tank_common(rom, p);
    if (reverb >= 9 && reverb <= 12) {
        set_room_tank(r, p, reverb, t, setup);
    } else {
        set_pattern_tank(r, p, r.word(patterns + 2), t, setup);
    }
    // The algorithm byte is the user's ROM: one outside the four known bases reads from the first.
    const int64_t base = algorithm < shared_delay_bases.size() ? shared_delay_bases[algorithm] : 0;
    // The difference is already in samples and wraps to 16 bits when the second word is the
    // larger.
    setup.shared_tap_delay = (r.word(base + 0x16) - r.word(base + 0x14)) & 0xFFFF;
    // The byte becomes the high half of a signed word, and the factor 4 sets the scale: 0x20 gives
    // a gain of 1.0.
    const float output_gain = s15(uint32_t(r.byte(output_gain_bytes + reverb)) << 8) * 4.0f;
    setup.output_gain = {output_gain, output_gain};
}

}  // namespace smu2000
