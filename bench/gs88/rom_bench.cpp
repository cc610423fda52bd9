// Set-up and note-time costs of the SC-88Pro ROM layer.
// Run: gs88_rom_bench. BuildRomImages builds the control ROM and the 20 MiB wave image from four dumps (one
// iteration = one set-up); ProgramChangeAndNoteOn does the lookups of a program change to a layered instrument and
// of a note-on for both partials (wave ranges, samples, the curves and conversions a voice set-up reads). The
// labels carry checksums of the results.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "synth/gs88/rom/control_rom_lookups.hpp"
#include "synth/gs88/rom/rom_images.hpp"
#include "synth/gs88/tests/kit/sound_set.hpp"

namespace {

using namespace gs88;

// The standard fixes the mt19937 sequence, so a given seed yields the same bytes on every run and
// platform; each byte is the low eight bits of one 32-bit draw.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// Mixes a whole 64-bit value in one multiply by xoring its upper half into the lower. Values below
// 2^32 pass through that fold unchanged.
uint32_t fnv(uint32_t hash, uint64_t v) {
    return (hash ^ static_cast<uint32_t>(v ^ (v >> 32))) * 16777619u;
}

// The four dumps are filled once, before the timed loop, each from its own seed so that their
// contents differ.
void BuildRomImages(benchmark::State& state) {
    const std::vector<uint8_t> control = randomBytes(kControlRomSize, 1);
    const std::vector<uint8_t> a = randomBytes(kWaveRomABSize, 2);
    const std::vector<uint8_t> b = randomBytes(kWaveRomABSize, 3);
    const std::vector<uint8_t> c = randomBytes(kWaveRomCSize, 4);
    uint32_t checksum = 2166136261u;
    for (auto _ : state) {
        // The images live for one iteration, so releasing them is timed along with building them.
        RomImages images = buildRomImages(control, a, b, c);
        benchmark::DoNotOptimize(images.waveRom.data());
        // Two bytes, one near each end of the wave image, stand in for the whole, since hashing
        // all of it would swamp the build time.
        checksum = fnv(checksum, images.waveRom[12345] | (images.waveRom[kWaveImageSize - 777] << 8));
    }
    char label[32];
    std::snprintf(label, sizeof label, "checksum %08x", checksum);
    state.SetLabel(label);
}
BENCHMARK(BuildRomImages)->Unit(benchmark::kMillisecond);

const std::array<RomTable, 10> kFamilies{tables::curvesS8B, tables::curvesS8B, tables::curvesU8A, tables::curvesS16B,
                                         tables::curvesS8C, tables::curvesS8D, tables::curvesU8B, tables::curvesS8E,
                                         tables::curvesS8F, tables::curvesS8G};
// Parallel to kFamilies: entry c is the offset in the partial of the 16-bit curve number looked up
// in family c, so both arrays must keep the same order and length.
constexpr std::array<size_t, 10> kCurveFields{48, 50, 58, 64, 90, 92, 100, 104, 138, 140};

void ProgramChangeAndNoteOn(benchmark::State& state) {
    const testkit::ControlRomBuilder builder = testkit::soundSetRom();
    const ControlRom rom(builder.image());
    uint32_t checksum = 2166136261u;
    int key = 30;
    for (auto _ : state) {
        const InstrumentLookup instrument = lookupInstrument(atRunTime, rom, 0, 0, 1, false);
        const ToneRecord& tone = *instrument.layerA;
        for (int p = 0; p < 2; ++p) {
            const TonePartial& partial = tone.partials[static_cast<size_t>(p)];
            // The range and the curves below are dereferenced unchecked, so the sound set must
            // resolve both partials for every key from 30 to 100.
            const std::optional<WaveRange> range =
                findWaveRange(atRunTime, rom, tone.header, partial, key, 0, kNoSecondKey);
            checksum = fnv(checksum, decodeSample(range->sample, true).startPosition + range->key);
            for (size_t c = 0; c < kFamilies.size(); ++c) {
                const std::optional<RomCurve> curve =
                    gs88::curve(atRunTime, rom, kFamilies[c], tone.header, partial.u16(kCurveFields[c]));
                checksum = fnv(checksum, uint64_t(curve->at(atRunTime, key)));
            }
            // The first index is capped above only: key 30 gives -30, while key 84 and higher give
            // 24.
            checksum = fnv(checksum, uint64_t(convert(atRunTime, rom, tables::convS32A, std::min(key - 60, 24)) +
                                              convert(atRunTime, rom, tables::convU16C, key) +
                                              centredScale(atRunTime, rom, 20, key)));
        }
        checksum = fnv(checksum, instrument.layerB->header.u8(toneField::partialSwitches));
        // Steps through the 71 keys 30 to 100 and wraps, so the checksum depends on the iteration
        // count.
        key = key == 100 ? 30 : key + 1;
    }
    char label[32];
    std::snprintf(label, sizeof label, "checksum %08x", checksum);
    state.SetLabel(label);
}
BENCHMARK(ProgramChangeAndNoteOn)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
