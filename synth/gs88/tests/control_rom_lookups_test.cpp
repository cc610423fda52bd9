/*
 * Checks the lookups that lead from map, bank, program and key numbers to tones, drum sets,
 * samples and curves, and the conversions read from ROM tables. A test fills a ControlRomBuilder
 * with chosen entries, wraps its image in a ControlRom and compares what the lookups return. Two
 * forms are exercised: the set-up form reports bad input by throwing RomError, while the form
 * taking atRunTime clamps or finds nothing, and damage is counted as a fault on the ROM. The last
 * test runs the lookups in sequence on one prepared sound set.
 */
#include "synth/gs88/rom/control_rom_lookups.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "synth/gs88/rom/rom_error.hpp"
#include "synth/gs88/tests/kit/control_rom_builder.hpp"
#include "synth/gs88/tests/kit/sound_set.hpp"

namespace gs88 {
namespace {

using testkit::ControlRomBuilder;

// Gives the text of a thrown RomError, so a test can tell one range check from another. Other
// exception types pass through and fail the test.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const RomError& e) {
        return e.what();
    }
    return "";
}

// An entry's bank byte and 16-bit offset form the address bank x 0x10000 + offset. Byte 0x05 with
// offset 0x0000 therefore reaches kTone, and 0x85 with 0x1000 reaches kLayered; moving a constant
// to another bank means changing the entries too.
constexpr uint32_t kTone = 0x50000;
constexpr uint32_t kSecondTone = 0x50200;
constexpr uint32_t kLayered = 0x51000;

// Tone map 0: group 0, bank 0 -> variation 0, bank 1 -> variation 3 (above the highest map 2), bank 2 -> none.
ControlRomBuilder instrumentRom() {
    ControlRomBuilder b;
    b.setHighestVariationMap(2);
    b.setInstrumentMapGroup(0, 0);
    b.setInstrumentMapGroup(1, 0x81);
    b.setVariation(0, 0, 0);
    b.setVariation(0, 1, 3);
    b.setVariation(0, 2, 255);
    b.placeTone(kTone, 1).name("Piano");
    b.placeTone(kSecondTone, 3).name("Strings");
    b.setInstrumentEntry(0, 0, 0x05, 0x0000);  // plain
    b.setInstrumentEntry(0, 1, 0x25, 0x0000);  // restricted
    b.setInstrumentEntry(0, 2, 0x45, 0x0000);  // unavailable
    b.setInstrumentEntry(0, 3, 0x05, 0xFFFF);  // none
    b.setInstrumentEntry(0, 4, 0x85, 0x1000);  // layered: layers fail
    b.setInstrumentEntry(0, 5, 0x85, 0x1020);  // layered: A plain, B itself
    b.setInstrumentEntry(0, 6, 0x85, 0x1040);  // layered: A the one before, B plain
    // Variation 3 gets a valid entry although the highest map is 2, so the lookup through bank 1
    // fails because of that limit and not for want of an instrument.
    b.setInstrumentEntry(3, 0, 0x05, 0x0000);
    b.placeLayered(kLayered, "Fails", {0, 2, 0}, {1, 0, 0});
    b.placeLayered(kLayered + 0x20, "Self", {0, 0, 0}, {0, 0, 5});
    // Layer A is program 5, itself layered, and comes back empty. Layer B is program 1, the
    // restricted entry, which the case below looks up with restricted instruments admitted.
    b.placeLayered(kLayered + 0x40, "Chain", {0, 0, 5}, {0, 0, 1});
    return b;
}

TEST(InstrumentLookup, FollowsTheMapsFlagsAndLayers) {
    const ControlRomBuilder b = instrumentRom();
    const ControlRom rom(b.image());
    struct Case {
        const char* name;
        int toneMap, bank, program;
        bool unrestrictedOnly;
        bool found;
        const char* tone;  // name of the plain tone, or null
        const char* layerA;
        const char* layerB;
    };
    const Case cases[] = {
        {"plain tone", 0, 0, 0, true, true, "Piano", nullptr, nullptr},
        {"map without instruments", 1, 0, 0, false, false, nullptr, nullptr, nullptr},
        {"variation above the highest map", 0, 1, 0, false, false, nullptr, nullptr, nullptr},
        {"no variation", 0, 2, 0, false, false, nullptr, nullptr, nullptr},
        {"restricted, any", 0, 0, 1, false, true, "Piano", nullptr, nullptr},
        {"restricted, unrestricted only", 0, 0, 1, true, false, nullptr, nullptr, nullptr},
        {"unavailable", 0, 0, 2, false, false, nullptr, nullptr, nullptr},
        {"no entry", 0, 0, 3, false, false, nullptr, nullptr, nullptr},
        {"layers that fail", 0, 0, 4, false, true, nullptr, nullptr, nullptr},
        {"a layer naming its own instrument", 0, 0, 5, false, true, nullptr, "Piano", nullptr},
        {"a layer naming another layered one", 0, 0, 6, false, true, nullptr, nullptr, "Piano"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InstrumentLookup r = lookupInstrument(rom, c.toneMap, c.bank, c.program, c.unrestrictedOnly);
        EXPECT_EQ(r.found, c.found);
        const auto nameOf = [](const std::optional<ToneRecord>& t) {
            return t ? std::string(t->header.bytes.begin(), t->header.bytes.begin() + 12) : std::string();
        };
        // ROM names are filled with spaces to 12 characters without a terminator: Piano has 5, so
        // it is compared with 7 spaces after it.
        const auto padded = [](const char* n) { return n ? (std::string(n) + "            ").substr(0, 12) : ""; };
        EXPECT_EQ(nameOf(r.tone), padded(c.tone));
        EXPECT_EQ(nameOf(r.layerA), padded(c.layerA));
        EXPECT_EQ(nameOf(r.layerB), padded(c.layerB));
        // A layered instrument counts as found even when both layers fail, as for program 4, so
        // callers have to check the layers themselves.
        EXPECT_EQ(r.layered.has_value(), c.found && !c.tone);
    }
    // Bank and program have their own check because a row holds 128 elements: bank 128 of group 0
    // would land on bank 0 of group 1, still inside the table. The tone map indexes its table
    // directly, hence the other message.
    EXPECT_EQ(errorOf([&] { lookupInstrument(rom, 0, 128, 0, false); }), "index table argument out of range");
    EXPECT_EQ(errorOf([&] { lookupInstrument(rom, 0, 0, 128, false); }), "index table argument out of range");
    EXPECT_EQ(errorOf([&] { lookupInstrument(rom, 128, 0, 0, false); }), "ROM table index out of range");
    EXPECT_EQ(lookupInstrument(rom, 0, 0, 0, false).entry, 0x00000005u);
}

TEST(DrumSetLookup, FollowsTheMapsAndFlagsButNotPerKey) {
    ControlRomBuilder b;
    b.setDrumMapGroup(0, 1);
    b.setDrumMapGroup(1, 0x80);
    b.setDrumSetNumber(1, 0, 2);
    // The top bit marks a program without a drum set. The 2 left in the low bits must not be
    // followed, since set 2 exists and the lookup would succeed.
    b.setDrumSetNumber(1, 1, 0x82);
    b.setDrumSetNumber(1, 2, 3);
    b.setDrumSetNumber(1, 3, 4);
    b.setDrumSetEntry(2, 0x06, 0x0000);
    b.setDrumSetEntry(3, 0x26, 0x0000);
    b.placeDrumSet(0x60000, "Standard");
    b.placeTone(0x70000, 1).name("Kick");
    // Clearing the three top bits of 0xE7 leaves bank 7, which with offset 0x0000 is the Kick tone
    // at 0x70000.
    b.setDrumKeyTone(0x60000, 36, 0xE7, 0x0000);  // flag bits above the bank do not restrict a key
    const ControlRom rom(b.image());
    EXPECT_TRUE(lookupDrumSet(rom, 0, 0, true).has_value());
    EXPECT_FALSE(lookupDrumSet(rom, 1, 0, false).has_value());
    EXPECT_FALSE(lookupDrumSet(rom, 0, 1, false).has_value());
    EXPECT_TRUE(lookupDrumSet(rom, 0, 2, false).has_value());
    EXPECT_FALSE(lookupDrumSet(rom, 0, 2, true).has_value());
    EXPECT_FALSE(lookupDrumSet(rom, 0, 3, false).has_value());  // entry 4 has no set
    const DrumSetRecord set = *lookupDrumSet(rom, 0, 0, true);
    EXPECT_EQ(set.name[0], 'S');
    const std::optional<ToneRecord> kick = drumKeyTone(rom, set, 36);
    ASSERT_TRUE(kick.has_value());
    EXPECT_EQ(kick->header.u8(0), 'K');
    EXPECT_FALSE(drumKeyTone(rom, set, 37).has_value());
    EXPECT_EQ(errorOf([&] { lookupDrumSet(rom, 0, 200, false); }), "index table argument out of range");
}

// Both values are signed but stored as raw bits, so the casts keep the two's complement pattern: a
// follow of -0x4000 is written as 0xC000.
TonePartial partialWith(int16_t follow, int8_t offset) {
    TonePartial p;
    p.setU16(partialField::keyRangeFollow, static_cast<uint16_t>(follow));
    p.setU8(partialField::keyRangeOffset, static_cast<uint8_t>(offset));
    return p;
}

// The lookup key is 60 + (key - 60) x follow / 0x4000 + keyOffset, held within 0 to 127. Key 80 at
// follow 0x2000 gives 60 + 20 / 2 = 70, and key 70 at -0x4000 is mirrored to 50. With follow 0 the
// played key drops out, so offset 5 gives 65.
TEST(LookupKey, ScalesTheDistanceFromSixtyAndClampsTheKey) {
    struct Case {
        int16_t follow;
        int8_t keyOffset;
        int key;
        // Counted in 1/65536 of a key: 0x8000 is half a key and gives fraction 682, the same as
        // the half key left over from key 61 at follow 0x2000. A whole key is thus about 1365
        // fraction steps.
        int32_t offset;
        int lookupKey;
        int fraction;
    };
    const Case cases[] = {
        {0x4000, 0, 0, 0, 0, 0},           {0x4000, 0, 60, 0, 60, 0},  {0x4000, 0, 127, 0, 127, 0},
        {0x4000, 1, 127, 0, 127, 0},       {0x4000, -1, 0, 0, 0, 0},   {0x4000, 0, 60, 0x8000, 60, 682},
        {0x4000, 0, 61, 0xFFFF, 61, 1364}, {0x2000, 0, 80, 0, 70, 0},  {0, 5, 20, 0, 65, 0},
        {0x2000, 0, 61, 0, 60, 682},       {-0x4000, 0, 70, 0, 50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.follow << " " << c.key << " " << c.offset);
        const LookupKey k = keyRangeKey(partialWith(c.follow, c.keyOffset), c.key, c.offset);
        EXPECT_EQ(k.key, c.lookupKey);
        EXPECT_EQ(k.fraction, c.fraction);
    }
}

// Two wave groups in bank 6 and three samples in bank 7. A range lists its highest key, sample
// bank, range word and sample offset; bank 255 falls back on the group's default 7, so offset
// 0x0100 leads to 0x70100. The distinct root keys show which sample was reached.
struct WaveRangeRom {
    ControlRomBuilder b;
    ToneHeader header{};
    TonePartial partial = partialWith(0x4000, 0);

    WaveRangeRom() {
        header.setU8(toneField::waveBank, 0x06);
        b.placeWaveGroup(0x60000, 0x07,
                         {{59, 255, 0x0111, 0x0100}, {80, 0x07, 0x0222, 0xFFFF}, {127, 255, 0x0333, 0x0200}});
        b.placeWaveGroup(0x60100, 0x07, {{127, 255, 0x0444, 0x0300}});
        b.placeSample(0x70100, {.rootKey = 1});
        b.placeSample(0x70200, {.rootKey = 2});
        b.placeSample(0x70300, {.rootKey = 3});
    }
    std::optional<WaveRange> find(uint16_t group, int key, uint64_t second = kNoSecondKey) {
        partial.setU16(partialField::waveGroup, group);
        return findWaveRange(ControlRom(b.image()), header, partial, key, 0, second);
    }
};

// Range limits are inclusive: key 59 is still in the first range, 60 falls in the second and 81 in
// the third.
TEST(WaveRange, TakesTheFirstRangeReachingTheKey) {
    WaveRangeRom w;
    ASSERT_TRUE(w.find(0x0000, 30).has_value());
    EXPECT_EQ(w.find(0x0000, 30)->sample.rootKey, 1);
    EXPECT_EQ(w.find(0x0000, 59)->rangeWord, 0x0111);
    // Sample offset 0xFFFF makes the range silent. The search has to stop there, because going on
    // would sound the third range's sample at keys 60 to 80.
    EXPECT_FALSE(w.find(0x0000, 60).has_value());  // a silent range
    EXPECT_EQ(w.find(0x0000, 81)->sample.rootKey, 2);
    EXPECT_EQ(w.find(0x0000, 81)->key, 81);
    for (int key : {0, 64, 127}) EXPECT_EQ(w.find(0x0100, key)->sample.rootKey, 3);
    // With the second key the larger lookup key chooses.
    EXPECT_EQ(w.find(0x0000, 30, secondKey(100))->sample.rootKey, 2);
    EXPECT_EQ(w.find(0x0000, 100, secondKey(30))->sample.rootKey, 2);
    // secondKey adds a flag to the key number. A bare 100 lacks it and is ignored, so key 30 alone
    // chooses the range.
    EXPECT_EQ(w.find(0x0000, 30, uint64_t{100})->sample.rootKey, 1);  // flag clear
}

// Reverse play starts at the end address and runs down, so loopEnd becomes 0x1000. Without a loop
// both loop points fall on one position: the end address forwards, and one below the start,
// 0x0FFF, in reverse.
TEST(SampleDecoding, GivesTheStartAndLoopOfEachPlayMode) {
    struct Case {
        const char* name;
        uint8_t flags;
        // When false, a forward sample starts 0x10 later, at 0x1010, and takes the stored
        // accumulator. The reverse case with false shows that neither applies in reverse.
        bool velocityValid;
        uint32_t start, loopStart, loopEnd, accumulator;
        uint8_t reverse, alternate;
    };
    // start 0x1000, loop 0x1800, end 0x2000, start offset 0x10, initial accumulator 0x0ABC
    const Case cases[] = {
        {"forward loop", 0x00, true, 0x1000, 0x1800, 0x2000, 0, 0, 0},
        {"forward loop, continuing note", 0x00, false, 0x1010, 0x1800, 0x2000, 0x0ABC, 0, 0},
        {"no loop", 0x80, true, 0x1000, 0x2000, 0x2000, 0, 0, 0},
        {"alternating loop", 0x10, true, 0x1000, 0x1800, 0x2000, 0, 0, 1},
        {"reverse", 0x08, true, 0x2000, 0x1800, 0x1000, 0, 1, 0},
        {"reverse, no loop", 0x88, false, 0x2000, 0x0FFF, 0x0FFF, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleRecord s{};
        s.location = 0x21;
        s.startAddress = 0x1000;
        s.loopAddress = 0x1800;
        s.endAddress = 0x2000;
        s.sampleFlags = c.flags;
        s.startOffset = 0x10;
        s.initialAccumulator = 0x0ABC;
        const SampleWave w = decodeSample(s, c.velocityValid);
        EXPECT_EQ(w.bankHigh, 2);
        EXPECT_EQ(w.bankLow, 1);
        EXPECT_EQ(w.startPosition, c.start);
        EXPECT_EQ(w.loopStart, c.loopStart);
        EXPECT_EQ(w.loopEnd, c.loopEnd);
        EXPECT_EQ(w.initialAccumulator, c.accumulator);
        EXPECT_EQ(w.reverse, c.reverse);
        EXPECT_EQ(w.alternateLoop, c.alternate);
    }
}

ToneHeader headerWithCurveBank(uint8_t bank) {
    ToneHeader h{};
    h.setU8(toneField::curveBank, bank);
    return h;
}

// A curve's 128 elements must lie inside the family, and its pointer on an element boundary.
// first() counts elements, not bytes: for 16-bit values 0xA904 is (0xA904 - 0xA900) / 2 = 2.
TEST(Curves, PointersMustHoldAllTheirElementsInTheFamily) {
    ControlRomBuilder b;
    const ControlRom rom(b.image());
    const ToneHeader h = headerWithCurveBank(4);
    EXPECT_EQ(curve(rom, tables::curvesS8B, h, 0xAE00).first(), 0u);
    EXPECT_EQ(curve(rom, tables::curvesS8B, h, 0xAE80).first(), 128u);  // its last element is the family's last
    EXPECT_EQ(curve(rom, tables::curvesS16A, h, 0xA904).first(), 2u);
    EXPECT_EQ(curve(rom, tables::curvesS16A, h, 0xAC00).first(), 384u);
    // One pointer lies a byte before its family, one splits a 16-bit element, and two start an
    // element too late: a curve from 129 would need element 256 of a family that ends at 255.
    for (const auto& [family, word] : {std::pair{tables::curvesS8B, 0xADFF},
                                       {tables::curvesS16A, 0xA901},
                                       {tables::curvesS8B, 0xAE81},
                                       {tables::curvesS16A, 0xAC02}}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(errorOf([&] { curve(rom, family, h, uint16_t(word)); }), "curve pointer outside its curve family");
        EXPECT_FALSE(curve(atRunTime, rom, family, h, uint16_t(word)).has_value());
    }
    EXPECT_EQ(errorOf([&] { curve(rom, tables::curvesS8B, headerWithCurveBank(5), 0xAE00); }),
              "curve pointer outside its curve family");
}

// The family fixes the width and sign of an element. Element 10 of a 16-bit family is 20 bytes
// from its start, hence 0xB480 + 20, and a stored -1 reads back as 255 from the unsigned byte
// family.
TEST(Curves, ElementsReadByTheFamilysKind) {
    ControlRomBuilder b;
    const int32_t values[128] = {-3, 100, 0, 7};
    b.placeCurve(tables::curvesS16B, 10, values);
    const int32_t bytes[128] = {-1, 0x7F, 0, 0};
    b.placeCurve(tables::curvesU8B, 0, bytes);
    const ControlRom rom(b.image());
    const RomCurve c = curve(rom, tables::curvesS16B, headerWithCurveBank(4), 0xB480 + 20);
    EXPECT_EQ(c.at(0), -3);
    EXPECT_EQ(c.at(1), 100);
    EXPECT_EQ(c.at(127), 0);
    EXPECT_EQ(errorOf([&] { c.at(128); }), "curve index out of range");
    // At run time an index outside the curve is pulled to the nearest end: 500 reads element 127
    // and -1 reads element 0.
    EXPECT_EQ(c.at(atRunTime, 500), 0);
    EXPECT_EQ(c.at(atRunTime, -1), -3);
    EXPECT_EQ(curve(rom, tables::curvesU8B, headerWithCurveBank(4), 0xC680).at(0), 255);
}

TEST(Conversions, ReadTheirTablesByTheirIndexRules) {
    ControlRomBuilder b;
    b.setElement(tables::expHighOctave, 2, 5000);
    b.setElement(tables::expLowFine, 0x34, 100);
    b.setElement(tables::expHigh, 0x12, 0x8000);
    b.setElement(tables::expLow, 0x34, 0x4000);
    const int32_t curveBytes[128] = {0, 0, 0, 0, 0, static_cast<int32_t>(0xC0)};
    b.placeCurve(tables::curvesS8E, 0, curveBytes);
    b.setElement(tables::centredScaleTable, 89, 777);
    b.setElement(tables::centredScaleTable, 80, 555);
    b.setElement(tables::centredScaleTable, 32, 333);
    const int32_t levels[128] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200};
    b.placeCurve(tables::curvesU8B, 0, levels);
    b.setElement(tables::convS16Rows, 2 * 129 + 5, -1234);
    b.setElement(tables::convU16Pairs, 11, 0x0A0B);
    b.setElement(tables::convS32A, 0, -7);
    const ControlRom rom(b.image());

    // The high byte picks from expHigh and the low byte from expLow: 0x8000 x 0x4000 >> 16 =
    // 0x2000. The complement form looks up 0xFFFF minus its argument.
    EXPECT_EQ(expLookup(rom, 0x1234), (0x8000u * 0x4000u) >> 16);
    EXPECT_EQ(expLookupComplement(rom, 0xFFFF), 0u);
    EXPECT_EQ(expLookupComplement(rom, 0), expLookup(rom, 0xFFFF));
    // 0x11234 has a bit above the lower 16. Both forms must agree on it, and the fault count after
    // the loop must still be 0, so it does not count as damage.
    for (const uint32_t v : {0x1234u, 0x0034u, 0x1200u, 0xFFFFu, 0x11234u}) {
        EXPECT_EQ(expLookup(atRunTime, rom, v), expLookup(rom, v)) << v;
        EXPECT_EQ(expLookupComplement(atRunTime, rom, v), expLookupComplement(rom, v)) << v;
    }
    EXPECT_EQ(rom.faults().count(), 0u);
    // 0x234 uses octave element 2 and fine element 0x34, giving 5000 + 100 - 1398 = 3702. The
    // octave table ends at element 7, so 0x834 is refused.
    EXPECT_EQ(octaveSum(rom, 0x234), 5000 + 100 - 1398);
    EXPECT_EQ(errorOf([&] { octaveSum(rom, 0x834); }), "ROM table index out of range");

    const RomCurve keyCurve = curve(rom, tables::curvesS8E, headerWithCurveBank(4), 0xCB80);
    // Element 64 is the table's middle, so the result 25 reads element 89, where 777 was put. The
    // curve byte 0xC0 is signed and counts as -64.
    EXPECT_EQ(scaledCurve(rom, keyCurve, 100, 5), 777);    // -(100 x -64) >> 8 = 25
    EXPECT_EQ(scaledCurve(rom, keyCurve, 100, 133), 777);  // the index wraps at 128
    EXPECT_EQ(centredScale(rom, 64, 96), 555);             // (2 x 32 x 64) >> 8 = 16
    EXPECT_EQ(centredScale(rom, 64, 0), 333);              // -32
    // The distance 128 must not run off the table: it gives the middle element, just as scale 0
    // does.
    EXPECT_EQ(centredScale(rom, 64, 64 + 128), centredScale(rom, 0, 0));
    EXPECT_EQ(errorOf([&] { centredScale(rom, -128, 0); }), "ROM table index out of range");  // +64

    TonePartial p;
    p.setU16(partialField::velocityCurveScale, 384);
    p.setU8(partialField::velocityCurveBase, 10);
    p.setU16(partialField::velocityRangeScale, 512);
    p.setU8(partialField::velocityLow, 20);
    const RomCurve velocity = curve(rom, tables::curvesU8B, headerWithCurveBank(4), 0xC680);
    // 200 x 384 >> 8 = 300, plus base 10 is 310, and one byte of that is 54: the level wraps and
    // does not saturate.
    EXPECT_EQ(velocityCurveLevel(velocity, p, 10), (300 + 10) & 0xFF);
    EXPECT_EQ(errorOf([&] { velocityCurveLevel(velocity, p, 128); }), "curve index out of range");
    EXPECT_EQ(velocityRangeScale(p, 100), 160);
    // Velocity 10 is below the low limit 20, so the difference wraps to 246; 246 x 512 >> 8 = 492,
    // of which the low byte 236 is kept.
    EXPECT_EQ(velocityRangeScale(p, 10), (246 * 512 >> 8) & 0xFF);

    EXPECT_EQ(rowValue(rom, 2, 5), -1234);
    // A row has 129 elements, so column 129 of row 0 would silently read the start of row 1 if the
    // column were not checked by itself.
    EXPECT_EQ(errorOf([&] { rowValue(rom, 0, 129); }), "index table argument out of range");
    EXPECT_EQ(pairValue(rom, 1, 2, 1), 0x0A0B);
    EXPECT_EQ(errorOf([&] { pairValue(rom, 0, 3, 0); }), "index table argument out of range");
    EXPECT_EQ(convert(rom, tables::convS32A, -168), -7);
    EXPECT_EQ(errorOf([&] { convert(rom, tables::convS32A, 25); }), "ROM table index out of range");
}

TEST(RunTimeForms, DamagedRecordsFindNothingAndRaiseNothing) {
    ControlRomBuilder b = instrumentRom();
    b.setInstrumentMapGroup(2, 6);  // past the variation index
    b.setDrumMapGroup(2, 4);        // past the drum set index
    b.setInstrumentEntry(0, 7, 0x85, 0x1060);
    // Programs 7 and 8 share this record, and both its layers name program 8, which is layered
    // too. Following layers to any depth would not end.
    b.placeLayered(kLayered + 0x60, "Loop", {0, 0, 8}, {0, 0, 8});
    b.setInstrumentEntry(0, 8, 0x85, 0x1060);               // two layered instruments naming each other
    b.placeWaveGroup(0xF0000, 7, {{10, 255, 0, 0x0100}});   // ranges never reach key 60 before the image ends
    b.placeWaveGroup(0x60000, 7, {{127, 200, 0, 0x0100}});  // sample bank 200
    const ControlRom rom(b.image());

    ToneHeader header{};
    TonePartial partial = partialWith(0x4000, 0);
    const auto waveRange = [&](uint8_t bank, uint16_t group) {
        header.setU8(toneField::waveBank, bank);
        partial.setU16(partialField::waveGroup, group);
        return findWaveRange(atRunTime, rom, header, partial, 60, 0, kNoSecondKey);
    };
    uint64_t faults = rom.faults().count();
    // True when exactly one fault was added since the previous call; it also moves the baseline.
    // Call it after each checked operation, or two faults add up and the next answer is false.
    const auto counted = [&] {
        const bool more = rom.faults().count() == faults + 1;
        faults = rom.faults().count();
        return more;
    };

    EXPECT_FALSE(lookupInstrument(atRunTime, rom, 2, 0, 0, false).found);
    EXPECT_TRUE(counted());
    EXPECT_FALSE(lookupDrumSet(atRunTime, rom, 2, 0, false).has_value());
    EXPECT_TRUE(counted());
    EXPECT_FALSE(lookupInstrument(atRunTime, rom, 0, 200, 0, false).found);
    EXPECT_TRUE(counted());
    EXPECT_FALSE(waveRange(0x26, 0x0000).has_value());  // unmasked bank: 2.4 MiB into a 1 MiB image
    EXPECT_TRUE(counted());
    EXPECT_FALSE(waveRange(0x0F, 0x0000).has_value());  // endless key-range list
    EXPECT_TRUE(counted());
    EXPECT_FALSE(waveRange(0x06, 0x0000).has_value());  // sample bank 200
    EXPECT_TRUE(counted());
    EXPECT_FALSE(curve(atRunTime, rom, tables::curvesS8B, headerWithCurveBank(9), 0).has_value());
    EXPECT_TRUE(counted());

    // A layer naming a layered instrument is an ordinary empty layer, not damage, so no fault is
    // added.
    const InstrumentLookup loop = lookupInstrument(atRunTime, rom, 0, 0, 7, false);
    EXPECT_TRUE(loop.found);
    EXPECT_FALSE(loop.layerA.has_value());
    EXPECT_FALSE(loop.layerB.has_value());
    EXPECT_FALSE(counted());

    // From here a run-time result is compared with the set-up result at the nearest valid
    // argument. The set-up call is in range and adds no fault, so the one counted comes from the
    // clamp.
    EXPECT_EQ(convert(atRunTime, rom, tables::convU16C, 200), convert(rom, tables::convU16C, 127));
    EXPECT_TRUE(counted());
    EXPECT_EQ(convert(atRunTime, rom, tables::convS32A, -500), convert(rom, tables::convS32A, -168));
    EXPECT_TRUE(counted());
    EXPECT_EQ(centredScale(atRunTime, rom, -128, 0), convert(rom, tables::centredScaleTable, 63));
    EXPECT_TRUE(counted());
    EXPECT_EQ(octaveSum(atRunTime, rom, 0xFFFF), octaveSum(rom, 0x7FF));
    EXPECT_TRUE(counted());
    EXPECT_EQ(rowValue(atRunTime, rom, 0, 300), rowValue(rom, 0, 128));
    EXPECT_TRUE(counted());
    EXPECT_EQ(pairValue(atRunTime, rom, 0, 7, 1), pairValue(rom, 0, 2, 1));
    EXPECT_TRUE(counted());
}

}  // namespace
}  // namespace gs88

namespace gs88 {
namespace {

TEST(KitSoundSet, AProgramAndANoteFindEverythingAVoiceStartsFrom) {
    const testkit::ControlRomBuilder b = testkit::soundSetRom();
    const ControlRom rom(b.image());
    checkControlRomImage(rom);
    const InstrumentLookup layered = lookupInstrument(rom, 0, 0, 1, false);
    ASSERT_TRUE(layered.found && layered.layerA && layered.layerB);
    EXPECT_FALSE(lookupInstrument(rom, 0, 0, 1, true).layerB.has_value());
    const ToneRecord& tone = *layered.layerA;
    for (int key : {30, 60, 100}) {
        for (int p = 0; p < 2; ++p) {
            const std::optional<WaveRange> range = findWaveRange(rom, tone.header, tone.partials[p], key, 0, 0);
            ASSERT_TRUE(range.has_value());
            // Partial 0 changes from the sample at 0x8000 to the one at 0xA000 above key 59, while
            // partial 1 keeps 0x8000 at the three keys.
            EXPECT_EQ(decodeSample(range->sample, true).startPosition, p == 0 && key > 59 ? 0xA000u : 0x8000u);
        }
    }
    // The numbers are byte offsets of pointer words in the partial. curve() throws for a word
    // outside its family, so pairing a field with the wrong family fails here too.
    for (const auto& [family, field] : {std::pair{tables::curvesS8B, 48},
                                        {tables::curvesS16B, 64},
                                        {tables::curvesU8B, 100},
                                        {tables::curvesS8G, 140}}) {
        EXPECT_EQ(curve(rom, family, tone.header, tone.partials[0].u16(field)).first(), 0u);
    }
    const std::optional<DrumSetRecord> drums = lookupDrumSet(rom, 0, 0, true);
    ASSERT_TRUE(drums.has_value());
    EXPECT_TRUE(drumKeyTone(rom, *drums, 36).has_value());
    EXPECT_FALSE(drumKeyTone(rom, *drums, 90).has_value());
    EXPECT_EQ(rom.faults().count(), 0u);
}

}  // namespace
}  // namespace gs88
