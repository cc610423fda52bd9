/*
 * Checks how scrambled wave ROM dumps become one readable image. Unscrambling permutes the low 20
 * address bits and the 8 data bits inside each 1 MiB block, and the tests pin that wiring by
 * setting single bits and finding where they land. Building the images first checks the dump
 * sizes, then unscrambles the three wave dumps and joins them, with the control ROM kept apart.
 * Refusals arrive as RomError, whose text is compared.
 */
#include "synth/gs88/rom/rom_images.hpp"

#include <gtest/gtest.h>

#include <string>

#include "synth/gs88/rom/rom_error.hpp"
#include "synth/gs88/tests/kit/wave_rom_builder.hpp"

namespace gs88 {
namespace {

// 2^20 bytes, the block that the 20 permuted address lines span.
constexpr size_t kMiB = 1048576;

// Gives a missing throw a text of its own, so it shows up as a plain mismatch. Only RomError is
// caught; another exception type escapes and fails the test.
std::string errorOf(auto&& action) {
    try {
        action();
    } catch (const RomError& e) {
        return e.what();
    }
    return "(no error)";
}

// Address and data move together: 0x10 goes to 0x02, and the byte 0x01 there becomes 0x02. The
// zero at 0x10 shows that the byte was moved, not copied.
TEST(WaveRomUnscramble, AddressBitFourComesFromIndexBitOne) {
    std::vector<uint8_t> dump(kMiB, 0);
    dump[0x10] = 0x01;
    const std::vector<uint8_t> result = unscrambleWaveRom(dump);
    EXPECT_EQ(result[0x02], 0x02);
    EXPECT_EQ(result[0x10], 0x00);
}

// Reordering bits cannot change a byte of all zeros or all ones, so a difference here means a bit
// was lost, doubled or inverted.
TEST(WaveRomUnscramble, UniformDumpsStayAsTheyAre) {
    for (uint8_t fill : {0x00, 0xFF}) {
        const std::vector<uint8_t> result = unscrambleWaveRom(std::vector<uint8_t>(kMiB, fill));
        EXPECT_TRUE(std::all_of(result.begin(), result.end(), [&](uint8_t b) { return b == fill; }));
    }
}

// Each address line: the dump position with only that line set, and the result position it lands on.
TEST(WaveRomUnscramble, EveryAddressLineLandsWhereItsWireGoes) {
    struct Line {
        uint32_t dump;
        uint32_t result;
    };
    // The map is not its own inverse: 0x00020 goes to 0x00100, 0x00100 to 0x02000, and 0x02000
    // back to 0x00020. Swapping the two columns would describe scrambling instead.
    const Line lines[20] = {
        {0x00001, 0x00001}, {0x00002, 0x00010}, {0x00004, 0x00004}, {0x00008, 0x00008}, {0x00010, 0x00002},
        {0x00020, 0x00100}, {0x00040, 0x01000}, {0x00080, 0x00040}, {0x00100, 0x02000}, {0x00200, 0x00800},
        {0x00400, 0x00200}, {0x00800, 0x10000}, {0x01000, 0x00080}, {0x02000, 0x00020}, {0x04000, 0x04000},
        {0x08000, 0x20000}, {0x10000, 0x00400}, {0x20000, 0x08000}, {0x40000, 0x40000}, {0x80000, 0x80000},
    };
    for (const Line& line : lines) {
        SCOPED_TRACE(line.dump);
        std::vector<uint8_t> dump(kMiB, 0);
        dump[line.dump] = 0x04;  // data wire: bit 2 of the dump becomes bit 0
        const std::vector<uint8_t> result = unscrambleWaveRom(dump);
        EXPECT_EQ(result[line.result], 0x01);
        // The marker must land once; all other bytes stay zero.
        EXPECT_EQ(std::count(result.begin(), result.end(), 0), static_cast<long>(kMiB - 1));
    }
}

// Address 0 has no bits to move, so only the data wiring acts. It has a direction too: 0x01
// becomes 0x02, but 0x02 becomes 0x80.
TEST(WaveRomUnscramble, EveryDataLineLandsWhereItsWireGoes) {
    const std::pair<uint8_t, uint8_t> bits[8] = {{0x01, 0x02}, {0x02, 0x80}, {0x04, 0x01}, {0x08, 0x40},
                                                 {0x10, 0x04}, {0x20, 0x08}, {0x40, 0x20}, {0x80, 0x10}};
    for (const auto& [in, out] : bits) {
        std::vector<uint8_t> dump(kMiB, 0);
        dump[0] = in;
        EXPECT_EQ(unscrambleWaveRom(dump)[0], out) << int(in);
    }
}

// Bits from 20 up select the block and are not permuted, so each marker moves only within its own
// MiB.
TEST(WaveRomUnscramble, UpperAddressBitsStayInTheirBlock) {
    std::vector<uint8_t> dump(3 * kMiB, 0);
    dump[kMiB + 0x10] = 0x01;
    dump[2 * kMiB + 0x80000] = 0x80;
    const std::vector<uint8_t> result = unscrambleWaveRom(dump);
    ASSERT_EQ(result.size(), 3 * kMiB);
    EXPECT_EQ(result[kMiB + 0x02], 0x02);
    EXPECT_EQ(result[2 * kMiB + 0x80000], 0x10);
}

TEST(WaveRomUnscramble, RefusesADumpThatIsNotWholeMebibytes) {
    EXPECT_EQ(errorOf([] { unscrambleWaveRom(std::vector<uint8_t>(kMiB + 1)); }),
              "wave ROM length is not a multiple of 1 MiB");
    // An empty dump is zero whole blocks, so it is accepted and gives an empty result.
    EXPECT_TRUE(unscrambleWaveRom({}).empty());
}

// Each call has one wrong dump. The short C is not whole mebibytes either, yet the size message is
// expected, so sizes must be checked before unscrambling. Three MiB would unscramble, but it is
// still refused for A.
TEST(RomImages, SizeMessagesNameTheFirstWrongDump) {
    const std::vector<uint8_t> control(kMiB), ab(8 * kMiB), c(4 * kMiB), shortC(4 * kMiB - 1), three(3 * kMiB);
    EXPECT_EQ(errorOf([&] { buildRomImages(control, ab, ab, shortC); }),
              "wave ROM C has wrong size (4194303 bytes, expected 4194304)");
    EXPECT_EQ(errorOf([&] { buildRomImages(control, three, ab, c); }),
              "wave ROM A has wrong size (3145728 bytes, expected 8388608)");
    EXPECT_EQ(errorOf([&] { buildRomImages(std::vector<uint8_t>(10), ab, ab, c); }),
              "control ROM has wrong size (10 bytes, expected 1048576)");
}

TEST(RomImages, JoinsTheUnscrambledDumpsAtZeroEightAndSixteenMebibytes) {
    std::vector<uint8_t> control(kMiB, 0x5A), a(8 * kMiB, 0), b(8 * kMiB, 0), c(4 * kMiB, 0);
    a[0] = 0x02;
    b[0] = 0x04;
    // C starts at 16 MiB, so its offset of 3 MiB lands at 19 MiB, with 0x80 turned into 0x10 by
    // the data wiring.
    c[3 * kMiB] = 0x80;
    const RomImages images = buildRomImages(std::move(control), a, b, c);
    ASSERT_EQ(images.waveRom.size(), 20 * kMiB);
    EXPECT_EQ(images.controlRom.size(), kMiB);
    EXPECT_EQ(images.controlRom[0], 0x5A);
    EXPECT_EQ(images.waveRom[0], 0x80);
    EXPECT_EQ(images.waveRom[8 * kMiB], 0x01);
    EXPECT_EQ(images.waveRom[19 * kMiB], 0x10);
}

// A round trip over the whole image. A wiring mistake shared by the kit and the unscrambler would
// cancel out here, which is why the line tables above are needed as well.
TEST(RomImages, TheKitsDumpsUnscrambleToTheImageItBuilt) {
    testkit::WaveRomBuilder waves;
    waves.placeWave(0, testkit::kFirstWaveSample, testkit::sineValues(64, 20000, 4));
    waves.placeWave(9, 40000, testkit::sineValues(100, 500, 2));
    waves.placeWave(19, 50000, testkit::sineValues(32, 90000, 3));
    const RomImages images = buildRomImages(std::vector<uint8_t>(kMiB), waves.scrambledDump(0), waves.scrambledDump(1),
                                            waves.scrambledDump(2));
    EXPECT_EQ(images.waveRom, waves.image());
}

}  // namespace
}  // namespace gs88
