// CM-32P part: the voice decoder and its three mixers per voice-sample (a short preloaded loop and a straight run
// through a long one), a 32-voice block without the effect DSP, whole blocks through both DSP units on the
// generic runner, and the firmware model's run per block, idle and on a dense stream.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "synth/cm64/cm32p/cm32p_part.hpp"
#include "synth/cm64/cm32p/tests/kit/cm32p_part_driver.hpp"
#include "synth/cm64/cm32p/tests/kit/cm32p_rom_builder.hpp"

namespace {

const std::vector<uint8_t>& wave_space() {
    static const std::vector<uint8_t> waves = cm32p_kit::random_bytes(0x400000, 21);
    return waves;
}

enum class Mix { flat, ramp, ramp_clamped };

// Voice v playing a short alternating loop (preloaded) or a long straight loop, at a pitch near 1.3.
void set_voice(Cm32pPcmGenerator& g, int v, bool short_loop, Mix mix) {
    const uint16_t start = uint16_t(0x100 * (v + 1));
    g.wave_bank[v] = uint8_t(v & 15) | (short_loop ? kCm32pWaveAlternatingBit : 0);
    g.loop_start_reg[v] = start;
    g.loop_end_reg[v] = uint16_t(start + (short_loop ? 6 : 0x2000));
    cm32p_voice_derive(g, v);
    g.position[v] = (uint32_t(start) * 4 + 1) << 14;
    g.pitch[v] = uint16_t(0x5000 + 37 * v);
    g.level[v] = 0x1000000;
    g.target_level[v] = mix == Mix::flat ? 0x1000000 : mix == Mix::ramp ? 0x3000000 : 0x1000100;
    g.level_rate[v] = 64;
    g.rate_byte[v] = mix == Mix::flat ? 0 : 20;
    g.step_count[v] = kCm32pNever;
    g.key_on |= 1u << v;
}

void BM_Cm32pVoice(benchmark::State& state) {
    const bool short_loop = state.range(0) == 1;
    const Mix mix = Mix(state.range(1));
    auto g = std::make_unique<Cm32pPcmGenerator>();
    g->wave_space = wave_space();
    cm32p_generator_reset(*g);
    std::vector<uint32_t> out(32 * 32);
    uint64_t checksum = 0;
    set_voice(*g, 0, short_loop, mix);
    const int32_t start_level = g->level[0];
    for (auto _ : state) {
        g->level[0] = start_level;  // each block runs the same ramp again
        uint32_t ended = 0;
        cm32p_render_voice(*g, 0, 32, out, ended);
        checksum = checksum * 31 + out[32 * 31] + g->position[0];
    }
    state.counters["ns/voice-sample"] =
        benchmark::Counter(double(state.iterations()) * 32, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["checksum"] = double(checksum % 1000003);
}
BENCHMARK(BM_Cm32pVoice)
    ->ArgNames({"short_loop", "mix"})
    ->ArgsProduct({{1, 0}, {0, 1, 2}})
    ->Unit(benchmark::kNanosecond);

void BM_Cm32pGenerator32Voices(benchmark::State& state) {
    const bool short_loop = state.range(0) == 1;
    auto g = std::make_unique<Cm32pPcmGenerator>();
    g->wave_space = wave_space();
    cm32p_generator_reset(*g);
    for (int v = 0; v < 32; ++v) set_voice(*g, v, short_loop, Mix::flat);
    std::vector<uint32_t> out(32 * 32);
    uint64_t checksum = 0;
    for (auto _ : state) {
        uint32_t ended = 0;
        for (int v = 0; v < 32; ++v) cm32p_render_voice(*g, v, 32, out, ended);
        checksum = checksum * 31 + out[32 * 17 + 5];
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x realtime"] =
        benchmark::Counter(double(state.iterations()) * 32 / 32000.0, benchmark::Counter::kIsRate);
    state.counters["checksum"] = double(checksum % 1000003);
}
BENCHMARK(BM_Cm32pGenerator32Voices)->ArgName("short_loop")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Whole blocks of the sound on the kit's program ROM: 32 voices in the first generator, or 16 in each.
void BM_Cm32pBlockWithDsp(benchmark::State& state) {
    const bool split = state.range(0) == 1;
    Cm32pPart part;
    if (!cm32p_part_build(
            part,
            cm32p_kit::slot_images(cm32p_kit::ProgramRomBuilder().build(), cm32p_kit::WaveRomBuilder().scrambled()),
            {})) {
        state.SkipWithError("part did not build");
        return;
    }
    Cm32pSound& sound = *part.sound;
    for (Cm32pPcmGenerator& g : sound.generators) g.wave_space = wave_space();
    for (int k = 0; k < 32; ++k) {
        Cm32pPcmGenerator& g = sound.generators[split ? size_t(k & 1) : 0];
        set_voice(g, split ? k / 2 : k, true, Mix::flat);
    }
    double checksum = 0;
    for (auto _ : state) {
        cm32p_render_block(sound);
        const size_t at = (sound.sample_clock - 32) & kCm32pRingMask;
        checksum = checksum * 0.5 + sound.ring_left[at + 7] + sound.ring_right[at + 19];
    }
    state.counters["x realtime"] =
        benchmark::Counter(double(state.iterations()) * 32 / 32000.0, benchmark::Counter::kIsRate);
    state.counters["checksum"] = checksum;
    cm32p_part_destroy(part);
}
BENCHMARK(BM_Cm32pBlockWithDsp)->ArgName("both_units")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A second of dense play, one list of messages per block: 32-note chords that overrun the voices (stealing), then
// controller, bend and program-change bursts, on all six parts.
std::vector<std::vector<std::vector<uint8_t>>> dense_stream() {
    std::vector<std::vector<std::vector<uint8_t>>> blocks(1000);
    std::mt19937 rng(31);
    for (size_t b = 0; b < blocks.size(); ++b) {
        auto& out = blocks[b];
        const uint8_t ch = uint8_t(b % 6);
        if (b % 50 == 0) {
            for (int k = 0; k < 32; ++k) out.push_back({uint8_t(0x90 | (k % 6)), uint8_t(40 + k), 100});
        } else if (b % 50 == 25) {
            for (int k = 0; k < 32; ++k) out.push_back({uint8_t(0x80 | (k % 6)), uint8_t(40 + k), 0});
        }
        if (b % 7 == 0) out.push_back({uint8_t(0xE0 | ch), uint8_t(rng() & 127), uint8_t(rng() & 127)});
        if (b % 11 == 0) out.push_back({uint8_t(0xB0 | ch), 1, uint8_t(rng() & 127)});
        if (b % 13 == 0) out.push_back({uint8_t(0xB0 | ch), 7, uint8_t(rng() & 127)});
        if (b % 97 == 0)
            out.push_back({uint8_t(0xC0 | ch), uint8_t(rng() % 5), uint8_t(0xC0 | ch), uint8_t(rng() % 5)});
    }
    return blocks;
}

void BM_Cm32pRunUntil(benchmark::State& state) {
    // 0 idle, 1 dense stream, 2 idle with the effect sequencers still on their set-up's change.
    const bool dense = state.range(0) == 1;
    Cm32pPart part;
    if (!cm32p_kit::build_for_notes(part, cm32p_kit::NoteRoms().slots())) {
        state.SkipWithError("part did not build");
        return;
    }
    // An idle part's effect sequencers have long finished their set-up.
    if (state.range(0) == 0) cm32p_kit::settle_sequencers(part);
    const auto stream = dense ? dense_stream() : std::vector<std::vector<std::vector<uint8_t>>>(1);
    size_t at = 0;
    double checksum = 0;
    double worst_three = 0;
    auto three_start = std::chrono::steady_clock::now();
    int in_three = 0;
    for (auto _ : state) {
        for (const auto& message : stream[at]) cm32p_midi_ring_append(*part.midi_ring, part.clock, message);
        at = (at + 1) % stream.size();
        cm32p_run_until(*part.controller, part.clock + 32);
        part.clock += 32;
        checksum = checksum * 0.5 + part.sound->ring_left[(part.clock - 5) & kCm32pRingMask];
        if (++in_three == 3) {
            const auto now = std::chrono::steady_clock::now();
            worst_three = std::max(worst_three, std::chrono::duration<double, std::milli>(now - three_start).count());
            three_start = now;
            in_three = 0;
        }
    }
    state.counters["x realtime"] =
        benchmark::Counter(double(state.iterations()) * 32 / 32000.0, benchmark::Counter::kIsRate);
    state.counters["worst 3 blocks ms"] = worst_three;
    state.counters["checksum"] = checksum;
    cm32p_part_destroy(part);
}
BENCHMARK(BM_Cm32pRunUntil)->ArgName("stream")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
