// Cost of the SC-88Pro control tick with 64 sounding voices (the matrix for 32 parts, every per-voice update, the
// pushed targets), and of setting up one voice. Run: gs88_control_tick_bench; the label carries a checksum of the
// targets.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "synth/gs88/tests/kit/control_rig.hpp"

namespace {

using namespace gs88;
using testkit::ControlRig;

constexpr uint32_t kTone = 0x50000;

void prepare(ControlRig& rig) {
    rig.placeTone(kTone, 3, {}, {});
    // Envelopes, LFOs and modulation in use, so every update does its work.
    for (uint32_t p = 0; p < 2; ++p) {
        const uint32_t partial = kTone + 34 + 148 * p;
        rig.rom().put16(partial + 10, 300);   // LFO 2 rate
        rig.rom().put16(partial + 24, 200);   // LFO 2 pitch depth
        rig.rom().put16(partial + 26, 0x8000);  // pitch envelope depth
        rig.rom().put8(partial + 42, 40);
        rig.rom().put16(partial + 72, 0x8000);  // filter envelope depth
        rig.rom().put8(partial + 60, 100);
        rig.rom().put8(partial + 84, 40);
        // The amplitude envelope starts at a level (its first segment skipped) and decays slowly, so the voices
        // keep sounding through ticks that render nothing.
        rig.rom().put16(partial + 120, 0x1000);
        rig.rom().put16(partial + 122, 0x2000);
        rig.rom().put8(partial + 129, 100);
        rig.rom().put8(partial + 130, 100);
    }
    rig.build();
    for (int p = 0; p < 32; ++p) {
        rig.useTone(p, kTone);
        rig.layer().part(p).velocitySenseDepth = 64;
        rig.layer().part(p).controllerSetup[0][4] = 20;
        rig.layer().part(p).modulation = 40;
    }
}

void ControlTickAt64Voices(benchmark::State& state) {
    ControlRig rig;
    prepare(rig);
    for (int n = 0; n < 32; ++n) rig.layer().startNote(n % 16, 40 + n, 100, kNone);
    uint32_t checksum = 2166136261u;
    int turn = 0;
    rig.layer().controlTick(1);
    state.counters["sounding"] = rig.soundingVoices();
    for (auto _ : state) {
        // Controllers move, so the matrix cache is missed for one part per tick.
        rig.layer().part(turn % 32).modulation = static_cast<uint8_t>(turn & 0x7F);
        rig.layer().controlTick(1);
        checksum = (checksum ^ static_cast<uint32_t>(rig.layer().pitch(rig.layer().activeVoices()[turn % 64]).target)) *
                   16777619u;
        ++turn;
    }
    state.counters["soundingAfter"] = rig.soundingVoices();
    char label[32];
    std::snprintf(label, sizeof label, "checksum %08x", checksum);
    state.SetLabel(label);
}
BENCHMARK(ControlTickAt64Voices)->Unit(benchmark::kMicrosecond);

void VoiceSetUp(benchmark::State& state) {
    ControlRig rig;
    prepare(rig);
    uint32_t checksum = 2166136261u;
    int key = 0;
    for (auto _ : state) {
        // One note of two partials: each voice's set-up with every parameter computation, plus the allocation.
        rig.layer().startNote(0, 30 + key, 100, kNone);
        checksum = (checksum ^ rig.layer().activeVoices()[rig.layer().activeVoices().size() - 1]) * 16777619u;
        state.PauseTiming();
        rig.layer().allSoundOff(0);
        rig.run(8);
        state.ResumeTiming();
        key = (key + 1) % 60;
    }
    state.counters["voices"] = 2;
    char label[32];
    std::snprintf(label, sizeof label, "checksum %08x", checksum);
    state.SetLabel(label);
}
BENCHMARK(VoiceSetUp)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
