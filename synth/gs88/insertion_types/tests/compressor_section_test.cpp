// The multi-effect compressor: the gain that a loud input sets already acts on that input when the delay line hands
// it on 32 calls later, and an offset with a negative high byte sends every silent call down the decay branch.

#include "synth/gs88/insertion_types/compressor_section.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using descriptor::coef;
using testkit::firstDeparture;

// The guitar multis' compressor with unit gain through the line: gain_2 (8/32) undoes the gain's scale of 4, the
// fir's 2 + 2 and the chain's 2 x 16/128 multiply by one.
constexpr auto kTable = std::array{coef("delayWrite_1.gain", 32),
                                   coef("envelope_1.gain", 32),
                                   coef("envelope_1.gain2", -128),
                                   coef("envelope_1.gain3", 32),
                                   coef("envelope_1.gain3Low", 0),
                                   coef("envelope_1.gain4", 127),
                                   coef("envelope_1.offset", -3),
                                   coef("envelope_1.offsetLow", 249),
                                   coef("envelope_1.offset2", 64),
                                   coef("envelope_1.gain5", -128),
                                   coef("envelope_1.gain6", -128),
                                   coef("envelope_1.offset3", 127),
                                   coef("envelope_1.offset3Low", 255),
                                   coef("iir1_1.b0", 42),
                                   coef("iir1_1.a1", 86),
                                   coef("gain_2.gain", 8),
                                   coef("gain_2.gainLow", 0),
                                   coef("fir_1.gain", 64),
                                   coef("fir_1.gain2", 64),
                                   coef("gainChain_1.gain", 32),
                                   coef("gainChain_1.gain2", 32),
                                   coef("mix_2.gain", 0),
                                   coef("mix_2.gain2", 32)};
constexpr std::array<DelayOffsetEntry, 2> kOffsets = {
    {{"delayTap_1.tapPosition", 12320}, {"delayWrite_1.writePosition", 12288}}};
constexpr CompressorIndex kIndex = compressorIndex(kTable, kOffsets);

struct CompressorRig {
    CoefficientBlock block;
    std::unique_ptr<DelayMemory> memory = std::make_unique<DelayMemory>();
    CompressorSection section;

    CompressorRig() {
        for (size_t i = 0; i < kTable.size(); ++i) block.coefficients.set(i, kTable[i].initialValue);
        for (size_t i = 0; i < kOffsets.size(); ++i) block.delayOffsets[i] = kOffsets[i].initialOffset;
    }
    void set(std::string_view name, int value) {
        for (size_t i = 0; i < kTable.size(); ++i) {
            if (name == kTable[i].name) block.coefficients.set(i, static_cast<uint8_t>(value));
        }
    }
    int32_t step(int32_t e) {
        const int32_t m = section.process(block, kIndex, *memory, e, e);
        ++memory->writePosition;
        return m;
    }
    void silence(int calls) {
        for (int n = 0; n < calls; ++n) {
            section.advanceSilence(block, kIndex);
            ++memory->writePosition;
        }
    }
    // The output of a step from silence to a loud constant, after the envelope has recovered in silence.
    std::vector<int32_t> loudStep(size_t quiet) {
        silence(4000);
        std::vector<int32_t> y;
        for (size_t n = 0; n < quiet + 200; ++n) y.push_back(step(n < quiet ? 0 : 0x100000));
        return y;
    }
};

TEST(CompressorSection, TheGainFromTheCurrentSampleActsOnTheWordWritten32CallsEarlier) {
    constexpr size_t kQuiet = 100;
    CompressorRig compressed;
    CompressorRig open;
    open.set("envelope_1.gain4", 0);  // the level never crosses the threshold: no reduction
    const auto y = compressed.loudStep(kQuiet);
    const auto reference = open.loudStep(kQuiet);
    EXPECT_EQ(firstDeparture(reference, 0), kQuiet + 32);
    ASSERT_EQ(firstDeparture(y, 0), kQuiet + 32);
    // The uncompressed path passes the step at unit gain (the fir's first sample is half of it).
    EXPECT_NEAR(reference[kQuiet + 33], 0x100000, 0x1000);
    // The loud word comes out of the line with the gain already down.
    EXPECT_LT(std::abs(y[kQuiet + 32]), reference[kQuiet + 32] / 2);
    EXPECT_LT(std::abs(y[kQuiet + 60]), reference[kQuiet + 60] / 4);
}

TEST(CompressorSection, AnOffsetWithNegativeHighByteMakesEverySilentCallDecay) {
    // From a zero envelope only the decay branch, which adds the decay offset, moves it; the attack branch scales it.
    for (const int offset : {-128, -3, -1}) {
        for (const int offsetLow : {0, 249, 255}) {
            SCOPED_TRACE(testing::Message() << offset << ", " << offsetLow);
            CompressorRig rig;
            rig.set("envelope_1.offset", offset);
            rig.set("envelope_1.offsetLow", offsetLow);
            rig.set("envelope_1.offset3", 0);
            rig.set("envelope_1.offset3Low", 64);  // 8 per call
            rig.silence(100);
            EXPECT_EQ(rig.section.envelope(), 800);
        }
    }
    for (const int offset : {0, 1, 127}) {
        CompressorRig rig;
        rig.set("envelope_1.offset", offset);
        rig.silence(100);
        EXPECT_EQ(rig.section.envelope(), 0) << offset;
    }
}

TEST(CompressorSection, SilenceAdvancesTheEnvelopeAndGainAsAZeroInputDoes) {
    CompressorRig heard;
    CompressorRig silent;
    for (int n = 0; n < 3000; ++n) {
        heard.step(0);
        silent.silence(1);
    }
    EXPECT_GT(heard.section.gain(), 0x400000);
    EXPECT_EQ(heard.section.envelope(), silent.section.envelope());
    EXPECT_EQ(heard.section.gain(), silent.section.gain());
    EXPECT_TRUE(heard.section.isSilent());
}

TEST(CompressorSection, RandomBlocksAndFullScaleInputStayWithin24Bits) {
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        CompressorRig rig;
        rig.block = testkit::randomBlock(seed);
        for (int n = 0; n < 3000; ++n) {
            const int32_t m = rig.step(n % 3 == 0 ? testkit::kFullScale : -testkit::kFullScale);
            ASSERT_GE(m, kSampleMin) << seed;
            ASSERT_LE(m, kSampleMax) << seed;
            if (n % 100 == 0) rig.silence(1);
        }
    }
}

}  // namespace
}  // namespace gs88
