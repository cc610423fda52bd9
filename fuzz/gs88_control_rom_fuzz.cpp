// Fuzz target of the SC-88Pro control-ROM lookups: a synthetic sound set from the ROM test kit, damaged byte by
// byte at the places the records and tables live, then read the way a program change and a note-on read it, in
// the run-time forms (which must never raise) and in the set-up forms (which may raise only RomError).
// Input: tone map, bank, program, key, velocity, flags, two index bytes, then patches of four bytes each (region,
// 16-bit offset inside it, value).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "synth/gs88/rom/control_rom_lookups.hpp"
#include "synth/gs88/rom/rom_error.hpp"
#include "synth/gs88/tests/kit/sound_set.hpp"

namespace {

using namespace gs88;

// Bases that a patch's 16-bit offset is added to, so each region reaches 65536 bytes onward:
// 0x20000 covers 0x20000 to 0x2FFFF.
constexpr std::array<uint32_t, 8> kRegions{
    0x2F780, 0x20000, testkit::SoundSet::tone, testkit::SoundSet::waveGroup, testkit::SoundSet::samples, 0x4A900,
    0x16834, 0x2FFA0};

// Paired by index with kCurveFields: the curve number read from the partial at kCurveFields[c] is
// looked up in kFamilies[c]. Both arrays must keep the same length and order; curvesS8B stands
// twice because fields 48 and 50 both select from it.
const std::array<RomTable, 10> kFamilies{tables::curvesS8B, tables::curvesS8B, tables::curvesU8A, tables::curvesS16B,
                                         tables::curvesS8C, tables::curvesS8D, tables::curvesU8B, tables::curvesS8E,
                                         tables::curvesS8F, tables::curvesS8G};
constexpr std::array<size_t, 10> kCurveFields{48, 50, 58, 64, 90, 92, 100, 104, 138, 140};
const std::array<RomTable, 12> kConversions{tables::convS32A, tables::convS16A, tables::convU16A, tables::convU16B,
                                            tables::convU16C, tables::convU16D, tables::convU16G, tables::convS16B,
                                            tables::convU16I, tables::convU16J, tables::convU16N, tables::convU32A};

// Volatile, so the compiler must keep the stores and the lookups that feed them although nobody
// reads the results.
volatile int64_t sink;

void playTone(const ControlRom& rom, const ToneRecord& tone, int key, int velocity, int index, bool velocityValid) {
    // Only a low seven-bit value of 1 means one partial; anything else, damaged values included,
    // reads both, so the index stays within 0 and 1.
    const int partials = (tone.header.u8(toneField::partialSwitches) & 0x7F) == 1 ? 1 : 2;
    for (int p = 0; p < partials; ++p) {
        const TonePartial& partial = tone.partials[static_cast<size_t>(p)];
        // The index byte becomes the high byte of a 16-bit position: 3 gives 768, 255 gives 65280.
        const LookupKey k = keyRangeKey(partial, key, index << 8);
        const std::optional<WaveRange> range =
            findWaveRange(atRunTime, rom, tone.header, partial, key, index << 8, secondKey(index & 0x7F));
        if (range) sink = decodeSample(range->sample, velocityValid).startPosition + k.fraction;
        for (size_t c = 0; c < kFamilies.size(); ++c) {
            const std::optional<RomCurve> curve =
                gs88::curve(atRunTime, rom, kFamilies[c], tone.header, partial.u16(kCurveFields[c]));
            // A damaged curve number may yield no curve; the remaining families are still tried.
            if (!curve) continue;
            sink = curve->at(atRunTime, key) + scaledCurve(atRunTime, rom, *curve, partial.s8(52), key) +
                   velocityCurveLevel(atRunTime, *curve, partial, velocityRangeScale(partial, velocity));
        }
    }
    // Shifts the byte 0..255 to -128..127, so the conversions see negative inputs too.
    for (const RomTable& table : kConversions) sink = convert(atRunTime, rom, table, index - 128);
    // Multiplying by 257 spreads the byte over the whole 16-bit range: 0 stays 0 and 255 becomes
    // 65535. The row is kept to 0..12, while key + index runs up to 382.
    sink = expLookup(atRunTime, rom, uint32_t(index * 257)) + expLookupComplement(atRunTime, rom, uint32_t(index)) +
           octaveSum(atRunTime, rom, uint32_t(index * 9)) + centredScale(atRunTime, rom, index - 128, velocity) +
           rowValue(atRunTime, rom, index % 13, key + index) + pairValue(atRunTime, rom, index % 13, key % 4, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const std::vector<uint8_t> base = testkit::soundSetRom().image();
    if (size < 8) return 0;
    // Patches go into a fresh copy, so damage from one input never carries over to the next and a
    // failure can be reproduced from its input alone.
    std::vector<uint8_t> image = base;
    for (size_t i = 8; i + 4 <= size; i += 4) {
        // The patch bytes 01 12 34 56 choose region 1 and write 0x56 at 0x20000 + 0x1234 =
        // 0x21234. An incomplete patch at the end of the input is ignored.
        const uint32_t offset = kRegions[data[i] % kRegions.size()] + ((data[i + 1] << 8) | data[i + 2]);
        if (offset < image.size()) image[offset] = data[i + 3];
    }
    const ControlRom rom(image);
    const int toneMap = data[0], bank = data[1], program = data[2], key = data[3] & 0x7F;
    const int velocity = data[4] & 0x7F, index = data[6];
    const bool unrestrictedOnly = data[5] & 1, velocityValid = data[5] & 2;

    // The run-time lookups stay outside the try block, so an exception from them escapes and stops
    // the fuzzer as a failure.
    const InstrumentLookup instrument = lookupInstrument(atRunTime, rom, toneMap, bank, program, unrestrictedOnly);
    for (const std::optional<ToneRecord>* tone : {&instrument.tone, &instrument.layerA, &instrument.layerB}) {
        if (*tone) playTone(rom, **tone, key, velocity, index, velocityValid);
    }
    // The drum path takes the program as the set's number and does not use the bank; the tone
    // found for the key is then read like a melodic one.
    if (const std::optional<DrumSetRecord> set = lookupDrumSet(atRunTime, rom, toneMap, program, unrestrictedOnly)) {
        if (const std::optional<ToneRecord> tone = drumKeyTone(atRunTime, rom, *set, key)) {
            playTone(rom, *tone, key, velocity, index, velocityValid);
        }
    }
    // The forms without atRunTime may reject the image. Only RomError is caught, so any other
    // exception still counts as a failure, and an image that checkControlRomImage rejects never
    // reaches the two lookups after it.
    try {
        checkControlRomImage(rom);
        const InstrumentLookup checked = lookupInstrument(rom, toneMap, bank, program, unrestrictedOnly);
        sink = checked.found;
        sink = lookupDrumSet(rom, toneMap, program, unrestrictedOnly).has_value();
    } catch (const RomError&) {
    }
    return 0;
}
