/*
 * Builds test signals, drives an effect flow through them and lists the cases to render. A case
 * first fills a synthetic ROM, then configures a flow through the harness, which makes a context
 * from that ROM, clears the type words and passes both to the flow. For effect flows the uploaded
 * coefficients are then copied into the shared memory. Running cuts the input into calls of the
 * given sizes and moves the signal and wave pointers on together. Shared memory and waves belong
 * to the harness and last from one run to the next.
 */
#include "synth/mu2000/native_fx/tests/flow_harness.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/tests/dynamics_fixture.hpp"

namespace smu2000::native_fx::testing {

float quantise_control(double value) {
    const double steps = std::clamp(std::floor(value * 65536.0), 0.0, 65535.0);
    return static_cast<float>(steps / 65536.0);
}

std::vector<float> constant_wave(double value, size_t frames) {
    return std::vector<float>(frames, quantise_control(value));
}

// The period must not be zero, as it is a divisor. A rising ramp of period 4 gives 0, 0.25, 0.5,
// 0.75; a falling one starts at 1.0, which the quantiser lowers to 65535/65536, then gives 0.75,
// 0.5, 0.25.
std::vector<float> ramp_wave(size_t period, size_t frames, bool rising) {
    std::vector<float> wave(frames);
    for (size_t n = 0; n < frames; ++n) {
        const double phase = static_cast<double>(n % period) / static_cast<double>(period);
        wave[n] = quantise_control(rising ? phase : 1.0 - phase);
    }
    return wave;
}

// The period is in frames and the phase in whole cycles, not radians: 0.25 starts the wave at its
// peak. The sine is moved into 0 to 1 because the quantiser cuts off negative values.
std::vector<float> sine_wave(double period, size_t frames, double phase) {
    std::vector<float> wave(frames);
    for (size_t n = 0; n < frames; ++n) {
        wave[n] = quantise_control(0.5 + 0.5 * std::sin(2 * std::numbers::pi * (double(n) / period + phase)));
    }
    return wave;
}

// Draws the samples in order from a generator seeded here, so the same arguments repeat the same
// signal within one standard library. The checksums rest on this: another draw order or
// distribution would change them all.
std::vector<float> white_noise(size_t frames, uint32_t seed, float amplitude) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> sample(-amplitude, amplitude);
    std::vector<float> signal(frames);
    for (float& x : signal) x = truncate_24(sample(random));
    return signal;
}

// The rate is fixed at 44100 frames a second, so 441 Hz repeats every 100 samples.
std::vector<float> sine_signal(double hz, size_t frames, float amplitude) {
    std::vector<float> signal(frames);
    for (size_t n = 0; n < frames; ++n) {
        signal[n] = truncate_24(amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * n / 44100.0)));
    }
    return signal;
}

std::vector<float> impulse(size_t frames, size_t at, float amplitude) {
    std::vector<float> signal(frames, 0.0f);
    // The checked access throws when the position is not below the frame count, rather than
    // writing past the end.
    signal.at(at) = amplitude;
    return signal;
}

flow_harness::flow_harness(const synthetic_program_rom& rom)
    : rom_(rom), shared_memory_(shared_memory_floats, 0.0f), words_(std::make_unique<effect_type_words>()) {
    // Gives 65536 frames of waves, so a flow can run straight after construction. A longer run
    // needs a call with more frames first.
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
    // Main and alternative kind get the same value, as do the type indices, so it makes no
    // difference which of the pair a converter reads.
    context.kind = context.alt_kind = kind;
    context.type_index = context.alt_type_index = type_index;
    context.param = param;
    // Parameters are counted from 1 here, so parameter 4 is at index 3. The copy has to follow the
    // array, or the two would disagree.
    context.param4_copy = param[3];
    return context;
}

// Each wave gets its own period and starting phase, so a flow reading the wrong wave gives
// different output: wave 0 has period 1000 and phase 0, wave 1 period 1300 and phase 1/6.
// Replacing the vectors makes pointers handed out earlier by lfo_at invalid.
void flow_harness::use_standard_waves(size_t frames) {
    for (size_t i = 0; i < waves_.size(); ++i) waves_[i] = sine_wave(1000.0 + 300.0 * double(i), frames, i / 6.0);
}

// The set borrows pointers into the harness waves and carries no length. Offset plus the frames of
// the call must stay within the length last given to use_standard_waves.
effect_lfo_set flow_harness::lfo_at(size_t offset) const {
    effect_lfo_set set;
    for (size_t i = 0; i < waves_.size(); ++i) set.wave[i] = waves_[i].data() + offset;
    return set;
}

void flow_harness::configure_system(effect_flow& flow, const system_block_context& context) {
    *words_ = effect_type_words{};
    // Unlike configure, this leaves the shared memory as it was: uploads in the words are not
    // copied for system flows.
    flow.configure_system(context, *words_);
}

void flow_harness::configure(effect_flow& flow, const effect_block_context& context) {
    *words_ = effect_type_words{};
    flow.configure(context, *words_);
    // Must follow the flow's configure, which fills the words that are copied here.
    store_uploads(*words_);
}

// Copies only the slots marked as used, so the rest of the shared memory keeps its content. Slot p
// lands at the coefficient base plus p.
void flow_harness::store_uploads(const effect_type_words& words) {
    for (int32_t p = 0; p < upload_window; ++p) {
        if (!words.upload_used[size_t(p)]) continue;
        // The sum is made in 64 bits so that a large base cannot overflow; addresses outside the
        // memory are then skipped.
        const int64_t at = int64_t{words.coefficient_base} + p;
        if (at < 0 || at >= int64_t(shared_memory_.size())) continue;
        // Drops the low 8 bits and scales what is left: 0x1FF becomes 1, which gives one step_24.
        const float value = static_cast<float>(words.upload_value[size_t(p)] >> 8) * step_24;
        shared_memory_[size_t(at)] = round_delay_word(value);
    }
}

// Takes the call sizes in turn and starts the list again until the input is used up, cutting the
// last call to what remains: 60 frames with 1, 7, 32, 13 run as 1, 7, 32, 13, 1, 6. The list must
// not be empty, its sizes must be positive, and the right input must be as long as the left.
stereo_signal flow_harness::run(effect_flow& flow, const stereo_signal& in, const std::vector<int32_t>& call_sizes) {
    const size_t frames = in.left.size();
    stereo_signal out{std::vector<float>(frames), std::vector<float>(frames)};
    size_t done = 0;
    for (size_t call = 0; done < frames; ++call) {
        const auto n =
            static_cast<int32_t>(std::min<size_t>(size_t(call_sizes[call % call_sizes.size()]), frames - done));
        // The waves move on by the same count as the signals, so modulation continues across calls
        // instead of starting over in each.
        flow.process(in.left.data() + done, in.right.data() + done, lfo_at(done), shared_memory(),
                     out.left.data() + done, out.right.data() + done, n);
        done += size_t(n);
    }
    return out;
}

namespace {

constexpr std::array<uint16_t, 16> centred = {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64};

// Numbers count from 1, so {1, 10} sets index 0; valid numbers are 1 to 16. The array is taken by
// value, which leaves the shared base untouched, and for a repeated number the last pair wins.
std::array<uint16_t, 16> with(std::array<uint16_t, 16> params, std::initializer_list<std::pair<int, uint16_t>> set) {
    for (const auto& [n, v] : set) params[size_t(n - 1)] = v;
    return params;
}

void unity_inputs(synthetic_program_rom& rom, int32_t kind, std::initializer_list<int32_t> values) {
    for (int32_t k : values) rom.set_system_value(kind, 0, k, 0.5);
}

// The lambdas capture by value because they run long after this function has returned, and may run
// several times.
flow_case system_case(std::string name, int32_t kind, int32_t type_index, std::array<uint16_t, 16> params,
                      std::function<void(synthetic_program_rom&)> record) {
    flow_case c;
    c.name = std::move(name);
    c.kind = kind;
    c.prepare_rom = [kind, type_index, record](synthetic_program_rom& rom) {
        // The tables come first and the case's own record values last, so that those values are
        // the ones that stand. The record number 0 set here matches the 0 the cases pass when they
        // set values.
        rom.fill_standard_tables();
        rom.set_system_record_number(kind, type_index, 0);
        record(rom);
    };
    c.configure = [kind, type_index, params](flow_harness& harness, effect_flow& flow) {
        harness.configure_system(flow, harness.system_context(kind, type_index, params));
    };
    return c;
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
    // Moving avoids copying each case's name and functions. These cases end up in the same list,
    // so the checksum test expects a row for them as well.
    for (flow_case& c : dynamics_flow_cases()) cases.push_back(std::move(c));
    return cases;
}

}  // namespace

// Built on the first call and kept until the program ends, so references to the cases stay valid.
const std::vector<flow_case>& flow_cases() {
    static const std::vector<flow_case> cases = make_cases();
    return cases;
}

}  // namespace smu2000::native_fx::testing
