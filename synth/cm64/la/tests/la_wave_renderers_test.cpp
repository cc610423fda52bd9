/*
 * Compares the forms of the wave and PCM renderers with one another and with values worked out by
 * hand. The any-length form is the reference; the forms for 16 and 32 samples and the vector form
 * must give exactly the same integers. Inputs come from seeded generators, so a failing trial can
 * be repeated. Renderers read their ramps and group values through pointers in the parameters, so
 * the arrays behind them must outlive the call, and a test can change an array between calls
 * without touching the parameters.
 */
#include "synth/cm64/la/la_wave_renderers.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>

#include "synth/cm64/la/la_partial_events.hpp"
#include "synth/cm64/la/la_pcm_renderers.hpp"
#include "synth/cm64/la/la_wave_vectors.hpp"

namespace {

struct WaveInputs {
    std::array<uint16_t, 32> pw{}, cutoff{}, level{};
    std::array<int32_t, 32> cutoff_ramp{}, amp_ramp{};
    LaWaveParams params{};

    // Points the parameters at this object's own arrays, so later changes to an array are seen by
    // the next render without another call.
    void attach() {
        params.group_pw = pw.data();
        params.group_cutoff = cutoff.data();
        params.group_level = level.data();
        params.cutoff_ramp = cutoff_ramp.data();
        params.amp_ramp = amp_ramp.data();
    }
};

class LaWaveRenderers : public ::testing::Test {
protected:
    void SetUp() override {
        bank = std::make_unique<LaPartialBank>();
        la_partial_bank_init(*bank);
    }

    // Inputs within the ranges the dispatch guarantees: ramps 0..16383, even group values up to 16382, level
    // offsets at most 0, thresholds from the threshold table.
    WaveInputs randomInputs(std::mt19937& rng) {
        WaveInputs in;
        const LaTables& t = *bank->tables;
        for (int j = 0; j < 32; ++j) {
            // Doubling a number below 8192 gives the even values from 0 to 16382.
            in.pw[j] = uint16_t(2 * (rng() % 8192));
            in.cutoff[j] = uint16_t(2 * (rng() % 8192));
            in.level[j] = uint16_t(2 * (rng() % 8192));
            in.cutoff_ramp[j] = int32_t(rng() % 16384);
            in.amp_ramp[j] = int32_t(rng() % 16384);
        }
        LaWaveParams& w = in.params;
        w.phase = int32_t(rng() & 0x3FFFFFF);
        w.phase_step = rng() % 0x40000;
        w.polarity = int32_t(rng() & 1);
        w.res_decay = int32_t(std::array{127, 64, 48, 32, 20, 12, 8, 4}[rng() % 8]);
        w.cutoff_byte = rng() % 256;
        w.pw_byte = rng() % 256;
        // Either 0 or a value from 33 to 63 in the bits above the low eight, so both kinds are
        // drawn about equally often.
        w.res_base = (rng() & 1) ? int32_t((1 + rng() % 31 + 32) << 8) : 0;
        w.level_sel = (rng() & 1) ? -1 : 16382;
        w.run_flag = uint8_t(rng() & 1);
        const uint32_t f = rng() % 7168;
        // The threshold index is held to at most the slope index f. The threshold halves every
        // 1024 entries while the slope doubles, so a narrow pulse is drawn only together with an
        // edge steep enough for it.
        w.threshold = t.pw_threshold[std::min<uint32_t>(rng() % 4096, f)];
        // Cuts the slope into two 7-bit parts, bits 4 to 10 and bits 11 to 17. The steepest entry,
        // 261952, gives 116 and 127; the flattest, 2048, gives 0 and 1.
        w.slope_lo = int32_t((t.slope[f] >> 4) & 0x7F);
        w.slope_hi = int32_t((t.slope[f] >> 11) & 0x7F);
        w.res_amount = int32_t(rng() % 16128);
        w.level_offset = -int32_t(rng() % 20000);
        in.attach();
        return in;
    }

    std::unique_ptr<LaPartialBank> bank;
};

// One sample at a quarter cycle, outside both edge windows, at full amplitude.
LaWaveParams quarterCycle(int32_t polarity) {
    // The renderers advance the phase before forming a sample, so phase 0 with a step of 131072
    // puts the first sample at a quarter of the 2^19 cycle. The amplitude ramp is left for the
    // caller to set.
    LaWaveParams w{};
    w.phase = 0;
    w.phase_step = 131072;
    w.polarity = polarity;
    w.threshold = 32760;
    w.slope_lo = 0;
    w.slope_hi = 127;
    w.level_offset = 0;
    return w;
}

TEST_F(LaWaveRenderers, QuarterCycleOfThePulseAndTheCosinePulse) {
    const int32_t amp = 16383;
    struct Case {
        int type;
        int32_t polarity;
        int32_t expected;
    } cases[] = {{0, 0, 8186}, {0, 1, -8186}, {4, 0, -32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        LaWaveParams w = quarterCycle(c.polarity);
        w.amp_ramp = &amp;
        std::array<int32_t, 2> out = {12345, 12345};
        la_wave_render_any(*bank, c.type, w, 1, out.data());
        EXPECT_EQ(out[0], c.expected);
        EXPECT_EQ(out[1], 12345) << "a one-sample run writes out[0] only";
    }
}

TEST_F(LaWaveRenderers, FixedLengthFormsMatchTheAnyLengthFormForEveryType) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        WaveInputs in = randomInputs(rng);
        for (int type = 0; type < 8; ++type) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << " type " << type);
            std::array<int32_t, 32> any{}, fixed{};
            la_wave_render_any(*bank, type, in.params, 32, any.data());
            la_wave_render_32(*bank, type, in.params, 32, fixed.data());
            ASSERT_EQ(any, fixed);
            la_wave_render_any(*bank, type, in.params, 16, any.data());
            la_wave_render_16(*bank, type, in.params, 16, fixed.data());
            // Only the first 16 are compared, because the rest of both arrays still holds the
            // 32-sample run from above.
            ASSERT_TRUE(std::equal(any.begin(), any.begin() + 16, fixed.begin()));
            // A shorter run is a prefix of the longer one, except where the run flag groups stretches: with it the
            // parameters depend only on the cutoff ramp value, so a prefix still agrees.
            std::array<int32_t, 32> part{};
            la_wave_render_any(*bank, type, in.params, 7, part.data());
            la_wave_render_any(*bank, type, in.params, 32, any.data());
            ASSERT_TRUE(std::equal(part.begin(), part.begin() + 7, any.begin()));
        }
    }
}

// The steepest edges and a narrow first half put the resonance far past the crossing, where only the low bits of
// the time since it count; the vector forms must wrap there as the one-sample form does.
TEST_F(LaWaveRenderers, FixedLengthFormsMatchFarPastTheCrossingWithTheSteepestEdges) {
    const LaTables& t = *bank->tables;
    for (const int32_t decay : {127, 20, 4}) {
        for (const int32_t threshold : {t.pw_threshold[0], t.pw_threshold[2048]}) {
            std::array<int32_t, 32> amp;
            amp.fill(16383);
            LaWaveParams w{};
            // 32 samples of 2048 move the phase by 65536, so the eight runs below cover one whole
            // cycle of 2^19.
            w.phase_step = 1u << 11;
            w.threshold = threshold;
            w.slope_lo = 127;
            w.slope_hi = 127;
            w.res_decay = decay;
            w.res_amount = 16000;
            w.amp_ramp = amp.data();
            for (int run = 0; run < 8; ++run) {
                w.phase = int32_t((w.phase_step * 32u * uint32_t(run)) & 0x3FFFFFF);
                for (int type : {2, 6}) {
                    SCOPED_TRACE(testing::Message() << "decay " << decay << " run " << run << " type " << type);
                    std::array<int32_t, 32> any{}, fixed{};
                    la_wave_render_any(*bank, type, w, 32, any.data());
                    la_wave_render_32(*bank, type, w, 32, fixed.data());
                    ASSERT_EQ(any, fixed);
                }
            }
        }
    }
}

// The vector form that forms its amplitude levels from a ramp gives what the one-sample form gives from the
// ramp's row of levels: rising, falling and still ramps, one that has reached its target, and a free-running one
// that wraps in sixteen bits with the test level's bits above.
TEST_F(LaWaveRenderers, AmplitudeRampFormedInLanesMatchesItsRowOfLevels) {
    // The last field is 32 for the ramps that move on through the whole block, and 0 for the one
    // that stands at its target from the first sample. The free-running ramp wraps at once: 0xFF00
    // + 0x100 is 0 in sixteen bits.
    struct Ramp {
        const char* name;
        LaRampBlock ramp;
    } ramps[] = {
        {"rising", {0x0100000, 0x30000, 0, ~0u, 0, 32}},
        {"falling", {0x3F00000, -0x50000, 0, ~0u, 0, 32}},
        {"still", {0x2A00000, 0, 0, ~0u, 0, 32}},
        {"at its target", {0x0100000, 0x30000, 0x2B00000, ~0u, 0, 0}},
        {"free running", {0xFF00, 0x100, 0, 0xFFFF, 3u << 22, 32}},
    };
    std::mt19937 rng(17);
    for (int trial = 0; trial < 50; ++trial) {
        WaveInputs in = randomInputs(rng);
        const LaWaveParams& p = in.params;
        // Takes over the constant parameters only. The amplitude is passed separately as a ramp,
        // which is the point of comparison here.
        const LaFixedWave wave{p.phase,    p.phase_step, p.polarity,   p.res_decay,   p.threshold,
                               p.slope_lo, p.slope_hi,   p.res_amount, p.level_offset};
        for (const Ramp& r : ramps) {
            // Writes the ramp out as a row of levels for the one-sample form, which reads this
            // array through its parameters.
            for (int j = 0; j < 32; ++j) in.amp_ramp[j] = int32_t(la_block_level(r.ramp, j));
            for (int type : {0, 2, 4, 6}) {
                SCOPED_TRACE(testing::Message() << "trial " << trial << " " << r.name << " type " << type);
                std::array<int32_t, 32> row{}, lanes{};
                la_wave_render_any(*bank, type, in.params, 32, row.data());
                if (!la_wave_fixed_ramp_vectors(*bank->tables, wave, r.ramp, type, 32, lanes.data())) {
                    // Leaves the whole test at the first call, since the vector form reports that
                    // it cannot run on this processor.
                    GTEST_SKIP() << "no AVX2";
                }
                ASSERT_EQ(row, lanes);
            }
        }
    }
}

TEST_F(LaWaveRenderers, TypesAboveSevenSelectTheLastRenderer) {
    std::mt19937 rng(3);
    WaveInputs in = randomInputs(rng);
    std::array<int32_t, 32> seven{}, other{};
    la_wave_render_32(*bank, 7, in.params, 32, seven.data());
    for (int type : {8, 15, 255}) {
        la_wave_render_32(*bank, type, in.params, 32, other.data());
        EXPECT_EQ(seven, other) << type;
    }
}

TEST_F(LaWaveRenderers, LevelsUpToTheAudibleFloorGiveSilenceForEitherSign) {
    std::mt19937 rng(5);
    for (int type = 0; type < 8; ++type) {
        // Every other source of level is set to zero below, so the amplitude ramp alone decides
        // the result.
        WaveInputs in = randomInputs(rng);
        // Amplitude ramp 2047 with no offset: every level the renderer forms stays at or below 2047.
        in.amp_ramp.fill(2047);
        in.params.level_offset = 0;
        in.params.res_amount = 0;
        in.params.res_base = 0;
        in.params.level_sel = -1;
        in.level.fill(0);
        in.cutoff_ramp.fill(0);
        in.cutoff.fill(0);
        in.params.cutoff_byte = 0;
        for (int32_t polarity : {0, 1}) {
            in.params.polarity = polarity;
            std::array<int32_t, 32> out{};
            la_wave_render_32(*bank, type, in.params, 32, out.data());
            // Zero is asked for under both polarities because a sign made by inverting the bits
            // alone would turn 0 into -1.
            for (int32_t v : out) EXPECT_EQ(v, 0) << "type " << type << " polarity " << polarity;
        }
    }
}

TEST_F(LaWaveRenderers, PolarityNegatesThePulseExactly) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 50; ++trial) {
        WaveInputs in = randomInputs(rng);
        // These are the types without resonance, the part the test leaves aside.
        for (int type : {0, 1, 4, 5}) {
            in.params.polarity = 0;
            std::array<int32_t, 32> plus{}, minus{};
            la_wave_render_32(*bank, type, in.params, 32, plus.data());
            in.params.polarity = 1;
            la_wave_render_32(*bank, type, in.params, 32, minus.data());
            // Exact negation means that the sign must not disturb the rounding: 3 >> 1 is 1, but
            // -3 >> 1 is -2, so negating before a shift could differ by one.
            for (int j = 0; j < 32; ++j) ASSERT_EQ(minus[j], -plus[j]) << "type " << type << " sample " << j;
        }
    }
}

TEST_F(LaWaveRenderers, RunFlagWithSteadyGroupValuesMatchesPerSampleParameters) {
    std::mt19937 rng(13);
    for (int trial = 0; trial < 50; ++trial) {
        WaveInputs in = randomInputs(rng);
        // With the run flag the parameters are formed once for a stretch of samples. That can
        // agree with forming them for each sample only if the group values do not change within
        // the stretch.
        in.pw.fill(in.pw[0]);
        in.cutoff.fill(in.cutoff[0]);
        in.level.fill(in.level[0]);
        // Holds the cutoff ramp still in stretches of eight: samples 8 to 15 all take the value of
        // sample 8.
        for (int j = 0; j < 32; ++j) in.cutoff_ramp[j] = in.cutoff_ramp[j / 8 * 8];
        // The odd types are the ones that read group values, so the run flag matters for them.
        for (int type : {1, 3, 5, 7}) {
            std::array<int32_t, 32> stretched{}, perSample{};
            in.params.run_flag = 1;
            la_wave_render_32(*bank, type, in.params, 32, stretched.data());
            in.params.run_flag = 0;
            la_wave_render_32(*bank, type, in.params, 32, perSample.data());
            ASSERT_EQ(stretched, perSample) << "type " << type;
        }
    }
}

// A long pulse built run by run: its period follows the phase step and its duty cycle the threshold.
TEST_F(LaWaveRenderers, PulsePeriodAndDutyCycleFollowStepAndThreshold) {
    const LaTables& t = *bank->tables;
    struct Case {
        uint32_t step;
        uint32_t threshold_index;
    } cases[] = {{1u << 13, 0}, {1u << 12, 1024}, {3u << 11, 2048}};
    // The steps give cycles of 64, 128 and about 85.3 samples, so the 8192 samples rendered hold
    // 128, 64 and 96 cycles.
    for (const Case& c : cases) {
        std::array<int32_t, 32> amp;
        amp.fill(16383);
        LaWaveParams w{};
        w.phase_step = c.step;
        w.threshold = t.pw_threshold[c.threshold_index];
        // The last slope entry is the steepest, which keeps the edges short so that they barely
        // affect the duty cycle.
        w.slope_lo = int32_t((t.slope[7167] >> 4) & 0x7F);
        w.slope_hi = int32_t((t.slope[7167] >> 11) & 0x7F);
        w.amp_ramp = amp.data();
        int positive = 0, rising = 0, total = 0;
        int32_t last = 0;
        for (int run = 0; run < 256; ++run) {
            // Each run starts where the one before it stopped. The 26-bit mask does no harm,
            // because 2^26 is a whole number of cycles.
            w.phase = int32_t((c.step * 32u * uint32_t(run)) & 0x3FFFFFF);
            std::array<int32_t, 32> out{};
            la_wave_render_32(*bank, 0, w, 32, out.data());
            for (int32_t v : out) {
                positive += v > 0;
                // Counts the steps from zero or below to above zero. The level before the first
                // sample is taken as 0, so a start inside the positive half counts as well, and
                // the tolerance below leaves room for that.
                rising += last <= 0 && v > 0;
                last = v;
                ++total;
            }
        }
        const double cycles = double(total) * c.step / double(1 << 19);
        EXPECT_NEAR(rising, cycles, 1.5) << c.step;
        // The threshold stands for the positive share of a cycle in parts of 65536: 32760 is about
        // one half and 16380 one quarter.
        EXPECT_NEAR(double(positive) / total, double(w.threshold) / 65536.0, 0.03) << c.threshold_index;
    }
}

// Neutral settings: the masks let all 18 address bits through, both counts span a full run of 32
// so that no stream is cut, and the fields not named stay zero.
LaPcmParams pcmParams(const int32_t* l0, const int32_t* l1) {
    LaPcmParams w{};
    w.mask_a = w.mask_b = 0x3FFFF;
    w.end_count = w.loop_count = 32;
    w.levels_0 = l0;
    w.levels_1 = l1;
    return w;
}

TEST_F(LaWaveRenderers, PcmFixedLengthFormsMatchTheAnyLengthForm) {
    std::mt19937 rng(17);
    std::vector<uint8_t> rom(1 << 16);
    for (auto& b : rom) b = uint8_t(rng());
    la_pcm_rom_load(*bank, rom.data(), rom.size());
    // The three tables list the dual form first and the single form second, so one index picks
    // matching renderers.
    const LaPcmRenderer any[2] = {la_pcm_render_dual_any, la_pcm_render_single_any};
    const LaPcmRenderer r16[2] = {la_pcm_render_dual_16, la_pcm_render_single_16};
    const LaPcmRenderer r32[2] = {la_pcm_render_dual_32, la_pcm_render_single_32};
    for (int trial = 0; trial < 200; ++trial) {
        std::array<int32_t, 32> l0{}, l1{};
        for (int j = 0; j < 32; ++j) {
            l0[j] = int32_t(rng() % 16384);
            l1[j] = int32_t(rng() % 16384);
        }
        LaPcmParams w = pcmParams(l0.data(), l1.data());
        w.phase = rng() & 0x3FFFFFF;
        w.step = rng() % 0x40000;
        const uint32_t la = rng() % 8, lb = rng() % 8;
        // The shift decides how many address bits stay free: 0 leaves 0x7FF, a span of 2048 words,
        // 3 leaves 0x3FFF and 7 leaves all 18 bits.
        w.mask_a = ((0x3F800u << la) & 0x3F800u) ^ 0x3FFFFu;
        w.mask_b = ((0x3F800u << lb) & 0x3F800u) ^ 0x3FFFFu;
        w.base_a = (rng() & 0x7F) << 11;
        w.base_b = (rng() & 0x7F) << 11;
        w.polarity = rng() & 1;
        // The modulus is 33 so that both ends occur: a stream cut before its first sample and one
        // that is never cut.
        w.end_count = int32_t(rng() % 33);
        w.loop_count = int32_t(rng() % 33);
        for (int form = 0; form < 2; ++form) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << " form " << form);
            std::array<int32_t, 32> a{}, b{};
            any[form](*bank, w, 32, a.data());
            r32[form](*bank, w, 32, b.data());
            ASSERT_EQ(a, b);
            any[form](*bank, w, 16, a.data());
            r16[form](*bank, w, 16, b.data());
            ASSERT_TRUE(std::equal(a.begin(), a.begin() + 16, b.begin()));
        }
    }
}

TEST_F(LaWaveRenderers, PcmDefaultWordAtFullLevelIsNegativeAndACutStreamIsSilent) {
    std::array<int32_t, 32> full, zero{};
    full.fill(16383);
    // No ROM has been loaded, so the stream reads the default word 0x7FFF, whose magnitude is
    // 0x3FFF. The zero levels keep the second stream silent.
    LaPcmParams w = pcmParams(full.data(), zero.data());
    std::array<int32_t, 32> out{};
    la_pcm_render_dual_32(*bank, w, 32, out.data());
    // Index 16383 + 16383 - 16384 = 16382; the word's sign bit makes it negative.
    const int32_t expected = (~int32_t(bank->tables->level_amp[16382]) + 1) >> 1;
    for (int32_t v : out) EXPECT_EQ(v, expected);
    EXPECT_LT(expected, -8000);

    // Both streams now have full levels, so the silence can come only from the counts of 0, which
    // cut them before the first sample.
    w.end_count = 0;
    w.levels_1 = full.data();
    w.loop_count = 0;
    for (LaPcmRenderer r : {la_pcm_render_dual_32, la_pcm_render_single_32}) {
        r(*bank, w, 32, out.data());
        for (int32_t v : out) EXPECT_EQ(v, 0);
    }
}

TEST_F(LaWaveRenderers, PcmInterpolationWeighsTheNextWordByThePhaseFraction) {
    // Two words: a loud positive one, then silence; the interpolated stream falls across the fraction.
    const uint8_t rom[4] = {0x7F, 0x7F, 0x00, 0x00};  // word 0: magnitude 0x3FFF, sign 0; word 1: 0
    la_pcm_rom_load(*bank, rom, sizeof rom);
    std::array<int32_t, 32> full;
    full.fill(16383);
    LaPcmParams w = pcmParams(full.data(), full.data());
    w.step = 8;  // 1/32 of a sample per step
    // One step below zero in 26 bits, so the first advance lands on phase 0 and the first sample
    // has fraction 0.
    w.phase = uint32_t(-8) & 0x3FFFFFF;
    std::array<int32_t, 32> out{};
    la_pcm_render_single_32(*bank, w, 32, out.data());
    const int32_t top = bank->tables->level_amp_half[16382];
    // The weights have seven bits and the largest is 127, so even at fraction 0 the word does not
    // quite reach its full amplitude.
    EXPECT_EQ(out[0], (top * 127) >> 7);
    for (int j = 1; j < 32; ++j) EXPECT_LE(out[j], out[j - 1]);
    // After 16 more steps of 1/32 the fraction is one half, so half of the loud word is left and
    // the silent one adds nothing.
    EXPECT_NEAR(out[16], top / 2, top / 32);
}

}  // namespace
