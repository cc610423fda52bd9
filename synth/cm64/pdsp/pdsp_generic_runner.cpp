/*
 * Runs a program one sample at a time on the unit's own registers, latches and delay memory. A
 * block is cut into runs of at most 32 samples; for each run the inputs are decoded and multiplied
 * by their coefficients in advance, and then `pdsp_flow::run` carries out the program once per
 * sample through `SampleDomain`, which supplies its reads, arithmetic and writes. The delay base
 * steps down before each sample, and the selector and addresses that the next sample needs are
 * latched after it, so samples have to run in order.
 */
#include "synth/cm64/pdsp/pdsp_generic_runner.hpp"

#include <algorithm>
#include <cstdlib>

#include "synth/cm64/pdsp/pdsp_arithmetic.hpp"
#include "synth/cm64/pdsp/pdsp_data_flow.hpp"
#include "synth/cm64/pdsp/pdsp_input_lanes.hpp"
#include "synth/cm64/pdsp/pdsp_lane_build.hpp"

namespace {

constexpr int kInputUses = pdsp_flow::kInputUses * kPdspChannels;
using InputTerms = std::array<std::array<int32_t, kInputUses>, kPdspMaxRun>;

// Per input use, the coefficient of the step that multiplies it and a mask for its shift by 4, taken per run.
struct InputSteps {
    std::array<int32_t, kInputUses> coefficient;
    std::array<int32_t, kInputUses> shifted;
};

InputSteps input_steps(const PdspUnit& unit) {
    InputSteps steps{};
    for (int u = 0; u < kInputUses; ++u) {
        const int step = pdsp_flow::kInputProductSteps[size_t(u)];
        // A use without a multiplying step keeps the zero coefficient from the initialisation.
        if (step < 0) continue;
        steps.coefficient[size_t(u)] = unit.coefficients[size_t(step)];
        // All ones or all zeros, so the inner product loop can choose the shifted value without a
        // branch.
        steps.shifted[size_t(u)] = unit.shifts[size_t(step)] ? -1 : 0;
    }
    return steps;
}

// Every input product of each sample, ahead of the samples: they need nothing the program computes.
PDSP_BODY void form_input_terms(const PdspChannelRows& values, uint32_t n, const InputSteps& steps, InputTerms& terms) {
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t* __restrict x = values[i].data();
        for (int use = 0; use < pdsp_flow::kInputUses; ++use) {
            const int32_t* __restrict c = steps.coefficient.data() + use * kPdspChannels;
            const int32_t* __restrict m = steps.shifted.data() + use * kPdspChannels;
            int32_t* __restrict out = terms[i].data() + use * kPdspChannels;
            for (int k = 0; k < kPdspChannels; ++k) {
                const int32_t p = c[k] * x[k];
                // With p = 4096, a zero mask keeps 4096 and a full mask takes 256; the rounding
                // comes after the choice.
                out[k] = pdsp_round8((p & ~m[k]) | ((p >> 4) & m[k]));
            }
        }
    }
}

// The same body is built twice, and `run_samples` picks one by what the processor offers, so a
// change to the arithmetic belongs in the shared body.
PDSP_AVX2 void form_input_terms_wide(const PdspChannelRows& values, uint32_t n, const InputSteps& steps,
                                     InputTerms& terms) {
    form_input_terms(values, n, steps, terms);
}

void form_input_terms_base(const PdspChannelRows& values, uint32_t n, const InputSteps& steps, InputTerms& terms) {
    form_input_terms(values, n, steps, terms);
}

// One sample of the program on the unit's values.
struct SampleDomain {
    using Value = int32_t;

    PdspUnit& unit;
    const int32_t* input_terms;
    int32_t* memory;
    // Starts at zero for each sample, so an output that the program does not set is zero rather
    // than the last sample's value.
    int32_t out[kPdspOutputs] = {};

    // The mask folds the sum into the ring. As the base falls by one per sample, a word written
    // through address 100 is read back through address 105 five samples later.
    int32_t& word_at(uint32_t offset) const { return memory[(unit.base + offset) & kPdspDelayMask]; }
    void store(uint32_t index, int32_t v) const {
        memory[index] = v;
        // A second copy lies one ring length above the first, so a contiguous read that passes the
        // end of the ring finds the same words. Both have to be written together, and `index` has
        // to be masked already.
        memory[index + kPdspDelayWords] = v;
    }

    int32_t read_register(int step) const { return unit.registers[unit.selectors[step]]; }
    int32_t read_delay(int group) const { return word_at(unit.address_words[group]); }
    // The top four bits come from the previous sample and the low twelve from the present word: a
    // latched 0x1000 with the word 0x2345 gives offset 0x1345.
    int32_t read_delay_paged() const { return word_at(unit.latched_h0 | (unit.address_words[0] & 0xFFF)); }
    // The latched address already contains the base of the sample that latched it, so the base is
    // not added again.
    int32_t read_delay_latched() const { return memory[unit.latched_a0 & kPdspDelayMask]; }
    int32_t input_product(int, int use) const { return input_terms[use]; }
    int32_t read_latch(int n) const {
        constexpr int32_t PdspUnit::*latches[] = {&PdspUnit::latch0, &PdspUnit::latch1, &PdspUnit::latch2,
                                                  &PdspUnit::latch3};
        return unit.*latches[n];
    }
    int32_t read_pending(int n) const { return n == 0 ? unit.pending0 : unit.pending1; }

    // Many steps of a program leave their coefficient at zero: their product needs no arithmetic.
    int32_t product(int step, int32_t x) const {
        const int32_t c = unit.coefficients[step];
        if (__builtin_expect(c == 0, 0)) return 0;
        return pdsp_product(c, unit.shifts[step], x);
    }
    static int32_t scale(int32_t factor_source, int32_t x) { return pdsp_scale(pdsp_high_byte(factor_source), x); }
    // A read between two neighbouring words, the fraction taken from bits 5-11 of v with its sign bit.
    int32_t interpolate(int32_t v, int k) const {
        // For v = 0x3800 the offset is 3 + k and the fraction is 64. Bit 23 of v becomes the sign
        // bit of the fraction; the large offset that a negative v gives is folded by `word_at`.
        const uint32_t offset = (uint32_t(v) >> 12) + uint32_t(k);
        const int32_t a = word_at(offset);
        const int32_t b = word_at(offset + 1);
        const int32_t f = int32_t(int8_t(uint8_t(((uint32_t(v) >> 16) & 0x80) | ((uint32_t(v) >> 5) & 0x7F))));
        // Saturates after the subtraction and again after the addition, so merging the two into
        // one sum could change loud results.
        return pdsp_saturate(pdsp_saturate(a - pdsp_scale(f, a)) + pdsp_scale(f, b));
    }
    static int32_t add(int32_t a, int32_t b) { return pdsp_saturate(a + b); }
    static int32_t subtract(int32_t a, int32_t b) { return pdsp_saturate(a - b); }
    static int32_t absolute(int32_t x) { return std::abs(x); }
    static int32_t negative_absolute(int32_t x) { return -std::abs(x); }
    // Returns a when it is below b and otherwise c, so equal values give c; b is compared but not
    // returned.
    static int32_t select(int32_t a, int32_t b, int32_t c) { return a < b ? a : c; }

    void write_register(int step, int32_t v) const { unit.registers[unit.selectors[step]] = v; }
    // The target register is the one that selector 0 named at the end of the previous sample, not
    // the present one.
    void write_pending0(int32_t v) const { unit.registers[unit.latched_r0 & 31] = v; }
    void write_delay(int group, int32_t v) const { store((unit.base + unit.address_words[group]) & kPdspDelayMask, v); }
    void set_pending(int n, int32_t v) const { (n == 0 ? unit.pending0 : unit.pending1) = v; }
    void set_latch(int n, int32_t v) const {
        constexpr int32_t PdspUnit::*latches[] = {&PdspUnit::latch0, &PdspUnit::latch1, &PdspUnit::latch2,
                                                  &PdspUnit::latch3};
        unit.*latches[n] = v;
    }
    void set_output(int n, int32_t v) { out[n] = v; }
};

// Up to 32 samples, their inputs decoded together.
void run_samples(PdspUnit& unit, uint32_t n, const uint32_t* inputs, PdspOutputRecord* outputs, uint32_t live_mask,
                 uint32_t flip, uint32_t zero_level) {
    // These arrays hold `kPdspMaxRun` samples, which is why the caller cuts its blocks to that
    // size.
    PdspChannelRows values;
    uint32_t activity[kPdspMaxRun];
    pdsp_lanes_program_inputs(inputs, n, live_mask, flip, values);
    pdsp_lanes_activity(inputs, n, zero_level, activity, live_mask);
    InputTerms terms;
    (pdsp_have_avx2() ? form_input_terms_wide : form_input_terms_base)(values, n, input_steps(unit), terms);
    for (uint32_t i = 0; i < n; ++i) {
        --unit.base;
        SampleDomain sample{unit, terms[i].data(), unit.delay_memory.data()};
        pdsp_flow::run(sample);
        bool quiet = activity[i] == 0;
        for (int k = 0; k < kPdspOutputs; ++k) {
            const int32_t v = sample.out[k] >> 8;
            // Raw outputs from -256 to 511 become -1 to 1 and count as quiet; 512 becomes 2 and
            // resets the count. The test uses v itself, so switching the outputs off does not make
            // a sounding unit look quiet.
            quiet = quiet && v >= -1 && v <= 1;
            outputs[i][k] = unit.mode & kPdspModeOutputsOn ? int16_t(v) : int16_t(0);
        }
        unit.quiet_count = quiet ? unit.quiet_count + 1 : 0;
        // These latches have to be taken after the program has run, as it still reads the values
        // of the sample before.
        unit.latched_r0 = unit.selectors[0];
        unit.latched_h0 = unit.address_words[0] & 0xF000;
        unit.latched_a0 = uint16_t(unit.base + unit.address_words[63]);
        unit.running = 1;
    }
}

}  // namespace

void pdsp_run_generic(PdspUnit& unit, uint32_t count, std::span<const uint32_t> inputs,
                      std::span<PdspOutputRecord> outputs, uint32_t live_mask) {
    const bool twos_complement = unit.mode & kPdspModeTwosComplement;
    // Exactly one of `flip` and `zero_level` is 0x20000, depending on the number format of the
    // inputs.
    const uint32_t flip = twos_complement ? 0x20000 : 0;
    const uint32_t zero_level = twos_complement ? 0 : 0x20000;
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min<uint32_t>(count - done, kPdspMaxRun);
        run_samples(unit, n, &inputs[size_t(done) * kPdspChannels], &outputs[done], live_mask, flip, zero_level);
        done += n;
    }
    // The samples may have written to the delay memory, so an earlier finding that it is silent no
    // longer holds. The flag is dropped even when `count` is 0.
    unit.memory_silent = 0;
    unit.samples_run += count;
}
