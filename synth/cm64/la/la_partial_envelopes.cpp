/*
 * Turns timbre bytes, key and velocity into generator commands and carries a partial's pitch, TVF
 * and TVA envelopes through their phases. la_start_partial fills the per-partial state and queues
 * the first ramps; afterwards la_service_generator_event advances the TVA or TVF on generator
 * events, while la_pitch_update works from ticks. TVA and TVF use phases 0 to 3 for timed
 * segments, 4 and 5 around the held level, 6 for the final fade and 7 for done. Release and kill
 * work by setting phase 6. A finished TVA hands the partial, and a coupled partner it leads, to
 * la_free_partial.
 */
#include "synth/cm64/la/la_partial_envelopes.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "synth/cm64/la/la_partial_free.hpp"

namespace {

constexpr uint16_t kPitchOff = 0xFFFF;
constexpr uint16_t kPitchFreed = 0xFF80;
// The highest pitch sent for a sounding partial. It lies below kPitchFreed and kPitchOff, so a
// clamped pitch can't be mistaken for either marker.
constexpr int32_t kPitchMax = 0xE800;
constexpr int kMaxPitchPasses = 16;

// Shift counts formed from timbre bytes are held to the register width.
int shiftCount(int x) {
    // A shift by a negative count, or by 32 and more, is undefined in C++. With p[8] at 20, the
    // count 16 - 20 becomes 0.
    return std::clamp(x, 0, 31);
}

// Code 0 switches key follow off; each step up doubles it until code 5 passes kv unchanged. A kv
// of 24 with code 3 gives 24 >> 2 = 6.
int32_t keyfollowShift(int32_t kv, uint8_t code) {
    return code ? kv >> shiftCount(5 - code) : 0;
}

// Time 0 has its own case because 256 would wrap to 0 in a byte. Time 100 gives 156, which
// rampCommand splits into a set top bit and rate 28.
uint8_t releaseRate(uint8_t time) {
    return time == 0 ? 1 : uint8_t(256 - time);
}

LaSynthCommand command(uint8_t alternative, std::initializer_list<uint8_t> payload) {
    LaSynthCommand c{};
    size_t i = 0;
    for (uint8_t b : payload) c.payload[i++] = b;
    c.alternative = alternative;
    return c;
}

LaSynthCommand rampCommand(uint8_t ramp, int partial, uint8_t target, uint8_t rateByte) {
    return command(ramp, {uint8_t(partial), target, uint8_t(rateByte >> 7), uint8_t(rateByte & 0x7F)});
}

bool isPcm(const LaControllerState& s, int p) {
    return (s.partial.structure_flags[p] & 1) != 0;
}

// The TVA is ramp 1 of a synth partial and ramp 0 of a PCM partial.
uint8_t tvaRamp(const LaControllerState& s, int p) {
    return isPcm(s, p) ? kLaCommandRamp0 : kLaCommandRamp1;
}

void queueTva(const LaControllerState& s, LaCommandQueue& q, int p, int32_t target, uint8_t rateByte) {
    la_queue_push(q, rampCommand(tvaRamp(s, p), p, uint8_t(std::clamp(target, 0, 255)), rateByte));
}

uint8_t tableRate(const LaControlRomMap& map, int32_t distance) {
    return la_map_entry(map.ramp_rate_table, size_t(std::clamp(distance, 0, 255)));
}

struct Segment {
    int32_t target;
    uint8_t rate;
};

// A timed or immediate move of an envelope from its current level to e.
Segment envelopeSegment(const LaControlRomMap& map, int32_t current, int32_t e, bool immediate, int32_t h) {
    // An immediate move sets the top bit the other way round from a timed one: 127 for a drop, 255
    // for a rise or an equal level.
    if (immediate) return {e, uint8_t(e < current ? 127 : 255)};
    int32_t distance = std::abs(e - current);
    if (distance == 0) distance = current == 0 ? 255 : 1;
    // `h` slows the ramp: if the table gives 90 and h is 20, a falling move gets rate 70 and the
    // byte 0xC6.
    const int32_t rate = std::max(1, int32_t(tableRate(map, distance)) - h);
    // Decided before the equal case moves the target, so an equal level counts as falling.
    const bool falling = current >= e;
    // A ramp to the level it already holds would never report; move the target by one.
    if (e == current) e = e == 0 ? 1 : e - 1;
    return {e, uint8_t((rate & 0x7F) | (falling ? 0x80 : 0))};
}

// Velocity 127 gives 21845, the same as a p[9] of 0 gives for every velocity. Velocity 64 with
// p[9] at 3 gives 32768 - 16128 = 16640 and then 11093.
uint16_t velocityFactor(const uint8_t* p, uint8_t velocity) {
    if (p[9] == 0) return 21845;
    const uint32_t reduced = (uint32_t((127 - velocity) * 256) >> shiftCount(3 - p[9]));
    return uint16_t(((uint32_t(0x8000 - reduced) & 0xFFFF) * 43690) >> 16);
}

// Level 50 is the neutral point. Level 60 with factor 21845 and p[8] at 4 gives 218450 >> 12 = 53.
int16_t pitchLevel(const uint8_t* p, uint8_t level, uint16_t factor) {
    if (level == 50) return 0;
    return int16_t((int32_t(level - 50) * int32_t(factor)) >> shiftCount(16 - p[8]));
}

uint8_t routing(const LaControlRomMap& map, const LaControllerState& s, const LaPartialStart& st) {
    const bool pcm = (st.structure_flags & 1) != 0;
    const uint8_t reverbSwitch = st.rhythm ? st.rhythm->reverb_switch : s.patch_temp[st.part].reverb_switch;
    uint8_t h = la_map_entry(map.reverb_switch_routing, reverbSwitch);
    if (h & 0x80) {
        const uint8_t pan = st.rhythm ? st.rhythm->panpot : s.patch_temp[st.part].panpot;
        const uint16_t route = la_map_entry(map.panpot_routing, pan);
        // The panpot word holds four nibbles, and bits 2 and 3 of the structure flags pick one:
        // flags 0x08 with 0x4321 give 3. Masking a synth partial with 0x1F strips bit 7, which
        // serviceRamp later takes as the mark of a PCM partial.
        h = uint8_t(((route >> (st.structure_flags & 0x0C)) & 7) | (pcm ? h : h & 0x1F));
    }
    return h;
}

int32_t keyPitch(const LaControlRomMap& map, int key) {
    // Wrapped to a signed 16-bit value: 0 at key 60, 4096 per octave around it.
    return int16_t(uint16_t(4096 * ((key + 12) / 12) + map.semitone_table[size_t((key + 12) % 12)] +
                            map.semitone_table[0] + 0xA000));
}

void startTvf(const LaControlRomMap& map, LaControllerState& s, LaCommandQueue& q, const LaPartialStart& st) {
    const int P = st.partial;
    const uint8_t* p = st.params;
    const int32_t kv = int32_t(st.key) - 60;
    const int32_t vv = int32_t(st.velocity) - 64;
    const int32_t pulse = std::max(0, (int32_t(p[7]) - 7) * vv + la_map_entry(map.pulse_width_table, p[6]));
    int32_t kf = int16_t((la_map_entry(map.keyfollow_table, p[25]) - la_map_entry(map.keyfollow_table, p[2])) * kv);
    const int32_t c = p[26];
    const int32_t d = c - st.key;
    const int32_t bias = la_map_entry(map.tvf_bias_table, p[27]);
    // A bias point above 63 acts on keys above c - 31, a lower one on keys below c + 33. Both take
    // the bias off once per key of distance: c 64 and key 40 make d 24, so it is taken off 7
    // times.
    if (c > 63 && d <= 30) {
        kf += bias * (d - 31);
    } else if (c <= 63 && int8_t(d + 33) > 0) {
        kf -= bias * (d + 33);
    }
    const int32_t hi = int16_t(int32_t(p[23]) * 16 + kf - 800);
    // A high base pitch lowers the cutoff, so pitch_base has to be set before this runs. With
    // p[23] at 50, kf at 0 and a base pitch of 40960, hi and m are 0 and the cutoff is 2056 >> 4 =
    // 128.
    const int32_t m = hi < 0 ? std::max(hi, -2048) : hi - std::max(0, hi + (s.partial.pitch_base[P] >> 4) - 3584);
    const uint8_t cutoff = m >= 2024 ? 255 : uint8_t(std::clamp((m + 2056) >> 4, 0, 255));
    s.partial.filter_value[P] = cutoff;
    la_queue_push(q, command(kLaCommandLevels, {uint8_t(P), cutoff, uint8_t(std::min(pulse, 255))}));

    int32_t depth = (kv >> shiftCount(4 - p[30])) + ((st.velocity * p[29] / 64 - p[29] + 109) & 255);
    depth = int32_t(p[28]) * (depth > 0 ? depth & 255 : 0);
    // At key 60 and velocity 64 the sum above is 109; p[28] at 100 then gives 10900 >> 6 = 170.
    const int32_t r = depth < 16384 ? depth >> 6 : 255;
    s.partial.tvf_depth[P] = uint8_t(r);
    const int32_t tkf = keyfollowShift(kv, p[31]);
    s.partial.tvf_time_keyfollow[P] = int16_t(tkf);
    const int32_t target = (r * p[37]) >> 8;
    const uint8_t rate = tkf >= p[32] ? 255 : uint8_t(std::max(1, tableRate(map, target) - (p[32] - tkf)));
    la_queue_push(q, rampCommand(kLaCommandRamp0, P, uint8_t(target), rate));
    s.partial.tvf_level[P] = uint8_t(target);
    // The first segment has just been queued, so the next la_tvf_step has to go on with the
    // second.
    s.partial.tvf_phase[P] = 1;
}

// Uses the same key ranges as the bias in startTvf. `inRange` tells a zero from outside the range
// apart from a zero level within it.
int32_t biasTerm(const LaControlRomMap& map, int32_t point, uint8_t levelByte, int key, bool& inRange) {
    const int32_t d = point - key;
    const int32_t level = la_map_entry(map.tva_bias_table, levelByte);
    inRange = true;
    if (point <= 63 && int8_t(d + 33) > 0) return level * (d + 33);
    if (point > 63 && d < 31) return level * (31 - d);
    inRange = false;
    return 0;
}

// The two terms add up to an attenuation that saturates at 255: 960 and 640 give 30 + 20 = 50.
// la_partial_level subtracts it, so a larger value is quieter.
uint8_t tvaBias(const LaControlRomMap& map, const uint8_t* p, int key) {
    bool first = false;
    bool second = false;
    const int32_t k1 = biasTerm(map, p[43], p[44], key, first);
    const int32_t k2 = biasTerm(map, p[45], p[46], key, second);
    const int32_t b = k1 > 8191 ? 255 : k1 >> 5;
    if (!second) return uint8_t(b);
    if (k2 > 8191) return 255;
    return uint8_t(std::min(255, (k1 >> 5) + k2 / 32));
}

void startPitchEnvelope(LaControllerState& s, const LaPartialStart& st) {
    const int P = st.partial;
    const uint8_t* p = st.params;
    const uint16_t factor = velocityFactor(p, st.velocity);
    s.partial.pitch_velocity_factor[P] = factor;
    s.partial.pitch_start[P] = s.partial.pitch_current[P] = pitchLevel(p, p[15], factor);
    // Phase 0 makes the first la_pitch_update start a segment without regard to the end tick,
    // which is not set here.
    s.partial.pitch_phase[P] = 0;
    s.partial.pitch_lfo[P] = 0;
    s.partial.pitch_time_keyfollow[P] = int16_t(keyfollowShift(int32_t(st.key) - 60, p[10]));
}

void finishTva(LaCommandQueue& q, int p) {
    la_queue_push(q, rampCommand(kLaCommandRamp1, p, 0, 0));
    la_queue_push(q, rampCommand(kLaCommandRamp0, p, 0, 0));
}

// Frees a finished partial and, when it leads a coupled pair, the partner that follows it in the note.
void freeFinished(LaControllerState& s, LaCommandQueue& q, int p, uint8_t phaseByte) {
    const int x = 2 * p;
    const int y = la_partner(x);
    // Worked out before la_free_partial runs, since it depends on the link of x into the note's
    // chain.
    const bool leadsPair = (p & 1) == 0 && s.links.next[x] == y && s.links.state[y] != kLaLinkFree &&
                           (s.links.output_flags[y] & 0x20) != 0;
    la_free_partial(s, q, x, uint8_t(phaseByte + (p & 1)));
    if (leadsPair) la_free_partial(s, q, y, uint8_t(s.partial.tva_phase[y / 2] + 1));
}

bool partialFree(const LaControllerState& s, int p) {
    return s.links.state[2 * p] == kLaLinkFree;
}

uint32_t serviceRamp(LaController& c, uint8_t f, int bank) {
    const LaControlRomMap& map = *c.memory->map;
    LaControllerState& s = *c.memory->state;
    LaCommandQueue& q = *c.memory->queue;
    // The low five bits give the partial within its bank of 32, and bit 5 the ramp: 0xA3 in bank 1
    // means ramp 1 of partial 35.
    const int p = bank * 32 + (f & 31);
    if (partialFree(s, p)) {
        la_queue_push(q, la_pitch_command(p, kPitchFreed));
        return kLaServiceFree;
    }
    // Ramp 0 drives the TVF of a synth partial but the TVA of a PCM one, so a partial with bit 7
    // set goes on to the TVA step for either ramp.
    if (!(f & 0x20) && !(s.links.output_flags[2 * p] & 0x80)) {
        la_tvf_step(map, s, q, p);
        return kLaServiceTvf;
    }
    if (!la_tva_step(map, s, q, p)) return kLaServiceTva;
    freeFinished(s, q, p, s.partial.tva_phase[p]);
    return kLaServiceFinished;
}

uint32_t serviceBoundary(LaController& c, uint8_t f, int bank) {
    const LaControlRomMap& map = *c.memory->map;
    LaControllerState& s = *c.memory->state;
    LaCommandQueue& q = *c.memory->queue;
    // The event's number is one ahead of the partial: 5 means partial 4, and 0 wraps to 31 in the
    // same bank.
    const int p = bank * 32 + ((f - 1) & 31);
    if (partialFree(s, p)) {
        la_queue_push(q, la_pitch_command(p, kPitchFreed));
        return kLaServiceFree;
    }
    la_queue_push(q, la_pitch_command(p, kPitchOff));
    const uint8_t m = s.partial.output_flags[p];
    const uint8_t w = s.partial.wave_flags[p];
    const LaSynthCommand restart =
        command(kLaCommandStartPcm, {uint8_t(p), uint8_t(m >> 7), uint8_t((m >> 6) & 1), uint8_t((m >> 5) & 1),
                                     uint8_t((m >> 3) & 3), uint8_t(m & 7), uint8_t((w >> 4) | 8), uint8_t(w & 15)});
    la_queue_push(q, restart);
    la_queue_push(q, restart);
    // Phase 6 sends la_tva_step straight to its finishing branch, so its result is known and not
    // tested.
    s.partial.tva_phase[p] = 6;
    la_tva_step(map, s, q, p);
    freeFinished(s, q, p, 7);
    return kLaServiceFinished;
}

struct PitchRamp {
    int16_t step;
    uint8_t shift;
    uint16_t end_tick;
};

// A ramp of the pitch envelope from u to w over the time code.
PitchRamp pitchRamp(const LaControlRomMap& map, int32_t u, int32_t w, int32_t code, uint16_t tickB) {
    uint32_t distance = uint32_t(std::abs(w - u));
    if (distance > 0xFFFF) distance = 0x7FFF;
    const uint32_t d = distance << 16;
    // Shifts that bring bit 31 up; a zero distance has none, and the pitch simply holds until the end tick.
    const int e = d == 0 || (d & 0x80000000u) ? 0 : std::countl_zero(d);
    const uint32_t f = std::max<uint32_t>(map.envelope_rate_table[size_t(code & 7)], 1);
    const int32_t magnitude = int32_t(((((d << e) >> 1) & 0x7FFF0000u) / f) >> 1);
    // Eight codes double the time: code 40 gives f >> 7 and code 48 gives f >> 6.
    const int octave = code / 8;
    // Beyond code 103 the shift would turn negative; a longer code still gives a longer ramp.
    const uint32_t length = octave <= 12 ? f >> (12 - octave) : f << std::min(octave - 12, 16);
    PitchRamp ramp;
    ramp.step = int16_t(std::clamp(w < u ? -magnitude : magnitude, -32768, 32767));
    ramp.shift = uint8_t(((code >> 3) & 15) + e + 2);
    // The length stays below half the 16-bit tick range because la_pitch_update judges the
    // remaining time by a signed difference.
    ramp.end_tick = uint16_t(tickB + std::min<uint32_t>(length, 0x7FFF));
    return ramp;
}

// Settle lands on the target of the move that has ended, Segment loads the next envelope level,
// and Lfo swings around the level reached.
enum class PitchStep { Settle, Lfo, Segment };

}  // namespace

// Attenuations are added up and taken from 155: a sum of 40 with p[24] at 20 gives 115 - 10 = 105.
// The partial's params, output_flags, tva_bias and tva_velocity have to be stored before the call.
int32_t la_partial_level(const LaControlRomMap& map, const LaControllerState& s, int p) {
    const uint8_t* params = s.partial.params[p];
    const int part = s.partial.part[p] % kLaPartCount;
    int32_t sum = 0;
    // The second of a coupled pair skips the master, part and rhythm levels and keeps just its own
    // terms.
    const bool coupledSecond = (p & 1) && (s.partial.output_flags[p] & 0x20);
    if (!coupledSecond) {
        const LaPartRuntime& run = s.part[part];
        sum += la_map_entry(map.master_volume_attenuation, s.master_volume);
        sum += la_map_entry(map.level_attenuation, s.patch_temp[part].output_level);
        sum += la_map_entry(map.level_attenuation, run.second_level);
        sum += la_map_entry(map.level_attenuation, run.expression);
        if (s.partial.rhythm_entry[p])
            sum += la_map_entry(map.level_attenuation, s.partial.rhythm_entry[p]->output_level);
    }
    sum += s.partial.tva_bias[p] + la_map_entry(map.level_attenuation, params[41]) + s.partial.tva_velocity[p];
    return std::max(0, std::max(0, 155 - sum) - params[24] / 2);
}

void la_start_partial(const LaControlRomMap& map, LaControllerState& s, LaCommandQueue& q, const LaPartialStart& st) {
    const int P = st.partial;
    const uint8_t* p = st.params;
    const bool pcm = (st.structure_flags & 1) != 0;
    // Stored before the rest because la_partial_level and tvaRamp read these fields back instead
    // of `st`.
    s.partial.structure_flags[P] = st.structure_flags;
    s.partial.params[P] = p;
    s.partial.part[P] = uint8_t(st.part);
    s.partial.key[P] = st.key;
    s.partial.velocity[P] = st.velocity;
    s.partial.rhythm_entry[P] = st.rhythm;
    la_queue_push(q, la_pitch_command(P, kPitchOff));

    const uint8_t h = routing(map, s, st);
    const uint8_t m = uint8_t((pcm ? st.structure_flags & 0xE0 : ((p[4] & 1) << 6) | (st.structure_flags & 0x20)) | h);
    s.partial.output_flags[P] = m;
    const uint8_t b1 = m >> 7, b2 = (m >> 6) & 1, b3 = (m >> 5) & 1, b4 = (m >> 3) & 3, b5 = h & 7;

    // Key follow is counted in parts of 8192: a table value of 8192 would move the pitch by the
    // full 4096 per octave.
    int32_t pitch = la_map_entry(map.coarse_pitch_table, p[0]) + la_map_entry(map.fine_pitch_table, p[1]) +
                    la_map_entry(map.fine_pitch_table, s.patch_temp[st.part].fine_tune) +
                    int32_t((int64_t(la_map_entry(map.pitch_keyfollow_table, p[2])) * keyPitch(map, st.key)) >> 13);
    if (pcm) {
        // Bits 1 and 2 of p[4] pick a block of 128 waves: p[4] at 3 and p[5] at 10 give 2 * 64 +
        // 10 = 138.
        const auto entry = la_map_pcm_wave_entry(map, uint32_t((p[4] & 6) * 64 + p[5]));
        s.partial.wave_flags[P] = uint8_t(entry[1] | 8);
        la_queue_push(q, command(kLaCommandStartPcm, {uint8_t(P), b1, b2, b3, b4, b5, uint8_t(entry[1] >> 4),
                                                      uint8_t((entry[1] & 15) | 8)}));
        la_queue_push(q, command(kLaCommandPcmLevels, {uint8_t(P), entry[0], m}));
        s.partial.filter_value[P] = entry[0];
        pitch += int32_t(entry[2] | entry[3] << 8);
    } else {
        const uint8_t d = uint8_t(p[24] + 1);
        // Bits 2 to 4 of d are repeated in bits 5 to 7: p[24] at 11 makes d 12 and the flags 0x6C,
        // while the command below carries 12 and 3.
        s.partial.wave_flags[P] = uint8_t(d | (d & 0x1C) << 3);
        la_queue_push(
            q, command(kLaCommandStartSynth, {uint8_t(P), b1, b2, b3, b4, b5, uint8_t(d & 31), uint8_t((d >> 2) & 7)}));
        pitch += ((p[4] & 1) ? 0 : 4096) + 33037;
    }
    s.partial.pitch_base[P] = uint16_t(std::clamp(pitch, 0, kPitchMax));

    if (pcm) {
        // A PCM partial runs no TVF. Phase 6 keeps la_release_partial from queueing a filter
        // release on ramp 0, which carries this partial's TVA.
        la_queue_push(q, rampCommand(kLaCommandRamp1, P, 0, 0));
        s.partial.tvf_level[P] = 0;
        s.partial.tvf_phase[P] = 6;
    } else {
        startTvf(map, s, q, st);
    }
    s.partial.tva_bias[P] = tvaBias(map, p, st.key);
    const int32_t sens = int32_t(p[42]) - 50;
    // An attenuation: with sens at 20, velocity 127 gives 20 - 19 = 1, velocity 64 gives 20 and
    // velocity 0 gives 40.
    s.partial.tva_velocity[P] = int16_t(std::abs(sens) - (((int32_t(st.velocity) - 64) * sens) >> 6));
    int32_t level = la_partial_level(map, s, P);
    s.partial.tva_base[P] = int16_t(level);
    // With an attack time of 0 the partial starts at its first level and goes on with segment 1;
    // otherwise it starts at the base level and segment 0 moves it from there.
    if (p[49] == 0) {
        s.partial.tva_phase[P] = 1;
        level += p[54];
    } else {
        s.partial.tva_phase[P] = 0;
    }
    queueTva(s, q, P, level, 0x80 | 127);
    s.partial.tva_level[P] = int16_t(std::clamp(level, 0, 255));
    s.partial.tva_time_keyfollow[P] = int16_t(keyfollowShift(int32_t(st.key) - 60, p[47]));
    startPitchEnvelope(s, st);
}

// Returns true once the partial is finished and the caller has to free it. Phases 0 to 3 move to
// the base level plus p[54 + phase], over the time p[49 + phase].
bool la_tva_step(const LaControlRomMap& map, LaControllerState& s, LaCommandQueue& q, int P) {
    const uint8_t* p = s.partial.params[P];
    const int b = s.partial.tva_phase[P];
    if (b >= 6) {
        s.partial.tva_phase[P] = 7;
        finishTva(q, P);
        return true;
    }
    s.partial.tva_phase[P] = uint8_t(b + 1);
    bool aheadSilent = true;
    // When the levels still ahead are all 0, the target is 0 whatever the base level is, so a
    // silent tail runs out instead of being held.
    for (int i = b < 4 ? 54 + b : 54; i <= 57; ++i) aheadSilent &= p[i] == 0;
    const int32_t current = s.partial.tva_level[P];
    int32_t e = 0;
    if (!aheadSilent) {
        const int32_t u = la_partial_level(map, s, P);
        s.partial.tva_base[P] = int16_t(u);
        if (b >= 4) {
            if (p[57] == 0) {
                s.partial.tva_phase[P] = 7;
                finishTva(q, P);
                return true;
            }
            // Envelope mode 1 goes straight into the release. Otherwise the level is held; coming
            // from phase 4 this is phase 5, where la_tva_needs_refresh looks for it.
            if (s.partial.envelope_mode[P] == 1) {
                s.partial.tva_phase[P] = 6;
                s.partial.tva_level[P] = 0;
                queueTva(s, q, P, 0, releaseRate(p[53]));
            } else {
                s.partial.tva_level[P] = int16_t(std::clamp(u + p[57], 0, 255));
                queueTva(s, q, P, u + p[57], 0);
            }
            return false;
        }
        e = u + p[54 + b];
    }
    const int32_t f = p[std::min(49 + b, 57)];
    bool immediate = false;
    int32_t h = 1;
    if (b == 0) {
        // Velocity shortens the attack as the key does for later segments: velocity 127 with p[48]
        // at 4 gives 63 >> 2 = 15, so a time of 50 counts as 35. A time other than 0 is never
        // immediate here.
        const int32_t vf = (int32_t(s.partial.velocity[P]) - 64) >> shiftCount(6 - p[48]);
        if (vf >= f && f == 0) {
            immediate = true;
        } else {
            h = vf < f ? f - vf : 1;
        }
    } else {
        const int32_t tkf = s.partial.tva_time_keyfollow[P];
        immediate = tkf >= f;
        h = f - tkf;
    }
    const Segment seg = envelopeSegment(map, current, std::clamp(e, 0, 255), immediate, h);
    s.partial.tva_level[P] = int16_t(seg.target);
    queueTva(s, q, P, seg.target, seg.rate);
    return false;
}

void la_tvf_step(const LaControlRomMap& map, LaControllerState& s, LaCommandQueue& q, int P) {
    const uint8_t* p = s.partial.params[P];
    const int a = s.partial.tvf_phase[P];
    const int32_t r = s.partial.tvf_depth[P];
    if (a >= 6) {
        s.partial.tvf_phase[P] = 7;
        la_queue_push(q, rampCommand(kLaCommandRamp0, P, 0, 0));
        return;
    }
    s.partial.tvf_phase[P] = uint8_t(a + 1);
    if (a >= 4) {
        if (s.partial.envelope_mode[P] == 1) {
            s.partial.tvf_phase[P] = 6;
            s.partial.tvf_level[P] = 0;
            la_queue_push(q, rampCommand(kLaCommandRamp0, P, 0, releaseRate(p[36])));
        } else {
            const uint8_t target = uint8_t(std::min(255, (p[40] * r) >> 8));
            s.partial.tvf_level[P] = target;
            la_queue_push(q, rampCommand(kLaCommandRamp0, P, target, 0));
        }
        return;
    }
    // Levels are scaled by the depth from startTvf: a level of 80 with depth 170 gives 13600 >> 8
    // = 53.
    const int32_t product = p[37 + a] * r;
    const int32_t target = std::min(255, product >> 8);
    const int32_t f = p[32 + a];
    const int32_t tkf = s.partial.tvf_time_keyfollow[P];
    const int32_t current = s.partial.tvf_level[P];
    Segment seg{target, uint8_t(target < current ? 127 : 255)};
    if (tkf < f) {
        if (target == current) {
            // The firmware's own handling of an equal level: one step up from silence, else one step down.
            const bool low = product < 256;
            // Unlike in envelopeSegment, the step up from silence clears the top bit and looks up
            // distance 1 instead of 255.
            const int32_t rate = std::max(1, int32_t(tableRate(map, 1)) - (f - tkf));
            seg = {low ? 1 : target - 1, uint8_t((rate & 0x7F) | (low ? 0 : 0x80))};
        } else {
            seg = envelopeSegment(map, current, target, false, f - tkf);
        }
    }
    s.partial.tvf_level[P] = uint8_t(std::clamp(seg.target, 0, 255));
    la_queue_push(q, rampCommand(kLaCommandRamp0, P, uint8_t(std::clamp(seg.target, 0, 255)), seg.rate));
}

uint32_t la_pitch_update(LaController& c, int P, uint16_t tickA, uint16_t tickB) {
    const LaControlRomMap& map = *c.memory->map;
    LaControllerState& s = *c.memory->state;
    LaPartialState& ps = s.partial;
    const uint8_t* p = ps.params[P];
    uint32_t flags = 0;
    uint32_t immediateSteps = 0;
    const int phase = ps.pitch_phase[P];
    if (phase < 7) {
        // The signed 16-bit difference stays right when the tick counter wraps; negative means the
        // ramp still runs. Phases 0 and 5 don't count as ramping, so a new or released partial
        // starts its segment at once.
        const int16_t e = int16_t(uint16_t(tickA - ps.pitch_end_tick[P]));
        const bool ramping = ((phase >= 1 && phase <= 4) || phase == 6) && e < 0;
        if (ramping) {
            const int shift = ps.pitch_shift[P];
            // pitch_start plus pitch_lfo is already the ramp's target, so the offset is counted
            // back from the end tick and shrinks to 0 there. Splitting the shift keeps the one
            // applied to the product at 13 or less.
            const int s2 = std::min(shift, 13);
            const int s1 = shift > 13 ? shift - 13 : 0;
            const int64_t moved = (int64_t(e >> s1) * ps.pitch_step[P]) >> s2;
            ps.pitch_current[P] = int16_t(ps.pitch_start[P] + ps.pitch_lfo[P] + moved);
            flags = 2;
        } else {
            PitchStep step = phase == 5 ? PitchStep::Segment : PitchStep::Settle;
            // An immediate segment costs two passes. A new partial whose three segments are all
            // immediate needs eight, the last one starting the LFO ramp.
            for (int pass = 0; pass < kMaxPitchPasses; ++pass) {
                int32_t target = 0;
                int32_t code = 0;
                if (step == PitchStep::Settle) {
                    ps.pitch_current[P] = int16_t(ps.pitch_start[P] + ps.pitch_lfo[P]);
                    flags |= 4;
                    if (ps.pitch_phase[P] == 6) break;
                    step = (ps.pitch_phase[P] == 3 || ps.pitch_phase[P] == 4) ? PitchStep::Lfo : PitchStep::Segment;
                    continue;
                }
                if (step == PitchStep::Lfo) {
                    int32_t depth = (p[22] * s.part[ps.part[P] % kLaPartCount].modulation) >> 7;
                    depth = ((depth + p[21]) & 255) | (depth & 256);
                    // The sign of the last step picks the other direction, so the LFO swings to
                    // both sides of pitch_start. With p[22] at 64, modulation 100 and p[21] at 10,
                    // the depth is 50 + 10 = 60 and the offset 120.
                    target = ps.pitch_start[P] + (ps.pitch_step[P] < 0 ? 2 * depth : -2 * depth);
                    ps.pitch_lfo[P] = int16_t(target - ps.pitch_start[P]);
                    flags |= 8;
                    code = 100 - p[20];
                } else {
                    const int old = ps.pitch_phase[P];
                    ps.pitch_phase[P] = uint8_t(old + 1);
                    // Segments entering phases 1 to 3 use times p[11] to p[13] and levels p[16] to
                    // p[18]; the release, entering phase 6, uses p[14] and p[19].
                    const int j = std::clamp(ps.pitch_phase[P] == 6 ? old - 1 : old + 1, 0, 4);
                    ps.pitch_velocity_factor[P] = velocityFactor(p, ps.velocity[P]);
                    ps.pitch_start[P] = pitchLevel(p, p[15 + j], ps.pitch_velocity_factor[P]);
                    target = ps.pitch_start[P];
                    flags |= 16;
                    code = int32_t(p[10 + j]) - ps.pitch_time_keyfollow[P];
                    // A time used up by key follow becomes 255, which the test below treats as
                    // immediate.
                    if (code <= 0) code = 255;
                }
                if (code >= 128) {
                    flags |= 32;
                    ++immediateSteps;
                    step = PitchStep::Settle;
                    continue;
                }
                const PitchRamp ramp = pitchRamp(map, ps.pitch_current[P], target, code, tickB);
                ps.pitch_step[P] = ramp.step;
                ps.pitch_shift[P] = ramp.shift;
                ps.pitch_end_tick[P] = ramp.end_tick;
                flags |= 64;
                break;
            }
        }
    }
    int32_t value = ps.pitch_current[P];
    // A PCM partial whose wave flags have bit 0 set does not follow the master tuning.
    const bool fixedPcm = (s.links.output_flags[2 * P] & 0x80) && (ps.wave_flags[P] & 1);
    if (!fixedPcm) {
        value += s.master_tune_offset;
        flags |= 128;
    }
    if (p[3] & 1) {
        value += s.part[ps.part[P] % kLaPartCount].pitch_bend;
        flags |= 256;
    }
    la_queue_push(*c.memory->queue, la_pitch_command(P, uint16_t(std::clamp(value + ps.pitch_base[P], 0, kPitchMax))));
    // Bits 16 to 23 carry the number of immediate steps, the lower bits the paths taken.
    return flags | std::min<uint32_t>(immediateSteps, 255) << 16;
}

// Has to be true before la_tva_refresh is called, since that reads params without a null test.
bool la_tva_needs_refresh(const LaControllerState& s, int P) {
    return s.partial.tva_phase[P] == 5 && s.partial.params[P] && s.partial.params[P][57] != 0;
}

void la_tva_refresh(LaController& c, int P) {
    const LaControlRomMap& map = *c.memory->map;
    LaControllerState& s = *c.memory->state;
    const int32_t e = std::clamp(la_partial_level(map, s, P) + s.partial.params[P][57], 0, 255);
    const int32_t current = s.partial.tva_level[P];
    // Both directions use the table rate less two: 50 gives 48 going up and 176, which is 48 with
    // the top bit set, going down.
    const uint8_t rate =
        e < current ? uint8_t((tableRate(map, current - e) + 126) | 0x80) : uint8_t(tableRate(map, e - current) - 2);
    s.partial.tva_level[P] = int16_t(e);
    // Phase 4 lets the la_tva_step after this ramp work out the held level again and return to
    // phase 5.
    s.partial.tva_phase[P] = 4;
    queueTva(s, *c.memory->queue, P, e, rate);
}

void la_release_partial(LaControllerState& s, LaCommandQueue& q, int P, uint16_t tick) {
    const uint8_t* p = s.partial.params[P];
    // From phase 6 on, a fade or cut is already under way and is left to run.
    if (s.partial.tva_phase[P] <= 5) {
        s.partial.tva_phase[P] = 6;
        s.partial.tva_level[P] = 0;
        queueTva(s, q, P, 0, releaseRate(p[53]));
    }
    if (s.partial.tvf_phase[P] <= 5) {
        s.partial.tvf_phase[P] = 6;
        s.partial.tvf_level[P] = 0;
        la_queue_push(q, rampCommand(kLaCommandRamp0, P, 0, releaseRate(p[36])));
    }
    // Phase 5 makes the next la_pitch_update load the release segment at once, starting from
    // pitch_current.
    s.partial.pitch_phase[P] = 5;
    s.partial.pitch_lfo[P] = 0;
    s.partial.pitch_end_tick[P] = tick;
}

uint32_t la_service_generator_event(LaController& c, uint8_t flags, int bank) {
    return (flags & 0x80) ? serviceRamp(c, flags, bank) : serviceBoundary(c, flags, bank);
}

void la_kill_partial(LaController& c, int partial) {
    LaControllerState& s = *c.memory->state;
    if (partialFree(s, partial)) return;
    s.partial.tva_phase[partial] = 6;
    // Imitates a ramp event with bit 5 set, so a synth partial also reaches the TVA step, which
    // phase 6 makes finish. Partial 35 becomes 0xA3 in bank 1.
    la_service_generator_event(c, uint8_t(0xA0 | (partial & 31)), partial >> 5);
}

void la_kill_all_partials(LaController& c) {
    LaControllerState& s = *c.memory->state;
    for (int p = 0; p < s.partial_count; ++p) {
        if (partialFree(s, p)) continue;
        const int slot = s.partial.note_slot[p];
        int chain[kLaMaxPartials];
        int n = 0;
        // The chain is copied before the first kill, because its links can't be relied on once its
        // partials are freed.
        if (slot < kLaMaxPartials) {
            for (uint8_t x = s.notes.first_partial[slot]; x < 2 * kLaMaxPartials && n < kLaMaxPartials;
                 x = s.links.next[x]) {
                chain[n++] = x / 2;
            }
        }
        if (n == 0) chain[n++] = p;
        // A partner already freed together with its leader is skipped inside la_kill_partial.
        for (int k = 0; k < n; ++k) la_kill_partial(c, chain[k]);
    }
}
