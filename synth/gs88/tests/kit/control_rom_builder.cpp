/*
 * Assembles a control-ROM image in memory. The constructor zeroes the image and fills its tables
 * with neutral values, after which tests overwrite entries and place records at addresses they
 * choose. The put helpers funnel into `put8`, whose bounds check guards the image end, while
 * `setElement` also guards the end of a table. Nothing tracks which addresses are taken, so
 * overlapping records silently overwrite one another and the later call wins.
 */
#include "synth/gs88/tests/kit/control_rom_builder.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "synth/gs88/rom/control_rom_tables.hpp"

namespace gs88::testkit {

namespace {

constexpr uint64_t kImageSize = 1048576;
constexpr int kToneHead = 34;
constexpr int kPartialSize = 148;
constexpr double kUnitsPerDecibel = 4096.0 / 6.0205999;

int64_t rounded(double v) {
    return std::llround(v);
}

// Effect tables the system effects read.
constexpr uint32_t kMasterLevel = 0xDBEE;
constexpr uint32_t kPreLpf = 0x17778;
constexpr uint32_t kEqLowShelf = 0x17EA2;
constexpr uint32_t kEqHighShelf = 0x17FCE;
// 50 records of 6 bytes are 300 (0x12C) bytes, so the low-shelf table ends exactly where the
// high-shelf table begins, at 0x17FCE.
constexpr int kShelfRecords = 50;
constexpr int kPreLpfRecords = 8;

}  // namespace

// Packs a 2-bit shift code above a signed 14-bit mantissa and takes the first code that represents
// the value exactly. 8192 is one too large for code 0, so code 1 stores 4096, giving 0x5000. 8193
// throws: it is too large unshifted and not divisible by 2. Code 3 means a shift of 4, not 3.
uint16_t coefficientWord(int32_t q13) {
    constexpr int kShifts[4] = {0, 1, 2, 4};
    for (int code = 0; code < 4; ++code) {
        const int shift = kShifts[code];
        if (q13 % (1 << shift) != 0) continue;
        const int32_t m = q13 / (1 << shift);
        if (m >= -8192 && m <= 8191) return static_cast<uint16_t>((code << 14) | (m & 0x3FFF));
    }
    throw std::invalid_argument("coefficient does not fit a control-ROM word");
}

ToneWriter& ToneWriter::name(std::string_view text) {
    rom_.putText(address_, text, 12);
    return *this;
}

ToneWriter& ToneWriter::headerByte(uint32_t offset, uint8_t value) {
    rom_.put8(address_ + offset, value);
    return *this;
}

ToneWriter& ToneWriter::headerWord(uint32_t offset, uint16_t value) {
    rom_.put16(address_ + offset, value);
    return *this;
}

// Partials follow the 34-byte header back to back, so byte 2 of partial 1 is at 34 + 148 + 2 = 184
// from the tone's address.
ToneWriter& ToneWriter::partialByte(int partial, uint32_t offset, uint8_t value) {
    rom_.put8(address_ + kToneHead + partial * kPartialSize + offset, value);
    return *this;
}

ToneWriter& ToneWriter::partialWord(int partial, uint32_t offset, uint16_t value) {
    rom_.put16(address_ + kToneHead + partial * kPartialSize + offset, value);
    return *this;
}

ControlRomBuilder::ControlRomBuilder() : image_(kImageSize, 0) {
    writeNeutralTables();
}

// `at` throws `std::out_of_range` past the image end. A multi-byte write that crosses the end has
// already stored its leading bytes by then.
void ControlRomBuilder::put8(uint64_t offset, uint8_t value) {
    image_.at(offset) = value;
}

void ControlRomBuilder::put16(uint64_t offset, uint16_t value) {
    put8(offset, static_cast<uint8_t>(value >> 8));
    put8(offset + 1, static_cast<uint8_t>(value));
}

void ControlRomBuilder::put24(uint64_t offset, uint32_t value) {
    put8(offset, static_cast<uint8_t>(value >> 16));
    put16(offset + 1, static_cast<uint16_t>(value));
}

void ControlRomBuilder::put32(uint64_t offset, uint32_t value) {
    put16(offset, static_cast<uint16_t>(value >> 16));
    put16(offset + 2, static_cast<uint16_t>(value));
}

void ControlRomBuilder::putBytes(uint64_t offset, std::span<const uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) put8(offset + i, bytes[i]);
}

// Text longer than `width` is cut and shorter text is padded with spaces; no terminator is
// written.
void ControlRomBuilder::putText(uint64_t offset, std::string_view text, size_t width) {
    for (size_t i = 0; i < width; ++i) put8(offset + i, i < text.size() ? static_cast<uint8_t>(text[i]) : ' ');
}

// The index is checked against the table's count, so a bad index throws instead of changing a
// neighbouring table. The value is not checked: it is cut to the element's width, so 65536 in a
// 16-bit table becomes 0, and negatives are stored in two's complement.
void ControlRomBuilder::setElement(const RomTable& table, int64_t index, int64_t value) {
    if (index < 0 || static_cast<uint64_t>(index) >= table.count) throw std::out_of_range("table element");
    const uint64_t at = table.offset + static_cast<uint64_t>(index) * elementSize(table);
    switch (table.kind) {
        case kRomU8:
        case kRomS8:
            put8(at, static_cast<uint8_t>(value));
            break;
        case kRomU16:
        case kRomS16:
            put16(at, static_cast<uint16_t>(value));
            break;
        case kRomU32:
        case kRomS32:
            put32(at, static_cast<uint32_t>(value));
            break;
        default:
            throw std::invalid_argument("record tables have no scalar elements");
    }
}

void ControlRomBuilder::setBiased(const RomTable& table, int64_t index, int64_t value) {
    setElement(table, index + table.indexBias, value);
}

void ControlRomBuilder::setHighestVariationMap(uint8_t variation) {
    put8(tables::tableDescriptorRecord.offset, variation);
}

void ControlRomBuilder::setInstrumentMapGroup(int toneMap, uint8_t group) {
    setElement(tables::instrumentMapGroups, toneMap, group);
}

void ControlRomBuilder::setDrumMapGroup(int toneMap, uint8_t group) {
    setElement(tables::drumMapGroups, toneMap, group);
}

void ControlRomBuilder::setVariation(int group, int bank, uint8_t variation) {
    setElement(tables::variationIndex, group * 128 + bank, variation);
}

void ControlRomBuilder::setDrumSetNumber(int group, int program, uint8_t number) {
    setElement(tables::drumSetIndex, group * 128 + program, number);
}

// Entries are 3 bytes, 128 per variation: variation 2, program 5 starts at (256 + 5) x 3 = 783.
// There is no check against the table's size here.
void ControlRomBuilder::setInstrumentEntry(int variation, int program, uint8_t bankByte, uint16_t word) {
    const uint64_t at = tables::instrumentPointers.offset + uint64_t(variation * 128 + program) * 3;
    put8(at, bankByte);
    put16(at + 1, word);
}

void ControlRomBuilder::setDrumSetEntry(int number, uint8_t bankByte, uint16_t word) {
    const uint64_t at = tables::drumSetPointers.offset + uint64_t(number) * 3;
    put8(at, bankByte);
    put16(at + 1, word);
}

// Fills every step of the lookup chain, since the defaults stop it at the first index table. The
// flags share a byte with address bits 16 and up: address 0x51234 with flags 0x80 gives byte 0x85
// and word 0x1234, so flags must keep clear of the bank bits.
void ControlRomBuilder::mapInstrument(int program, uint32_t address, uint8_t flags) {
    setInstrumentMapGroup(0, 0);
    setVariation(0, 0, 0);
    setInstrumentEntry(0, program, static_cast<uint8_t>(flags | (address >> 16)), static_cast<uint16_t>(address));
}

ToneWriter ControlRomBuilder::placeTone(uint32_t address, uint8_t partialSwitches, uint8_t waveBank,
                                        uint8_t curveBank) {
    // Bit 7 is ignored when choosing the size: switches 0x81 still give one partial and 182 bytes,
    // other values two partials and 330 bytes. A one-partial tone placed over a two-partial one
    // leaves the old second partial in place.
    const int size = (partialSwitches & 0x7F) == 1 ? kToneHead + kPartialSize : kToneHead + 2 * kPartialSize;
    for (int i = 0; i < size; ++i) put8(address + i, 0);
    ToneWriter tone(*this, address);
    tone.name("Tone").headerByte(31, partialSwitches).headerByte(32, waveBank).headerByte(33, curveBank);
    return tone;
}

void ControlRomBuilder::placeLayered(uint32_t address, std::string_view name, std::initializer_list<uint8_t> layerA,
                                     std::initializer_list<uint8_t> layerB) {
    putText(address, name, 12);
    for (int i = 0; i < 5; ++i) put8(address + 12 + i, 0);
    // Each layer has three bytes. A longer `layerA` is overwritten from offset 20 by `layerB`, and
    // a shorter list leaves the earlier image contents in its unused bytes.
    putBytes(address + 17, std::span<const uint8_t>(layerA.begin(), layerA.size()));
    putBytes(address + 20, std::span<const uint8_t>(layerB.begin(), layerB.size()));
    put8(address + 23, 0);
}

// The record is 128 three-byte tone pointers, seven 128-byte key arrays, then the name at 384 +
// 896 = 1280. Keys start with word 0xFFFF, the same filler the empty instrument entries use.
void ControlRomBuilder::placeDrumSet(uint32_t address, std::string_view name) {
    for (int key = 0; key < 128; ++key) setDrumKeyTone(address, key, 0, 0xFFFF);
    for (int array = 0; array < 7; ++array) {
        for (int key = 0; key < 128; ++key) setDrumKeyArray(address, array, key, 0);
    }
    putText(address + 128 * 3 + 7 * 128, name, 12);
}

void ControlRomBuilder::setDrumKeyTone(uint32_t setAddress, int key, uint8_t bankByte, uint16_t word) {
    put8(setAddress + key * 3, bankByte);
    put16(setAddress + key * 3 + 1, word);
}

void ControlRomBuilder::setDrumKeyArray(uint32_t setAddress, int array, int key, uint8_t value) {
    // Array 2, key 36 lands at 384 + 256 + 36 = 676 from the set's address.
    put8(setAddress + 128 * 3 + array * 128 + key, value);
}

void ControlRomBuilder::placeWaveGroup(uint32_t address, uint8_t defaultSampleBank,
                                       std::initializer_list<KeyRangeSpec> ranges) {
    put16(address, 0);
    putText(address + 2, "Wave", 12);
    put8(address + 14, defaultSampleBank);
    put8(address + 15, 0);
    uint32_t at = address + 16;
    // Ranges are written in the order given, 6 bytes each, without sorting and without a count or
    // end mark.
    for (const KeyRangeSpec& r : ranges) {
        put8(at, r.topKey);
        put8(at + 1, r.sampleBank);
        put16(at + 2, r.rangeWord);
        put16(at + 4, r.sampleAddress);
        at += 6;
    }
}

void ControlRomBuilder::placeSample(uint32_t address, const SampleSpec& s) {
    put8(address, s.location);
    // Addresses are stored in 24 bits, so bits 24 and up are dropped; 40000 becomes 00 9C 40.
    put24(address + 1, s.startAddress);
    put16(address + 4, s.fineTune);
    put8(address + 6, s.rootKey);
    put24(address + 7, s.loopAddress);
    put8(address + 10, s.sampleFlags);
    put24(address + 11, s.endAddress);
    put16(address + 14, s.loopTune);
    put16(address + 16, s.startOffset);
    put16(address + 18, s.initialAccumulator);
}

uint32_t ControlRomBuilder::placeCurve(const RomTable& family, uint32_t first, std::span<const int32_t> values) {
    for (size_t i = 0; i < values.size(); ++i) setElement(family, first + i, values[i]);
    return curvePointer(family, first);
}

uint32_t ControlRomBuilder::curvePointer(const RomTable& family, uint32_t first) {
    // `first` counts elements, not bytes, so in a 16-bit family element 128 lies 256 bytes in.
    return static_cast<uint32_t>(family.offset + first * elementSize(family));
}

void ControlRomBuilder::writeNeutralTables() {
    using namespace tables;
    for (int i = 0; i < 128; ++i) {
        setElement(instrumentMapGroups, i, 0x80);
        setElement(drumMapGroups, i, 0x80);
    }
    for (int i = 0; i < 768; ++i) setElement(variationIndex, i, 255);
    for (int i = 0; i < 512; ++i) setElement(drumSetIndex, i, 0x80);
    // 19328 entries are 151 variations of 128 programs, matching the highest variation 150 set
    // below. The word alone marks them empty; the bank byte stays 0.
    for (int i = 0; i < 19328; ++i) put16(instrumentPointers.offset + i * 3 + 1, 0xFFFF);
    for (int i = 0; i < 64; ++i) put16(drumSetPointers.offset + i * 3 + 1, 0xFFFF);
    setHighestVariationMap(150);

    // Index d is in semitones: 12 gives 16384, 1 gives 1365 and -168 gives -229376, fourteen
    // octaves down.
    for (int d = -168; d <= 24; ++d) setBiased(convS32A, d, rounded(d * 16384.0 / 12.0));
    for (int j = -128; j <= 127; ++j) setBiased(convS16A, j, rounded(j * 16384.0 / 1200.0));
    // The two tables split an offset in 1/12000 octave, centred on 1024, into its high part and
    // low byte. For 1124, h = 4 gives 1398 and l = 100 gives 137, together 1535.
    for (int h = 0; h < 8; ++h) setElement(expHighOctave, h, rounded((h * 256 - 1024) * 16384.0 / 12000.0) + 1398);
    for (int l = 0; l < 256; ++l) setElement(expLowFine, l, rounded(l * 16384.0 / 12000.0));
    for (int i = 0; i < 128; ++i) setElement(convU16A, i, 256);
    for (int v = 0; v < 128; ++v) {
        // Zero is handled apart because 127 / 0 has no finite logarithm. Value 127 gives 0, 64
        // about 8099 and 1 about 57251, so 65535 is left for silence.
        const double attenuation = v == 0 ? 65535.0 : 40.0 * std::log10(127.0 / v) * kUnitsPerDecibel;
        setElement(convU16B, v, std::min<int64_t>(rounded(attenuation), 0xFFFF));
    }
    for (int i = 0; i < 256; ++i) {
        // A step of the high byte is worth 256 / 4096 = 1/16 octave, hence the divisor 16 here and
        // 4096 in the low table. High index 239 gives half of full scale, 32768.
        setElement(expHigh, i, rounded(65535.0 * std::exp2((i - 255) / 16.0)));
        setElement(expLow, i, rounded(65535.0 * std::exp2((i - 255) / 4096.0)));
    }
    for (int i = 0; i < 128; ++i) {
        setElement(convU16C, i, std::max<int64_t>(rounded(65535.0 * std::exp2(-i / 11.0)), 16));
        // Limiting the value to 4095 leaves bits 12..15 zero, which keeps the word in mode 0.
        // Index 12 gives 2048.
        const int64_t mantissa = std::max<int64_t>(rounded(4095.0 * std::exp2(-i / 12.0)), 1);
        setElement(convU16D, i, mantissa);
        setElement(convU16E, i, mantissa);
        setElement(convU16F, i, rounded(i * 65535.0 / 127.0));
        setElement(convU16G, i, rounded(i * 52.4288));
        setElement(convU16H, i, i == 0 ? 0xFFFF : rounded(65535.0 * std::exp2(-i / 11.0)));
        setElement(convU16I, i, rounded(i * 65535.0 / 127.0));
        setElement(convU16J, i, 0xFFFF);
        // The largest value, 0x4000 + 127 x 384 = 65152, still fits 16 bits.
        setElement(convU16K, i, 0x4000 + i * 384);
        setElement(convU16L, i, 0x4000 + i * 384);
        setElement(convU16M, i, 0x4000 + i * 384);
        // Rounding comes before the shift, so bits 0..5 stay zero: index 64 gives 258 << 6 =
        // 16512.
        setElement(convU16O, i, rounded(i * 512.0 / 127.0) << 6);
        setElement(convU32A, i, rounded(1048576.0 * std::exp2(-i / 10.0)));
    }
    for (int j = -64; j <= 63; ++j) setBiased(centredScaleTable, j, rounded(256.0 * std::exp2(j / 32.0)));
    for (int j = -127; j <= 127; ++j) setBiased(convS16B, j, j * 31);
    // There are 129 columns, so column 128 closes the period with the same 0 as column 0. The
    // peaks are at 32 and 96, and rows are 129 elements apart.
    for (int k = 0; k <= 128; ++k) {
        const int64_t sine = rounded(32767.0 * std::sin(2.0 * std::numbers::pi * k / 128.0));
        setElement(convS16Row12, k, sine);
        for (int row = 0; row < 12; ++row) setElement(convS16Rows, row * 129 + k, sine);
        // A quarter sine: columns k and 128 - k have squares summing to unity. At the centre, 64,
        // the gain is 362 of 512.
        setElement(convU16N, k, rounded(512.0 * std::sin(std::numbers::pi / 2.0 * k / 128.0)) << 6);
    }
    for (int i = 0; i < 16; ++i) setElement(convU16P, i, i);
    for (int row = 0; row < 12; ++row) {
        for (int pair = 0; pair < 3; ++pair) {
            // Row 2, pair 1 fills elements 14 and 15 with 1 and 0.
            setElement(convU16Pairs, row * 6 + pair * 2, 1);
            setElement(convU16Pairs, row * 6 + pair * 2 + 1, 0);
        }
    }

    // Elements are two bytes, so element 3 is 6 bytes in; the other levels stay 0.
    put16(kMasterLevel + 3 * 2, 128);
    for (int r = 0; r < kShelfRecords; ++r) {
        for (uint32_t table : {kEqLowShelf, kEqHighShelf}) {
            put16(table + r * 6, coefficientWord(8192));
            put16(table + r * 6 + 2, 0);
            put16(table + r * 6 + 4, 0);
        }
    }
    for (int r = 0; r < kPreLpfRecords; ++r) {
        put16(kPreLpf + r * 4, 0);
        put16(kPreLpf + r * 4 + 2, coefficientWord(8192));
    }
}

void fillInsertionTablesAtRandom(ControlRomBuilder& rom, std::mt19937& random) {
    // Takes the low 8 bits of one draw per byte, 31586 draws in all, so the generator's later
    // output depends on this range staying the same length.
    for (uint32_t at = 0xE0000; at < 0xE7B62; ++at) rom.put8(at, static_cast<uint8_t>(random()));
}

namespace {

// Lets the fill run inside the initializer list, so that `ControlRom` is constructed on an image
// whose random bytes are already in place.
std::span<const uint8_t> insertionTablesAtRandom(ControlRomBuilder& rom, std::mt19937& random) {
    fillInsertionTablesAtRandom(rom, random);
    return rom.image();
}

}  // namespace

// Members initialize in declaration order, so `random` and `builder` must stay declared before
// `rom`, whose initializer uses both.
RandomInsertionRom::RandomInsertionRom(uint32_t seed) : random(seed), rom(insertionTablesAtRandom(builder, random)) {}

}  // namespace gs88::testkit
