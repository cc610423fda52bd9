/*
 * Runs a stereo reverb in blocks and fills its parameters from an effect type record. convert()
 * maps the record and lets two variants override much of it; take_params() then derives the stage
 * weights and the block size. process() sends the filtered mono sum through the main memory, the
 * feed all-passes and the combs in that order, and only then reads the taps for each output
 * channel. The delay lines share write_pos_, which moves after the last stage, so a frame has the
 * same position in each line throughout a block.
 */
#include "synth/mu2000/native_fx/variation_reverb_flow.hpp"

#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/variation_reverb_params.hpp"

namespace smu2000::native_fx {
namespace {

using values_t = std::array<float, 96>;
using words_t = std::array<uint32_t, 32>;

// Treats both words as positions on a 16-bit circle, so the difference survives a wrap: a = 0x0010
// and b = 0xFFF0 give 0x20, or 32. The result lies in 0 to 65535.
int32_t distance(uint32_t a, uint32_t b) {
    return static_cast<int32_t>((a - b) & 0xFFFF);
}

// Folds the factors 2 and 4 into the stored weights, so the audio loops multiply once: a record
// value of 0.25 for a dry gain becomes 1.0. The input and feed filters sit in the record with a1
// first, which is why their indexes run backwards into b0, b1, a1.
void map_variation_reverb_record(variation_reverb_params& p, const values_t& q, const words_t& w) {
    p.input_gain = {2 * q[0], 2 * q[1]};
    p.high_pass = {q[4], q[3], q[2]};
    p.low_pass = {2 * q[7], 2 * q[6], 2 * q[5]};
    // w[29] is the common reference for this delay and for tap 0 on both sides, so the three are
    // measured from the same point of the main memory.
    p.reverb_delay = distance(w[0], w[29]);
    p.feedback_gain = q[83];
    p.reverb_feed_gain = 2 * q[8];
    p.reverb_filter = {4 * q[11], 4 * q[10], 4 * q[9]};
    p.allpass_delay = {distance(w[1], w[6]), distance(w[2], w[7])};
    p.allpass_write_delayed = {q[15], q[17]};
    p.allpass_write_input = {q[16], q[18]};
    p.allpass_out_delayed = {2 * q[13], 2 * q[19]};
    p.allpass_out_input = {2 * q[14], 2 * q[20]};
    // The second words, 10, 11, 13 and 28, return as references in the tap delays below, in the
    // same comb order.
    p.comb_delay = {distance(w[3], w[10]), distance(w[4], w[11]), distance(w[5], w[13]), distance(w[8], w[28])};
    p.comb_b0 = {2 * q[21], 2 * q[24], 2 * q[28], 2 * q[32]};
    p.comb_b1 = {2 * q[22], 2 * q[25], 2 * q[29], 2 * q[33]};
    p.comb_a1 = {2 * q[23], 2 * q[26], 2 * q[30], 2 * q[34]};
    p.comb_input_gain = {q[27], q[31], q[35], q[82]};
    p.tap_delay_left = {distance(w[9], w[29]), distance(w[12], w[10]), distance(w[14], w[11]), distance(w[15], w[13]),
                        distance(w[16], w[28])};
    p.tap_delay_right = {distance(w[19], w[29]), distance(w[20], w[10]), distance(w[23], w[11]), distance(w[24], w[13]),
                         distance(w[25], w[28])};
    for (size_t k = 0; k < 5; ++k) {
        p.tap_gain_left[k] = q[49 + k];
        p.tap_gain_right[k] = q[76 + k];
    }
    p.output_allpass_delay = {distance(w[17], w[21]), distance(w[18], w[22]), distance(w[26], w[30]),
                              distance(w[27], w[31])};
    p.output_allpass_write_delayed = {q[59], q[63], q[87], q[91]};
    p.output_allpass_write_input = {q[58], q[62], q[86], q[90]};
    p.output_allpass_out_delayed = {2 * q[57], 2 * q[61], 2 * q[85], 2 * q[89]};
    p.output_allpass_out_input = {2 * q[56], 2 * q[60], 2 * q[84], 2 * q[88]};
    p.dry_gain = {4 * q[92], 4 * q[94]};
    p.wet_gain = {4 * q[93], 4 * q[95]};
}

}  // namespace

variation_reverb_flow::variation_reverb_flow()
    : main_memory_(main_words),
      comb_memory_{aligned_buffer(comb_words), aligned_buffer(comb_words), aligned_buffer(comb_words),
                   aligned_buffer(comb_words)},
      allpass_memory_{aligned_buffer(allpass_words), aligned_buffer(allpass_words)},
      output_allpass_memory_{aligned_buffer(allpass_words), aligned_buffer(allpass_words),
                             aligned_buffer(allpass_words), aligned_buffer(allpass_words)} {
    // Default parameters hold zero delays and weights, which gives a block size of 1 and zero dry
    // and wet gains until real parameters arrive.
    take_params(variation_reverb_params{});
}

// The record mapping fills every field first, then variants 40 and 41 replace what they compute
// themselves. input_gain and reverb_feed_gain keep the record's values in both variants, so the
// mapping is needed there too.
void variation_reverb_flow::convert(const effect_block_context& context, variation_reverb_params& params,
                                    effect_type_words& words) {
    read_type_record_words(context, words);
    load_type_table(context, params, [&](variation_reverb_params& p, const values_t& q, const words_t& w) {
        map_variation_reverb_record(p, q, w);
        const auto& param = context.param;
        if (context.variant == 40) convert_table_combs(context, p, param[0], param[1], param[13]);
        if (context.variant == 41) convert_timed_combs(context, p, param[0], param[1], param[13]);
        // The comb conversions set taps 1 to 4; this call adds tap 0 and the gains of all five.
        if (context.variant == 40 || context.variant == 41) finish_reverb_params(context, p);
    });
}

// Leaves the memories, filter histories and write_pos_ alone, so the reverb tail carries on
// through a parameter change.
void variation_reverb_flow::take_params(const variation_reverb_params& params) {
    params_ = params;
    const auto& p = params;
    for (size_t i = 0; i < 2; ++i) {
        feed_stage_[i] = {p.allpass_write_delayed[i], p.allpass_write_input[i], p.allpass_out_delayed[i],
                          p.allpass_out_input[i]};
    }
    for (size_t i = 0; i < 4; ++i) {
        output_stage_[i] = {p.output_allpass_write_delayed[i], p.output_allpass_write_input[i],
                            p.output_allpass_out_delayed[i], p.output_allpass_out_input[i]};
    }
    feedback_on_ = p.feedback_gain != 0.0f;
    // A line that is read before it is written must have a delay of at least one block, or the
    // read returns words from the ring's previous lap. With feedback on, a reverb delay of 300 and
    // a shortest comb delay of 40 limit the block to 40 frames. Without feedback the main memory
    // is written first and sets no limit; the output taps are read after the writes and set none
    // either.
    int32_t shortest = feedback_on_ ? std::min(p.reverb_delay, max_block_frames) : max_block_frames;
    for (int32_t d : p.allpass_delay) shortest = std::min(shortest, d);
    for (int32_t d : p.output_allpass_delay) shortest = std::min(shortest, d);
    for (int32_t d : p.comb_delay) shortest = std::min(shortest, d);
    // A delay of zero still yields one frame, so a caller can advance. process() clamps to
    // max_block_frames only, so its caller has to split the frames by block_size().
    block_size_ = std::max(1, shortest);
}

// write_pos_ can restart at zero because every memory is cleared along with it; the parameters and
// derived weights stay.
void variation_reverb_flow::reset() {
    main_memory_.zero();
    for (aligned_buffer& m : comb_memory_) m.zero();
    for (aligned_buffer& m : allpass_memory_) m.zero();
    for (aligned_buffer& m : output_allpass_memory_) m.zero();
    write_pos_ = 0;
    prev_input_ = prev_high_pass_ = prev_low_pass_ = 0.0f;
    prev_feed_ = prev_feed_filter_ = 0.0f;
    prev_comb_word_ = {};
    prev_comb_out_ = {};
}

// Each sum is cut by truncate_24() before it becomes history, so the recursions feed on the
// truncated value.
void variation_reverb_flow::filter_input(const float* left, const float* right, float* z, int32_t n) {
    const auto& hp = params_.high_pass;
    const auto& lp = params_.low_pass;
    for (int32_t j = 0; j < n; ++j) {
        const float x = truncate_24(params_.input_gain[0] * left[j] + params_.input_gain[1] * right[j]);
        const float y = truncate_24((hp[0] * x + hp[1] * prev_input_) + hp[2] * prev_high_pass_);
        // prev_high_pass_ is both the high-pass's last output and the low-pass's last input, so it
        // may be updated only after v is computed.
        const float v = truncate_24((lp[0] * y + lp[1] * prev_high_pass_) + lp[2] * prev_low_pass_);
        prev_input_ = x, prev_high_pass_ = y, prev_low_pass_ = v;
        z[j] = v;
    }
}

// With feedback the feed tap is read before the block's write; without, after it, so a reverb delay shorter than
// the block reads this block's words.
void variation_reverb_flow::run_main_memory(const float* z, float* r, int32_t n) {
    constexpr uint32_t mask = main_words - 1;
    const uint32_t t = write_pos_;
    // The unsigned subtraction may pass below zero and the mask folds it back: t = 10 with a delay
    // of 100 reads index 16294.
    const uint32_t tap = t - static_cast<uint32_t>(params_.reverb_delay);
    if (feedback_on_) {
        for (int32_t j = 0; j < n; ++j) r[j] = main_memory_[(tap + uint32_t(j)) & mask];
        for (int32_t j = 0; j < n; ++j) {
            main_memory_[(t + uint32_t(j)) & mask] = round_delay_word(truncate_24(r[j] * params_.feedback_gain + z[j]));
        }
        return;
    }
    for (int32_t j = 0; j < n; ++j) main_memory_[(t + uint32_t(j)) & mask] = round_delay_word(truncate_24(z[j]));
    for (int32_t j = 0; j < n; ++j) r[j] = main_memory_[(tap + uint32_t(j)) & mask];
}

// The second all-pass stage works in place on the first one's output, so the stages are in series
// and their order counts.
void variation_reverb_flow::run_feed(const float* r, float* h, int32_t n) {
    const auto& f = params_.reverb_filter;
    for (int32_t j = 0; j < n; ++j) {
        const float g = truncate_24(params_.reverb_feed_gain * r[j]);
        const float y = truncate_24((f[0] * g + f[1] * prev_feed_) + f[2] * prev_feed_filter_);
        prev_feed_ = g, prev_feed_filter_ = y;
        h[j] = y;
    }
    for (size_t i = 0; i < 2; ++i)
        run_allpass_stage(allpass_memory_[i], write_pos_, params_.allpass_delay[i], feed_stage_[i], h, h, n);
}

// The four combs' damping recursions run side by side, frame by frame; each comb's words are written after its
// whole block is read.
void variation_reverb_flow::run_combs(const float* h, int32_t n) {
    constexpr uint32_t mask = comb_words - 1;
    const uint32_t t = write_pos_;
    const auto& p = params_;
    float d[4][max_block_frames];
    float f[4][max_block_frames];
    for (size_t c = 0; c < 4; ++c) {
        const uint32_t tap = t - static_cast<uint32_t>(p.comb_delay[c]);
        for (int32_t j = 0; j < n; ++j) d[c][j] = comb_memory_[c][(tap + uint32_t(j)) & mask];
    }
    for (int32_t j = 0; j < n; ++j) {
        for (size_t c = 0; c < 4; ++c) {
            // The low-pass sits inside the comb's loop, so every trip round the delay damps the
            // sound again.
            f[c][j] = truncate_24((p.comb_b0[c] * d[c][j] + p.comb_b1[c] * prev_comb_word_[c]) +
                                  p.comb_a1[c] * prev_comb_out_[c]);
            prev_comb_word_[c] = d[c][j];
            prev_comb_out_[c] = f[c][j];
        }
    }
    for (size_t c = 0; c < 4; ++c) {
        aligned_buffer& m = comb_memory_[c];
        for (int32_t j = 0; j < n; ++j) {
            // The comb's output is not handed on from here; sum_taps() picks it out of this memory
            // at its own delays.
            m[(t + uint32_t(j)) & mask] = round_delay_word(truncate_24(p.comb_input_gain[c] * h[j] + f[c][j]));
        }
    }
}

// Must run after the main memory and the combs are written for the block: a tap delay of 0 then
// reads the current frame.
void variation_reverb_flow::sum_taps(const std::array<int32_t, 5>& delay, const std::array<float, 5>& gain, float* s,
                                     int32_t n) const {
    float acc[max_block_frames] = {};
    for (size_t k = 0; k < 5; ++k) {
        if (gain[k] == 0.0f) continue;
        const aligned_buffer& m = k == 0 ? main_memory_ : comb_memory_[k - 1];
        // The mask works only for power-of-two sizes: 16384 words give 0x3FFF, 8192 give 0x1FFF.
        const uint32_t mask = static_cast<uint32_t>(m.size()) - 1;
        const uint32_t at = write_pos_ - static_cast<uint32_t>(delay[k]);
        for (int32_t j = 0; j < n; ++j) acc[j] += m[(at + uint32_t(j)) & mask] * gain[k];
    }
    for (int32_t j = 0; j < n; ++j) s[j] = truncate_24(acc[j]);
}

void variation_reverb_flow::process(const float* in_left, const float* in_right, const effect_lfo_set&,
                                    shared_memory_view, float* out_left, float* out_right, int32_t frames) {
    const int32_t n = std::min(frames, max_block_frames);
    const auto& p = params_;
    // Copies keep the dry signal intact if an output buffer is also an input: the left output is
    // written before the right channel's dry mix is read.
    std::array<std::array<float, max_block_frames>, 2> in;
    std::copy(in_left, in_left + n, in[0].begin());
    std::copy(in_right, in_right + n, in[1].begin());
    float z[max_block_frames], r[max_block_frames], h[max_block_frames];
    filter_input(in[0].data(), in[1].data(), z, n);
    run_main_memory(z, r, n);
    run_feed(r, h, n);
    run_combs(h, n);
    float* out[2] = {out_left, out_right};
    for (size_t ch = 0; ch < 2; ++ch) {
        float s[max_block_frames];
        sum_taps(ch == 0 ? p.tap_delay_left : p.tap_delay_right, ch == 0 ? p.tap_gain_left : p.tap_gain_right, s, n);
        // Channel 0 takes stages 0 and 1, channel 1 takes stages 2 and 3.
        for (size_t stage = 2 * ch; stage < 2 * ch + 2; ++stage) {
            run_allpass_stage(output_allpass_memory_[stage], write_pos_, p.output_allpass_delay[stage],
                              output_stage_[stage], s, s, n);
        }
        for (int32_t j = 0; j < n; ++j)
            out[ch][j] = truncate_24(in[ch][size_t(j)] * p.dry_gain[ch] + s[j] * p.wet_gain[ch]);
    }
    // The counter wraps at 2^32, a multiple of the main and comb lengths, so their masked indexes
    // run on without a jump.
    write_pos_ += static_cast<uint32_t>(n);
}

}  // namespace smu2000::native_fx
