#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "synth/sc55/generator/sc55_effects.hpp"

namespace {

// Drives the unit sample by sample as the generator does: the position moves down one per sample.
class Sc55EffectsTest : public testing::Test {
protected:
    Sc55EffectsTest() : unit_(std::make_unique<Sc55Effects>()) { sc55_effects_reset(*unit_); }

    void coefficient(size_t index, uint16_t word) { unit_->coefficients[index] = sc55_decode_effect_coefficient(word); }

    void step(float reverbIn, float chorusIn, uint8_t warm = 1) {
        position_ = (position_ - 1) & 0x3FFF;
        sc55_effects_process(*unit_, kSc55EffectsStarted | position_, warm, reverbIn, chorusIn, a_, b_);
    }

    float& at(uint32_t offset) { return unit_->delay[(offset + position_) & 0x3FFF]; }
    // The cell that `offset` names during the next step.
    float& next(uint32_t offset) { return unit_->delay[(offset + position_ - 1) & 0x3FFF]; }

    // Parks every offset where nothing written in a short test reaches: values only drift upward.
    void parkOffsets() {
        for (size_t i = 0; i < kSc55EffectOffsets; ++i) unit_->offsets[i] = uint16_t(i);
    }

    std::unique_ptr<Sc55Effects> unit_;
    uint32_t position_ = 0;
    Sc55EffectSet a_{};
    Sc55EffectSet b_{};
};

TEST(Sc55EffectCoefficient, DecodesBothBytesInThirtySeconds) {
    const Sc55EffectCoefficient c = sc55_decode_effect_coefficient(0x8020);
    EXPECT_EQ(c.k, -4.0f);
    EXPECT_EQ(c.k_half, -2.0f);
    EXPECT_EQ(c.g, 1.0f);
    EXPECT_EQ(c.enabled, 1);
    const Sc55EffectCoefficient d = sc55_decode_effect_coefficient(0x7F4F);
    EXPECT_EQ(d.k, 3.96875f);
    EXPECT_EQ(d.g, 79.0f / 32.0f);
    EXPECT_EQ(d.enabled, 0);
}

TEST_F(Sc55EffectsTest, ZeroCoefficientsGiveSilenceAndWriteOnlyZeros) {
    for (size_t i = 0; i < kSc55EffectOffsets; ++i) unit_->offsets[i] = uint16_t(i * 700);
    for (int n = 0; n < 2000; ++n) {
        step(float((n * 7919) % 20000 - 10000), 3000.0f);
        for (size_t i = 0; i < kSc55EffectOutputs; ++i) {
            ASSERT_EQ(a_[i], 0.0f);
            ASSERT_EQ(b_[i], 0.0f);
        }
    }
    for (float v : unit_->delay) ASSERT_EQ(v, 0.0f);
}

TEST_F(Sc55EffectsTest, ChorusInputFilterHalvesAndStoresAtItsOffset) {
    parkOffsets();
    unit_->offsets[21] = 0x3800;
    coefficient(1, 0x0020);  // k = 0, g = 1.0
    step(0.0f, 1000.0f);
    EXPECT_EQ(unit_->chorus_in_state, 500.0f);
    EXPECT_EQ(at(0x3800), 500.0f);
}

TEST_F(Sc55EffectsTest, StoredValuesClampToTwentyBits) {
    parkOffsets();
    unit_->offsets[21] = 0x3800;
    coefficient(1, 0x0020);
    step(0.0f, 4.0e6f);
    EXPECT_EQ(at(0x3800), 524287.0f);
    EXPECT_EQ(unit_->chorus_in_state, 524287.0f);
    step(0.0f, -4.0e6f);
    EXPECT_EQ(at(0x3800), -524288.0f);
}

TEST_F(Sc55EffectsTest, ChorusTapsAtPhaseZeroReadWholeSamples) {
    parkOffsets();
    coefficient(9, 0x2000);   // tap A to the left output, x1
    coefficient(11, 0x2000);  // tap B to the left output, x1
    unit_->lfo_low = 1000;
    unit_->lfo_high = 1100;
    unit_->lfo_position = 1040;
    unit_->tap_a = 1060;
    unit_->tap_b = 1040;
    const uint32_t next = (position_ - 1) & 0x3FFF;
    for (uint32_t k = 1000; k < 1200; ++k) unit_->delay[(k + next) & 0x3FFF] = float(k);
    step(0.0f, 0.0f);
    EXPECT_EQ(a_[2], 1061.0f);
    EXPECT_EQ(a_[4], 1040.0f);
}

TEST_F(Sc55EffectsTest, ModulationTurnsAtTheEndOfATriangleAndJumpsInASaw) {
    for (uint8_t alternate : {1, 0}) {
        SCOPED_TRACE(int(alternate));
        sc55_effects_reset(*unit_);
        unit_->lfo_alternate = alternate;
        unit_->lfo_low = 100;
        unit_->lfo_high = 103;
        unit_->lfo_position = 100;
        unit_->lfo_rate = 0x4000;  // one position step per sample
        std::vector<uint32_t> positions;
        for (int n = 0; n < 9; ++n) {
            step(0.0f, 0.0f);
            positions.push_back(unit_->lfo_position);
        }
        const std::vector<uint32_t> triangle = {101, 102, 103, 103, 102, 101, 100, 100, 101};
        const std::vector<uint32_t> saw = {101, 102, 103, 100, 101, 102, 103, 100, 101};
        EXPECT_EQ(positions, alternate ? triangle : saw);
        EXPECT_EQ(unit_->tap_b, uint16_t(unit_->lfo_position));
        EXPECT_EQ(unit_->tap_a, uint16_t(203 - unit_->lfo_position));
    }
}

TEST_F(Sc55EffectsTest, ModulationPositionHoldsWhileCold) {
    unit_->lfo_low = 100;
    unit_->lfo_high = 103;
    unit_->lfo_position = 100;
    unit_->lfo_rate = 0x2000;
    for (int n = 0; n < 10; ++n) step(0.0f, 0.0f, 0);
    EXPECT_EQ(unit_->lfo_position, 100u);
    EXPECT_EQ(unit_->lfo_phase, 0);
}

TEST_F(Sc55EffectsTest, LeftTapsDelayTheReverbInputByTheirOffsets) {
    parkOffsets();
    unit_->offsets[0] = 100;
    for (size_t i = 1; i <= 12; ++i) unit_->offsets[i] = uint16_t(9000 + i);
    unit_->offsets[13] = 200;
    unit_->offsets[14] = 350;
    unit_->offsets[15] = 500;
    unit_->offsets[16] = 800;
    coefficient(0, 0x0040);  // input filter: y = in
    coefficient(3, 0x4000);  // first diffuser term passes y, the stages are plain delays
    coefficient(7, 0x2000);  // left reverb output x1
    std::vector<int> echoes;
    for (int n = 0; n < 1000; ++n) {
        step(n == 0 ? 1000.0f : 0.0f, 0.0f);
        if (a_[0] != 0.0f) {
            EXPECT_EQ(a_[0], 1000.0f);
            echoes.push_back(n);
        }
    }
    EXPECT_EQ(echoes, (std::vector<int>{100, 250, 400, 700}));
}

TEST_F(Sc55EffectsTest, CoincidingOffsetsSeeWritesInTheDevicesOrder) {
    // The second loop's damping reads its end after the diffuser input is written, the first loop's before.
    parkOffsets();
    unit_->offsets[0] = unit_->offsets[8] = unit_->offsets[12] = 500;
    coefficient(0, 0x0040);  // y = in
    coefficient(3, 0x4000);  // q0 = y
    coefficient(5, 0x0040);  // damping states follow the loop ends
    coefficient(6, 0x0040);
    step(1000.0f, 0.0f);
    EXPECT_EQ(unit_->damp1_state, 0.0f);
    EXPECT_EQ(unit_->damp2_state, 1000.0f);

    // Chorus tap A reads its own cell after loop 1's output is stored there; tap B reads its neighbour
    // before loop 2's middle is stored there.
    sc55_effects_reset(*unit_);
    parkOffsets();
    unit_->offsets[6] = 250;
    unit_->offsets[7] = 300;
    unit_->offsets[10] = 600;
    unit_->offsets[11] = 650;
    coefficient(2, 0x2020);   // k = g = 1.0
    coefficient(9, 0x2000);   // tap A to the left output
    coefficient(11, 0x2000);  // tap B to the left output
    unit_->lfo_backward = 1;  // at phase 0 this weighs tap A's own cell and tap B's neighbour only
    unit_->tap_a = 300;
    unit_->tap_b = 599;
    next(250) = 800.0f;  // loop 1: c1 = 800, e1 = 400, stored at 300
    next(600) = 123.0f;  // loop 2: c2 = 100 + 123, stored at 600
    next(650) = 200.0f;
    step(0.0f, 0.0f);
    EXPECT_EQ(a_[2], 400.0f);
    EXPECT_EQ(a_[4], 123.0f);
    EXPECT_EQ(at(600), 223.0f);
}

TEST_F(Sc55EffectsTest, FeedbackLoopDecaysByHalfTheGainEachRound) {
    for (float gain : {1.0f, 1.5f}) {
        SCOPED_TRACE(gain);
        sc55_effects_reset(*unit_);
        parkOffsets();
        unit_->offsets[0] = 100;
        unit_->offsets[1] = unit_->offsets[2] = unit_->offsets[3] = 150;
        unit_->offsets[4] = 200;
        unit_->offsets[5] = unit_->offsets[6] = unit_->offsets[7] = 250;
        unit_->offsets[8] = 500;  // a 300-sample loop
        unit_->offsets[9] = unit_->offsets[10] = unit_->offsets[11] = unit_->offsets[12] = 16000;
        unit_->offsets[13] = 200;  // the left output watches the loop's input
        coefficient(0, 0x0040);
        coefficient(3, 0x4000);
        coefficient(5, 0x0040);  // damping filter passes the loop's end
        coefficient(7, 0x2000);
        // A settled ramp: fb = signed(current >> 8) / 32.
        const uint16_t target = uint16_t(gain * 64);
        unit_->feedback_ramp = {uint16_t(target << 8 | 0x0A), uint16_t(target << 7)};
        std::vector<float> peaks;
        for (int n = 0; n < 1500; ++n) {
            step(n == 0 ? 100000.0f : 0.0f, 0.0f);
            if (a_[0] != 0.0f) {
                EXPECT_EQ((n - 100) % 300, 0) << n;
                peaks.push_back(a_[0]);
            }
        }
        ASSERT_EQ(peaks.size(), 5u);
        for (size_t i = 1; i < peaks.size(); ++i) EXPECT_FLOAT_EQ(peaks[i] / peaks[i - 1], 0.5f * gain);
    }
}

TEST(Sc55EffectsRamp, FastFallDecaysBySixteenthsTowardZero) {
    Sc55EffectRamp ramp{0x00B6, 0x7000};
    uint32_t tick = 0x3FFF;
    double previous = ramp.current;
    for (int n = 0; n < 60; ++n) {
        sc55_effects_ramp(ramp, kSc55EffectsStarted | tick, 1);
        tick = (tick - 1) & 0x3FFF;
        if (previous > 256) {
            EXPECT_NEAR(ramp.current / previous, 15.0 / 16.0, 0.01) << n;
        }
        previous = ramp.current;
    }
    EXPECT_LT(ramp.current, 0x7000 * std::pow(15.0 / 16.0, 55));
    Sc55EffectRamp cold{0x00B6, 0x7000};
    sc55_effects_ramp(cold, 0x1234, 1);
    EXPECT_EQ(cold.current, 0x7000);
}

TEST(Sc55EffectsRamp, GatedRateMovesOnItsTicksOnlyOnceWarm) {
    for (uint8_t warm : {1, 0}) {
        SCOPED_TRACE(int(warm));
        Sc55EffectRamp ramp{0x80C2, 0};  // exponential, gated to ticks with t & 3 = 0
        int moves = 0;
        for (uint32_t n = 0; n < 64; ++n) {
            const uint32_t tick = (0x3FFF - n) & 0x3FFF;
            const uint16_t before = ramp.current;
            sc55_effects_ramp(ramp, kSc55EffectsStarted | tick, warm);
            if (ramp.current != before) {
                ++moves;
                if (warm) {
                    EXPECT_EQ(tick & 3, 0u) << n;
                }
            }
        }
        EXPECT_EQ(moves, warm ? 16 : 64);
    }
}

TEST(Sc55EffectsRamp, LinearRiseStopsAtItsTarget) {
    Sc55EffectRamp ramp{0x400A, 0};
    int samples = 0;
    while (ramp.current != 0x40 << 7 && samples < 40000) {
        sc55_effects_ramp(ramp, kSc55EffectsStarted | uint32_t(samples & 0x3FFF), 1);
        ++samples;
    }
    EXPECT_EQ(ramp.current, 0x40 << 7);
    EXPECT_GT(samples, 1);
    for (int n = 0; n < 50; ++n) sc55_effects_ramp(ramp, kSc55EffectsStarted | uint32_t(n), 1);
    EXPECT_EQ(ramp.current, 0x40 << 7);
}

}  // namespace
