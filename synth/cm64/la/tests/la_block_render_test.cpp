#include "synth/cm64/la/la_block_render.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "synth/cm64/la/la_mixer.hpp"
#include "synth/cm64/la/la_reverb.hpp"
#include "synth/cm64/la/tests/kit/la_reverb_rom_builder.hpp"
#include "synth/cm64/la/tests/kit/la_synth_fixture.hpp"
#include "synth/cm64/la/tests/kit/la_test_commands.hpp"

namespace {

class LaBlockRender : public la_kit::LaSynthFixture {
protected:
    void SetUp() override {
        LaSynthFixture::SetUp();
        // Group level values at their top, as the controller's set-up leaves them.
        for (int g = 0; g < 4; ++g) apply(la_kit::group_command(g, 2, 0xFFFF));
    }

    // A synth partial at full amplitude with the filter open, on an output pair and pan; `ring` sets the ring flag.
    void startSynth(int p, int pair, int pan, bool ring = false, uint16_t pitch = 0x9000) {
        apply(la_kit::command(kLaCommandStartSynth,
                              {uint8_t(p), 0, 0, uint8_t(ring), uint8_t(pair), uint8_t(pan), 0, 0}));
        apply(la_kit::pitch_command(p, pitch));
        apply(la_kit::command(kLaCommandLevels, {uint8_t(p), 255, 128}));
        apply(la_kit::ramp_command(0, p, 255, false, 127));
        apply(la_kit::ramp_command(1, p, 255, false, 127));
    }

    // Renders blocks and sums the squares of the heard channels of the first bank's output.
    std::array<double, 8> channelEnergy(int blocks) {
        std::array<double, 8> e{};
        for (int b = 0; b < blocks; ++b) {
            la_synth_render_block(*synth);
            for (const auto& frame : synth->bank_out[0]) {
                for (int c = 0; c < 8; ++c) e[c] += double(frame[c]) * frame[c];
            }
        }
        return e;
    }

    std::vector<float> drainLeft() {
        std::vector<float> out;
        for (uint64_t i = 0; i < synth->ring_fill; ++i) out.push_back(synth->ring[0][(synth->ring_read + i) & 8191]);
        synth->ring_read = (synth->ring_read + synth->ring_fill) & 8191;
        synth->ring_fill = 0;
        return out;
    }
};

TEST_F(LaBlockRender, PanSplitsAPartialBetweenThePairsChannels) {
    struct Case {
        int pan;
        double first_share;  // of the energy, from the pan weights w / 128 and (128 - w) / 128
    } cases[] = {{7, 1.0}, {0, 0.0}, {4, 73.0 * 73.0 / (73.0 * 73.0 + 55.0 * 55.0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pan);
        SetUp();
        startSynth(3, 2, c.pan);
        const auto e = channelEnergy(20);
        ASSERT_GT(e[2] + e[6], 1e6);
        EXPECT_NEAR(e[2] / (e[2] + e[6]), c.first_share, 0.01);
        for (int ch : {0, 1, 3, 4, 5, 7}) EXPECT_EQ(e[ch], 0.0) << ch;
    }
}

TEST_F(LaBlockRender, PairsZeroAndOneAreRenderedButNeverHeard) {
    startSynth(5, 0, 7);
    startSynth(6, 1, 0);
    const auto e = channelEnergy(20);
    EXPECT_GT(e[0], 1e6);
    EXPECT_GT(e[5], 1e6);
    EXPECT_EQ(synth->bank[0].sounding_mask, (1u << 5) | (1u << 6));
    for (float v : drainLeft()) ASSERT_EQ(v, 0.0f);
}

TEST_F(LaBlockRender, RingPartnerWithoutItsPredecessorIsSilent) {
    startSynth(9, 3, 7, true);  // odd with the ring flag: a partner; partial 8 is not rendered
    const auto e = channelEnergy(10);
    EXPECT_TRUE(synth->bank[0].sounding_mask >> 9 & 1);
    EXPECT_EQ(e[3], 0.0);
}

TEST_F(LaBlockRender, RingPartnerMultipliesItsLeadersOutput) {
    startSynth(8, 3, 7, true);  // even with the ring flag: the leader, not heard itself
    startSynth(9, 3, 7, true, 0x9800);
    const auto ring = channelEnergy(20);
    EXPECT_EQ(synth->bank[0].sounding_mask, (1u << 8) | (1u << 9));
    EXPECT_GT(ring[3], 1e5);
    SetUp();
    startSynth(9, 3, 7, false, 0x9800);
    const auto alone = channelEnergy(20);
    EXPECT_NE(ring[3], alone[3]);
}

TEST_F(LaBlockRender, EvenRingLeaderWithoutAPartnerIsNotRendered) {
    startSynth(2, 2, 7, true);
    startSynth(3, 2, 7, false);
    channelEnergy(4);
    EXPECT_EQ(synth->bank[0].sounding_mask, 1u << 3);
}

TEST_F(LaBlockRender, MixerMovesBitFourteenToTheBottom) {
    struct Case {
        int16_t channel;
        float expected;
    } cases[] = {{0x4000, 1.0f}, {0x2000, 16384.0f}, {int16_t(0x8000), -32768.0f}, {0x0001, 2.0f}};
    const float gain = std::min((1.0f - 0.01317647f) * 1.0133524f, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        for (auto& frame : synth->bank_out[0]) frame[3] = c.channel;
        la_synth_mix_block(*synth);
        for (float v : drainLeft()) ASSERT_FLOAT_EQ(v, c.expected * gain);
    }
}

TEST_F(LaBlockRender, SilenceShortcutLeavesTheReverbUntouched) {
    ASSERT_TRUE(la_reverb_build(synth->reverb, la_kit::make_reverb_rom()));
    synth->reverb.setting = 29;
    const uint64_t run = synth->reverb.samples_run;
    for (int b = 0; b < 10; ++b) la_synth_render_block(*synth);
    EXPECT_EQ(synth->reverb.samples_run, run);
    for (float v : drainLeft()) ASSERT_EQ(v, 0.0f);
}

TEST_F(LaBlockRender, MasterGainZeroFadesToExactSilence) {
    synth->master_gain = 0.0f;
    int firstZero = -1;
    for (int b = 0; b < 60 && firstZero < 0; ++b) {
        for (auto& frame : synth->bank_out[0]) frame[3] = 1000;
        la_synth_mix_block(*synth);
        const auto left = drainLeft();
        for (size_t j = 0; j < left.size(); ++j) {
            if (left[j] == 0.0f) {
                firstZero = b * 32 + int(j);
                break;
            }
        }
    }
    // The remaining gain shrinks by 0.3803723 % per sample and is cut at 0.01317647.
    const double expected = std::log(0.01317647) / std::log(1.0 - 3.803723e-3);
    EXPECT_NEAR(firstZero, expected, 3.0);
}

TEST_F(LaBlockRender, FullRingsKeepTheNewestSamples) {
    for (int b = 0; b < 300; ++b) la_synth_render_block(*synth);
    EXPECT_EQ(synth->ring_fill, 8192u);
    EXPECT_EQ(synth->ring_read, (300u * 32u - 8192u) & 8191u);
}

TEST_F(LaBlockRender, DueItemsApplyAtTheirBlockAndRewrittenRampsDropTheirEvents) {
    // A fast rising ramp reaches its target within the first block.
    apply(la_kit::pitch_command(4, 0x9000));
    synth->items[0] = {0, 64, {4, 250, 0, 127}, kLaCommandRamp1, 0, 0};
    synth->item_count = 1;
    la_synth_render_block(*synth);
    EXPECT_EQ(synth->item_count, 1u) << "due at sample 64: still waiting after the first block";
    la_synth_render_block(*synth);
    EXPECT_EQ(synth->item_count, 0u);
    EXPECT_EQ(synth->bank[0].ramp[1][4].target, 250);
    // A command to the ramp issued after its event hides the event.
    synth->ramp_issue[1][4] = 125 * 1000;
    for (int b = 0; b < 8; ++b) EXPECT_EQ(la_synth_render_block(*synth).count, 0);
}

TEST_F(LaBlockRender, RampEventArrivesInTheBlockOfItsReachTime) {
    apply(la_kit::pitch_command(4, 0x9000));
    apply(la_kit::ramp_command(1, 4, 255, false, 127));
    // 255 << 18 in steps of 7512 * 64: held from sample 140, the event at 139 (and at every later block until the
    // controller writes the ramp again).
    for (int b = 0; b <= 139 / 32; ++b) {
        const LaBlockEvents events = la_synth_render_block(*synth);
        if (b != 139 / 32) {
            EXPECT_EQ(events.count, 0) << b;
            continue;
        }
        ASSERT_EQ(events.count, 1);
        EXPECT_EQ(events.events[0].key, 139u * 32 + 4);
        EXPECT_EQ(events.events[0].code, 0xE0 | 4);
        EXPECT_EQ(events.events[0].partial, 4);
    }
}

}  // namespace
