/*
 * Walks the ROM's index tables and records to find instruments, drum sets, tones and wave ranges,
 * and turns table values into levels and factors. The steps of a probed read sit in helpers that
 * take a RomProbe, so the set-up and run-time forms share them. A wrapper creates the probe, runs
 * the helper to its end and then settles the probe: setUpRead raises on a failure, runTimeRead
 * swaps the result for its not-found value, and runTimeConversion keeps the value. A helper may
 * therefore run on with zeros after a failed check and tests failed() where it must not trust what
 * it read.
 */
#include "synth/gs88/rom/control_rom_lookups.hpp"

#include <algorithm>

namespace gs88 {

namespace {

// Marks an absent target, both as the word of a pointer entry and as the sample address of a key
// range.
constexpr uint32_t kNoWord = 0xFFFF;
// The three flags share the entry's low byte with the bank. This one hides an entry from callers
// that pass unrestrictedOnly.
constexpr uint8_t kRestricted = 0x20;
// Hides an instrument entry from every lookup, whatever unrestrictedOnly says; drum set entries
// are not tested for it.
constexpr uint8_t kUnavailable = 0x40;
// The entry points to a layered record instead of a tone record.
constexpr uint8_t kLayered = 0x80;
constexpr int kCurveLength = 128;

uint32_t entryWord(uint32_t entry) {
    return entry >> 16;
}
uint32_t entryBank(uint32_t entry) {
    return entry & 0xFF;
}

// The first failing set-up check raises; the run-time form only counts, and its caller decides what counts as
// not found.
template <typename Result, typename Read>
Result setUpRead(const ControlRom& rom, Read read) {
    RomProbe probe(rom, RomReadForm::setUp);
    Result result = read(probe);
    // Settling must come before the return: after a failed check the result is built partly from
    // zeros, and the raise keeps it from the caller.
    probe.settle();
    return result;
}

// One failed check discards the whole result, even the parts read before it, so a caller gets
// either a complete lookup or notFound.
template <typename Result, typename Read>
Result runTimeRead(const ControlRom& rom, Read read, Result notFound) noexcept {
    RomProbe probe(rom, RomReadForm::runTime);
    Result result = read(probe);
    return probe.settle() ? result : notFound;
}

// A conversion keeps its nearest-element value at run time even when it counted a failure.
template <typename Result, typename Read>
Result runTimeConversion(const ControlRom& rom, Read read) noexcept {
    RomProbe probe(rom, RomReadForm::runTime);
    Result result = read(probe);
    // Called for its effect on the fault log; the success flag is dropped because the value stands
    // either way.
    probe.settle();
    return result;
}

// Packs a pointer record, a bank byte followed by a 16-bit word, into one value with the bank in
// bits 0..7 and the word in bits 16..31. Bytes 03 12 34 give 0x12340003.
uint32_t recordEntry(RomProbe& probe, const RomTable& table, int64_t index) {
    const uint64_t offset = probe.elementOffset(table, index);
    const uint32_t bank = probe.u8(offset);
    return bank | (probe.u16(offset + 1) << 16);
}

// Keeps the low 8 bits of the element. An index outside the table is a failure in both forms, so a
// caller must test failed() before it gives the resulting 0 a meaning.
uint8_t indexByte(RomProbe& probe, const RomTable& table, int64_t index) {
    return static_cast<uint8_t>(probe.element(table, index));
}

// Bank and program are added to a row start of 128 elements, so a value above 127 would read from
// the next row. It is recorded as a failure instead, and 0 keeps the index inside its row until
// the probe is settled.
uint8_t checkedArgument(RomProbe& probe, int value) {
    if (value < 0 || value > 127) {
        probe.fail(romMessage::indexArgument);
        return 0;
    }
    return static_cast<uint8_t>(value);
}

uint8_t highestVariation(RomProbe& probe) {
    return static_cast<uint8_t>(probe.u8(probe.elementOffset(tables::tableDescriptorRecord, 0)));
}

// The entry of an instrument, or 0 with found clear; no record is read yet.
struct EntryStep {
    bool found;
    uint32_t entry;
};

// Goes from tone map to group, from group and bank to variation, and from variation and program to
// the pointer entry. An absent step ends the search without a failure, so the caller sees "not
// found" rather than an error. Arguments are checked as they are needed: with a tone map that has
// no group, a bank of 200 is not reported.
EntryStep findInstrumentEntry(RomProbe& probe, int toneMap, int bank, int program, bool unrestrictedOnly) {
    const uint8_t group = indexByte(probe, tables::instrumentMapGroups, toneMap);
    // Bit 7 of the group byte means that the tone map has no group; it must be tested before the
    // byte is used as a row number.
    if (probe.failed() || (group & 0x80) != 0) return {false, 0};
    const uint8_t bankNumber = checkedArgument(probe, bank);
    // Rows hold 128 banks: group 2 with bank 8 reads element 264.
    const uint8_t variation = indexByte(probe, tables::variationIndex, int64_t{group} * 128 + bankNumber);
    // 255 marks a bank without a variation. If reading the highest variation fails, it counts as 0
    // and variation 0 still passes here; the failed() test after the entry read catches that case.
    if (probe.failed() || variation == 255 || variation > highestVariation(probe)) return {false, 0};
    const uint8_t programNumber = checkedArgument(probe, program);
    const uint32_t entry = recordEntry(probe, tables::instrumentPointers, int64_t{variation} * 128 + programNumber);
    if (probe.failed() || entryWord(entry) == kNoWord) return {false, 0};
    const uint32_t flags = entryBank(entry);
    if ((flags & kUnavailable) != 0 || ((flags & kRestricted) != 0 && unrestrictedOnly)) return {false, 0};
    return {true, entry};
}

// A layer is resolved one level deep: a layer whose entry is itself layered contributes no tone, so layered
// instruments that name themselves or each other cannot recurse.
std::optional<ToneRecord> layerTone(RomProbe& probe, const std::array<uint8_t, 3>& layer, bool unrestrictedOnly) {
    // The three layer bytes are tone map, bank and program, in that order. The restriction is
    // passed on, so a layer can be missing although the layered instrument itself was found.
    const EntryStep step = findInstrumentEntry(probe, layer[0], layer[1], layer[2], unrestrictedOnly);
    if (!step.found || (entryBank(step.entry) & kLayered) != 0) return std::nullopt;
    ToneRecord tone = readToneRecord(probe, romAddress(entryBank(step.entry), entryWord(step.entry)));
    if (probe.failed()) return std::nullopt;
    return tone;
}

// Fills either `tone` or `layered` with its layers, depending on the entry's layered flag; the
// other stays empty.
InstrumentLookup lookupInstrumentIn(RomProbe& probe, int toneMap, int bank, int program, bool unrestrictedOnly) {
    InstrumentLookup result;
    const EntryStep step = findInstrumentEntry(probe, toneMap, bank, program, unrestrictedOnly);
    if (!step.found) return result;
    const uint32_t address = romAddress(entryBank(step.entry), entryWord(step.entry));
    // Set before the record is read. If that read fails, found stays true in this result, and the
    // wrapper is what keeps it from the caller.
    result.found = true;
    result.entry = step.entry;
    if ((entryBank(step.entry) & kLayered) != 0) {
        result.layered = readLayeredRecord(probe, address);
        // After a failure the layer bytes may be zeros, which would name a real tone map, bank and
        // program.
        if (probe.failed()) return result;
        result.layerA = layerTone(probe, result.layered->layerA, unrestrictedOnly);
        result.layerB = layerTone(probe, result.layered->layerB, unrestrictedOnly);
    } else {
        result.tone = readToneRecord(probe, address);
    }
    return result;
}

// The same walk as for instruments with one step less: group and program give the set number
// directly, with no variation. Bit 7 marks "none" in both index bytes.
std::optional<DrumSetRecord> lookupDrumSetIn(RomProbe& probe, int toneMap, int program, bool unrestrictedOnly) {
    const uint8_t group = indexByte(probe, tables::drumMapGroups, toneMap);
    if (probe.failed() || (group & 0x80) != 0) return std::nullopt;
    const uint8_t programNumber = checkedArgument(probe, program);
    // Group 1 with program 40 reads element 168.
    const uint8_t number = indexByte(probe, tables::drumSetIndex, int64_t{group} * 128 + programNumber);
    if (probe.failed() || (number & 0x80) != 0) return std::nullopt;
    const uint32_t entry = recordEntry(probe, tables::drumSetPointers, number);
    if (probe.failed() || entryWord(entry) == kNoWord) return std::nullopt;
    if ((entryBank(entry) & kRestricted) != 0 && unrestrictedOnly) return std::nullopt;
    return readDrumSetRecord(probe, romAddress(entryBank(entry), entryWord(entry)));
}

std::optional<ToneRecord> drumKeyToneIn(RomProbe& probe, const DrumSetRecord& set, int key) {
    // The mask keeps the key within 0..127 by wrapping, so key 130 uses the entry of key 2 and no
    // failure is recorded.
    const uint32_t entry = set.toneEntries[static_cast<size_t>(key & 0x7F)];
    // A key without a tone is a normal result and counts no fault.
    if (entryWord(entry) == kNoWord) return std::nullopt;
    return readToneRecord(probe, romAddress(entry, entryWord(entry)));
}

int lookupKeyOf(const TonePartial& partial, int key, int32_t offset, int32_t& s) {
    const int32_t follow = partial.s16(partialField::keyRangeFollow);
    // key * 4 - 240 is four times the distance from 60, so a follow of 16384 moves one key per
    // key. Key 72 then gives 48 * 16384 = 12 << 16 and, with both offsets 0, lookup key 72; a
    // follow of 8192 gives 66. The sum is unsigned so that a large offset wraps instead of
    // overflowing a signed value.
    s = static_cast<int32_t>(static_cast<uint32_t>(offset) + static_cast<uint32_t>((key * 4 - 240) * follow));
    // The shift rounds down for negative distances too: half a key below 60 gives -1 here and a
    // fraction of one half.
    return (s >> 16) + partial.s8(partialField::keyRangeOffset) + 60;
}

std::optional<WaveRange> findWaveRangeIn(RomProbe& probe, const ToneHeader& header, const TonePartial& partial, int key,
                                         int32_t offset, uint64_t second) {
    LookupKey first = keyRangeKey(partial, key, offset);
    int k = first.key;
    // Bit 32 says that a second key is present, since key 0 is valid by itself. The higher of the
    // two lookup keys chooses the range. The second is computed without `offset`, and the returned
    // fraction stays that of the first key even when the second wins.
    if ((second >> 32) & 1) {
        int32_t s = 0;
        const int k2 = std::clamp(lookupKeyOf(partial, static_cast<int32_t>(second & 0xFFFFFFFF), 0, s), 0, 127);
        k = std::max(k, k2);
    }
    // The bank byte is not masked here, so a damaged one points far past the image and the reads fail.
    const uint64_t groupAddress =
        (uint64_t{header.u8(toneField::waveBank)} << 16) | partial.u16(partialField::waveGroup);
    const WaveGroupHead group = readWaveGroup(probe, groupAddress);
    uint64_t rangeAddress = groupAddress + kWaveGroupHeadSize;
    KeyRange range{};
    // Takes the first range whose top key is not below k: with tops 40, 72 and 127, key 60 gets
    // the second. No range count is consulted, so if no top key is high enough, the failed() test
    // ends the loop once the address leaves the image.
    do {
        range = readKeyRange(probe, rangeAddress);
        rangeAddress += kKeyRangeSize;
    } while (!probe.failed() && range.topKey < k);
    // A range without a sample is a valid silent result, not a fault.
    if (probe.failed() || range.sampleAddress == kNoWord) return std::nullopt;
    // Bank 255 in a range means the default bank from the group head.
    const uint32_t bank = range.sampleBank == 255 ? group.defaultSampleBank : range.sampleBank;
    const SampleRecord sample = readSampleRecord(probe, (uint64_t{bank} << 16) | range.sampleAddress);
    if (probe.failed()) return std::nullopt;
    return WaveRange{sample, range.rangeWord, static_cast<uint8_t>(k), first.fraction};
}

// Turns an address into an element index within the family, after checking that the address falls
// on an element and that 128 elements fit. With a family at 0x10000 of 384 two-byte elements,
// curve bank 1 and word 0x0100 give address 0x10100; its end, 0x10200, is below the family's end,
// 0x10300, and the first element is 128.
std::optional<RomCurve> curveIn(RomProbe& probe, const RomTable& family, const ToneHeader& header, uint16_t word) {
    const uint64_t a = (uint64_t{header.u8(toneField::curveBank)} << 16) + word;
    const uint64_t d = family.offset;
    const uint64_t e = elementSize(family);
    // The order matters: the zero size is ruled out before the remainder divides by it, and a < d
    // before the unsigned a - d could wrap.
    if (e == 0 || a < d || (a - d) % e != 0 || a + kCurveLength * e > d + uint64_t{family.count} * e) {
        probe.fail(romMessage::curvePointer);
        return std::nullopt;
    }
    // The curve keeps a pointer to the ROM handle, so the handle must outlive it.
    return RomCurve(probe.rom(), family, static_cast<uint32_t>((a - d) / e));
}

// The upper byte picks a coarse factor and the lower byte a fine one; their product, shifted down
// by 16, is the result. Elements of 32768 and 32768 give 16384. The multiplication is done in 64
// bits because two 32-bit factors can exceed 32.
uint32_t expLookupIn(RomProbe& probe, uint32_t v) {
    v &= 0xFFFF;
    const auto high = static_cast<uint32_t>(probe.conversion(tables::expHigh, v >> 8));
    const auto low = static_cast<uint32_t>(probe.conversion(tables::expLow, v & 0xFF));
    return static_cast<uint32_t>((uint64_t{high} * low) >> 16);
}

uint32_t expLookupComplementIn(RomProbe& probe, uint32_t v) {
    // The complement of 0xFFFF is 0, which would return the product of the two first elements;
    // this input has to give exactly 0.
    if ((v & 0xFFFF) == 0xFFFF) return 0;
    return expLookupIn(probe, ~v & 0xFFFF);
}

int64_t octaveSumIn(RomProbe& probe, uint32_t v) {
    v &= 0xFFFF;
    // octaveSumDirect in the header computes the same sum for the usual run-time path, so the
    // constant must be changed in both places.
    return probe.conversion(tables::expHighOctave, v >> 8) + probe.conversion(tables::expLowFine, v & 0xFF) - 1398;
}

int64_t centredScaleIn(RomProbe& probe, int depth, int value) {
    // Value 64 gives index 0 and lower values give negative indexes, which the table's bias shifts
    // into place. Depth 64 gives -32 for value 0 and 31 for value 127, as the shift rounds down.
    return probe.biasedConversion(tables::centredScaleTable, (2 * ((value & 0x7F) - 64) * depth) >> 8);
}

// Rows have 129 columns, 0..128. The column is limited here because column 130 of row 0 would
// otherwise read column 1 of row 1. The row is left to the table check, so at run time a row past
// the end gives the table's last element, whatever the column.
int64_t rowValueIn(RomProbe& probe, int row, int column) {
    if (column < 0 || column > 128) {
        probe.fail(romMessage::indexArgument);
        // The set-up form raises when the probe is settled, so no value is needed; only the
        // run-time form goes on with the nearest column.
        if (!probe.atRunTime()) return 0;
        column = std::clamp(column, 0, 128);
    }
    return probe.conversion(tables::convS16Rows, int64_t{row} * 129 + column);
}

int64_t pairValueIn(RomProbe& probe, int row, int pair, int element) {
    if (pair < 0 || pair > 2) {
        probe.fail(romMessage::indexArgument);
        if (!probe.atRunTime()) return 0;
        pair = std::clamp(pair, 0, 2);
    }
    // Each row holds three pairs. The pair's start is even, so OR with an element of 0 or 1 equals
    // adding it: row 1, pair 2, element 1 reads 11. `element` is not checked, and other values
    // would reach into other pairs.
    return probe.conversion(tables::convU16Pairs, (int64_t{row} * 6 + pair * 2) | element);
}

// Limits i to this curve before the family is read. The family check alone would accept i = 130
// and return element 2 of the 128 that follow.
int64_t curveElementIn(RomProbe& probe, const RomTable& family, uint32_t first, int64_t i) {
    if (i < 0 || i >= kCurveLength) {
        probe.fail(romMessage::curveIndex);
        if (!probe.atRunTime()) return 0;
        i = std::clamp<int64_t>(i, 0, kCurveLength - 1);
    }
    return probe.conversion(family, first + i);
}

// The scale is in 1/256 units: element 100 with scale 128 and base 20 gives 50 + 20 = 70. The sum
// keeps its low 8 bits, so it wraps above 255 rather than stopping there.
uint8_t velocityCurveLevelOf(int64_t element, const TonePartial& partial) {
    const uint32_t scaled =
        (uint32_t{partial.u16(partialField::velocityCurveScale)} * static_cast<uint32_t>(element)) >> 8;
    return static_cast<uint8_t>(scaled + partial.u8(partialField::velocityCurveBase));
}

}  // namespace

uint8_t highestVariationMap(const ControlRom& rom) {
    return setUpRead<uint8_t>(rom, [](RomProbe& p) { return highestVariation(p); });
}

uint8_t instrumentMapGroup(const ControlRom& rom, int toneMap) {
    return setUpRead<uint8_t>(rom, [&](RomProbe& p) { return indexByte(p, tables::instrumentMapGroups, toneMap); });
}

uint8_t drumMapGroup(const ControlRom& rom, int toneMap) {
    return setUpRead<uint8_t>(rom, [&](RomProbe& p) { return indexByte(p, tables::drumMapGroups, toneMap); });
}

// Returns the index byte as stored. A 255 or a number above highestVariationMap, which
// lookupInstrument takes as not found, is left for the caller to test.
uint8_t variationOf(const ControlRom& rom, int group, int bank) {
    return setUpRead<uint8_t>(rom, [&](RomProbe& p) {
        const uint8_t b = checkedArgument(p, bank);
        return indexByte(p, tables::variationIndex, int64_t{group} * 128 + b);
    });
}

// The number comes back with bit 7, the "no drum set" mark, still in it.
uint8_t drumSetNumber(const ControlRom& rom, int group, int program) {
    return setUpRead<uint8_t>(rom, [&](RomProbe& p) {
        const uint8_t b = checkedArgument(p, program);
        return indexByte(p, tables::drumSetIndex, int64_t{group} * 128 + b);
    });
}

// No flag or absent word is tested here, so the caller must do so before following the entry.
uint32_t instrumentEntry(const ControlRom& rom, int variation, int program) {
    return setUpRead<uint32_t>(rom, [&](RomProbe& p) {
        const uint8_t b = checkedArgument(p, program);
        return recordEntry(p, tables::instrumentPointers, int64_t{variation} * 128 + b);
    });
}

uint32_t drumSetEntry(const ControlRom& rom, int number) {
    return setUpRead<uint32_t>(rom, [&](RomProbe& p) { return recordEntry(p, tables::drumSetPointers, number); });
}

// An instrument that is absent or hidden comes back with found clear; RomError is kept for bad
// arguments and failed reads.
InstrumentLookup lookupInstrument(const ControlRom& rom, int toneMap, int bank, int program, bool unrestrictedOnly) {
    return setUpRead<InstrumentLookup>(
        rom, [&](RomProbe& p) { return lookupInstrumentIn(p, toneMap, bank, program, unrestrictedOnly); });
}

// Gives the same empty result for an absent instrument and for a failed read; the fault log is
// what tells them apart.
InstrumentLookup lookupInstrument(RunTimeRead, const ControlRom& rom, int toneMap, int bank, int program,
                                  bool unrestrictedOnly) noexcept {
    return runTimeRead<InstrumentLookup>(
        rom, [&](RomProbe& p) { return lookupInstrumentIn(p, toneMap, bank, program, unrestrictedOnly); }, {});
}

std::optional<DrumSetRecord> lookupDrumSet(const ControlRom& rom, int toneMap, int program, bool unrestrictedOnly) {
    return setUpRead<std::optional<DrumSetRecord>>(
        rom, [&](RomProbe& p) { return lookupDrumSetIn(p, toneMap, program, unrestrictedOnly); });
}

std::optional<DrumSetRecord> lookupDrumSet(RunTimeRead, const ControlRom& rom, int toneMap, int program,
                                           bool unrestrictedOnly) noexcept {
    return runTimeRead<std::optional<DrumSetRecord>>(
        rom, [&](RomProbe& p) { return lookupDrumSetIn(p, toneMap, program, unrestrictedOnly); }, std::nullopt);
}

std::optional<ToneRecord> drumKeyTone(const ControlRom& rom, const DrumSetRecord& set, int key) {
    return setUpRead<std::optional<ToneRecord>>(rom, [&](RomProbe& p) { return drumKeyToneIn(p, set, key); });
}

std::optional<ToneRecord> drumKeyTone(RunTimeRead, const ControlRom& rom, const DrumSetRecord& set, int key) noexcept {
    return runTimeRead<std::optional<ToneRecord>>(
        rom, [&](RomProbe& p) { return drumKeyToneIn(p, set, key); }, std::nullopt);
}

// A key limited to 0 or 127 loses its fraction, so it sits exactly on the end key. Otherwise the
// low 16 bits of `s` are scaled to 0..1364: half a key, 0x8000, gives 682.
LookupKey keyRangeKey(const TonePartial& partial, int key, int32_t offset) {
    int32_t s = 0;
    const int k = lookupKeyOf(partial, key, offset, s);
    if (k > 127) return {127, 0};
    if (k < 0) return {0, 0};
    return {static_cast<uint8_t>(k), static_cast<uint16_t>((static_cast<uint32_t>(s & 0xFFFF) * 1365) >> 16)};
}

std::optional<WaveRange> findWaveRange(const ControlRom& rom, const ToneHeader& header, const TonePartial& partial,
                                       int key, int32_t offset, uint64_t second) {
    return setUpRead<std::optional<WaveRange>>(
        rom, [&](RomProbe& p) { return findWaveRangeIn(p, header, partial, key, offset, second); });
}

std::optional<WaveRange> findWaveRange(RunTimeRead, const ControlRom& rom, const ToneHeader& header,
                                       const TonePartial& partial, int key, int32_t offset, uint64_t second) noexcept {
    return runTimeRead<std::optional<WaveRange>>(
        rom, [&](RomProbe& p) { return findWaveRangeIn(p, header, partial, key, offset, second); }, std::nullopt);
}

SampleWave decodeSample(const SampleRecord& sample, bool velocityValid) {
    SampleWave wave{};
    // Location 0x25 gives bankHigh 2 and bankLow 1.
    wave.bankHigh = (sample.location >> 4) & 7;
    wave.bankLow = sample.location & 3;
    const bool reverse = (sample.sampleFlags & 0x08) != 0;
    const bool noLoop = (sample.sampleFlags & 0x80) != 0;
    wave.reverse = reverse ? 1 : 0;
    wave.alternateLoop = (sample.sampleFlags & 0x10) != 0 ? 1 : 0;
    if (reverse) {
        // Reverse play starts at the end address and runs down to the start address. velocityValid
        // has no effect in this branch, and the initial accumulator stays 0.
        wave.startPosition = sample.endAddress;
        wave.loopEnd = noLoop ? sample.startAddress - 1 : sample.startAddress;
    } else {
        // With a start address of 0x1000 and a start offset of 0x200, a continuing note begins at
        // 0x1200.
        wave.startPosition = sample.startAddress + (velocityValid ? 0 : sample.startOffset);
        wave.initialAccumulator = velocityValid ? 0 : sample.initialAccumulator;
        wave.loopEnd = sample.endAddress;
    }
    // Without a loop, both loop points coincide. This line relies on loopEnd, so it must follow
    // the branch that sets it.
    wave.loopStart = noLoop ? wave.loopEnd : sample.loopAddress;
    return wave;
}

int64_t RomCurve::at(int64_t i) const {
    return setUpRead<int64_t>(*rom_, [&](RomProbe& p) { return curveElementIn(p, family_, first_, i); });
}

int64_t RomCurve::at(RunTimeRead, int64_t i) const noexcept {
    int64_t value = 0;
    // The range test on i is needed besides readDirect, which knows the family's bounds but not
    // the curve's. Anything refused here goes through the probe, which limits the index and counts
    // the fault.
    if (i >= 0 && i < kCurveLength && readDirect(*rom_, family_, first_ + i, value)) return value;
    return runTimeConversion<int64_t>(*rom_, [&](RomProbe& p) { return curveElementIn(p, family_, first_, i); });
}

RomCurve curve(const ControlRom& rom, const RomTable& family, const ToneHeader& header, uint16_t word) {
    // The dereference relies on curveIn recording a failure whenever it returns nothing, since
    // setUpRead then raises first. A new empty return in curveIn must do the same.
    return *setUpRead<std::optional<RomCurve>>(rom, [&](RomProbe& p) { return curveIn(p, family, header, word); });
}

std::optional<RomCurve> curve(RunTimeRead, const ControlRom& rom, const RomTable& family, const ToneHeader& header,
                              uint16_t word) noexcept {
    return runTimeRead<std::optional<RomCurve>>(
        rom, [&](RomProbe& p) { return curveIn(p, family, header, word); }, std::nullopt);
}

int64_t convert(const ControlRom& rom, const RomTable& table, int64_t index) {
    return setUpRead<int64_t>(rom, [&](RomProbe& p) { return p.biasedConversion(table, index); });
}

// The fallback of the inline run-time convert. It takes the index without the bias, because the
// probe adds it.
int64_t convertByProbe(const ControlRom& rom, const RomTable& table, int64_t index) noexcept {
    return runTimeConversion<int64_t>(rom, [&](RomProbe& p) { return p.biasedConversion(table, index); });
}

uint32_t expLookup(const ControlRom& rom, uint32_t v) {
    return setUpRead<uint32_t>(rom, [&](RomProbe& p) { return expLookupIn(p, v); });
}

// Reads both tables again after the inline form gave up, so a half that was readable keeps its
// proper value.
uint32_t expLookupByProbe(const ControlRom& rom, uint32_t v) noexcept {
    return runTimeConversion<uint32_t>(rom, [&](RomProbe& p) { return expLookupIn(p, v); });
}

uint32_t expLookupComplement(const ControlRom& rom, uint32_t v) {
    return setUpRead<uint32_t>(rom, [&](RomProbe& p) { return expLookupComplementIn(p, v); });
}

uint32_t expLookupComplement(RunTimeRead, const ControlRom& rom, uint32_t v) noexcept {
    // Repeats the special case of expLookupComplementIn, because this form goes through the inline
    // expLookup and not through that helper.
    if ((v & 0xFFFF) == 0xFFFF) return 0;
    return expLookup(atRunTime, rom, ~v & 0xFFFF);
}

int64_t octaveSum(const ControlRom& rom, uint32_t v) {
    return setUpRead<int64_t>(rom, [&](RomProbe& p) { return octaveSumIn(p, v); });
}

int64_t octaveSum(RunTimeRead, const ControlRom& rom, uint32_t v) noexcept {
    int64_t sum = 0;
    if (octaveSumDirect(rom, v, sum)) return sum;
    return runTimeConversion<int64_t>(rom, [&](RomProbe& p) { return octaveSumIn(p, v); });
}

// The curve element is taken as a signed byte, and its product with the depth is negated: depth 64
// with element 32 gives index -8, and with element -32 index 8. The mask wraps the index, so 128
// reads element 0 and the curve's own range check does not trigger.
int64_t scaledCurve(const ControlRom& rom, const RomCurve& c, int depth, int index) {
    const auto element = static_cast<int8_t>(c.at(index & 0x7F));
    return setUpRead<int64_t>(
        rom, [&](RomProbe& p) { return p.biasedConversion(tables::centredScaleTable, (-(depth * element)) >> 8); });
}

// The curve element and the factor are read through separate steps, each with its own probe if
// needed, so one call can count two faults.
int64_t scaledCurve(RunTimeRead, const ControlRom& rom, const RomCurve& c, int depth, int index) noexcept {
    const auto element = static_cast<int8_t>(c.at(atRunTime, index & 0x7F));
    return runTimeConversion<int64_t>(
        rom, [&](RomProbe& p) { return p.biasedConversion(tables::centredScaleTable, (-(depth * element)) >> 8); });
}

int64_t centredScale(const ControlRom& rom, int depth, int value) {
    return setUpRead<int64_t>(rom, [&](RomProbe& p) { return centredScaleIn(p, depth, value); });
}

int64_t centredScale(RunTimeRead, const ControlRom& rom, int depth, int value) noexcept {
    return runTimeConversion<int64_t>(rom, [&](RomProbe& p) { return centredScaleIn(p, depth, value); });
}

// Unlike scaledCurve, this passes the index on unmasked, so one outside 0..127 raises.
uint8_t velocityCurveLevel(const RomCurve& c, const TonePartial& partial, int index) {
    return velocityCurveLevelOf(c.at(index), partial);
}

uint8_t velocityCurveLevel(RunTimeRead, const RomCurve& c, const TonePartial& partial, int index) noexcept {
    return velocityCurveLevelOf(c.at(atRunTime, index), partial);
}

// Works from the partial alone and reads no ROM. Velocity 100 above a low limit of 40 with scale
// 512 gives 60 * 512 >> 8 = 120. The distance is taken modulo 256, so a velocity one below the
// limit counts as 255; callers should pass velocities inside the partial's range.
uint8_t velocityRangeScale(const TonePartial& partial, int velocity) {
    const uint32_t distance = static_cast<uint32_t>(velocity - partial.u8(partialField::velocityLow)) & 0xFF;
    return static_cast<uint8_t>((uint32_t{partial.u16(partialField::velocityRangeScale)} * distance) >> 8);
}

int64_t rowValue(const ControlRom& rom, int row, int column) {
    return setUpRead<int64_t>(rom, [&](RomProbe& p) { return rowValueIn(p, row, column); });
}

// A column outside 0..128 counts a fault and returns the value of the nearest column in the same
// row.
int64_t rowValue(RunTimeRead, const ControlRom& rom, int row, int column) noexcept {
    return runTimeConversion<int64_t>(rom, [&](RomProbe& p) { return rowValueIn(p, row, column); });
}

int64_t pairValue(const ControlRom& rom, int row, int pair, int element) {
    return setUpRead<int64_t>(rom, [&](RomProbe& p) { return pairValueIn(p, row, pair, element); });
}

// A pair outside 0..2 counts a fault and takes the nearest pair of the same row.
int64_t pairValue(RunTimeRead, const ControlRom& rom, int row, int pair, int element) noexcept {
    return runTimeConversion<int64_t>(rom, [&](RomProbe& p) { return pairValueIn(p, row, pair, element); });
}

}  // namespace gs88
