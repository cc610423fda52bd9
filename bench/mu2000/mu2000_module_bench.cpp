// The MU2000 module through its face, in the 96-frame render calls the host's sound-module thread makes, on the
// test kit's playable synthetic set taken for the known version: the dense stream (chords on 15 parts and drums
// keeping all 128 voices busy, controller and bend sweeps, XG SysEx bursts, a GS reset, then performance mode
// with performance recalls on its channel) with reverb, chorus, variation and an insertion on; then the same
// stream (without the panel's switch to performance mode) through the host's sound-module thread, whose output a
// stand-in device takes as fast as it comes. The synth panel's LCD read (snapshot, page composition and dots),
// which the UI makes every 100 ms, is timed alongside the first run.
// The first run prints the time of the call that enters performance mode, then the multiple of real time by the
// summed wall time of the calls (each call timed from its MIDI to its last sample) and by this thread's CPU time
// without the LCD reads, the worst call, the 99th percentile of the calls, the busiest voice count and a checksum
// of the output. The host run prints the multiple of real time by the wall clock (the module thread filling the
// ring while this thread sleeps on an empty ring, so the reader takes no core from it) and by the summed time of
// the thread's render calls, with their 99th percentile and worst.
// Run: mu2000_module_bench

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <thread>
#include <vector>

#include "host/audio/audio_output.hpp"
#include "host/modules/module_host.hpp"
#include "host/modules/module_thread.hpp"
#include "host/tests/kit/mu2000_host_setup.hpp"
#include "host/tests/kit/temp_folder.hpp"
#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/mu2000_module.hpp"
#include "synth/mu2000/panel/lcd_export.hpp"
#include "synth/mu2000/tests/kit/module_roms.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Message = std::vector<uint8_t>;

constexpr int32_t kFrames = 96;
constexpr int32_t kCalls = 48000 * 10 / kFrames;  // ten seconds
constexpr int32_t kGsResetCall = kCalls / 2;
constexpr int32_t kPerformanceCall = kCalls * 9 / 10;
constexpr int32_t kLcdPeriod = 50;  // the synth panel's 100 ms refresh, in render calls

class Sender {
public:
    virtual void send(const Message& m) = 0;

protected:
    ~Sender() = default;
};

Message xg(uint8_t high, uint8_t mid, uint8_t low, std::initializer_list<uint8_t> data) {
    Message m;
    m.reserve(8 + data.size());
    for (uint8_t b : {uint8_t(0xF0), uint8_t(0x43), uint8_t(0x10), uint8_t(0x4C), high, mid, low}) m.push_back(b);
    for (uint8_t b : data) m.push_back(b);
    m.push_back(0xF7);
    return m;
}

void set_up_effects(Sender& out) {
    out.send(xg(0, 0, 0x7E, {0}));                           // XG System On
    out.send(xg(2, 1, 0x00, {smu2000::testing::module_roms::tail_reverb_msb, 0}));
    out.send(xg(2, 1, 0x40, {0x05, 0x00}));                  // variation: delay L, C, R
    out.send(xg(2, 1, 0x5A, {1}));                           // on the system connection
    out.send(xg(3, 0, 0x00, {0x49, 0x00}));                  // insertion 1: distortion
    out.send(xg(3, 0, 0x0C, {2}));                           // for part 3
    for (uint8_t ch = 0; ch < 16; ++ch) {
        out.send({uint8_t(0xB0 | ch), 91, 80});
        out.send({uint8_t(0xB0 | ch), 93, 60});
        out.send({uint8_t(0xB0 | ch), 94, 50});
    }
}

// The messages of one 96-frame call of the dense stream.
void stream_call(int32_t call, Sender& out) {
    if (call % 50 == 0) {
        for (uint8_t ch = 0; ch < 16; ++ch) {
            if (ch == 9) continue;
            for (int32_t k = 0; k < 8; ++k) {
                out.send({uint8_t(0x80 | ch), uint8_t(36 + ((call / 50 + 1) % 5) * 2 + k * 5), 0});
                out.send({uint8_t(0x90 | ch), uint8_t(36 + ((call / 50) % 5) * 2 + k * 5), 100});
            }
        }
    }
    if (call % 8 == 0) out.send({0x99, uint8_t(35 + (call / 8) % 40), 110});
    out.send({uint8_t(0xB0 | call % 16), 1, uint8_t((call * 3) & 127)});
    out.send({uint8_t(0xB0 | (call + 3) % 16), 74, uint8_t((call * 5) & 127)});
    const int32_t bend = (call * 97) & 0x3FFF;
    out.send({uint8_t(0xE0 | (call + 5) % 16), uint8_t(bend & 127), uint8_t(bend >> 7)});
    if (call % 100 == 50) {
        for (uint8_t part = 0; part < 16; ++part) out.send(xg(8, part, 0x0B, {uint8_t(60 + (call + part) % 60)}));
        out.send(xg(2, 1, 0x42, {0x00, uint8_t(call % 127)}));
        out.send(xg(3, 0, 0x02, {uint8_t(call % 127)}));
    }
    if (call == kGsResetCall) out.send({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
    if (call > kPerformanceCall && call % 100 == 0) out.send({0xC0, uint8_t(call % 100)});  // a recall there
}

class DirectSender final : public Sender {
public:
    explicit DirectSender(smu2000::module_state& module) : module_(module) {}
    void send(const Message& m) override { module_.midi_in(m.data(), uint32_t(m.size())); }

private:
    smu2000::module_state& module_;
};

class SinkSender final : public Sender {
public:
    void send(const Message& m) override { mac::on_midi_out(m.data(), int32_t(m.size())); }
};

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

uint32_t fold(uint32_t sum, const int16_t* v, int32_t n) {
    for (int32_t i = 0; i < n; ++i) sum = sum * 16777619u ^ uint16_t(v[i]);
    return sum;
}

int32_t sounding_voices(const smu2000::native_engine& engine) {
    return int32_t(std::count_if(engine.core.voices.begin(), engine.core.voices.end(),
                                 [](const smu2000::voice_slot& v) { return v.state != 0; }));
}

void report(const char* name, std::vector<double>& took, double cpu, int32_t voices, uint32_t checksum) {
    const auto worst_call = std::max_element(took.begin(), took.end()) - took.begin();
    double total = 0;
    for (double t : took) total += t;
    std::sort(took.begin(), took.end());
    const double seconds = double(took.size()) * kFrames / 48000.0;
    std::printf(
        "%s: %.1f x real time (%.1f x by CPU time), worst call %.1f us (call %td), 99th percentile %.1f us, "
        "calls over 2 ms %zu, busiest %d voices, checksum %08x\n",
        name, seconds / (total * 1e-6), seconds / cpu, took.back(), worst_call, took[took.size() * 99 / 100],
        size_t(took.end() - std::upper_bound(took.begin(), took.end(), 2000.0)), voices, checksum);
}

// Enters performance mode through the panel's keys, between two render calls as the sound-module thread would.
void enter_performance_mode(smu2000::module_state& module) {
    using K = smu2000::panel_key;
    for (K k : {K::system_mode, K::cursor_right, K::cursor_right, K::enter}) {
        module.panel()->press_key(*module.engine(), k);
    }
}

void render_run() {
    smu2000::catalog_slot catalog;
    smu2000::module_state module(catalog, smu2000::testing::playable_module_roms().known_version);
    const smu2000::testing::module_roms& roms = smu2000::testing::playable_module_roms();
    mu2000_rom_set set;
    set.program = roms.program;
    set.font = roms.font;
    set.ic49 = roms.waves[0];
    set.ic50 = roms.waves[1];
    set.ic53 = roms.waves[2];
    set.ic54 = roms.waves[3];
    const char* error = nullptr;
    if (!module.create(set, &error)) {
        std::printf("create failed: %s\n", error);
        return;
    }
    DirectSender out(module);
    int16_t samples[2 * kFrames];
    set_up_effects(out);
    for (int32_t call = 0; call < 500; ++call) module.render(samples, kFrames);
    std::vector<double> took;
    std::vector<double> lcd;
    smu2000::mu2000_lcd_image image{};
    uint32_t checksum = 2166136261u;
    int32_t busiest = 0;
    const double cpu_start = thread_seconds();
    for (int32_t call = 0; call < kCalls; ++call) {
        const Clock::time_point t0 = Clock::now();
        if (call == kPerformanceCall) enter_performance_mode(module);
        stream_call(call, out);
        module.render(samples, kFrames);
        took.push_back(microseconds(Clock::now() - t0));
        checksum = fold(checksum, samples, 2 * kFrames);
        if (call % kLcdPeriod == 0) {
            const Clock::time_point l0 = Clock::now();
            smu2000::read_lcd(module, image);
            lcd.push_back(microseconds(Clock::now() - l0));
            busiest = std::max(busiest, sounding_voices(*module.engine()));
        }
    }
    const double cpu = thread_seconds() - cpu_start;
    double lcd_total = 0;
    for (double t : lcd) lcd_total += t;
    std::printf("the call entering performance mode (call %d: the panel's keys, XG System On, the recall): %.1f us\n",
                kPerformanceCall, took[size_t(kPerformanceCall)]);
    report("dense stream through mu2000_render", took, cpu - lcd_total * 1e-6, busiest, checksum);
    std::sort(lcd.begin(), lcd.end());
    std::printf("mu2000_read_lcd: median %.1f us, worst %.1f us (%zu reads, one per 100 ms of audio)\n",
                lcd[lcd.size() / 2], lcd.back(), lcd.size());
}

// The host's render calls, timed on the sound-module thread; read once the thread has stopped.
std::vector<double> g_host_calls;
void (*g_host_render)(int16_t*, int) = nullptr;

void timed_render(int16_t* out, int frames) {
    const Clock::time_point t0 = Clock::now();
    g_host_render(out, frames);
    if (g_host_calls.size() < g_host_calls.capacity()) g_host_calls.push_back(microseconds(Clock::now() - t0));
}

void host_run() {
    // A folder of its own, so that benches run side by side do not take each other's files away.
    const mac::test::TempFolder folder;
    const std::filesystem::path& root = folder.path();
    {
        mac::test::Mu2000HostSetup setup(root);
        mac::test::Mu2000HostSetup::know_the_version();
        setup.write_roms();
        mac::select_module(mac::kSynthMu2000);
        mac::start_module_thread();
        while (mac::active_module() != mac::kSynthMu2000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        mac::AudioRing& ring = mac::module_audio_ring();
        mac::StereoFrame frames[kFrames];
        g_host_calls.reserve(size_t(kCalls) * 2);
        g_host_render = mac::synth_backends[mac::kSynthMu2000].render;
        mac::synth_backends[mac::kSynthMu2000].render = &timed_render;
        SinkSender out;
        set_up_effects(out);
        uint64_t taken = 0;
        const Clock::time_point start = Clock::now();
        for (int32_t call = 0; call < kCalls; ++call) {
            stream_call(call, out);
            uint32_t got = 0;
            while (got < uint32_t(kFrames)) {
                const uint32_t read = ring.read(frames, uint32_t(kFrames) - got);
                // Asleep while the ring is empty, so the reader takes no core from the sound-module thread.
                if (read == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
                got += read;
            }
            taken += got;
        }
        const double wall = microseconds(Clock::now() - start);
        mac::stop_module_thread();
        mac::synth_backends[mac::kSynthMu2000].render = g_host_render;
        double rendering = 0;
        for (double t : g_host_calls) rendering += t;
        std::sort(g_host_calls.begin(), g_host_calls.end());
        std::printf(
            "through the host's sound-module thread: %.1f x real time by the wall clock, %.1f x by its render calls' "
            "time; its render calls: 99th percentile %.1f us, worst %.1f us (%zu calls)\n",
            double(taken) / 48000.0 / (wall * 1e-6), double(g_host_calls.size()) * kFrames / 48000.0 / (rendering * 1e-6),
            g_host_calls[g_host_calls.size() * 99 / 100], g_host_calls.back(), g_host_calls.size());
    }
}

}  // namespace

int main() {
    render_run();
    host_run();
    return 0;
}
