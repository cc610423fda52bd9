// Cost of the whole SC-88Pro engine: `renderStereo` in 64-frame calls (96 output frames at 48 kHz) on a dense
// stream at full polyphony (chords on 15 parts and drums, controller and bend sweeps, GS SysEx bursts, an
// insertion type change) with reverb, chorus, delay, EQ and an insertion type on; the worst call and what it held;
// a GS reset and a 256-byte DT1 burst; ten seconds of silence after a note. The control ROM carries the rig's
// working effect records (a sounding hall in every reverb character, the insertion tables), so the reverb computes
// as a real program's does: the calls it sounds in are counted. Prints a checksum of the output.
// Run: gs88_synth_bench

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "synth/gs88/tests/kit/synth_rig.hpp"

namespace {

using namespace gs88;
using Clock = std::chrono::steady_clock;

constexpr int kCall = 64;
constexpr int kCalls = kInternalRate * 10 / kCall;

double microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

uint32_t fold(uint32_t sum, const float* v, int n) {
    for (int i = 0; i < n; ++i) sum = sum * 16777619u ^ static_cast<uint32_t>(static_cast<int32_t>(v[i] * 8388608.0f));
    return sum;
}

void setUpEffects(testkit::SynthRig& rig) {
    rig.gsWrite(0x400133, {100});        // reverb level
    rig.gsWrite(0x40013A, {100});        // chorus level
    rig.gsWrite(0x400158, {100});        // delay level
    rig.gsWrite(0x400300, {0x04, 0x00});  // insertion type
    for (int p = 1; p < 16; ++p) {
        rig.synth().controlChange(p - 1, 91, 80, 0);
        rig.synth().controlChange(p - 1, 93, 60, 0);
        rig.synth().controlChange(p - 1, 94, 50, 0);
    }
    rig.gsWrite(0x404122, {1});  // part index 1 through the insertion effect
    rig.render(kInternalRate);
}

struct Worst {
    double time = 0;
    int call = -1;
    bool tick = false;
    bool sysex = false;
    bool typeChange = false;
};

bool reverbSounding(const Synth& s) {
    const ReverbState& reverb = s.effectProcessor().reverbState(0);
    return reverb.out[0] != 0 || reverb.out[1] != 0;
}

}  // namespace

int main() {
    testkit::SynthRig rig(testkit::synthEffectsControlRom());
    Synth& s = rig.synth();
    setUpEffects(rig);
    std::vector<float> left(kCall), right(kCall);
    uint32_t checksum = 2166136261u;
    Worst worst;
    int reverbCalls = 0;
    const Clock::time_point start = Clock::now();
    for (int call = 0; call < kCalls; ++call) {
        const bool sysex = call % 100 == 50;
        const bool typeChange = call == kCalls / 2;
        if (call % 50 == 0) {
            for (int ch = 0; ch < 16; ++ch) {
                if (ch == 9) continue;
                for (int k = 0; k < 4; ++k) {
                    s.noteOff(ch, 48 + ((call / 50 + 1) % 5) * 2 + k * 4, 0);
                    s.noteOn(ch, 48 + ((call / 50) % 5) * 2 + k * 4, 100, 0);
                }
            }
        }
        if (call % 8 == 0) s.noteOn(9, 35 + (call / 8) % 40, 110, 0);
        s.controlChange(call % 16, 1, (call * 3) & 127, 0);
        s.pitchBend((call + 5) % 16, (call * 97) & 0x3FFF, 0);
        if (sysex) {
            // Part 1's level, velocity sense depth and offset (held at their neutral 64, so that part 1 keeps
            // sounding into the insertion effect) and pan.
            rig.gsWrite(0x401119, {static_cast<uint8_t>(60 + call % 60), 64, 64, static_cast<uint8_t>(call % 127)});
            rig.gsWrite(0x400134, {static_cast<uint8_t>(call % 127)});
        }
        if (typeChange) rig.gsWrite(0x400300, {0x04, 0x05});  // to Bass Multi, as heavy as GTR Multi 1
        const uint16_t ticks = s.controlTickCounter();
        const Clock::time_point t0 = Clock::now();
        s.renderStereo(left.data(), right.data(), kCall);
        const double t = microseconds(Clock::now() - t0);
        if (t > worst.time) worst = {t, call, s.controlTickCounter() != ticks, sysex, typeChange};
        checksum = fold(checksum, left.data(), kCall);
        reverbCalls += reverbSounding(s);
    }
    const double total = microseconds(Clock::now() - start);
    std::printf("dense stream: 10 s of engine time in %.1f ms: %.1f x real time, %d voices at the end\n", total / 1000,
                10e6 / total, s.controlLayer().activeVoices().size());
    std::printf("reverb sounding after %d of %d calls\n", reverbCalls, kCalls);
    std::printf("worst call %.1f us (call %d: control tick %d, SysEx burst %d, type change %d)\n", worst.time,
                worst.call, worst.tick, worst.sysex, worst.typeChange);

    Clock::time_point t0 = Clock::now();
    rig.gsWrite(0x40007F, {0});
    std::printf("GS reset: %.1f us\n", microseconds(Clock::now() - t0));
    std::vector<uint8_t> data;
    for (int i = 0; i < 256; ++i) data.push_back(static_cast<uint8_t>(i % 100));
    const std::vector<uint8_t> burst = testkit::dt1Message(0x401100, data);
    t0 = Clock::now();
    s.systemExclusive(burst, 0);
    std::printf("256-byte DT1 burst: %.1f us\n", microseconds(Clock::now() - t0));

    testkit::SynthRig quiet(testkit::synthEffectsControlRom());
    quiet.synth().noteOn(0, 60, 100, 0);
    quiet.render(kInternalRate);
    quiet.synth().noteOff(0, 60, 0);
    quiet.render(kInternalRate * 4);
    std::vector<float> l(kInternalRate * 10), r(kInternalRate * 10);
    t0 = Clock::now();
    for (size_t at = 0; at < l.size(); at += kCall) quiet.synth().renderStereo(l.data() + at, r.data() + at, kCall);
    std::printf("10 s of silence after a note: %.1f us\n", microseconds(Clock::now() - t0));
    std::printf("checksum %08x\n", fold(checksum, l.data(), static_cast<int>(l.size())));
    return 0;
}
