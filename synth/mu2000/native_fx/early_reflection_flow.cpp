/*
 * Simulates early reflections by diffusing a mono mix, storing it in a long circular memory and
 * reading it back at nine delays a side. convert maps a stored record and, for two variants,
 * overwrites much of it from parameters and ROM tables; take_params then derives the all-pass
 * weights and the longest block the delays allow. process filters and diffuses the input, writes
 * the reflection memory, sums the taps, crosses the two sums, diffuses each output and adds the
 * dry signal. All memories are indexed from one write position, which moves on only at the end of
 * a call.
 */
#include "synth/mu2000/native_fx/early_reflection_flow.hpp"

#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/filter_design.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/reflection_tables.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {
namespace {

using values_t = std::array<float, 96>;
using words_t = std::array<uint32_t, 32>;

// Addresses are 16-bit and wrap, so 0x0010 against 0xFFF0 gives 32, not a negative number.
int32_t distance(uint32_t a, uint32_t b) {
    return static_cast<int32_t>((a - b) & 0xFFFF);
}

// The record stores addresses, not delays, so each delay is a difference of two words; the taps
// and the feedback are all measured from w[29]. Filter triples are stored with b1 ahead of b0,
// hence the swapped indices such as 4, 3, 5.
void map_early_reflection_record(early_reflection_params& p, const values_t& q, const words_t& w) {
    p.input_gain = {2 * q[0], 2 * q[1]};
    p.high_pass = {2 * q[4], 2 * q[3], 2 * q[5]};
    p.mid_gain = 2 * q[9];
    p.low_pass = {4 * q[14], 4 * q[13], 4 * q[15]};
    p.allpass_delay = {distance(w[9], w[13]), distance(w[10], w[23])};
    p.allpass_write_delayed = {q[34], q[38]};
    p.allpass_write_input = {q[33], q[37]};
    p.allpass_out_delayed = {2 * q[32], 2 * q[36]};
    p.allpass_out_input = {2 * q[31], 2 * q[35]};
    p.feedback_delay = distance(w[12], w[29]);
    p.feedback_filter = {q[41], q[40], q[42]};
    p.feed_input = q[84];
    p.feedback_gain = q[85];
    for (size_t i = 0; i < 9; ++i) {
        p.tap_delay_left[i] = distance(w[i], w[29]);
        p.tap_gain_left[i] = q[21 + i];
        p.tap_delay_right[i] = distance(w[14 + i], w[29]);
        p.tap_gain_right[i] = q[63 + i];
    }
    p.cross_delay = {distance(w[24], w[26]), distance(w[25], w[11])};
    p.cross_gain = {q[77], q[80]};
    p.tap_sum_gain = {q[76], q[79]};
    p.output_allpass_delay = {distance(w[27], w[30]), distance(w[28], w[31])};
    p.output_allpass_write_delayed = {q[86], q[90]};
    p.output_allpass_write_input = {q[87], q[91]};
    p.output_allpass_out_delayed = {2 * q[88], 2 * q[92]};
    p.output_allpass_out_input = {2 * q[89], 2 * q[93]};
    p.dry_gain = {4 * q[72], 4 * q[74]};
    p.wet_gain = {4 * q[73], 4 * q[75]};
}

// Reads one pattern of 18 four-byte entries, a time and a signed gain code each, and deals them
// out alternately: even entries to the left channel, odd ones to the right.
void compute_reflection_taps(const effect_block_context& context, early_reflection_params& p, const words_t& w,
                             uint16_t pattern, uint16_t size, uint16_t initial, uint16_t liveness) {
    const program_rom& rom = context.rom;
    // Types 3 and 4 have their own rows further down the table, so pattern 1 of type 3 reads row
    // 7.
    const int64_t row = int64_t{pattern} + (context.type_index == 3 ? 6 : context.type_index == 4 ? 8 : 0);
    const int64_t scale = rom.u8(room_size_table + int64_t{size});
    const int64_t w29 = w[29];
    // A table value of 100 becomes 440 samples after the shift. w[29] is added here and taken off
    // again below, so positions are addresses that can be checked against the end of the memory.
    const int64_t start = ((int64_t{rom.u16(initial_delay_table + 2 * int64_t{initial})} * 18063 >> 12) + w29) & 0xFFFF;
    // A table byte of 128 leaves the gain codes as they are; other bytes raise or lower the size
    // of all 18.
    const int32_t offset = int32_t{rom.u8(liveness_table + int64_t{liveness})} - 128;
    int64_t last_position = 0;
    for (int32_t i = 0; i < 18; ++i) {
        const int64_t at = reflection_pattern_table + 72 * row + 4 * int64_t{i};
        const int64_t time = rom.u16(at);
        const int32_t code = rom.s16(at + 2);
        // The shift drops the fraction before the room scale is applied: a time of 1000 becomes
        // 440, which a scale of 10 leaves alone and 20 turns into 880. Merging the steps would
        // move some taps by a few samples.
        int64_t position = (((time * 28901) >> 16) * scale) / 10 + start;
        int32_t g = 0;
        // A reflection past the end of the memory keeps gain 0 and is thereby silenced, though its
        // capped position can still set the feedback delay.
        if (position > 65535) {
            position = 65535;
        } else if (code > 0) {
            g = reflection_gain(rom, std::clamp(code + offset, 0, 255));
        } else {
            // The sign of the code is the polarity and its size the level, so the offset acts on
            // the size: with an offset of 10, codes 40 and -40 both look up 50, and the second
            // result is negated.
            g = -reflection_gain(rom, std::clamp(offset - code, 0, 255));
        }
        const int32_t delay = static_cast<int32_t>((position - w29) & 0xFFFF);
        // Integer halving truncates towards zero, so 101 and -101 give 50 and -50 and both
        // polarities stay equally strong.
        const float gain = float(g / 2) / 32768.0f;
        if (i % 2 == 0) {
            p.tap_delay_left[size_t(i / 2)] = delay, p.tap_gain_left[size_t(i / 2)] = gain;
        } else {
            p.tap_delay_right[size_t(i / 2)] = delay, p.tap_gain_right[size_t(i / 2)] = gain;
        }
        last_position = position;
    }
    // Feedback is taken at the last entry's position, capped at address 32768: with w[29] at 0, a
    // last position of 65535 gives a delay of 32768.
    p.feedback_delay = static_cast<int32_t>((std::min<int64_t>(last_position, 32768) - w29) & 0xFFFF);
    // These are entries 15, 16 and 17, so type 3 sounds at most 15 taps. The feedback delay set
    // above still comes from entry 17.
    if (context.type_index == 3) p.tap_gain_right[7] = p.tap_gain_left[8] = p.tap_gain_right[8] = 0.0f;
}

void set_input_stage(early_reflection_params& p, size_t i, int32_t delay, const allpass_weights& w) {
    p.allpass_delay[i] = delay;
    p.allpass_write_delayed[i] = w.write_delayed;
    p.allpass_write_input[i] = w.write_input;
    p.allpass_out_delayed[i] = w.out_delayed;
    p.allpass_out_input[i] = w.out_input;
}

void set_output_stage(early_reflection_params& p, size_t i, int32_t delay, const allpass_weights& w) {
    p.output_allpass_delay[i] = delay;
    p.output_allpass_write_delayed[i] = w.write_delayed;
    p.output_allpass_write_input[i] = w.write_input;
    p.output_allpass_out_delayed[i] = w.out_delayed;
    p.output_allpass_out_input[i] = w.out_input;
}

// A diffusion record is four pairs of length and weight. Stages 0 and 1 go in series on the mono
// input, stages 2 and 3 on the left and right outputs, and bit j of the flags byte switches stage
// j.
void compute_allpass_stages(const program_rom& rom, early_reflection_params& p, int64_t row, uint16_t flag_index,
                            bool long_fourth) {
    const uint32_t flags = rom.u8(stage_enable_table + 2 * int64_t{flag_index});
    const int64_t record = diffusion_table + 16 * row;
    for (int64_t j = 0; j < 4; ++j) {
        // Unless long_fourth is set, the right output stage borrows the left one's length at
        // offset 8 instead of its own at 12; its weight is still read from offset 14.
        const int64_t length_at = j == 3 && !long_fourth ? 8 : 4 * j;
        const int32_t delay = allpass_delay_of(rom.u16(record + length_at));
        const allpass_weights w = unity_allpass_weights(((flags >> j) & 1) != 0, rom.s16(record + 4 * j + 2));
        if (j < 2) {
            set_input_stage(p, size_t(j), delay, w);
        } else {
            set_output_stage(p, size_t(j - 2), delay, w);
        }
    }
}

void set_dry_wet(const effect_block_context& context, early_reflection_params& p) {
    const mix_gains g = dry_wet_gains(context, context.param[9], alt_mix_curve_table);
    const float dry = float(g.dry) * 4.0f / 32768.0f;
    const float wet = float(g.wet) * 4.0f / 32768.0f;
    p.dry_gain = {dry, dry};
    p.wet_gain = {wet, wet};
}

// Takes b0, b1 and a1 from the five biquad words and leaves out the second-order ones at 2 and 4.
// The scale undoes the shift: with a shift of 2, a word of 8192 becomes 1.0.
std::array<float, 3> first_order_from_biquad(const program_rom& rom, filter_type type, int32_t shift,
                                             int32_t frequency) {
    std::array<int16_t, 5> r{};
    biquad_coefficients(r, rom, type, shift, frequency, unity_filter_gain, 0);
    const float scale = float(1 << shift) / 32768.0f;
    return {r[0] * scale, r[1] * scale, r[3] * scale};
}

void set_input_filters(const program_rom& rom, early_reflection_params& p, uint16_t high, uint16_t low) {
    p.high_pass = first_order_from_biquad(rom, filter_type::first_order_high_pass, 1, high);
    p.low_pass = first_order_from_biquad(rom, filter_type::first_order_low_pass, 2, low);
}

// Input gain, mid gain, feed input, cross gains and tap sum gains are not touched here and stay as
// the record set them.
void convert_reflection_pattern(const effect_block_context& context, early_reflection_params& p, const words_t& w) {
    const auto& param = context.param;
    const program_rom& rom = context.rom;
    compute_reflection_taps(context, p, w, param[0], param[1], param[3], param[10]);
    const int64_t row = rom.u16(pattern_diffusion_rows + 12 * int64_t{context.type_index} + 2 * int64_t{param[0]});
    compute_allpass_stages(rom, p, row, param[11], param[2] != 0);
    // The added 1 puts a byte of 0 at a delay of 1, since process treats a cross delay of 0 as no
    // crossing at all; a byte of 255 gives 256, the whole memory.
    const int32_t cross = cross_delay_byte(rom, param[2]) + 1;
    p.cross_delay = {cross, cross};
    // The parameter is centred on 64: 0 gives -32000, 64 gives 0 and 127 gives 31500. At exactly
    // 64 take_params turns feedback off.
    p.feedback_gain = q15(static_cast<int16_t>(static_cast<uint16_t>(uint32_t{param[4]} * 500u - 32000u)));
    set_input_filters(rom, p, param[5], param[6]);
    std::array<float, 3> f{};
    first_order_coefficients(f, rom, filter_type::first_order_low_pass, 0, damping_frequency(rom, param[12]),
                             unity_filter_gain);
    // The coefficients arrive in reverse; write_reflections expects the current word's weight
    // first and the fed-back output's last.
    p.feedback_filter = {f[2], f[1], f[0]};
    set_dry_wet(context, p);
}

void convert_single_delay(const effect_block_context& context, early_reflection_params& p) {
    const auto& param = context.param;
    const program_rom& rom = context.rom;
    const auto d =
        static_cast<int32_t>(samples_from_tenths(rom.u16(single_delay_table + 2 * int64_t{param[0]})) & 0xFFFF);
    // Feedback and both taps share one delay, so repeats are spaced by the same time as the first
    // echo. Taps 1 to 8 keep the record's values.
    p.feedback_delay = p.tap_delay_left[0] = p.tap_delay_right[0] = d;
    p.tap_gain_left[0] = p.tap_gain_right[0] = 0.5f;
    const float b = q15(static_cast<int16_t>(static_cast<uint16_t>(uint32_t{param[1]} * 250u - 16000u)));
    // The feedback amount sits in the filter: equal weights on two neighbouring words also damp
    // high frequencies. A parameter of 64 gives 0 and 127 gives 15750 before scaling.
    // feedback_gain and the third coefficient stay the record's, so feedback_on_ does not depend
    // on this parameter.
    p.feedback_filter[0] = p.feedback_filter[1] = b;
    set_input_filters(rom, p, param[2], param[3]);
    compute_allpass_stages(rom, p, 3, param[10], true);
    set_dry_wet(context, p);
}

}  // namespace

early_reflection_flow::early_reflection_flow()
    : reflection_memory_(reflection_words),
      allpass_memory_{aligned_buffer(allpass_words), aligned_buffer(allpass_words)},
      output_allpass_memory_{aligned_buffer(allpass_words), aligned_buffer(allpass_words)},
      tap_sum_memory_{aligned_buffer(tap_sum_words), aligned_buffer(tap_sum_words)} {
    // All-zero parameters give a block size of 1 and no feedback, so the derived fields agree with
    // params_ before the first configuration.
    take_params(early_reflection_params{});
}

void early_reflection_flow::convert(const effect_block_context& context, early_reflection_params& params,
                                    effect_type_words& words) {
    read_type_record_words(context, words);
    load_type_table(context, params, [&](early_reflection_params& p, const values_t& q, const words_t& w) {
        map_early_reflection_record(p, q, w);
        if (context.variant == 15) convert_reflection_pattern(context, p, w);
        if (context.variant == 16) convert_single_delay(context, p);
    });
}

// Refreshes what is derived from the parameters but leaves memories and filter histories alone, so
// a sounding tail carries on under the new settings.
void early_reflection_flow::take_params(const early_reflection_params& params) {
    params_ = params;
    const auto& p = params;
    for (size_t i = 0; i < 2; ++i) {
        input_stage_[i] = {p.allpass_write_delayed[i], p.allpass_write_input[i], p.allpass_out_delayed[i],
                           p.allpass_out_input[i]};
        output_stage_[i] = {p.output_allpass_write_delayed[i], p.output_allpass_write_input[i],
                            p.output_allpass_out_delayed[i], p.output_allpass_out_input[i]};
    }
    feedback_on_ = p.feedback_gain != 0.0f;
    const int32_t f = feedback_on_ ? std::min(p.feedback_delay, max_block_frames) : max_block_frames;
    // A block must not outrun a delay whose output feeds its own memory, or it would read words
    // not yet written: an all-pass delay of 20 limits it to 20 frames. Tap and cross delays do not
    // count because they are read after the write. The floor of 1 keeps a zero delay from stalling
    // the block loop.
    block_size_ = std::max(
        1, std::min({f, p.allpass_delay[0], p.output_allpass_delay[0], p.allpass_delay[1], p.output_allpass_delay[1]}));
}

void early_reflection_flow::reset() {
    reflection_memory_.zero();
    for (auto* memories : {&allpass_memory_, &output_allpass_memory_, &tap_sum_memory_}) {
        for (aligned_buffer& m : *memories) m.zero();
    }
    write_pos_ = 0;
    prev_input_ = prev_high_pass_ = prev_mid_ = prev_low_pass_ = 0.0f;
    prev_feedback_word_ = prev_feedback_out_ = 0.0f;
    wet_state_ = {};
}

// Runs mono mix, high-pass, gain and low-pass in one pass. prev_mid_ is kept apart from
// prev_high_pass_ because the low-pass needs its own past input, after the gain.
void early_reflection_flow::filter_input(const float* left, const float* right, float* m, int32_t n) {
    const auto& hp = params_.high_pass;
    const auto& lp = params_.low_pass;
    for (int32_t j = 0; j < n; ++j) {
        const float x = truncate_24(params_.input_gain[0] * left[j] + params_.input_gain[1] * right[j]);
        const float y = truncate_24((hp[0] * x + hp[1] * prev_input_) + hp[2] * prev_high_pass_);
        const float z = truncate_24(params_.mid_gain * y);
        const float v = truncate_24((lp[0] * z + lp[1] * prev_mid_) + lp[2] * prev_low_pass_);
        prev_input_ = x, prev_high_pass_ = y, prev_mid_ = z, prev_low_pass_ = v;
        m[j] = v;
    }
}

void early_reflection_flow::write_reflections(const float* m, int32_t n) {
    constexpr uint32_t mask = reflection_words - 1;
    const uint32_t t = write_pos_;
    const uint32_t tap = t - static_cast<uint32_t>(params_.feedback_delay);
    const auto& ff = params_.feedback_filter;
    // With feedback the tap is read before the write; without, after it, so the filter keeps following the memory.
    float fed[max_block_frames] = {};
    if (feedback_on_) {
        // All reads come before any write, which holds because n is at most the feedback delay:
        // with both at 20, the last read is the word just before t.
        for (int32_t j = 0; j < n; ++j) {
            const float word = reflection_memory_[(tap + uint32_t(j)) & mask];
            prev_feedback_out_ = truncate_24((ff[0] * word + ff[1] * prev_feedback_word_) + ff[2] * prev_feedback_out_);
            prev_feedback_word_ = word;
            fed[j] = params_.feedback_gain * prev_feedback_out_;
        }
    }
    for (int32_t j = 0; j < n; ++j) {
        reflection_memory_[(t + uint32_t(j)) & mask] =
            round_delay_word(truncate_24(params_.feed_input * m[j] + fed[j]));
    }
    if (!feedback_on_) {
        // Here n may exceed the feedback delay: with a delay of 5 and 32 frames, words from j = 5
        // on were written by the loop above.
        for (int32_t j = 0; j < n; ++j) {
            const float word = reflection_memory_[(tap + uint32_t(j)) & mask];
            prev_feedback_out_ = truncate_24((ff[0] * word + ff[1] * prev_feedback_word_) + ff[2] * prev_feedback_out_);
            prev_feedback_word_ = word;
        }
    }
}

// Needs write_reflections to have run and write_pos_ not yet moved, so that a delay of 0 finds the
// current word. Products are summed at full float precision and truncated once; truncating per tap
// would change the result.
void early_reflection_flow::sum_taps(const std::array<int32_t, 9>& delay, const std::array<float, 9>& gain, float* s,
                                     int32_t n) const {
    constexpr uint32_t mask = reflection_words - 1;
    float acc[max_block_frames] = {};
    for (size_t k = 0; k < 9; ++k) {
        if (gain[k] == 0.0f) continue;
        const uint32_t at = write_pos_ - static_cast<uint32_t>(delay[k]);
        for (int32_t j = 0; j < n; ++j) acc[j] += reflection_memory_[(at + uint32_t(j)) & mask] * gain[k];
    }
    for (int32_t j = 0; j < n; ++j) s[j] = truncate_24(acc[j]);
}

void early_reflection_flow::process(const float* in_left, const float* in_right, const effect_lfo_set&,
                                    shared_memory_view, float* out_left, float* out_right, int32_t frames) {
    const int32_t n = std::min(frames, max_block_frames);
    const uint32_t t = write_pos_;
    const auto& p = params_;
    // Copies let a caller pass the same buffers for input and output, since the dry signal is read
    // again after the first output has been written.
    std::array<std::array<float, max_block_frames>, 2> in;
    std::copy(in_left, in_left + n, in[0].begin());
    std::copy(in_right, in_right + n, in[1].begin());
    float m[max_block_frames];
    filter_input(in[0].data(), in[1].data(), m, n);
    for (size_t j = 0; j < 2; ++j) {
        run_allpass_stage(allpass_memory_[j], t, p.allpass_delay[j], input_stage_[j], m, m, n);
    }
    write_reflections(m, n);
    std::array<std::array<float, max_block_frames>, 2> s;
    sum_taps(p.tap_delay_left, p.tap_gain_left, s[0].data(), n);
    sum_taps(p.tap_delay_right, p.tap_gain_right, s[1].data(), n);
    // Both sums must be stored before the output loop starts, because the left channel already
    // reads the right one's memory. Only the crossed path sees the rounded words; a channel's own
    // sum is used unrounded.
    for (size_t ch = 0; ch < 2; ++ch) {
        for (int32_t j = 0; j < n; ++j) {
            tap_sum_memory_[ch][(t + uint32_t(j)) & (tap_sum_words - 1)] = round_delay_word(s[ch][size_t(j)]);
        }
    }
    float* out[2] = {out_left, out_right};
    for (size_t ch = 0; ch < 2; ++ch) {
        // Read after the write: a cross delay of a whole memory (256) reads the word just written.
        const aligned_buffer& other = tap_sum_memory_[1 - ch];
        const bool crossed = p.cross_delay[ch] > 0 && p.cross_gain[ch] != 0.0f;
        const uint32_t cross_at = t - static_cast<uint32_t>(p.cross_delay[ch]);
        float v[max_block_frames];
        for (int32_t j = 0; j < n; ++j) {
            const float own = s[ch][size_t(j)] * p.tap_sum_gain[ch];
            v[j] = crossed ? truncate_24(own + other[(cross_at + uint32_t(j)) & (tap_sum_words - 1)] * p.cross_gain[ch])
                           : truncate_24(own);
        }
        run_allpass_stage(output_allpass_memory_[ch], t, p.output_allpass_delay[ch], output_stage_[ch], v, v, n);
        const float* x = in[ch].data();
        // The first frame takes the wet sample kept from the previous call. With n = 3 the frames
        // use wet_state_, v[0] and v[1], and v[2] is kept, so the one-sample lag does not depend
        // on how calls are cut. Needs n of at least 1.
        out[ch][0] = truncate_24(x[0] * p.dry_gain[ch] + wet_state_[ch] * p.wet_gain[ch]);
        for (int32_t j = 1; j < n; ++j) out[ch][j] = truncate_24(x[j] * p.dry_gain[ch] + v[j - 1] * p.wet_gain[ch]);
        wet_state_[ch] = v[n - 1];
    }
    // Left unmasked: the memory sizes are powers of two, so masked indices stay continuous even
    // when the 32-bit counter wraps.
    write_pos_ += static_cast<uint32_t>(n);
}

}  // namespace smu2000::native_fx
