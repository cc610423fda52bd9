// The CM-64 module through its face, in 96-frame calls of cm64_render as the sound-module thread makes them, on
// modules built from the test kit's synthetic sets. On a CM-32L: an idle module, 32 partials held through the
// reverb, and the LA part's dense stream (four-partial chords on all eight parts, far beyond 32 partials, with
// modulation and bend sweeps and timbre edits by SysEx). On the full CM-64: the 32 held partials with all 32 PCM
// voices held through the effect DSP, and the dense stream with 32-note PCM chords, program changes and bends on
// its six parts beside it; on the full CM-64 also with the kit's recognised effect programs 0, 1 and 2 in place of
// its mixing program, so that the effect DSP runs its fast paths (their share of its samples is a counter).
// Every iteration builds the module and plays the same fixed stream of calls, so every run measures the same
// work; the first calls, which start the notes, are not timed. Counters give the multiple of real time by the
// wall clock and by this thread's CPU time (which a loaded host does not stretch), the worst call, the 99th
// percentile of the calls, the sounding LA partials and PCM voices after each timed call (mean and fewest) and a
// checksum of the whole stream's output. The CPU time is read around the timed calls, the wall clock around each.

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <bit>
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

// A chord of 32 single-voice notes over the six PCM parts from `base`, each part on one of the kit's four tones
// first (parts 5 and 6 start on tones the kit leaves empty): all 32 voices.
void pcmChord(uint8_t base, uint8_t velocity, uint32_t step) {
    for (uint8_t p = 0; p < 6; ++p) {
        const uint8_t channel = uint8_t(cm64_kit::kPcmFirstChannel + p);
        if (velocity != 0) midi({uint8_t(0xC0 | channel), uint8_t((step + p) % 4)});
    }
    for (uint8_t n = 0; n < 32; ++n) {
        midi({uint8_t(0x90 | (cm64_kit::kPcmFirstChannel + n % 6)), uint8_t(base + n), velocity});
    }
}

uint8_t pcmBase(uint32_t step) {
    return uint8_t(48 + step % 5);
}

// Every 80 calls (160 ms) the PCM chord moves: its notes off, a program change and a bend on each part, the chord
// a step higher, its voices taken from the fading ones.
void pcmStreamCall(uint32_t call) {
    if (call % 80 != 0) return;
    const uint32_t step = call / 80;
    if (step > 0) pcmChord(pcmBase(step - 1), 0, step);
    for (uint8_t p = 0; p < 6; ++p) {
        const uint8_t channel = uint8_t(cm64_kit::kPcmFirstChannel + p);
        midi({uint8_t(0xE0 | channel), 0, uint8_t(64 + step % 8)});
    }
    pcmChord(pcmBase(step), 100, step);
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
    if (load == Load::FullHeld && call == 0) pcmChord(pcmBase(0), 100, 0);
    if (load == Load::DenseStream || load == Load::FullDense) denseStreamCall(call);
    if (load == Load::FullDense) pcmStreamCall(call);
}

// Every case is the same fixed stream of calls in every run and every iteration: the first kLeadIn start the
// notes and are not timed, the rest are.
constexpr uint32_t kCalls = 4000;
constexpr uint32_t kLeadIn = 100;

struct Sounding {
    int partials = 0;
    int voices = 0;
};

Sounding sounding() {
    const Cm64Module& module = *cm64_active_module();
    Sounding now;
    for (const LaPartialBank& bank : module.la->synth->bank) now.partials += std::popcount(bank.sounding_mask);
    if (module.cm32p) now.voices = std::popcount(module.cm32p->sound->generators[0].audible);
    return now;
}

struct Run {
    uint64_t sum = 0xCBF29CE484222325ull;
    std::vector<double> took;  // µs of each timed call
    double cpu = 0;            // this thread's seconds over the timed calls
    Sounding fewest{64, 64};
    double partials = 0;  // summed over the timed calls
    double voices = 0;
};

void play(Load load, Run& run) {
    int16_t frames[2 * kFrames];
    for (uint32_t call = 0; call < kLeadIn; ++call) {
        feed(load, call);
        cm64_render(frames, kFrames);
        run.sum = mix(run.sum, frames);
    }
    const double cpuStart = threadSeconds();
    for (uint32_t call = kLeadIn; call < kCalls; ++call) {
        feed(load, call);
        const auto begin = std::chrono::steady_clock::now();
        cm64_render(frames, kFrames);
        run.took.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        run.sum = mix(run.sum, frames);
        const Sounding now = sounding();
        run.fewest.partials = std::min(run.fewest.partials, now.partials);
        run.fewest.voices = std::min(run.fewest.voices, now.voices);
        run.partials += now.partials;
        run.voices += now.voices;
    }
    run.cpu += threadSeconds() - cpuStart;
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
    std::vector<Run> runs;
    for (auto _ : state) {
        state.PauseTiming();
        if (!build(load, effect)) {
            state.SkipWithError("the module did not build");
            return;
        }
        runs.emplace_back();
        runs.back().took.reserve(kCalls);
        state.ResumeTiming();
        play(load, runs.back());
    }
    std::vector<double> took;
    double cpu = 0;
    for (const Run& run : runs) {
        if (run.sum != runs.front().sum) state.SkipWithError("the same stream played differently");
        took.insert(took.end(), run.took.begin(), run.took.end());
        cpu += run.cpu;
    }
    const Run& first = runs.front();
    const double timed = double(took.size());
    std::vector<double> sorted = took;
    std::sort(sorted.begin(), sorted.end());
    double total = 0;
    for (double t : took) total += t;
    state.counters["x realtime"] = timed * kFrames / kRate / (total * 1e-6);
    state.counters["x realtime cpu"] = timed * kFrames / kRate / cpu;
    state.counters["worst call us"] = sorted.back();
    state.counters["p99 call us"] = sorted[sorted.size() * 99 / 100];
    state.counters["partials"] = first.partials / double(first.took.size());
    state.counters["partials min"] = first.fewest.partials;
    state.counters["dropped bytes"] = double(cm64_active_module()->dropped_bytes);
    if (const Cm32pPart* part = cm64_active_module()->cm32p.get()) {
        const PdspUnit& unit = part->sound->dsp[0];
        const double run = double(std::max<uint64_t>(1, unit.samples_run));
        state.counters["dsp fast share"] = double(unit.block_samples + unit.silent_samples) / run;
        state.counters["voices"] = first.voices / double(first.took.size());
        state.counters["voices min"] = first.fewest.voices;
    }
    char label[40];
    std::snprintf(label, sizeof label, "checksum %016llx", static_cast<unsigned long long>(first.sum));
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
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

}  // namespace
