// The multi-effect modulation pair: whole-sample tap offsets that return an impulse that many calls later, and a
// second voice whose phase value puts it half a turn from the first.

#include "synth/gs88/insertion_types/modulation_pair.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using descriptor::coef;

// Both voices plain triangles of the phase (|phase| at scale 1); the taps unmodulated until a test sets a depth.
constexpr auto kTable =
    std::array{coef("lfo_1.unity", 32),        coef("lfo_1.rate", 64),         coef("lfo_1.rateLow", 0),
               coef("lfo_1.gain", -128),       coef("lfo_1.gain2", 32),        coef("lfo_1.gain3", 0),
               coef("interpTap_1.offset", 16), coef("interpTap_1.gain", 0),    coef("interpTap_1.gainLow", 0),
               coef("interpTap_1.gain2", 32),  coef("lfo_1.value", 64),        coef("lfo_1.valueLow", 0),
               coef("lfo_1.gain4", 32),        coef("lfo_1.gain5", 32),        coef("lfo_1.gain6", -128),
               coef("lfo_1.gain7", 32),        coef("lfo_1.gain8", 0),         coef("interpTap_2.offset", 16),
               coef("interpTap_2.gain", 0),    coef("interpTap_2.gainLow", 0), coef("interpTap_2.gain2", 32)};
constexpr std::array<DelayOffsetEntry, 4> kOffsets = {{{"interpTap_1.secondTapBase", 1},
                                                       {"interpTap_1.secondTapBase2", 0},
                                                       {"interpTap_2.secondTapBase", 1},
                                                       {"interpTap_2.secondTapBase2", 0}}};
constexpr ModulationPairIndex kIndex = modulationPairIndex(kTable, kOffsets, "lfo_1", "interpTap_1", "interpTap_2");

struct PairRig {
    CoefficientBlock block;
    std::unique_ptr<DelayMemory> memory = std::make_unique<DelayMemory>();
    ModulationPair pair;

    PairRig() {
        for (size_t i = 0; i < kTable.size(); ++i) block.coefficients.set(i, kTable[i].initialValue);
        for (size_t i = 0; i < kOffsets.size(); ++i) block.delayOffsets[i] = kOffsets[i].initialOffset;
    }
    void set(std::string_view name, int value) {
        for (size_t i = 0; i < kTable.size(); ++i) {
            if (name == kTable[i].name) block.coefficients.set(i, static_cast<uint8_t>(value));
        }
    }
    // The line written at offset 0 before both taps read it, as the types do.
    ModulationPairOutput step(int32_t x) {
        delayWrite(*memory, 0, sat(x));
        const ModulationPairOutput y = pair.process(block, kIndex, *memory);
        ++memory->writePosition;
        return y;
    }
};

TEST(ModulationPair, AnUnmodulatedTapAtOffset16ReturnsAnImpulse16CallsLater) {
    for (const int offset : {16, 40}) {
        PairRig rig;
        rig.set("lfo_1.gain2", 0);  // no modulation reaches the taps
        rig.set("lfo_1.gain7", 0);
        rig.set("interpTap_1.gain", 127);
        rig.set("interpTap_2.gain", 127);
        rig.set("interpTap_1.offset", offset);
        rig.set("interpTap_2.offset", offset);
        std::vector<ModulationPairOutput> y;
        for (int n = 0; n < 64; ++n) y.push_back(rig.step(n == 0 ? 0x100000 : 0));
        for (int n = 0; n < 64; ++n) {
            const int32_t expected = n == offset ? 0x100000 : 0;
            ASSERT_EQ(y[n].first, expected) << offset << " " << n;
            ASSERT_EQ(y[n].second, expected) << offset << " " << n;
        }
    }
}

TEST(ModulationPair, TheModulationMovesTheReadByFractionsOfASample) {
    // A ramp read through a tap swept by the triangle: the read lags the write by 16 samples plus the modulation.
    PairRig rig;
    rig.set("interpTap_1.gainLow", 4);  // 4/32768 of a triangle that peaks at 2^23: up to 1024/1024 sample
    std::vector<int32_t> lags;
    for (int n = 0; n < 6000; ++n) {
        const int32_t y = rig.step(n * 16).first;
        if (n > 100) lags.push_back(n - y / 16);
    }
    int shortest = lags.front(), longest = lags.front();
    for (const int32_t lag : lags) shortest = std::min(shortest, lag), longest = std::max(longest, lag);
    EXPECT_EQ(shortest, 16);
    EXPECT_EQ(longest, 17);
}

TEST(ModulationPair, TheSecondVoiceRunsHalfATurnFromTheFirst) {
    PairRig rig;
    constexpr int kPeriod = 2048;  // 2^24 / (64 x 128)
    std::vector<int32_t> first, second;
    for (int n = 0; n < 2 * kPeriod; ++n) {
        rig.pair.advance(rig.block, kIndex);
        const ModulationPairOutput m = rig.pair.modulations(rig.block, kIndex);
        first.push_back(m.first);
        second.push_back(m.second);
    }
    EXPECT_GT(*std::max_element(first.begin(), first.end()), 0x7F0000);
    for (int n = 0; n < kPeriod; ++n) ASSERT_NEAR(second[n], first[n + kPeriod / 2], 2) << n;
}

TEST(ModulationPair, RandomBlocksAndFullScaleInputStayWithin24Bits) {
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        PairRig rig;
        rig.block = testkit::randomBlock(seed);
        for (int n = 0; n < 3000; ++n) {
            const ModulationPairOutput y = rig.step(n % 2 == 0 ? testkit::kFullScale : -testkit::kFullScale);
            for (const int32_t v : {y.first, y.second}) {
                ASSERT_GE(v, kSampleMin) << seed;
                ASSERT_LE(v, kSampleMax) << seed;
            }
        }
    }
}

}  // namespace
}  // namespace gs88
