// The host's audio and MIDI roads. The mix: ns per 256-frame chunk of both rings into the device's 32-bit
// samples, with a checksum of the mixed samples so a wrong mix cannot pass as a fast one. The MIDI road: the
// time from the MIDI-out sink on one thread to the sound-module thread's back end holding the message, with the
// count of messages that arrived intact.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "host/audio/audio_mixer.hpp"
#include "host/modules/module_host.hpp"
#include "host/modules/module_host_state.hpp"
#include "host/modules/module_thread.hpp"
#include "host/modules/synth_kind.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void BM_MixChunk(benchmark::State& state) {
    auto machine = std::make_unique<mac::AudioRing>();
    auto module = std::make_unique<mac::AudioRing>();
    auto mixer = std::make_unique<mac::AudioMixer>();
    std::vector<mac::StereoFrame> source(256);
    for (int i = 0; i < 256; ++i) source[i] = {static_cast<int16_t>(i * 97), static_cast<int16_t>(-i * 61)};
    std::vector<int32_t> out(512);
    uint64_t checksum = 0;
    for (auto _ : state) {
        machine->write(source.data(), 256);
        module->write(source.data(), 256);
        mixer->mix(*machine, *module, out.data(), 256, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    for (int32_t s : out) checksum = checksum * 31 + static_cast<uint32_t>(s);
    state.counters["ns_per_chunk"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["checksum"] = static_cast<double>(checksum % 1000000007);
}
BENCHMARK(BM_MixChunk);

std::atomic<int64_t> g_sent_ns{0};
std::atomic<int64_t> g_latency_ns_total{0};
std::atomic<int64_t> g_latency_ns_max{0};
std::atomic<int32_t> g_received{0};

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void timing_midi_in(const unsigned char* bytes, int length) {
    if (length != 3 || bytes[0] != 0x90) return;
    const int64_t latency = now_ns() - g_sent_ns.load();
    g_latency_ns_total += latency;
    int64_t seen = g_latency_ns_max.load();
    while (latency > seen && !g_latency_ns_max.compare_exchange_weak(seen, latency)) {
    }
    g_received++;
}

void silent_render(int16_t* out, int frames) {
    for (int i = 0; i < 2 * frames; ++i) out[i] = 0;
}

// One note at a time from the sink to the module thread, the next sent once the last has arrived.
void BM_MidiRoadLatency(benchmark::State& state) {
    mac::synth_backends[mac::kSynthSc55].midi_in = &timing_midi_in;
    mac::synth_backends[mac::kSynthSc55].render = &silent_render;
    mac::synth_backends[mac::kSynthSc55].ready = 1;
    mac::start_module_thread();
    mac::select_module(mac::kSynthSc55);
    while (mac::active_module() != mac::kSynthSc55) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_received = 0;
    g_latency_ns_total = 0;
    g_latency_ns_max = 0;
    int32_t sent = 0;
    const uint8_t note[3] = {0x90, 0x3C, 0x64};
    for (auto _ : state) {
        g_sent_ns = now_ns();
        mac::on_midi_out(note, 3);
        ++sent;
        while (g_received.load() < sent) {
        }
    }
    mac::stop_module_thread();
    mac::synth_backends[mac::kSynthSc55].ready = 0;
    state.counters["mean_us"] = static_cast<double>(g_latency_ns_total.load()) / 1000.0 / sent;
    state.counters["max_us"] = static_cast<double>(g_latency_ns_max.load()) / 1000.0;
    state.counters["received"] = g_received.load();
}
BENCHMARK(BM_MidiRoadLatency)->Iterations(2000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
