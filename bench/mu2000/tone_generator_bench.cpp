// The tone generator's render per voice-sample: 128 voices of one render class and one sample format, each with
// per-frame pitch modulation from its LFO and an eight-entry send list, in 32-frame sub-blocks. The label holds a
// checksum of the buses over a fixed run, so that a speed change that altered the output shows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "synth/mu2000/tests/kit/tone_generator_rig.hpp"

namespace {

using namespace smu2000;

constexpr int32_t wave_length = 4096;

uint32_t hash_float(uint32_t hash, float value) {
    uint32_t bits;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    for (int32_t b = 0; b < 4; ++b, bits >>= 8) hash = (hash ^ (bits & 0xFFu)) * 16777619u;
    return hash;
}

// Formats 0 to 2 hold the same sine cycle in three sample widths; format 3 holds 4096 equal code
// bytes. The address must match the one render_voices gives to set_wave.
void fill_wave(testing::synthetic_wave_memory& waves, int32_t format) {
    const std::vector<int16_t> cycle = testing::sine_cycle(wave_length, 12000);
    if (format == 0) waves.put_16bit(0x20000, cycle);
    if (format == 1) waves.put_12bit(0x20000, cycle);
    if (format == 2) waves.put_8bit(0x20000, cycle);
    if (format == 3) waves.put_codes(0x20000, std::vector<uint8_t>(wave_length, 0x03));
}

// The class is a two-bit mask: 1 writes only the hp_freq_reg register, 2 only registers 18 to 20,
// 3 writes both and 0 neither.
void set_class(tone_generator& tg, int32_t voice, int32_t render_class) {
    if (render_class & 1) tg.write_register(voice, hp_freq_reg, 0x0010);
    if (render_class & 2) {
        tg.write_register(voice, 18, 0x0800);
        tg.write_register(voice, 19, 0x0400);
        tg.write_register(voice, 20, 0x1C00);
    }
}

void render_voices(benchmark::State& state) {
    const auto render_class = int32_t(state.range(0));
    const auto format = int32_t(state.range(1));
    testing::tone_generator_rig rig;
    fill_wave(rig.waves(), format);
    tone_generator& tg = rig.tg();
    for (int32_t v = 0; v < tg_voice_count; ++v) {
        rig.set_wave(v, 0x20000, wave_length, format);
        rig.set_plain_envelope(v);
        rig.route_to_all_buses(v);
        set_class(tg, v, render_class);
        // Offsets lie between -1024 and 1023, and the mask keeps 14 bits of two's complement:
        // voice 0 gets -1024, written as 0x3C00.
        tg.write_register(v, pitch_reg, uint16_t((v * 37) % 2048 - 1024) & 0x3FFF);
        // The shift binds tighter than the ors, so voice 0 gets 0x4128 and voice 39 gets 0x6828.
        tg.write_register(v, lfo_reg, uint16_t(0x4000 | (1 + v % 40) << 8 | 40));
        rig.key_on(v);
    }
    mix_buses buses{};
    uint32_t clock = 0;
    uint32_t checksum = 2166136261u;
    // A fixed 200 blocks run before the timed loop, so the checksum does not depend on how many
    // iterations the library chooses.
    for (int32_t block = 0; block < 200; ++block, clock += 32) {
        tg.render(32, clock, buses[0], buses[1]);
        for (const bus_area& area : buses) {
            // Only the last frame of each 32-frame row is hashed.
            for (const auto& row : area.rows) checksum = hash_float(checksum, row[31]);
        }
    }
    char label[24];
    std::snprintf(label, sizeof label, "checksum %08x", checksum);
    state.SetLabel(label);
    for (auto _ : state) {
        tg.render(32, clock, buses[0], buses[1]);
        clock += 32;
        benchmark::DoNotOptimize(buses.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 32 * tg_voice_count);
    // Inverting the rate turns voice-samples per unit of time into time per voice-sample.
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        double(state.iterations()) * 32 * tg_voice_count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(render_voices)
    ->ArgNames({"class", "format"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
