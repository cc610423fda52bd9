// The MU2000 engine spine: the idle module per 96-frame render call, the output resampler per output frame and
// the MIDI parser per byte. Each prints a checksum of what it produced, so that a speed change that altered the
// result shows.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/engine/output_resampler.hpp"
#include "synth/mu2000/mu2000_module.hpp"
#include "synth/mu2000/tests/kit/synthetic_rom_set.hpp"

namespace {

using namespace smu2000;

// FNV-1a over the word's four bytes, lowest first. A 16-bit sample still takes four rounds, the
// last two with zero bytes.
uint32_t hash_word(uint32_t hash, uint32_t word) {
    for (int32_t b = 0; b < 4; ++b, word >>= 8) hash = (hash ^ (word & 0xFFu)) * 16777619u;
    return hash;
}

void label_checksum(benchmark::State& state, uint32_t checksum) {
    char label[24];
    std::snprintf(label, sizeof label, "checksum %08x", checksum);
    state.SetLabel(label);
}

void idle_module_render(benchmark::State& state) {
    catalog_slot catalog;
    module_state module(catalog);
    mu2000_rom_set set = testing::synthetic_rom_set().rom_set();
    // Rendering needs a created module, so a refused set ends the benchmark before the timed loop.
    if (!module.create(set, nullptr)) {
        state.SkipWithError("the synthetic set was not accepted");
        return;
    }
    std::vector<int16_t> out(96 * 2);
    uint32_t checksum = 2166136261u;
    // A fixed 500 calls, 500 * 96 / 48000 = one second of output, so the checksum does not depend
    // on how many iterations the library picks.
    for (int32_t call = 0; call < 500; ++call) {
        module.render(out.data(), 96);
        for (int16_t s : out) checksum = hash_word(checksum, uint16_t(s));
    }
    label_checksum(state, checksum);
    for (auto _ : state) {
        module.render(out.data(), 96);
        benchmark::DoNotOptimize(out.data());
    }
    // Seconds of audio rendered per second of run time: a 96-frame call lasts 2 ms, so one that
    // takes 10 us gives 200.
    state.counters["x_real_time"] = benchmark::Counter(double(state.iterations()) * 96.0 / 48000.0,
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(idle_module_render)->Unit(benchmark::kMicrosecond);

void resampler_per_output_frame(benchmark::State& state) {
    auto resampler = std::make_unique<mu2000_resampler>();
    mu2000_resampler_init(*resampler);
    std::vector<float> input(44100);
    // One second at 44,100 Hz holds exactly 1,000 cycles, so the source can wrap to the start
    // without a jump in the sine.
    for (size_t n = 0; n < input.size(); ++n) {
        input[n] = float(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * double(n) / 44100.0));
    }
    size_t at = 0;
    // Writes interleaved pairs, the right side being the left negated. The position is captured by
    // reference, so the sine runs on from one pull to the next, whatever count is asked for.
    const auto source = [&](float* pairs, int32_t count) {
        for (int32_t k = 0; k < count; ++k) {
            pairs[2 * k] = input[at];
            pairs[2 * k + 1] = -input[at];
            at = at + 1 == input.size() ? 0 : at + 1;
        }
    };
    int16_t out[2];
    uint32_t checksum = 2166136261u;
    for (int32_t i = 0; i < 48000; ++i) {
        resampler->run(source, out);
        // Left goes in the low half and right in the high half. The cast to uint16_t stops a
        // negative left sample from sign-extending over the right one: -1 becomes 0x0000FFFF.
        checksum = hash_word(checksum, uint32_t(uint16_t(out[0])) | uint32_t(uint16_t(out[1])) << 16);
    }
    label_checksum(state, checksum);
    for (auto _ : state) {
        resampler->run(source, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(resampler_per_output_frame);

// A mixed stream: notes with running status, controllers, real-time bytes and SysEx bodies.
std::vector<uint8_t> midi_stream() {
    std::vector<uint8_t> bytes;
    for (int32_t k = 0; k < 2000; ++k) {
        const auto channel = uint8_t(k % 16);
        // The second note has no status byte and relies on running status; the real-time byte 0xF8
        // follows it.
        bytes.insert(bytes.end(), {uint8_t(0x90 | channel), uint8_t(36 + k % 60), 100, uint8_t(40 + k % 50), 90, 0xF8});
        bytes.insert(bytes.end(), {uint8_t(0xB0 | channel), 7, uint8_t(k % 128), uint8_t(0x80 | channel), 60, 0});
        if (k % 50 == 0) {
            bytes.push_back(0xF0);
            // The mask keeps the body below 0x80, since a status byte there would end the SysEx
            // early.
            for (int32_t i = 0; i < 200; ++i) bytes.push_back(uint8_t(i & 0x7F));
            bytes.push_back(0xF7);
        }
    }
    return bytes;
}

// Feeds bytes to the engine's port 0, taking the queued events out whenever the ring holds more than 3,000; the
// sum of the due times taken.
uint64_t parse(native_engine& engine, const std::vector<uint8_t>& bytes, size_t count, size_t& at) {
    uint64_t times = 0;
    for (size_t i = 0; i < count; ++i) {
        engine.receive_midi_byte(bytes[at], 0);
        // The caller's position advances and wraps, so calls of one byte each still walk through
        // the whole stream.
        at = at + 1 == bytes.size() ? 0 : at + 1;
        if (engine.midi.count() > 3000) {
            while (engine.midi.count() > 0) times += engine.midi.pop().time;
        }
    }
    return times;
}

void midi_parser_per_byte(benchmark::State& state) {
    const std::vector<uint8_t> bytes = midi_stream();
    size_t at = 0;
    {
        auto checked = std::make_unique<native_engine>();
        // One full pass brings the position back to 0, so the timed engine below also starts at
        // the stream's first byte.
        const uint64_t times = parse(*checked, bytes, bytes.size(), at);
        // Folds the high 32 bits into the low ones; the shift binds before the XOR.
        label_checksum(state, uint32_t(times ^ times >> 32));
    }
    auto engine = std::make_unique<native_engine>();
    for (auto _ : state) benchmark::DoNotOptimize(parse(*engine, bytes, 1, at));
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(midi_parser_per_byte);

}  // namespace

// Defines main, which must stand outside the unnamed namespace to be the program's entry point.
BENCHMARK_MAIN();
