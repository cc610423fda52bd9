// Rhodes Multi (04 06): the sign-selected square, the vca's cross term in silence, the left path a call behind the
// right one, and the tremolo's square moving both amplitudes between the two levels it selects.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "synth/gs88/insertion_types/insertion_blocks.hpp"
#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& rhodesMulti() {
    return findInsertionType(0x04, 0x06);
}

using Settings = std::vector<std::pair<std::string, int>>;

void apply(Rig& rig, const Settings& settings) {
    for (const auto& [name, value] : settings) rig.set(name, value);
}

// A product of exactly 0 counts as not negative.
TEST(RhodesMulti, SquareTakesValue2UnlessTheProductIsNegative) {
    Rig rig(rhodesMulti());
    rig.set("lfo_3.gain4", 1);
    rig.set("lfo_3.value", -20);
    rig.set("lfo_3.value2", 30);
    const int16_t gain = rig.index("lfo_3.gain4");
    const int16_t value = rig.index("lfo_3.value");
    const int16_t value2 = rig.index("lfo_3.value2");
    struct Case {
        int32_t v;
        int32_t level;
    };
    for (const Case c : {Case{-1, -20 << 17}, Case{0, 30 << 17}, Case{1, 30 << 17}, Case{-0x800000, -20 << 17}}) {
        EXPECT_EQ(signSelectedLevel(rig.block, gain, value, value2, c.v), c.level) << c.v;
    }
}

// Silence leaves only the vca's cross term on the left: the rounding offset alone with the descriptor's coefficient
// 0, the right amplitude weighted by the coefficient otherwise.
TEST(RhodesMulti, SilentLeftOutputCarriesTheVcasCrossTerm) {
    Rig rig(rhodesMulti());
    EXPECT_EQ(rig.silence().left, 128);
    EXPECT_EQ(rig.silence().right, 128);
    apply(rig, {{"vca_1.coefficient", 64}, {"lfo_3.offset6", 16}, {"mix_12.gain2", 32}});
    const int32_t left = rig.silence().left;
    EXPECT_GT(left, 128 + 0x1000);
    EXPECT_EQ(rig.silence().right, 128);
    EXPECT_TRUE(rig.isIdle());
}

// The enhancers pass their DC-blocked inputs; the outputs carry only the phaser, each through its path's mix.
const Settings kPhaserOnly = {
    {"gainChain_1.gain", 32}, {"gainChain_2.gain", 32}, {"mix_5.gain", 0},    {"mix_6.gain", 0},   {"mix_5.gain2", 32},
    {"mix_6.gain2", 32},      {"mix_9.gain", 127},      {"mix_10.gain", 127}, {"mix_11.gain", 32}, {"mix_12.gain", 32}};

TEST(RhodesMulti, LeftImpulseReachesThePhaserOneCallAfterARightOne) {
    auto firstLeft = [](bool leftInput) {
        Rig rig(rhodesMulti());
        apply(rig, kPhaserOnly);
        const auto pulse = impulse(0x400000, 200);
        const std::vector<int32_t> none(200, 0);
        const auto y = lefts(leftInput ? rig.run(pulse, none) : rig.run(none, pulse));
        return firstDeparture(y, rig.silence().left);
    };
    const size_t fromRight = firstLeft(false);
    ASSERT_LT(fromRight, 200u);
    EXPECT_EQ(firstLeft(true), fromRight + 1);
}

// The square weight alone: sq is value << 17 or value2 << 17 by the sign of the shifted triangle, a square at the
// tremolo LFO's rate (rate 16: 2^24 / 2048 = 8192 calls a turn); sw smooths it, and with unit weights on the
// right amplitude the level follows it, full and half by value 64 and value2 32.
TEST(RhodesMulti, TremoloSquareMovesTheAmplitudeBetweenItsTwoLevels) {
    Rig rig(rhodesMulti());
    apply(rig, kPhaserOnly);
    apply(rig, {{"mix_6.gain", 32},
                {"mix_6.gain2", 0},
                {"lfo_3.rate", 16},
                {"lfo_3.value", 64},
                {"lfo_3.value2", 32},
                {"lfo_3.gain7", 32},
                {"lfo_3.gain13", 127},
                {"lfo_3.gain15", 127},
                {"lfo_3.offset4", 0},
                {"mix_11.gain", 0},
                {"mix_11.gain2", 32}});
    constexpr size_t kTurn = 8192;
    const auto y = rights(rig.run(sine(1000.0, 0x400000, 4 * kTurn)));
    const auto levels = windowLevels(y, 512, rig.silence().right);
    // Each half turn is 8 windows; the first and last of each may hold the switch and sw's settling.
    std::vector<double> halves;
    for (size_t h = 1; h < 8; ++h) {
        double sum = 0;
        for (size_t w = 1; w < 7; ++w) sum += levels[h * 8 + w];
        halves.push_back(sum / 6);
    }
    for (size_t h = 0; h + 1 < halves.size(); ++h) {
        const double ratio = halves[h] > halves[h + 1] ? halves[h] / halves[h + 1] : halves[h + 1] / halves[h];
        EXPECT_NEAR(ratio, 2.0, 0.06) << h;
        if (h + 2 < halves.size()) {
            EXPECT_NEAR(halves[h] / halves[h + 2], 1.0, 0.02) << h;
        }
    }
}

}  // namespace
}  // namespace gs88
