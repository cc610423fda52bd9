/*
 * Shifts pitch by filtering each channel through three biquads, writing the result into a delay
 * memory and reading that back with a swept voice. convert loads the type's record and lets
 * variants 33 to 37 overwrite parts of it. take_params then decides which voices run, and whether
 * before or after the memory is written, and derives a block size from the delays. process depends
 * on that order: voices that feed the memory come first, then the writes, then the other voices
 * and the output mix, and the write position moves last.
 */
#include "synth/mu2000/native_fx/pitch_shift_flow.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "synth/mu2000/native_fx/converter_steps.hpp"
#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {
namespace {

// Masking wraps a position correctly only while memory_size is a power of two.
constexpr uint32_t memory_mask = pitch_shift_flow::memory_size - 1;
constexpr uint32_t coarse_words = 1612188;
// Indexed by the coarse value itself, while the coarse tables take that value less 40: coarse 40
// reads here at 1612206 + 80 = 1612286.
constexpr uint32_t sweep_words = 1612206;
constexpr uint32_t fine_words = 1612384;
constexpr uint32_t coarse_low_floats = 1612488;
constexpr uint32_t coarse_high_floats = 1612684;
constexpr uint32_t cross_filter_bytes = 1613284;
constexpr uint32_t pitch_delay_words = 1618334;
// One semitone's worth of the sweep depth with the ratio table of the second pitch type.
constexpr double depth_scale = 65527.48885586924;

using record_values = std::array<float, 96>;
using record_words = std::array<uint32_t, 32>;

void load_pitch_shift_record(pitch_shift_params& p, const record_values& rec, const record_words& w) {
    p.in_left_to_cascade_left = 2 * rec[22];
    p.in_left_to_cascade_right = 2 * rec[45];
    p.in_right_to_cascade_right = 2 * rec[44];
    // These are two to the power of 1, 1 and 4, the shifts the variant routines pass when they
    // redesign the same sections.
    const std::array<float, 3> scale = {2, 2, 16};
    for (size_t s = 0; s < 3; ++s) {
        for (size_t c = 0; c < 2; ++c) {
            // Each section takes five record values in the order b1, b2, a1, a2, b0. The right
            // channel's third section starts at 46 + 10 = 56 and lands at index 5, since the left
            // sections fill 0 to 2 and the right ones 3 to 5.
            const size_t first = (c == 0 ? 23 : 46) + 5 * s;
            const size_t i = 3 * c + s;
            p.cascade.b1[i] = rec[first] * scale[s];
            p.cascade.b2[i] = rec[first + 1] * scale[s];
            p.cascade.a1[i] = rec[first + 2] * scale[s];
            p.cascade.a2[i] = rec[first + 3] * scale[s];
            p.cascade.b0[i] = rec[first + 4] * scale[s];
        }
    }
    pitch_voice_params& v = p.voices;
    // The differences wrap within 16 bits, so 0x0010 less 0xFFF0 gives a delay of 32 and not a
    // negative one.
    v.delay_a = {int32_t((w[2] - w[24]) & 0xFFFF), int32_t((w[8] - w[25]) & 0xFFFF)};
    v.delay_b = {int32_t((w[4] - w[24]) & 0xFFFF), int32_t((w[6] - w[25]) & 0xFFFF)};
    v.depth_a = {32768 * rec[1], 32768 * rec[21]};
    v.depth_b = {32768 * rec[7], 32768 * rec[13]};
    v.sweep_offset = {rec[4], rec[10]};
    v.sweep_slope = {rec[3], rec[9]};
    v.fade_a_bias = {rec[8], rec[14]};
    v.fade_b_bias = {rec[6], rec[12]};
    v.fade_a_scale = {16 * rec[15], 16 * rec[41]};
    v.fade_b_scale = {16 * rec[18], 16 * rec[38]};
    p.left_to_memory_left = rec[65], p.right_to_memory_left = rec[66], p.voice_left_to_memory_left = rec[67];
    p.right_to_memory_right = rec[69], p.voice_right_to_memory_right = rec[70];
    p.voice_left_to_mix_left = rec[72], p.voice_right_to_mix_left = rec[73];
    p.voice_right_to_mix_right = rec[74], p.voice_left_to_mix_right = rec[75];
    p.in_left_to_out_left = 4 * rec[76], p.left_to_out_left = 4 * rec[77], p.right_to_out_left = 4 * rec[78];
    p.mix_left_to_out_left = 4 * rec[79], p.in_right_to_out_right = 4 * rec[80];
    p.right_to_out_right = 4 * rec[81], p.left_to_out_right = 4 * rec[82], p.mix_right_to_out_right = 4 * rec[83];
}

float level_gain(uint32_t level) {
    return q15_scaled(static_cast<int32_t>(level * 256), 4.0f);
}

// Holds references for the length of one convert call, so that the variant routines can share
// helpers and be called through a table. A field that a routine leaves alone keeps its record
// value.
struct pitch_converter {
    const effect_block_context& context;
    pitch_shift_params& p;
    effect_type_words& words;

    const program_rom& rom() const { return context.rom; }
    uint16_t param(size_t k) const { return context.param[k]; }
    float ratio(int64_t i) const { return rom().f32(detune_ratio_table + 4 * i); }
    void stage(size_t s, int32_t type, int32_t shift, int32_t frequency, int32_t gain, int32_t q) {
        p.cascade.set_both(s, scaled_biquad(rom(), type, shift, frequency, gain, q));
    }

    // The sweep depth of a coarse value a and a fine value f, in samples.
    double pitch_depth(int64_t a, int64_t f) const {
        // This type computes depths from float ratios, the others from 16-bit tables. The coarse
        // tables start at 40, so a lower coarse value would read in front of them.
        if (context.type_index == 2) {
            const float d = ratio(f);
            if (a == 64) {
                // The depth is the ratio's distance from 1, counted positive both ways: 1.01 from
                // f = 64 up and 0.99 below it each give about 655. The direction is not in the
                // depth but in the LFO word.
                const double x = double(d) * depth_scale;
                return f >= 64 ? x - depth_scale : depth_scale - x;
            }
            // Coarse 65 bypasses the tables here and in sweep_word; the two exceptions belong
            // together.
            if (a == 65) return double(d) * 23632.940041095055 - 22306.525037936266;
            const float e = rom().f32(coarse_low_floats + 4 * (a - 40));
            const float h = rom().f32(coarse_high_floats + 4 * (a - 40));
            // At a ratio of 1 both forms give h, and e sets how far the ratio moves it. With h =
            // 1000, e = 2000 and d = 1.01, an upward shift deepens to 1030 and a downward one
            // shrinks to 990.
            return a >= 64 ? (h + e) * d - e : (h - e) * d + e;
        }
        // Fine values at equal distance from 64 share an entry, so 60 and 68 give the same depth.
        if (a == 64) return rom().s16(fine_words + 2 * std::llabs(f - 64));
        const int64_t word = rom().s16(coarse_words + 2 * (a - 40));
        // Fine steps above 64 deepen an upward shift and reduce a downward one: with f = 70,
        // coarse 70 adds 6 and coarse 60 takes 6 off.
        return double(word + (a < 64 ? 64 - f : f - 64));
    }
    // Drops the fraction and wraps to a signed 16-bit word: 655.27 becomes 655, and 40000 would
    // become -25536.
    static float depth_samples(double x) { return static_cast<float>(saturating_low_16(x)); }

    uint16_t sweep_word(uint16_t word, uint16_t fine) const {
        const uint16_t coarse = param(0);
        const uint32_t r =
            coarse == 65 && context.type_index == 2 ? 111u : rom().u16(sweep_words + 2 * int64_t{coarse});
        uint32_t w = (word & 0xF000u) | r | 0x800u;
        // True when 100 x coarse + fine lies above 6464, the sum at coarse 64 and fine 64, so the
        // bit marks an upward shift. At coarse 64 a fine value of 65 is enough; at coarse 63 it
        // takes more than 164.
        if (6464 - 100 * int32_t{coarse} < int32_t{fine}) w += 0x400;
        return static_cast<uint16_t>(w);
    }

    // The dry level goes either to the raw inputs or to the cascade outputs; the path not chosen
    // keeps the record's gain.
    void direct_and_voice_levels(bool direct_inputs) {
        const mix_gains gains = dry_wet_gains(context, param(9));
        const float dry = 4.0f * gains.dry / 32768.0f;
        if (direct_inputs) {
            p.in_left_to_out_left = p.in_right_to_out_right = dry;
        } else {
            p.left_to_out_left = p.right_to_out_right = dry;
        }
        p.mix_left_to_out_left = p.mix_right_to_out_right = 4.0f * gains.wet / 32768.0f;
    }

    // Callers read the curve at 128 - pan for the left mix and at pan for the right, so a pan of
    // 64 uses the same entry on both sides.
    float pan(int64_t curve_index, uint16_t level_index) const {
        const int32_t m = rom().s16(mix_curve_table + 2 * curve_index);
        const float e = output_level_float(rom(), level_index);
        return q15_scaled(saturating_low_16(static_cast<float>(double(m) * double(e))), 1.0f);
    }

    void variant_33() {
        const float left_depth = depth_samples(pitch_depth(param(0), param(2)));
        const float right_depth = depth_samples(pitch_depth(param(0), param(3)));
        p.voices.depth_a = p.voices.depth_b = {left_depth, right_depth};
        words.lfo_word[4] = sweep_word(words.lfo_word[4], param(2));
        words.lfo_word[5] = sweep_word(words.lfo_word[5], param(3));
        const uint32_t t = samples_from_tenths(rom().u16(pitch_delay_words + 2 * int64_t{param(1)}));
        // The two delays lie 384 samples apart. A table value of 100 tenths is 440 samples, giving
        // 441 and 825; the added 1 keeps the delay above zero for any t below 65535.
        const auto delay_a = static_cast<int32_t>((t + 1) & 0xFFFF);
        const auto delay_b = static_cast<int32_t>((t + 385) & 0xFFFF);
        p.voices.delay_a = {delay_a, delay_a};
        p.voices.delay_b = {delay_b, delay_b};
        const int32_t a = param(4);
        p.voice_left_to_memory_left = p.voice_right_to_memory_right = q15_scaled(500 * a - 32000, 1.0f);
        // Strong feedback of either sign draws the two fade biases together. From 32 to 96 they
        // are -6144 and -10240; toward 1 and 127 c falls to 0 and both become -8192.
        int32_t c = 2048;
        if (a <= 31) c = static_cast<int32_t>((a - 1) * 2048.0 / 31.0);
        if (a >= 97) c = static_cast<int32_t>((127 - a) * 2048.0 / 31.0);
        p.voices.fade_a_bias.fill(q15_scaled(c - 8192, 1.0f));
        p.voices.fade_b_bias.fill(q15_scaled(-c - 8192, 1.0f));
        direct_and_voice_levels(true);
        p.voice_left_to_mix_left = pan(128 - int64_t{param(10)}, param(11));
        p.voice_left_to_mix_right = pan(param(10), param(11));
        p.voice_right_to_mix_left = pan(128 - int64_t{param(12)}, param(13));
        p.voice_right_to_mix_right = pan(param(12), param(13));
    }

    // Replaces bits 10 and 11 alone, so shape must be 0 to 3.
    static uint16_t with_waveform(uint16_t word, uint16_t shape) {
        return static_cast<uint16_t>((word & ~0x0C00u) | (shape << 10));
    }
    void variant_34() {
        const int64_t n = param(0);
        const double k = depth_scale;
        // The channels detune in opposite directions: for n = 70 the left reads ratio 58 and the
        // right ratio 70. The comparisons below mirror each other in the same way to keep both
        // depths positive.
        const double left = double(ratio(128 - n)) * k;
        const double right = double(ratio(n)) * k;
        const float left_depth = depth_samples(n <= 64 ? left - k : k - left);
        const float right_depth = depth_samples(n >= 64 ? right - k : k - right);
        p.voices.depth_a = p.voices.depth_b = {left_depth, right_depth};
        // The waveform choice follows param1_default, not param(0), and a value of 64 keeps the
        // record's waveforms. Shape 3 is 0x800 plus 0x400, the bits sweep_word sets for an upward
        // shift; shape 2 is 0x800 alone.
        const uint16_t e = context.param1_default;
        if (e != 64) {
            words.lfo_word[4] = with_waveform(words.lfo_word[4], e < 64 ? 3 : 2);
            words.lfo_word[5] = with_waveform(words.lfo_word[5], e > 64 ? 3 : 2);
        }
        const auto left_delay = static_cast<int32_t>((delay_samples_of(param(1)) + 1) & 0xFFFF);
        const auto right_delay = static_cast<int32_t>((delay_samples_of(param(2)) + 1) & 0xFFFF);
        p.voices.delay_a = p.voices.delay_b = {left_delay, right_delay};
        direct_and_voice_levels(false);
        // Only the first and third sections are redesigned; the second keeps the record's
        // coefficients.
        stage(0, 2, 1, param(10), param(11) & 0xFF, 0);
        stage(2, 3, 4, param(12), param(13) & 0xFF, 0);
    }
    uint32_t delay_samples_of(uint16_t v) const {
        return samples_from_tenths(rom().u16(delay_time_table + 2 * int64_t{v}));
    }

    void variant_35() {
        const uint32_t level = output_level_byte(context);
        // Negates the level within 8 bits: 0 stays 0, and 100 becomes 156, which times 256 is the
        // 16-bit pattern of -25600. Each filtered channel goes to the opposite output.
        p.right_to_out_left = p.left_to_out_right = level_gain(((256 - level) & 0xFF));
        // Both conditions are needed to mute the direct path; if either is missing, it passes at a
        // gain of 2.0.
        const bool returning = (context.block_word[9] & 1) != 0 && context.selector != 0;
        p.in_left_to_out_left = p.in_right_to_out_right = returning ? 0.0f : 2.0f;
        stage(0, 1, 1, rom().u8(cross_filter_bytes + (param(10) & 0xFF)), 64, 0);
        stage(2, param(11) == 26 ? 11 : 0, 4, (param(11) & 0xFF) + 34, 64, 0);
    }
    void variant_36() {
        p.left_to_out_left = p.right_to_out_right = level_gain(output_level_byte(context));
        stage(0, 2, 1, param(0), param(1) & 0xFF, 0);
        stage(2, 3, 4, param(2), param(3) & 0xFF, 0);
    }
    void variant_37() {
        stage(0, 6, 1, param(5), param(0) & 0xFF, 0);
        stage(1, 10, 1, param(1), param(2) & 0xFF, param(3) & 0xFF);
        stage(2, 7, 4, param(6), param(4) & 0xFF, 0);
        const float g = level_gain(output_level_byte(context));
        // Without stereo, half of each input goes through the right cascade alone, and that result
        // feeds both outputs. The halves keep two equal inputs of 0.8 at 0.8, where a plain sum
        // would hit the register clamp.
        const bool stereo = param(14) != 0;
        p.in_left_to_cascade_left = stereo ? 1.0f : 0.0f;
        p.in_left_to_cascade_right = stereo ? 0.0f : 0.5f;
        p.in_right_to_cascade_right = stereo ? 1.0f : 0.5f;
        p.left_to_out_left = stereo ? g : 0.0f;
        p.right_to_out_left = stereo ? 0.0f : g;
        p.right_to_out_right = g;
    }
};

using variant_routine = void (pitch_converter::*)();
constexpr int32_t first_variant = 33;
// Ordered by variant number, since convert indexes it with variant - 33.
constexpr std::array<variant_routine, 5> variant_routines = {&pitch_converter::variant_33, &pitch_converter::variant_34,
                                                             &pitch_converter::variant_35, &pitch_converter::variant_36,
                                                             &pitch_converter::variant_37};

// A NaN gain counts as set.
bool set(float gain) {
    return gain != 0.0f;
}

}  // namespace

// s counts sections within a channel, 0 to 2; the right channel's copy lies three places further
// on.
void pitch_cascade_coefficients::set_both(size_t s, const biquad_section& c) {
    for (size_t i : {s, s + 3}) b0[i] = c.b0, b1[i] = c.b1, b2[i] = c.b2, a1[i] = c.a1, a2[i] = c.a2;
}

detune_voice pitch_voice_params::voice(size_t c) const {
    // Filled by position, so the order has to match detune_voice's members; two swapped floats
    // would still compile.
    return {delay_a[c],     delay_b[c],     depth_a[c],     depth_b[c],      sweep_offset[c],
            sweep_slope[c], fade_a_bias[c], fade_b_bias[c], fade_a_scale[c], fade_b_scale[c]};
}

void pitch_shift_flow::convert(const effect_block_context& context, pitch_shift_params& params,
                               effect_type_words& words) {
    // Must come before the variant routine, which edits the LFO words in place and overwrites
    // fields loaded from the record.
    read_type_record_words(context, words);
    load_type_table(context, params, load_pitch_shift_record);
    const int64_t routine = int64_t{context.variant} - first_variant;
    // Variants outside 33 to 37 run on the record alone.
    if (routine < 0 || routine >= int64_t(variant_routines.size())) return;
    pitch_converter converter{context, params, words};
    (converter.*variant_routines[size_t(routine)])();
}

void pitch_shift_flow::take_params(const pitch_shift_params& params) {
    params_ = params;
    const pitch_shift_params& p = params_;
    channel& l = channel_[0];
    channel& r = channel_[1];
    l.voice = p.voices.voice(0);
    r.voice = p.voices.voice(1);
    // A voice that feeds its own memory has to run before that memory is written, because its
    // output is part of what gets stored.
    l.early = set(p.voice_left_to_memory_left);
    r.early = set(p.voice_right_to_memory_right);
    // A voice also counts when both gains on its way to an output are non-zero; otherwise process
    // skips it and saves the work.
    l.used = l.early || (set(p.mix_left_to_out_left) && set(p.voice_left_to_mix_left)) ||
             (set(p.mix_right_to_out_right) && set(p.voice_left_to_mix_right));
    r.used = r.early || (set(p.mix_left_to_out_left) && set(p.voice_right_to_mix_left)) ||
             (set(p.mix_right_to_out_right) && set(p.voice_right_to_mix_right));
    int32_t size = max_block_frames;
    for (const channel& c : channel_) {
        // An early voice reads before the call's own words are stored, so a block may be no longer
        // than the shorter of its delays: delays of 1 and 385 force blocks of one frame. Late
        // voices set no such limit.
        if (c.early) size = std::min({size, c.voice.delay_a, c.voice.delay_b});
    }
    // A delay of 0 would otherwise give an empty block.
    block_size_ = std::max(size, 1);
}

// Clears the signal state but keeps the settings, the voice flags and the block size, so
// take_params need not be called again.
void pitch_shift_flow::reset() {
    for (channel& c : channel_) {
        c.memory.zero();
        c.cascade = {};
    }
    write_pos_ = 0;
    held_lfo_ = {};
}

void pitch_shift_flow::run_cascade(size_t c, const float* in, float* out, int32_t frames) {
    std::array<biquad_history, 3>& history = channel_[c].cascade;
    // Sections run in series for each sample, and their histories stay in the channel, so a signal
    // may be split into blocks at any point.
    const std::array<biquad_section, 3> stages = {params_.cascade.stage(3 * c), params_.cascade.stage(3 * c + 1),
                                                  params_.cascade.stage(3 * c + 2)};
    for (int32_t j = 0; j < frames; ++j) {
        float x = in[j];
        for (size_t s = 0; s < 3; ++s) x = run_biquad(stages[s], history[s], x);
        out[j] = x;
    }
}

void pitch_shift_flow::run_voice(size_t c, const float* control, float* out, int32_t frames) const {
    run_detune_voice(channel_[c].memory.data(), memory_mask, write_pos_, channel_[c].voice, control, out, frames);
}

// n must be at least 1, since the last waveform value is read at n - 1, and must respect the block
// size from take_params; nothing here limits it.
void pitch_shift_flow::process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                               shared_memory_view, float* out_left, float* out_right, int32_t n) {
    const pitch_shift_params& p = params_;
    auto& [xl, xr, fl, fr, cl, cr, vl, vr] = scratch_;
    for (int32_t j = 0; j < n; ++j) {
        xl[size_t(j)] = truncate_24(p.in_left_to_cascade_left * in_left[j]);
        xr[size_t(j)] =
            truncate_24(in_left[j] * p.in_left_to_cascade_right + in_right[j] * p.in_right_to_cascade_right);
        // The voices follow the waveform one sample late. held_lfo_ carries the last value into
        // the next call, so the sweep does not jump where blocks meet.
        cl[size_t(j)] = j == 0 ? held_lfo_[0] : lfo.wave[4][j - 1];
        cr[size_t(j)] = j == 0 ? held_lfo_[1] : lfo.wave[5][j - 1];
    }
    held_lfo_ = {lfo.wave[4][n - 1], lfo.wave[5][n - 1]};
    run_cascade(0, xl.data(), fl.data(), n);
    run_cascade(1, xr.data(), fr.data(), n);
    channel& l = channel_[0];
    channel& r = channel_[1];
    // A voice that does not run contributes silence.
    if (!l.used) std::fill_n(vl.begin(), n, 0.0f);
    if (!r.used) std::fill_n(vr.begin(), n, 0.0f);
    if (l.early) run_voice(0, cl.data(), vl.data(), n);
    if (r.early) run_voice(1, cr.data(), vr.data(), n);
    for (int32_t j = 0; j < n; ++j) {
        const auto k = size_t(j);
        const uint32_t at = (write_pos_ + uint32_t(j)) & memory_mask;
        // For a voice that has yet to run, vl still holds an earlier call's samples; its gain into
        // the memory is zero then, so they add nothing. The left memory takes both cascades, the
        // right one only its own.
        l.memory[at] = round_delay_word(truncate_24((fl[k] * p.left_to_memory_left + fr[k] * p.right_to_memory_left) +
                                                    vl[k] * p.voice_left_to_memory_left));
        r.memory[at] =
            round_delay_word(truncate_24(fr[k] * p.right_to_memory_right + vr[k] * p.voice_right_to_memory_right));
    }
    // These voices feed only the outputs, so they can wait until this call's words are stored and
    // may read them even at short delays.
    if (l.used && !l.early) run_voice(0, cl.data(), vl.data(), n);
    if (r.used && !r.early) run_voice(1, cr.data(), vr.data(), n);
    for (int32_t j = 0; j < n; ++j) {
        const auto k = size_t(j);
        const float ml = truncate_24(p.voice_left_to_mix_left * vl[k] + p.voice_right_to_mix_left * vr[k]);
        const float mr = truncate_24(vl[k] * p.voice_left_to_mix_right + vr[k] * p.voice_right_to_mix_right);
        // Both inputs are copied before either output is written, so the buffers may be shared.
        const float left = in_left[j];
        const float right = in_right[j];
        out_left[j] =
            truncate_24(((left * p.in_left_to_out_left + fl[k] * p.left_to_out_left) + fr[k] * p.right_to_out_left) +
                        ml * p.mix_left_to_out_left);
        out_right[j] = truncate_24(
            ((right * p.in_right_to_out_right + fr[k] * p.right_to_out_right) + fl[k] * p.left_to_out_right) +
            mr * p.mix_right_to_out_right);
    }
    // Moves only after all voices and writes have used the old position. The counter may overflow,
    // because memory_mask keeps just its low bits.
    write_pos_ += static_cast<uint32_t>(n);
}

}  // namespace smu2000::native_fx
