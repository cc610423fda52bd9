// SC-55 sound path: the generator at 24 looping voices with both effects (one-voice path and eight-lane
// path), the effects unit alone and the 2:3 output resampler. Counters give samples per second and the
// multiple of real time at 32000 Hz.

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cmath>
#include <memory>
#include <vector>

#include "synth/sc55/generator/sc55_effects.hpp"
#include "synth/sc55/generator/sc55_generator.hpp"
#include "synth/sc55/generator/sc55_generator_render.hpp"
#include "synth/sc55/generator/sc55_resampler.hpp"
#include "synth/sc55/tests/kit/sc55_generator_rig.hpp"
#include "synth/sc55/tests/kit/sc55_wave_builder.hpp"

namespace {

constexpr uint32_t kVoices = 24;
constexpr uint32_t kWaveStart = 0x10000;
constexpr double kRate = 32000.0;

// A reverb-like network: diffusers, two loops with damping and feedback, eight taps, a moving chorus.
void configureEffects(Sc55Effects& fx) {
    const uint16_t offsets[kSc55EffectOffsets] = {0,    140,  310,  520,  760,  1650, 3100, 3900, 4700, 5600, 7300,
                                                  8100, 9000, 1200, 2300, 3400, 4500, 1300, 2500, 3600, 4800, 0x3800};
    for (size_t i = 0; i < kSc55EffectOffsets; ++i) fx.offsets[i] = offsets[i];
    const uint16_t words[kSc55EffectCoefficients] = {0x2020, 0x2020, 0x16EA, 0x4020, 0x0020, 0x1830, 0x1830,
                                                     0x1010, 0x1010, 0x2008, 0x0010, 0x0000, 0x2000};
    // The coefficient words are decoded before they are stored, whereas the offsets above go in as
    // they are.
    for (size_t i = 0; i < kSc55EffectCoefficients; ++i) fx.coefficients[i] = sc55_decode_effect_coefficient(words[i]);
    fx.feedback_ramp = {0x700A, 0x7000 >> 1};
    // The span runs from 14337, one past the last offset 0x3800 (14336), to 14737, and the
    // position starts one step inside it.
    fx.lfo_low = 14337;
    fx.lfo_high = 14337 + 400;
    fx.lfo_position = 14338;
    fx.lfo_rate = 900;
}

// Builds the rig with all voices started and looping, ready for timed rendering. The image is
// declared before the rig, so it is destroyed after it.
struct LoopingGenerator {
    std::vector<uint8_t> image;
    std::unique_ptr<sc55test::GeneratorRig> rig;

    LoopingGenerator() {
        sc55test::WaveImageBuilder builder;
        // The 4097 samples are numbered 0 to 4096, which covers the loop set below from offset 1
        // to offset 4096.
        builder.place(kWaveStart, sc55test::sine_samples(4097, 64, 150000, 9));
        image = builder.image();
        rig = std::make_unique<sc55test::GeneratorRig>(image, image, image, kVoices);
        configureEffects(*rig->generator().effects);
        for (uint32_t v = 0; v < kVoices; ++v) {
            // The voices take the three banks in turn, eight voices to a bank, and the rig was
            // given the same image for each. The last argument differs per voice, from 0x2000 for
            // voice 0 to 0xC100 for voice 23, which still fits 16 bits.
            Sc55Voice& voice = rig->start_plain_voice(v, rig->generator().wave_banks[v % 3].data(), kWaveStart,
                                                      uint16_t(0x2000 + v * 0x700));
            // The last argument is true for every fourth voice (3, 7, 11 and so on), six of the
            // 24, so both settings of it run in one block.
            rig->set_loop(v, kWaveStart + 1, kWaveStart + 4096, v % 4 == 3);
            voice.filter_high_pass = 0;
            voice.filter_q = 40;
            // Envelopes at work: the level and the cutoff rise exponentially (a rising exponential ramp
            // settles just short of its target, so both keep being evaluated); the loudness holds.
            sc55_ramp_set_control(voice.cutoff, 0x70C2);
            voice.cutoff.current = 0x20000;
            sc55_ramp_set_control(voice.level, 0xFFC2);
            voice.level.current = 0x10000;
            voice.sends = {16, 16, 24, 16};
        }
        rig->warm_up();
        // Set by hand after the warm-up, so the timed calls start with the flag already up.
        rig->generator().effects_warm = 1;
    }
};

// Both generator benchmarks share this body and differ only in allow_x8, so their counters compare
// the two paths on the same voices.
void generatorBlocks(benchmark::State& state, bool eightLanes) {
    // SkipWithError does not leave the function, so the return is needed; it also spares building
    // the rig.
    if (eightLanes && !sc55_cpu_has_avx2) {
        state.SkipWithError("the processor has no AVX2");
        return;
    }
    LoopingGenerator looping;
    Sc55Generator& g = looping.rig->generator();
    g.allow_x8 = eightLanes;
    Sc55Frame frames[kSc55MaxBlock];
    uint64_t samples = 0;
    for (auto _ : state) {
        // The returned counts are summed rather than assuming full blocks, so the counters follow
        // what was rendered.
        samples += sc55_generator_render(g, frames, kSc55MaxBlock);
        benchmark::DoNotOptimize(frames);
    }
    state.counters["voice_samples/s"] = benchmark::Counter(double(samples) * kVoices, benchmark::Counter::kIsRate);
    // Samples over kRate are seconds of audio, and the rate divides them by the time taken: 320000
    // samples in one second give 10.
    state.counters["x_realtime"] = benchmark::Counter(double(samples) / kRate, benchmark::Counter::kIsRate);
}

void Sc55Generator24VoicesScalar(benchmark::State& state) {
    generatorBlocks(state, false);
}
void Sc55Generator24VoicesAvx2(benchmark::State& state) {
    generatorBlocks(state, true);
}

void Sc55EffectsUnit(benchmark::State& state) {
    auto fx = std::make_unique<Sc55Effects>();
    sc55_effects_reset(*fx);
    // The settings come after the reset, so that the reset cannot undo them.
    configureEffects(*fx);
    Sc55EffectSet a{};
    Sc55EffectSet b{};
    uint32_t position = 0;
    float input = 1000.0f;
    uint64_t samples = 0;
    for (auto _ : state) {
        for (int n = 0; n < 128; ++n) {
            // The position counts down through 16384 places and wraps from 0 to 0x3FFF; at 128
            // steps per iteration, 128 iterations make one full round.
            position = (position - 1) & 0x3FFF;
            sc55_effects_process(*fx, kSc55EffectsStarted | position, 1, input, input * 0.5f, a, b);
            // The input flips its sign and shrinks a little at each step, 1000 to about -999, plus
            // a trace of the output. Each call thus depends on the one before, and the work cannot
            // be folded away.
            input = -input * 0.999f + a[0] * 0.001f;
        }
        samples += 128;
        benchmark::DoNotOptimize(a);
    }
    state.counters["samples/s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(double(samples) / kRate, benchmark::Counter::kIsRate);
}

void Sc55Resampler2To3(benchmark::State& state) {
    Sc55Resampler resampler;
    sc55_resampler_design(&resampler);
    float left[64];
    float right[64];
    for (int n = 0; n < 64; ++n) {
        left[n] = 0.5f * std::sin(0.1f * float(n));
        right[n] = 0.5f * std::cos(0.1f * float(n));
    }
    // 64 input frames become 96 stereo frames, which is 192 values.
    int16_t out[192];
    uint64_t frames = 0;
    for (auto _ : state) {
        // The resampler returns output frames, so two thirds of them are the input frames: 96 * 2
        // / 3 = 64. Multiplying first keeps the integer division exact here.
        frames += uint64_t(sc55_resample_2_to_3(&resampler, left, right, 64, out)) * 2 / 3;
        benchmark::DoNotOptimize(out);
    }
    state.counters["input_frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    // Input frames are what kRate measures, so the count converted back above is used, not the
    // output count.
    state.counters["x_realtime"] = benchmark::Counter(double(frames) / kRate, benchmark::Counter::kIsRate);
}

BENCHMARK(Sc55Generator24VoicesScalar);
BENCHMARK(Sc55Generator24VoicesAvx2);
BENCHMARK(Sc55EffectsUnit);
BENCHMARK(Sc55Resampler2To3);

}  // namespace

// The sound-module thread flushes denormals to zero; so does this run.
int main(int argc, char** argv) {
    // Bit 0x8000 turns denormal results into zero and 0x0040 reads denormal inputs as zero; the or
    // keeps the other control bits. The register belongs to the thread, so it is set here before
    // any benchmark runs.
    _mm_setcsr(_mm_getcsr() | 0x8040);
    benchmark::Initialize(&argc, argv);
    // Initialize takes out the arguments it knows, so whatever is left is reported and ends the
    // run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
