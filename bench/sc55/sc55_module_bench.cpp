// The SC-55 module through its face: built from synthetic ROMs with Debian's TimGM6mb waves and played a dense
// stream (24-voice chords on two parts, drums, controller and bend sweeps, SysEx bursts) in calls of 96 frames
// of sc55_render, as the sound-module thread calls it. Counters give the multiple of real time by the wall
// clock and by this thread's CPU time, the worst call, the voices sounding at the end and a checksum. The CPU
// time is read around the whole run: a read per call is a system call that would weigh a few percent of the
// calls it times.

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <vector>

#include "synth/sc55/module/sc55_module.hpp"
#include "synth/sc55/tests/kit/sc55_controller_rig.hpp"
#include "synth/sc55/tests/kit/sc55_module_rom_builder.hpp"
#include "synth/sc55/tests/kit/sc55_sf2_writer.hpp"

namespace {

constexpr const char* kTimGm6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int kFramesPerCall = 96;
constexpr int kCallsPerBeat = 50;  // a chord every 100 ms
constexpr double kRate = 48000.0;

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void midi(std::initializer_list<uint8_t> bytes) {
    sc55_midi_in(bytes.begin(), uint32_t(bytes.size()));
}

void feed(uint64_t n) {
    const uint64_t beat = n / kCallsPerBeat;
    const uint64_t within = n % kCallsPerBeat;
    if (within == 0) {
        const uint8_t root = uint8_t(48 + beat % 12);
        for (uint8_t channel : {0, 1}) {
            midi({uint8_t(0xB0 | channel), 123, 0});
            for (uint8_t k = 0; k < 12; ++k) midi({uint8_t(0x90 | channel), uint8_t(root + 2 * k), uint8_t(70 + k)});
        }
    }
    if (within % 12 == 6) midi({0x99, uint8_t(within % 24 == 6 ? 42 : 46), 100});
    if (within % 12 == 6) midi({0x99, 36, 110});
    const uint8_t sweep = uint8_t(n % 128);
    midi({0xB0, 1, sweep});
    midi({0xE1, 0, uint8_t(32 + sweep / 2)});
    midi({0xB1, 11, uint8_t(64 + sweep / 2)});
    if (within == 25) {
        for (uint8_t p = 1; p <= 4; ++p) {
            const std::vector<uint8_t> sysex = sc55test::gs_dt1({0x40, uint8_t(0x10 | p), 0x19, uint8_t(90 + p)});
            sc55_midi_in(sysex.data(), uint32_t(sysex.size()));
        }
    }
}

bool buildModule(const sc55test::ModuleRoms& roms) {
    sc55test::FileSource file(kTimGm6mb);
    if (!file.open()) return false;
    const SoundFontSource source = file.source();
    Sc55RomSet set = sc55test::module_rom_set(roms);
    const char* error = nullptr;
    return sc55_create(set, &error, &source) && error == nullptr;
}

void BM_Sc55ModuleDenseStream(benchmark::State& state) {
    _mm_setcsr(_mm_getcsr() | 0x8040);  // flush denormals to zero, as the sound-module thread does
    const sc55test::ModuleRoms roms = sc55test::build_module_roms();
    sc55test::ModuleRomsAccepted accepted(roms);
    if (!std::filesystem::exists(kTimGm6mb) || !buildModule(roms)) {
        state.SkipWithError("TimGM6mb is not installed or the module did not build");
        return;
    }
    midi({0xC0, 48});  // strings
    midi({0xC1, 0});   // piano
    std::vector<int16_t> out(2 * kFramesPerCall);
    uint64_t calls = 0;
    uint64_t checksum = 0;
    double worst = 0.0;
    const double startCpu = threadSeconds();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        feed(calls);
        sc55_render(out.data(), kFramesPerCall);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        worst = std::max(worst, seconds);
        for (int16_t s : out) checksum = checksum * 31 + uint16_t(s);
        ++calls;
        benchmark::DoNotOptimize(out.data());
    }
    const double cpu = threadSeconds() - startCpu;
    const double audio = double(calls) * kFramesPerCall / kRate;
    state.counters["realtime_x"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
    state.counters["realtime_x_cpu"] = audio / cpu;
    state.counters["worst_call_us"] = worst * 1e6;
    state.counters["checksum"] = double(checksum % 1000000007);
    state.counters["voices"] = sc55_active_voice_count();
    state.counters["failed"] = sc55_active_synth()->failed ? 1 : 0;
}
BENCHMARK(BM_Sc55ModuleDenseStream)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
