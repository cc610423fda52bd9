// The MU2000 parameter model inside a render call: an XG System On, a GS reset, a burst of 100 XG parameter
// changes due at one sample, a 1,024-byte XG bulk dump and the translation of a whole performance, each timed over
// the one 96-frame render call that carries it out. The label holds a checksum of the parameter image afterwards.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "bench/mu2000/bench_module.hpp"
#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/mu2000_module.hpp"
#include "synth/mu2000/tests/kit/synthetic_rom_set.hpp"
#include "synth/mu2000/tests/kit/sysex_bodies.hpp"

namespace {

using namespace smu2000;

using bench::bench_module;

uint32_t parameter_checksum(const native_engine& e) {
    uint32_t hash = 2166136261u;
    for (const part_params& p : e.params.parts) {
        for (uint8_t b : p.bytes) hash = (hash ^ b) * 16777619u;
    }
    for (uint8_t b : e.params.effect1) hash = (hash ^ b) * 16777619u;
    return hash;
}

// Times the render call in which `done` first holds after `send`.
void time_render_carrying(benchmark::State& state, const std::function<void(module_state&)>& send,
                          const std::function<bool(const native_engine&)>& done) {
    bench_module m;
    std::vector<int16_t> out(96 * 2);
    double longest = 0;
    for (auto _ : state) {
        send(m.module);
        for (int32_t call = 0; call < 64; ++call) {
            const auto start = std::chrono::steady_clock::now();
            m.module.render(out.data(), 96);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (done(*m.module.engine())) {
                state.SetIterationTime(seconds);
                longest = std::max(longest, seconds);
                break;
            }
        }
    }
    state.counters["longest_us"] = longest * 1e6;
    char label[24];
    std::snprintf(label, sizeof label, "checksum %08x", parameter_checksum(*m.module.engine()));
    state.SetLabel(label);
}

void xg_system_on(benchmark::State& state) {
    uint32_t target = 0;
    time_render_carrying(
        state,
        [&target](module_state& m) {
            target = m.engine()->reset_count + 1;
            const uint8_t on[] = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
            m.midi_in(on, sizeof on);
        },
        [&target](const native_engine& e) { return e.reset_count == target; });
}
BENCHMARK(xg_system_on)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Alternately a GS reset and an XG System On, so that each GS reset finds the engine in XG flavour.
void gs_reset(benchmark::State& state) {
    uint32_t target = 0;
    time_render_carrying(
        state,
        [&target](module_state& m) {
            target = m.engine()->reset_count + 1;
            const uint8_t on[] = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
            m.midi_in(on, sizeof on);
            std::vector<int16_t> out(96 * 2);
            while (m.engine()->reset_count != target) m.render(out.data(), 96);
            ++target;
            const uint8_t reset[] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
            m.midi_in(reset, sizeof reset);
        },
        [&target](const native_engine& e) { return e.reset_count == target && e.params.system.xg_mode == 0; });
}
BENCHMARK(gs_reset)->UseManualTime()->Unit(benchmark::kMicrosecond);

void hundred_parameter_changes(benchmark::State& state) {
    uint8_t value = 0;
    time_render_carrying(
        state,
        [&value](module_state& m) {
            ++value;
            native_engine& e = *m.engine();
            // Queued straight into the ring, all due at the same sample.
            const uint64_t wire_time = (e.now + 10) * 8000;
            for (int32_t i = 0; i < 100; ++i) {
                const uint8_t body[] = {0x43, 0x10, 0x4C, 0x08, uint8_t(i % 64), uint8_t(0x0B + i % 8),
                                        uint8_t(value & 0x7F)};
                e.midi.queue_sysex(0, body, wire_time);
            }
        },
        [&value](const native_engine& e) { return e.params.parts[35].bytes[0x0B + 35 % 8] == (value & 0x7F); });
}
BENCHMARK(hundred_parameter_changes)->UseManualTime()->Unit(benchmark::kMicrosecond);

// 1,015 data bytes from part 0's first parameter on, queued straight into the ring.
void xg_bulk_dump(benchmark::State& state) {
    uint8_t value = 0x20;
    time_render_carrying(
        state,
        [&value](module_state& m) {
            value = value == 0x20 ? 0x21 : 0x20;
            native_engine& e = *m.engine();
            const std::vector<uint8_t> data(1015, value);
            const std::vector<uint8_t> body = testing::yamaha_bulk_dump(0, 0x4C, 0x08, 0x00, 0x00, data);
            e.midi.queue_sysex(0, body, (e.now + 10) * 8000);
        },
        [&value](const native_engine& e) { return e.params.parts[7].bytes[0x0B] == value; });
}
BENCHMARK(xg_bulk_dump)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A change of the reverb type in performance mode translates the whole performance in use.
void performance_translation(benchmark::State& state) {
    uint8_t value = 1;
    time_render_carrying(
        state,
        [&value](module_state& m) {
            value = value == 1 ? 2 : 1;
            native_engine& e = *m.engine();
            e.performance_mode = 1;
            const uint8_t body[] = {0x43, 0x10, 0x59, 0x0B, 0x00, 0x20, value, 0x00};
            e.midi.queue_sysex(0, body, (e.now + 10) * 8000);
        },
        [&value](const native_engine& e) { return e.reverb_type.msb == value && e.params.parts[15].bytes[0x04] == 127; });
}
BENCHMARK(performance_translation)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
