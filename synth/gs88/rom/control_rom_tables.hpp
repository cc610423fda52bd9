#pragma once
// The layout of the control ROM: the table list, the curve families and conversion tables, the records a sound is
// built from (tones, layered instruments, drum sets, wave groups, samples) with their parsers, and the image check.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "synth/gs88/rom/control_rom.hpp"

namespace gs88 {

namespace romMessage {
inline constexpr const char* recordSize = "record parser does not match the record size";
inline constexpr const char* notSupported =
    "control ROM is not the supported SC-88Pro image (table descriptors differ)";
inline constexpr const char* indexArgument = "index table argument out of range";
inline constexpr const char* curveIndex = "curve index out of range";
inline constexpr const char* curvePointer = "curve pointer outside its curve family";
}  // namespace romMessage

namespace tables {

constexpr RomTable scalar(uint32_t offset, uint32_t count, uint32_t kind, int32_t bias = 0) {
    return RomTable{offset, count, kind, 0, bias};
}
constexpr RomTable records(uint32_t offset, uint32_t count, uint32_t size) {
    return RomTable{offset, count, kRomRecord, size, 0};
}

inline constexpr RomTable instrumentMapGroups = scalar(0x2F780, 128, kRomU8);
inline constexpr RomTable drumMapGroups = scalar(0x2F800, 128, kRomU8);
inline constexpr RomTable variationIndex = scalar(0x2F980, 768, kRomU8);
inline constexpr RomTable drumSetIndex = scalar(0x2FD00, 512, kRomU8);
inline constexpr RomTable instrumentPointers = records(0x20000, 19328, 3);
inline constexpr RomTable drumSetPointers = records(0x2F000, 64, 3);
inline constexpr RomTable tableDescriptorRecord = records(0x2FFA0, 1, 8);
inline constexpr RomTable tablePointerRecords = records(0x2FFF0, 4, 4);

// Curve families: a curve is 128 consecutive elements of one of them.
inline constexpr RomTable curvesS16A = scalar(0x4A900, 512, kRomS16);
inline constexpr RomTable curvesS8A = scalar(0x4AD00, 256, kRomS8);
inline constexpr RomTable curvesS8B = scalar(0x4AE00, 256, kRomS8);
inline constexpr RomTable curvesU8A = scalar(0x4AF00, 1408, kRomU8);
inline constexpr RomTable curvesS16B = scalar(0x4B480, 1536, kRomS16);
inline constexpr RomTable curvesS8C = scalar(0x4C080, 768, kRomS8);
inline constexpr RomTable curvesS8D = scalar(0x4C380, 768, kRomS8);
inline constexpr RomTable curvesU8B = scalar(0x4C680, 1280, kRomU8);
inline constexpr RomTable curvesS8E = scalar(0x4CB80, 896, kRomS8);
inline constexpr RomTable curvesS8F = scalar(0x4CF00, 768, kRomS8);
inline constexpr RomTable curvesS8G = scalar(0x4D200, 768, kRomS8);

// Conversion tables, read through `convert` (the bias applies).
inline constexpr RomTable convS32A = scalar(0x0BAF4, 193, kRomS32, 168);
inline constexpr RomTable convS16A = scalar(0x16B44, 256, kRomS16, 128);
inline constexpr RomTable expHighOctave = scalar(0x16934, 8, kRomU16);
inline constexpr RomTable expLowFine = scalar(0x16944, 256, kRomU16);
inline constexpr RomTable convU16A = scalar(0x16834, 128, kRomU16);
inline constexpr RomTable convU16B = scalar(0x16D44, 128, kRomU16);
inline constexpr RomTable expHigh = scalar(0x16E44, 256, kRomU16);
inline constexpr RomTable expLow = scalar(0x17044, 256, kRomU16);
inline constexpr RomTable convU16C = scalar(0x17244, 128, kRomU16);
inline constexpr RomTable centredScaleTable = scalar(0x17544, 128, kRomU16, 64);
inline constexpr RomTable convU16D = scalar(0x17444, 128, kRomU16);
inline constexpr RomTable convU16E = scalar(0x17344, 128, kRomU16);
inline constexpr RomTable convU16F = scalar(0x0C9F6, 128, kRomU16);
inline constexpr RomTable convU16G = scalar(0x0367C, 128, kRomU16);
inline constexpr RomTable convU16H = scalar(0x0377C, 128, kRomU16);
inline constexpr RomTable convS16B = scalar(0x0BDF8, 255, kRomS16, 127);
inline constexpr RomTable convS16Row12 = scalar(0x08C18, 129, kRomS16);
inline constexpr RomTable convU16I = scalar(0x0C1F6, 128, kRomU16);
inline constexpr RomTable convU16J = scalar(0x0C3F6, 128, kRomU16);
inline constexpr RomTable convU16K = scalar(0x0C4F6, 128, kRomU16);
inline constexpr RomTable convU16L = scalar(0x0C5F6, 128, kRomU16);
inline constexpr RomTable convU16M = scalar(0x0C6F6, 128, kRomU16);
inline constexpr RomTable convU16N = scalar(0x17BBA, 129, kRomU16);
inline constexpr RomTable convU16O = scalar(0x17CBC, 128, kRomU16);
inline constexpr RomTable convU16P = scalar(0x18552, 16, kRomU16);
inline constexpr RomTable convU32A = scalar(0x0BFF6, 128, kRomU32);
inline constexpr RomTable convS16Rows = scalar(0x08000, 1548, kRomS16);
inline constexpr RomTable convU16Pairs = scalar(0x184C2, 72, kRomU16);

}  // namespace tables

// ROM address of a record from a pointer's bank byte (its low five bits) and word.
constexpr uint32_t romAddress(uint32_t bankByte, uint32_t word) {
    return ((bankByte & 0x1F) << 16) | (word & 0xFFFF);
}

// A record held with its multi-byte fields in native order at their image offsets.
template <size_t N>
struct RecordBytes {
    std::array<uint8_t, N> bytes{};

    uint8_t u8(size_t offset) const { return bytes[offset]; }
    int8_t s8(size_t offset) const { return static_cast<int8_t>(bytes[offset]); }
    uint16_t u16(size_t offset) const {
        uint16_t v;
        std::memcpy(&v, bytes.data() + offset, sizeof v);
        return v;
    }
    int16_t s16(size_t offset) const { return static_cast<int16_t>(u16(offset)); }
    void setU8(size_t offset, uint8_t v) { bytes[offset] = v; }
    void setU16(size_t offset, uint16_t v) { std::memcpy(bytes.data() + offset, &v, sizeof v); }
};

// The name and header of a tone, by record offset (name 0..11, header 12..33).
using ToneHeader = RecordBytes<34>;
// One 148-byte partial, by offset in the partial.
using TonePartial = RecordBytes<148>;
static_assert(sizeof(ToneHeader) == 34 && sizeof(TonePartial) == 148);

namespace toneField {
inline constexpr size_t levelWord = 12;
inline constexpr size_t panCurve = 14;
inline constexpr size_t pitchCurve = 16;
inline constexpr size_t partialSwitches = 31;
inline constexpr size_t waveBank = 32;
inline constexpr size_t curveBank = 33;
}  // namespace toneField

namespace partialField {
inline constexpr size_t waveGroup = 0;
inline constexpr size_t triggerByte = 2;
inline constexpr size_t keyRangeFollow = 20;
inline constexpr size_t keyRangeOffset = 22;
inline constexpr size_t velocityLow = 108;
inline constexpr size_t velocityHigh = 109;
inline constexpr size_t velocityCurveBase = 110;
inline constexpr size_t velocityRangeScale = 112;
inline constexpr size_t velocityCurveScale = 114;
}  // namespace partialField

struct ToneRecord {
    ToneHeader header;
    std::array<TonePartial, 2> partials;  // the second all zero for a one-partial tone
};
static_assert(sizeof(ToneRecord) == 330);

// Bytes a tone occupies in the image: one partial when its switches (without bit 7) are exactly 1, else two.
uint32_t toneRecordSize(uint8_t partialSwitches);

struct LayeredRecord {
    std::array<uint8_t, 12> name;
    std::array<uint8_t, 5> parameters;
    std::array<uint8_t, 3> layerA;  // tone map, bank number, program number
    std::array<uint8_t, 3> layerB;
    uint8_t lastParameter;
};
static_assert(sizeof(LayeredRecord) == 24);

enum DrumKeyArray : size_t {
    kDrumPlayKey = 0,
    kDrumLevel = 1,
    kDrumExclusiveClass = 2,
    kDrumPan = 3,
    kDrumReverbSend = 4,
    kDrumChorusSend = 5,
    kDrumFlags = 6,
};

struct DrumSetRecord {
    std::array<uint32_t, 128> toneEntries;  // bank byte in bits 0..7, word in bits 16..31
    std::array<std::array<uint8_t, 128>, 7> keyArrays;
    std::array<uint8_t, 12> name;
    std::array<uint8_t, 128> mapArea;  // zero; filled by the drum-map data areas
};
inline constexpr uint32_t kDrumSetRecordSize = 1292;

struct WaveGroupHead {
    uint16_t groupWord;
    std::array<uint8_t, 12> name;
    uint8_t defaultSampleBank;
    uint8_t spare;
};
inline constexpr uint32_t kWaveGroupHeadSize = 16;
inline constexpr uint32_t kKeyRangeSize = 6;

struct KeyRange {
    uint8_t topKey;
    uint8_t sampleBank;  // 255: the group's default
    uint16_t rangeWord;
    uint16_t sampleAddress;  // 0xFFFF: silent range
};

struct SampleRecord {
    uint8_t location;  // bits 4..6 wave-ROM chip, bits 0..1 the 1 MiB bank within it
    uint32_t startAddress;
    uint16_t fineTune;  // byte 4: pitch offset of the sample
    uint8_t rootKey;    // byte 6
    uint32_t loopAddress;
    uint8_t sampleFlags;  // bit 3 backwards, bit 4 alternating loop, bit 7 no loop
    uint32_t endAddress;
    uint16_t loopTune;  // byte 14: pitch offset once the loop is reached
    uint16_t startOffset;
    uint16_t initialAccumulator;
};
inline constexpr uint32_t kSampleRecordSize = 20;

// Field layout of a byte-area record: its size and the offsets of its 16-bit fields, all others bytes.
struct RecordLayout {
    uint32_t size;
    std::span<const uint8_t> wordOffsets;
};

// Reads a byte-area record at `address` field by field into `out` (size bytes), checking that the fields consume
// exactly the record's size.
void readRecordLayout(RomProbe& probe, uint64_t address, const RecordLayout& layout, uint8_t* out);

ToneRecord readToneRecord(RomProbe& probe, uint64_t address);
LayeredRecord readLayeredRecord(RomProbe& probe, uint64_t address);
DrumSetRecord readDrumSetRecord(RomProbe& probe, uint64_t address);
WaveGroupHead readWaveGroup(RomProbe& probe, uint64_t address);
KeyRange readKeyRange(RomProbe& probe, uint64_t address);
SampleRecord readSampleRecord(RomProbe& probe, uint64_t address);

// Set-up forms of the parsers; they raise RomError.
ToneRecord readToneRecord(const ControlRom& rom, uint64_t address);
LayeredRecord readLayeredRecord(const ControlRom& rom, uint64_t address);
DrumSetRecord readDrumSetRecord(const ControlRom& rom, uint64_t address);
WaveGroupHead readWaveGroup(const ControlRom& rom, uint64_t address);
SampleRecord readSampleRecord(const ControlRom& rom, uint64_t address);

// The descriptor records that identify one supported image: the 8-byte descriptor record (its byte 4 is not
// compared) and the four 4-byte table pointer records.
struct TableDescriptors {
    std::array<uint8_t, 8> descriptorRecord;
    std::array<std::array<uint8_t, 4>, 4> pointerRecords;
};

// The descriptors of the supported images. Only a real dump gives them, and none is held here, so the list is
// empty and the check compares nothing.
std::span<const TableDescriptors> supportedTableDescriptors();
// Tests name the descriptors of their synthetic images in place of the built-in list; an empty span returns to it.
void overrideSupportedTableDescriptors(std::span<const TableDescriptors> descriptors);

// The image check of a new control ROM against `supported` (empty: accepted, logged once as not verified).
// Raises RomError when the image matches none of the listed descriptor sets.
void checkControlRomImage(const ControlRom& rom,
                          std::span<const TableDescriptors> supported = supportedTableDescriptors());

}  // namespace gs88
