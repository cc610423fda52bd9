/*
 * Builds flanger settings from a record and ROM tables, then runs a stereo modulated delay with
 * feedback. In each call the input passes a filter chain, an oscillator produces a smoothed sweep
 * for each channel, the sweep picks delays from a table in shared memory, and the taps are read,
 * filtered, mixed and fed back into two circular memories. The steps have to run in that order,
 * since each consumes the rows the one before it filled. Oscillator phase, sweep level, held
 * delay, filter histories and write position persist between calls.
 */
#include "synth/mu2000/native_fx/v_flanger_flow.hpp"

#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/filter_design.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {
namespace {

using values_t = std::array<float, 96>;
using words_t = std::array<uint32_t, 32>;

// The flanger's own tables, one big-endian signed word per parameter value.
constexpr uint32_t feedback_table = 1630270;
constexpr uint32_t sweep_phase_table = 1630436;
constexpr uint32_t allpass_depth_table = 1630470;
constexpr uint32_t damping_table = 1630670;  // also the negative feedback words, read backwards
constexpr uint32_t rate_table = 1630692;
constexpr uint32_t smoothing_table = 1630948;
constexpr uint32_t allpass_offset_table = 1631204;
constexpr uint32_t allpass_scale_table = 1631226;
constexpr uint32_t slow_smoothing_table = 1631248;

// Keeps the low 16 bits and wraps instead of saturating: 40000 becomes -25536.
int16_t low_16(int64_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v)));
}

float rom_q15(const program_rom& rom, int64_t at) {
    return q15(rom.s16(at));
}

// Each pair is left then right. The factors 2, 4 and 16 undo the scaling of the stored
// coefficients and correspond to the arguments 1, 2 and 4 that design_v_flanger_filters passes for
// the same filters, so the two places must change together.
void load_v_flanger_record(v_flanger_params& p, const values_t& rec, const words_t& w) {
    p.input_gain = {rec[4], rec[17]};
    p.stage_a_b0 = {2 * rec[7], 2 * rec[20]};
    p.stage_a_b1 = {2 * rec[6], 2 * rec[19]};
    p.stage_a_a1 = {2 * rec[5], 2 * rec[18]};
    p.biquad_in0 = {4 * rec[10], 4 * rec[23]};
    p.biquad_in1 = {4 * rec[9], 4 * rec[22]};
    p.biquad_in2 = {4 * rec[8], 4 * rec[21]};
    p.biquad_out1 = {4 * rec[11], 4 * rec[24]};
    p.biquad_out2 = {4 * rec[12], 4 * rec[25]};
    p.stage_c_b0 = {16 * rec[15], 16 * rec[28]};
    p.stage_c_b1 = {16 * rec[14], 16 * rec[27]};
    p.stage_c_a1 = {16 * rec[13], 16 * rec[26]};
    p.sweep_offset = {rec[31], rec[37]};
    p.sweep_scale = {rec[36], rec[44]};
    p.table_base = {static_cast<int32_t>(w[20]), static_cast<int32_t>(w[23])};
    p.delay_scale = {32768 * rec[0], 32768 * rec[1]};
    p.damping_gain = {rec[54], rec[60]};
    p.damping_coef = {rec[66], rec[67]};
    p.allpass_scale = {rec[64], rec[65]};
    p.feedback = {rec[42], rec[63]};
    p.send_gain = {rec[41], rec[62]};
    p.post_b0 = {rec[75], rec[79]};
    p.post_b1 = {rec[74], rec[78]};
    p.post_a1 = {rec[73], rec[77]};
    p.lfo_rate = rec[2];
    p.lfo_rate_scale = rec[16];
    p.sweep_phase = rec[33];
    p.sweep_smoothing = rec[45];
    p.table_offset = 32768 * rec[49];
    p.table_scale = 32768 * rec[55];
    p.allpass_offset = rec[61];
    p.wet_gain = 4 * rec[91];
    p.dry_gain = 4 * rec[92];
}

// Without the table's offset every entry is 0, so the block's table region never keeps another family's values.
void upload_sweep_table(const effect_block_context& context, effect_type_words& words, const dump_only_values& dump) {
    const int32_t base = words.coefficient_base;
    for (int32_t i = 0; i < v_flanger_sweep_entries; ++i) {
        const int32_t word =
            dump.v_flanger_sweep_table ? context.rom.s16(int64_t{*dump.v_flanger_sweep_table} + 2 * i) : 0;
        // The word goes into the upper half of a 32-bit entry, so 0x4000 is stored as 0x40000000.
        // Shifting it as unsigned keeps negative words well defined.
        upload_entry(words, base, i, static_cast<int32_t>(static_cast<uint32_t>(word) << 16));
    }
}

// Gives the share of the remaining distance that the sweep covers in each frame. Mode 0 follows
// its target almost at once, mode 2 glides slowly, and other modes take the word for the rate from
// a table.
float smoothing_of(const program_rom& rom, uint16_t rate, uint16_t g) {
    int32_t o = 0;
    if (g == 0) {
        o = 0x7fff;
    } else if (g == 2) {
        if (rate == 127) {
            o = 412;
        } else {
            // The parameter's 7-bit range keeps the shift between 0 and 9.
            const int32_t d = 127 - std::min<int32_t>(rate, 127);
            // d * 76 acts as a logarithmic position: the part above 1024 is the right shift, and
            // the rest picks the table word. For rate 64, d is 63 and the product 4788, giving a
            // shift of 4 and byte offset 1384.
            const int32_t word = rom.s16(slow_smoothing_table + ((d * 152) & 0x7f8));
            const int32_t shifted = word >> ((d * 76) >> 10);
            const int16_t t = low_16(static_cast<int64_t>(double(shifted) * (1.0 / 32768.0) * 412.0));
            // A zero would freeze the sweep where it stands, so the slowest setting is one step.
            // At rate 0 the shift is 9, and even a word of 32767 scales to about 0.79, which
            // truncates to 0.
            o = t == 0 ? 1 : t;
        }
    } else {
        o = rom.s16(smoothing_table + 2 * int64_t{rate});
    }
    return q15(low_16(o));
}

void design_v_flanger_filters(const effect_block_context& context, v_flanger_params& p) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    std::array<float, 3> c{};
    // The coefficients arrive in the order a1, b1, b0, and both channels get the same set. The
    // next design call overwrites c, so each result must be copied out before it.
    first_order_coefficients(c, rom, filter_type::first_order_low_shelf, 1, param[5], param[6]);
    p.stage_a_a1 = {c[0], c[0]}, p.stage_a_b1 = {c[1], c[1]}, p.stage_a_b0 = {c[2], c[2]};
    first_order_coefficients(c, rom, filter_type::first_order_high_shelf, 4, param[7], param[8]);
    p.stage_c_a1 = {c[0], c[0]}, p.stage_c_b1 = {c[1], c[1]}, p.stage_c_b0 = {c[2], c[2]};
    std::array<int16_t, 5> q{};
    biquad_coefficients(q, rom, filter_type::peaking, 2, param[10], param[11] & 0xFF, param[12] & 0xFF);
    const float scale = 4.0f / 32768.0f;
    p.biquad_in0 = {q[0] * scale, q[0] * scale};
    p.biquad_in1 = {q[1] * scale, q[1] * scale};
    p.biquad_in2 = {q[2] * scale, q[2] * scale};
    p.biquad_out1 = {q[3] * scale, q[3] * scale};
    p.biquad_out2 = {q[4] * scale, q[4] * scale};
    first_order_coefficients(c, rom, filter_type::first_order_high_pass, 0, 10, 60);
    p.post_a1 = {c[0], c[0]}, p.post_b1 = {c[1], c[1]}, p.post_b0 = {c[2], c[2]};
}

void apply_v_flanger_parameters(const effect_block_context& context, v_flanger_params& p, effect_type_words& words,
                                const dump_only_values& dump) {
    // Runs on top of a loaded record: input_gain, sweep_offset, delay_scale, damping_gain and
    // send_gain are not set here and keep their record values.
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    upload_sweep_table(context, words, dump);
    p.lfo_rate = rom_q15(rom, rate_table + 2 * int64_t{param[0]});
    const uint16_t g = param[2];
    p.sweep_smoothing = smoothing_of(rom, param[0], g);
    // Mode 2 runs the oscillator eight times as fast as modes 0 and 1 for the same rate word, and
    // modes above 2 stop it.
    p.lfo_rate_scale = g < 2 ? 64.0f / 32768.0f : g == 2 ? 512.0f / 32768.0f : 0.0f;
    p.sweep_phase = rom_q15(rom, sweep_phase_table + 2 * int64_t{param[13]});
    p.table_scale = float(low_16(4 * int64_t{param[1]}));
    // The offset includes the scale, so param[3] moves the low end of the sweep. With param[1] =
    // 50 and param[3] = 10 the scale is 200 and the offset 280, and a sweep from -1 to 1 covers
    // table positions 80 to 480.
    p.table_offset = float(low_16(4 * int64_t{param[1]} + 8 * int64_t{param[3]}));
    p.allpass_offset = rom_q15(rom, allpass_offset_table + 2 * int64_t{param[15]});
    const int32_t depth = rom.s16(allpass_depth_table + 2 * int64_t{param[1]});
    const int32_t scale = rom.s16(allpass_scale_table + 2 * int64_t{param[15]});
    const float allpass_scale = q15(low_16((int64_t{depth} * scale) >> 15));
    p.allpass_scale = {allpass_scale, allpass_scale};
    // From mode 2 on the sweep targets are 0, so the table position glides to table_offset and
    // rests there.
    const float sweep_scale = g < 2 ? 32767.0f / 32768.0f : 0.0f;
    p.sweep_scale = {sweep_scale, sweep_scale};
    const int64_t e = param[4];
    // The setting is centred on 100. Values equally far from it read the same word with opposite
    // signs: 101 and 99 both read address 1630472, and 99 negates it.
    const int32_t fb_word = e >= 100 ? rom.s16(feedback_table + 2 * e) : -int32_t{rom.s16(damping_table - 2 * e)};
    const float feedback = q15(low_16(fb_word));
    p.feedback = {feedback, feedback};
    const float damping = rom_q15(rom, damping_table + 2 * int64_t{param[14]});
    p.damping_coef = {damping, damping};
    // Must be the base that upload_sweep_table wrote to, because plan_taps adds it to each table
    // position.
    p.table_base = {words.coefficient_base, words.coefficient_base};
    design_v_flanger_filters(context, p);
    const mix_gains gains = dry_wet_gains(context, param[9]);
    // A default below 100 turns the wet signal's polarity over, so it is subtracted from the dry
    // signal in the mix.
    const int32_t wet = context.param14_default < 100 ? low_16(-int32_t{gains.wet}) : gains.wet;
    p.dry_gain = float(gains.dry) * 4.0f / 32768.0f;
    p.wet_gain = float(wet) * 4.0f / 32768.0f;
}

}  // namespace

void make_v_flanger_params(const effect_block_context& context, v_flanger_params& params, effect_type_words& words,
                           const dump_only_values& dump) {
    read_type_record_words(context, words);
    load_type_table(context, params, [&](v_flanger_params& p, const values_t& rec, const words_t& w) {
        load_v_flanger_record(p, rec, w);
        // The parameters come after the record mapping, which would otherwise overwrite them.
        // Variants other than 51 use the record as it is.
        if (context.variant == 51) apply_v_flanger_parameters(context, p, words, dump);
    });
}

// Inverts and compresses what goes into the delay memory: 0.5 becomes -0.75 and 1 becomes -1. The
// slope is steepest near zero and flattens out at a magnitude of 1.
float shape_flanger_write(float w) {
    return truncate_24(std::abs(w) * w - (w + w));
}

v_flanger_flow::v_flanger_flow() : memory_{aligned_buffer(memory_words), aligned_buffer(memory_words)} {
    for (filter_chain& c : chain_) c.biquad_on = true;
}

// Regroups the per-coefficient pairs into one filter chain for each channel. The chains hold their
// own copies, so a change to params_ alone would not reach the input filters.
void v_flanger_flow::take_params(const v_flanger_params& p) {
    params_ = p;
    for (size_t ch = 0; ch < 2; ++ch) {
        chain_[ch].stage_a = {p.stage_a_b0[ch], p.stage_a_b1[ch], p.stage_a_a1[ch]};
        chain_[ch].stage_c = {p.stage_c_b0[ch], p.stage_c_b1[ch], p.stage_c_a1[ch]};
        chain_[ch].biquad = {p.biquad_in0[ch], p.biquad_in1[ch], p.biquad_in2[ch], p.biquad_out1[ch],
                             p.biquad_out2[ch]};
        chain_[ch].biquad_on = true;
    }
}

// Delay memory and histories are cleared together, since old words left in memory would come back
// through the taps. The settings are kept.
void v_flanger_flow::reset() {
    for (aligned_buffer& m : memory_) m.zero();
    for (filter_chain& c : chain_) c.clear_history();
    state_ = {};
    lfo_phase_ = 0;
    write_pos_ = 0;
}

// The oscillator is a 24-bit phase: x runs from -1 to 1 and the targets fold it into a triangle.
// The phase steps frame by frame; the folding and the targets depend on their own frame only, so they run four
// frames at a time, and only the smoothing steps both channels frame by frame.
void v_flanger_flow::sweep(channel_rows& s, int32_t n) {
    const auto& p = params_;
    // The phase step per frame, where 8388608 is half a cycle. A rate of 0.5 with a scale of 64 /
    // 32768 gives 8192, or 2048 frames for a full cycle.
    const double inc = double(p.lfo_rate) * double(p.lfo_rate_scale) * 8388608.0;
    alignas(16) std::array<float, max_block_frames> x;
    for (int32_t j = 0; j < n; ++j) {
        const int32_t advanced = saturating_int32(double(lfo_phase_) + inc);
        // Shifting up and back down sign-extends the low 24 bits, so a phase that passes 8388607
        // continues from -8388608.
        lfo_phase_ = static_cast<int32_t>(static_cast<uint32_t>(advanced) << 8) >> 8;
        x[size_t(j)] = float(lfo_phase_) * step_24;
    }
    channel_rows target;
    int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const block_lanes xs = _mm_load_ps(x.data() + j);
        block_lanes y = xs + all_lanes(p.sweep_phase);
        // Brings the shifted phase back into the range from -1 up to but not including 1: 1.3
        // becomes -0.7.
        y = y - all_lanes(2.0f) * floor_of((y + all_lanes(1.0f)) * all_lanes(0.5f));
        const block_lanes folded[2] = {abs_of(xs), abs_of(y)};
        for (size_t ch = 0; ch < 2; ++ch) {
            const block_lanes offset = all_lanes(p.sweep_offset[ch]), scale = all_lanes(p.sweep_scale[ch]);
            // With an offset of -0.5, a folded phase of 0.75 becomes 0.5 before scaling, so the 0
            // to 1 fold spreads over -1 to 1.
            _mm_store_ps(target[ch].data() + j, truncate_24(truncate_24((folded[ch] + offset) * all_lanes(2.0f)) * scale));
        }
    }
    const stereo_lanes offset = lanes_of(p.sweep_offset), scale = lanes_of(p.sweep_scale);
    // Handles the last one to three frames and has to use the same arithmetic as the loop above,
    // or the sweep would depend on the block length.
    for (; j < n; ++j) {
        float y = x[size_t(j)] + p.sweep_phase;
        y = y - 2.0f * std::floor((y + 1.0f) * 0.5f);
        // The left channel follows the folded phase, the right the folded shifted phase: one lane each.
        const stereo_lanes folded = lanes_of(std::abs(x[size_t(j)]), std::abs(y));
        const stereo_lanes t = truncate_24(truncate_24((folded + offset) * all_lanes(2.0f)) * scale);
        target[0][size_t(j)] = left_lane(t), target[1][size_t(j)] = right_lane(t);
    }
    const stereo_lanes smoothing = both_lanes(p.sweep_smoothing);
    stereo_lanes level = lanes_of(state_[0].sweep, state_[1].sweep);
    for (j = 0; j < n; ++j) {
        const auto at = size_t(j);
        // Each level depends on the one before it. A smoothing of 0.5 halves the distance to the
        // target in every frame.
        level = truncate_24((lanes_of(target[0][at], target[1][at]) - level) * smoothing + level);
        s[0][at] = left_lane(level);
        s[1][at] = right_lane(level);
    }
    state_[0].sweep = left_lane(level);
    state_[1].sweep = right_lane(level);
}

// Both channels side by side, the left in lane 0 and the right in lane 1; the table reads channel by channel.
void v_flanger_flow::plan_taps(const channel_rows& s, shared_memory_view shared_memory, tap_plan& plan, int32_t n) {
    const auto& p = params_;
    // Starting from the opposite extremes lets the first delay set both bounds, which later decide
    // how run_taps orders its reads.
    plan.shortest = std::numeric_limits<int32_t>::max();
    plan.longest = std::numeric_limits<int32_t>::min();
    const stereo_lanes table_scale = both_lanes(p.table_scale), table_offset = both_lanes(p.table_offset);
    const stereo_lanes base = lanes_of(float(p.table_base[0]), float(p.table_base[1]));
    const stereo_lanes delay_scale = lanes_of(p.delay_scale), allpass_scale = lanes_of(p.allpass_scale);
    const stereo_lanes allpass_offset = both_lanes(p.allpass_offset);
    stereo_lanes held = lanes_of(state_[0].held_delay, state_[1].held_delay);
    const float* table = shared_memory.data();
    const int64_t last_word = int64_t(shared_memory.size()) - 1;
    for (int32_t j = 0; j < n; ++j) {
        const auto at = size_t(j);
        const stereo_lanes sj = lanes_of(s[0][at], s[1][at]);
        // The position is limited before the base is added, so the limit applies to the place
        // within the table and not to the address in shared memory.
        const stereo_lanes pos =
            clamp_unipolar((table_scale * sj + table_offset) * all_lanes(1.0f / 32768.0f)) * all_lanes(32768.0f) + base;
        const stereo_lanes k = floor_of(pos);
        alignas(16) std::array<int32_t, 4> word_at;
        _mm_store_si128(reinterpret_cast<__m128i*>(word_at.data()), saturating_int32(k));
        stereo_lanes m0, m1;
        // Both channels' two table words, read in pairs while they lie inside the memory.
        const auto inside = [&](size_t ch) { return word_at[ch] >= 0 && int64_t{word_at[ch]} < last_word; };
        if (inside(0) && inside(1)) {
            const auto pair = [&](size_t ch) {
                return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(table + word_at[ch])));
            };
            // Each pair holds words k and k + 1 of one channel. Interleaving gives left k, right
            // k, left k + 1, right k + 1, and the upper half then supplies m1.
            m0 = _mm_unpacklo_ps(pair(0), pair(1));
            m1 = _mm_movehl_ps(m0, m0);
        } else {
            const auto read = [&](size_t ch, int64_t step) { return shared_memory.read(int64_t{word_at[ch]} + step); };
            m0 = lanes_of(read(0, 0), read(1, 0));
            m1 = lanes_of(read(0, 1), read(1, 1));
        }
        // Uses the table value held from the previous frame; the line below then stores this
        // frame's value. Swapping the two would make each delay one frame early.
        const stereo_lanes d = held * delay_scale;
        // Interpolates between neighbouring table words: 0.2 and 0.4 at a fraction of 0.25 give
        // 0.25.
        held = truncate_24((m1 - m0) * (pos - k) + m0);
        const __m128i id = saturating_int32(d);
        // The delay is split for the tap interpolation: 100.25 frames becomes a whole part of 100
        // and a fraction of 0.25.
        const stereo_lanes fraction = d - _mm_cvtepi32_ps(id);
        const stereo_lanes allpass = quant15_lanes(truncate_24(sj * allpass_scale + allpass_offset));
        alignas(16) std::array<int32_t, 4> whole;
        _mm_store_si128(reinterpret_cast<__m128i*>(whole.data()), id);
        for (size_t ch = 0; ch < 2; ++ch) {
            plan.whole[ch][at] = whole[ch];
            plan.shortest = std::min(plan.shortest, whole[ch]);
            plan.longest = std::max(plan.longest, whole[ch]);
        }
        plan.fraction[0][at] = left_lane(fraction), plan.fraction[1][at] = right_lane(fraction);
        plan.allpass[0][at] = left_lane(allpass), plan.allpass[1][at] = right_lane(allpass);
    }
    state_[0].held_delay = left_lane(held);
    state_[1].held_delay = right_lane(held);
}

// Runs in sub-blocks as long as the shortest tap delay: each reads only words written before it starts. Where no
// delay reaches around the memory, single frames read the same words, and each frame reads its taps in lanes.
void v_flanger_flow::run_taps(const tap_plan& plan, const channel_rows& f, float* out_left, float* out_right,
                              int32_t n) {
    const auto& p = params_;
    float* out[2] = {out_left, out_right};
    const stereo_lanes damping_gain = lanes_of(p.damping_gain), damping_coef = lanes_of(p.damping_coef);
    const stereo_lanes post_b0 = lanes_of(p.post_b0), post_b1 = lanes_of(p.post_b1), post_a1 = lanes_of(p.post_a1);
    const stereo_lanes feedback = lanes_of(p.feedback), send_gain = lanes_of(p.send_gain);
    const stereo_lanes dry = both_lanes(p.dry_gain), wet = both_lanes(p.wet_gain);
    stereo_lanes damp = lanes_of(state_[0].damp, state_[1].damp);
    stereo_lanes allpass = lanes_of(state_[0].allpass, state_[1].allpass);
    stereo_lanes post = lanes_of(state_[0].post, state_[1].post);
    // The frame's all-pass, feedback and output from its two taps, both channels side by side.
    const auto step = [&](stereo_lanes tap, size_t j) {
        const stereo_lanes gj = lanes_of(plan.allpass[0][j], plan.allpass[1][j]);
        const stereo_lanes fj = lanes_of(f[0][j], f[1][j]);
        const stereo_lanes d1 = truncate_24(truncate_24(damping_gain * tap - damp) * damping_coef + damp);
        // A first-order all-pass: damp still holds the previous input and allpass the previous
        // output. For that reason the three histories are replaced only at the end of the step.
        const stereo_lanes a1 = truncate_24((gj * d1 + gj * allpass) - damp);
        const stereo_lanes u = truncate_24((post_b0 * a1 + post_b1 * allpass) + post_a1 * post);
        // The feedback takes the previous frame's filtered output, not the u just computed, so the
        // loop contains one extra frame of delay.
        const stereo_lanes w = truncate_24(feedback * post + send_gain * fj);
        const stereo_lanes word = round_delay_word(shape_flanger_write(w));
        const uint32_t at = (write_pos_ + uint32_t(j)) & memory_mask;
        memory_[0][at] = left_lane(word);
        memory_[1][at] = right_lane(word);
        // The dry part is the input after the filter chain, not the raw input.
        const stereo_lanes y = truncate_24(dry * fj + wet * u);
        out[0][j] = left_lane(y);
        out[1][j] = right_lane(y);
        damp = d1, allpass = a1, post = u;
    };
    // A delay longer than the memory wraps onto recent slots: memory_words + 5 lands on the slot
    // written five frames earlier. Frame-by-frame order would then read the new word, so only the
    // other branch, which reads a whole run before writing, handles such delays.
    if (plan.shortest <= 0 || plan.longest < int32_t(memory_words)) {
        const float* left = memory_[0].data();
        const float* right = memory_[1].data();
        for (int32_t j = 0; j < n; ++j) {
            const auto at = size_t(j);
            const uint32_t now = write_pos_ + uint32_t(j);
            // Each tap's older word, and the newer one beside it unless the older is the memory's last word.
            const uint32_t older_left = (now - static_cast<uint32_t>(plan.whole[0][at]) - 1) & memory_mask;
            const uint32_t older_right = (now - static_cast<uint32_t>(plan.whole[1][at]) - 1) & memory_mask;
            stereo_lanes older, newer;
            // A pair load touches the word after the older one, which doesn't exist past the last
            // slot. There the newer word is at index 0, reached through the mask.
            if (older_left != memory_mask && older_right != memory_mask) {
                const auto pair = [](const float* w) {
                    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w)));
                };
                older = _mm_unpacklo_ps(pair(left + older_left), pair(right + older_right));
                newer = _mm_movehl_ps(older, older);
            } else {
                older = lanes_of(left[older_left], right[older_right]);
                newer = lanes_of(left[(older_left + 1) & memory_mask], right[(older_right + 1) & memory_mask]);
            }
            const stereo_lanes fraction = lanes_of(plan.fraction[0][at], plan.fraction[1][at]);
            // The fraction leads from the newer word towards the older, so 0 gives the whole delay
            // exactly and 0.25 adds a quarter of a frame. The tap is read before step writes this
            // frame's slot.
            step(truncate_24((older - newer) * fraction + newer), at);
        }
    } else {
        // With a shortest delay of 20, a block of 64 frames runs as 20, 20, 20 and 4. The last
        // frame of a run then still reads at least one frame before the run's start.
        const int32_t block = std::max(plan.shortest, 1);
        for (int32_t first = 0; first < n; first += block) {
            const int32_t count = std::min(block, n - first);
            std::array<std::array<float, max_block_frames>, 2> tap;
            for (size_t ch = 0; ch < 2; ++ch) {
                const aligned_buffer& m = memory_[ch];
                for (int32_t g = 0; g < count; ++g) {
                    const auto j = size_t(first + g);
                    // Unsigned arithmetic may wrap below zero here; masking the result still
                    // selects the right slot.
                    const uint32_t at = write_pos_ + uint32_t(first + g) - static_cast<uint32_t>(plan.whole[ch][j]);
                    const float newer = m[at & memory_mask];
                    tap[ch][size_t(g)] =
                        truncate_24((m[(at - 1) & memory_mask] - newer) * plan.fraction[ch][j] + newer);
                }
            }
            // The writes start only after both channels' taps for the run have been collected.
            for (int32_t g = 0; g < count; ++g) step(lanes_of(tap[0][size_t(g)], tap[1][size_t(g)]), size_t(first + g));
        }
    }
    state_[0].damp = left_lane(damp), state_[0].allpass = left_lane(allpass), state_[0].post = left_lane(post);
    state_[1].damp = right_lane(damp), state_[1].allpass = right_lane(allpass), state_[1].post = right_lane(post);
    // The position grows without a mask and is masked at each use. It advances once per call
    // because step adds the frame number itself.
    write_pos_ += static_cast<uint32_t>(n);
}

void v_flanger_flow::process(const float* in_left, const float* in_right, const effect_lfo_set&,
                             shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames) {
    // Frames beyond max_block_frames are not processed and their outputs are left unwritten. The
    // input is consumed entirely by the filter chain before run_taps writes any output.
    const int32_t n = std::min(frames, max_block_frames);
    channel_rows f;
    run_filter_chain_pair(chain_, params_.input_gain, in_left, in_right, f[0].data(), f[1].data(), n);
    channel_rows s;
    sweep(s, n);
    tap_plan plan;
    plan_taps(s, shared_memory, plan, n);
    run_taps(plan, f, out_left, out_right, n);
}

}  // namespace smu2000::native_fx
