// The engine's speed with every channel sounding a feedback-heavy four-operator patch under full LFO
// modulation. "realtime" is emulated seconds per second of one core (62500 stereo samples per emulated second).

#include <benchmark/benchmark.h>

#include <cstdint>

#include "cores/ym2151/engine.hpp"

namespace {

void loadBusyPatch(ym2151::Engine& engine, uint8_t connection) {
    engine.write(0x18, 0xC8);         // LFRQ: a few hertz
    engine.write(0x19, 0x7F);         // AMD
    engine.write(0x19, 0x80 | 0x7F);  // PMD
    engine.write(0x1B, 0x02);         // triangle
    for (uint8_t ch = 0; ch < 8; ++ch) {
        engine.write(0x20 + ch, static_cast<uint8_t>(0xC0 | 7 << 3 | connection));  // L R, FB 7
        engine.write(0x28 + ch, static_cast<uint8_t>(0x30 + ch * 4));
        engine.write(0x30 + ch, static_cast<uint8_t>(ch * 20));
        engine.write(0x38 + ch, 0x73);  // PMS 7, AMS 3
        for (uint8_t op = 0; op < 4; ++op) {
            const uint8_t slot = static_cast<uint8_t>(op * 8 + ch);
            engine.write(0x40 + slot, static_cast<uint8_t>(op << 4 | (op + 1)));
            engine.write(0x60 + slot, op == 3 ? 0 : 20);
            engine.write(0x80 + slot, 0x9F);
            engine.write(0xA0 + slot, 0x85);  // AMS-EN, D1R
            engine.write(0xC0 + slot, 0x02);
            engine.write(0xE0 + slot, 0x2F);
        }
        engine.write(0x08, static_cast<uint8_t>(0x78 | ch));
    }
}

// A checksum of the first emulated second of the patch, so that a wrong render shows as a changed figure and
// not only as a changed speed.
double firstSecondChecksum(uint8_t connection) {
    ym2151::Engine engine;
    loadBusyPatch(engine, connection);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < ym2151::kSampleRateHz; ++i) {
        const ym2151::StereoSample s = engine.generate();
        sum = sum * 31 + static_cast<uint16_t>(s.left) * 65536u + static_cast<uint16_t>(s.right);
    }
    return sum;
}

void BM_AllChannelsFeedbackLfo(benchmark::State& state) {
    ym2151::Engine engine;
    loadBusyPatch(engine, static_cast<uint8_t>(state.range(0)));
    int32_t sink = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1024; ++i) {
            const ym2151::StereoSample s = engine.generate();
            sink += s.left ^ s.right;
        }
    }
    benchmark::DoNotOptimize(sink);
    const double samples = static_cast<double>(state.iterations()) * 1024.0;
    state.counters["checksum"] = firstSecondChecksum(static_cast<uint8_t>(state.range(0)));
    state.counters["samples/s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    state.counters["realtime"] = benchmark::Counter(samples / ym2151::kSampleRateHz, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_AllChannelsFeedbackLfo)->Arg(0)->Arg(4)->Arg(7)->ArgName("connection");

BENCHMARK_MAIN();
