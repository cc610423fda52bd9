// The MU2000's controllers over 128 sounding voices: the refresh cost of one modulation, expression or bend
// message of a part with eight voices sounding, and a sweep of all three on 16 channels at the MIDI wire rate,
// every 96-frame render call timed. The labels hold a checksum of the voices' registers afterwards.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/tests/kit/note_rig.hpp"
#include "synth/mu2000/tests/kit/synthetic_voices.hpp"

namespace {

using namespace smu2000;

// Four elements with LFO and filter work, and controller depths that give every controller something to do.
testing::note_rig busy_rig() {
    std::vector<testing::element_bytes> elements;
    for (size_t j = 0; j < 4; ++j) {
        testing::element_bytes e = testing::neutral_element();
        e[9] = 1;
        e[11] = uint8_t(20 + j);
        e[14] = 30;
        e[15] = 40;
        e[17] = uint8_t(64 + 7 * j);
        elements.push_back(e);
    }
    return testing::note_rig(elements);
}

// Parts 0-15 on channels 1-16, two four-element notes each: 128 voices.
void sound_128_voices(testing::note_rig& rig) {
    native_engine& e = rig.engine();
    for (int32_t p = 0; p < 16; ++p) {
        part_params& part = e.params.parts[size_t(p)];
        part.bytes[part_byte::part_mode] = 0;
        part.set_voice_rom_offset(testing::first_voice_record);
        part.bytes[0x20] = 64;  // wheel to LFO pitch depth
        part.bytes[0x26] = 10;  // bend to LFO pitch depth
        part.bytes[0x24] = 70;  // bend to the filter
    }
    for (uint8_t p = 0; p < 16; ++p)
        rig.send({uint8_t(0x90 | p), uint8_t(50 + p), 100, uint8_t(0x90 | p), uint8_t(70 + p), 100});
    rig.render(8192);
}

uint32_t register_checksum(const native_engine& e) {
    uint32_t hash = 2166136261u;
    for (int32_t v = 0; v < voice_count; ++v) {
        const tg_voice& t = e.tg.voice(v);
        for (uint32_t x : {uint32_t(t.pitch), uint32_t(t.total_level), uint32_t(t.lfo_pitch_depth),
                           uint32_t(t.lfo_amp_depth), uint32_t(t.lp_freq * 65536.0f)}) {
            hash = (hash ^ x) * 16777619u;
        }
    }
    return hash;
}

void label_with_checksum(benchmark::State& state, const native_engine& e) {
    char label[24];
    std::snprintf(label, sizeof label, "checksum %08x", register_checksum(e));
    state.SetLabel(label);
}

enum controller_kind : int64_t { modulation, expression, bend };

// One message of a part with eight voices sounding, as the render loop hands it over.
void refresh_cost(benchmark::State& state) {
    testing::note_rig rig = busy_rig();
    rig.start();
    sound_128_voices(rig);
    native_engine& e = rig.engine();
    uint8_t value = 0;
    for (auto _ : state) {
        value = uint8_t((value + 37) & 0x7F);
        switch (controller_kind(state.range(0))) {
            case modulation:
                e.control_change(3, 1, value);
                break;
            case expression:
                e.control_change(3, 11, value);
                break;
            case bend:
                e.channel_event({0, event_kind::pitch_bend, 3, value, value, 0}, 3);
                e.core.refresh_due_pitches(e.now + 441);
                break;
        }
    }
    label_with_checksum(state, e);
}
BENCHMARK(refresh_cost)->ArgName("modulation_expression_bend")->Arg(modulation)->Arg(expression)->Arg(bend);

void controller_sweep_at_wire_rate(benchmark::State& state) {
    testing::note_rig rig = busy_rig();
    rig.start();
    sound_128_voices(rig);
    native_engine& e = rig.engine();
    std::vector<float> left(96), right(96);
    std::vector<uint8_t> stream;
    for (int32_t step = 0; step < 128; ++step) {
        for (uint8_t channel = 0; channel < 16; ++channel) {
            const uint8_t v = uint8_t((step * 5 + channel * 11) & 0x7F);
            for (uint8_t b : {uint8_t(0xB0 | channel), uint8_t(1), v, uint8_t(0xB0 | channel), uint8_t(11),
                              uint8_t(127 - v), uint8_t(0xE0 | channel), v, uint8_t(127 - v)}) {
                stream.push_back(b);
            }
        }
    }
    size_t at = 0;
    double longest = 0;
    for (auto _ : state) {
        // 31,250 baud carries 6.8 bytes in 96 frames.
        for (int32_t b = 0; b < 7; ++b) e.receive_midi_byte(stream[(at++) % stream.size()], 0);
        const auto start = std::chrono::steady_clock::now();
        e.render_block(left.data(), right.data(), 96);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        longest = std::max(longest, seconds);
    }
    state.counters["longest_us"] = longest * 1e6;
    label_with_checksum(state, e);
}
BENCHMARK(controller_sweep_at_wire_rate)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);

}  // namespace

BENCHMARK_MAIN();
