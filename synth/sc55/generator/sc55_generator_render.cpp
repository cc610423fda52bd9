/*
 * Renders blocks of up to 128 samples by summing voices into four buses, then mixing in the
 * effects returns sample by sample. Voices that could reach their loop start run first, because
 * the earliest such report ends the block; the others run once the length is final, in lanes or
 * singly. Voice position, filter memory and ramps persist between blocks, and the last mix is kept
 * as the next output sample and effects input.
 */
#include "synth/sc55/generator/sc55_generator_render.hpp"

#include <xmmintrin.h>

#include <algorithm>
#include <climits>

#include "synth/sc55/generator/sc55_voice_lanes.hpp"

namespace {

// All sample arithmetic models 20-bit hardware and wraps as 32-bit words do: unsigned arithmetic keeps the
// wraps defined, wrap20 reads the low 20 bits as two's complement.
int32_t wrap20(uint32_t x) {
    return int32_t(x << 12) >> 12;
}

// (b * f + 0x2000) >> 14 for a Q14 multiplier f below 0x8000, to 32 bits.
uint32_t mulQ14(int32_t b, int32_t f) {
    return uint32_t((int64_t(b) * f + 0x2000) >> 14);
}

// Nearest integer, ties to even (the default rounding mode), without a library call.
int32_t roundToInt(float x) {
    return _mm_cvtss_si32(_mm_set_ss(x));
}

int32_t half(int32_t x) {
    return (x >> 1) + (x & 1);
}

int32_t rampMove(const Sc55Ramp& ramp, int32_t current) {
    const int shift = ramp.shift & 0x0F;
    const int32_t d = int32_t(uint32_t(ramp.target) - uint32_t(current));
    // The arithmetic shift rounds down, so a falling ramp reaches its target, while a rising one
    // stops once the distance is below 2^shift.
    if (!ramp.linear) return int32_t(uint32_t(current) + uint32_t(d >> shift));
    // The XOR turns a step whose low six bits are 0 into -(step + 64): 0x2A00 with shift 6 climbs
    // by 168 but falls by 169.
    const int32_t u = (d >= 0 ? ramp.step : ramp.step ^ int32_t(0xFFFFFFC0)) >> shift;
    const int32_t n = int32_t(uint32_t(current) + uint32_t(u));
    if ((d >= 0 && n > ramp.target) || (d < 0 && n < ramp.target)) return ramp.target;
    return n;
}

void stepRamp(Sc55Ramp& ramp, uint32_t tick) {
    if ((tick & ramp.tick_mask) == 0) ramp.current = rampMove(ramp, ramp.current);
}

// Leaves address, running and cutoff alone: restartVoice computes the cutoff afresh, and a voice
// cleared while running is set resumes without a restart.
void clearVoiceState(Sc55Voice& v) {
    v.filter_band = 0;
    v.base_sample = 0;
    v.filter_low = 0;
    v.phase = 0;
    v.loop_reported = 0;
    v.backward = 0;
    v.level.current = 0;
    v.amp.current = 0;
}

void restartVoice(Sc55Voice& v) {
    clearVoiceState(v);
    v.cutoff.current = rampMove(v.cutoff, 0) & 0x7FFF0;
    v.running = 1;
}

uint32_t pitchStep(const Sc55Generator& g, const Sc55Voice& v) {
    return g.pitch_steps[v.pitch_slot & 0x7F];
}

// One sample of one voice: its four bus values; true when it raised the loop report.
bool voiceSample(Sc55Voice& v, uint32_t step, uint32_t tick, int32_t (&bus)[4]) {
    const bool alternate = v.alternate != 0;
    const uint32_t s = v.reverse ? 0xFFFFFFFFu : 1u;
    uint32_t a[5];
    bool leg[5];
    a[0] = v.address;
    leg[0] = v.backward != 0;
    // Four steps ahead is the most one sample can advance: phase 0x3FFF plus step 0xFFFF is
    // 0x13FFE, and >> 14 gives 4.
    for (int j = 1; j <= 4; ++j) {
        const uint32_t boundary = leg[j - 1] ? v.loop_start : v.loop_end;
        if (a[j - 1] == boundary) {
            // An alternating loop repeats the boundary address as it turns: a loop from 10 to 12
            // reads 10, 11, 12, 12, 11, 10, 10, 11.
            a[j] = alternate ? a[j - 1] : v.loop_start;
            leg[j] = alternate && !leg[j - 1];
        } else {
            a[j] = (a[j - 1] + (leg[j - 1] ? 0u - s : s)) & kSc55WaveAddressMask;
            leg[j] = leg[j - 1];
        }
    }
    const uint32_t phase = v.phase & 0x3FFFu;
    const uint32_t c = phase + step;
    const uint32_t advance = c >> 14;
    const uint32_t mask = v.wave_mask & kSc55WaveAddressMask;
    const uint32_t d0 = v.wave[a[0] & mask];
    const uint32_t d1 = v.wave[a[1] & mask];
    const uint32_t d2 = v.wave[a[2] & mask];
    const uint32_t d3 = advance == 4 ? v.wave[a[3] & mask] : 0u;

    const Sc55InterpRow& row = sc55_interp_table[phase >> 7];
    const uint32_t weighted = uint32_t(row[0]) * d0 + uint32_t(row[1]) * d1 + uint32_t(row[2]) * d2 + 2048u;
    const uint32_t x = uint32_t(v.base_sample) + uint32_t(int32_t(weighted) >> 12);

    // base_sample is the running sum of the deltas passed, so each address stepped over must add
    // its word or later samples would be offset.
    uint32_t base = uint32_t(v.base_sample);
    if (c >= 0x4000) base += d0;
    if (c >= 0x8000) base += d1;
    if (c >= 0xC000) base += d2;
    if (c >= 0x10000) base += d3;
    v.base_sample = wrap20(base);
    v.phase = uint16_t(c & 0x3FFF);
    v.address = a[advance];
    // After four advances the flag comes from leg[3], so a turn on the fourth step is not stored
    // and the next sample turns at that address again.
    v.backward = uint8_t(advance == 4 ? leg[3] : leg[advance]);

    const int32_t f = (v.cutoff.current >> 4) & 0x7FFF;
    // A state-variable filter whose order matters: low takes the old band, high the new low and
    // the old band's damping, band the new high. A filter_q of 64 subtracts the whole band.
    const int32_t low = wrap20(uint32_t(v.filter_low) + mulQ14(v.filter_band, f));
    const int32_t damping = int32_t(v.filter_q * uint32_t(v.filter_band) + 32u) >> 6;
    const int32_t high = wrap20(x - uint32_t(low) - uint32_t(damping));
    const int32_t band = wrap20(uint32_t(v.filter_band) + mulQ14(high, f));
    v.filter_low = low;
    v.filter_band = band;
    const int32_t y = v.filter_high_pass ? high : low;

    // Ramps move between filter and gains: this sample already gets the new amp and level, while a
    // new cutoff takes effect on the next one.
    stepRamp(v.amp, tick);
    stepRamp(v.level, tick);
    stepRamp(v.cutoff, tick);

    // A level of 0x40000 becomes 0x4000, a gain of 1.0. Gains reach almost 2.0, so a product can
    // leave 20 bits and wrap.
    const int32_t g1 = (v.amp.current >> 4) & 0x7FFE;
    const int32_t g2 = (v.level.current >> 4) & 0x7FFE;
    const int32_t a1 = wrap20(mulQ14(y, g1));
    const int32_t a2 = wrap20(mulQ14(a1, g2));
    for (int b = 0; b < 4; ++b) bus[b] = int32_t(uint32_t(a2) * v.sends[size_t(b)] + 32u) >> 6;

    // Reached the loop start in the playing direction.
    const uint32_t passed = ((a[0] + ((0x100000u - v.loop_start) & kSc55WaveAddressMask)) >> 20) & 1u;
    // The address tested is the one before the advance. With loop_start 0x100, address 0x100 plus
    // 0xFFF00 sets bit 20 and 0xFF does not; a forward voice reports when the bit is set, a
    // reverse one when it is clear.
    return v.report_loop && !v.loop_reported && ((v.reverse != 0) != (passed != 0));
}

void clearBuses(Sc55Generator& g, uint32_t samples) {
    for (auto& bus : g.mix) std::fill_n(bus.begin(), samples, 0);
}

bool isWatchVoice(const Sc55Voice& v) {
    return v.report_loop && !v.loop_reported;
}

// A running forward voice whose address, after all `samples` advances, still lies below both its loop
// start and its loop end meets no boundary and cannot raise its report: it may render with the others.
bool reportOutOfReach(const Sc55Generator& g, const Sc55Voice& v, uint32_t samples) {
    if (!v.running || v.reverse || v.backward || v.loop_start == 0 || v.loop_start > kSc55WaveAddressMask) {
        return false;
    }
    // Phase 0x2000 with step 0x4000 over 128 samples gives 0x202000 >> 14 = 128, so address 1000
    // reaches 1128 and both loop points must lie above that.
    const uint64_t advance = (uint64_t(v.phase & 0x3FFFu) + uint64_t(samples) * pitchStep(g, v)) >> 14;
    const uint64_t reach = uint64_t(v.address) + advance;
    return reach < v.loop_start && reach < v.loop_end;
}

int32_t laneFlag(bool set) {
    return set ? -1 : 0;
}

// Spreads one voice over one column of the lane arrays, cutting phase, shift and wave mask as the
// single-voice path does. Neither running nor the report flags are carried, so the voice must
// already run and must not be due to report in this block.
void packLane(const Sc55Generator& g, const Sc55Voice& v, Sc55VoiceLanes& lanes, int lane) {
    lanes.wave[lane] = v.wave;
    lanes.wave_mask[lane] = int32_t(v.wave_mask & kSc55WaveAddressMask);
    lanes.address[lane] = int32_t(v.address);
    lanes.loop_start[lane] = int32_t(v.loop_start);
    lanes.loop_end[lane] = int32_t(v.loop_end);
    lanes.alternate[lane] = laneFlag(v.alternate != 0);
    lanes.direction[lane] = v.reverse ? -1 : 1;
    lanes.backward[lane] = laneFlag(v.backward != 0);
    lanes.phase[lane] = v.phase & 0x3FFF;
    lanes.step[lane] = int32_t(pitchStep(g, v));
    lanes.base_sample[lane] = v.base_sample;
    lanes.filter_low[lane] = v.filter_low;
    lanes.filter_band[lane] = v.filter_band;
    lanes.filter_q[lane] = int32_t(v.filter_q);
    lanes.high_pass[lane] = laneFlag(v.filter_high_pass != 0);
    const Sc55Ramp* ramps[3] = {&v.amp, &v.level, &v.cutoff};
    for (int r = 0; r < 3; ++r) {
        Sc55RampLanes& out = lanes.ramps[r];
        out.current[lane] = ramps[r]->current;
        out.target[lane] = ramps[r]->target;
        out.step[lane] = ramps[r]->step;
        out.shift[lane] = ramps[r]->shift & 0x0F;
        out.tick_mask[lane] = ramps[r]->tick_mask;
        out.linear[lane] = laneFlag(ramps[r]->linear != 0);
    }
    for (int b = 0; b < 4; ++b) lanes.sends[b][lane] = int32_t(v.sends[size_t(b)]);
}

void unpackLane(const Sc55VoiceLanes& lanes, int lane, Sc55Voice& v) {
    v.address = uint32_t(lanes.address[lane]);
    v.phase = uint16_t(lanes.phase[lane]);
    v.backward = uint8_t(lanes.backward[lane] != 0);
    v.base_sample = lanes.base_sample[lane];
    v.filter_low = lanes.filter_low[lane];
    v.filter_band = lanes.filter_band[lane];
    v.amp.current = lanes.ramps[0].current[lane];
    v.level.current = lanes.ramps[1].current[lane];
    v.cutoff.current = lanes.ramps[2].current[lane];
}

// The kernel rows one word each for the eight-lane path (every coefficient fits its field).
std::array<int32_t, 128> packInterpTable() {
    std::array<int32_t, 128> packed{};
    for (size_t i = 0; i < packed.size(); ++i) {
        const Sc55InterpRow& row = sc55_interp_table[i];
        // Fields of 10, 12 and 10 bits. row[0] is stored as its complement to 4096 because it
        // would itself need 12 bits; phase 0 packs 704, 709 and 5. The top field can set bit 31,
        // so it must be unpacked as unsigned.
        packed[i] = int32_t(uint32_t(4096 - row[0]) | uint32_t(row[1]) << 10 | uint32_t(row[2]) << 22);
    }
    return packed;
}

// Built on the first call, because sc55_interp_table is a global filled at start-up in another
// source file, in no fixed order relative to this one.
const std::array<int32_t, 128>& packedInterp() {
    static const std::array<int32_t, 128> packed = packInterpTable();
    return packed;
}

void placeBanks(Sc55VoiceLanes& lanes) {
    // Gathers go relative to the first lane with a bank; lanes without one take their fixed word.
    int first = 0;
    while (first < kSc55Lanes && !lanes.wave_mask[first]) ++first;
    lanes.base = lanes.wave[first < kSc55Lanes ? first : 0];
    for (int lane = 0; lane < kSc55Lanes; ++lane) {
        // Reads through the pointer of a lane without a bank, so even an idle lane needs a valid
        // wave.
        lanes.fixed_word[lane] = lanes.wave_mask[lane] ? 0 : int32_t(*lanes.wave[lane]);
    }
    const uintptr_t base = reinterpret_cast<uintptr_t>(lanes.base);
    lanes.near_banks = 1;
    for (int lane = 0; lane < kSc55Lanes; ++lane) {
        const int64_t words = int64_t(reinterpret_cast<uintptr_t>(lanes.wave[lane]) - base) / 4;
        // Leaves room to add a 20-bit address to the index without overflowing 32 bits.
        const bool near = words >= INT32_MIN && words <= INT32_MAX - int64_t(kSc55WaveBankWords);
        if (lanes.wave_mask[lane]) lanes.near_banks &= int32_t(near);
        lanes.wave_index[lane] = near && lanes.wave_mask[lane] ? int32_t(words) : 0;
    }
}

// Each effect return enters at half size. The late term can carry left or right past 20 bits;
// sc55_generator_render shifts that excess out.
Sc55MixOutput mixSample(const std::array<int32_t, 4>& bus, const Sc55EffectInts& a, const Sc55EffectInts& b) {
    // The last term of each sum joins after the wrap, as the device adds it.
    return {wrap20(uint32_t(bus[0] + half(a[0]) + half(a[2]))) + half(a[4]),
            wrap20(uint32_t(bus[1] + half(a[1]) + half(a[3]))) + half(a[5]),
            wrap20(uint32_t(bus[2] + half(b[2]))) + half(b[4]),
            wrap20(uint32_t(bus[3] + half(b[0]) + half(b[1]) + half(b[3]))) + half(b[5])};
}

void runEffectsSample(Sc55Generator& g, uint32_t k, uint16_t tick) {
    Sc55EffectSet a{};
    Sc55EffectSet b{};
    const uint32_t flags = uint32_t(g.started) << 16 | tick;
    // The effects take the previous sample's reverb and chorus inputs, since g.output is replaced
    // only at the end of this call.
    sc55_effects_process(*g.effects, flags, g.effects_warm, float(g.output[2]), float(g.output[3]), a, b);
    Sc55EffectInts ai{};
    Sc55EffectInts bi{};
    for (size_t i = 0; i < kSc55EffectOutputs; ++i) {
        ai[i] = roundToInt(a[i]);
        bi[i] = roundToInt(b[i]);
    }
    // Voices add into the buses with 32-bit wraps, so one cut to 20 bits here equals a cut after
    // each voice, in whatever order they ran.
    const std::array<int32_t, 4> buses = {wrap20(uint32_t(g.mix[0][k])), wrap20(uint32_t(g.mix[1][k])),
                                          wrap20(uint32_t(g.mix[2][k])), wrap20(uint32_t(g.mix[3][k]))};
    g.output = mixSample(buses, ai, bi);
}

void stepNoise(Sc55Generator& g) {
    // Bits 0, 1, 7 and 12 feed bit 15: 0xFFFF becomes 0x7FFF. A zero state would never leave zero,
    // so the seed must be nonzero.
    const uint32_t f = g.noise;
    g.noise = uint16_t((((f ^ (f >> 1) ^ (f >> 7) ^ (f >> 12)) & 1u) << 15) | (f >> 1));
}

// Renders the watch voices over `samples`; returns the list position of the earliest report, or -1.
int32_t renderWatchVoices(Sc55Generator& g, const uint32_t* watch, uint32_t count, uint32_t samples,
                          const uint16_t* ticks, int32_t& at) {
    int32_t found = -1;
    at = -1;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t r = sc55_render_voice(g, watch[i], samples, ticks);
        // The strict comparison lets the lower voice number win when two report on the same
        // sample.
        if (r >= 0 && (found < 0 || r < at)) {
            found = int32_t(i);
            at = r;
        }
    }
    return found;
}

void renderBatch(Sc55Generator& g, const uint32_t* batch, uint32_t count, uint32_t samples, const uint16_t* ticks) {
    uint32_t next = 0;
    // Three or more voices go to the lanes: 19 voices run as 8, 8 and 3, while 18 leave 2 for the
    // single path.
    while (g.allow_x8 && sc55_cpu_has_avx2 && count - next >= 3) {
        const uint32_t group = std::min<uint32_t>(count - next, kSc55Lanes);
        sc55_render_voices_x8(g, batch + next, group, samples, ticks);
        next += group;
    }
    for (; next < count; ++next) sc55_render_voice(g, batch[next], samples, ticks);
}

}  // namespace

// Adds one voice to the buses and returns the first sample index that reported, or -1. A
// restarting voice skips the first sample. loop_reported is left for the caller to set.
int32_t sc55_render_voice(Sc55Generator& g, uint32_t index, uint32_t samples, const uint16_t* ticks) {
    Sc55Voice v = g.voices[index];
    uint32_t first = 0;
    if (!v.running) {
        restartVoice(v);
        first = 1;
    }
    const uint32_t step = pitchStep(g, v);
    int32_t reported = -1;
    for (uint32_t i = first; i < samples; ++i) {
        int32_t bus[4];
        const bool report = voiceSample(v, step, ticks[i], bus);
        for (size_t b = 0; b < 4; ++b) g.mix[b][i] = int32_t(uint32_t(g.mix[b][i]) + uint32_t(bus[b]));
        if (report && reported < 0) reported = int32_t(i);
    }
    g.voices[index] = v;
    return reported;
}

// Takes at most eight voices, all of them running. Spare lanes get a zeroed voice, whose zero
// sends add nothing to the buses, and are not written back.
void sc55_render_voices_x8(Sc55Generator& g, const uint32_t* voices, uint32_t count, uint32_t samples,
                           const uint16_t* ticks) {
    Sc55Voice silent{};
    silent.wave = &sc55_silent_wave_word;
    Sc55VoiceLanes lanes;
    for (int lane = 0; lane < kSc55Lanes; ++lane) {
        packLane(g, uint32_t(lane) < count ? g.voices[voices[lane]] : silent, lanes, lane);
    }
    placeBanks(lanes);
    sc55_render_lanes_avx2(lanes, packedInterp().data(), samples, ticks, g.mix[0].data(), kSc55MaxBlock);
    for (uint32_t lane = 0; lane < count; ++lane) unpackLane(lanes, int(lane), g.voices[voices[lane]]);
}

Sc55MixOutput sc55_mix_output(const std::array<int32_t, 4>& buses, const Sc55EffectInts& a, const Sc55EffectInts& b) {
    return mixSample(buses, a, b);
}

uint32_t sc55_generator_render(Sc55Generator& g, Sc55Frame* out, uint32_t count) {
    count = std::min<uint32_t>(count, kSc55MaxBlock);
    const bool reportPending = g.reported_voice >= 0;
    // While a report is pending, blocks shrink to one sample until reported_voice is set back to
    // -1, which this function never does. The first sample after init also runs alone, without
    // voices.
    uint32_t n = (reportPending || !g.started) ? std::min<uint32_t>(count, 1) : count;

    uint16_t ticks[kSc55MaxBlock];
    // Ticks count down modulo 16384: position 0 makes the first tick 0x3FFF. The last tick equals
    // the position stored after the block.
    for (uint32_t k = 0; k < n; ++k) ticks[k] = uint16_t((g.delay_position - 1u - k) & 0x3FFF);

    int32_t reportedVoice = -1;
    if (!g.started) {
        clearBuses(g, n);
    } else {
        const uint32_t limit = std::min<uint32_t>(g.voice_limit, kSc55Voices);
        uint32_t watch[kSc55Voices];
        bool watched[kSc55Voices] = {};
        uint32_t watchCount = 0;
        for (uint32_t v = 0; v < limit; ++v) {
            const Sc55Voice& voice = g.voices[v];
            if (sc55_voice_active(g, v) && isWatchVoice(voice) && !reportOutOfReach(g, voice, n)) {
                watch[watchCount++] = v;
                watched[v] = true;
            }
        }
        Sc55Voice snapshot[kSc55Voices];
        for (uint32_t i = 0; i < watchCount; ++i) snapshot[i] = g.voices[watch[i]];

        clearBuses(g, n);
        int32_t at = -1;
        const int32_t found = renderWatchVoices(g, watch, watchCount, n, ticks, at);
        if (found >= 0 && !reportPending) {
            if (uint32_t(at) + 1 < n) {
                // A report at sample 40 of 128 cuts the block to 41 samples. The voices have
                // already run further, so they are restored from the snapshot and rendered again.
                n = uint32_t(at) + 1;
                for (uint32_t i = 0; i < watchCount; ++i) g.voices[watch[i]] = snapshot[i];
                clearBuses(g, n);
                renderWatchVoices(g, watch, watchCount, n, ticks, at);
            }
            reportedVoice = int32_t(watch[found]);
            // Set after the replay, because the restored copies would overwrite it.
            g.voices[size_t(reportedVoice)].loop_reported = 1;
        }

        uint32_t batch[kSc55Voices];
        uint32_t batchCount = 0;
        for (uint32_t v = 0; v < limit; ++v) {
            Sc55Voice& voice = g.voices[v];
            if (!sc55_voice_active(g, v)) {
                clearVoiceState(voice);
            } else if (watched[v]) {
                continue;
            } else if (!voice.running) {
                // Goes alone, since packLane does not carry running and so cannot restart a voice.
                sc55_render_voice(g, v, n, ticks);
            } else {
                batch[batchCount++] = v;
            }
        }
        renderBatch(g, batch, batchCount, n, ticks);
    }

    for (uint32_t k = 0; k < n; ++k) {
        stepNoise(g);
        // The frame takes the mix of the sample before, so it must be written before
        // runEffectsSample replaces g.output. The shift moves 20 bits to the top of the word: 1
        // becomes 4096.
        out[k] = {int32_t(uint32_t(g.output[0]) << 12), int32_t(uint32_t(g.output[1]) << 12)};
        runEffectsSample(g, k, ticks[k]);
        // Tested before started is set: the first sample runs with neither flag, the second with
        // started alone, and warm joins on the third.
        if (g.started) g.effects_warm = 1;
        g.started = 1;
        ++g.sample_count;
    }
    g.delay_position = uint16_t((g.delay_position - n) & 0x3FFF);
    if (reportedVoice >= 0) g.reported_voice = reportedVoice;
    return n;
}
