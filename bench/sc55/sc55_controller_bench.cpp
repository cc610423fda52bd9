// SC-55 controller and voices under a dense stream: 24-voice chords, drums with exclusive classes,
// controller and pitch-bend sweeps and SysEx bursts, rendered in calls of 96 frames at 48 kHz (64 internal
// samples) through the controller, the generator and the 2:3 resampler. Counters give the multiple of real
// time and the worst time of one call, by the wall clock and by this thread's CPU time, and checksums.

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "synth/sc55/generator/sc55_resampler.hpp"
#include "synth/sc55/tests/kit/sc55_voice_rig.hpp"

namespace {

constexpr int kInternalPerCall = 64;  // 96 frames at 48 kHz
constexpr int kCallsPerBeat = 50;     // a chord every 100 ms
constexpr double kRate = 32000.0;

// The CPU time of this thread: a call's own cost, without the time other processes held the core.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The events of call `n`: a new chord at every beat (two parts of the two-partial instrument, 12 keys each,
// so 24 voices), the drums between beats, a controller or bend step on every call and a SysEx burst now and
// then.
void feed(sc55test::VoiceRig& rig, uint64_t n) {
    const uint64_t beat = n / kCallsPerBeat;
    const uint64_t within = n % kCallsPerBeat;
    if (within == 0) {
        const uint8_t root = uint8_t(48 + beat % 12);
        for (uint8_t part : {0x90, 0x91}) {
            rig.midi({uint8_t(0xB0 | (part & 15)), 123, 0});
            for (uint8_t k = 0; k < 12; ++k) rig.midi({part, uint8_t(root + 2 * k), uint8_t(70 + k)});
        }
    }
    if (within % 12 == 6) rig.midi({0x99, uint8_t(within % 24 == 6 ? 42 : 46), 100, 0x99, 36, 110});
    const uint8_t sweep = uint8_t(n % 128);
    rig.midi({0xB0, 1, sweep});
    rig.midi({0xE1, 0, uint8_t(32 + sweep / 2)});
    rig.midi({0xB1, 11, uint8_t(64 + sweep / 2)});
    if (within == 25) {
        for (uint8_t p = 1; p <= 4; ++p) rig.midi(sc55test::gs_dt1({0x40, uint8_t(0x10 | p), 0x19, uint8_t(90 + p)}));
    }
}

void BM_Sc55DenseStream(benchmark::State& state) {
    _mm_setcsr(_mm_getcsr() | 0x8040);  // flush denormals to zero, as the sound-module thread does
    sc55test::VoiceRig rig;
    Sc55Resampler resampler;
    sc55_resampler_design(&resampler);
    std::vector<float> left(kInternalPerCall), right(kInternalPerCall);
    std::vector<int16_t> out(kInternalPerCall * 3);
    uint64_t calls = 0;
    uint64_t checksum = 0;
    uint64_t rawChecksum = 0;
    double worst = 0.0;
    double worstCpu = 0.0;
    double cpu = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double startCpu = threadSeconds();
        feed(rig, calls);
        const std::vector<double> samples = rig.run(kInternalPerCall);
        for (int i = 0; i < kInternalPerCall; ++i) {
            left[size_t(i)] = right[size_t(i)] = float(samples[size_t(i)] / 2.0e9);
            const uint64_t bits = std::bit_cast<uint64_t>(samples[size_t(i)]);
            // The samples are whole numbers, so their low words are zero: the high half is folded in.
            rawChecksum = (rawChecksum ^ bits ^ (bits >> 32)) * 0x100000001B3u;
        }
        const int32_t frames =
            sc55_resample_2_to_3(&resampler, left.data(), right.data(), kInternalPerCall, out.data());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpuSeconds = threadSeconds() - startCpu;
        worst = std::max(worst, seconds);
        worstCpu = std::max(worstCpu, cpuSeconds);
        cpu += cpuSeconds;
        for (int32_t i = 0; i < 2 * frames; ++i) checksum = checksum * 31 + uint16_t(out[size_t(i)]);
        ++calls;
        benchmark::DoNotOptimize(out.data());
    }
    const double audio = double(calls) * kInternalPerCall / kRate;
    state.counters["realtime_x"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
    state.counters["realtime_x_cpu"] = audio / cpu;
    state.counters["worst_call_us"] = worst * 1e6;
    state.counters["worst_call_cpu_us"] = worstCpu * 1e6;
    state.counters["checksum"] = double(checksum % 1000000007);
    // Both sums in full, the resampled output and the controller's own samples, to compare builds exactly.
    char label[64];
    std::snprintf(label, sizeof label, "out=%016llx raw=%016llx", static_cast<unsigned long long>(checksum),
                  static_cast<unsigned long long>(rawChecksum));
    state.SetLabel(label);
    state.counters["stopped"] = sc55_controller_stopped(rig.controller()) ? 1 : 0;
    state.counters["voices"] = rig.sounding_voices();
}
BENCHMARK(BM_Sc55DenseStream)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
