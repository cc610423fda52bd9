// The CM-64 module through its face, in 96-frame calls of cm64_render as the sound-module thread makes them, on
// modules built from the test kit's synthetic sets. On a CM-32L: an idle module, 32 partials held through the
// reverb, and the LA part's dense stream (four-partial chords on all eight parts, far beyond 32 partials, with
// modulation and bend sweeps and timbre edits by SysEx). On the full CM-64: the 32 held partials with all 32 PCM
// voices held through the effect DSP, and the dense stream with PCM chords, program changes and bends on its six
// parts beside it; on the full CM-64 also with the kit's recognised effect programs 0, 1 and 2 in place of its
// mixing program, so that the effect DSP runs its fast paths (their share of its samples is a counter). Counters
// give the multiple of real time by the wall clock and by this thread's CPU time (which a loaded host does not
// stretch), the worst call, the 99th percentile of the calls and a checksum of the output. The CPU time is read around
// the whole run, the wall clock around each call.

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <vector>

#include "synth/cm64/cm64_block_loop.hpp"
#include "synth/cm64/cm64_midi_queue.hpp"
#include "synth/cm64/cm64_module.hpp"
#include "synth/cm64/la/tests/kit/la_midi_driver.hpp"
#include "synth/cm64/tests/kit/cm64_full_scenes.hpp"
#include "synth/cm64/tests/kit/cm64_module_roms.hpp"

namespace {

constexpr int kFrames = 96;
constexpr double kRate = 48000.0;

void midi(std::initializer_list<uint8_t> bytes) {
    cm64_midi_in(bytes.begin(), int(bytes.size()));
}

enum class Load { Idle, HeldPartials, DenseStream, FullHeld, FullDense };

bool full_cm64(Load load) {
    return load == Load::FullHeld || load == Load::FullDense;
}

// `effect` -1: the kit's mixing program on the effect DSP (the generic runner); 0-2: its recognised effect
// program of that template (the fast paths).
bool build(Load load, int effect) {
    cm64_destroy();
    const char* message = nullptr;
    const auto files = !full_cm64(load) ? cm64_kit::cm32l_files()
                       : effect < 0     ? cm64_kit::cm64_files()
                                        : cm64_kit::cm64_effect_files(effect);
    return cm64_create(cm64_kit::rom_set_of(files), {}, &message);
}

// Every 40 calls (80 ms) the PCM chord moves: its notes off, a program change and a bend on each part, the chord
// a step higher.
void pcmStreamCall(uint32_t call) {
    if (call % 40 != 0) return;
    const uint8_t base = uint8_t(60 + (call / 40) % 5);
    for (uint8_t n = 0; n < 16; ++n) {
        const uint8_t channel = uint8_t(cm64_kit::kPcmFirstChannel + n % 6);
        midi({uint8_t(0x80 | channel), uint8_t(base - 1 + n), 0});
    }
    for (uint8_t p = 0; p < 6; ++p) {
        const uint8_t channel = uint8_t(cm64_kit::kPcmFirstChannel + p);
        midi({uint8_t(0xC0 | channel), uint8_t((call / 40 + p) % 4)});
        midi({uint8_t(0xE0 | channel), 0, uint8_t(64 + (call / 40) % 8)});
    }
    cm64_kit::hold_thirty_two_pcm_voices(base);
}

void denseStreamCall(uint32_t call) {
    if (call == 0) {
        for (uint8_t p = 0; p < 8; ++p) midi({uint8_t(0xC1 + p), 3});
    }
    for (const std::vector<uint8_t>& message : la_kit::dense_stream_messages(call)) {
        cm64_midi_in(message.data(), int(message.size()));
    }
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

uint64_t mix(uint64_t sum, const int16_t* frames) {
    for (int i = 0; i < 2 * kFrames; ++i) sum = (sum ^ uint16_t(frames[i])) * 0x100000001B3ull;
    return sum;
}

void feed(Load load, uint32_t call) {
    if ((load == Load::HeldPartials || load == Load::FullHeld) && call == 0) cm64_kit::hold_thirty_two_partials();
    if (load == Load::FullHeld && call == 0) cm64_kit::hold_thirty_two_pcm_voices(60);
    if (load == Load::DenseStream || load == Load::FullDense) denseStreamCall(call);
    if (load == Load::FullDense) pcmStreamCall(call);
}

// The output of a fixed number of calls, so that a faster module shows it plays the same sound.
uint64_t checksum(Load load, int effect) {
    if (!build(load, effect)) return 0;
    int16_t frames[2 * kFrames];
    uint64_t sum = 0xCBF29CE484222325ull;
    for (uint32_t call = 0; call < 4000; ++call) {
        feed(load, call);
        cm64_render(frames, kFrames);
        sum = mix(sum, frames);
    }
    return sum;
}

void BM_Cm64Render(benchmark::State& state) {
    _mm_setcsr(_mm_getcsr() | 0x8040);  // flush denormals to zero, as the sound-module thread does
    const Load load = Load(state.range(0));
    const int effect = int(state.range(1));
    if (effect >= 0 && !full_cm64(load)) {
        state.SkipWithError("an effect program needs the full CM-64");
        return;
    }
    const cm64_kit::ScopedDigests digests(effect < 0 ? cm64_kit::playable_roms() : cm64_kit::effect_roms(effect));
    const uint64_t sum = checksum(load, effect);
    if (!build(load, effect)) {
        state.SkipWithError("the module did not build");
        return;
    }
    int16_t frames[2 * kFrames];
    std::vector<double> took;
    took.reserve(1 << 20);
    uint32_t call = 0;
    const double cpuStart = threadSeconds();
    for (auto _ : state) {
        feed(load, call++);
        const auto begin = std::chrono::steady_clock::now();
        cm64_render(frames, kFrames);
        took.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        benchmark::DoNotOptimize(frames[7]);
    }
    const double cpu = threadSeconds() - cpuStart;
    std::vector<double> sorted = took;
    std::sort(sorted.begin(), sorted.end());
    double total = 0;
    for (double t : took) total += t;
    state.counters["x realtime"] = double(took.size()) * kFrames / kRate / (total * 1e-6);
    state.counters["x realtime cpu"] = double(took.size()) * kFrames / kRate / cpu;
    state.counters["worst call us"] = sorted.back();
    state.counters["p99 call us"] = sorted[sorted.size() * 99 / 100];
    state.counters["dropped bytes"] = double(cm64_active_module()->dropped_bytes);
    if (const Cm32pPart* part = cm64_active_module()->cm32p.get()) {
        const PdspUnit& unit = part->sound->dsp[0];
        const double run = double(std::max<uint64_t>(1, unit.samples_run));
        state.counters["dsp fast share"] = double(unit.block_samples + unit.silent_samples) / run;
    }
    char label[40];
    std::snprintf(label, sizeof label, "checksum %016llx", static_cast<unsigned long long>(sum));
    state.SetLabel(label);
    cm64_destroy();
}
BENCHMARK(BM_Cm64Render)
    ->ArgNames({"idle/held32/dense/full_held/full_dense", "effect"})
    ->Args({int(Load::Idle), -1})
    ->Args({int(Load::HeldPartials), -1})
    ->Args({int(Load::DenseStream), -1})
    ->Args({int(Load::FullHeld), -1})
    ->Args({int(Load::FullDense), -1})
    ->Args({int(Load::FullHeld), 0})
    ->Args({int(Load::FullHeld), 1})
    ->Args({int(Load::FullHeld), 2})
    ->Args({int(Load::FullDense), 0})
    ->Args({int(Load::FullDense), 1})
    ->Args({int(Load::FullDense), 2})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
