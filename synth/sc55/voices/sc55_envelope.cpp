/*
 * Works out envelope levels and ramp control words, and scales controller modulation, in integer
 * arithmetic whose shifts, truncations and saturation are part of the result. At note-on
 * sc55_tva_env_start checks the settings, derives the key bias, stage levels and time factors, and
 * then runs the first step through sc55_env_segment. That function turns a duration and elapsed
 * time into a position and a level, and encodes the way there with sc55_rate_code. Later steps
 * pass the returned position back in, since its high half carries time left over from a finished
 * segment. sc55_linear_segment keeps the same kind of state inside its struct. No function holds
 * state between calls; the tables are constant.
 */
#include "synth/sc55/voices/sc55_envelope.hpp"

#include <algorithm>
#include <cstdlib>

// Doubles about every 16 entries. There are 257 entries so that interpolation can read i + 1 at i
// = 255, and the last two are equal so that the slope there is 0.
const std::array<uint16_t, 257> sc55_exp_curve = {
    1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,
    1,     1,     1,     1,     1,     1,     2,     2,     2,     2,     2,     2,     2,     3,     3,     3,
    3,     3,     3,     4,     4,     4,     4,     4,     5,     5,     5,     5,     6,     6,     6,     7,
    7,     7,     8,     8,     9,     9,     9,     10,    10,    11,    11,    12,    13,    13,    14,    14,
    15,    16,    17,    17,    18,    19,    20,    21,    22,    23,    24,    25,    26,    27,    29,    30,
    31,    33,    34,    36,    38,    39,    41,    43,    45,    47,    49,    51,    54,    56,    59,    61,
    64,    67,    70,    73,    76,    80,    83,    87,    91,    95,    99,    104,   109,   114,   119,   124,
    129,   135,   141,   148,   154,   161,   168,   176,   184,   192,   201,   209,   219,   229,   239,   249,
    261,   272,   284,   297,   310,   324,   339,   354,   370,   386,   403,   421,   440,   460,   480,   501,
    524,   547,   571,   597,   623,   651,   680,   710,   742,   775,   810,   846,   883,   923,   964,   1006,
    1051,  1098,  1147,  1198,  1251,  1307,  1365,  1426,  1489,  1555,  1624,  1697,  1772,  1851,  1933,  2019,
    2109,  2203,  2301,  2403,  2510,  2622,  2738,  2860,  2987,  3120,  3259,  3404,  3555,  3713,  3878,  4051,
    4231,  4419,  4615,  4821,  5035,  5259,  5493,  5737,  5992,  6258,  6536,  6827,  7131,  7448,  7779,  8124,
    8486,  8863,  9257,  9668,  10098, 10547, 11016, 11506, 12017, 12551, 13109, 13692, 14301, 14937, 15601, 16294,
    17019, 17775, 18565, 19391, 20252, 21153, 22093, 23075, 24101, 25172, 26291, 27460, 28681, 29956, 31287, 32678,
    34131, 35648, 37233, 38888, 40616, 42422, 44307, 46277, 48334, 50483, 52727, 55071, 57519, 60075, 62746, 65535,
    65535,
};

namespace {

// Indexed by the shifts sc55_rate_code has left, so a larger difference, which needs fewer shifts,
// gets a higher base.
constexpr std::array<uint8_t, 12> kRateExponent = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 255};
// Starting shift count for durations 1 to 8. Shorter segments get a larger count and so a faster
// rate code for the same distance.
constexpr std::array<uint8_t, 8> kShortSegmentShift = {10, 9, 9, 8, 8, 8, 7, 7};

// Saturation starts at 0xFF0000, not at the 16-bit limit: 0xFEFFFF gives 0xFEFF, while 0xFF0000
// already gives 0xFFFF. Results from 0xFF00 to 0xFFFE therefore never occur.
uint32_t sat16(uint32_t x) {
    return x >= 0xFF0000 ? 0xFFFF : x >> 8;
}

// Turns the distance from the neutral 64 into a fraction of 128: 64 gives 0, 74 gives 64, and both
// 44 and 84 give 128. The sign is lost here, so callers must look at s themselves.
uint32_t sensitivity(uint8_t s) {
    return (uint32_t(std::abs(int32_t(s) - 64)) * 128 + 8) / 20;
}

bool validSensitivity(uint8_t s) {
    return s >= 44 && s <= 84;
}

// Level at progress p, with the target byte returned exactly once the low half reaches 0xFFFF.
// Start and target are bytes, and the result has 8 more fractional bits.
uint16_t segmentLevel(uint32_t p, uint8_t start, uint8_t target, bool exponential) {
    const uint32_t v = p & 0xFFFF;
    if (v >= 0xFFFF) return uint16_t(target << 8);
    const uint32_t w = uint32_t(start) << 8;
    const uint32_t m = uint32_t(target) << 8;
    if (exponential) {
        // Reads the curve backwards, so a falls from near 65535 to 1 as progress rises: the level
        // moves fast at first and then settles. From 100 to 0 at progress 0x8000, i is 127, a is
        // 249 + (12 x 255 >> 8) = 260, and the level is 100 x 260 >> 8 = 101 out of 25600.
        const uint32_t i = (v >> 8) ^ 0xFF;
        const uint32_t slope = uint32_t(uint16_t(sc55_exp_curve[i + 1] - sc55_exp_curve[i]));
        const uint32_t a = sc55_exp_curve[i] + ((slope * (~p & 0xFF)) >> 8);
        if (m < w) return uint16_t(m + ((uint32_t(start - target) & 0xFF) * a >> 8));
        return uint16_t(w + ((uint32_t(target - start) & 0xFF) * (~a & 0xFFFF) >> 8));
    }
    if (m < w) return uint16_t(w - (v * (w - m) >> 16));
    return uint16_t(w + (v * (m - w) >> 16));
}

// Builds a control word with the target in the high byte and the rate code in the low byte.
// Differences below 16 yield code 0 and are answered with 0xFF00, which leaves the ramp alone.
uint16_t segmentControl(uint16_t level, uint16_t ramp_level) {
    if (ramp_level == level) return 0xFF00;
    uint32_t t = level >> 8;
    uint32_t difference;
    if (level < ramp_level) {
        difference = uint32_t(ramp_level - level);
    } else {
        difference = uint32_t(level - ramp_level);
        // A rise within one high byte would otherwise aim at or below the present ramp level. With
        // the ramp at 0x4010 and a level of 0x4080 the target becomes 0x41, and the difference
        // 0x70 gives code 4, so the word is 0x4104.
        if ((ramp_level ^ level) < 256) t = level < 0xFF00 ? t + 1 : 255;
    }
    const uint8_t code = sc55_rate_code(uint16_t(difference), 7);
    return code != 0 ? uint16_t(t << 8 | code) : uint16_t(0xFF00);
}

uint16_t shortSegmentControl(uint32_t duration, uint8_t target, uint16_t ramp_level) {
    const uint32_t m = uint32_t(target) << 8;
    // Must come before the table lookup, which uses duration - 1 as its index. Durations above 8
    // would read past the table, so callers have to keep to 0..8.
    if (duration == 0) return uint16_t(m | 0xAF);
    if (ramp_level == m) return 0xFF00;
    uint32_t c = m;
    uint32_t difference;
    if (ramp_level > m) {
        difference = ramp_level - m;
    } else {
        difference = m - ramp_level;
        if ((ramp_level ^ m) < 256) c = target == 255 ? 0xFF00 : m + 256;
    }
    const uint8_t code = sc55_rate_code(uint16_t(difference), kShortSegmentShift[duration - 1]);
    return code != 0 ? uint16_t(c | code) : uint16_t(0xFF00);
}

// The binary search relies on the bank's samples being sorted by ascending id.
bool hasSample(const Sc55SampleBank& bank, uint16_t id) {
    const auto at = std::lower_bound(bank.samples.begin(), bank.samples.end(), id,
                                     [](const Sc55Sample& s, uint16_t wanted) { return s.id < wanted; });
    return at != bank.samples.end() && at->id == id;
}

// Dereferences the search result unchecked, so hasSample must have returned true for the same id.
const Sc55Sample& sampleOf(const Sc55SampleBank& bank, uint16_t id) {
    return *std::lower_bound(bank.samples.begin(), bank.samples.end(), id,
                             [](const Sc55Sample& s, uint16_t wanted) { return s.id < wanted; });
}

// The level bias of the key: the starting level before velocity and levels take their share.
bool biasLevel(const Sc55Partial& partial, uint8_t key, const Sc55SoundTables& t, uint32_t& level) {
    const uint8_t b = partial.raw[69];
    const uint8_t c = partial.raw[70];
    const uint8_t s = partial.raw[71];
    if (!validSensitivity(s) || c > 15 || b >= 128) return false;
    const uint8_t d = t.attenuation_curve[b];
    const uint8_t x = t.bias_key_curves[c][key];
    // How far the key's curve byte lies from the neutral 128, scaled by the sensitivity. For x =
    // 192 and s = 84 it is 64 x 128 >> 7 = 64.
    const uint32_t index = ((x >= 128 ? x - 128u : 128u - x) * sensitivity(s) >> 7) & 0xFFFFFF;
    if (index >= t.bias_curve.size()) return false;
    const int32_t y = t.bias_curve[index];
    // A sensitivity below 64 reverses the direction of the bias: with x = 192 the curve value is
    // added at s = 84 and subtracted at s = 44. The clamp that follows keeps the level at 1 or
    // more.
    const int32_t biased = ((s < 64) != (x >= 128) ? y : -y) + (d == 255 ? 1 : 255 - d);
    level = uint32_t(std::clamp(biased, 1, 255));
    return true;
}

bool keyFactor(uint8_t curve, uint8_t s, uint8_t key, const Sc55SoundTables& t, uint16_t& factor) {
    return curve <= 31 && sc55_key_time_factor(t.key_curves[curve][key], s, t.follow_factor, factor);
}

bool levels(const Sc55Instrument& instrument, const Sc55Partial& partial, const Sc55Sample& sample, uint8_t velocity,
            const Sc55SoundTables& t, uint32_t level, std::array<uint8_t, 4>& out) {
    const uint8_t sampleLevel = sample.descriptor[0];
    const uint8_t instrumentLevel = instrument.common[0];
    if (velocity >= 128 || sampleLevel >= 128 || instrumentLevel >= 128) return false;
    for (size_t n = 0; n < 4; ++n) {
        if (partial.raw[74 + n] >= 128) return false;
    }
    const auto& a = t.attenuation_curve;
    // Each attenuation is taken off in turn, and the level stops at 1 instead of wrapping. A level
    // of 200 with attenuations 50, 30 and 20 leaves 100; just the separate cut of a stage below
    // can bring the index down to 0.
    for (uint8_t byte : {velocity, sampleLevel, instrumentLevel}) level = a[byte] < level ? level - a[byte] : 1;
    for (size_t n = 0; n < 4; ++n) {
        const uint8_t cut = a[partial.raw[74 + n]];
        out[n] = t.amplitude_curve[level > cut ? level - cut : 0];
    }
    return true;
}

// Overwrites levels[3], so it must run after levels(). A raw0 of 128 or more leaves rate 0
// together with total 0, a pair the other paths don't produce.
void startDelay(uint8_t raw0, const Sc55SoundTables& t, Sc55TvaEnvelope& e) {
    e.delay_rate = 0;
    e.delay_total = 0xFFFF;
    if (raw0 >= 128) {
        e.levels[3] = 0;
        e.delay_total = 0;
        return;
    }
    const uint32_t l = uint32_t(uint16_t(t.env_time_table[raw0] + 4));
    // Rate is progress per 8 units of time: a table time of 796 gives l = 800 and 0xFFFF / 100 =
    // 655. Below 8 the quotient l / 8 would be 0, so that case keeps the immediate start set
    // above.
    if (l >= 8) {
        e.delay_rate = uint16_t(0xFFFF / (l / 8));
        e.levels[3] = 0;
        e.delay_total = 0;
    }
}

}  // namespace

bool sc55_key_time_factor(uint8_t x, uint8_t s, const std::array<uint16_t, 256>& follow_factor, uint16_t& factor) {
    if (!validSensitivity(s)) return false;
    if (s == 64) {
        factor = 256;
        return true;
    }
    // A sensitivity below 64 mirrors the curve byte around 128, so 192 becomes 64. Zero has no
    // mirror image within a byte and is mapped to 255.
    const uint8_t e = s >= 64 ? x : (x != 0 ? uint8_t(-x) : uint8_t(255));
    if (e == 128) {
        factor = 256;
        return true;
    }
    // Moves the table index away from 128 in proportion to the sensitivity. With x = 192, s = 74
    // gives 64 x 64 >> 7 = 32 and index 160, while s = 54 gives index 96.
    const uint32_t j = ((e >= 128 ? e - 128u : 128u - e) * sensitivity(s) >> 7) & 0xFFFFFF;
    const int32_t index = 128 + (e >= 128 ? int32_t(j) : -int32_t(j));
    if (index < 0 || index > 255) return false;
    factor = follow_factor[size_t(index)];
    return true;
}

bool sc55_velocity_time_factor(uint8_t s, uint8_t velocity, uint16_t& factor) {
    if (!validSensitivity(s)) return false;
    if (s == 64) {
        factor = 256;
        return true;
    }
    const uint32_t x = (127u - velocity) * sensitivity(s);
    if (s < 64) {
        // At velocity 64 and s = 54, x is 63 x 64 = 4032 and the factor is 4096 x 2064 >> 16 =
        // 129, about half the time. The floor of 4 also keeps 8128 - x from wrapping when x is
        // larger.
        factor = uint16_t(x >= 8001 ? 4 : ((8128 - x) * 2064) >> 16);
        return true;
    }
    const uint32_t y = (8128 - x) & 0xFFFF;
    // 0x1FC000 is 8128 x 256, so velocity 127 gives exactly 256. At velocity 64 and s = 74, y is
    // 4096 and the factor 508. Below 32 the quotient would exceed 16 bits or divide by zero, hence
    // the fixed maximum.
    factor = uint16_t(y < 32 ? 0xFFFF : 0x1FC000 / y);
    return true;
}

uint32_t sc55_sat16(uint32_t x) {
    return sat16(x);
}

// Packs a difference into a small floating-point code. It is shifted left until bit 15 is set or
// count runs out; the shifts left over choose the base, and the next five bits are rounded to
// four. For 0x5000 and count 7, one shift gives 0xA000 with 6 left, so the code is 96 | 4 = 100.
uint8_t sc55_rate_code(uint16_t difference, uint32_t count) {
    bool found = false;
    while (true) {
        if (difference & 0x8000) {
            found = true;
            break;
        }
        if (count == 0) break;
        --count;
        difference = uint16_t(difference << 1);
    }
    if (found) return uint8_t(kRateExponent[std::min<uint32_t>(count, 11)] | ((((difference >> 10) & 0x1F) + 1) >> 1));
    // The top bit was never reached, so the code has no base and holds just the rounded upper
    // bits. It can be 0, which callers treat as too small a move.
    return uint8_t((((difference >> 11) & 0x0F) + 1) >> 1);
}

Sc55SegmentResult sc55_env_segment(uint32_t duration, uint32_t elapsed, uint32_t position, uint8_t start_level,
                                   uint8_t target_level, bool exponential, uint16_t ramp_level) {
    // Completes at once and keeps the leftover time in the high half of position. It also keeps
    // step below 0x10000 in the code after it, so the 32-bit product can't overflow.
    if (duration <= 8) {
        return {position | 0xFFFF, uint16_t(target_level << 8), shortSegmentControl(duration, target_level, ramp_level),
                1};
    }
    const uint32_t step = 0x80000 / duration;
    uint32_t p = step * ((elapsed + (position >> 16)) & 0xFFFF) + (position & 0xFFFF);
    // Time past the end is converted back into elapsed units for the next segment. With duration
    // 800, step is 655; elapsed 103 gives 67465, which is 1930 too far, so 1930 / 655 = 2 units
    // are carried and the position is 0x2FFFF.
    if (p > 0xFFFF) p = (((p - 0xFFFF) / step) << 16) | 0xFFFF;
    const uint16_t level = segmentLevel(p, start_level, target_level, exponential);
    return {p, level, segmentControl(level, ramp_level), 1};
}

// Each early return leaves valid false, possibly with part of the envelope already written, so the
// envelope may be used only when valid is true.
Sc55TvaStart sc55_tva_env_start(const Sc55Instrument& instrument, uint32_t partial_index, uint16_t sample_id,
                                uint8_t key, uint8_t velocity, uint8_t attack_offset, const Sc55SoundData& data) {
    Sc55TvaStart out{};
    const Sc55SoundTables& t = data.tables;
    if (partial_index > 1 || key >= 128 || (sample_id & 0x8000) != 0 || !hasSample(data.sample_bank, sample_id)) {
        return out;
    }
    const Sc55Partial& partial = instrument.partials[partial_index];
    if (!partial.present) return out;
    const std::array<uint8_t, 92>& raw = partial.raw;
    Sc55TvaEnvelope& e = out.envelope;
    uint32_t level = 0;
    if (!biasLevel(partial, key, t, level)) return out;
    // The two key factors use separate halves of the curve table: raw[85] picks from curves 0 to
    // 15 and raw[86] from 16 to 31.
    if (raw[85] > 15 || raw[86] > 15 || !keyFactor(raw[85], raw[87], key, t, e.key_factor[0]) ||
        !keyFactor(uint8_t(16 + raw[86]), raw[88], key, t, e.key_factor[1])) {
        return out;
    }
    if (!levels(instrument, partial, sampleOf(data.sample_bank, sample_id), velocity, t, level, e.levels)) return out;
    if (!sc55_velocity_time_factor(raw[89], velocity, e.velocity_factor[0]) ||
        !sc55_velocity_time_factor(raw[90], velocity, e.velocity_factor[1])) {
        return out;
    }
    for (size_t n = 0; n < 5; ++n) e.times[n] = uint16_t((raw[78 + n] & 0x7F) | (raw[78 + n] < 128 ? 0x400 : 0));
    if (attack_offset >= 128) return out;
    // An attack offset of 64 is neutral and each step counts double: time 40 with offset 74 gives
    // 40 + 148 - 128 = 60. The clamp keeps the index inside the 128-entry time table.
    const int32_t index = std::clamp(int32_t(e.times[0] & 0xFF) + 2 * attack_offset - 128, 0, 127);
    const uint32_t duration =
        sat16(sat16(uint32_t(t.env_time_table[size_t(index)]) * e.key_factor[0]) * e.velocity_factor[0]);
    startDelay(raw[0], t, e);
    const Sc55SegmentResult first = sc55_env_segment(duration, 1, 0, 0, e.levels[0], (e.times[0] & 0x400) != 0, 0);
    e.segment = 1;
    e.position = first.position;
    e.level = first.level;
    e.segment_time = e.times[0];
    e.start_level = 0;
    e.target_level = e.levels[0];
    // Rate code 0xAF is replaced by 0xBA for the first segment, with the target byte kept. A
    // duration of 0 always takes this path.
    e.control = (first.control & 0xFF) == 0xAF ? uint16_t((first.control & 0xFF00) | 0xBA) : first.control;
    out.valid = true;
    return out;
}

// Advances the segment in place and returns true once it has a value. The checks come before the
// first write, so a false return leaves the segment as it was.
bool sc55_linear_segment(Sc55LinearSegment& s, uint32_t kind, const Sc55TimeFactors& f,
                         const std::array<uint16_t, 128>& time_table, uint32_t elapsed) {
    if (kind > 2) return false;
    // Kind 0 takes its time offset only when it is enabled and otherwise uses the neutral 64,
    // while kinds 1 and 2 always apply theirs. Kind 2 alone uses the second key factor, and kind 0
    // alone the first velocity factor.
    const uint8_t offset = kind == 0 ? (f.offset_enable != 0 ? f.time_offset[0] : 64) : f.time_offset[kind];
    const uint16_t a = kind == 2 ? f.key_factor[1] : f.key_factor[0];
    const uint16_t b = kind == 0 ? f.velocity_factor[0] : f.velocity_factor[1];
    if (s.time >= 128 || offset >= 128) return false;
    const int32_t index = std::clamp(int32_t(s.time) + 2 * offset - 128, 0, 127);
    const uint32_t d = sat16(sat16(uint32_t(time_table[size_t(index)]) * a) * b);
    if (d <= 8) {
        s.position = 0xFFFF;
        s.step = uint16_t(d);
        s.value = s.target;
        return true;
    }
    s.step = 8;
    const uint32_t r = 0x80000 / d;
    const uint32_t p = r * ((elapsed + s.carry) & 0xFFFF) + s.position;
    // Leftover time is used once: it is already part of p, so keeping it would count it again on
    // the next call.
    s.carry = 0;
    if (p >= 0x10000) {
        s.position = 0xFFFF;
        s.carry = uint16_t((p - 0xFFFF) / r);
        s.value = s.target;
        return true;
    }
    s.position = uint16_t(p);
    uint32_t distance = uint32_t(std::abs(int32_t(s.target) - int32_t(s.start)));
    // A move between a negative and a non-negative value covers at most 0x7FFF before completion,
    // and the branches above set the exact target. From -20000 to 20000 at position 0x8000, the
    // move is 16383 and the value -3617.
    if ((s.start < 0) != (s.target < 0)) distance = std::min<uint32_t>(distance, 0x7FFF);
    const int32_t moved = int32_t((p * distance) >> 16);
    s.value = int16_t(s.target >= s.start ? s.start + moved : s.start - moved);
    return true;
}

Sc55ControllerAmount sc55_controller_amount(uint32_t destination, uint8_t depth, uint8_t value,
                                            const std::array<int16_t, 5>& sources) {
    struct Scale {
        uint32_t k;
        uint32_t limit;
        uint32_t pre;
        uint32_t post;
    };
    static constexpr std::array<Scale, 11> kScales = {{{64504, 3048, 0, 3},
                                                       {50332, 4000, 1, 3},
                                                       {33293, 4000, 1, 4},
                                                       {42951, 4000, 1, 1},
                                                       {48762, 4032, 2, 1},
                                                       {49933, 4032, 2, 1},
                                                       {33029, 4032, 2, 4},
                                                       {42951, 4000, 1, 1},
                                                       {48762, 4032, 2, 1},
                                                       {49933, 4032, 2, 1},
                                                       {33029, 4032, 2, 4}}};
    if (destination > 10) return {};
    const Scale& sc = kScales[destination];
    const bool bipolar = destination < 4 || destination == 7;
    // Bipolar destinations measure depth from 64 and the others from 0. The sign is applied after
    // the shift below, so depths equally far above and below 64 give amounts of equal size.
    const uint32_t c = bipolar ? uint32_t(std::abs(int32_t(depth) - 64)) : depth;
    const bool negative = bipolar && depth < 64;
    const int32_t t = int32_t((c * value) >> sc.pre);
    int32_t sum = negative ? -t : t;
    for (int16_t s : sources) sum += s;
    const int16_t h = int16_t(uint16_t(sum));
    const uint32_t v = uint16_t(std::abs(int32_t(h)));
    // Limiting before the shift keeps the operand within 16 bits and the scaled amount within
    // int16_t. For destination 0, depth 88, value 127 and zero sources, 24 x 127 = 3048 becomes
    // 24384, and 24384 x 64504 >> 16 gives 24000.
    const uint32_t r = ((std::min(v, sc.limit) << sc.post) & 0xFFFE) * sc.k;
    Sc55ControllerAmount out;
    out.amount = int16_t(h < 0 ? -int32_t(r >> 16) : int32_t(r >> 16));
    out.raw = uint16_t(r);
    out.overflow = r >= 0x10000 && h < 0;
    // Follows the path taken, with one unit for each shift position and fixed extras for the sign
    // and limit cases. The example above costs 12 + 2 + 3 + 1 = 18, the last 1 because 3048
    // reaches the limit.
    out.cost = 12 + 3 * negative + 2 * bipolar + int32_t(sc.pre + sc.post) + 3 * (h < 0) + (sc.limit <= v);
    return out;
}

Sc55ControllerAmounts sc55_controller_amounts(uint8_t poly_pressure, const std::array<uint8_t, 11>& paf_depths,
                                              const std::array<std::array<int16_t, 11>, 5>& part_amounts) {
    // Output slot -> GS destination.
    static constexpr std::array<uint32_t, 11> kDestination = {0, 1, 2, 3, 7, 6, 10, 5, 9, 4, 8};
    Sc55ControllerAmounts out{};
    for (size_t i = 0; i < out.size(); ++i) {
        // Depths and part amounts are both indexed by destination, and just the output uses slot
        // order. Slot 4, for example, reads entry 7 of each input.
        const uint32_t d = kDestination[i];
        const std::array<int16_t, 5> sources = {part_amounts[0][d], part_amounts[1][d], part_amounts[2][d],
                                                part_amounts[3][d], part_amounts[4][d]};
        out[i] = sc55_controller_amount(d, paf_depths[d], poly_pressure, sources).amount;
    }
    return out;
}
