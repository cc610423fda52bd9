/*
 * Compresses a stereo signal in three frequency bands, looking up the gain of each band on a curve
 * in shared memory. The conversion fills the parameters from the type's record and, for one
 * variant, overlays preset values and uploads the curve and shaper tables. Per frame, both
 * channels are split, the louder one sets the level of each band, and the resulting gain goes to
 * both. The summed bands then pass through the shaper one sample late. Envelopes, release rates,
 * filter states and the last unshaped samples carry over from call to call.
 */
#include "synth/mu2000/native_fx/multi_comp_flow.hpp"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/filter_design.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {
namespace {

constexpr int32_t multi_comp_variant = 52;

// Program-ROM tables of the compressor's converter.
constexpr uint32_t crossover_frequency_table = 1615780;  // floats
constexpr uint32_t output_gain_constant = 1616408;       // float
constexpr uint32_t crossover_choice_table = 1629652;     // byte pairs
constexpr uint32_t band_level_table = 1629704;           // 16-bit words by band level 64 to 119
// This is 1629704 + 2 * 64, the entry of level 64, so lower levels are held at that entry.
constexpr uint32_t band_level_below = 1629832;
// This is 1629704 + 2 * 119, the entry of level 119, which serves all higher levels.
constexpr uint32_t band_level_above = 1629942;
constexpr uint32_t attack_table = 1629944;
constexpr uint32_t release_table = 1630004;
constexpr uint32_t comp_preset_table = 1630052;  // 32-byte records
constexpr uint32_t ratio_table = 1633624;
constexpr uint32_t gain_curve_words = 1655722;
constexpr uint32_t shaper_words = 1663914;
constexpr int32_t shaper_offset = 4096;  // the shaper follows the gain curve in the block's area
// Lies 2048 entries into the shaper. A sample of 0 reads here, and samples of opposite sign read
// on opposite sides of it.
constexpr int32_t shaper_centre_offset = 6144;

void map_multi_comp_record(const loaded_type_table& record, multi_comp_params& p) {
    const auto& v = record.value;
    const auto& w = record.word;
    p.input_gain = {v[1] * 4, v[5] * 4};
    p.dc_filter = {v[4] * 2, v[8] * 2, v[3] * 2, v[7] * 2, v[2] * 2, v[6] * 2};
    p.low_split = {v[72], v[78], v[71] * 2, v[77] * 2};
    p.mid_split = {v[83], v[86], v[82] * 2, v[85] * 2};
    p.detect_weight = {v[29] * 16, v[11] * 16, v[30] * 16, v[18] * 16, v[31] * 16, v[34] * 16};
    for (size_t i = 0; i < p.band_level.size(); ++i) p.band_level[i] = v[90 + i] * 16;
    p.shaper_scale = {v[0] * 32768, v[9] * 32768};
    p.shaper_centre = {static_cast<int32_t>(w[1]), static_cast<int32_t>(w[4])};
    p.shaper_gain = {v[16] * 2, v[25] * 2};
    p.output_gain = {v[20] * 4, v[28] * 4};
    p.release_growth = v[37];
    p.detect_gain = {v[36], v[50], v[55]};
    p.env_weight = {v[35], v[49], v[54]};
    p.attack_rate_offset = {v[40], v[52], v[59]};
    p.attack_rate_growth = {v[39], v[51], v[58]};
    p.release_scale = {v[41], v[53], v[60]};
    p.attack = {v[45], v[57], v[65]};
    p.env_decay = {v[44] * 2, v[56] * 2, v[64] * 2};
    p.table_scale = {v[48] * 32768, v[62] * 32768, v[69] * 32768};
    // The fraction is scaled to table entries and added to a whole position in double, so rounding
    // to float comes last: 0.25 and 1000 give 9192.
    const auto offset = [](float value, uint32_t word) {
        return static_cast<float>(double{value} * 32768.0 + double(word));
    };
    p.table_offset = {offset(v[47], w[18]), offset(v[61], w[22]), offset(v[68], w[24])};
}

void upload_tables(const program_rom& rom, effect_type_words& words) {
    const int32_t base = words.coefficient_base;
    // Puts the 16-bit word in the upper half of a 32-bit entry, so 0x4000 becomes 0x40000000. The
    // shift is done unsigned to keep negative words well defined.
    const auto q15_entry = [](int16_t word) {
        return static_cast<int32_t>(static_cast<uint32_t>(int32_t{word}) << 16);
    };
    for (int32_t i = 0; i < multi_comp_flow::gain_curve_entries; ++i) {
        upload_entry(words, base, i, q15_entry(rom.s16(gain_curve_words + 2 * int64_t{i})));
    }
    for (int32_t i = 0; i < multi_comp_flow::shaper_entries; ++i) {
        upload_entry(words, base, shaper_offset + i, q15_entry(rom.s16(shaper_words + 2 * int64_t{i})));
    }
}

// The gain-curve slope of a ratio setting: 511 up to 137, then six steps per octave from the ratio table.
float table_scale_for(const program_rom& rom, int32_t setting) {
    if (setting <= 137) return 511.0f;
    // The return above keeps n from going negative. Setting 145 gives n = 7, so entry 1 is halved
    // once before the final shift by 6. Settings beyond 185 stay at n = 47, which is entry 5
    // shifted by 7.
    const int32_t n = std::min(setting, 185) - 138;
    const int32_t t = rom.s16(ratio_table + 2 * int64_t{n % 6});
    return static_cast<float>((t >> (n / 6)) >> 6);
}

float band_level_for(const effect_block_context& context, int32_t level) {
    const program_rom& rom = context.rom;
    int64_t at = band_level_table + 2 * int64_t{level};
    if (level < 64) at = band_level_below;
    if (level >= 120) at = band_level_above;
    const int32_t w = rom.s16(at);
    const uint32_t level_table = context.selector == 1 ? variation_level_table : insertion_level_table;
    const uint32_t lb =
        rom.u8(level_table + int64_t{level_table_stride} * context.alt_kind + int64_t{context.alt_type_index});
    // Bits 6 to 21 of the product are kept and read as a signed word. A level byte of 128 and w =
    // 2048 give 131072, then 2048, and so a level of 1.0.
    const uint32_t product = lb * static_cast<uint32_t>(w >> 1);
    return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(product >> 6))) / 2048.0f;
}

void apply_band_presets(const effect_block_context& context, int32_t base, multi_comp_params& p) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    // A preset holds three groups of 10 bytes, one per band, and a crossover choice at byte 30.
    // Within a group, bytes 0 and 2 start the attack and release indices, 4 the ratio setting, 7
    // is the threshold and 8 starts the level.
    const int64_t preset = comp_preset_table + 32 * int64_t{param[0] & 0xFF};
    const auto u = [&](int32_t j) { return int64_t{rom.u16(preset + j)}; };
    const auto s = [&](int32_t j) { return int32_t{rom.s16(preset + j)}; };
    for (size_t m = 0; m < 3; ++m) {
        const auto o = static_cast<int32_t>(10 * m);
        p.attack[m] = q15(rom.s16(attack_table + 2 * u(o)));
        p.release_scale[m] = q15(rom.s16(release_table + 2 * u(o + 2)));
        // The product is cut to 16 bits and read as signed, so byte 4 moves the curve position by
        // 2048 entries and byte 124 by -2048.
        const auto threshold = static_cast<int16_t>(static_cast<uint16_t>(rom.u8(preset + o + 7) * 512));
        p.table_offset[m] = static_cast<float>(base + threshold);
        p.table_scale[m] = table_scale_for(rom, s(o + 4) + param[1]);
        const float level = band_level_for(context, s(o + 8) + param[2 + m]);
        // Entries 0 to 2 belong to the left channel and 3 to 5 to the right, as process reads
        // them.
        p.band_level[m] = p.band_level[3 + m] = level;
    }
    const int64_t k = 2 * u(30);
    const float low = rom.f32(crossover_frequency_table + 4 * int64_t{rom.u8(crossover_choice_table + k)});
    const float mid = rom.f32(crossover_frequency_table + 4 * int64_t{rom.u8(crossover_choice_table + 1 + k)});
    // Only the input coefficients are replaced; the feedback ones at 2 and 3 keep the values from
    // the record.
    p.low_split[0] = p.low_split[1] = q15(saturating_low_16(low * 16384.0f));
    p.mid_split[0] = p.mid_split[1] = q15(saturating_low_16(mid * 16384.0f));
}

void apply_multi_comp_parameters(const effect_block_context& context, multi_comp_params& p, effect_type_words& words) {
    const program_rom& rom = context.rom;
    const int32_t base = words.coefficient_base;
    upload_tables(rom, words);
    apply_band_presets(context, base, p);

    std::array<float, 3> dc{};
    first_order_coefficients(dc, rom, filter_type::first_order_high_pass, 1, 0, unity_filter_gain);
    // The design's order is turned round to suit split: dc[2] weighs the current input, dc[1] the
    // previous input and dc[0] the previous output, each stored for both channels.
    p.dc_filter = {dc[2], dc[2], dc[1], dc[1], dc[0], dc[0]};
    // The result is twice the stored constant in steps of 1/8192: 0.5 becomes 8192 and then a gain
    // of 1.0.
    const float gain = static_cast<float>(saturating_low_16(double{rom.f32(output_gain_constant)} * 16384.0)) / 8192.0f;
    p.output_gain = {gain, gain};
    p.shaper_centre = {base + shaper_centre_offset, base + shaper_centre_offset};
    p.detect_weight.fill(2.0f);
}

// Linear interpolation in the shared memory; a table index outside it reads 0.
float table(shared_memory_view shared_memory, float x) {
    float whole = 0;
    int64_t i = 0;
    if (std::fabs(x) < 8388608.0f) {
        // The floor of an index below 2^23 is an int32: one conversion gives both the index and its float.
        const auto toward_zero = static_cast<int32_t>(x);
        // The conversion rounds toward zero, so negative fractions need one step down: -2.25 gives
        // -2, then -3, leaving a fraction of 0.75.
        i = static_cast<float>(toward_zero) > x ? toward_zero - 1 : toward_zero;
        // The sign matters only for x = -0.0, where whole becomes -0.0 as floor would give.
        whole = std::copysign(static_cast<float>(i), x);
    } else {
        // Floats of this size have no fraction bits, so a finite x is its own floor and the
        // interpolation adds nothing to the entry read.
        whole = std::floor(x);
        i = saturating_int32(whole);
    }
    const float a = shared_memory.read(i);
    return a + (shared_memory.read(i + 1) - a) * (x - whole);
}

float detector(float v, float weight) {
    return std::min(std::fabs(v * weight), max_24);
}

}  // namespace

void multi_comp_flow::convert(const effect_block_context& context, multi_comp_params& params,
                              effect_type_words& words) {
    read_type_record_words(context, words);
    map_multi_comp_record(read_type_table(context), params);
    // Must follow the record mapping, which would otherwise overwrite the preset values. Fields
    // the presets don't touch, such as the input gains and envelope weights, still come from the
    // record.
    if (context.variant == multi_comp_variant) apply_multi_comp_parameters(context, params, words);
}

// Clears the signal history but leaves the parameters alone, so the first shaped sample afterwards
// is that of an input of 0.
void multi_comp_flow::reset() {
    channel_ = {};
    envelope_ = {};
    release_rate_ = {};
    last_pre_ = {};
}

multi_comp_flow::band_split multi_comp_flow::split(size_t channel, float in) {
    const multi_comp_params& p = params_;
    channel_state& s = channel_[channel];
    const float x = truncate_24_serial(in * p.input_gain[channel]);
    const float y = truncate_24_serial((p.dc_filter[2 + channel] * s.x1 + p.dc_filter[channel] * x) +
                                       p.dc_filter[4 + channel] * s.y1);
    const float h1 = truncate_24_serial(y - s.low);
    // The low and mid bands are the filter states left by the previous sample, and high is what
    // remains of y. With y = 1, low = 0.25 and mid = 0.125, high is 0.625. They must be copied
    // before the two updates below overwrite the states.
    const band_split bands{s.low, s.mid, truncate_24_serial(h1 - s.mid)};
    s.low = truncate_24_serial(p.low_split[channel] * h1 + p.low_split[2 + channel] * s.low);
    s.mid = truncate_24_serial(p.mid_split[channel] * bands.high + p.mid_split[2 + channel] * s.mid);
    s.x1 = x;
    s.y1 = y;
    return bands;
}

// One band's envelope step and its gain from the curve. While the level stays below the envelope the release
// rate grows by (1 + release_growth) per sample, so the release accelerates; a difference of exactly 0 attacks.
float multi_comp_flow::band_gain(size_t band, float difference, shared_memory_view shared_memory) {
    const multi_comp_params& p = params_;
    float& rate = release_rate_[band];
    float& envelope = envelope_[band];
    const bool release = difference < 0.0f;
    // Uses the rate from before this sample's update. A rate of 0, as after a reset, stays 0
    // through releases, since growth multiplies it; only the attack offset can lift it.
    const float c = release ? floor_to_q15_serial(p.release_scale[band] * rate) : p.attack[band];
    rate = release ? truncate_24_serial(p.release_growth * rate + rate)
                   : truncate_24_serial((p.attack_rate_growth[band] * rate + p.attack_rate_offset[band]) + rate);
    envelope = truncate_24_serial(c * difference + envelope * p.env_decay[band]);
    // With an envelope of 0.5, a scale of 511 and an offset of 10240, the index is 10495.5,
    // halfway between two entries of the curve.
    const float index = envelope * p.table_scale[band] + p.table_offset[band];
    return floor_to_q15_serial(truncate_24_serial(table(shared_memory, index)));
}

void multi_comp_flow::shape(size_t channel, const float* pre, shared_memory_view shared_memory, float* out,
                            int32_t frames) {
    const multi_comp_params& p = params_;
    const auto centre = static_cast<float>(p.shaper_centre[channel]);
    float d = last_pre_[channel];
    for (int32_t k = 0; k < frames; ++k) {
        // d is still the sample before pre[k], which delays the output by one sample. The last one
        // is saved after the loop so that the next call continues without a gap.
        const float shaped = truncate_24_serial(table(shared_memory, p.shaper_scale[channel] * d + centre));
        out[k] = truncate_24_serial(p.output_gain[channel] * truncate_24_serial(shaped * p.shaper_gain[channel]));
        d = pre[k];
    }
    last_pre_[channel] = d;
}

void multi_comp_flow::process(const float* in_left, const float* in_right, const effect_lfo_set&,
                              shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames) {
    const multi_comp_params& p = params_;
    // These rows hold max_block_frames samples, so frames must not exceed that.
    std::array<float, max_block_frames> pre_left{}, pre_right{};
    for (int32_t k = 0; k < frames; ++k) {
        const band_split l = split(0, in_left[k]);
        const band_split r = split(1, in_right[k]);
        const std::array<float, 3> level = {
            std::max(detector(r.low, p.detect_weight[1]), detector(l.low, p.detect_weight[0])),
            std::max(detector(r.mid, p.detect_weight[3]), detector(l.mid, p.detect_weight[2])),
            std::max(detector(l.high, p.detect_weight[4]), detector(r.high, p.detect_weight[5])),
        };
        std::array<float, 3> g{};
        for (size_t band = 0; band < 3; ++band) {
            // Reads the envelope before band_gain moves it. Its sign chooses between attack and
            // release there.
            const float difference = level[band] * p.detect_gain[band] - p.env_weight[band] * envelope_[band];
            g[band] = band_gain(band, difference, shared_memory);
        }
        const auto sum = [&g](const float* level, const band_split& b) {
            // The brackets fix the order of the float operations and thus the rounding; changing
            // them can alter the output.
            return truncate_24(((level[0] * g[0]) * b.low + (level[1] * g[1]) * b.mid) + (level[2] * g[2]) * b.high);
        };
        pre_left[size_t(k)] = sum(p.band_level.data(), l);
        pre_right[size_t(k)] = sum(p.band_level.data() + 3, r);
    }
    // Nothing in the frame loop depends on shaped output, so shaping can wait until both rows are
    // full. The inputs have been read completely by the time the outputs are written.
    shape(0, pre_left.data(), shared_memory, out_left, frames);
    shape(1, pre_right.data(), shared_memory, out_right, frames);
}

}  // namespace smu2000::native_fx
