// The SC-88Pro module through its face, in the 96-frame `gs88_render` calls the host's sound-module thread makes, on
// the test kit's synthetic dumps with working effect and insertion tables: the dense stream (chords on 15 parts and
// drums holding all 64 voices, controller and bend sweeps, GS SysEx bursts, an insertion type change) with reverb,
// chorus, delay, EQ and the guitar multi-effect on, and an idle module; then the same stream through the host's
// sound-module thread, and the time from the MIDI sink (where the MIDI board hands over each message) to
// `gs88_midi_in`. Prints the multiple of real time by the wall clock and by this thread's CPU time, the worst call,
// the 99th percentile of the calls and a checksum of the output.
//
// The thread renders while its ring is below the audio target and sleeps while it is full, so a reader that takes
// frames only as it needs them would time its own pace. The stand-in device here takes every frame the moment it
// arrives and keeps the ring below the target, and reports how often it failed to: the figures are the thread's own
// speed and the MIDI wait of a thread that is rendering, not what a device playing in real time sees (there the
// thread idles between turns and a message waits up to a turn's sleep, at least a millisecond).
// Run: gs88_module_bench (on two free cores at least: the host case's reader and thread each keep one busy)

#include <time.h>

#include <algorithm>
#include <atomic>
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
#include "host/roms/rom_store.hpp"
#include "host/tests/kit/sc88pro_host_setup.hpp"
#include "host/tests/kit/temp_folder.hpp"
#include "synth/gs88/gs88_module.hpp"
#include "synth/gs88/tests/kit/module_dumps.hpp"
#include "synth/gs88/tests/kit/synth_rig.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrames = 96;
constexpr int kCalls = 48000 * 10 / kFrames;  // ten seconds

using Message = std::vector<unsigned char>;
using Sender = void (*)(const Message&);

void direct(const Message& m) {
    gs88_midi_in(m.data(), static_cast<int>(m.size()));
}

void throughSink(const Message& m) {
    mac::on_midi_out(m.data(), static_cast<int32_t>(m.size()));
}

Message dt1(uint32_t address, std::initializer_list<uint8_t> data) {
    const std::vector<uint8_t> bytes(data);
    const std::vector<uint8_t> message = gs88::testkit::dt1Message(address, bytes);
    return Message(message.begin(), message.end());
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void setUpEffects(Sender send) {
    send(dt1(0x400133, {100}));         // reverb level
    send(dt1(0x40013A, {100}));         // chorus level
    send(dt1(0x400158, {100}));         // delay level
    send(dt1(0x400300, {0x04, 0x00}));  // GTR Multi 1
    for (uint8_t ch = 0; ch < 15; ++ch) {
        send({static_cast<uint8_t>(0xB0 | ch), 91, 80});
        send({static_cast<uint8_t>(0xB0 | ch), 93, 60});
        send({static_cast<uint8_t>(0xB0 | ch), 94, 50});
    }
    send(dt1(0x404122, {1}));  // part index 1 through the insertion effect
}

// The messages of one 96-frame call of the dense stream.
void streamCall(int call, Sender send) {
    if (call % 50 == 0) {
        for (uint8_t ch = 0; ch < 16; ++ch) {
            if (ch == 9) continue;
            for (int k = 0; k < 4; ++k) {
                send(
                    {static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(48 + ((call / 50 + 1) % 5) * 2 + k * 4), 0});
                send({static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(48 + ((call / 50) % 5) * 2 + k * 4), 100});
            }
        }
    }
    if (call % 8 == 0) send({0x99, static_cast<uint8_t>(35 + (call / 8) % 40), 110});
    send({static_cast<uint8_t>(0xB0 | call % 16), 1, static_cast<uint8_t>((call * 3) & 127)});
    const int bend = (call * 97) & 0x3FFF;
    send({static_cast<uint8_t>(0xE0 | (call + 5) % 16), static_cast<uint8_t>(bend & 127),
          static_cast<uint8_t>(bend >> 7)});
    if (call % 100 == 50) {
        // Part 1's level, velocity sense depth and offset (held at their neutral 64, so that part 1 keeps sounding
        // into the insertion effect) and pan.
        send(dt1(0x401119, {static_cast<uint8_t>(60 + call % 60), 64, 64, static_cast<uint8_t>(call % 127)}));
        send(dt1(0x400134, {static_cast<uint8_t>(call % 127)}));
    }
    if (call == kCalls / 2) send(dt1(0x400300, {0x04, 0x05}));  // to Bass Multi, as heavy as GTR Multi 1
}

uint32_t fold(uint32_t sum, const int16_t* v, int n) {
    for (int i = 0; i < n; ++i) sum = sum * 16777619u ^ static_cast<uint16_t>(v[i]);
    return sum;
}

void create() {
    gs88_module_reset();
    gs88::RomFiles files = gs88::testkit::effectsModuleRomFiles();
    const char* message = nullptr;
    if (!gs88_create(files, &message)) std::printf("create failed: %s\n", message);
}

void report(const char* name, std::vector<double>& took, double cpu, uint32_t checksum) {
    double total = 0;
    for (double t : took) total += t;
    std::sort(took.begin(), took.end());
    const double seconds = double(took.size()) * kFrames / 48000.0;
    std::printf(
        "%s: %.1f x real time (%.1f x by CPU time), worst call %.1f us, 99th percentile %.1f us, %d voices, "
        "checksum %08x\n",
        name, seconds / (total * 1e-6), seconds / cpu, took.back(), took[took.size() * 99 / 100],
        gs88_active_voice_count(), checksum);
}

void renderRun(const char* name, bool dense) {
    create();
    int16_t out[2 * kFrames];
    if (dense) setUpEffects(&direct);
    for (int call = 0; call < 500; ++call) gs88_render(out, kFrames);
    std::vector<double> took;
    uint32_t checksum = 2166136261u;
    const double cpuStart = threadSeconds();
    for (int call = 0; call < kCalls; ++call) {
        const Clock::time_point t0 = Clock::now();
        if (dense) streamCall(call, &direct);
        gs88_render(out, kFrames);
        took.push_back(microseconds(Clock::now() - t0));
        checksum = fold(checksum, out, 2 * kFrames);
    }
    report(name, took, threadSeconds() - cpuStart, checksum);
}

// The host's MIDI in for the SC-88Pro, timed: how long a message waits between the sink and the module.
std::atomic<int64_t> g_sentAt{0};
std::vector<double> g_waits;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

constexpr unsigned char kTimedStatus = 0xAF;  // poly pressure on channel 16, which the stream never sends

void timedMidiIn(const unsigned char* bytes, int length) {
    if (bytes[0] == kTimedStatus) g_waits.push_back(double(nowNs() - g_sentAt.exchange(0)) / 1000.0);
    gs88_midi_in(bytes, length);
}

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// How full the reader found the ring: at its fullest, and how often it came up to the target, where the thread
// stops rendering and sleeps.
struct RingWatch {
    uint32_t target;
    uint32_t fullest = 0;
    int timesAtTarget = 0;
    bool wasAtTarget = false;

    void look(uint32_t fill) {
        fullest = std::max(fullest, fill);
        const bool atTarget = fill >= target;
        if (atTarget && !wasAtTarget) ++timesAtTarget;
        wasAtTarget = atTarget;
    }
};

// A timed message every fourth call, once the last one has arrived, and only while the thread renders: a ring
// come up to the target has it asleep for at least a millisecond, which times the reader's delay instead.
void sendTimed(int call, bool rendering) {
    if (call % 4 != 0 || g_sentAt.load() != 0 || !rendering) return;
    const unsigned char note[] = {kTimedStatus, static_cast<unsigned char>(40 + call % 40), 1};
    g_sentAt = nowNs();
    mac::on_midi_out(note, 3);
}

void hostRun() {
    // A folder of its own, so that benches run side by side do not take each other's files away.
    const mac::test::TempFolder folder;
    const std::filesystem::path& root = folder.path();
    {
        mac::test::Sc88ProHostSetup setup(root);
        setup.write_roms();
        setup.write_file(mac::test::kSc88ProControlName, gs88::testkit::effectsModuleDumps().controlRom);
        mac::select_module(mac::kSynthSc88Pro);
        // The deepest ring the host keeps (what a device with long periods asks for), so that a reader the
        // scheduler holds up for a few milliseconds seldom finds it full.
        mac::raise_audio_target(mac::AudioRing::kFrames);
        mac::start_module_thread();
        while (mac::active_module() != mac::kSynthSc88Pro) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        mac::synth_backends[mac::kSynthSc88Pro].midi_in = &timedMidiIn;
        mac::AudioRing& ring = mac::module_audio_ring();
        std::vector<mac::StereoFrame> frames(mac::AudioRing::kFrames);
        RingWatch watch{mac::audio_target_fill()};
        setUpEffects(&throughSink);
        // What the thread rendered before the stream starts is not timed.
        while (ring.fill() < watch.target) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ring.read(frames.data(), mac::AudioRing::kFrames);
        constexpr uint64_t kTotal = uint64_t{kCalls} * kFrames;
        uint64_t taken = 0;
        int call = 0;
        const double othersStart = processSeconds() - threadSeconds();
        const Clock::time_point start = Clock::now();
        while (taken < kTotal) {
            // A call's messages go out once the frames of the calls before it have come.
            const bool rendering = ring.fill() < watch.target / 2;
            for (; call < kCalls && uint64_t(call) * kFrames <= taken; ++call) {
                streamCall(call, &throughSink);
                sendTimed(call, rendering);
            }
            watch.look(ring.fill());
            taken += ring.read(frames.data(), mac::AudioRing::kFrames);
        }
        const double wall = microseconds(Clock::now() - start);
        const double others = processSeconds() - threadSeconds() - othersStart;
        mac::stop_module_thread();
        mac::synth_backends[mac::kSynthSc88Pro].midi_in = &gs88_midi_in;
        std::sort(g_waits.begin(), g_waits.end());
        const double seconds = double(taken) / 48000.0;
        std::printf(
            "through the host's sound-module thread, its frames taken as they come: %.1f x real time (%.1f x by "
            "the CPU time of all threads but this reader); the ring held at most %u frames and came up to its "
            "target of %u frames %d times\n",
            seconds / (wall * 1e-6), seconds / others, watch.fullest, watch.target, watch.timesAtTarget);
        std::printf(
            "sink to gs88_midi_in, sent while the thread renders: median %.1f us, 99th percentile %.1f us, "
            "worst %.1f us (%zu messages timed)\n",
            g_waits[g_waits.size() / 2], g_waits[g_waits.size() * 99 / 100], g_waits.back(), g_waits.size());
    }
}

}  // namespace

int main() {
    gs88::testkit::moduleDumps();
    renderRun("dense stream, 64 voices, all effects", true);
    renderRun("idle module", false);
    hostRun();
    gs88_module_reset();
    return 0;
}
