/*
 * Runs a chorus of four modulated delay taps over one or two ring memories, and derives its
 * settings from a type record and the block's parameters. convert loads the record and lets the
 * type's path overwrite part of it; take_params stores the result and decides how finely a block
 * must be cut and whether words are written before or after the taps are read. process then
 * filters the input into one sum per memory, alternates writes and tap reads over sub-blocks, and
 * mixes the taps. The write position, the filter history and tap 3's last sample carry over
 * between calls. Heavy steps exist in an AVX2 and a baseline form, chosen at run time.
 */
#include "synth/mu2000/native_fx/system_chorus_flow.hpp"

#include <algorithm>

#include "synth/mu2000/native_fx/block_lanes.hpp"
#include "synth/mu2000/native_fx/block_lanes_wide.hpp"
#include "synth/mu2000/native_fx/delay_word_lanes.hpp"
#include "synth/mu2000/native_fx/modulated_tap.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/stereo_lanes.hpp"
#include "synth/mu2000/native_fx/system_type_record.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {
namespace {

// How the converter treats a chorus-block type code.
enum class chorus_path : uint8_t {
    record_only,  // the record's values alone, no equaliser
    two_taps,     // chorus heard through taps 0 and 3
    four_taps,    // chorus heard through all four taps
    flanger,      // taps 0 and 3 with a phase offset between the channels
    spread,       // three delays around the type's default delay
};

// Indexed by type_index, so the order of entries matters: index 9 is a flanger, index 12 a spread,
// and 0 and 13 keep the record alone.
constexpr std::array<chorus_path, 25> chorus_paths = {
    chorus_path::record_only, chorus_path::two_taps,    chorus_path::two_taps,  chorus_path::two_taps,
    chorus_path::two_taps,    chorus_path::four_taps,   chorus_path::four_taps, chorus_path::four_taps,
    chorus_path::four_taps,   chorus_path::flanger,     chorus_path::flanger,   chorus_path::flanger,
    chorus_path::spread,      chorus_path::record_only, chorus_path::two_taps,  chorus_path::two_taps,
    chorus_path::two_taps,    chorus_path::two_taps,    chorus_path::two_taps,  chorus_path::flanger,
    chorus_path::four_taps,   chorus_path::four_taps,   chorus_path::flanger,   chorus_path::flanger,
    chorus_path::spread,
};

chorus_path path_of(int32_t type_index) {
    // An index outside the table falls back to the record's own values, which also keeps the cast
    // below in range.
    if (type_index < 0 || type_index >= static_cast<int32_t>(chorus_paths.size())) return chorus_path::record_only;
    return chorus_paths[static_cast<size_t>(type_index)];
}

// The record's start of memory B lies 0x4001 words beyond memory A's write word.
constexpr uint32_t memory_b_offset = 0x4001;
// A tap reaching further back than this runs taps-before-write sub-blocks.
constexpr int64_t longest_safe_reach = 16352;

void fill_defaults(const system_type_record& r, system_chorus_params& p) {
    const auto& rec = r.rec;
    p.input_gain = {2 * rec[1], 2 * rec[9]};
    p.stage1_b1 = {2 * rec[2], 2 * rec[10]};
    p.stage1_a1 = {2 * rec[3], 2 * rec[11]};
    p.stage1_b0 = {2 * rec[4], 2 * rec[12]};
    p.stage2_b1 = {4 * rec[5], 4 * rec[13]};
    p.stage2_a1 = {4 * rec[6], 4 * rec[14]};
    p.stage2_b0 = {4 * rec[7], 4 * rec[15]};
    p.send_a_left = rec[19];
    p.send_a_right = rec[20];
    p.feedback_a = rec[21];
    p.send_b_right = rec[28];
    p.feedback_b = rec[29];
    p.depth = {32768 * rec[0], 32768 * rec[8], 32768 * rec[16], 32768 * rec[27]};
    // The high byte decides: 0x4000 gives 64 and selects two memories, 0x3FFF gives 63 and selects
    // one.
    p.stereo = (r.w[11] >> 8) >= 64 ? 1 : 0;  // byte 102 of the record
    const uint32_t o = p.stereo ? memory_b_offset : 0;
    const uint32_t write_a = r.w[8];
    // Delays are distances from memory A's write word modulo 0x8000. In stereo the offset brings
    // taps 2 and 3 back to memory B's start: with write_a at 0, w[9] = 0x4000 gives 0x8001, masked
    // to a delay of 1.
    p.tap_delay = {int32_t((r.w[0] - write_a) & 0x7FFF), int32_t((r.w[3] - write_a) & 0x7FFF),
                   int32_t((r.w[6] + o - write_a) & 0x7FFF), int32_t((r.w[9] + o - write_a) & 0x7FFF)};
    // Tap 0 has only a left gain and tap 3 only a right one; taps 1 and 2 can reach both outputs.
    p.out_l_tap0 = 4 * rec[33];
    p.out_l_tap1 = 4 * rec[34];
    p.out_l_tap2 = 4 * rec[35];
    p.out_r_tap3 = 4 * rec[37];
    p.out_r_tap2 = 4 * rec[38];
    p.out_r_tap1 = 4 * rec[39];
}

void set_all_rates(effect_type_words& words, uint8_t rate) {
    for (size_t k = 0; k < 4; ++k) words.lfo_word[k] = with_rate_code(words.lfo_word[k], rate);
}

void apply_chorus(const system_block_context& context, system_chorus_params& p, float level, bool four_taps) {
    const auto& param = context.param;
    // 64 is the centre: 64 * 376 - 24064 = 0, and lower values turn the feedback negative.
    const float feedback = q15(static_cast<int16_t>(param[2] * 376 - 24064));
    // Integer division drops the fraction before the conversion to float: 127 gives 1024 and 64
    // gives 516.
    const float depth = static_cast<float>(((param[1] & 127) * 1024) / 127);
    p.feedback_a = p.feedback_b = feedback;
    p.depth = {depth, depth, depth, depth};
    const bool mono_in = param[14] == 1;
    p.send_a_left = mono_in ? 0.99996948f : 0.5f;
    p.send_a_right = mono_in ? 0.0f : 0.5f;
    // With mono_in the left input alone feeds memory A and memory B comes into use for taps 2 and
    // 3. Otherwise both inputs share memory A at half gain and all taps read it.
    p.stereo = mono_in ? 1 : 0;
    const int32_t d = static_cast<int32_t>(delay_samples(context.rom, param[3]));
    p.tap_delay = {d + 1, d + 65, d + 65, d + 1};
    p.out_l_tap0 = p.out_r_tap3 = level;
    // For two_taps the gains of taps 1 and 2 are not cleared; they stay as the record set them.
    if (four_taps) p.out_l_tap1 = p.out_r_tap2 = level;
}

void apply_flanger(const system_block_context& context, system_chorus_params& p, effect_type_words& words, float level,
                   uint8_t rate) {
    const auto& param = context.param;
    const uint8_t phase = context.rom.u8(lfo_phase_table + (param[13] & 0xFF));
    // The looked-up phase replaces the top four bits and the rate the low byte, while bits 8 to 11
    // survive: phase 3 and rate 0x56 turn 0x1234 into 0x3256.
    words.lfo_word[3] = static_cast<uint16_t>((phase << 12) + (words.lfo_word[3] & 0x0F00) + rate);
    const float depth = static_cast<float>(((param[1] & 255) * 512) / 127);
    const float feedback = q15(static_cast<int16_t>(param[2] * 500 - 32000));
    p.feedback_a = p.feedback_b = feedback;
    // Only taps 0 and 3 are modulated, which is why the LFO words of taps 1 and 2 can keep the
    // record's rate.
    p.depth = {depth, 0.0f, 0.0f, depth};
    p.stereo = 1;
    const int32_t d = static_cast<int32_t>(delay_samples(context.rom, param[3]));
    // If the record leaves tap 1 audible, its delay of 32767 lies beyond longest_safe_reach, so
    // take_params has the taps read before the words are written.
    p.tap_delay = {d + 1, 32767, 16384, d + 1};
    p.out_l_tap0 = p.out_r_tap3 = level;
}

void apply_spread(const system_block_context& context, system_chorus_params& p, float level) {
    const auto& param = context.param;
    // The mask clears the low nine bits before the division, so depth moves in steps: 127 * 320 =
    // 40640 becomes 40448, and dividing by 127 gives 318. The smaller factor below gives 189 for
    // the same parameter.
    const float e = static_cast<float>(((param[1] * 320) & 0x1FE00) / 127);
    const float f = static_cast<float>(((param[1] * 192) & 0x1FE00) / 127);
    p.depth = {e, e, f, e};
    const int32_t w = static_cast<int32_t>(delay_samples(context.rom, param[2]));
    const int32_t w0 = static_cast<int32_t>(delay_samples(context.rom, system_default_param(context, 3)));
    // Three taps follow the parameter's delay w at offsets 1, 65 and 129; tap 2 stays at the
    // type's default delay whatever the parameter says. Feedback, sends and the memory choice
    // remain the record's.
    p.tap_delay = {w + 1, w + 65, w0 + 65, w + 129};
    p.out_l_tap0 = p.out_l_tap1 = p.out_l_tap2 = level;
    p.out_r_tap3 = p.out_r_tap2 = p.out_r_tap1 = level;
}

void apply_equaliser(const system_block_context& context, system_chorus_params& p) {
    const system_equaliser eq = design_system_equaliser(context);
    const auto& low = eq.low_shelf;
    const auto& high = eq.high_shelf;
    // The shelves list a1, b1, b0, in that order, and both channels get the same values.
    p.stage1_a1 = {low[0], low[0]};
    p.stage1_b1 = {low[1], low[1]};
    p.stage1_b0 = {low[2], low[2]};
    p.stage2_a1 = {high[0], high[0]};
    p.stage2_b1 = {high[1], high[1]};
    p.stage2_b0 = {high[2], high[2]};
}

}  // namespace

// Both memories are allocated up front, even when only A is used, so take_params can switch to two
// memories without allocating.
system_chorus_flow::system_chorus_flow() : memory_a_(memory_words), memory_b_(memory_words) {}

void system_chorus_flow::convert(const system_block_context& context, system_chorus_params& params,
                                 effect_type_words& words) {
    const system_type_record record = read_system_type_record(context);
    // The record goes in first because the paths below replace only some of its fields, and the
    // LFO words must be in place before a rate is merged into them.
    fill_defaults(record, params);
    write_system_lfo_words(record, words);
    const chorus_path path = path_of(context.type_index);
    if (path == chorus_path::record_only) return;

    // A system level of 32 gives a gain of 1.0.
    const float level = static_cast<float>(system_level(context)) / 32.0f;
    const uint8_t rate = lfo_rate_code(context.rom, context.param[0] & 0xFF);
    switch (path) {
        case chorus_path::two_taps:
        case chorus_path::four_taps:
            set_all_rates(words, rate);
            apply_chorus(context, params, level, path == chorus_path::four_taps);
            break;
        case chorus_path::flanger:
            // Word 3 is left to apply_flanger, which builds it with the phase as well as the rate.
            words.lfo_word[0] = with_rate_code(words.lfo_word[0], rate);
            apply_flanger(context, params, words, level, rate);
            break;
        case chorus_path::spread:
            set_all_rates(words, rate);
            apply_spread(context, params, level);
            break;
        case chorus_path::record_only:
            break;
    }
    apply_equaliser(context, params);
}

void system_chorus_flow::configure_system(const system_block_context& context, effect_type_words& words) {
    system_chorus_params params{};
    convert(context, params, words);
    take_params(params);
}

void system_chorus_flow::take_params(const system_chorus_params& params) {
    params_ = params;
    stereo_ = params.stereo != 0;
    // A tap that neither output uses is not read at all.
    tap1_on_ = params.out_l_tap1 != 0.0f || params.out_r_tap1 != 0.0f;
    tap2_on_ = params.out_l_tap2 != 0.0f || params.out_r_tap2 != 0.0f;
    const std::array<bool, 4> counted = {tap0_on_, tap1_on_, tap2_on_, tap3_on_};
    int64_t shortest = max_block_frames;
    int64_t reach = 0;
    for (size_t tap = 0; tap < 4; ++tap) {
        if (!counted[tap]) continue;
        // The shortest delay limits how many frames can be read before the words they need are
        // written; the longest reach, modulation included, tells whether writing a block first
        // could overwrite words a tap still needs.
        shortest = std::min<int64_t>(shortest, params.tap_delay[tap]);
        reach = std::max<int64_t>(reach, int64_t{params.tap_delay[tap]} + saturating_int32(params.depth[tap]) + 1);
    }
    // memory B's feedback counts only while that memory is in use.
    const bool feeds_back = params.feedback_a != 0.0f || (stereo_ && params.feedback_b != 0.0f);
    if (feeds_back || reach > longest_safe_reach) {
        // Feedback needs the tap's sample before the word can be written, so taps are read first,
        // in sub-blocks no longer than the shortest delay. A delay of 1 means one frame at a time.
        // The lower limit of 1 matters for a delay of 0, where run_block's loop would otherwise
        // never advance.
        block_size_ = static_cast<int32_t>(std::max<int64_t>(shortest, 1));
        write_first_ = false;
    } else {
        block_size_ = max_block_frames;
        // Without feedback a whole block goes through at once. If a delay is shorter than the
        // block, a tap needs words from that same block, so they have to be written first.
        write_first_ = shortest < max_block_frames;
    }
}

// Clears the audio state only; the settings and the sub-block choice stay valid.
void system_chorus_flow::reset() {
    memory_a_.zero();
    memory_b_.zero();
    write_position_ = 0;
    last_tap3_ = 0.0f;
    filter_ = {};
}

namespace {

// Both channels' two-stage filters, stage 1 in lanes 0 and 1 and stage 2 in lanes 2 and 3 one frame behind: step i
// forms stage 1's frame i and stage 2's frame i - 1 in one register, each from the same products, summed in the
// same order, as the two stages one after the other. The last step reads a frame past the input, whose stage 1
// result it drops. The input gain and the sends depend on their own frame only, so they run four frames at a time
// around the recursion. Inlined into each caller, so that every caller compiles it for its own instruction set;
// X_wide only tells the two copies apart.
template <bool X_wide, class X_filters>
[[gnu::always_inline]] inline void filter_input_frames(const system_chorus_params& p, X_filters& filters,
                                                       const float* in_left, const float* in_right, float* sum_a,
                                                       float* sum_b, int32_t frames) {
    // One frame longer than the block, for the extra step that lets stage 2 catch up. The
    // alignment of the filtered row is required by the aligned loads further down.
    alignas(16) float scaled[2 * max_block_frames + 2];
    alignas(16) float filtered[2 * max_block_frames];
    truncated_pairs(in_left, in_right, p.input_gain, scaled, frames);
    scaled[2 * frames] = scaled[2 * frames + 1] = 0.0f;
    const block_lanes b0 = _mm_movelh_ps(lanes_of(p.stage1_b0), lanes_of(p.stage2_b0));
    const block_lanes b1 = _mm_movelh_ps(lanes_of(p.stage1_b1), lanes_of(p.stage2_b1));
    const block_lanes a1 = _mm_movelh_ps(lanes_of(p.stage1_a1), lanes_of(p.stage2_a1));
    const block_lanes zero = _mm_setzero_ps();
    const stereo_lanes b_before = lanes_of(filters[0].b, filters[1].b);
    // Step 0 forms stage 1's frame 0 alone; stage 2's frame -1 is the one kept from the call before.
    block_lanes u = _mm_movelh_ps(load_pair(scaled), b_before);
    // The upper lanes of this first step have no meaning; v's upper half is replaced below by
    // stage 2's last result from the previous call.
    block_lanes w = _mm_movelh_ps(lanes_of(filters[0].a, filters[1].a), zero);
    block_lanes v = truncate_24((u * b0 + w * b1) + _mm_movelh_ps(b_before, zero) * a1);
    v = _mm_movelh_ps(v, lanes_of(filters[0].c, filters[1].c));
    // At j = 1 the lower lanes form stage 1's frame 1, while the upper ones form stage 2's frame 0
    // from stage 1's frame 0 in u, its frame -1 in w and stage 2's own frame -1 in v. Only the
    // upper half is stored, as frame j - 1.
    for (int32_t j = 1; j <= frames; ++j) {
        w = u;
        u = _mm_movelh_ps(load_pair(scaled + 2 * j), v);
        v = truncate_24((u * b0 + w * b1) + v * a1);
        _mm_storeh_pi(reinterpret_cast<__m64*>(filtered + 2 * (j - 1)), v);
    }
    const stereo_lanes sb = _mm_movehl_ps(u, u);
    const stereo_lanes sc = _mm_movehl_ps(v, v);
    // Saved per channel for the next call: the last scaled input, stage 1's last result and stage
    // 2's last result. This needs at least one frame.
    filters[0] = {scaled[2 * frames - 2], left_lane(sb), left_lane(sc)};
    filters[1] = {scaled[2 * frames - 1], right_lane(sb), right_lane(sc)};
    int32_t j = 0;
    for (; j + 4 <= frames; j += 4) {
        const block_lanes lo = _mm_load_ps(filtered + 2 * j), hi = _mm_load_ps(filtered + 2 * j + 4);
        const block_lanes cl = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        const block_lanes cr = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
        // Memory A takes a mix of both channels, memory B the right channel alone.
        _mm_storeu_ps(sum_a + j, cl * all_lanes(p.send_a_left) + cr * all_lanes(p.send_a_right));
        _mm_storeu_ps(sum_b + j, cr * all_lanes(p.send_b_right));
    }
    for (; j < frames; ++j) {
        const float cl = filtered[2 * j], cr = filtered[2 * j + 1];
        sum_a[j] = cl * p.send_a_left + cr * p.send_a_right;
        sum_b[j] = cr * p.send_b_right;
    }
}

// The same steps in the three-operand encoding of the wide instruction set: the same operations, so the same
// rounding, without the register copies the two-operand forms need.
template <class X_filters>
BLOCK_LANES_AVX2 void filter_input_frames_wide(const system_chorus_params& p, X_filters& filters, const float* in_left,
                                               const float* in_right, float* sum_a, float* sum_b, int32_t frames) {
    filter_input_frames<true>(p, filters, in_left, in_right, sum_a, sum_b, frames);
}

template <class X_filters>
void filter_input_frames_baseline(const system_chorus_params& p, X_filters& filters, const float* in_left,
                                  const float* in_right, float* sum_a, float* sum_b, int32_t frames) {
    filter_input_frames<false>(p, filters, in_left, in_right, sum_a, sum_b, frames);
}

}  // namespace

void system_chorus_flow::filter_inputs(const float* in_left, const float* in_right, float* sum_a, float* sum_b,
                                       int32_t frames) {
    // Without frames the history must stay as it is, and saving it would index before the start of
    // the scratch row.
    if (frames <= 0) return;
    // The wide form may run only where the processor supports it, hence the test at run time.
    if (wide_block_lanes_supported()) {
        filter_input_frames_wide(params_, filter_, in_left, in_right, sum_a, sum_b, frames);
    } else {
        filter_input_frames_baseline(params_, filter_, in_left, in_right, sum_a, sum_b, frames);
    }
}

namespace {

// A memory's words of a sub-block, round_delay_word(truncate_24(tap x gain + sum)) as one joined step, eight frames
// at a time with the last group masked.
BLOCK_LANES_AVX2 void write_words_wide(float* memory, uint32_t position, const float* tap, float gain, const float* sum,
                                       int32_t frames) {
    constexpr uint32_t mask = system_chorus_flow::memory_mask;
    int32_t j = 0;
    for (; j + 8 <= frames; j += 8) {
        const wide_lanes x = _mm256_loadu_ps(tap + j) * wide_all(gain) + _mm256_loadu_ps(sum + j);
        store_ring_wide(memory, mask, position + uint32_t(j), truncated_delay_word(x));
    }
    const int32_t rest = frames - j;
    if (rest == 0) return;
    // The remaining one to seven frames are loaded through a mask, so nothing past the end of the
    // rows is read: 13 frames make one group of eight and a masked group of five.
    const __m256i in = first_lanes(rest);
    const wide_lanes x = _mm256_maskload_ps(tap + j, in) * wide_all(gain) + _mm256_maskload_ps(sum + j, in);
    store_ring_first(memory, mask, position + uint32_t(j), truncated_delay_word(x), rest);
}

}  // namespace

void system_chorus_flow::write_sub_block(const float* sum_a, const float* sum_b, const float* tap0,
                                         const float* tap3_delayed, int32_t start, int32_t frames) {
    const float fa = params_.feedback_a, fb = params_.feedback_b;
    if (wide_block_lanes_supported()) {
        // start offsets only the rows, which are indexed by frame within the block. The ring
        // position needs no offset, as write_position_ has already moved past the earlier
        // sub-blocks.
        write_words_wide(memory_a_.data(), write_position_, tap0 + start, fa, sum_a + start, frames);
        if (stereo_)
            write_words_wide(memory_b_.data(), write_position_, tap3_delayed + start, fb, sum_b + start, frames);
        return;
    }
    // Each word depends on its own frame only: four at a time, then the rest one by one.
    int32_t j = 0;
    for (; j + 4 <= frames; j += 4) {
        const int32_t i = start + j;
        const uint32_t at = write_position_ + uint32_t(j);
        const block_lanes a = _mm_loadu_ps(tap0 + i) * all_lanes(fa) + _mm_loadu_ps(sum_a + i);
        store_ring(memory_a_.data(), memory_mask, at, round_delay_word(truncate_24(a)));
        if (stereo_) {
            const block_lanes b = _mm_loadu_ps(tap3_delayed + i) * all_lanes(fb) + _mm_loadu_ps(sum_b + i);
            store_ring(memory_b_.data(), memory_mask, at, round_delay_word(truncate_24(b)));
        }
    }
    for (; j < frames; ++j) {
        const uint32_t at = (write_position_ + uint32_t(j)) & memory_mask;
        const int32_t i = start + j;
        memory_a_[at] = round_delay_word(truncate_24(tap0[i] * fa + sum_a[i]));
        if (stereo_) memory_b_[at] = round_delay_word(truncate_24(tap3_delayed[i] * fb + sum_b[i]));
    }
}

void system_chorus_flow::read_taps(const effect_lfo_set& lfo, float (*taps)[max_block_frames + 1], int32_t start,
                                   int32_t frames) {
    // Taps 0 and 3 are read even if silent in the mix, because they carry the feedback into
    // memories A and B.
    const std::array<bool, 4> on = {true, tap1_on_, tap2_on_, true};
    for (size_t tap = 0; tap < 4; ++tap) {
        if (!on[tap]) continue;
        const aligned_buffer& m = (tap >= 2 && stereo_) ? memory_b_ : memory_a_;
        // The unsigned difference may wrap below zero; the mask passed along brings it back into
        // the ring.
        const uint32_t base = write_position_ - static_cast<uint32_t>(params_.tap_delay[tap]);
        // Tap 3 is heard one sample late.
        float* out = taps[tap] + start + (tap == 3 ? 1 : 0);
        read_modulated_tap(m.data(), memory_mask, lfo.wave[tap] + start, params_.depth[tap], base, out, frames);
    }
}

namespace {

// truncate_24((ga x a + gb x b) + gc x c): an output's sum of three taps, in order.
BLOCK_LANES_AVX2 wide_lanes three_taps(wide_lanes ga, wide_lanes a, wide_lanes gb, wide_lanes b, wide_lanes gc,
                                       wide_lanes c) {
    return truncate_24((ga * a + gb * b) + gc * c);
}

// The outputs' tap sums eight frames at a time, the last group masked, as run_block's loop forms them; x is tap 3
// as heard, a frame late.
BLOCK_LANES_AVX2 void mix_taps_wide(const system_chorus_params& p, const float (*taps)[max_block_frames + 1],
                                    const float* x, float* out_left, float* out_right, int32_t frames) {
    const wide_lanes l0 = wide_all(p.out_l_tap0), l1 = wide_all(p.out_l_tap1), l2 = wide_all(p.out_l_tap2);
    const wide_lanes r3 = wide_all(p.out_r_tap3), r2 = wide_all(p.out_r_tap2), r1 = wide_all(p.out_r_tap1);
    int32_t j = 0;
    for (; j + 8 <= frames; j += 8) {
        const wide_lanes t1 = _mm256_loadu_ps(taps[1] + j), t2 = _mm256_loadu_ps(taps[2] + j);
        // Float sums depend on their order, so the left adds taps 0, 1, 2 and the right 3, 2, 1,
        // just as the scalar loop does.
        _mm256_storeu_ps(out_left + j, three_taps(l0, _mm256_loadu_ps(taps[0] + j), l1, t1, l2, t2));
        _mm256_storeu_ps(out_right + j, three_taps(r3, _mm256_loadu_ps(x + j), r2, t2, r1, t1));
    }
    if (j == frames) return;
    const __m256i in = first_lanes(frames - j);
    const wide_lanes t1 = _mm256_maskload_ps(taps[1] + j, in), t2 = _mm256_maskload_ps(taps[2] + j, in);
    // The masked store leaves the output beyond the last frame unchanged.
    _mm256_maskstore_ps(out_left + j, in, three_taps(l0, _mm256_maskload_ps(taps[0] + j, in), l1, t1, l2, t2));
    _mm256_maskstore_ps(out_right + j, in, three_taps(r3, _mm256_maskload_ps(x + j, in), r2, t2, r1, t1));
}

}  // namespace

void system_chorus_flow::run_block(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                                   float* out_left, float* out_right, int32_t frames) {
    float sum_a[max_block_frames];
    float sum_b[max_block_frames];
    // The inputs are used up here, before any output is written, so a block may be processed in
    // place.
    filter_inputs(in_left, in_right, sum_a, sum_b, frames);
    // The zeros matter: a tap that is switched off is still mixed, and in write-first order the
    // taps are passed to the write step before they have been read.
    float taps[4][max_block_frames + 1] = {};
    float* x = taps[3];
    // x[j] is tap 3's frame j - 1, so the first entry comes from the block before. A block of 32
    // frames fills x[1] to x[32], and x[32] is kept for the next block.
    x[0] = last_tap3_;
    for (int32_t start = 0; start < frames;) {
        const int32_t m = std::min(block_size_, frames - start);
        if (write_first_) {
            write_sub_block(sum_a, sum_b, taps[0], x, start, m);
            read_taps(lfo, taps, start, m);
        } else {
            read_taps(lfo, taps, start, m);
            write_sub_block(sum_a, sum_b, taps[0], x, start, m);
        }
        // Moves only after both steps, since the write and the tap reads of a sub-block count from
        // the same position.
        write_position_ += static_cast<uint32_t>(m);
        start += m;
    }
    last_tap3_ = x[frames];
    if (wide_block_lanes_supported()) {
        mix_taps_wide(params_, taps, x, out_left, out_right, frames);
        return;
    }
    // The frames are independent here, so the packed truncation lets the loop run in vectors.
    const float l0 = params_.out_l_tap0, l1 = params_.out_l_tap1, l2 = params_.out_l_tap2;
    const float r3 = params_.out_r_tap3, r2 = params_.out_r_tap2, r1 = params_.out_r_tap1;
    for (int32_t j = 0; j < frames; ++j) {
        out_left[j] = truncate_24_packed((l0 * taps[0][j] + l1 * taps[1][j]) + l2 * taps[2][j]);
        out_right[j] = truncate_24_packed((r3 * x[j] + r2 * taps[2][j]) + r1 * taps[1][j]);
    }
}

void system_chorus_flow::process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                                 shared_memory_view, float* out_left, float* out_right, int32_t frames) {
    // The engine renders at most 32 frames at a time; longer calls are cut so the scratch arrays always suffice.
    if (frames <= max_block_frames) {
        if (frames > 0) run_block(in_left, in_right, lfo, out_left, out_right, frames);
        return;
    }
    for (int32_t done = 0; done < frames; done += max_block_frames) {
        const int32_t n = std::min(max_block_frames, frames - done);
        // The LFO waves have to move on with the audio, or each piece would repeat the modulation
        // of the first.
        run_block(in_left + done, in_right + done, lfo.advanced(done), out_left + done, out_right + done, n);
    }
}

}  // namespace smu2000::native_fx
