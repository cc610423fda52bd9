/*
 * Plays looped triangle waves through a Cm32pSound built from made-up ROM images and measures what
 * reaches the left and right rings: pitch, peak, routing, gain glide and silence. The fixture puts
 * a short and a long loop into the wave ROM, start() sets a voice's registers straight in its
 * generator, and render() runs 32-sample blocks and copies each out of the rings. Tests that step
 * through cases reset the part before each one, so that a voice keyed earlier does not carry over.
 * The last two tests look at state instead: what an idle block changes, and when step events
 * appear.
 */
#include "synth/cm64/cm32p/voices/cm32p_sound.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "synth/cm64/cm32p/cm32p_part.hpp"
#include "synth/cm64/cm32p/tests/kit/cm32p_rom_builder.hpp"
#include "test_kit/signal_measures.hpp"
#include "synth/cm64/pdsp/pdsp_generic_runner.hpp"

namespace {

constexpr double kRate = 32000.0;

// Where the fixture's waves lie: one triangle period of 64 samples as a preloaded loop in bank 0, four periods
// as a long loop in bank 5.
constexpr uint16_t kShortLoopStart = 0x1000;  // register: loop start address 0x4000, played from 0x4001
// The loop registers count in units of four samples, so this is sample address 0x8000, played from
// 0x8001.
constexpr uint16_t kLongLoopStart = 0x2000;

class Cm32pSoundOutput : public ::testing::Test {
protected:
    // Built on first use and then shared by every test in the fixture, hence const. The long loop
    // is the same 64-sample period laid down four times end to end, so both loops sound at the
    // same pitch for the same pitch value.
    static const Cm32pSlotImages& slots() {
        static const Cm32pSlotImages images = [] {
            cm32p_kit::WaveRomBuilder waves;
            const std::vector<uint8_t> period = cm32p_kit::triangle_codes(64, 32);
            waves.put(0, uint32_t(kShortLoopStart) * 4 + 1, period);
            for (uint32_t k = 0; k < 4; ++k) waves.put(5, uint32_t(kLongLoopStart) * 4 + 1 + 64 * k, period);
            return cm32p_kit::slot_images(cm32p_kit::ProgramRomBuilder().build(), waves.scrambled());
        }();
        return images;
    }

    // A fatal failure here makes the test framework skip the test body, so no test runs on a part
    // that was not built.
    void SetUp() override { ASSERT_TRUE(cm32p_part_build(part_, slots(), {})); }
    void TearDown() override { cm32p_part_destroy(part_); }

    Cm32pSound& sound() { return *part_.sound; }

    // A looping voice at a steady level, keyed.
    void start(int generator, int v, bool long_loop, uint16_t pitch, int32_t level = 0x400000) {
        Cm32pPcmGenerator& g = sound().generators[size_t(generator)];
        const uint16_t start = long_loop ? kLongLoopStart : kShortLoopStart;
        g.wave_bank[v] = long_loop ? 5 : 0;
        g.loop_start_reg[v] = start;
        // Registers step by four samples: 16 units are the 64 samples of one period, 64 units the
        // 256 samples of four.
        g.loop_end_reg[v] = uint16_t(start + (long_loop ? 64 : 16));
        cm32p_voice_derive(g, v);
        // Position carries 14 fraction bits, which is why a pitch of 0x4000 (1 << 14) advances
        // exactly one source sample per output sample.
        g.position[v] = (uint32_t(start) * 4 + 1) << 14;
        g.accumulator[v] = 0;
        g.pitch[v] = pitch;
        // Setting level and target alike leaves nothing to ramp toward, so a measured peak depends
        // on the level alone.
        g.level[v] = g.target_level[v] = level;
        g.rate_byte[v] = 0;
        // No step event falls due unless a test puts its own count here, which it must do after
        // start(), as this line would overwrite it.
        g.step_count[v] = kCm32pNever;
        g.key_on |= 1u << v;
    }

    // Renders `blocks` blocks and returns what they put into each ring.
    void render(int blocks, std::vector<float>& left, std::vector<float>& right) {
        left.clear();
        right.clear();
        for (int b = 0; b < blocks; ++b) {
            // The write position has to be read before rendering, because cm32p_render_block moves
            // sample_clock on by 32. The copy below does not wrap; it relies on the clock being a
            // multiple of 32 so that a block never straddles the ring's end.
            const size_t at = sound().sample_clock & kCm32pRingMask;
            cm32p_render_block(sound());
            left.insert(left.end(), sound().ring_left.begin() + ptrdiff_t(at),
                        sound().ring_left.begin() + ptrdiff_t(at + 32));
            right.insert(right.end(), sound().ring_right.begin() + ptrdiff_t(at),
                         sound().ring_right.begin() + ptrdiff_t(at + 32));
        }
    }

    Cm32pPart part_;
};

TEST_F(Cm32pSoundOutput, AWaveOfPeriod64SoundsAtItsPitch) {
    struct Case {
        uint16_t pitch;
        bool long_loop;
        double hz;
    };
    // 32000 / 64 = 500 Hz at one source sample per output sample; twice that at 0x8000; 3/4 at 0x3000.
    constexpr Case cases[] = {{0x4000, false, 500.0}, {0x8000, false, 1000.0}, {0x4000, true, 500.0},
                              {0x8000, true, 1000.0}, {0x3000, true, 375.0},   {0xC000, false, 1500.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        SCOPED_TRACE(c.long_loop);
        cm32p_reset(part_);
        start(0, 0, c.long_loop, c.pitch);
        std::vector<float> left, right;
        // 1000 blocks of 32 samples are 32000 samples, one second at kRate, long enough to hold
        // the frequency to 0.1 percent.
        render(1000, left, right);
        EXPECT_NEAR(test_kit::zeroCrossingFrequency(left, kRate), c.hz, c.hz * 0.001);
        // Level 0x400000 scales the 12-bit wave by 4 into the 18-bit DSP input; the pass-through program's
        // output keeps the top 16 of its 24 bits, a quarter of that: the triangle's own peak of 512.
        EXPECT_NEAR(test_kit::peak(left), 512.0, 40.0);
    }
}

TEST_F(Cm32pSoundOutput, EachVoiceReachesTheRingItsDspRoutingNames) {
    std::vector<float> left, right;
    // The fixture's program sends channel 0 to output 2 (left) and channel 1 to output 0 (right), in both units.
    struct Case {
        int generator, voice;
        bool left;
    };
    constexpr Case cases[] = {{0, 0, true}, {0, 1, false}, {1, 0, true}, {1, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.generator * 32 + c.voice);
        cm32p_reset(part_);
        start(c.generator, c.voice, false, 0x4000);
        render(20, left, right);
        EXPECT_GT(test_kit::peak(c.left ? left : right), 400.0);
        // Exactly zero, not merely quiet: nothing of the voice may leak into the other ring.
        EXPECT_EQ(test_kit::peak(c.left ? right : left), 0.0);
    }
}

// The gain moves toward 1 - level / 255 by a fixed fraction per sample, and the output takes it less a small
// floor, stretched back to unity: expected values worked from the decimal constants.
TEST_F(Cm32pSoundOutput, TheOutputGainGlidesToANewLevel) {
    // An identical part that never gets the level write. Dividing the two outputs sample by sample
    // cancels the waveform and leaves only the gain. start() reaches just the fixture's own part,
    // so the loop below sets up both by hand.
    Cm32pPart reference;
    ASSERT_TRUE(cm32p_part_build(reference, slots(), {}));
    for (Cm32pPart* p : {&part_, &reference}) {
        Cm32pSound& s = *p->sound;
        Cm32pPcmGenerator& g = s.generators[0];
        g.wave_bank[0] = 0;
        g.loop_start_reg[0] = kShortLoopStart;
        g.loop_end_reg[0] = kShortLoopStart + 16;
        cm32p_voice_derive(g, 0);
        g.position[0] = (uint32_t(kShortLoopStart) * 4 + 1) << 14;
        g.pitch[0] = 0x4000;
        g.level[0] = g.target_level[0] = 0x400000;
        g.key_on = 1;
    }
    cm32p_sound_write(sound(), 0, 0, {kCm32pWriteOutputLevel, 0, 128}, 0);
    std::vector<float> left, right, ref_left, ref_right;
    render(8, left, right);
    for (int b = 0; b < 8; ++b) cm32p_render_block(*reference.sound);
    // The reference is freshly built, so its eight blocks lie at the start of the ring: 8 * 32 =
    // 256 samples.
    ref_left.assign(reference.sound->ring_left.begin(), reference.sound->ring_left.begin() + 256);

    const float target = 128.0f / -255.0f + 1.0f;
    float gain = 1.0f;
    int compared = 0;
    for (size_t i = 0; i < 256; ++i) {
        // The target is 1 - 128/255, about 0.498. The first step takes gain from 1 to about
        // 0.99809, giving a factor of 0.99806; after 256 samples gain is still near 0.687, so the
        // comparison covers the glide itself and not its end.
        gain = (target - gain) * 0.00380372303f + gain;
        const float factor = std::min(1.0f, std::max(0.0f, (gain - 0.0148627451f) * 1.01508701f));
        // Near the zero crossings the quotient would magnify rounding, and at zero it would be
        // undefined.
        if (std::fabs(ref_left[i]) < 100) continue;
        EXPECT_NEAR(left[i] / ref_left[i], factor, 2e-6) << i;
        ++compared;
    }
    // Keeps the test from passing because nearly every sample was skipped.
    EXPECT_GT(compared, 150);
    cm32p_part_destroy(reference);
}

TEST_F(Cm32pSoundOutput, TheLastAttenuationStepsAreSilent) {
    struct Case {
        uint8_t level;
        bool silent;
    };
    // Level 252 aims at 3/255 = 0.01176, below the 0.01486 floor, so the factor clamps to zero.
    // Level 251 aims at 4/255 = 0.01569, just above it, and leaves a factor of about 0.0008.
    constexpr Case cases[] = {{252, true}, {255, true}, {251, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.level));
        cm32p_reset(part_);
        // 15.5 times the usual level, so that even a factor of 0.0008 leaves a clear signal: a
        // peak of roughly 7900 becomes between 6 and 7.
        start(0, 0, false, 0x4000, 0x3E00000);
        cm32p_sound_write(sound(), 0, 0, {kCm32pWriteOutputLevel, 0, c.level}, 0);
        std::vector<float> left, right;
        render(200, left, right);  // 6400 samples: the gain has settled on its target
        // render() clears both vectors first, so the peak covers these ten blocks only and none of
        // the glide.
        render(10, left, right);
        EXPECT_EQ(test_kit::peak(left) == 0.0, c.silent);
    }
}

TEST_F(Cm32pSoundOutput, AnIdleBlockWritesSilenceAndMovesOnlyClocksAndLatches) {
    // Filling with ones tells samples written as zero from samples never touched; index 32 must
    // still hold its one after the block.
    std::fill(sound().ring_left.begin(), sound().ring_left.end(), 1.0f);
    std::fill(sound().ring_right.begin(), sound().ring_right.end(), 1.0f);
    std::array<std::unique_ptr<PdspUnit>, 2> ran;
    const std::vector<uint32_t> silence(32 * 32, 0);
    std::vector<PdspOutputRecord> out(32);
    for (int u = 0; u < 2; ++u) {
        // Copies taken before the render and run for 32 samples on silent input. They give the
        // state each unit must reach, whatever way the idle block gets there.
        ran[size_t(u)] = std::make_unique<PdspUnit>(sound().dsp[size_t(u)]);
        pdsp_run_generic(*ran[size_t(u)], 32, silence, out, ~0u);
    }
    cm32p_render_block(sound());
    EXPECT_EQ(sound().sample_clock, 32u);
    EXPECT_EQ(sound().idle_samples, 32u);
    EXPECT_EQ(sound().block_samples, 0u);
    EXPECT_EQ(sound().voice_samples, 0u);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(sound().ring_left[size_t(i)], 0.0f);
        EXPECT_EQ(sound().ring_right[size_t(i)], 0.0f);
    }
    EXPECT_EQ(sound().ring_left[32], 1.0f);
    for (int u = 0; u < 2; ++u) {
        SCOPED_TRACE(u);
        const PdspUnit& a = sound().dsp[size_t(u)];
        const PdspUnit& b = *ran[size_t(u)];
        EXPECT_EQ(a.base, b.base);
        EXPECT_EQ(a.latch2, b.latch2);
        EXPECT_EQ(a.latch3, b.latch3);
        EXPECT_EQ(a.latched_r0, b.latched_r0);
        EXPECT_EQ(a.latched_h0, b.latched_h0);
        EXPECT_EQ(a.latched_a0, b.latched_a0);
        EXPECT_EQ(a.running, b.running);
        EXPECT_EQ(a.registers, b.registers);
    }
}

TEST_F(Cm32pSoundOutput, VoicesThatReachTheirStepCountRaiseTheirEvents) {
    start(0, 3, false, 0x4000);
    sound().generators[0].step_count[3] = 40;
    start(1, 2, false, 0x4000);
    sound().generators[1].step_count[2] = 10;
    cm32p_render_block(sound());
    // Mask bits number voices across both generators, 32 to each: generator 1 voice 2 is bit 34.
    // Its count of 10 runs out within the first 32 samples, while the count of 40 needs the second
    // block.
    EXPECT_EQ(sound().second_event_mask, uint64_t(1) << 34);
    EXPECT_EQ(sound().event_mask, 0u);
    EXPECT_EQ(sound().second_event_due, 32u);
    cm32p_render_block(sound());
    EXPECT_EQ(sound().second_event_mask, uint64_t(1) << 3);
    // Events surface one block late: what the first block left in second_event_mask has now moved
    // to event_mask, and the new event has taken its place.
    EXPECT_EQ(sound().event_mask, uint64_t(1) << 34);
    // Two voices over two blocks of 32 samples.
    EXPECT_EQ(sound().voice_samples, 4u * 32u);
}

}  // namespace
