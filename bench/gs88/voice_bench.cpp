// Cost of the voice generator per voice and sample: 8, 32 and 64 looped voices at increments of one to four
// whole advances per sample (the most a pitch reaches), on the block path and on the per-sample path, mixing
// included; with settled controls, or with every envelope moving (the control steps run on every sample). Run:
// gs88_voice_bench; "ns/voice-sample" is the figure to compare; the label carries a checksum of the mix.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "synth/gs88/tests/kit/voice_rig.hpp"

namespace {

using namespace gs88;

void renderVoices(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    const int advances = static_cast<int>(state.range(1));
    const bool perSample = state.range(2) != 0;
    const bool moving = state.range(3) != 0;
    testkit::VoiceRig rig(2, voices);
    for (int v = 0; v < voices; ++v) {
        const testkit::PlacedWave wave = rig.waves().placeWave(0, 40000 + 8192 * static_cast<uint32_t>(v % 100),
                                                               testkit::sineValues(1000 + 37 * (v % 50), 20000, 4));
        // An octave per doubling: 14 << 14 is one advance per sample; a little detune keeps the voices apart. Four
        // advances is the top of the 18-bit pitch (32768 up would wrap to pitch 0).
        const uint32_t octave = advances == 1 ? 0 : advances == 2 ? 16384 : advances == 3 ? 25965 : 32767;
        VoiceStartParameters p = testkit::loopingStart(wave, testkit::kOwnRate + octave - 20 * (v % 8));
        p.filterMode = static_cast<uint8_t>(v % 4);
        p.cutoff = {0x30000, 0x30000, makeRampRate(0x4100)};
        p.damping = {0x40000, 0x10000, makeRampRate(0x0260)};
        if (moving) {
            // An envelope that keeps moving: a slow exponential segment toward a far target, re-aimed each block.
            p.envelope = {0x4000, 0x3C000, makeRampRate(0x0008)};
        }
        p.send = {300 | (uint32_t(v % 4) << 16), 200 | (uint32_t(1 + v % 4) << 16), 100 | (10u << 16),
                  64 | (uint32_t(16 + v % 16) << 16)};
        rig.generator().startVoice(v, p);
    }
    rig.generator().setForcePerSample(perSample);
    std::vector<std::array<int32_t, kMixRows>> cells(kBlockLength);
    uint32_t checksum = 2166136261u;
    int64_t samples = 0;
    for (auto _ : state) {
        if (moving) {
            for (int v = 0; v < voices; ++v) {
                const bool rising = rig.generator().controlValue(v, kEnvelope) < 0x20000;
                rig.generator().setTarget(v, kEnvelope, rising ? 0x3C000 : 0x4000);
            }
        }
        const int n = rig.generator().render(cells.data(), kBlockLength, true);
        samples += n;
        checksum = (checksum ^ static_cast<uint32_t>(cells[n - 1][0] + cells[n / 2][10])) * 16777619u;
    }
    state.counters["ns/voice-sample"] = benchmark::Counter(static_cast<double>(samples * voices),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    char label[32];
    std::snprintf(label, sizeof label, "checksum %08x", checksum);
    state.SetLabel(label);
}
BENCHMARK(renderVoices)
    ->ArgNames({"voices", "advances", "perSample", "movingEnvelope"})
    ->ArgsProduct({{8, 32, 64}, {1, 2, 3, 4}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
