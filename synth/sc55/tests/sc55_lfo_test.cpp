/*
 * Checks the LFO at three levels: the raw wave shapes, the per-tick update with its rate limit,
 * delay and fade, and the setup that lets one voice take over the phase of another. The tables are
 * simple made-up ramps and a computed sine, so expected values can be worked out by hand. Phase is
 * a 16-bit counter that wraps once per cycle and advances before the output is taken. In the
 * sharing tests the first voice must be set up and given an active stage before the second can
 * follow it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "synth/sc55/tests/kit/sc55_generator_rig.hpp"
#include "synth/sc55/voices/sc55_lfo.hpp"

namespace {

// Entries are plain multiples of their index, so a test can predict a lookup: depth 20 is 2000 and
// depth 40 is 4000. Rate entry 0 is 0, which RateOffsetAndItsLimit relies on.
struct Tables {
    std::array<uint16_t, 256> time{};
    std::array<uint16_t, 128> depth{};
    std::array<uint16_t, 256> rate{};
    std::array<uint8_t, 130> sine{};
    Tables() {
        for (size_t i = 0; i < sine.size(); ++i) {
            // 128 steps cover half a cycle, with the peak of 255 at index 64. The LFO supplies the
            // sign for the other half.
            sine[i] = uint8_t(std::lround(255.0 * std::sin(double(i) * std::numbers::pi / 128.0)));
        }
        for (size_t i = 0; i < depth.size(); ++i) depth[i] = uint16_t(i * 100);
        for (size_t i = 0; i < rate.size(); ++i) rate[i] = uint16_t(i * 50);
        for (size_t i = 0; i < time.size(); ++i) time[i] = uint16_t(i * 256);
    }
    Sc55LfoTables view() const { return {time, depth, rate, sine}; }
};

// One generator is built on first use and shared by the tests. A test that changes its noise makes
// its own rig, so the change does not leak into others.
sc55test::GeneratorRig& rig() {
    static sc55test::GeneratorRig instance;
    return instance;
}

TEST(Sc55Lfo, ShapeCodes) {
    // Only the low four bits choose the shape; the 0x30 in the call must have no effect. Codes
    // without a shape of their own give 0, the sine.
    const uint8_t expected[16] = {0, 1, 2, 3, 0, 0, 0, 0, 4, 5, 6, 0, 0, 0, 0, 0};
    for (uint8_t code = 0; code < 16; ++code) EXPECT_EQ(sc55_lfo_shape_of(uint8_t(0x30 | code)), expected[code]);
}

TEST(Sc55Lfo, SineHasItsPeakAndPeriod) {
    const Tables t;
    Sc55Lfo lfo{};
    int crossings = 0;
    int16_t peak = 0;
    int16_t trough = 0;
    int16_t last = 0;
    for (int tick = 0; tick < 2560; ++tick) {
        ASSERT_TRUE(sc55_lfo_shape(lfo, 0, 0x100, t.sine, rig().generator()));  // 256 ticks per cycle
        // Counts sign changes, with 0 taken as positive. Ten cycles have two each; the tolerance
        // of one covers where the run begins and ends.
        if ((last < 0) != (lfo.output < 0)) ++crossings;
        last = lfo.output;
        peak = std::max(peak, lfo.output);
        trough = std::min(trough, lfo.output);
    }
    // The table peak 255 times 128.
    EXPECT_EQ(peak, 32640);
    EXPECT_EQ(trough, -32640);
    EXPECT_NEAR(crossings, 20, 1);  // ten cycles
}

TEST(Sc55Lfo, SquareAndSawtoothLimits) {
    const Tables t;
    Sc55Lfo lfo{};
    std::vector<int16_t> square;
    for (int i = 0; i < 4; ++i) {
        sc55_lfo_shape(lfo, 1, 0x4000, t.sine, rig().generator());
        square.push_back(lfo.output);
    }
    // Quarter-cycle steps visit phases 0x4000, 0x8000, 0xC000 and 0, so the output is negative
    // exactly while the top phase bit is set.
    EXPECT_EQ(square, (std::vector<int16_t>{32767, -32767, -32767, 32767}));
    lfo.phase = 0xFFFF;
    sc55_lfo_shape(lfo, 2, 1, t.sine, rig().generator());
    EXPECT_EQ(lfo.output, -32768);  // phase 0
    sc55_lfo_shape(lfo, 2, 0x7FFF, t.sine, rig().generator());
    // The sawtooth is the phase minus 0x8000: 0x7FFF gives -1.
    EXPECT_EQ(lfo.output, -1);
    EXPECT_FALSE(sc55_lfo_shape(lfo, 7, 1, t.sine, rig().generator()));
}

TEST(Sc55Lfo, TriangleSecondHalf) {
    const Tables t;
    struct Case {
        int32_t c;
        int16_t out;
    };
    // A step of 0 leaves the phase where the case puts it. The first half is 2c, limited to 32767.
    // The second half rises from 0 twice: 2c + 0x10000 below -0x4000, then 2c + 0x8000, so -2
    // gives 0x7FFC.
    const Case cases[] = {{0x4000, 32767}, {0x2000, 0x4000}, {0, 0},      {-0x6000, 0x4000},
                          {-0x4000, 0},    {-0x8000, 0},     {-2, 0x7FFC}};
    for (const Case& k : cases) {
        Sc55Lfo lfo{};
        lfo.phase = uint16_t(k.c);
        sc55_lfo_shape(lfo, 3, 0, t.sine, rig().generator());
        EXPECT_EQ(lfo.output, k.out) << k.c;
    }
}

TEST(Sc55Lfo, RandomShapesSampleAtTwiceTheRate) {
    const Tables t;
    sc55test::GeneratorRig local;
    Sc55Lfo lfo{};
    int changes = 0;
    for (int tick = 0; tick < 2560; ++tick) {
        // The multiplier is odd, so no noise value repeats within the run and each new sample can
        // be told from the one held.
        local.generator().noise = uint16_t(tick * 7919 + 1);
        const int16_t before = lfo.held;
        sc55_lfo_shape(lfo, 4, 0x100, t.sine, local.generator());
        if (lfo.held != before) ++changes;
    }
    EXPECT_EQ(changes, 20);  // the sine at this step completes ten cycles
    Sc55Lfo smooth{};
    smooth.held = 1000;
    smooth.phase = 0;
    sc55_lfo_shape(smooth, 5, 1, t.sine, local.generator());
    EXPECT_EQ(smooth.output, 80);  // moves 80 per tick toward the held value
}

TEST(Sc55Lfo, RateOffsetAndItsLimit) {
    const Tables t;
    Sc55Lfo lfo{};
    lfo.rate_index = 0;
    // The sum of rate and offset would be negative; it must stop at 0 and not wrap into a large
    // step.
    lfo.rate_offset = -20;
    ASSERT_TRUE(sc55_lfo_tick(lfo, 1, t.view(), rig().generator()));
    EXPECT_EQ(lfo.phase, 0);  // rate 0, not 10486
    lfo.rate_offset = 20000;
    ASSERT_TRUE(sc55_lfo_tick(lfo, 1, t.view(), rig().generator()));
    EXPECT_EQ(lfo.phase, 10486);
}

TEST(Sc55Lfo, DelayThenFadeIn) {
    const Tables t;
    Sc55Lfo lfo{};
    lfo.depth = {1000, -2000, 0};
    lfo.delay_rate = 0x1000;
    lfo.fade_rate = 0x4000;
    for (int i = 0; i < 15; ++i) sc55_lfo_tick(lfo, 1, t.view(), rig().generator());
    EXPECT_EQ(lfo.current[0], 0);
    sc55_lfo_tick(lfo, 1, t.view(), rig().generator());  // 16 x 0x1000: the delay is over
    // The fade begins in the same tick that ends the delay: 0x4000 is a quarter of full scale, so
    // 1000 becomes 250 and -2000 becomes -500.
    EXPECT_EQ(lfo.current[0], 250);
    EXPECT_EQ(lfo.current[1], -500);
    for (int i = 0; i < 4; ++i) sc55_lfo_tick(lfo, 1, t.view(), rig().generator());
    // Five fade steps would pass 0x10000, so the position stays at 0xFFFF. The exact full depth is
    // expected one tick later.
    EXPECT_EQ(lfo.fade_position, 0xFFFF);
    sc55_lfo_tick(lfo, 1, t.view(), rig().generator());
    EXPECT_EQ(lfo.current[1], -2000);
}

TEST(Sc55Lfo, SharedLfo1KeepsThePhaseWithItsOwnDepth) {
    const Tables t;
    auto set = std::make_unique<Sc55LfoSet>();
    for (Sc55Lfo& lfo : *set) lfo.stage = 22;  // idle voices are never sharing candidates
    Sc55LfoParams params{0x10, 80, 0x80, 10, 40, 64, 64, 64};
    // Part, instrument and group are made equal, so that voice 9 qualifies to follow voice 5.
    for (uint32_t v : {5u, 9u}) {
        (*set)[v].part = 2;
        (*set)[v].instrument = 17;
        (*set)[v].group = 1;
    }
    // The result is 1 for an LFO of its own, 2 for a shared one and 0 for refused parameters. No
    // voice is active yet, so voice 5 gets its own.
    EXPECT_EQ(sc55_lfo1_setup(5, *set, params, t.view(), rig().generator()), 1u);
    (*set)[5].stage = 0;
    for (int i = 0; i < 50; ++i) sc55_lfo_tick((*set)[5], 1, t.view(), rig().generator());
    params.depth = 0x80 | 20;  // a negative depth for the new voice
    EXPECT_EQ(sc55_lfo1_setup(9, *set, params, t.view(), rig().generator()), 2u);
    EXPECT_EQ((*set)[9].phase, (*set)[5].phase);
    // Bit 7 of the depth is its sign, and the rest is the table index: 0x80 | 20 gives -2000. The
    // phase is shared, but voice 5 keeps its own 4000.
    EXPECT_EQ((*set)[9].depth[2], -int16_t(t.depth[20]));
    EXPECT_EQ((*set)[5].depth[2], int16_t(t.depth[40]));
    (*set)[5].stage = 13;  // no longer a candidate
    EXPECT_EQ(sc55_lfo1_setup(9, *set, params, t.view(), rig().generator()), 1u);
    // One past the 7-bit range, so the setup is refused.
    params.rate_offset = 128;
    EXPECT_EQ(sc55_lfo1_setup(9, *set, params, t.view(), rig().generator()), 0u);
}

TEST(Sc55Lfo, Lfo2SharesByPartialIndex) {
    const Tables t;
    auto set = std::make_unique<Sc55LfoSet>();
    for (Sc55Lfo& lfo : *set) lfo.stage = 22;
    std::array<uint8_t, 128> source{};
    std::array<uint8_t, 92> raw{};
    raw[4] = 0x11;  // square, shared
    raw[5] = 30;
    raw[6] = 0x80;
    for (uint32_t v : {1u, 2u}) {
        (*set)[v].part = 4;
        (*set)[v].instrument = 3;
        (*set)[v].group = 0;
    }
    (*set)[2].depth = {7, 8, 9};
    EXPECT_EQ(sc55_lfo2_setup(1, *set, source, raw, t.view(), rig().generator()), 1u);
    // The source array is indexed by voice: 128 marks an LFO of its own, and any voice that shares
    // holds the number of the voice it follows.
    EXPECT_EQ(source[1], 128);
    (*set)[1].stage = 0;
    EXPECT_EQ(sc55_lfo2_setup(2, *set, source, raw, t.view(), rig().generator()), 2u);
    EXPECT_EQ(source[2], 1);
    EXPECT_EQ((*set)[2].shared, 255);
    EXPECT_EQ((*set)[2].depth[2], 9);
    EXPECT_EQ((*set)[2].shape, 1);
}

}  // namespace
