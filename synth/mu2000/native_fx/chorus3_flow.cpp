/*
 * Turns a chorus type's table record and the block's effect parameters into settings for a
 * four-tap stereo chorus core, and runs that core. convert fills a parameter set from the record
 * and, for variant 32, replaces most of it with values computed from the effect parameters; it
 * leaves the core alone. take_params then copies such a set into the core. process drives the taps
 * from the LFO waveforms one sample late, so the last waveform values are held from one call to
 * the next until reset clears them.
 */
#include "synth/mu2000/native_fx/chorus3_flow.hpp"

#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/filter_design.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/system_type_record.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {
namespace {

using values_t = std::array<float, 96>;
using words_t = std::array<uint32_t, 32>;

// The tap reads memory 1 when that distance is the shorter; a tie reads memory 0.
void choose_tap(chorus3_params& params, size_t tap, uint32_t to_left, uint32_t to_right) {
    // The distances come from unsigned subtractions that may have wrapped, so only their low 16
    // bits count: a read word of 5 against an origin of 0xFFF0 gives 21.
    to_left &= 0xFFFF;
    to_right &= 0xFFFF;
    const bool right = to_right < to_left;
    params.tap_delay[tap] = static_cast<int32_t>(right ? to_right : to_left);
    params.tap_memory[tap] = right ? 1 : 0;
}

// The factors 2, 16 and 4 match the scales make_chorus3_params uses for the same fields, so both
// sources give values in the same units. Change them together.
void load_chorus3_record(chorus3_params& p, const values_t& rec, const words_t& w) {
    p.input_gain = {2 * rec[9], 2 * rec[29]};
    p.stage_a_b1 = {2 * rec[10], 2 * rec[30]};
    p.stage_a_a1 = {2 * rec[12], 2 * rec[32]};
    p.stage_a_b0 = {2 * rec[14], 2 * rec[34]};
    p.biquad_in1 = {2 * rec[16], 2 * rec[35]};
    p.biquad_in2 = {2 * rec[17], 2 * rec[36]};
    p.biquad_out1 = {2 * rec[18], 2 * rec[37]};
    p.biquad_out2 = {2 * rec[19], 2 * rec[38]};
    p.biquad_in0 = {2 * rec[20], 2 * rec[39]};
    p.stage_c_b1 = {16 * rec[21], 16 * rec[40]};
    p.stage_c_a1 = {16 * rec[23], 16 * rec[42]};
    p.stage_c_b0 = {16 * rec[25], 16 * rec[44]};
    p.dry_gain = {4 * rec[86], 4 * rec[89]};
    p.wet_gain = {4 * rec[88], 4 * rec[91]};
    // Each tap's read word is measured from w[20] for memory 0 and from w[21] for memory 1.
    const std::array<uint32_t, 4> read_word = {w[2], w[4], w[6], w[10]};
    for (size_t tap = 0; tap < 4; ++tap) choose_tap(p, tap, read_word[tap] - w[20], read_word[tap] - w[21]);
    p.tap_depth = {32768 * rec[0], 32768 * rec[8], 32768 * rec[15], 32768 * rec[26]};
    p.left_to_memory_left = rec[55];
    p.right_to_memory_left = rec[56];
    p.tap_feedback_left = {rec[57], rec[58]};
    p.right_to_memory_right = rec[59];
    p.tap_feedback_right = {rec[60], rec[61]};
    p.tap_out_gain = {rec[71], rec[72], rec[83], rec[84]};
}

// Returns b0, b1, b2, a1, a2. The shift given to the design is undone here: a raw 16384 at shift 1
// and a raw 2048 at shift 4 both give 1.0.
std::array<float, 5> scaled_section(const program_rom& rom, filter_type type, int32_t shift, int32_t frequency,
                                    int32_t gain, int32_t q) {
    std::array<int16_t, 5> r{};
    biquad_coefficients(r, rom, type, shift, frequency, gain, q);
    const float scale = float(1 << shift) / 32768.0f;
    return {r[0] * scale, r[1] * scale, r[2] * scale, r[3] * scale, r[4] * scale};
}

// Must run after load_chorus3_record: input_gain, right_to_memory_right and tap_out_gain are not
// set here and keep the record's values.
void make_chorus3_params(const effect_block_context& context, chorus3_params& p, effect_type_words& words,
                         const words_t& w) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    const uint8_t rate = lfo_rate_code(rom, param[0] & 0xFF);
    // Words 2 to 5 drive the waveforms that process hands to the taps.
    for (size_t k = 2; k < 6; ++k) words.lfo_word[k] = with_rate_code(words.lfo_word[k], rate);

    const int32_t a = rom.s16(chorus_depth_table_a + 2 * int64_t{param[1] & 0xFF});
    const int32_t b = rom.s16(chorus_depth_table_b + 2 * int64_t{param[1] & 0xFF});
    p.tap_depth = {float(a), float(b), float(b), float(a)};

    // Centred on 64: 64 gives 0, 127 gives 15750 and 0 gives -16000, which wraps in the unsigned
    // arithmetic and gets its sign back from the int16_t cast.
    const float feedback = q15(static_cast<int16_t>(static_cast<uint16_t>(uint32_t{param[2]} * 250u - 16000u)));
    p.tap_feedback_left = {feedback, feedback};
    p.tap_feedback_right = {feedback, feedback};

    // With the value 1, memory 0 takes the left input alone at just under full level; otherwise it
    // takes half of each input.
    const bool mono_in = param[14] == 1;
    p.left_to_memory_left = mono_in ? 32767.0f / 32768.0f : 0.5f;
    p.right_to_memory_left = mono_in ? 0.0f : 0.5f;

    const uint32_t t = delay_samples(rom, param[3]);
    const auto h = static_cast<uint32_t>((a - b) >> 1);
    const uint32_t w20 = w[20];
    const uint32_t s = mono_in ? 0x8001 : 0;
    const uint32_t o = w20 + t;
    // With mono_in, taps 2 and 3 are placed from memory 1's origin, 0x8001. With w20 = 0, t = 100
    // and h = 10, the taps get delays 101, 110, 111 and 101, the first two in memory 0 and the
    // last two in memory 1. A negative h also works, as choose_tap reduces the distances modulo
    // 65536.
    const uint32_t e = mono_in ? t + 0x8001 : o;
    const std::array<uint32_t, 4> r = {o + 1, o + h, e + h + 1, e + 1};
    for (size_t tap = 0; tap < 4; ++tap) choose_tap(p, tap, r[tap] - w20, r[tap] - s);

    // First-order sections use only entries 0, 1 and 3 of the result.
    const auto low = scaled_section(rom, filter_type::first_order_low_shelf, 1, param[5], param[6] & 0xFF, 0);
    const auto high = scaled_section(rom, filter_type::first_order_high_shelf, 4, param[7], param[8] & 0xFF, 0);
    p.stage_a_b0 = {low[0], low[0]};
    p.stage_a_b1 = {low[1], low[1]};
    p.stage_a_a1 = {low[3], low[3]};
    p.stage_c_b0 = {high[0], high[0]};
    p.stage_c_b1 = {high[1], high[1]};
    p.stage_c_a1 = {high[3], high[3]};
    const auto peak = scaled_section(rom, filter_type::peaking, 1, param[10], param[11] & 0xFF, param[12] & 0xFF);
    p.biquad_in0 = {peak[0], peak[0]};
    p.biquad_in1 = {peak[1], peak[1]};
    p.biquad_in2 = {peak[2], peak[2]};
    p.biquad_out1 = {peak[3], peak[3]};
    p.biquad_out2 = {peak[4], peak[4]};

    const mix_gains gains = dry_wet_gains(context, param[9]);
    const float dry = float(gains.dry) * 4.0f / 32768.0f;
    const float wet = float(gains.wet) * 4.0f / 32768.0f;
    p.dry_gain = {dry, dry};
    p.wet_gain = {wet, wet};
}

}  // namespace

chorus3_flow::chorus3_flow() {
    for (filter_chain& c : core_.chain) c.biquad_on = true;
}

// The words are read first because the variant 32 step rewrites the rate inside lfo_word.
void chorus3_flow::convert(const effect_block_context& context, chorus3_params& params, effect_type_words& words) {
    read_type_record_words(context, words);
    load_type_table(context, params, [&](chorus3_params& p, const values_t& rec, const words_t& w) {
        load_chorus3_record(p, rec, w);
        if (context.variant == 32) make_chorus3_params(context, p, words, w);
    });
}

void chorus3_flow::take_params(const chorus3_params& p) {
    chorus_core& c = core_;
    c.input_gain = p.input_gain;
    for (size_t ch = 0; ch < 2; ++ch) {
        c.chain[ch].stage_a = {p.stage_a_b0[ch], p.stage_a_b1[ch], p.stage_a_a1[ch]};
        c.chain[ch].stage_c = {p.stage_c_b0[ch], p.stage_c_b1[ch], p.stage_c_a1[ch]};
        c.chain[ch].biquad = {p.biquad_in0[ch], p.biquad_in1[ch], p.biquad_in2[ch], p.biquad_out1[ch],
                              p.biquad_out2[ch]};
        c.chain[ch].biquad_on = true;
    }
    c.tap_delay = p.tap_delay;
    c.tap_depth = p.tap_depth;
    c.left_to_memory_left = p.left_to_memory_left;
    c.right_to_memory_left = p.right_to_memory_left;
    c.right_to_memory_right = p.right_to_memory_right;
    c.tap_feedback = {p.tap_feedback_left[0], p.tap_feedback_left[1], p.tap_feedback_right[0], p.tap_feedback_right[1]};
    c.tap_out_gain = p.tap_out_gain;
    c.dry_gain = p.dry_gain;
    c.wet_gain = p.wet_gain;
    // Called last, so the core already holds the whole new set.
    c.apply_settings(p.tap_memory);
}

void chorus3_flow::reset() {
    core_.reset();
    held_lfo_ = {};
}

void chorus3_flow::process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                           float* out_left, float* out_right, int32_t frames) {
    // Tap i follows its waveform one sample late: the held value, then the sub-block's values but the last.
    static constexpr std::array<size_t, 4> tap_wave = {3, 5, 2, 4};
    // frames must lie between 1 and max_block_frames: the arrays hold no more, and the last
    // frame's waveform value is read below.
    float control[4][max_block_frames];
    for (size_t tap = 0; tap < 4; ++tap) {
        const float* wave = lfo.wave[tap_wave[tap]];
        control[tap][0] = held_lfo_[tap_wave[tap]];
        for (int32_t j = 1; j < frames; ++j) control[tap][j] = wave[j - 1];
    }
    // Only after the control rows are filled, since they still need the previous call's values.
    for (size_t i = 0; i < held_lfo_.size(); ++i) held_lfo_[i] = lfo.wave[i][frames - 1];
    core_.run(in_left, in_right, {control[0], control[1], control[2], control[3]}, out_left, out_right, frames, false);
}

}  // namespace smu2000::native_fx
