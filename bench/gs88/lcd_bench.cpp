// Cost of the front-panel model on both threads: the UI thread's consumeStates after a long pause (250 states
// replayed, each composed and published), and the sound-module thread's publishing of one state and posting of
// one event. The label carries a checksum of the snapshots, so a run that composes something else shows it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "synth/gs88/tests/kit/lcd_driver.hpp"

namespace {

using gs88::DisplaySnapshot;
using gs88::Lcd;
using gs88::testkit::LcdDriver;

uint32_t checksum(uint32_t hash, const DisplaySnapshot& s) {
    uint8_t bytes[sizeof s];
    std::memcpy(bytes, &s, sizeof s);
    for (const uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
    return hash;
}

void label(benchmark::State& state, uint32_t hash) {
    char text[32];
    std::snprintf(text, sizeof text, "checksum %08x", hash);
    state.SetLabel(text);
}

// One iteration: 250 states published unseen (outside the timing), then one consumeStates.
void consumeAfterPause(benchmark::State& state) {
    LcdDriver panel;
    panel.pastPowerOn();
    for (size_t i = 0; i < panel.state.levels.size(); ++i) panel.state.levels[i] = static_cast<int32_t>(i * 1000);
    uint32_t hash = 2166136261u;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 250; ++i) panel.publishNext();
        panel.writeText(0x100000, "A SCROLLING TEXT OF MANY LETTERS");
        state.ResumeTiming();
        panel.lcd.consumeStates();
        hash = checksum(hash, panel.lcd.readSnapshot());
    }
    label(state, hash);
}
BENCHMARK(consumeAfterPause)->Unit(benchmark::kMicrosecond);

// Sound-module thread: one state published (the UI keeps up every 16 states, outside the timing).
void publishState(benchmark::State& state) {
    LcdDriver panel;
    uint64_t published = 0;
    for (auto _ : state) {
        gs88::PanelState& slot = panel.lcd.writableState();
        slot = panel.state;
        slot.serial = ++published;
        slot.sampleTime = published * gs88::kSamplesPerState;
        panel.lcd.publishState();
        if (published % 16 == 0) {
            state.PauseTiming();
            panel.lcd.consumeStates();
            state.ResumeTiming();
        }
    }
    label(state, checksum(2166136261u, panel.lcd.readSnapshot()));
}
BENCHMARK(publishState)->Unit(benchmark::kNanosecond);

// Sound-module thread: one display write or message posted; every 16 events a state lets the UI drain the ring.
void postEvent(benchmark::State& state) {
    LcdDriver panel;
    panel.pastPowerOn();
    const std::vector<uint8_t> dots(64, 0x15);
    uint64_t posted = 0;
    for (auto _ : state) {
        switch (posted % 3) {
            case 0:
                panel.lcd.writeDisplayData(0x100000, std::span(dots).first(16), panel.lastTime);
                break;
            case 1:
                panel.lcd.writeDisplayData(0x100100, dots, panel.lastTime);
                break;
            default:
                panel.lcd.postMessage(1, panel.lastTime);
                break;
        }
        if (++posted % 16 == 0) {
            state.PauseTiming();
            panel.step();
            state.ResumeTiming();
        }
    }
    label(state, checksum(2166136261u, panel.lcd.readSnapshot()));
}
BENCHMARK(postEvent)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
