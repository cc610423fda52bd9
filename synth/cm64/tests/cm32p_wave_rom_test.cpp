/*
 * Checks the reordering of a wave ROM dump's address and data lines into natural order, and the
 * card check built on top of it. Single-line patterns test the address and data permutations
 * apart, and a random image tests them together. Short dumps are padded with 0xFF, whereas a known
 * card is repeated to fill the address space before it is descrambled. The card check reports
 * rejection by returning an empty vector.
 */
#include "synth/cm64/cm32p_wave_rom.hpp"

#include <gtest/gtest.h>

#include "synth/cm64/tests/cm64_test_kit.hpp"

namespace {

std::vector<uint8_t> natural(std::span<const uint8_t> dump) {
    return cm32p_descramble_wave_rom(dump, kCm32pWaveAddressLines);
}

TEST(Cm32pWaveRom, EachNaturalAddressLineComesFromItsDumpLine) {
    for (int k = 0; k < 19; ++k) {
        SCOPED_TRACE(k);
        // Mark the dump byte at the single-bit address of the source line; it must land at 1 << k.
        std::vector<uint8_t> dump(kCm32pWaveRomSize, 0x00);
        // 0xFF and 0x00 look the same however the data bits are reordered, so only the address
        // permutation can affect the result.
        dump[size_t(1) << kCm32pWaveAddressLines[k]] = 0xFF;
        const std::vector<uint8_t> out = natural(dump);
        EXPECT_EQ(out[size_t(1) << k], 0xFF);
        EXPECT_EQ(std::count(out.begin(), out.end(), 0xFF), 1);
    }
}

TEST(Cm32pWaveRom, EachDataLineMovesToItsNaturalBit) {
    for (int bit = 0; bit < 8; ++bit) {
        SCOPED_TRACE(bit);
        const std::vector<uint8_t> dump(kCm32pWaveRomSize, uint8_t(1 << kCm32pWaveDataLines[bit]));
        // Every byte of the dump is equal, so the address permutation has no effect and any index
        // would do.
        EXPECT_EQ(natural(dump)[12345], 1 << bit);
    }
    EXPECT_EQ(natural(std::vector<uint8_t>(kCm32pWaveRomSize, 0xFF)), std::vector<uint8_t>(kCm32pWaveRomSize, 0xFF));
}

TEST(Cm32pWaveRom, ScrambleAndDescrambleRoundTrip) {
    const std::vector<uint8_t> image = cm64_kit::random_image(kCm32pWaveRomSize, 3);
    const std::vector<uint8_t> dump = cm64_kit::scramble_wave_rom(image);
    // Guards against a round trip that passes only because neither direction changes anything.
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
        // Rebuilds the dump address bit by bit: i = 5 has bits 0 and 2 set, so it reads the
        // address with lines kCm32pWaveAddressLines[0] and [2] set.
        for (int k = 0; k < 19; ++k) source |= ((i >> k) & 1u) << kCm32pWaveAddressLines[k];
        EXPECT_EQ(out[i], source < dump.size() ? 0x00 : 0xFF);
        zeros += out[i] == 0;
    }
    // The permutation is one-to-one, so the 1024 zero bytes are scattered but neither lost nor
    // doubled.
    EXPECT_EQ(zeros, dump.size());
    EXPECT_EQ(natural({}).size(), kCm32pWaveRomSize);
}

TEST(Cm32pCardCheck, KnownCardsAreRepeatedAcrossTheAddressSpaceAndDescrambled) {
    const std::vector<uint8_t> full = cm64_kit::random_image(kCm32pWaveRomSize, 10);
    const std::vector<uint8_t> quarter = cm64_kit::random_image(kCm32pWaveRomSize / 4, 11);
    const std::vector<uint8_t> odd = cm64_kit::random_image(300000, 12);
    const cm64_kit::SyntheticRoms none{};
    // Makes the three synthetic images count as known cards while this object lives.
    cm64_kit::ScopedDigests seam(none, ~0u, {full, quarter, odd});

    EXPECT_EQ(cm32p_check_card(full), natural(full));
    std::vector<uint8_t> repeated;
    while (repeated.size() < kCm32pWaveRomSize) repeated.insert(repeated.end(), quarter.begin(), quarter.end());
    EXPECT_EQ(cm32p_check_card(quarter), natural(repeated));
    std::vector<uint8_t> cut = odd;
    // 19 address lines reach 524288 bytes, so after the 300000 of the first copy only the first
    // 224288 of the second fit.
    cut.insert(cut.end(), odd.begin(), odd.begin() + (kCm32pWaveRomSize - odd.size()));
    EXPECT_EQ(cm32p_check_card(odd), natural(cut));
}

TEST(Cm32pCardCheck, UnknownEmptyAndOversizedImagesAreRejected) {
    std::vector<uint8_t> tooLong = cm64_kit::random_image(kCm32pWaveRomSize + 1, 20);
    const cm64_kit::SyntheticRoms none{};
    // The oversized image is registered as known, so its length is what must get it rejected. The
    // 4096-byte image below has an acceptable length but is not registered.
    cm64_kit::ScopedDigests seam(none, ~0u, {tooLong});
    EXPECT_TRUE(cm32p_check_card(tooLong).empty());
    EXPECT_TRUE(cm32p_check_card({}).empty());
    EXPECT_TRUE(cm32p_check_card(cm64_kit::random_image(4096, 21)).empty());
}

}  // namespace
