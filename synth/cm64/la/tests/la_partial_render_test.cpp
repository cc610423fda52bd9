#include "synth/cm64/la/la_partial_render.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "synth/cm64/la/la_block_render.hpp"
#include "synth/cm64/la/la_partial_events.hpp"
#include "synth/cm64/la/tests/kit/la_part_kit.hpp"
#include "synth/cm64/la/tests/kit/la_synth_fixture.hpp"
#include "synth/cm64/la/tests/kit/la_test_commands.hpp"

namespace {

class LaPartialRender : public la_kit::LaSynthFixture {
protected:
    void SetUp() override {
        LaSynthFixture::SetUp();
        const auto rom = la_kit::make_pcm_rom(1 << 16, 8);
        for (LaPartialBank& b : synth->bank) la_pcm_rom_load(b, rom.data(), rom.size());
    }

    // A PCM partial of one stream at full level: shape byte from the length code and the looping bit.
    void startPcm(int p, uint8_t length, bool looping, uint16_t pitch) {
        apply(la_kit::pcm_start_command(p, true, length, looping, 0, true));
        apply(la_kit::pitch_command(p, pitch));
        apply(la_kit::ramp_command(0, p, 255, true, 127));  // lands at once
    }

    std::vector<int32_t> renderBlock(int p) {
        la_bank_track_groups(bank(), 32);
        la_partial_prepare(bank(), p, 32);
        std::vector<int32_t> out(32);
        la_render_partial(bank(), p, 32, out.data());
        return out;
    }
};

TEST_F(LaPartialRender, SecondQuarterOfEachGroupIsInverted) {
    startPcm(1, 3, true, 0x8000);
    startPcm(5, 3, true, 0x8000);
    const auto normal = renderBlock(1);
    const auto inverted = renderBlock(5);
    int opposite = 0;
    for (int j = 0; j < 32; ++j) {
        if (std::abs(normal[j]) <= 2) continue;
        EXPECT_LT(int64_t(normal[j]) * inverted[j], 0) << j;
        // One's complement and the interpolation's two floors: within 2 of the exact negation.
        EXPECT_LE(std::abs(normal[j] + inverted[j]), 2) << j;
        ++opposite;
    }
    EXPECT_GT(opposite, 16);
}

TEST_F(LaPartialRender, ShortLoopingWaveRepeatsWithoutBoundaryEvents) {
    // Pitch 0x5000: one sample address per step, so a 2048-sample wave repeats every 2048 samples.
    startPcm(2, 0, true, 0x5000);
    ASSERT_EQ(bank().phase_step[2], 256u);
    std::vector<int32_t> out;
    for (int block = 0; block < 160; ++block) {
        const LaBlockEvents events = la_synth_render_block(*synth);
        for (int i = 0; i < events.count; ++i) EXPECT_TRUE(events.events[i].code & 0x80) << "only ramp events";
        for (int j = 0; j < 32; ++j) out.push_back(synth->bank_out[0][j][0] + synth->bank_out[0][j][4]);
    }
    int nonzero = 0;
    // From the second block on: the first carries the bank's one-sample delay from silence.
    for (size_t j = 32; j + 2048 < out.size(); ++j) {
        ASSERT_EQ(out[j], out[j + 2048]) << j;
        nonzero += out[j] != 0;
    }
    EXPECT_GT(nonzero, 1000);
}

TEST_F(LaPartialRender, InactivePartialUnderTestLevelReadsTheFirstWord) {
    startPcm(3, 2, true, 0xF000);             // switched off
    apply(la_kit::control_command(3, 0xF0));  // test level 15 sounds inactive partials
    const auto out = renderBlock(3);
    for (int j = 1; j < 32; ++j) EXPECT_EQ(out[j], out[0]) << "phase and step 0: the same word throughout";
}

}  // namespace
