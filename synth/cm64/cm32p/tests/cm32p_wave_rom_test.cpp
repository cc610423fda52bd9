/*
 * Checks that wave ROM dumps come out in natural order, and that a card image is accepted only
 * when its digest is registered and its size fits. Single marked bytes trace the address lines,
 * uniform dumps trace the data lines, and a round trip through the kit's scrambler covers both at
 * once. The card tests take natural() as their reference, so they rest on the tests before them.
 */
#include "synth/cm64/cm32p/roms/cm32p_wave_rom.hpp"

#include <gtest/gtest.h>

#include "synth/cm64/cm32p/tests/kit/cm32p_rom_builder.hpp"

namespace {

std::vector<uint8_t> natural(std::span<const uint8_t> dump) {
    return cm32p_descramble_wave_rom(dump, kCm32pWaveAddressLines);
}

TEST(Cm32pWaveRom, EachNaturalAddressLineComesFromItsDumpLine) {
    for (int k = 0; k < 19; ++k) {
        SCOPED_TRACE(k);
        // Mark the dump byte at the single-bit address of the source line; it must land at 1 << k.
        std::vector<uint8_t> dump(kCm32pWaveRomSize, 0x00);
        // 0xFF and 0x00 survive the reordering of data lines unchanged, so this test sees the
        // address lines alone.
        dump[size_t(1) << cm32p_kit::kWaveAddressSource[k]] = 0xFF;
        const std::vector<uint8_t> out = natural(dump);
        EXPECT_EQ(out[size_t(1) << k], 0xFF);
        EXPECT_EQ(std::count(out.begin(), out.end(), 0xFF), 1);
    }
}

TEST(Cm32pWaveRom, CombinedAddressesGatherTheirDumpLines) {
    struct Case {
        uint32_t natural_address;
        uint32_t dump_address;
    };
    // Worked by hand from the line order: bits 0 and 1 come from 0 and 5, bits 9 and 10 from 13 and 9, bits 14
    // to 16 from 16, 14 and 15.
    constexpr Case cases[] = {{0x00003, 0x00021}, {0x00600, 0x02200}, {0x1C000, 0x1C000}, {0x7FFFF, 0x7FFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.natural_address);
        std::vector<uint8_t> dump(kCm32pWaveRomSize, 0x00);
        dump[c.dump_address] = 0xFF;
        EXPECT_EQ(natural(dump)[c.natural_address], 0xFF);
    }
}

TEST(Cm32pWaveRom, EachDataLineMovesToItsNaturalBit) {
    struct Case {
        uint8_t dump_byte;
        uint8_t natural_byte;
    };
    constexpr Case cases[] = {{0x40, 0x01}, {0x10, 0x02}, {0x01, 0x04}, {0x20, 0x08}, {0x08, 0x10},
                              {0x80, 0x20}, {0x04, 0x40}, {0x02, 0x80}, {0x41, 0x05}, {0x00, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.dump_byte));
        // With the same byte everywhere the address order cannot matter, so index 12345 is
        // arbitrary. For 0x41, bit 6 moves to bit 0 and bit 0 to bit 2, giving 0x05.
        const std::vector<uint8_t> dump(kCm32pWaveRomSize, c.dump_byte);
        EXPECT_EQ(natural(dump)[12345], c.natural_byte);
    }
    EXPECT_EQ(natural(std::vector<uint8_t>(kCm32pWaveRomSize, 0xFF)), std::vector<uint8_t>(kCm32pWaveRomSize, 0xFF));
}

TEST(Cm32pWaveRom, ScrambleAndDescrambleRoundTrip) {
    const std::vector<uint8_t> image = cm32p_kit::random_bytes(kCm32pWaveRomSize, 3);
    const std::vector<uint8_t> dump = cm32p_kit::scramble_wave_rom(image);
    // Without this check the round trip would also pass if both directions left the bytes alone.
    EXPECT_NE(dump, image);
    EXPECT_EQ(natural(dump), image);
}

TEST(Cm32pWaveRom, ShortDumpReadsErasedBeyondItsEnd) {
    const std::vector<uint8_t> dump(1024, 0x00);
    const std::vector<uint8_t> out = natural(dump);
    ASSERT_EQ(out.size(), kCm32pWaveRomSize);
    size_t zeros = 0;
    for (uint32_t i = 0; i < kCm32pWaveRomSize; ++i) {
        uint32_t source = 0;
        // Gathers the dump address that natural address i reads from, which decides whether it
        // falls inside the 1024 bytes given.
        for (int k = 0; k < 19; ++k) source |= ((i >> k) & 1u) << cm32p_kit::kWaveAddressSource[k];
        EXPECT_EQ(out[i], source < dump.size() ? 0x00 : 0xFF);
        zeros += out[i] == 0;
    }
    // The line order is a permutation, so each dump byte is read exactly once and the 1024 zeros
    // are scattered, not lost or doubled.
    EXPECT_EQ(zeros, dump.size());
    EXPECT_EQ(natural({}).size(), kCm32pWaveRomSize);
}

TEST(Cm32pCardCheck, KnownCardsAreRepeatedAcrossTheAddressSpaceAndDescrambled) {
    const std::vector<uint8_t> full = cm32p_kit::random_bytes(kCm32pWaveRomSize, 10);
    const std::vector<uint8_t> quarter = cm32p_kit::random_bytes(kCm32pWaveRomSize / 4, 11);
    const std::vector<uint8_t> odd = cm32p_kit::random_bytes(300000, 12);
    // The digests cover the cards as supplied, before any repetition, and stay registered until
    // this object goes out of scope.
    cm32p_kit::ScopedCardDigests seam({full, quarter, odd});

    EXPECT_EQ(cm32p_check_card(full), natural(full));
    std::vector<uint8_t> repeated;
    while (repeated.size() < kCm32pWaveRomSize) repeated.insert(repeated.end(), quarter.begin(), quarter.end());
    EXPECT_EQ(cm32p_check_card(quarter), natural(repeated));
    std::vector<uint8_t> cut = odd;
    // The last copy is cut at the end of the space: 524288 - 300000 leaves 224288 bytes of the
    // second one.
    cut.insert(cut.end(), odd.begin(), odd.begin() + (kCm32pWaveRomSize - odd.size()));
    EXPECT_EQ(cm32p_check_card(odd), natural(cut));
}

TEST(Cm32pCardCheck, UnknownEmptyAndOversizedImagesAreRejected) {
    std::vector<uint8_t> tooLong = cm32p_kit::random_bytes(kCm32pWaveRomSize + 1, 20);
    // Its digest is registered, so only the extra byte can cause the rejection.
    cm32p_kit::ScopedCardDigests seam({tooLong});
    EXPECT_TRUE(cm32p_check_card(tooLong).empty());
    EXPECT_TRUE(cm32p_check_card({}).empty());
    EXPECT_TRUE(cm32p_check_card(cm32p_kit::random_bytes(4096, 21)).empty());
}

}  // namespace
