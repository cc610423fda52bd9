// The MU2000's notes: the cost of a note-on per element, the voice time step with all 128 voices sounding, and a
// burst of 32 four-element note-ons due at one sample timed over the 96-frame render call that carries it. The
// labels hold a checksum of the voices' state afterwards.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/tests/kit/note_rig.hpp"
#include "synth/mu2000/tests/kit/synthetic_voices.hpp"

namespace {

using namespace smu2000;

// Four elements with filter, LFO, pitch envelope and sample-and-hold work, each a little apart.
std::vector<testing::element_bytes> busy_elements(size_t count) {
    std::vector<testing::element_bytes> elements;
    for (size_t j = 0; j < count; ++j) {
        testing::element_bytes e = testing::neutral_element();
        e[9] = j == 3 ? 2 : 1;
        e[11] = uint8_t(20 + j);
        e[12] = uint8_t(j == 1 ? 10 : 0);
        e[13] = 20;
        e[14] = 30;
        e[15] = 40;
        e[17] = uint8_t(64 + 7 * j);
        e[30] = 60;
        e[50] = 30;
        e[54] = 40;
        elements.push_back(e);
    }
    return elements;
}

struct no_drum_channels final : drum_channel_test {
    bool any_drum_part(uint8_t) const override { return false; }
};

uint32_t voice_checksum(const native_engine& e) {
    uint32_t hash = 2166136261u;
    for (const voice_slot& v : e.core.voices) {
        for (uint32_t x : {uint32_t(v.state), uint32_t(v.received_key), uint32_t(v.filter_value),
                           uint32_t(v.fade_position), v.note_serial}) {
            hash = (hash ^ x) * 16777619u;
        }
    }
    return hash;
}

void label_with_checksum(benchmark::State& state, const native_engine& e) {
    char label[24];
    std::snprintf(label, sizeof label, "checksum %08x", voice_checksum(e));
    state.SetLabel(label);
}

void note_on_per_element(benchmark::State& state) {
    const size_t elements = size_t(state.range(0));
    testing::note_rig rig(busy_elements(elements));
    rig.start();
    native_engine& e = rig.engine();
    uint8_t key = 0;
    for (auto _ : state) {
        key = uint8_t((key + 7) & 0x7F);
        benchmark::DoNotOptimize(e.note_on(0, key, 100, testing::first_voice_record, -1));
        // Each note-on takes voices, stealing the oldest once all 128 sound; keep the processing-time model idle.
        e.core.busy_until = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(elements));  // elements set up per second
    label_with_checksum(state, e);
}
BENCHMARK(note_on_per_element)->Arg(1)->Arg(4);

void time_step_with_128_voices(benchmark::State& state) {
    testing::note_rig rig(busy_elements(4));
    rig.start();
    native_engine& e = rig.engine();
    for (uint8_t key = 30; key < 62; ++key) rig.send({0x90, key, 100});
    rig.render(44100);
    uint64_t now = e.now;
    for (auto _ : state) {
        now += 441;  // every voice has its filter tick due, half of them their LFO tick
        e.core.time_step(now);
    }
    int32_t sounding = 0;
    for (const voice_slot& v : e.core.voices) sounding += v.state;
    state.counters["voices"] = sounding;
    label_with_checksum(state, e);
}
BENCHMARK(time_step_with_128_voices);

void burst_of_32_four_element_note_ons(benchmark::State& state) {
    testing::note_rig rig(busy_elements(4));
    rig.start();
    native_engine& e = rig.engine();
    const no_drum_channels drums;
    std::vector<float> left(96), right(96);
    double longest = 0;
    for (auto _ : state) {
        const uint64_t wire_time = (e.now + 10) * 8000;
        for (uint8_t n = 0; n < 32; ++n)
            e.midi.queue_event(event_kind::note_on, 0, uint8_t(30 + n), 100, wire_time, drums);
        for (int32_t call = 0; call < 8; ++call) {
            const uint64_t before = e.core.allocation_counter;
            const auto start = std::chrono::steady_clock::now();
            e.render_block(left.data(), right.data(), 96);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (e.core.allocation_counter != before) {
                state.SetIterationTime(seconds);
                longest = std::max(longest, seconds);
                break;
            }
        }
        for (int32_t call = 0; call < 200; ++call) e.render_block(left.data(), right.data(), 96);
    }
    state.counters["longest_us"] = longest * 1e6;
    label_with_checksum(state, e);
}
BENCHMARK(burst_of_32_four_element_note_ons)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
