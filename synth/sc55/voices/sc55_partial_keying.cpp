/*
 * Turns a key and velocity into what a voice needs: which partials play and how loud, at which
 * pitch, and from which sample addresses. The velocity gate and the partial choice are independent
 * steps that work on numbers alone. The keyed setup chains the rest: key follow and scale tuning
 * give a pitch, its key picks a zone in the sample group, and the sample's descriptor gives the
 * addresses. A failure along that chain returns early with `valid` still false.
 */
#include "synth/sc55/voices/sc55_partial_keying.hpp"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr uint32_t kSoftNumerator = 3005457;  // about 0.7166 in Q22
constexpr uint32_t kSoftShift = 22;

uint8_t clampKey(int32_t value) {
    return uint8_t(std::clamp(value, 0, 127));
}

Sc55PartialLevels partialLevels(const Sc55Partial& partial, uint8_t velocity, uint8_t base, bool soft,
                                const std::array<std::array<uint8_t, 256>, 16>& curves, bool& plays) {
    const std::array<uint8_t, kSc55PartialBlockSize>& raw = partial.raw;
    const uint8_t l = raw[65];
    const uint8_t m = raw[67];
    const uint8_t low = std::min(l, m);
    const uint8_t high = std::max(l, m);
    // The two velocity bounds may come in either order, and both ends are inclusive.
    plays = velocity < 128 && l < 128 && m < 128 && low <= velocity && velocity <= high;
    if (!plays) return {};
    // Equal bounds would divide by zero, so they count as position 0.
    const uint32_t r = l == m ? 0 : uint32_t(velocity - low) * 256 / uint32_t(high - low);
    const uint32_t v = std::min<uint32_t>(r, 255) / 2;
    // The curve is read upwards from 0 when the bounds ascend and downwards from `l` when they
    // descend. With bounds 1 and 127, velocity 64 gives r = 128 and index 64; with 127 and 1 it
    // gives index 63.
    const uint32_t index =
        std::min<uint32_t>(m >= l ? v : uint32_t(std::max<int32_t>(int32_t(l) - int32_t(v), 0)), 255);
    const uint8_t e = uint8_t(base + raw[66]);
    const int32_t d = int8_t(uint8_t(raw[68] - e));
    // A curve value of 127 covers the whole distance from `e` to raw[68] and 0 covers none: for d
    // = 10, (10 * 127 * 2 + 254) / 256 = 10.
    const int32_t moved = (std::abs(d) * curves[raw[64] & 15][index] * 2 + 254) / 256;
    uint8_t mapped = uint8_t(e + (d < 0 ? -moved : moved));
    if (mapped == 0) mapped = 1;
    // The soft pedal lowers only this lookup, for example velocity 100 to 71; the velocity range
    // and `mapped` use the full velocity.
    const uint32_t vi = soft ? (uint32_t(velocity) * kSoftNumerator) >> kSoftShift : velocity;
    return {e, mapped, curves[raw[36] & 15][vi], 1};
}

// The scale-tuning move of the fraction in 1/1000 semitone for a tuning byte t with key-follow factor g.
int32_t scaleMove(uint32_t t, uint32_t g) {
    const uint32_t x = uint32_t(std::abs(int32_t(t) - 64)) * g;
    const uint32_t twice = (x * 2) & 0xFFFF;
    // A remainder just short of a whole step counts as 10, which absorbs the truncation in g. For
    // t = 74 and g = 32767, 9 * 10 + 10 = 100, a tenth of a semitone.
    const uint32_t part = ((x * 2) & 0xFFF8) > 65000 ? 10 : uint32_t((uint64_t(twice) * 20649) >> 27);
    return int32_t((x >> 15) * 10 + part);
}

uint32_t address24(uint32_t value, uint8_t high) {
    return (value & 0xFFFFFF) | uint32_t(high) << 24;
}

}  // namespace

Sc55GateResult sc55_velocity_gate(uint32_t part, uint8_t key, uint8_t velocity, const Sc55VelocityGate& gate) {
    if (part >= 16 || key >= 128 || velocity >= 128) return {0, 0};
    if (velocity == 0) return {1, 0};
    if ((gate.offset & 0x80) != 0 || (gate.depth & 0x80) != 0) return {0, 0};
    uint32_t v = velocity;
    if (gate.depth == 0) {
        v = 1;
    } else if (gate.depth != 64) {
        // Depth 64 means unchanged velocity. Depth 32 with offset 64 turns 100 into 100 * 8256 /
        // 16384 = 50, and the sum of 178 below gives 50 again.
        v = v * (uint32_t(gate.depth) * 256 + gate.offset) / 16384;
    }
    const int32_t sum = int32_t(v) + 2 * (gate.offset & 0x7F);
    uint8_t out;
    if (gate.offset >= 64) {
        // Only offset 64 with a velocity scaled down to 0 gets here; below offset 64 the clamp
        // keeps at least 1.
        if (sum == 128) return {3, 0};
        out = uint8_t(std::min(sum - 128, 127));
    } else {
        out = uint8_t(std::clamp(sum - 128, 1, 127));
    }
    const bool exempt = ((gate.exempt_parts >> part) & 1) != 0;
    if (!exempt && (key < gate.key_low || key > gate.key_high)) return {4, out};
    return {5, out};
}

Sc55PartialChoice sc55_select_partials(uint8_t enables, uint8_t velocity, const Sc55Partial& partial1,
                                       const Sc55Partial& partial2, uint8_t base, bool soft,
                                       const std::array<std::array<uint8_t, 256>, 16>& curves) {
    Sc55PartialChoice out{};
    out.velocity = velocity;
    out.base = base;
    const Sc55Partial* partials[2] = {&partial1, &partial2};
    for (uint32_t i = 0; i < 2; ++i) {
        if (((enables >> i) & 1) == 0) continue;
        bool plays = false;
        const Sc55PartialLevels levels = partialLevels(*partials[i], velocity, base, soft, curves, plays);
        if (!plays) continue;
        out.partials[i] = levels;
        out.enables |= uint8_t(1u << i);
        ++out.count;
        // Both partials start from the caller's base; the result keeps that of the last one that
        // plays.
        out.base = levels.base;
    }
    return out;
}

Sc55KeyPitch sc55_key_follow_pitch(uint8_t a, uint8_t b, uint8_t c, const Sc55Partial& partial,
                                   const std::array<uint8_t, 12>& scale) {
    const uint8_t f = partial.raw[13];
    const uint32_t e = uint32_t(std::abs(int32_t(f) - 64));
    if (e > 20 || b >= 128) return {0, 0, false};
    const int32_t base = clampKey(int32_t(a) + partial.raw[10] - 64);
    // Key follow is centred on 64: a distance of 10 moves one semitone per key and 20 moves two.
    // The division truncates, so products fall slightly short of whole semitones.
    const uint32_t g = e == 0 ? 0 : (e * 65536 - 1) / 20;
    const uint64_t h = uint64_t(std::abs(int32_t(b) - 60)) * g * 2;
    int32_t semis = int32_t(h >> 16);
    const uint32_t frac = uint32_t(h & 0xFFFF);
    int32_t fraction = 0;
    // Makes up for that shortfall: f = 74 and b = 72 give 11 semitones and a remainder of 65512,
    // which becomes 12.
    if (frac >= 65000) {
        ++semis;
    } else {
        fraction = int32_t((uint64_t(frac) * 999 * 67662255) >> 42);
    }
    // The move is downwards, so it is rewritten as a lower semitone plus a positive fraction. A
    // zero fraction becomes 1000 here, which the loop below carries back into the key.
    if ((f < 64) != (b < 60)) {
        fraction = 1000 - fraction;
        semis = -(semis + 1);
    }
    int32_t key = base - int32_t(b) + 60 + semis;
    const uint8_t t = scale[c % 12];
    if (t >= 128) return {0, 0, false};
    if (f != 0 && t != 64) {
        const int32_t move = scaleMove(t, g);
        fraction += (f < 64) != (t < 64) ? -move : move;
    }
    while (fraction < 0) {
        fraction += 1000;
        --key;
    }
    while (fraction >= 1000) {
        fraction -= 1000;
        ++key;
    }
    // A pitch beyond either end lands exactly on key 0 or 127, without its fraction.
    return {clampKey(key), uint16_t(key < 0 || key > 127 ? 0 : fraction), true};
}

const Sc55Sample* sc55_find_sample(const Sc55SampleBank& bank, uint16_t id) {
    // The binary search needs the bank's samples sorted by ascending id. The result points into
    // the bank, so it must not outlive it.
    const auto at = std::lower_bound(bank.samples.begin(), bank.samples.end(), id,
                                     [](const Sc55Sample& s, uint16_t wanted) { return s.id < wanted; });
    return at != bank.samples.end() && at->id == id ? &*at : nullptr;
}

Sc55KeyedPartial sc55_partial_setup_keyed(const Sc55Partial& partial, uint8_t a, uint8_t key, uint8_t portamento_key,
                                          const std::array<uint8_t, 12>& scale, const Sc55SampleBank& bank) {
    Sc55KeyedPartial out{};
    if (!partial.present) return out;
    out.pitch = sc55_key_follow_pitch(a, key, key, partial, scale);
    if (!out.pitch.valid) return out;
    uint8_t zone = out.pitch.key;
    // A glide from above chooses the zone by its starting key, the highest pitch it reaches; 0xFF
    // means no glide.
    if (portamento_key < 128 && portamento_key > zone) zone = portamento_key;
    out.zone_key = clampKey(int32_t(zone) + 64 - partial.raw[1]);
    const uint16_t group = uint16_t(partial.raw[2] << 8 | partial.raw[3]);
    const Sc55GroupSample found = sc55_find_group_sample(bank, group, out.zone_key);
    if (!found.found) return out;
    out.sample_id = found.sample_id;
    // A silent zone is a valid result with no addresses, so callers must check `silent`
    // separately, as the legato start does.
    if ((found.sample_id & kSc55SilentZone) != 0) {
        out.silent = true;
        out.valid = true;
        return out;
    }
    const Sc55Sample* sample = sc55_find_sample(bank, found.sample_id);
    if (sample == nullptr) return out;
    const std::array<uint8_t, 16>& d = sample->descriptor;
    const uint32_t base = uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
    // The end and loop lengths are 20 bits wide, with their top four bits in the two halves of
    // extension[0]. The loop is measured back from the end: an end of 0x28000 and a length of
    // 0x1000 give a loop start of 0x27000.
    const uint32_t end = base + (uint32_t(d[6]) << 8 | d[7] | uint32_t(sample->extension[0] & 15) << 16);
    const uint32_t loopLength = uint32_t(d[8]) << 8 | d[9] | uint32_t(sample->extension[0] >> 4) << 16;
    out.start = address24(base + (uint32_t(d[4]) << 8 | d[5]), sample->extension[1]);
    out.end = address24(end, sample->extension[1]);
    out.loop_start = address24(end - loopLength, sample->extension[1]);
    out.valid = true;
    return out;
}
