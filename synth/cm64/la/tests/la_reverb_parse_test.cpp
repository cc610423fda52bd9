/*
 * Checks how reverb programs in the ROM are turned into settings made of taps, writes and weighted
 * terms. Short programs are put together with ReverbProgramWriter, placed in an otherwise complete
 * image by romWith and read back through parse. Terms of all writes and outputs lie in one list,
 * from which termsOf cuts a range by start and count. The last tests work on the whole image and
 * cover its size, its unread half and its refusal.
 */
#include <gtest/gtest.h>

#include "synth/cm64/la/la_reverb.hpp"
#include "synth/cm64/la/tests/kit/la_reverb_rom_builder.hpp"

// Has to stand outside the unnamed namespace: the comparison inside std::vector finds it through
// the namespace of LaReverbTerm. Weights are compared exactly, which works because the expected
// ones, such as 1.5, have exact float values.
static bool operator==(const LaReverbTerm& a, const LaReverbTerm& b) {
    return a.kind == b.kind && a.index == b.index && a.weight == b.weight;
}

namespace {

using la_kit::ReverbProgramWriter;

// The image with `program` as mode 0, level 0, first half, and every other program from the kit's reverb.
std::vector<uint8_t> romWith(const ReverbProgramWriter& program) {
    std::vector<uint8_t> image = la_kit::make_reverb_rom();
    std::copy(program.bytes().begin(), program.bytes().end(), image.begin() + 0x4000);
    return image;
}

// Mode 0 and level 0 are fixed because romWith places the program there; time chooses among the
// gate sets of that program.
LaReverbSetting parse(const ReverbProgramWriter& program, uint32_t time = 0) {
    return la_reverb_parse_setting(romWith(program), 0, 0, time);
}

std::vector<LaReverbTerm> termsOf(const LaReverbSetting& s, uint32_t first, uint32_t count) {
    return {s.terms.begin() + first, s.terms.begin() + first + count};
}

TEST(LaReverbParse, SerialMultiplierWeightsATapByItsOpenGates) {
    ReverbProgramWriter p;
    p.raw(0x00, 0x02, 0x41, 0x00);
    p.raw(0x00, 0x16, 0x80, 0x10);
    p.raw(0x00, 0x00, 0x02, 0x00);
    const LaReverbSetting set0 = parse(p, 0);
    ASSERT_EQ(set0.taps, std::vector<uint16_t>{0x100});
    ASSERT_EQ(set0.writes.size(), 1u);
    EXPECT_EQ(set0.writes[0].address, 0x200);
    EXPECT_EQ(termsOf(set0, set0.writes[0].first_term, set0.writes[0].term_count),
              (std::vector<LaReverbTerm>{{kLaTermTap, 0, 1.5f}}));
    EXPECT_EQ(set0.out_1_count, 0u);
    EXPECT_EQ(set0.out_2_count, 0u);
    // The same bytes are read with another gate set. The tap no longer contributes, but the write
    // stays in the list, so the set changes weights and not the sequence of writes.
    const LaReverbSetting set1 = parse(p, 1);
    ASSERT_EQ(set1.writes.size(), 1u);
    EXPECT_EQ(set1.writes[0].term_count, 0u) << "no gate of set 1 opens: a write without terms";
}

TEST(LaReverbParse, ReadsReferToEarlierWritesOfThePassElseToShareableTaps) {
    ReverbProgramWriter p;
    const std::array<uint8_t, 4> one = {16, 16, 16, 16};
    // The flag true starts a new sum and false adds to the current one, so write 0 collects both
    // reads.
    p.term(0x0300, one, true);   // tap 0
    p.term(0x0300, one, false);  // the same tap again
    p.write_acc(0x0400);         // write 0 = 2 x tap 0
    p.term(0x0400, one, true);   // reads write 0
    p.write_acc(0x0500);         // write 1 = write 0
    p.write_input(0x0500);       // write 2 to the same address
    p.term(0x0500, one, true);   // refers to the later write
    p.write_acc(0x0600);
    const LaReverbSetting s = parse(p);
    EXPECT_EQ(s.taps, std::vector<uint16_t>{0x300});
    ASSERT_EQ(s.writes.size(), 4u);
    // Two reads of one tap with weight 1 become a single term of weight 2.
    EXPECT_EQ(termsOf(s, s.writes[0].first_term, s.writes[0].term_count),
              (std::vector<LaReverbTerm>{{kLaTermTap, 0, 2.0f}}));
    EXPECT_EQ(termsOf(s, s.writes[1].first_term, s.writes[1].term_count),
              (std::vector<LaReverbTerm>{{kLaTermWrite, 0, 1.0f}}));
    EXPECT_EQ(termsOf(s, s.writes[2].first_term, s.writes[2].term_count),
              (std::vector<LaReverbTerm>{{kLaTermInput1, 0, 1.0f}}));
    // Writes 1 and 2 share the address 0x0500; the read names the one closest before it, as that
    // is what the memory would hold.
    EXPECT_EQ(termsOf(s, s.writes[3].first_term, s.writes[3].term_count),
              (std::vector<LaReverbTerm>{{kLaTermWrite, 2, 1.0f}}));
}

TEST(LaReverbParse, OutputsAreTakenBeforeTheirStepsAct) {
    ReverbProgramWriter p;
    p.seek(44);
    p.term(0x0100, {16, 16, 16, 16}, true);   // steps 44-46
    p.term(0x0200, {16, 16, 16, 16}, false);  // step 47 reads: not in output 2
    p.seek(53);
    p.term(0x0300, {16, 16, 16, 16}, true);  // 53-55
    p.write_input(0x0400);                   // step 56: input 0, after output 1 was taken
    const LaReverbSetting s = parse(p);
    // A term takes three steps. Output 2 is taken as step 47 begins, so it holds only the read
    // from steps 44 to 46; the read of 0x0200 starting at step 47 comes too late.
    EXPECT_EQ(termsOf(s, s.out_2_first, s.out_2_count), (std::vector<LaReverbTerm>{{kLaTermTap, 0, 1.0f}}));
    // Index 2 is the third tap, 0x0300: the sum was started anew at step 53 and taken before step
    // 56.
    EXPECT_EQ(termsOf(s, s.out_1_first, s.out_1_count), (std::vector<LaReverbTerm>{{kLaTermTap, 2, 1.0f}}));
    EXPECT_LT(s.out_2_first, s.out_1_first) << "output 2's terms come first";
    ASSERT_EQ(s.writes.size(), 1u);
    EXPECT_EQ(termsOf(s, s.writes[0].first_term, 1), (std::vector<LaReverbTerm>{{kLaTermInput0, 0, 1.0f}}));
}

TEST(LaReverbParse, SettingsDifferingInTimeBitsZeroAndOneShareTheirProgram) {
    const std::vector<uint8_t> image = la_kit::make_reverb_rom();
    for (uint32_t time : {1u, 2u, 3u}) {
        const LaReverbSetting a = la_reverb_parse_setting(image, 2, 5, 0);
        const LaReverbSetting b = la_reverb_parse_setting(image, 2, 5, time);
        EXPECT_EQ(a.taps, b.taps);
        ASSERT_EQ(a.writes.size(), b.writes.size());
        // Only the addresses are compared, since the weights and terms may differ with the gate
        // set.
        for (size_t w = 0; w < a.writes.size(); ++w) EXPECT_EQ(a.writes[w].address, b.writes[w].address);
    }
    // Time 4 sets bit 2, which selects a different program and with it other taps.
    const LaReverbSetting other = la_reverb_parse_setting(image, 2, 5, 4);
    EXPECT_NE(other.taps, la_reverb_parse_setting(image, 2, 5, 0).taps);
}

TEST(LaReverbParse, RomMustBeExactly32KiBAndItsFirstHalfIsNotRead) {
    std::vector<uint8_t> image = la_kit::make_reverb_rom();
    std::vector<LaReverbSetting> settings;
    EXPECT_TRUE(la_reverb_rom_parse(image, settings));
    EXPECT_EQ(settings.size(), kLaReverbSettingCount);
    const size_t taps = settings[77].taps.size();
    // Overwrites the first 16 KiB; if the parser read any of it, the number of taps in a setting
    // could change.
    std::fill(image.begin(), image.begin() + 0x4000, 0xA5);
    EXPECT_TRUE(la_reverb_rom_parse(image, settings));
    EXPECT_EQ(settings[77].taps.size(), taps);
    // One byte less and one more than 32768, so both a short and a long image must be turned away.
    for (size_t size : {size_t(32767), size_t(32769)}) {
        std::vector<uint8_t> resized = image;
        resized.resize(size);
        EXPECT_FALSE(la_reverb_rom_parse(resized, settings)) << size;
    }
}

TEST(LaReverbParse, SettingWithoutAWriteFailsTheRom) {
    std::vector<uint8_t> image = la_kit::make_reverb_rom();
    const ReverbProgramWriter silent;
    // Replaces the program at 0x7000, inside the half that is read, with one that never writes. A
    // single such program is enough to reject the image.
    std::copy(silent.bytes().begin(), silent.bytes().end(), image.begin() + 0x4000 + 3 * 0x1000);
    std::vector<LaReverbSetting> settings;
    EXPECT_FALSE(la_reverb_rom_parse(image, settings));
    LaReverb reverb;
    EXPECT_FALSE(la_reverb_build(reverb, image));
    // A failed build must leave no programs behind.
    EXPECT_TRUE(reverb.programs.empty());
}

}  // namespace
