/*
 * Runs effect flows over synthetic signals and builds the list of cases for the generic tests. The
 * harness supplies what a flow needs from outside: the ROM view, the type words, the LFO waves and
 * a shared memory. Configuring clears the words, lets the flow fill them and, for effect blocks,
 * copies their uploads into shared memory; run then passes a signal through in calls of chosen
 * sizes. Shared memory lasts from one run to the next, while the waves start again at frame 0. The
 * rest pairs ROM records with the parameter sets that read them, so the two must change together.
 */
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/tests/kit/dynamics_fixture.hpp"
#include "synth/mu2000/native_fx/tests/kit/variation_records.hpp"

namespace smu2000::native_fx::testing {

float quantise_control(double value) {
    // A control value is one of 65536 steps, rounded down and held within 0 to 65535 / 65536: 1.0
    // gives about 0.99998 and a negative value gives 0. A float holds each step exactly.
    const double steps = std::clamp(std::floor(value * 65536.0), 0.0, 65535.0);
    return static_cast<float>(steps / 65536.0);
}

std::vector<float> constant_wave(double value, size_t frames) {
    return std::vector<float>(frames, quantise_control(value));
}

std::vector<float> ramp_wave(size_t period, size_t frames, bool rising) {
    std::vector<float> wave(frames);
    for (size_t n = 0; n < frames; ++n) {
        // The phase stays below 1, so a rising ramp starts at 0 and a falling one starts at the
        // top and ends before 0: period 4 falls through 1 (held at the highest step), 0.75, 0.5
        // and 0.25. The period divides here and must not be 0.
        const double phase = static_cast<double>(n % period) / static_cast<double>(period);
        wave[n] = quantise_control(rising ? phase : 1.0 - phase);
    }
    return wave;
}

std::vector<float> sine_wave(double period, size_t frames, double phase) {
    std::vector<float> wave(frames);
    for (size_t n = 0; n < frames; ++n) {
        // The phase counts in cycles, so 0.25 starts at the top. The sine is moved into 0 to 1
        // because quantise_control would flatten its negative half.
        wave[n] = quantise_control(0.5 + 0.5 * std::sin(2 * std::numbers::pi * (double(n) / period + phase)));
    }
    return wave;
}

std::vector<float> white_noise(size_t frames, uint32_t seed, float amplitude) {
    // The same seed gives the same signal, so two runs can be compared sample by sample. The
    // values themselves may differ between standard libraries, which are free in how they build
    // the distribution.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> sample(-amplitude, amplitude);
    std::vector<float> signal(frames);
    for (float& x : signal) x = truncate_24(sample(random));
    return signal;
}

std::vector<float> sine_signal(double hz, size_t frames, float amplitude) {
    std::vector<float> signal(frames);
    for (size_t n = 0; n < frames; ++n) {
        // The sample rate is fixed at 44100, so 441 Hz has a period of 100 samples.
        signal[n] = truncate_24(amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * n / 44100.0)));
    }
    return signal;
}

std::vector<float> impulse(size_t frames, size_t at, float amplitude) {
    std::vector<float> signal(frames, 0.0f);
    // at() throws when the position is not below frames, so a signal of no frames is refused too.
    signal.at(at) = amplitude;
    return signal;
}

flow_harness::flow_harness(const synthetic_program_rom& rom)
    : rom_(rom), shared_memory_(shared_memory_floats, 0.0f), words_(std::make_unique<effect_type_words>()) {
    // Gives waves of 65536 frames. A longer run needs use_standard_waves with its own length
    // first, because run reads the waves at the signal's position.
    use_standard_waves(1 << 16);
}

system_block_context flow_harness::system_context(int32_t system_kind, int32_t type_index,
                                                  const std::array<uint16_t, 16>& param) const {
    system_block_context context;
    context.rom = rom_.view();
    context.system_kind = system_kind;
    context.type_index = type_index;
    context.param = param;
    return context;
}

effect_block_context flow_harness::effect_context(uint8_t selector, int32_t block_class, int32_t kind,
                                                  int32_t type_index, const std::array<uint16_t, 16>& param) const {
    effect_block_context context;
    context.rom = rom_.view();
    context.selector = selector;
    context.block_class = block_class;
    // The main and the alternative fields get the same kind and type index, and param4_copy
    // repeats the fourth parameter, so the context agrees with itself. The variant keeps its
    // default, and callers that need another set it on the result.
    context.kind = context.alt_kind = kind;
    context.type_index = context.alt_type_index = type_index;
    context.param = param;
    context.param4_copy = param[3];
    return context;
}

void flow_harness::use_standard_waves(size_t frames) {
    // Wave i has a period of 1000 + 300 x i frames and starts i / 6 of a cycle in, so no two waves
    // share a period. The new vectors replace the old ones, which ends the use of pointers taken
    // from lfo_at before.
    for (size_t i = 0; i < waves_.size(); ++i) waves_[i] = sine_wave(1000.0 + 300.0 * double(i), frames, i / 6.0);
}

effect_lfo_set flow_harness::lfo_at(size_t offset) const {
    effect_lfo_set set;
    // These are plain pointers without a length: the offset plus the frames that are read must
    // stay within the wave.
    for (size_t i = 0; i < waves_.size(); ++i) set.wave[i] = waves_[i].data() + offset;
    return set;
}

void flow_harness::configure_system(effect_flow& flow, const system_block_context& context) {
    *words_ = effect_type_words{};
    // The words are cleared first so that nothing of an earlier configuration remains. Unlike
    // configure, this path copies no uploads into shared memory.
    flow.configure_system(context, *words_);
}

void flow_harness::configure(effect_flow& flow, const effect_block_context& context) {
    *words_ = effect_type_words{};
    flow.configure(context, *words_);
    // Has to follow the flow's configure, which is what marks the uploads in the cleared words.
    store_uploads(*words_);
}

void flow_harness::store_uploads(const effect_type_words& words) {
    for (int32_t p = 0; p < upload_window; ++p) {
        if (!words.upload_used[size_t(p)]) continue;
        // The sum is made in 64 bits so that a base near the 32-bit limit cannot overflow. Uploads
        // that fall outside the memory are passed over.
        const int64_t at = int64_t{words.coefficient_base} + p;
        if (at < 0 || at >= int64_t(shared_memory_.size())) continue;
        // Drops the lowest eight bits of the word and scales the rest by step_24; round_delay_word
        // then brings the value into the form that is stored.
        const float value = static_cast<float>(words.upload_value[size_t(p)] >> 8) * step_24;
        shared_memory_[size_t(at)] = round_delay_word(value);
    }
}

stereo_signal flow_harness::run(effect_flow& flow, const stereo_signal& in, const std::vector<int32_t>& call_sizes) {
    const size_t frames = in.left.size();
    stereo_signal out{std::vector<float>(frames), std::vector<float>(frames)};
    size_t done = 0;
    for (size_t call = 0; done < frames; ++call) {
        // The sizes are used in turn and start over: {64, 1} splits 100 frames into 64, 1 and 35.
        // The list must not be empty, since its length divides, and needs at least one size other
        // than 0, or the loop never ends.
        const auto n =
            static_cast<int32_t>(std::min<size_t>(size_t(call_sizes[call % call_sizes.size()]), frames - done));
        // The signal and the waves all move on by done, so the split into calls does not change
        // which samples belong together. The left input sets the number of frames, and the right
        // one must be at least as long.
        flow.process(in.left.data() + done, in.right.data() + done, lfo_at(done), shared_memory(),
                     out.left.data() + done, out.right.data() + done, n);
        done += size_t(n);
    }
    return out;
}

namespace {

constexpr std::array<uint16_t, 16> centred = {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64};

std::array<uint16_t, 16> with(std::array<uint16_t, 16> params, std::initializer_list<std::pair<int, uint16_t>> set) {
    // Numbers count from 1: {4, 0} sets params[3].
    for (const auto& [n, v] : set) params[size_t(n - 1)] = v;
    return params;
}

void unity_inputs(synthetic_program_rom& rom, int32_t kind, std::initializer_list<int32_t> values) {
    // Record 0 is the one that system_case links to the type, so the values reach the type under
    // test.
    for (int32_t k : values) rom.set_system_value(kind, 0, k, 0.5);
}

flow_case system_case(std::string name, int32_t kind, int32_t type_index, std::array<uint16_t, 16> params,
                      std::function<void(synthetic_program_rom&)> record) {
    flow_case c;
    c.name = std::move(name);
    c.kind = kind;
    // Standard tables come first, then the type's directory entry, then the case's own record, so
    // that the case has the final word. Both functions hold copies of their arguments, since they
    // run after this call has returned.
    c.prepare_rom = [kind, type_index, record](synthetic_program_rom& rom) {
        rom.fill_standard_tables();
        rom.set_system_record_number(kind, type_index, 0);
        record(rom);
    };
    c.configure = [kind, type_index, params](flow_harness& harness, effect_flow& flow) {
        harness.configure_system(flow, harness.system_context(kind, type_index, params));
    };
    return c;
}

// A variation-block case: the type's record is record 0 of the kind's variation directory, its level byte 32.
flow_case effect_case(std::string name, int32_t kind, int32_t variant, int32_t type_index,
                      std::array<uint16_t, 16> params, std::function<void(synthetic_program_rom&, uint32_t)> record) {
    flow_case c;
    c.name = std::move(name);
    c.system = false;
    c.kind = kind;
    c.prepare_rom = [kind, type_index, record](synthetic_program_rom& rom) {
        rom.fill_standard_tables();
        rom.set_type_record_number(type_directory::variation, kind, type_index, 0);
        rom.set_level(1, kind, type_index, 32);
        // The record function gets the address of record 0, so it can write fields by index
        // through put_values and put_words, and can also fill tables at fixed addresses elsewhere
        // in the ROM.
        record(rom, rom.type_record_at(type_directory::variation, kind, 0));
    };
    c.configure = [kind, variant, type_index, params](flow_harness& harness, effect_flow& flow) {
        effect_block_context context = harness.effect_context(1, 0, kind, type_index, params);
        context.variant = variant;
        harness.configure(flow, context);
    };
    return c;
}

// Q15 values into a type record at its value indexes.
void put_values(synthetic_program_rom& rom, uint32_t record, std::initializer_list<int32_t> at, double v) {
    // A value takes two bytes and the words begin at byte 192, so 0 to 95 are value indexes and 96
    // would land on word 0. Gains are stored divided by their scale: 0.5, 0.25 and 1/16 are unity
    // where the scale is 2, 4 and 16.
    for (int32_t j : at) rom.put_q15(record + 2 * uint32_t(j), v);
}

void put_words(synthetic_program_rom& rom, uint32_t record, std::initializer_list<std::pair<int32_t, uint16_t>> set) {
    for (const auto& [k, w] : set) rom.put_u16(record + 192 + 2 * uint32_t(k), w);
}

// The top of the signed 16-bit range; 1.0 itself does not fit, while -1.0 does.
constexpr double q15_max = 32767.0 / 32768.0;

void wah_record(synthetic_program_rom& rom, uint32_t r) {
    put_values(rom, r, {0, 7}, 0.5);        // unity input gains
    put_values(rom, r, {29, 33}, q15_max);  // the state-variable filters' low-pass feedback
    put_values(rom, r, {55}, 0.01);         // sweep floor
    put_values(rom, r, {24}, 1.0 / 16);     // unity drive gain
    put_values(rom, r, {36}, q15_max);      // peak-holding first follower stage
    put_values(rom, r, {41, 38}, 0.05);     // second stage: attack and decay
}

void distortion_record(synthetic_program_rom& rom, uint32_t r) {
    put_values(rom, r, {8, 9, 1}, 0.25);
    put_values(rom, r, {17, 18}, 0.5);
    put_values(rom, r, {21, 20}, 1.0 / 16);
    put_values(rom, r, {0}, 1.0 / 16);
    put_values(rom, r, {93}, 0.5);
    put_values(rom, r, {63, 73}, 1.0 / 64);
    put_values(rom, r, {71}, 1.0 / 32);
    rom.put_u16(1633636, 0x7F80);  // smoothing word 0
    rom.put_u16(1633698, 0x7F00);  // release word 11
    rom.put_s16(1633634, -8192);   // threshold step 5
    for (int32_t i = 0; i < 40; ++i) rom.put_u16(1633636 + 2 * uint32_t(i), 0x7F80);
    // Has to come after the loop above, whose 40 words run on into this table: 1633636 + 2 x 20 =
    // 1633676. In the end the first 20 words hold 0x7F80 and the next 20 hold 0x7F00.
    for (int32_t i = 0; i < 20; ++i) rom.put_u16(1633676 + 2 * uint32_t(i), 0x7F00);
}

void pitch_record(synthetic_program_rom& rom, uint32_t r) {
    put_values(rom, r, {22, 44}, 0.5);
    // Two sets of three stages, 23 values apart: indexes 27, 32 and 37, then 50, 55 and 60.
    for (int32_t first : {23, 46}) {
        put_values(rom, r, {first + 4, first + 9}, 0.5);  // stages 1 and 2 pass
        put_values(rom, r, {first + 14}, 1.0 / 16);       // stage 3 passes
    }
    put_values(rom, r, {65, 69}, 0.9);
    put_values(rom, r, {15, 18, 41, 38}, 1.0 / 16);
    put_values(rom, r, {3, 9}, q15_max);
    rom.put_s16(1612384 + 2 * 10, 200);     // fine step 10: 200 samples of sweep
    rom.put_u16(1612206 + 2 * 64, 0x0040);  // sweep rate of coarse 64
    rom.put_u16(1618334 + 2 * 10, 100);     // pitch delay 10: 10 ms
}

void talk_record(synthetic_program_rom& rom, uint32_t r) {
    put_values(rom, r, {0, 1, 37, 38, 39}, 0.25);
    put_values(rom, r, {12}, 1.0 / 16);
    put_values(rom, r, {16}, q15_max);
    put_values(rom, r, {21, 18}, 0.05);
    put_values(rom, r, {33, 36, 35}, 0.25);
    put_values(rom, r, {34}, 0.5);
    put_values(rom, r, {45, 46}, 1.0 / 32);
    put_values(rom, r, {52, 72, 55, 75}, 0.5);
    put_values(rom, r, {56, 76, 58, 78, 60, 80, 65, 85}, 0.99);
    // Entry 2 of a table with 48 bytes per vowel, to go with parameter 1 = 2 of the TalkModVowel
    // case. Four groups of three floats fill it, and the groups begin with 0.1, 0.2, 0.3 and 0.4.
    const uint32_t vowel = 1638468 + 48 * 2;
    for (uint32_t i = 0; i < 4; ++i) {
        rom.put_float(vowel + 12 * i, 0.1f * float(i + 1));
        rom.put_float(vowel + 12 * i + 4, 0.5f);
        rom.put_float(vowel + 12 * i + 8, 0.3f);
    }
}

void lo_fi_record(synthetic_program_rom& rom, uint32_t r) {
    put_values(rom, r, {0}, 0.1);        // hold step
    put_values(rom, r, {29, 43}, -1.0);  // the slew limiter follows the difference, floors at -limit
    put_values(rom, r, {63}, 1.0 / 16);  // unity middle gain
    put_values(rom, r, {4}, 0.25);       // unity delay gain
    rom.put_u16(1639732 + 2 * 5, 2048);  // gain word 5: unity pre-gain
    const std::array<uint8_t, 10> flat_row = {11, 0, 64, 11, 0, 64, 0, 11, 0, 64};
    for (uint32_t i = 0; i < flat_row.size(); ++i) rom.put_u8(1639842 + i, flat_row[i]);
}

void stereo_distortion_record(synthetic_program_rom& rom, uint32_t r) {
    put_values(rom, r, {0, 8}, q15_max);
    put_values(rom, r, {17, 18}, 1.0 / 16);
    const std::array<uint8_t, 14> amp_row = {1, 64, 0, 0, 64, 50, 10, 68, 34, 2, 68, 24, 0, 0};
    // Row 3 of 14-byte rows, for the amp row case, which sets parameter 2 to 3. It ends at
    // 1633352, where the 18-byte rows used by amp_sim2_record begin.
    for (uint32_t i = 0; i < amp_row.size(); ++i) rom.put_u8(1633296 + 14 * 3 + i, amp_row[i]);
}

void rotary_record(synthetic_program_rom& rom, uint32_t r) {
    put_values(rom, r, {2, 3}, 0.5);
    put_values(rom, r, {15}, 1.0 / 16);
    put_values(rom, r, {85, 87}, 0.25);
    put_values(rom, r, {52, 60}, 0.9);
    put_values(rom, r, {24, 42}, 0.5);       // path filters 1 pass
    put_values(rom, r, {30, 48}, 1.0 / 16);  // path filters 2 pass
    // The words form two groups, one counted from 0 and one from 0x4000: 100 and 300 in the first,
    // 150 and 500 in the second.
    put_words(rom, r, {{19, 0}, {21, 0x4000}, {1, 100}, {3, 0x4000 + 150}, {5, 300}, {7, 0x4000 + 500}});
}

void wah_delay_record(synthetic_program_rom& rom, uint32_t r) {
    put_values(rom, r, {0, 7}, 0.5);   // unity input gains
    put_values(rom, r, {3, 10}, 0.5);  // the record's input shelves pass
    put_values(rom, r, {6, 13}, 0.25);
    put_values(rom, r, {29}, q15_max);   // the wah's low-pass feedback
    put_values(rom, r, {52}, 0.5);       // envelope depth
    put_values(rom, r, {62}, 0.01);      // sweep floor
    put_values(rom, r, {39}, q15_max);   // peak-holding first follower stage
    put_values(rom, r, {44, 41}, 0.05);  // second stage: attack and decay
    put_values(rom, r, {24}, 1.0 / 16);  // unity drive gain
    put_values(rom, r, {58, 59}, 0.25);  // both sends at one half
    put_values(rom, r, {71, 73}, q15_max);
    put_values(rom, r, {93, 95, 92, 94}, 0.25);
    put_values(rom, r, {54}, 0.5);  // feedback filter passes
    put_values(rom, r, {60}, 0.5);
    put_values(rom, r, {88, 89, 90, 91, 33, 34, 35, 36}, 0.125);
    // The delays are distances from word 21: 101 - 100 = 1, 105 - 100 = 5 and 109 - 100 = 9.
    put_words(rom, r, {{21, 100}, {14, 101}, {18, 105}, {15, 109}});  // delays 1, 5 and 9
    // Index 52 is address 1633676, the start of the table that distortion_record fills with
    // 0x7F00; sixteen of its words are set here.
    for (uint32_t i = 52; i <= 67; ++i) rom.put_u16(1633572 + 2 * i, 0x7F00);
}

void distortion_delay_record(synthetic_program_rom& rom, uint32_t r) {
    put_values(rom, r, {1, 2}, 0.25);
    put_values(rom, r, {10}, 0.5);
    put_values(rom, r, {94}, 0.5);      // the gain curve's base
    put_values(rom, r, {0}, 1.0 / 16);  // unity first drive stage
    put_values(rom, r, {20}, q15_max);  // peak-holding first follower stage
    put_values(rom, r, {34}, 0.05);
    put_values(rom, r, {71, 72}, 0.25);
    put_values(rom, r, {67, 70}, q15_max);
    put_values(rom, r, {74, 76}, 0.25);
    // Six falling entries, 30000 down to 10000 in steps of 4000. They end at 1633636, where the
    // next table starts.
    for (uint32_t i = 0; i < 6; ++i) rom.put_s16(1633624 + 2 * i, static_cast<int16_t>(30000 - 4000 * int32_t(i)));
    for (uint32_t i = 0; i < 20; ++i) rom.put_u16(1633636 + 2 * i, 0x7F80);
    for (uint32_t i = 0; i < 20; ++i) rom.put_u16(1633676 + 2 * i, 0x7F00);
}

void put_bytes(synthetic_program_rom& rom, uint32_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) rom.put_u8(at++, b);
}

// Flat filter rows for amp type 1 and tone type 0, and drive words that pass the signal.
void v_distortion_record(synthetic_program_rom& rom, uint32_t r) {
    put_values(rom, r, {65}, q15_max);
    put_values(rom, r, {73}, 0.5);
    put_values(rom, r, {75}, 0.125);
    put_values(rom, r, {79, 80}, 0.25);
    put_values(rom, r, {82, 85}, q15_max);
    put_values(rom, r, {87, 89}, 0.25);
    put_values(rom, r, {57}, 0.5);
    put_words(rom, r, {{28, 0}, {0, 3}, {3, 30}, {1, 45}});
    // Both tables get all five rows and lie end to end: 1640758 + 5 x 10 = 1640808. The bytes are
    // those of the flat row in lo_fi_record.
    for (uint32_t t = 0; t < 5; ++t) {
        put_bytes(rom, 1640758 + 10 * t, {11, 0, 64, 11, 0, 64, 0, 11, 0, 64});
        put_bytes(rom, 1640808 + 10 * t, {11, 0, 64, 11, 0, 64, 0, 11, 0, 64});
    }
    put_bytes(rom, 1640862, {11, 0, 64, 0, 11, 0, 64, 11, 0, 64});
    // Index 5 here and index 10 in the last line go with parameters 4 and 5 of the V distortion
    // cases.
    rom.put_s16(1640960 + 10 * 5, 32767);
    rom.put_s16(1642220 + 6 * 5, 2048);
    // Filled for every amp type from 0 to 7, since the cases use types 1 and 2.
    for (uint32_t a = 0; a < 8; ++a) {
        for (uint32_t table : {1639902u, 1640104u, 1640306u}) rom.put_s16(table + 2 * a, 2048);
    }
    for (uint32_t a = 0; a < 7; ++a) rom.put_s16(1640522 + 2 * a, 4096);
    rom.put_s16(1640556 + 2 * 10, 32767);
}

void amp_sim2_record(synthetic_program_rom& rom, uint32_t r) {
    put_values(rom, r, {1, 2}, 0.5);
    put_values(rom, r, {7, 10}, 0.25);
    put_values(rom, r, {13}, 1.0 / 256);
    put_values(rom, r, {47}, 1.0 / 16);
    put_values(rom, r, {17, 45, 37, 38}, 0.25);
    put_values(rom, r, {25, 20}, 0.25);
    put_values(rom, r, {30}, 0.25);
    put_values(rom, r, {35}, 1.0 / 16);
    put_values(rom, r, {42}, 1.0 / 16);
    // Row 2 of 18-byte rows, to go with parameter 2 = 2 of the sine shaper case.
    put_bytes(rom, 1633352 + 18 * 2, {11, 64, 0, 11, 64, 0, 11, 64, 0, 0, 11, 64, 0, 0, 11, 64, 0, 0});
    for (uint32_t a = 0; a < 100; ++a) rom.put_s16(1640104 + 2 * a, 2048);
    for (uint32_t a = 0; a < 100; ++a) rom.put_s16(1640556 + 2 * a, 32767);
    // A straight line of 4097 points that rises by 8 per step: -16384 at entry 0, 0 at 2048 and
    // 16384 at 4096, so the table itself adds no bend.
    for (uint32_t i = 0; i <= 4096; ++i) rom.put_s16(1643240 + 2 * i, static_cast<int16_t>(8 * int32_t(i) - 16384));
}

void ring_mod_record(synthetic_program_rom& rom, uint32_t r) {
    put_values(rom, r, {1, 12, 23, 42}, 0.5);
    put_values(rom, r, {38, 57}, 1.0 / 16);
    put_values(rom, r, {0}, 128.0 / 32768);
    put_values(rom, r, {39}, 0.001);  // a vibrato of 32 samples
    put_values(rom, r, {62}, q15_max);
    for (uint32_t i = 0; i < 257; ++i) {
        // One cycle at half of full scale, starting at -pi: 0 at entry 0, -16384 at 64, 0 at 128
        // and 16384 at 192. Entry 256 closes the cycle at 0. The dyna ring case writes the same
        // address with a cycle that starts at 0 instead.
        rom.put_s16(1672622 + 2 * i,
                    static_cast<int16_t>(std::lround(16384 * std::sin(std::numbers::pi * (int32_t(i) - 128) / 128.0))));
    }
    rom.put_s16(1621820 + 2 * 2, 1000);
    rom.put_s16(1621852 + 2 * 2, 3000);
}

// The isolator's record gives a low-band delay of 5 samples on both channels; its band levels follow a level curve
// rising by 1/512 per step.
void isolator_record(synthetic_program_rom& rom, uint32_t r) {
    put_values(rom, r, {0}, 0.5);
    // Stored as 10 units, which the factor 0.5 in value 0 turns into the 5 samples.
    put_values(rom, r, {15, 35}, 10.0 / 32768);
    for (uint32_t n = 0; n < 128; ++n) rom.put_float(1616664 + 4 * n, static_cast<float>(n / 512.0));
}

// The slice record passes the input at unity and pans by the shape alone; the gate of pattern 5 is a square over
// its 513 entries, the pan and depth shapes of table 0 are constant.
void slice_record(synthetic_program_rom& rom, uint32_t r) {
    put_values(rom, r, {43, 54, 65, 66}, 0.5);
    put_values(rom, r, {25, 32}, q15_max);
    put_values(rom, r, {0}, 256.0 / 32768);
    for (uint32_t i = 0; i < 513; ++i) {
        // The gate is open for 64 entries and shut for 64, four times over. Entry 512 is open like
        // entry 0, so the end joins the start.
        rom.put_s16(1677272 + 2 * i, static_cast<int16_t>((i / 64) % 2 == 0 ? 32767 : 0));
        rom.put_s16(1679324 + 2 * i, 16384);
        rom.put_s16(1689584 + 2 * i, 32767);
    }
}

// The turntable record maps the crusher input range onto the whole staircase around its centre. Its noise and
// ramps sound without input, so the record mutes the noise tap and the case the ramp tap.
void turntable_record(synthetic_program_rom& rom, uint32_t r) {
    put_values(rom, r, {0, 13, 32, 62, 63}, q15_max);
    put_values(rom, r, {41, 43}, 1.0 / 16);
    put_values(rom, r, {46, 61, 45, 60}, 4096.0 / 32768);
    put_values(rom, r, {24}, 0.5);
}

// The low reso record spans the staircase around its centre; the curve words give a rising staircase.
void low_reso_record(synthetic_program_rom& rom, uint32_t r) {
    put_values(rom, r, {79, 81, 55, 58, 91, 93}, 0.5);
    put_values(rom, r, {46, 63, 45, 62}, 4096.0 / 32768);
    put_values(rom, r, {35, 38}, q15_max);
    for (int32_t j = 0; j < 256; ++j) {
        // The cast to uint16_t wraps the number into 16 bits before it becomes signed: entry 0 is
        // -49152 + 65536 = 16384 and entry 63 is 32512. Entry 64 then drops to -32768, and the
        // rise goes on to 16128 at entry 255.
        rom.put_s16(1673218 + 2 * uint32_t(j), static_cast<int16_t>(static_cast<uint16_t>(256 * j - 49152)));
    }
    // These 33 words lie within the range of the loop above: 1665502 + 2 x 4080 = 1673662 is its
    // entry 222. They replace its entries 222 to 254, so the order of the loops matters.
    for (int32_t i = 4080; i <= 4112; ++i) {
        rom.put_s16(1665502 + 2 * uint32_t(i), static_cast<int16_t>(static_cast<uint16_t>(8 * i - 49152)));
    }
}

void add_drive_family_cases(std::vector<flow_case>& cases) {
    const std::array<uint16_t, 16> wah = {20, 100, 30, 20, 64, 20, 70, 40, 60, 64, 40, 70, 70, 40, 100, 60};
    // The three numbers are kind, variant and type index. The type index may differ from case to
    // case, because effect_case points whichever one is given at record 0.
    cases.push_back(effect_case("AutoWahSweptByWave0", 4, 47, 3, wah, wah_record));
    cases.push_back(effect_case("TouchWahWithoutDrive", 4, 48, 2, with(wah, {{1, 100}, {11, 0}}), wah_record));
    const std::array<uint16_t, 16> drive = {60, 30, 70, 50, 100, 64, 40, 70, 10, 64, 40, 64, 64, 64, 64, 64};
    cases.push_back(effect_case("DistortionOverdrive", 5, 3, 1, drive, distortion_record));
    cases.push_back(effect_case("DistortionCompressorLike", 5, 5, 1, with(drive, {{1, 3}, {2, 4}, {3, 90}, {4, 0}}),
                                distortion_record));
    const std::array<uint16_t, 16> pitch = {64, 10, 74, 54, 80, 64, 64, 64, 64, 64, 20, 4, 100, 4, 64, 64};
    cases.push_back(effect_case("PitchShiftWithFeedback", 7, 33, 1, pitch, pitch_record));
    cases.push_back(effect_case("PitchShiftShortestFeedbackDelay", 7, 33, 1, with(pitch, {{2, 0}}), pitch_record));
    cases.push_back(effect_case("PitchShiftEqualiser", 7, 37, 1,
                                with(pitch, {{1, 70}, {3, 60}, {4, 10}, {5, 66}, {6, 10}, {7, 50}, {15, 0}}),
                                pitch_record));
    cases.push_back(effect_case("TalkModVowel", 10, 46, 1, with(centred, {{1, 2}, {3, 100}, {4, 100}}), talk_record));
    const std::array<uint16_t, 16> lo_fi = {0x2000, 100, 5, 50, 0, 7, 2, 0, 64, 64, 64, 64, 64, 64, 1, 64};
    cases.push_back(effect_case("LoFiStereo", 11, 17, 1, lo_fi, lo_fi_record));
    cases.push_back(
        effect_case("LoFiMonoFilteredWordLength", 11, 17, 1, with(lo_fi, {{7, 4}, {8, 1}, {15, 0}}), lo_fi_record));
    const std::array<uint16_t, 16> stereo = {80, 30, 70, 50, 100, 64, 40, 70, 10, 64, 40, 64, 64, 64, 64, 64};
    cases.push_back(effect_case("StereoDistortionTone", 16, 44, 1, stereo, stereo_distortion_record));
    cases.push_back(effect_case("StereoDistortionAmpRow", 16, 45, 2, with(stereo, {{2, 3}, {3, 40}, {4, 100}}),
                                stereo_distortion_record));
    const std::array<uint16_t, 16> rotary = {40, 127, 100, 64, 64, 20, 64, 50, 64, 64, 30, 20, 2, 60, 40, 100};
    cases.push_back(effect_case("DistortionRotarySingleDepth", 17, 11, 1, rotary, rotary_record));
    cases.push_back(effect_case("DistortionRotaryTwoRotors", 17, 13, 4, rotary, rotary_record));
    const std::array<uint16_t, 16> wah_delay = {200, 90, 4, 40, 100, 64, 64, 64, 64, 64, 64, 64, 20, 60, 64, 64};
    cases.push_back(effect_case("WahDistortionDelayEcho", 13, 49, 1, wah_delay, wah_delay_record));
    // The same record and parameters as the case above, but under variant 0 and with another type
    // index.
    cases.push_back(effect_case("WahDistortionDelayRecordOneSampleFeedback", 13, 0, 2, wah_delay, wah_delay_record));
    const std::array<uint16_t, 16> drive_delay = {100, 80, 4, 40, 8, 64, 64, 64, 64, 64, 2, 3, 90, 0, 64, 64};
    cases.push_back(effect_case("DistortionDelayVca", 14, 1, 1, drive_delay, distortion_delay_record));
    cases.push_back(effect_case("DistortionDelayStereoTimes", 14, 2, 3,
                                with(drive_delay, {{2, 150}, {3, 3}, {4, 90}, {5, 4}, {6, 40}, {7, 8}}),
                                distortion_delay_record));
    const std::array<uint16_t, 16> amp = {3, 1, 0, 5, 10, 50, 80, 30, 70, 64, 4, 64, 64, 64, 64, 64};
    cases.push_back(effect_case("VDistortionDelayFromParameters", 15, 10, 3, amp, v_distortion_record));
    cases.push_back(effect_case("VDistortionLeadAmpRecordDelay", 15, 9, 1, with(amp, {{2, 2}}), v_distortion_record));
    cases.push_back(effect_case("AmpSimulator2SineShaper", 19, 50, 1, with(amp, {{1, 20}, {2, 2}, {3, 40}, {4, 64}}),
                                amp_sim2_record));
    cases.push_back(effect_case("AmpSimulator2RecordOnly", 19, 0, 2, amp, amp_sim2_record));
    const std::array<uint16_t, 16> ring = {2, 64, 1, 64, 10, 10, 55, 64, 64, 64, 64, 64, 20, 64, 40, 64};
    cases.push_back(effect_case("RingModulatorWithVibrato", 30, 62, 1, ring, ring_mod_record));
    const std::array<uint16_t, 16> isolator = {1, 100, 64, 100, 0, 0, 0, 64, 64, 64, 64, 64, 64, 64, 64, 64};
    const std::array<uint16_t, 16> low_reso = {10, 50, 90, 1, 64, 0, 30, 64, 7, 64, 10, 64, 64, 64, 64, 64};
    cases.push_back(effect_case("LowResoCombWithFeedback", 27, 59, 1, low_reso, low_reso_record));
    const std::array<uint16_t, 16> fixed_reso = {40, 50, 40, 20, 40, 60, 30, 64, 7, 64, 10, 64, 64, 64, 64, 64};
    cases.push_back(effect_case("LowResoFixedStaircaseSweptComb", 27, 58, 1, fixed_reso, low_reso_record));
    cases.push_back(effect_case("IsolatorThreeBands", 28, 60, 1, isolator, isolator_record));
    const std::array<uint16_t, 16> slice = {5, 10, 0, 64, 64, 0, 0, 100, 0, 100, 64, 64, 64, 64, 64, 64};
    cases.push_back(effect_case("SliceSquareGate", 29, 61, 1, slice, slice_record));
    const std::array<uint16_t, 16> turntable = {62, 0, 2, 10, 50, 200, 50, 7, 100, 0, 100, 50, 64, 64, 64, 64};
    cases.push_back(effect_case("TurntableNoiseRampsAndCrusher", 31, 63, 1, turntable, turntable_record));
}

std::vector<flow_case> make_cases() {
    std::vector<flow_case> cases;
    // Four-tap chorus with feedback, taps well beyond a block.
    cases.push_back(system_case("ChorusWithFeedback", 0, 5,
                                with(centred, {{1, 10}, {3, 80}, {4, 10}, {6, 20}, {7, 70}, {8, 40}, {9, 58}}),
                                [](synthetic_program_rom& rom) {
                                    unity_inputs(rom, 0, {1, 9, 19, 20, 28});
                                }));
    // Flanger with a one-sample feedback tap: sub-blocks of one frame.
    cases.push_back(system_case("FlangerShortestDelay", 0, 9,
                                with(centred, {{1, 20}, {2, 90}, {3, 100}, {4, 0}, {14, 3}}),
                                [](synthetic_program_rom& rom) {
                                    unity_inputs(rom, 0, {1, 9, 19, 20, 28});
                                }));
    // Chorus without feedback and taps shorter than a block: written before read.
    cases.push_back(system_case("ChorusShortTapsWrittenFirst", 0, 1, with(centred, {{2, 0}, {4, 0}}),
                                [](synthetic_program_rom& rom) {
                                    unity_inputs(rom, 0, {1, 9, 19, 20, 28});
                                }));
    cases.push_back(system_case("PhaserWithFeedback", 1, 1,
                                with(centred, {{1, 10}, {2, 100}, {3, 40}, {4, 90}, {11, 6}, {12, 0}}),
                                [](synthetic_program_rom& rom) {
                                    rom.set_system_value(1, 0, 0, 0.25);
                                    rom.set_system_value(1, 0, 1, 0.25);
                                    rom.set_system_value(1, 0, 19, 0.5);
                                    rom.set_system_value(1, 0, 17, 0.3);
                                }));
    // Parameter 1 is 74, ten above the centre of 64, which gives the ten cents of the name.
    cases.push_back(
        system_case("DetuneTenCents", 2, 1, with(centred, {{1, 74}, {2, 5}, {3, 7}}), [](synthetic_program_rom& rom) {
            for (int32_t k : {12, 17, 15, 16, 19, 20}) rom.set_system_value(2, 0, k, 0.5);
            for (int32_t k : {0, 1, 6, 7}) rom.set_system_value(2, 0, k, 1.0 / 16);
        }));
    cases.push_back(system_case("Chorus3WithFeedback", 3, 1, with(centred, {{1, 10}, {2, 40}, {3, 80}, {4, 2}}),
                                [](synthetic_program_rom& rom) {
                                    unity_inputs(rom, 3, {1, 9, 33});
                                }));
    cases.push_back(system_case("Chorus3MonoInputShortestTap", 3, 1, with(centred, {{2, 40}, {3, 90}, {4, 0}, {15, 1}}),
                                [](synthetic_program_rom& rom) {
                                    unity_inputs(rom, 3, {1, 9, 33});
                                }));
    add_drive_family_cases(cases);
    add_first_variation_cases(cases);
    // The returned list is a temporary that lives until the loop ends, so its cases can be moved
    // out instead of copied.
    for (flow_case& c : dynamics_flow_cases()) cases.push_back(std::move(c));
    return cases;
}

}  // namespace

const std::vector<flow_case>& flow_cases() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and all callers see the same cases in the same order. It does not depend on the order
    // in which other static objects are set up.
    static const std::vector<flow_case> cases = make_cases();
    return cases;
}

}  // namespace smu2000::native_fx::testing
