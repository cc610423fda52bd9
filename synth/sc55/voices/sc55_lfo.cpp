/*
 * Runs the voices' two LFOs, where a voice either advances its own or copies the running state of
 * a matching voice. A setup call looks for a partner when the shape byte asks for one; otherwise
 * it initialises the LFO and ticks it once. The step calls then copy from the partner while it
 * still matches, or cut the link and tick. sc55_lfo_tick takes the delay, the fade and the rate in
 * that order and hands the phase step to sc55_lfo_shape. LFO1 keeps its links inside Sc55Lfo, LFO2
 * in a separate source array.
 */
#include "synth/sc55/voices/sc55_lfo.hpp"

#include <algorithm>
#include <cstdlib>

#include "synth/sc55/generator/sc55_generator.hpp"

namespace {

constexpr uint32_t kMaxRate = 10486;

// The sign bit turns the offset round as well: with offset 70, depth 20 reads curve entry 32 when
// positive and entry 8 when negative. Offset 64 is neutral.
int16_t signedDepth(const Sc55LfoTables& t, uint8_t depth, uint8_t depth_offset) {
    const int32_t magnitude = depth & 0x7F;
    const bool negative = (depth & 0x80) != 0;
    const int32_t index =
        std::clamp(negative ? magnitude + 128 - 2 * depth_offset : magnitude + 2 * depth_offset - 128, 0, 127);
    const int16_t value = int16_t(t.depth_curve[size_t(index)]);
    return negative ? int16_t(-value) : value;
}

// Scaling the size and then restoring the sign rounds both signs towards zero. Even at f 0xFFFF a
// depth of 1000 gives 999, so callers that want the full depth take it directly.
int16_t faded(uint32_t f, int16_t depth) {
    const int32_t magnitude = int32_t((f * uint32_t(std::abs(int32_t(depth)))) >> 16);
    return int16_t(depth < 0 ? -magnitude : magnitude);
}

void sine(Sc55Lfo& lfo, uint32_t step, std::span<const uint8_t> table) {
    lfo.phase = uint16_t(lfo.phase + step);
    // The first half of the cycle reads the table backwards, the second forwards and negated.
    // Phase 0 gives e 0x8000 and reads entries 128 and 129, hence a table of 130.
    const uint32_t e = lfo.phase < 0x8000 ? 0x8000u - lfo.phase : lfo.phase & 0x7FFFu;
    const uint32_t i = e >> 8;
    const uint32_t f =
        (uint32_t((int32_t(table[i + 1]) - table[i]) * int32_t(e & 0xFF) + table[i] * 256) & 0xFFFF) >> 1;
    lfo.output = int16_t(lfo.phase <= 0x8000 ? int32_t(f) : -int32_t(f));
}

void triangle(Sc55Lfo& lfo, uint32_t step) {
    lfo.phase = uint16_t(lfo.phase + step);
    const int32_t c = int16_t(lfo.phase);
    if (c == -32768) {
        lfo.output = 0;
        return;
    }
    const int32_t d = c < 0 ? (c + 0x8000) & 0xFFFF : 0x8000 - c;
    // The peak at phase 0x4000 would come out as 0x8000, which int16_t cannot hold, so it is set
    // by hand. On the way up, phase 0x2000 gives d 0x6000, e 0x2000 and output 16384.
    if (d == 0x4000) {
        lfo.output = c >= 0 ? 32767 : 0;
        return;
    }
    const int32_t e = std::abs(d - 0x4000);
    lfo.output = int16_t(c >= 0 ? 0x8000 - 2 * e : 2 * e);
}

void random(Sc55Lfo& lfo, uint8_t shape, uint32_t step, const Sc55Generator& generator) {
    // The phase advances by twice the step, so a new value is drawn about twice in the time
    // another shape takes for one cycle.
    const uint32_t s = lfo.phase + 2 * (step & 0x7FFF);
    if (step >= 0x8000 || s >= 0x10000) lfo.held = int16_t(generator.noise);
    lfo.phase = uint16_t(s);
    if (shape == 4) {
        lfo.output = lfo.held;
        return;
    }
    const int32_t e = lfo.smoothed;
    const int32_t f = lfo.held;
    // The slide is at most 80 per call, however large the step: from 0 to 200 takes three calls.
    lfo.smoothed = int16_t(e < f ? std::min(e + 80, f) : std::max(e - 80, f));
    lfo.output = lfo.smoothed;
}

// The sharing candidate for `voice`: voices 127 down, the first with a matching identity.
int32_t findShare(const Sc55LfoSet& set, uint32_t voice) {
    const Sc55Lfo& own = set[voice];
    for (int32_t v = 127; v >= 0; --v) {
        const Sc55Lfo& other = set[size_t(v)];
        if (uint32_t(v) == voice || other.stage > 12 || other.part != own.part || other.group != own.group) continue;
        if (other.instrument == own.instrument) return v;
    }
    return -1;
}

constexpr uint16_t kLastSharingStage = 12;  // release; later codes are damps or the end
// One above the last voice index, so it cannot be mistaken for a link.
constexpr uint8_t kOwn = 128;

// Tested again at each step, since the partner's slot may have passed its release or taken another
// identity after the link was made.
bool canShareFrom(const Sc55Lfo& partner, const Sc55Lfo& own) {
    return partner.stage <= kLastSharingStage && partner.instrument == own.instrument && partner.group == own.group &&
           partner.part == own.part;
}

// The running state of `from`, with this voice's own depths faded in as far as the partner's fade has come.
void copyRunning(Sc55Lfo& lfo, const Sc55Lfo& from, int16_t own_depth) {
    lfo.delay_position = from.delay_position;
    lfo.fade_position = from.fade_position;
    lfo.rate_offset = from.rate_offset;
    lfo.phase = from.phase;
    lfo.held = from.held;
    lfo.smoothed = from.smoothed;
    lfo.output = from.output;
    lfo.depth[2] = own_depth;
    lfo.current = {};
    // While the delay runs, the current depths stay at the zeros just written. Later they are
    // derived from this voice's depths, not copied, since the partner's may differ.
    if (lfo.delay_position != 0xFFFF) return;
    const uint32_t f = lfo.fade_position;
    for (size_t i = 0; i < 2; ++i) lfo.current[i] = f == 0xFFFF ? lfo.depth[i] : faded(f, lfo.depth[i]);
    lfo.current[2] = faded(f, lfo.depth[2]);
}

// `voice` leaves its partner and owns its LFO1; whoever shared the partner follows `voice` from now on.
void unshareLfo1(Sc55LfoSet& set, uint32_t voice) {
    const uint8_t partner = set[voice].share_state;
    set[voice].share_state = kOwn;
    set[voice].share_flag = 0;
    for (Sc55Lfo& other : set) {
        if (other.share_flag != 0 && other.share_state == partner) other.share_state = uint8_t(voice);
    }
}

// source[voice] must hold a voice index here: with kOwn the loop would relink every voice that
// runs on its own. sc55_lfo2_step checks this before the call.
void unshareLfo2(Sc55LfoSet& set, std::array<uint8_t, 128>& source, uint32_t voice) {
    const uint8_t partner = source[voice];
    source[voice] = kOwn;
    set[voice].shared = 0;
    for (uint8_t& s : source) {
        if (s == partner) s = uint8_t(voice);
    }
}

}  // namespace

uint8_t sc55_lfo_shape_of(uint8_t shape_byte) {
    const uint8_t code = shape_byte & 0x0F;
    if (code <= 3) return code;
    if (code >= 8 && code <= 10) return uint8_t(code - 4);
    return 0;
}

bool sc55_lfo_shape(Sc55Lfo& lfo, uint8_t shape, uint32_t step, std::span<const uint8_t> sine_table,
                    const Sc55Generator& generator) {
    switch (shape) {
        case 0:
            sine(lfo, step, sine_table);
            return true;
        case 1:
            lfo.phase = uint16_t(lfo.phase + step);
            lfo.output = lfo.phase < 0x8000 ? 32767 : -32767;
            return true;
        case 2:
            lfo.phase = uint16_t(lfo.phase + step);
            // Flipping the top bit maps phase 0 to -32768 and 0xFFFF to 32767, a rising ramp.
            lfo.output = int16_t(lfo.phase ^ 0x8000);
            return true;
        case 3:
            triangle(lfo, step);
            return true;
        case 4:
        case 5:
        case 6:
            random(lfo, shape, step, generator);
            return true;
        default:
            return false;
    }
}

bool sc55_lfo_tick(Sc55Lfo& lfo, uint32_t ticks, const Sc55LfoTables& t, const Sc55Generator& generator) {
    if (lfo.shape > 6) return false;
    const uint32_t d = ticks * lfo.delay_rate + lfo.delay_position;
    lfo.delay_position = uint16_t(std::min<uint32_t>(d, 0xFFFF));
    // The call that ends the delay also advances the fade by its full tick count. Before that the
    // current depths are left untouched.
    if (d > 0xFFFE) {
        if (lfo.fade_position == 0xFFFF) {
            lfo.current = lfo.depth;
        } else {
            const uint32_t f = std::min<uint32_t>(lfo.fade_position + ticks * lfo.fade_rate, 0xFFFF);
            lfo.fade_position = uint16_t(f);
            for (size_t i = 0; i < 3; ++i) lfo.current[i] = faded(f, lfo.depth[i]);
        }
    }
    uint32_t r = uint16_t(lfo.rate_offset + t.rate_table[lfo.rate_index]);
    // A sum below zero wraps to a large number and is caught here too: table rate 100 with offset
    // -300 becomes 65336 and ends as 0.
    if (r >= kMaxRate + 1) r = lfo.rate_offset < 0 ? 0 : kMaxRate;
    return sc55_lfo_shape(lfo, lfo.shape, ticks * r, t.sine_table, generator);
}

// The voice's stage, instrument, group and part must be filled in before the call, because
// findShare compares them; so must depths 0 and 1, which are not set here.
uint32_t sc55_lfo1_setup(uint32_t voice, Sc55LfoSet& set, const Sc55LfoParams& p, const Sc55LfoTables& t,
                         const Sc55Generator& generator) {
    if (voice > 127 || p.rate_offset >= 128 || p.depth_offset >= 128 || p.delay_offset >= 128) return 0;
    Sc55Lfo& lfo = set[voice];
    const int32_t source = (p.shape_byte & 0x10) != 0 ? findShare(set, voice) : -1;
    if (source >= 0) {
        const Sc55Lfo& from = set[size_t(source)];
        if (from.share_state > 128) return 0;
        lfo.delay_rate = from.delay_rate;
        lfo.fade_rate = from.fade_rate;
        lfo.shape = from.shape;
        // Linked to the owner, so that the update keeps copying the running LFO.
        lfo.share_state = from.share_flag != 0 ? from.share_state : uint8_t(source);
        // Copied along with the delay rate, fade rate and shape so that the voice can run alone
        // once the partner no longer matches.
        lfo.rate_parameter = from.rate_parameter;
        lfo.share_flag = 1;
        copyRunning(lfo, from, signedDepth(t, p.depth, p.depth_offset));
        return 2;
    }
    lfo.share_state = 128;
    lfo.share_flag = 0;
    lfo.shape = sc55_lfo_shape_of(p.shape_byte);
    // Bits 6 and 7 pick the quarter of the cycle to start from: shape byte 0x80 gives phase
    // 0x8000.
    lfo.phase = uint16_t((p.shape_byte << 8) & 0xC000);
    lfo.output = 0;
    lfo.current[0] = 0;
    lfo.fade_position = 0;
    lfo.delay_rate = p.delay >= 128 ? 0 : t.time_table[size_t(std::clamp(p.delay + 2 * p.delay_offset - 128, 0, 127))];
    lfo.fade_rate = t.time_table[p.fade];
    // Gives the random shapes a value before their first draw; with both fields equal, the
    // smoothed ones start without a slide.
    lfo.held = lfo.smoothed = int16_t(generator.noise);
    lfo.depth[2] = signedDepth(t, p.depth, p.depth_offset);
    lfo.rate_index = uint8_t(std::clamp(p.rate_offset + p.rate - 64, 0, 127));
    if (!sc55_lfo_tick(lfo, 1, t, generator)) return 0;
    lfo.rate_parameter = p.rate;
    return 1;
}

uint32_t sc55_lfo2_setup(uint32_t voice, Sc55LfoSet& set, std::array<uint8_t, 128>& lfo2_source,
                         std::span<const uint8_t> raw, const Sc55LfoTables& t, const Sc55Generator& generator) {
    if (voice > 127 || raw.size() < 8) return 0;
    Sc55Lfo& lfo = set[voice];
    const uint8_t shapeByte = raw[4];
    const int32_t source = (shapeByte & 0x10) != 0 ? findShare(set, voice) : -1;
    if (source >= 0) {
        const Sc55Lfo& from = set[size_t(source)];
        // The voice keeps its own depths for the time after sharing. Until then it uses the
        // partner's faded ones, unlike LFO1, which fades its own.
        const std::array<int16_t, 3> depth = lfo.depth;
        lfo.current = from.current;
        lfo.delay_position = from.delay_position;
        lfo.fade_position = from.fade_position;
        lfo.delay_rate = from.delay_rate;
        lfo.fade_rate = from.fade_rate;
        lfo.rate_index = from.rate_index;
        lfo.shape = from.shape;
        lfo.rate_offset = from.rate_offset;
        lfo.phase = from.phase;
        lfo.held = from.held;
        lfo.smoothed = from.smoothed;
        lfo.output = from.output;
        lfo.depth = depth;
        lfo.shared = 255;
        lfo2_source[voice] = uint8_t(source);
        return 2;
    }
    lfo.shared = 0;
    lfo.shape = sc55_lfo_shape_of(shapeByte);
    lfo.phase = uint16_t((shapeByte << 8) & 0xC000);
    lfo.output = 0;
    lfo.current = {};
    lfo.delay_position = 0;
    lfo.fade_position = 0;
    lfo.delay_rate = raw[6] >= 128 ? 0 : t.time_table[raw[6]];
    lfo.fade_rate = t.time_table[raw[7]];
    lfo.rate_index = raw[5] & 0x7F;
    lfo.held = lfo.smoothed = int16_t(generator.noise);
    if (!sc55_lfo_tick(lfo, 1, t, generator)) return 0;
    lfo2_source[voice] = 128;
    return 1;
}

bool sc55_lfo1_step(uint32_t voice, Sc55LfoSet& set, uint8_t depth_byte, uint8_t vibrato_rate, uint8_t vibrato_depth,
                    uint32_t periods, const Sc55LfoTables& t, const Sc55Generator& generator) {
    if (voice > 127 || ((vibrato_rate | vibrato_depth) & 0x80) != 0) return false;
    Sc55Lfo& lfo = set[voice];
    if (lfo.share_flag != 0) {
        if (lfo.share_state >= kOwn) return false;
        const Sc55Lfo& partner = set[lfo.share_state];
        if (canShareFrom(partner, lfo)) {
            copyRunning(lfo, partner, signedDepth(t, depth_byte, vibrato_depth));
            return true;
        }
        // From here the voice ticks on from the state it last copied, so phase and fade continue
        // without a jump.
        unshareLfo1(set, voice);
    }
    lfo.depth[2] = signedDepth(t, depth_byte, vibrato_depth);
    lfo.rate_index = uint8_t(std::clamp(int32_t(vibrato_rate) + lfo.rate_parameter - 64, 0, 127));
    return sc55_lfo_tick(lfo, periods, t, generator);
}

// Share links are neither made nor changed, so the copy has to be repeated for the pair to stay in
// step.
void sc55_lfo1_copy_to_pair(Sc55LfoSet& set, uint32_t to, uint32_t from, uint8_t depth_byte, uint8_t vibrato_depth,
                            const Sc55LfoTables& t) {
    copyRunning(set[to], set[from], signedDepth(t, depth_byte, vibrato_depth));
}

bool sc55_lfo2_step(uint32_t voice, Sc55LfoSet& set, std::array<uint8_t, 128>& source, uint32_t periods,
                    const Sc55LfoTables& t, const Sc55Generator& generator) {
    if (voice > 127) return false;
    Sc55Lfo& lfo = set[voice];
    if (lfo.shared != 0) {
        if (source[voice] >= kOwn) return false;
        const Sc55Lfo& partner = set[source[voice]];
        if (canShareFrom(partner, lfo)) {
            lfo.current = partner.current;
            lfo.delay_position = partner.delay_position;
            lfo.fade_position = partner.fade_position;
            lfo.rate_offset = partner.rate_offset;
            lfo.phase = partner.phase;
            lfo.held = partner.held;
            lfo.smoothed = partner.smoothed;
            lfo.output = partner.output;
            return true;
        }
        // Reached when the partner no longer matches; the other voices linked to it now follow
        // this one.
        unshareLfo2(set, source, voice);
    }
    return sc55_lfo_tick(lfo, periods, t, generator);
}
