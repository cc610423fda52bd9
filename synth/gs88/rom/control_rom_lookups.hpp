#pragma once
// Lookups on the control ROM: instruments (plain and layered), drum sets and their key tones, the lookup key and
// wave range of a key, sample decoding, curves and the composite conversions. Each has a set-up form that raises
// RomError and a run-time form (first argument `atRunTime`) that never raises: a lookup that would leave the image,
// its table or its curve family finds nothing, a conversion or curve element outside its table takes the nearest
// element, and the failure is counted in the ROM handle's fault log.

#include <cstdint>
#include <optional>

#include "synth/gs88/rom/control_rom.hpp"
#include "synth/gs88/rom/control_rom_tables.hpp"

namespace gs88 {

// The highest variation map that instrument lookups may use: byte 0 of the descriptor record.
uint8_t highestVariationMap(const ControlRom& rom);

// Index reads; a bank or program above 127 raises "index table argument out of range".
uint8_t instrumentMapGroup(const ControlRom& rom, int toneMap);
uint8_t drumMapGroup(const ControlRom& rom, int toneMap);
uint8_t variationOf(const ControlRom& rom, int group, int bank);
uint8_t drumSetNumber(const ControlRom& rom, int group, int program);
uint32_t instrumentEntry(const ControlRom& rom, int variation, int program);
uint32_t drumSetEntry(const ControlRom& rom, int number);

struct InstrumentLookup {
    bool found = false;
    uint32_t entry = 0;  // bank byte in bits 0..7, word in bits 16..31
    std::optional<ToneRecord> tone;
    std::optional<LayeredRecord> layered;
    std::optional<ToneRecord> layerA;
    std::optional<ToneRecord> layerB;
};

InstrumentLookup lookupInstrument(const ControlRom& rom, int toneMap, int bank, int program, bool unrestrictedOnly);
InstrumentLookup lookupInstrument(RunTimeRead, const ControlRom& rom, int toneMap, int bank, int program,
                                  bool unrestrictedOnly) noexcept;

std::optional<DrumSetRecord> lookupDrumSet(const ControlRom& rom, int toneMap, int program, bool unrestrictedOnly);
std::optional<DrumSetRecord> lookupDrumSet(RunTimeRead, const ControlRom& rom, int toneMap, int program,
                                           bool unrestrictedOnly) noexcept;

std::optional<ToneRecord> drumKeyTone(const ControlRom& rom, const DrumSetRecord& set, int key);
std::optional<ToneRecord> drumKeyTone(RunTimeRead, const ControlRom& rom, const DrumSetRecord& set, int key) noexcept;

struct LookupKey {
    uint8_t key;        // 0..127
    uint16_t fraction;  // 0..1364
};

// The key a partial's wave range is chosen by: the key's distance from 60 scaled by the partial's follow.
LookupKey keyRangeKey(const TonePartial& partial, int key, int32_t offset);

struct WaveRange {
    SampleRecord sample;
    uint16_t rangeWord;
    uint8_t key;
    uint16_t fraction;
};

// The second key of a wave-range lookup: a key with its use flag.
constexpr uint64_t secondKey(int key) {
    return (uint64_t{1} << 32) | static_cast<uint32_t>(key);
}
inline constexpr uint64_t kNoSecondKey = 0;

std::optional<WaveRange> findWaveRange(const ControlRom& rom, const ToneHeader& header, const TonePartial& partial,
                                       int key, int32_t offset, uint64_t second);
std::optional<WaveRange> findWaveRange(RunTimeRead, const ControlRom& rom, const ToneHeader& header,
                                       const TonePartial& partial, int key, int32_t offset, uint64_t second) noexcept;

// The wave fields a voice starts from.
struct SampleWave {
    uint8_t bankHigh;  // wave-ROM chip: 4 MiB units of the wave image
    uint8_t bankLow;   // 1 MiB bank within it
    uint32_t startPosition;
    uint32_t loopStart;
    uint32_t loopEnd;
    uint8_t reverse;
    uint8_t alternateLoop;
    uint32_t initialAccumulator;
};

// A note that continues another (velocity not valid) starts past the sample's attack, at its start offset.
SampleWave decodeSample(const SampleRecord& sample, bool velocityValid);

// One curve: 128 consecutive elements of a curve family.
class RomCurve {
public:
    RomCurve(const ControlRom& rom, const RomTable& family, uint32_t first)
        : rom_(&rom), family_(family), first_(first) {}

    // Element i (0..127), sign- or zero-extended by the family's kind; raises "curve index out of range".
    int64_t at(int64_t i) const;
    // Run-time form: an index outside 0..127 takes the nearest element.
    int64_t at(RunTimeRead, int64_t i) const noexcept;
    uint32_t first() const { return first_; }

private:
    const ControlRom* rom_;
    RomTable family_;
    uint32_t first_;
};

// The curve a tone or partial names by `word` with the tone's curve bank; raises
// "curve pointer outside its curve family" unless all 128 elements lie in the family.
RomCurve curve(const ControlRom& rom, const RomTable& family, const ToneHeader& header, uint16_t word);
std::optional<RomCurve> curve(RunTimeRead, const ControlRom& rom, const RomTable& family, const ToneHeader& header,
                              uint16_t word) noexcept;

// Element `index` of a conversion table, its bias applied.
int64_t convert(const ControlRom& rom, const RomTable& table, int64_t index);
// Element i of a scalar table read straight from the image, where the table and the image hold it (a constant
// table folds); false, with nothing read, otherwise. The run-time reads take this path first and fall back on the
// probe, which takes the nearest element and counts the fault.
inline bool readDirect(const ControlRom& rom, const RomTable& table, int64_t i, int64_t& value) noexcept {
    const uint64_t size = elementSize(table);
    if (i < 0 || static_cast<uint64_t>(i) >= table.count || table.kind >= kRomRecord) return false;
    const uint64_t at = table.offset + static_cast<uint64_t>(i) * size;
    if (at + size > rom.size()) return false;
    const uint8_t* p = rom.image().data() + at;
    switch (table.kind) {
        case kRomU8:
            value = p[0];
            break;
        case kRomS8:
            value = static_cast<int8_t>(p[0]);
            break;
        case kRomU16:
            value = (uint32_t{p[0]} << 8) | p[1];
            break;
        case kRomS16:
            value = static_cast<int16_t>((uint32_t{p[0]} << 8) | p[1]);
            break;
        default: {
            const uint32_t v = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
            value = table.kind == kRomS32 ? int64_t{static_cast<int32_t>(v)} : int64_t{v};
            break;
        }
    }
    return true;
}

int64_t convertByProbe(const ControlRom& rom, const RomTable& table, int64_t index) noexcept;
inline int64_t convert(RunTimeRead, const ControlRom& rom, const RomTable& table, int64_t index) noexcept {
    int64_t value = 0;
    return readDirect(rom, table, index + table.indexBias, value) ? value : convertByProbe(rom, table, index);
}

// Linear amplitude of a 16-bit logarithmic value.
uint32_t expLookup(const ControlRom& rom, uint32_t v);
uint32_t expLookupByProbe(const ControlRom& rom, uint32_t v) noexcept;
// Inline: the control tick looks up every voice's level.
inline uint32_t expLookup(RunTimeRead, const ControlRom& rom, uint32_t v) noexcept {
    int64_t high = 0;
    int64_t low = 0;
    if (readDirect(rom, tables::expHigh, (v & 0xFFFF) >> 8, high) && readDirect(rom, tables::expLow, v & 0xFF, low)) {
        return static_cast<uint32_t>((uint64_t{static_cast<uint32_t>(high)} * static_cast<uint32_t>(low)) >> 16);
    }
    return expLookupByProbe(rom, v);
}
uint32_t expLookupComplement(const ControlRom& rom, uint32_t v);
uint32_t expLookupComplement(RunTimeRead, const ControlRom& rom, uint32_t v) noexcept;
int64_t octaveSum(const ControlRom& rom, uint32_t v);
int64_t octaveSum(RunTimeRead, const ControlRom& rom, uint32_t v) noexcept;
// The octave sum where the image holds both its elements; false, with nothing read and no fault counted, otherwise.
inline bool octaveSumDirect(const ControlRom& rom, uint32_t v, int64_t& sum) noexcept {
    int64_t high = 0;
    int64_t low = 0;
    if (!readDirect(rom, tables::expHighOctave, (v & 0xFFFF) >> 8, high) ||
        !readDirect(rom, tables::expLowFine, v & 0xFF, low)) {
        return false;
    }
    sum = high + low - 1398;
    return true;
}

// Factor of a time key-follow curve at `index` for a signed depth.
int64_t scaledCurve(const ControlRom& rom, const RomCurve& c, int depth, int index);
int64_t scaledCurve(RunTimeRead, const ControlRom& rom, const RomCurve& c, int depth, int index) noexcept;
// Factor of a signed depth at a value centred on 64.
int64_t centredScale(const ControlRom& rom, int depth, int value);
int64_t centredScale(RunTimeRead, const ControlRom& rom, int depth, int value) noexcept;
uint8_t velocityCurveLevel(const RomCurve& c, const TonePartial& partial, int index);
uint8_t velocityCurveLevel(RunTimeRead, const RomCurve& c, const TonePartial& partial, int index) noexcept;
uint8_t velocityRangeScale(const TonePartial& partial, int velocity);
int64_t rowValue(const ControlRom& rom, int row, int column);
int64_t rowValue(RunTimeRead, const ControlRom& rom, int row, int column) noexcept;
int64_t pairValue(const ControlRom& rom, int row, int pair, int element);
int64_t pairValue(RunTimeRead, const ControlRom& rom, int row, int pair, int element) noexcept;

}  // namespace gs88
