#pragma once
// Builds synthetic 1 MiB control ROMs: every table the engine reads, at its offset, big-endian, with neutral
// contents by default, and any record a test places. The defaults:
// - index tables find nothing (tone and drum maps without groups, no variations, no entries); the descriptor
//   record allows variation maps up to 150;
// - convS32A is equal-tempered (16384 units per octave), the scale-tuning and LFO depth tables are zero at their
//   centres, centredScaleTable is 256 (unity) at its centre and doubles every 32 steps;
// - expHigh/expLow give expLookup(v) = 65535 x 2^((v - 65535) / 4096) (4096 units per 6 dB), convU16B the GS
//   volume curve 40 log10(127 / v) dB in those units (0 silent), and expHighOctave/expLowFine an octave sum with
//   1398 at zero;
// - convU16C halves every 11 indexes from 65535 (time steps: index 0 is one tick), the rate tables mode-0 words,
//   the filter tables an open filter, the LFO curves one sine period over 128 columns;
// - pan (convU16N) is constant power and send levels (convU16O) linear, both with unity (512) in bits 6..15; the
//   pan rows (convU16Pairs) send the left gain to mix row 0 and the right to row 1 for every routing, and
//   convU16P maps bus e to row e;
// - the effect tables: master level element 3 = 128 (unity), flat EQ shelves (1.0, 0, 0), pre-LPF records that
//   pass their input (0, 1.0); macros, reverb characters, delay times and ratios and the 228 insertion tables 0.

#include <cstdint>
#include <initializer_list>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "synth/gs88/rom/control_rom.hpp"

namespace gs88::testkit {

// A control-ROM coefficient word for a Q13 value (8192 = 1.0), chosen with the smallest shift that holds it.
uint16_t coefficientWord(int32_t q13);

struct KeyRangeSpec {
    uint8_t topKey;
    uint8_t sampleBank;  // 255: the group's default bank
    uint16_t rangeWord;
    uint16_t sampleAddress;  // 0xFFFF: silent
};

struct SampleSpec {
    uint8_t location = 0;
    uint32_t startAddress = 0;
    uint16_t fineTune = 0;
    uint8_t rootKey = 60;
    uint32_t loopAddress = 0;
    uint8_t sampleFlags = 0;
    uint32_t endAddress = 0;
    uint16_t loopTune = 0;
    uint16_t startOffset = 0;
    uint16_t initialAccumulator = 0;
};

class ControlRomBuilder;

// Writes the fields of one tone record placed in the image, by record offset (header) or partial offset.
class ToneWriter {
public:
    ToneWriter(ControlRomBuilder& rom, uint32_t address) : rom_(rom), address_(address) {}
    uint32_t address() const { return address_; }
    ToneWriter& name(std::string_view text);
    ToneWriter& headerByte(uint32_t offset, uint8_t value);
    ToneWriter& headerWord(uint32_t offset, uint16_t value);
    ToneWriter& partialByte(int partial, uint32_t offset, uint8_t value);
    ToneWriter& partialWord(int partial, uint32_t offset, uint16_t value);

private:
    ControlRomBuilder& rom_;
    uint32_t address_;
};

class ControlRomBuilder {
public:
    ControlRomBuilder();

    const std::vector<uint8_t>& image() const { return image_; }
    std::vector<uint8_t>& image() { return image_; }

    void put8(uint64_t offset, uint8_t value);
    void put16(uint64_t offset, uint16_t value);
    void put24(uint64_t offset, uint32_t value);
    void put32(uint64_t offset, uint32_t value);
    void putBytes(uint64_t offset, std::span<const uint8_t> bytes);
    void putText(uint64_t offset, std::string_view text, size_t width);

    // Element `index` of a scalar table (no bias), written by the table's kind.
    void setElement(const RomTable& table, int64_t index, int64_t value);
    // Element at a biased index, as the readers address it.
    void setBiased(const RomTable& table, int64_t index, int64_t value);

    void setHighestVariationMap(uint8_t variation);
    void setInstrumentMapGroup(int toneMap, uint8_t group);
    void setDrumMapGroup(int toneMap, uint8_t group);
    void setVariation(int group, int bank, uint8_t variation);
    void setDrumSetNumber(int group, int program, uint8_t number);
    void setInstrumentEntry(int variation, int program, uint8_t bankByte, uint16_t word);
    void setDrumSetEntry(int number, uint8_t bankByte, uint16_t word);
    // A melodic instrument: tone map 0 group 0, bank 0 variation 0, the program's entry pointing at `address`.
    void mapInstrument(int program, uint32_t address, uint8_t flags = 0);

    // A tone at `address` with its partial switches, wave bank and curve bank; all other fields 0.
    ToneWriter placeTone(uint32_t address, uint8_t partialSwitches, uint8_t waveBank = 0, uint8_t curveBank = 0);
    void placeLayered(uint32_t address, std::string_view name, std::initializer_list<uint8_t> layerA,
                      std::initializer_list<uint8_t> layerB);
    void placeDrumSet(uint32_t address, std::string_view name);
    void setDrumKeyTone(uint32_t setAddress, int key, uint8_t bankByte, uint16_t word);
    void setDrumKeyArray(uint32_t setAddress, int array, int key, uint8_t value);
    void placeWaveGroup(uint32_t address, uint8_t defaultSampleBank, std::initializer_list<KeyRangeSpec> ranges);
    void placeSample(uint32_t address, const SampleSpec& sample);

    // The 128 elements of a curve starting at element `first` of a family; returns the pointer (curve bank in
    // bits 16 and up, word in bits 0..15) that names it.
    uint32_t placeCurve(const RomTable& family, uint32_t first, std::span<const int32_t> values);
    static uint32_t curvePointer(const RomTable& family, uint32_t first);

private:
    void writeNeutralTables();

    std::vector<uint8_t> image_;
};

// Fills every insertion table (the 228 of them, 0xE0000 up to 0xE7B62) with bytes drawn from `random`.
void fillInsertionTablesAtRandom(ControlRomBuilder& rom, std::mt19937& random);

// A control ROM whose insertion tables are drawn from `seed`, with the generator left where the tables end, for
// tests that drive the insertion unit through any table. The ROM reads the builder's image, so neither moves.
struct RandomInsertionRom {
    explicit RandomInsertionRom(uint32_t seed);
    RandomInsertionRom(const RandomInsertionRom&) = delete;
    RandomInsertionRom& operator=(const RandomInsertionRom&) = delete;

    std::mt19937 random;
    ControlRomBuilder builder;
    ControlRom rom;
};

}  // namespace gs88::testkit
