/*
 * Checks the generator's starting state, the expansion of wave images into 32-bit banks, and the
 * interpolation and ramp tables. The bank tests build a GeneratorRig from up to three images and
 * read the generator's fields directly, while the word, table and ramp tests call the functions or
 * data on their own. No samples are rendered. The wave tests depend on the packing of an image,
 * whose lowest bytes also hold the scaling exponents for its addresses.
 */
#include <gtest/gtest.h>

#include <vector>

#include "synth/sc55/generator/sc55_generator.hpp"
#include "synth/sc55/tests/kit/sc55_generator_rig.hpp"

namespace {

using sc55test::GeneratorRig;

// Sets the exponent nibble of the 16-address group holding `address`.
void setExponent(std::vector<uint8_t>& image, size_t address, uint8_t exponent) {
    // One byte holds the nibbles of two groups, so it covers 32 addresses, and bit 4 of the
    // address picks the high nibble. For 0x10010 that is the high nibble of byte 0x800; the other
    // nibble must survive.
    uint8_t& packed = image[address >> 5];
    packed = (address & 0x10) ? uint8_t((packed & 0x0F) | exponent << 4) : uint8_t((packed & 0xF0) | exponent);
}

TEST(Sc55Generator, ConstructionStartsSilentAndCold) {
    GeneratorRig rig;
    const Sc55Generator& g = rig.generator();
    EXPECT_EQ(g.wave_banks.size(), 3u);
    for (const auto& bank : g.wave_banks) EXPECT_EQ(bank.size(), kSc55WaveBankWords);
    EXPECT_EQ(g.voice_limit, 24u);
    EXPECT_EQ(g.noise, 0xFFFF);
    EXPECT_EQ(g.reported_voice, -1);
    EXPECT_EQ(g.allow_x8, 1);
    EXPECT_EQ(g.started, 0);
    EXPECT_EQ(g.effects_warm, 0);
    ASSERT_NE(g.effects, nullptr);
    EXPECT_EQ(g.effects->lfo_alternate, 1);
    for (const Sc55Voice& v : g.voices) {
        // An idle voice still points at a real word, and a mask of 0 keeps any masked position on
        // that one word.
        EXPECT_EQ(v.wave, &sc55_silent_wave_word);
        EXPECT_EQ(v.wave_mask, 0u);
    }
}

TEST(Sc55Generator, VoiceLimitIsCappedAtOneHundredTwentyEight) {
    EXPECT_EQ(GeneratorRig({}, {}, {}, 200).generator().voice_limit, 128u);
    EXPECT_EQ(GeneratorRig({}, {}, {}, 64).generator().voice_limit, 64u);
}

TEST(Sc55Generator, ShortImageLeavesTheRestOfItsBankZero) {
    std::vector<uint8_t> image(300);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 1);
    const std::vector<uint8_t> small(10, 0x44);
    GeneratorRig rig(image, small, {});
    const Sc55Generator& g = rig.generator();
    EXPECT_TRUE(std::equal(g.wave_headers[0].begin(), g.wave_headers[0].end(), image.begin()));
    // The shorter range has to come first, because this form of std::equal takes its length from
    // the first range.
    EXPECT_TRUE(std::equal(small.begin(), small.end(), g.wave_headers[1].begin()));
    for (size_t i = 10; i < 256; ++i) EXPECT_EQ(g.wave_headers[1][i], 0);
    for (size_t i = 300; i < kSc55WaveBankWords; i += 997) EXPECT_EQ(g.wave_banks[0][i], 0u);
    // The last image byte is 299 * 7 + 1 = 2094, stored as 0x2E. Its exponent is the low nibble of
    // byte 9, which holds 0x40, so the word is 46 and not zero.
    EXPECT_NE(g.wave_banks[0][299], 0u);
}

TEST(Sc55Generator, ImagesOfAnyLengthBuildWholeBanks) {
    // The lengths fall on either side of a 32-address exponent group and past the end of a whole
    // bank. With one byte, byte 0 is both the sample and its own exponent.
    for (size_t size : {size_t(1), size_t(31), size_t(33), (size_t(1) << 20) + 5}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> image(size, 0x11);
        GeneratorRig rig(image, image, image);
        for (const auto& bank : rig.generator().wave_banks) EXPECT_EQ(bank.size(), kSc55WaveBankWords);
        EXPECT_EQ(int32_t(rig.generator().wave_banks[2][0]), 0x11 * 2);  // exponent nibble 1
    }
}

TEST(Sc55Generator, WaveBytesScaleByTheirGroupExponent) {
    struct Case {
        uint8_t byte;
        uint8_t exponent;
        int32_t word;
    };
    // Exponents 0 to 10 multiply the signed byte by a power of two: 0x7F at 10 is 127 * 1024 =
    // 0x1FC00. Nibble 11 divides instead, so 0x40 becomes 64 / 32 = 2.
    const Case cases[] = {{0x7F, 10, 0x1FC00}, {0x80, 0, -128}, {0x01, 3, 8},
                          {0xFF, 10, -1024},   {0x40, 11, 2},   {0x00, 10, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.byte) << " e" << int(c.exponent));
        std::vector<uint8_t> image(0x20000, 0);
        setExponent(image, 0x10010, c.exponent);
        image[0x10013] = c.byte;
        EXPECT_EQ(int32_t(sc55_wave_words(image)[0x10013]), c.word);
    }
}

TEST(Sc55Generator, AddedBanksAreCutOrExtendedToOneMebiword) {
    GeneratorRig rig;
    std::vector<uint32_t> large(size_t(1) << 21, 7);
    sc55_generator_add_wave_bank(rig.generator(), std::move(large));
    sc55_generator_add_wave_bank(rig.generator(), std::vector<uint32_t>(10, 5));
    const auto& banks = rig.generator().wave_banks;
    // The rig already made three banks, so the added ones land at 3 and 4. The size is asserted
    // before they are indexed.
    ASSERT_EQ(banks.size(), 5u);
    EXPECT_EQ(banks[3].size(), kSc55WaveBankWords);
    EXPECT_EQ(banks[4].size(), kSc55WaveBankWords);
    EXPECT_EQ(banks[4][9], 5u);
    EXPECT_EQ(banks[4][10], 0u);
}

TEST(Sc55InterpTable, RowsHoldTheKernelsCumulativeWeights) {
    // Read as running sums out of 4096, row 64 splits into weights 106, 1942, 1942 and 106, the
    // symmetric midpoint between two samples.
    const Sc55InterpRow expected[3] = {{3392, 709, 5}, {3990, 2048, 106}, {4091, 3371, 689}};
    EXPECT_EQ(sc55_interp_table[0], expected[0]);
    EXPECT_EQ(sc55_interp_table[64], expected[1]);
    EXPECT_EQ(sc55_interp_table[127], expected[2]);
    // The weights move smoothly toward the later samples as the fraction grows.
    for (size_t i = 1; i < 128; ++i) {
        EXPECT_GE(sc55_interp_table[i][0], sc55_interp_table[i - 1][0]);
        EXPECT_GE(sc55_interp_table[i][1], sc55_interp_table[i - 1][1]);
        EXPECT_GE(sc55_interp_table[i][2], sc55_interp_table[i - 1][2]);
    }
}

TEST(Sc55Ramp, ControlWordsDecodeToTheirRates) {
    struct Case {
        uint16_t control;
        int32_t target;
        int32_t step;
        uint8_t shift;
        uint8_t tick_mask;
        uint8_t linear;
    };
    // The target is the high byte times 0x800, so 0xFF gives 0x7F800. In the rows with a nonzero
    // low nibble n, the step is 0x2000 + n * 0x200: 6 gives 0x2C00. The last two rows differ only
    // in bit 4, which moves the tick mask from 63 to 127.
    const Case cases[] = {
        {0x8000, 0x40000, 0x0000, 9, 0, 1},   {0xFFAF, 0x7F800, 0x3E00, 0, 0, 1}, {0x00B6, 0x00000, 0x2C00, 4, 0, 0},
        {0x40D3, 0x20000, 0x2600, 7, 15, 0},  {0x10C2, 0x08000, 0x2400, 8, 3, 0}, {0x20E5, 0x10000, 0x2A00, 5, 63, 0},
        {0x20F5, 0x10000, 0x2A00, 5, 127, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.control);
        Sc55Ramp ramp{};
        sc55_ramp_set_control(ramp, c.control);
        EXPECT_EQ(ramp.control, c.control);
        EXPECT_EQ(ramp.target, c.target);
        EXPECT_EQ(ramp.step, c.step);
        EXPECT_EQ(ramp.shift, c.shift);
        EXPECT_EQ(ramp.tick_mask, c.tick_mask);
        EXPECT_EQ(ramp.linear, c.linear);
    }
}

}  // namespace
