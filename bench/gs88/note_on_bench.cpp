// Cost of note-ons in the SC-88Pro control layer: one note-on into free voices (allocation, preparation, wave
// choice, the generator start), one at 64 sounding voices (stealing the oldest), and a 200-note burst on 16 parts.
// Run: gs88_note_on_bench; the label carries a checksum of the voices taken.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "synth/gs88/tests/kit/control_rig.hpp"

namespace {

using namespace gs88;
using testkit::ControlRig;

constexpr uint32_t kTone = 0x50000;

void prepare(ControlRig& rig) {
    rig.placeTone(kTone, 3, {}, {});
    rig.build();
    for (int p = 0; p < 16; ++p) {
        rig.useTone(p, kTone);
        rig.layer().part(p).velocitySenseDepth = 64;
    }
}

void label(benchmark::State& state, uint32_t checksum) {
    char text[32];
    std::snprintf(text, sizeof text, "checksum %08x", checksum);
    state.SetLabel(text);
}

void NoteOnIntoFreeVoices(benchmark::State& state) {
    ControlRig rig;
    prepare(rig);
    uint32_t checksum = 2166136261u;
    int key = 0;
    for (auto _ : state) {
        rig.layer().startNote(0, 30 + key, 100, kNone);
        const uint8_t v = rig.layer().activeVoices()[rig.layer().activeVoices().size() - 1];
        checksum = (checksum ^ v) * 16777619u;
        state.PauseTiming();
        rig.layer().allSoundOff(0);
        rig.run(8);
        state.ResumeTiming();
        key = (key + 1) % 60;
    }
    label(state, checksum);
}
BENCHMARK(NoteOnIntoFreeVoices)->Unit(benchmark::kMicrosecond);

void NoteOnStealing(benchmark::State& state) {
    ControlRig rig;
    prepare(rig);
    for (int key = 0; key < 32; ++key) rig.layer().startNote(key % 16, 40 + key, 100, kNone);
    uint32_t checksum = 2166136261u;
    int key = 0;
    for (auto _ : state) {
        // 64 voices sound: the two-partial note steals the two oldest.
        rig.layer().startNote(key % 16, 30 + key % 60, 100, kNone);
        checksum = (checksum ^ rig.layer().activeVoices()[0]) * 16777619u;
        state.PauseTiming();
        rig.run(64);  // the stolen voices finish damping and the new note starts on them
        state.ResumeTiming();
        ++key;
    }
    label(state, checksum);
}
BENCHMARK(NoteOnStealing)->Unit(benchmark::kMicrosecond);

void BurstOf200Notes(benchmark::State& state) {
    ControlRig rig;
    prepare(rig);
    uint32_t checksum = 2166136261u;
    for (auto _ : state) {
        for (int n = 0; n < 200; ++n) rig.layer().startNote(n % 16, 24 + (n * 7) % 80, 1 + n % 127, kNone);
        checksum = (checksum ^ static_cast<uint32_t>(rig.layer().activeVoices().size())) * 16777619u;
        state.PauseTiming();
        for (int p = 0; p < 16; ++p) rig.layer().allSoundOff(p);
        rig.run(8);
        state.ResumeTiming();
    }
    label(state, checksum);
}
BENCHMARK(BurstOf200Notes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
