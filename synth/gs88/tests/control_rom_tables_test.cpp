/*
 * Checks the byte layout of the control ROM's records, their sizes and bounds, and the comparison
 * that decides whether an image is supported. The first test writes bytes at literal offsets,
 * reads them through the lookups and parsers, then has the kit's writers build the same records
 * and compares the two images. The later tests move records towards the image's last byte, give a
 * parser a wrong record size, and install a reference for the image check. Refusals are recognised
 * by the text of the RomError.
 */
#include "synth/gs88/rom/control_rom_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "synth/gs88/rom/control_rom_lookups.hpp"
#include "synth/gs88/rom/rom_error.hpp"
#include "synth/gs88/tests/kit/control_rom_builder.hpp"

namespace gs88 {
namespace {

using testkit::ControlRomBuilder;

// Only RomError is turned into text; another exception type escapes and fails the test.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const RomError& e) {
        return e.what();
    }
    return "";
}

// Bytes written one by one at the offsets of the ROM layout, so that neither the kit nor the parsers can agree
// on a wrong offset between themselves.
TEST(ControlRomLayout, RecordsPlacedByHandReadBack) {
    ControlRomBuilder hand;
    auto& b = hand.image();
    // Tone map 3 -> instrument group 2 -> bank 5 gives variation 7 -> program 9: entry 0x07A9*3 at 0x20000.
    b[0x2F780 + 3] = 2;
    b[0x2F980 + 2 * 128 + 5] = 7;
    // An entry takes 3 bytes and a variation has 128 programs: (7 x 128 + 9) x 3 = 2715, so this
    // entry lies at 0x20A9B.
    const size_t entry = 0x20000 + (7 * 128 + 9) * 3;
    b[entry] = 0x25;  // restricted, bank 5
    b[entry + 1] = 0x12;
    b[entry + 2] = 0x34;
    // The tone at 0x51234: two partials (switches 3).
    const size_t tone = 0x51234;
    b[tone] = 'P';
    b[tone + 12] = 0xAB;  // header word 12
    b[tone + 13] = 0xCD;
    b[tone + 31] = 0x03;
    b[tone + 32] = 0x06;       // wave bank
    b[tone + 33] = 0x04;       // curve bank
    // The header takes 34 bytes and a partial 148, so partial 1 starts at 34, partial 2 at 182,
    // and the tone ends after 330. Words are big-endian.
    b[tone + 34 + 20] = 0xFF;  // partial 1 key-range follow: -2
    b[tone + 34 + 21] = 0xFE;
    b[tone + 34 + 22] = 0xF6;  // key-range offset -10
    b[tone + 182 + 0] = 0x01;  // partial 2 wave group 0x0102
    b[tone + 182 + 1] = 0x02;
    b[tone + 182 + 108] = 40;
    b[tone + 182 + 147] = 0x77;
    // Drum map 1 -> drum group 3 -> program 16 gives set 5 -> entry at 0x2F000 + 15 -> set at 0x40100.
    b[0x2F800 + 1] = 3;
    b[0x2FD00 + 3 * 128 + 16] = 5;
    b[0x2F000 + 15] = 0x04;
    b[0x2F000 + 16] = 0x01;
    b[0x2F000 + 17] = 0x00;
    const size_t set = 0x40100;
    // A drum set is 128 three-byte tone entries (384 bytes), seven arrays of 128 key bytes (896)
    // and a 12-byte name, 1292 in all. Setting the last two bytes of an entry to 0xFF gives offset
    // 0xFFFF, which means no tone.
    for (size_t i = 0; i < 1292; ++i) b[set + i] = (i < 384 && i % 3 != 0) ? 0xFF : 0;  // keys without tones
    b[set + 36 * 3] = 0x05;                                                             // key 36 tone at 0x5AA00
    b[set + 36 * 3 + 1] = 0xAA;
    b[set + 36 * 3 + 2] = 0x00;
    // Each array gets its own value, 0x10 to 0x16, so reading the arrays in the wrong order would
    // show.
    for (size_t array = 0; array < 7; ++array) b[set + 384 + array * 128 + 36] = static_cast<uint8_t>(0x10 + array);
    b[set + 384 + 896] = 'K';
    // The wave group at 0x60200, one range up to key 127, sample bank 255 (default 6), sample at 0x6FF00.
    const size_t group = 0x60200;
    b[group + 14] = 0x06;
    // Ranges follow the 16-byte group head and take 6 bytes each: highest key, sample bank, range
    // word and sample offset. Bank 255 takes the default 6, which with offset 0xFF00 gives
    // 0x6FF00.
    b[group + 16] = 127;
    b[group + 17] = 255;
    b[group + 18] = 0x0B;  // range word
    b[group + 19] = 0xB0;
    b[group + 20] = 0xFF;
    b[group + 21] = 0x00;
    const size_t sample = 0x6FF00;
    // In order: location, 3-byte start, fine tune, root key, 3-byte loop address, flags, 3-byte
    // end, loop tune, start offset and accumulator. The varied values expose a field read at the
    // wrong place or in the wrong byte order.
    const uint8_t sampleBytes[20] = {0x21, 0x01, 0x23, 0x45, 0x00, 0x10, 62,   0x01, 0x30, 0x00,
                                     0x90, 0x01, 0x40, 0x00, 0xFF, 0xF0, 0x00, 0x08, 0x12, 0x34};
    std::copy(std::begin(sampleBytes), std::end(sampleBytes), b.begin() + sample);

    const ControlRom rom(hand.image());
    const InstrumentLookup found = lookupInstrument(rom, 3, 5, 9, false);
    ASSERT_TRUE(found.found);
    // The packed entry has the 16-bit offset in its upper half and the flag and bank byte at the
    // bottom.
    EXPECT_EQ(found.entry, 0x12340025u);
    ASSERT_TRUE(found.tone.has_value());
    const ToneRecord& t = *found.tone;
    EXPECT_EQ(t.header.u8(0), 'P');
    EXPECT_EQ(t.header.u16(toneField::levelWord), 0xABCD);
    EXPECT_EQ(t.header.u8(toneField::waveBank), 6);
    EXPECT_EQ(t.partials[0].s16(partialField::keyRangeFollow), -2);
    EXPECT_EQ(t.partials[0].s8(partialField::keyRangeOffset), -10);
    EXPECT_EQ(t.partials[1].u16(partialField::waveGroup), 0x0102);
    EXPECT_EQ(t.partials[1].u8(partialField::velocityLow), 40);
    EXPECT_EQ(t.partials[1].u8(147), 0x77);

    const std::optional<DrumSetRecord> drums = lookupDrumSet(rom, 1, 16, false);
    ASSERT_TRUE(drums.has_value());
    EXPECT_EQ(drums->toneEntries[36], 0xAA000005u);
    for (size_t array = 0; array < 7; ++array) EXPECT_EQ(drums->keyArrays[array][36], 0x10 + array);
    EXPECT_EQ(drums->name[0], 'K');

    const WaveGroupHead head = readWaveGroup(rom, group);
    EXPECT_EQ(head.defaultSampleBank, 6);
    const SampleRecord s = readSampleRecord(rom, sample);
    EXPECT_EQ(s.location, 0x21);
    EXPECT_EQ(s.startAddress, 0x012345u);
    EXPECT_EQ(s.fineTune, 0x0010);
    EXPECT_EQ(s.rootKey, 62);
    EXPECT_EQ(s.loopAddress, 0x013000u);
    EXPECT_EQ(s.sampleFlags, 0x90);
    EXPECT_EQ(s.endAddress, 0x014000u);
    EXPECT_EQ(s.loopTune, 0xFFF0);
    EXPECT_EQ(s.startOffset, 0x0008);
    EXPECT_EQ(s.initialAccumulator, 0x1234);

    // The kit's writers put the same bytes in the same places.
    ControlRomBuilder kit;
    kit.setInstrumentMapGroup(3, 2);
    kit.setVariation(2, 5, 7);
    kit.setInstrumentEntry(7, 9, 0x25, 0x1234);
    kit.setDrumMapGroup(1, 3);
    kit.setDrumSetNumber(3, 16, 5);
    kit.setDrumSetEntry(5, 0x04, 0x0100);
    kit.placeSample(sample, {0x21, 0x012345, 0x0010, 62, 0x013000, 0x90, 0x014000, 0xFFF0, 0x0008, 0x1234});
    kit.placeWaveGroup(group, 6, {{127, 255, 0x0BB0, 0xFF00}});
    kit.placeDrumSet(set, "K");
    kit.setDrumKeyTone(set, 36, 0x05, 0xAA00);
    for (int array = 0; array < 7; ++array) kit.setDrumKeyArray(set, array, 36, static_cast<uint8_t>(0x10 + array));
    // Whole index rows are compared, so a kit write that strays to a neighbouring element is
    // caught as well. The names are left out: the wave group is compared from byte 14, and the
    // drum set without its last 12 bytes.
    for (const auto& [offset, length] : std::initializer_list<std::pair<size_t, size_t>>{{0x2F780, 128},
                                                                                         {0x2F800, 128},
                                                                                         {0x2F980 + 256, 128},
                                                                                         {0x2FD00 + 384, 128},
                                                                                         {entry, 3},
                                                                                         {0x2F000 + 15, 3},
                                                                                         {sample, 20},
                                                                                         {group + 14, 8},
                                                                                         {set, 1292 - 12}}) {
        SCOPED_TRACE(offset);
        EXPECT_TRUE(std::equal(b.begin() + offset, b.begin() + offset + length, kit.image().begin() + offset));
    }
}

TEST(ToneRecords, SizeFollowsThePartialSwitches) {
    // A tone has one partial only when the low two bits of the switches are 1. The top bit has no
    // effect, and 0 still takes the full 330 bytes.
    for (const auto& [switches, size] :
         {std::pair<uint8_t, uint32_t>{1, 182}, {0x81, 182}, {2, 330}, {3, 330}, {0x82, 330}, {0x83, 330}, {0, 330}}) {
        EXPECT_EQ(toneRecordSize(switches), size) << int(switches);
    }
    ControlRomBuilder b;
    b.placeTone(0x50000, 1).partialByte(0, 147, 0x5A);
    // Bytes after a one-partial tone are not part of it.
    b.put8(0x50000 + 182, 0xEE);
    const ControlRom rom(b.image());
    const ToneRecord one = readToneRecord(rom, 0x50000);
    EXPECT_EQ(one.partials[0].u8(147), 0x5A);
    EXPECT_TRUE(std::all_of(one.partials[1].bytes.begin(), one.partials[1].bytes.end(), [](uint8_t v) { return !v; }));
    // A two-partial tone that runs past the image is refused.
    b.placeTone(0xFFF00, 1);
    // The tone was placed with one partial and fits, ending before 0xFFFB6. Switch value 3 raises
    // its size to 330 bytes, which would reach 0x10004A, past the 1 MiB image.
    b.put8(0xFFF00 + 31, 3);
    EXPECT_EQ(errorOf([&] { readToneRecord(ControlRom(b.image()), 0xFFF00); }), "control ROM read outside the image");
}

// A record reads the same wherever it lies, up to one ending on the image's last byte; one a byte past is refused.
TEST(ToneRecords, ARecordReadsTheSameUpToTheImagesLastByte) {
    ControlRomBuilder b;
    const uint64_t size = b.image().size();
    struct Case {
        uint64_t tone;
        bool fits;
    };
    const Case cases[] = {{0x50000, true}, {size - 183, true}, {size - 182, true}, {size - 181, false}};
    for (const Case& c : cases) {
        // The builder is reused, so the previous case's tone is cleared first. The index tables
        // below 0x40000 are left alone.
        std::fill(b.image().begin() + 0x40000, b.image().end(), 0);
        // Neighbouring bytes differ by 7, so a read that is off by one gives a wrong value. The
        // second condition keeps the write inside the image for the tone that does not fit.
        for (uint64_t i = 0; i < 182 && c.tone + i < size; ++i) b.image()[c.tone + i] = static_cast<uint8_t>(i * 7 + 1);
        // The pattern would put 218 here and make the tone two partials long, so the switch byte
        // is set afterwards.
        if (c.tone + 31 < size) b.image()[c.tone + 31] = 1;  // one partial: 182 bytes
        const ControlRom rom(b.image());
        if (!c.fits) {
            EXPECT_EQ(errorOf([&] { readToneRecord(rom, c.tone); }), "control ROM read outside the image") << c.tone;
            continue;
        }
        const ToneRecord tone = readToneRecord(rom, c.tone);
        EXPECT_EQ(tone.header.u8(0), 1) << c.tone;
        EXPECT_EQ(tone.header.u16(12), (12 * 7 + 1) << 8 | (13 * 7 + 1)) << c.tone;  // a big-endian word
        EXPECT_EQ(tone.header.u8(33), 33 * 7 + 1) << c.tone;
        EXPECT_EQ(tone.partials[0].u16(0), (34 * 7 + 1) << 8 | (35 * 7 + 1)) << c.tone;
        EXPECT_EQ(tone.partials[0].u16(140), ((174 * 7 + 1) & 0xFF) << 8 | ((175 * 7 + 1) & 0xFF)) << c.tone;
        EXPECT_EQ(tone.partials[0].u8(147), (181 * 7 + 1) & 0xFF) << c.tone;
        // A wave group's head, name and all, likewise.
        const WaveGroupHead head = readWaveGroup(rom, c.tone + 182 - kWaveGroupHeadSize);
        EXPECT_EQ(head.name[0], (168 * 7 + 1) & 0xFF) << c.tone;
        EXPECT_EQ(head.name[11], (179 * 7 + 1) & 0xFF) << c.tone;
        EXPECT_EQ(head.spare, (181 * 7 + 1) & 0xFF) << c.tone;
    }
    b.image()[size - 1] = 0x42;
    EXPECT_EQ(errorOf([&] { readWaveGroup(ControlRom(b.image()), size - kWaveGroupHeadSize + 1); }),
              "control ROM read outside the image");
}

TEST(ToneRecords, AParserConsumingAnotherCountIsRefused) {
    ControlRomBuilder b;
    const ControlRom rom(b.image());
    const uint8_t straddling[] = {2};
    uint8_t out[4] = {};
    RomProbe probe(rom, RomReadForm::setUp);
    // The mismatch does not surface here: this call stands outside errorOf, and settle() is what
    // raises the error. Code that reads through a probe has to settle it to learn of a wrong size.
    readRecordLayout(probe, 0x100, RecordLayout{3, straddling}, out);
    EXPECT_EQ(errorOf([&] { probe.settle(); }), "record parser does not match the record size");
}

TEST(ImageCheck, AnEmptyReferenceListAcceptsAnyImage) {
    ControlRomBuilder b;
    EXPECT_NO_THROW(checkControlRomImage(ControlRom(b.image())));
    EXPECT_TRUE(supportedTableDescriptors().empty());
    const std::vector<uint8_t> tiny(1024);
    // Even with nothing to compare against, the check reads the descriptor area, so an image of
    // 1024 bytes is refused.
    EXPECT_EQ(errorOf([&] { checkControlRomImage(ControlRom(tiny)); }), "control ROM read outside the image");
}

TEST(ImageCheck, AnInstalledReferenceComparesEveryFieldButTheFifthByte) {
    ControlRomBuilder b;
    // The fifth byte is 9 here and 0xEE in the reference, and the image must still be accepted.
    const uint8_t descriptor[8] = {150, 1, 0x12, 0x34, 9, 5, 0x56, 0x78};
    b.putBytes(0x2FFA0, descriptor);
    for (int r = 0; r < 4; ++r) {
        const uint8_t pointer[4] = {uint8_t(r), 2, 0x40, uint8_t(0x10 * r)};
        b.putBytes(0x2FFF0 + 4 * r, pointer);
    }
    const TableDescriptors reference{
        {150, 1, 0x12, 0x34, 0xEE, 5, 0x56, 0x78},
        {{{0, 2, 0x40, 0x00}, {1, 2, 0x40, 0x10}, {2, 2, 0x40, 0x20}, {3, 2, 0x40, 0x30}}}};
    EXPECT_NO_THROW(checkControlRomImage(ControlRom(b.image()), std::span(&reference, 1)));
    // Byte 13 is the second byte of the fourth pointer. Changing it from 2 to 0x31 shows that the
    // pointers are compared too, not just the 8-byte descriptor.
    b.put8(0x2FFF0 + 13, 0x31);
    EXPECT_EQ(errorOf([&] { checkControlRomImage(ControlRom(b.image()), std::span(&reference, 1)); }),
              "control ROM is not the supported SC-88Pro image (table descriptors differ)");
}

}  // namespace
}  // namespace gs88
