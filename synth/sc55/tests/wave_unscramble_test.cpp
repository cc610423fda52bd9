/*
 * Checks the conversion of a scrambled wave ROM dump into its natural byte order. Two fixed
 * rearrangements are involved: the 20 address lines within each 1 MiB block and the 8 data bits
 * within each byte. Most tests put one known byte into an otherwise zero dump and look at where it
 * lands and what it becomes. The last two use the kit's own scrambler for a round trip and a dump
 * whose final block is incomplete.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "synth/sc55/sound_data/sc55_wave_unscramble.hpp"
#include "synth/sc55/tests/kit/sc55_rom_builder.hpp"

namespace {

// The block size, 2^20 bytes, which is why the address table below has 20 rows.
constexpr size_t kMiB = size_t(1) << 20;

TEST(Sc55WaveUnscramble, EmptyImageGivesEmptyResult) {
    EXPECT_TRUE(sc55_unscramble_wave_rom({}).empty());
}

TEST(Sc55WaveUnscramble, EachAddressLineComesFromItsDumpLine) {
    // Natural address 1 << b and the dump address it is read from, one row per address line.
    const std::pair<size_t, size_t> lines[20] = {
        {0x00001, 0x00004}, {0x00002, 0x00001}, {0x00004, 0x00008}, {0x00008, 0x00010}, {0x00010, 0x00002},
        {0x00020, 0x00200}, {0x00040, 0x02000}, {0x00080, 0x00400}, {0x00100, 0x40000}, {0x00200, 0x20000},
        {0x00400, 0x00040}, {0x00800, 0x08000}, {0x01000, 0x00800}, {0x02000, 0x10000}, {0x04000, 0x00100},
        {0x08000, 0x00020}, {0x10000, 0x01000}, {0x20000, 0x00080}, {0x40000, 0x04000}, {0x80000, 0x80000},
    };
    for (const auto& [natural, dumped] : lines) {
        SCOPED_TRACE(testing::Message() << std::hex << natural);
        std::vector<uint8_t> dump(kMiB, 0);
        dump[dumped] = 0x04;  // 0x04 unscrambles to 0x01
        const std::vector<uint8_t> out = sc55_unscramble_wave_rom(dump);
        EXPECT_EQ(out[natural], 0x01);
        // Every other byte must be zero, so the marked byte appears once and nowhere else.
        EXPECT_EQ(std::count(out.begin(), out.end(), 0), std::ptrdiff_t(kMiB - 1));
    }
}

TEST(Sc55WaveUnscramble, NamedAddressesComeFromTheirDumpPlaces) {
    std::vector<uint8_t> dump(kMiB, 0);
    // Address and data change together: the byte at 4 moves to 1 while its 0x01 becomes 0x02.
    dump[4] = 0x01;
    dump[1] = 0x80;
    const std::vector<uint8_t> out = sc55_unscramble_wave_rom(dump);
    EXPECT_EQ(out[1], 0x02);
    EXPECT_EQ(out[2], 0x10);
}

TEST(Sc55WaveUnscramble, SingleDataBitsMoveToTheirLines) {
    std::vector<uint8_t> full(kMiB, 0);
    const uint8_t expected[8] = {0x02, 0x80, 0x01, 0x40, 0x04, 0x08, 0x20, 0x10};
    for (int bit = 0; bit < 8; ++bit) {
        SCOPED_TRACE(bit);
        // Address 0 maps to itself, so only the data bits are at work here.
        full[0] = uint8_t(1 << bit);
        EXPECT_EQ(sc55_unscramble_wave_rom(full)[0], expected[bit]);
    }
}

TEST(Sc55WaveUnscramble, FirstSixteenByteValuesFollowTheDataLines) {
    // Each entry is the OR of its single-bit results: 3 gives 0x02 | 0x80 = 130, and 5 gives 0x02
    // | 0x01 = 3.
    const uint8_t expected[16] = {0, 2, 128, 130, 1, 3, 129, 131, 64, 66, 192, 194, 65, 67, 193, 195};
    std::vector<uint8_t> full(kMiB, 0);
    for (int value = 0; value < 16; ++value) {
        full[0] = uint8_t(value);
        EXPECT_EQ(sc55_unscramble_wave_rom(full)[0], expected[value]) << value;
    }
}

TEST(Sc55WaveUnscramble, BuilderScrambleRoundTrips) {
    for (size_t size : {kMiB, kMiB + 12345, 2 * kMiB}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> chip(size);
        uint32_t x = 12345;
        for (uint8_t& b : chip) {
            x = x * 1103515245u + 12345u;
            // Takes bits 16 to 23, because the low bits of such a generator repeat quickly. The
            // fixed seed gives the same data on each run.
            b = uint8_t(x >> 16);
        }
        const std::vector<uint8_t> dump = sc55test::scramble_wave_rom(chip);
        ASSERT_EQ(dump.size(), size);
        EXPECT_NE(dump, chip);
        const std::vector<uint8_t> back = sc55_unscramble_wave_rom(dump);
        ASSERT_EQ(back.size(), size);
        // Rounds down to whole blocks, so 1 MiB + 12345 compares 1 MiB. In a partial block some
        // bytes have their source past the end and cannot come back.
        const size_t whole = size / kMiB * kMiB;
        EXPECT_TRUE(std::equal(chip.begin(), chip.begin() + std::ptrdiff_t(whole), back.begin()));
    }
}

TEST(Sc55WaveUnscramble, ShortLastBlockZeroesPositionsWithoutSource) {
    const size_t size = kMiB + 8;
    // 0xFF stays 0xFF under any reordering of its bits, so a zero in the result can only mean a
    // missing source. Position 5, for example, would need byte 12 of an 8-byte tail.
    std::vector<uint8_t> dump(size, 0xFF);
    const std::vector<uint8_t> out = sc55_unscramble_wave_rom(dump);
    ASSERT_EQ(out.size(), size);
    // In the 8-byte tail: k = 0 maps to itself, k = 1 comes from 4, k = 2 from 1, k = 3 from 5, k = 4 from 8 (past the
    // end), and so on.
    const uint8_t expected[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
    for (size_t k = 0; k < 8; ++k) EXPECT_EQ(out[kMiB + k], expected[k]) << k;
}

}  // namespace
