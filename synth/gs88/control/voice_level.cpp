/*
 * Computes each voice's loudness and times its amplitude envelope. Loudness starts as headroom:
 * the release level, reduced by the part's volumes and by an attenuation fixed at note start, is
 * turned into a linear level and then scaled by the matrix and the LFOs. setupLevel must run
 * before setupEnvelope, which multiplies levelTarget by the envelope to get the first amplitude.
 * On later ticks tickLevel refreshes the level and steps through the segments, for which
 * envelopeSegment supplies a phase step and a rate word. startRelease sets the pitch, filter and
 * level releases going together, and moveDamperFactor changes their speed as the pedal moves.
 */
#include <algorithm>

#include "synth/gs88/control/control_layer.hpp"
#include "synth/gs88/rom/control_rom_lookups.hpp"

namespace gs88 {

namespace {

constexpr size_t kPartialLevel = 102;
constexpr size_t kVelocityCurve = 100;
constexpr size_t kLevelCurve = 104;
constexpr size_t kLevelFollowDepth = 106;
constexpr size_t kLfo1LevelDepth = 116;
constexpr size_t kLfo2LevelDepth = 118;
constexpr size_t kEnvLevels = 120;  // 120, 122, 124, 126
constexpr size_t kEnvTimes = 128;   // 128..131
constexpr size_t kReleaseTime = 132;
constexpr size_t kEnvLinear = 133;  // 133..136: the segment moves linearly
constexpr size_t kEnvTimeCurve = 138;
constexpr size_t kReleaseCurve = 140;
constexpr size_t kEnvTimeDepth = 142;
constexpr size_t kReleaseDepth = 143;
constexpr size_t kAttackVelocity = 144;
constexpr size_t kDecayVelocity = 145;
constexpr size_t kRandomLevel = 146;
constexpr uint16_t kLevelRate = 0x02A7;

// Both terms are attenuations, so the limit of 0xFFFF means as quiet as possible; wrapping would
// turn a quiet voice loud.
uint16_t addAttenuation(uint32_t a, uint32_t b) {
    return static_cast<uint16_t>(std::min<uint32_t>(a + b, 0xFFFF));
}

}  // namespace

// A rate word holds a mode in its top two bits, a shift in the next two and a 12-bit mantissa.
// Judging by the conversions below, a mantissa at shift 1, 2 or 3 is worth 1/8, 1/32 or 1/128 of
// the same one at shift 0. So 0x1800 with u = 512 becomes 0x0200: doubled to 0x1000, then divided
// by 8 for shift 0.
uint16_t scaleRate(uint16_t word, uint32_t u) {
    const uint32_t mode = word & 0xC000;
    int s = (word >> 12) & 3;
    uint64_t m = uint64_t{word & 0xFFFu} * u;
    const auto make = [&](uint64_t mantissa, int shift) -> uint16_t {
        return static_cast<uint16_t>(mode | (static_cast<uint32_t>(shift) << 12) | (mantissa & 0xFFF));
    };
    const auto atShift0 = [&](uint64_t value) -> uint16_t {
        // Nothing is faster than shift 0, so a mantissa that no longer fits is held at its
        // maximum.
        if (value >= 0x100000) return 0x0FFF;
        return make(value >> 8, 0);
    };
    // A small product is moved to a higher shift to save mantissa bits. Leaving shift 0 multiplies
    // by 8 and each further shift by 4. The word 0x0040 with u = 0x40 gives m = 0x1000, then
    // 0x8000, and the result is 0x1080.
    if (m < 0x10000) {
        if (s == 3 || m >= 0x2000) return s == 0 ? atShift0(m) : make(m >> 8, s);
        m = s == 0 ? m << 3 : m << 2;
        if (s + 1 == 3 || m >= 0x2000) return make(m >> 8, s + 1);
        if (s + 2 == 3 || m >= 0x800) return make(m >> 6, s + 2);
        return make(m >> 4, s + 3);
    }
    // Large products go the other way, to a lower shift, and are divided by the same ratios: m >>
    // 10 is the usual 8 bits plus 2 for one shift.
    switch (s) {
        case 0:
            return atShift0(m);
        case 1:
            return atShift0(m >> 3);
        case 2:
            return m < 0x40000 ? make(m >> 10, 1) : atShift0(m >> 5);
        default:
            if (m < 0x40000) return make(m >> 10, 2);
            if (m < 0x100000) return make(m >> 12, 1);
            return atShift0(m >> 7);
    }
}

// Offsets a partial's attenuation by a random amount drawn once per note slot and shared by its
// two partials. A set bit 7 turns this off for the partial.
uint16_t ControlLayer::randomLevel(int v, uint16_t b) {
    const VoiceControl& voice = voices_[static_cast<size_t>(v)];
    NoteSlot& slot = slots_[voice.slot];
    const uint8_t c = setups_[static_cast<size_t>(v)].partial.u8(kRandomLevel);
    if ((c & 0x80) != 0) return b;
    if (slot.slotRandom == -1) {
        uint32_t e = c;
        // A partial with no random depth borrows its partner's, provided the partner exists and
        // has a usable one. Otherwise nothing is drawn and slotRandom stays -1.
        if (c == 0) {
            const uint8_t other = slot.voices[voice.partial ^ 1u];
            if (other == kNone) return b;
            e = slot.tone.partials[voice.partial ^ 1u].u8(kRandomLevel);
            if (e == 0 || (e & 0x80) != 0) return b;
        }
        const uint32_t r = nextRandom();
        // The lowest bit is the direction and the rest the size. With a depth of 40 and r ending
        // in 201, 8040 >> 2 is 2010, doubled to 4020, and the odd r makes it 4021.
        slot.slotRandom = static_cast<int32_t>((((e * (r & 0xFF)) >> 2) * 2 & 0x3FFF) | (r & 1));
    }
    const uint32_t d = static_cast<uint32_t>(slot.slotRandom);
    // The partial with its own depth adds when the direction bit is set, and the one without does
    // the opposite, so the pair moves apart. With 4021 drawn, a base of 1000 becomes 5021 on one
    // side and 0 on the other.
    if ((c == 0) != ((d & 1) != 0)) {
        const uint32_t sum = uint32_t{b} + d;
        // A base below 0x8000 that the offset carries to 0x8000 or beyond becomes full
        // attenuation.
        return b < 0x8000 && sum >= 0x8000 ? 0xFFFF : static_cast<uint16_t>(std::min<uint32_t>(sum, 0xFFFF));
    }
    return static_cast<uint16_t>(std::max<int32_t>(int32_t{b} - static_cast<int32_t>(d), 0));
}

// Adds up what stays fixed for the note: range, tone and partial levels, key follow and velocity.
// It then takes the first level from voiceLevel.
void ControlLayer::setupLevel(int v) {
    LevelState& level = level_[static_cast<size_t>(v)];
    const VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    const NoteSlot& slot = slots_[voices_[static_cast<size_t>(v)].slot];
    const std::optional<RomCurve> follow = partialCurve(v, tables::curvesS8E, kLevelCurve);
    const int64_t element = follow ? follow->at(atRunTime, slot.glideKey & 0x7F) : 0;
    const int32_t scaled = static_cast<int32_t>((element * setup.partial.s16(kLevelFollowDepth)) >> 8);
    const int32_t keyFollow = ((scaled * 37084) >> 16) & ~3;
    level.levelKeyFollow = static_cast<uint16_t>(keyFollow);
    uint32_t x = uint32_t{setup.rangeWord} + setup.toneHeader.u16(toneField::levelWord);
    if (x >= 0x10000) x = 0xFFFF;
    int32_t p = randomLevel(v, setup.partial.u16(kPartialLevel));
    const int16_t follows = static_cast<int16_t>(level.levelKeyFollow);
    // Positive key follow lowers the attenuation and makes the voice louder, negative key follow
    // raises it. Each direction is limited at its own end of the range.
    p = follows < 0 ? std::min<int32_t>(p - follows, 0xFFFF) : std::max<int32_t>(p - follows, 0);
    x = std::min<uint32_t>(x + static_cast<uint32_t>(p), 0xFFFF);
    const std::optional<RomCurve> velocity = partialCurve(v, tables::curvesU8B, kVelocityCurve);
    const int index = std::min<int>(velocityRangeScale(setup.partial, setup.velocity), 127);
    // Without a velocity curve the voice takes level 127 whatever the velocity.
    const uint8_t l = velocity ? velocityCurveLevel(atRunTime, *velocity, setup.partial, index) : 127;
    x = addAttenuation(x, static_cast<uint32_t>(convert(atRunTime, rom_, tables::convU16B, l & 0x7F)));
    level.staticAttenuation = static_cast<uint16_t>(x);

    // The release state has to be reset before voiceLevel is called, because it starts from
    // releaseLevel and would otherwise carry on an earlier release.
    level.releaseLevel = 0xFFFF;
    level.releaseOn = 0;
    level.envCarry = 0;
    const uint16_t value = voiceLevel(v, 1);
    VoiceStartParameters& start = setups_[static_cast<size_t>(v)].startParameters;
    // Value and target are equal, so the voice starts at its level without a ramp.
    start.level = {uint32_t{value} * 2, uint32_t{value} * 2, makeRampRate(kLevelRate)};
    start.additiveLevel = 0;
    level.levelTarget = value * 2;
}

// Starts with the release level as headroom and subtracts one attenuation after another, returning
// as soon as nothing is left. While a release is on, each call also moves it forward by the given
// ticks, so calling twice in a tick would release too fast.
uint16_t ControlLayer::voiceLevel(int v, int ticks) {
    LevelState& level = level_[static_cast<size_t>(v)];
    const VoiceControl& voice = voices_[static_cast<size_t>(v)];
    const VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    const ControlPart& p = parts_[voice.part];
    if (level.releaseOn != 0) {
        uint64_t s = level.releaseStep;
        // The damper factor is a fraction of 65536. At 0 the step vanishes and the release stands
        // still; at 0xFFFF it runs at almost full speed.
        if (setup.damperRelease != 0) s = (s * setup.damperFactor) >> 16;
        s *= static_cast<uint32_t>(std::max(ticks, 0));
        if (s > 0xFFFF || s >= level.releaseLevel) {
            // releaseLevel stays at 0 after the release ends, so later calls find no headroom and
            // return 0 as well.
            level.releaseLevel = 0;
            level.releaseOn = 0;
            return 0;
        }
        level.releaseLevel = static_cast<uint16_t>(level.releaseLevel - s);
    }
    int32_t r = level.releaseLevel;
    // The attenuations are never negative, so their sum reaching r is one of them reaching what is left of r.
    const int32_t shared = ticking_ ? tickAttenuation(voice.part) : -1;
    if (shared >= 0) {
        if (shared >= r) return 0;
        r -= shared;
    } else {
        const uint8_t volumes[4] = {moduleState(voice.part).masterVolume, p.partVolume, p.level, p.expression};
        for (uint8_t volume : volumes) {
            const int32_t a = static_cast<int32_t>(convert(atRunTime, rom_, tables::convU16B, volume & 0x7F));
            if (a >= r) return 0;
            r -= a;
        }
    }
    // A voice used up by its own fixed attenuation gives 2, unlike the 0 returned for the release
    // or the volumes.
    if (level.staticAttenuation >= r) return 2;
    const uint32_t a = expLookup(atRunTime, rom_, static_cast<uint32_t>(r - level.staticAttenuation));

    const int32_t m2 = matrixSum(v, 2);
    // 4000 scales to 4032, the same limit the LFO depths use, so the contributions can be added in
    // one unit.
    int32_t g = (m2 & 0xFFFF) != 0 ? (std::clamp(m2, -4000, 4000) * 66062) >> 16 : 0;
    const int32_t depth2 = setup.partial.s16(kLfo2LevelDepth);
    const int32_t f2 = depth2 != 0 ? (depth2 * int32_t{lfo2_[static_cast<size_t>(v)].fade}) >> 16 : 0;
    const int32_t m10 = matrixSum(v, 10) + f2;
    if ((m10 & 0xFFFF) != 0) {
        const int32_t m = std::max<int32_t>(static_cast<int16_t>(m10), -4032);
        g = static_cast<int16_t>(g + ((int32_t{lfo2Value(v)} * m) >> 15));
    }
    const int32_t depth1 = setup.partial.s16(kLfo1LevelDepth);
    const int32_t f1 = depth1 != 0 ? (depth1 * int32_t{lfo1_[voice.slot].fade}) >> 16 : 0;
    const int32_t m6 = std::clamp(matrixSum(v, 6) + f1, -4032, 4032);
    const int32_t h = (m6 & 0xFFFF) != 0 ? (m6 * int32_t{lfo1Value(v)}) >> 15 : 0;
    const int32_t q = static_cast<int16_t>(g + h);
    // 4032 * 532608 is 2147475456, just inside 32 bits, so the clamp must not be widened. Full
    // positive modulation gives 32767 and full negative gives -32768.
    const int32_t mod = q != 0 ? (std::clamp(q, -4032, 4032) * 532608) >> 16 : 0;
    const int32_t half = static_cast<int32_t>(a >> 1);
    // The modulation scales the level by 1 + mod / 32768. With a = 20000 and mod = 16384, half is
    // 10000, the sum 15000 and the result 30000. At mod = -32768 the result is 0.
    const int32_t scaled = static_cast<uint16_t>(((half * mod) >> 15) + half);
    return static_cast<uint16_t>(2 * std::min(scaled, 0x7FFF));
}

// Stores the sum of a part's four volume attenuations for the voices that share them during a
// tick. The list must match the one in voiceLevel, or voices would change loudness depending on
// which path is taken.
void ControlLayer::learnTickAttenuation(int part) {
    const size_t i = static_cast<size_t>(part);
    const ControlPart& p = parts_[i];
    const uint8_t volumes[4] = {moduleState(part).masterVolume, p.partVolume, p.level, p.expression};
    int32_t sum = 0;
    for (uint8_t volume : volumes) {
        int64_t a = 0;
        if (!readDirect(rom_, tables::convU16B, (volume & 0x7F) + tables::convU16B.indexBias, a)) {
            // One volume that can't be read directly spoils the whole sum. The part is still
            // marked as known, with -1 as its value.
            sum = -1;
            break;
        }
        sum += static_cast<int32_t>(a);
    }
    tickTerms_.attenuationKnown[i] = 1;
    tickTerms_.attenuation[i] = sum;
}

// Chooses the segment to run and returns its phase step and rate word. It may set envPhase to
// 0xFFFF, so callers clear the phase before the call, not after it.
EnvelopeSegment ControlLayer::envelopeSegment(int v, int i) {
    LevelState& level = level_[static_cast<size_t>(v)];
    const VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    const ControlPart& p = parts_[voices_[static_cast<size_t>(v)].part];
    const auto timeIndex = [&](int segment) {
        const bool early = segment <= 1;
        // Segments 0 and 1 follow the part's first time control, 2 and 3 the second. Two controls
        // at 64 leave the tone's time unchanged.
        const int modify = early ? p.toneModify[4] + p.toneParameters[4] : p.toneModify[5] + p.toneParameters[5];
        return static_cast<int16_t>(setup.partial.u8(kEnvTimes + static_cast<size_t>(segment)) + 2 * modify - 256);
    };
    const auto stepOf = [&](int t, uint32_t u, bool& overflow) {
        uint32_t c = static_cast<uint32_t>(convert(atRunTime, rom_, tables::convU16C, std::clamp(t, 0, 127)));
        // Table values below 16 count as the fastest step instead of a very slow one.
        if (c < 16) c = 0xFFFF;
        // u is a factor in 256ths: c = 0x4000 with u = 512 gives 0x8000, so the segment ends on
        // the second step. A product from 0x1000000 up would not fit 16 bits after the shift.
        const uint64_t product = uint64_t{c} * u;
        overflow = product >= 0x1000000;
        return overflow ? uint16_t{0xFFFF} : static_cast<uint16_t>(product >> 8);
    };
    int used = i;
    int t = timeIndex(i);
    uint32_t u = level.envTimeFactor;
    uint16_t step = 0;
    bool skip = i == 0 && t <= 0;
    if (!skip) {
        t = t <= 0 ? 0 : std::min(t, 127);
        level.envStage = static_cast<uint8_t>(i);
        // Segment 1 is timed by the key factor alone; segment 0 and the later ones also depend on
        // velocity.
        if (i != 1) {
            const size_t velocityByte = i == 0 ? kAttackVelocity : kDecayVelocity;
            u = static_cast<uint32_t>(
                (u * centredScale(atRunTime, rom_, setup.partial.s8(velocityByte), setup.velocity)) >> 8);
        }
        bool overflow = false;
        step = stepOf(t, u, overflow);
        // An attack too fast for one step is skipped just like one with no time. Other segments
        // that overflow get a full phase and end on the next nonzero step.
        if (overflow && i == 0) {
            skip = true;
        } else if (overflow) {
            level.envPhase = 0xFFFF;
        }
    }
    if (skip) {
        t = std::clamp(timeIndex(1), int16_t{0}, int16_t{127});
        level.envStage = 1;
        used = 1;
        // Goes back to the plain key factor, because u may already hold the attack's velocity
        // scaling.
        u = level.envTimeFactor;
        bool overflow = false;
        step = stepOf(t, u, overflow);
        if (overflow) level.envPhase = 0xFFFF;
    }
    // Linear segments take their rate from another table and are marked with 0x4000. The same u
    // scales the rate and the step, so the generator's ramp and the timing here stay together.
    uint16_t w = setup.partial.u8(kEnvLinear + static_cast<size_t>(used)) != 0
                     ? static_cast<uint16_t>(convert(atRunTime, rom_, tables::convU16E, t) | 0x4000)
                     : static_cast<uint16_t>(convert(atRunTime, rom_, tables::convU16D, t));
    w = scaleRate(w, u);
    level.envRateWord = w;
    return {step, w, used};
}

// Gives the generator its first envelope ramp and amplitude, either resuming a saved envelope or
// starting a new one.
void ControlLayer::setupEnvelope(int v) {
    LevelState& level = level_[static_cast<size_t>(v)];
    VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    VoiceStartParameters& start = setup.startParameters;
    const uint32_t l = static_cast<uint32_t>(level.levelTarget / 2);
    const bool continuing = setup.velocityValid == 0 && (setup.partial.u8(2) & 0x80) == 0;
    if (continuing) {
        // Resuming relies on the target level and rate word still stored from the segment that was
        // running.
        start.envelope = {uint32_t{setup.savedEnvelope} * 2, uint32_t{level.envTargetLevel} * 2,
                          makeRampRate(level.envRateWord)};
        // Multiplies level and envelope, both as 16-bit fractions: 0x8000 times 0x8000, shifted by
        // 13, is 0x20000, and the initial amplitude is that over 16, 0x2000.
        const uint32_t b = ((l * setup.savedEnvelope) >> 13) & ~7u;
        start.amplitudeTarget = b;
        start.initialAmplitude = static_cast<uint16_t>(b >> 4);
        return;
    }
    level.envTimeFactor = static_cast<uint16_t>(keyScale(v, tables::curvesS8F, kEnvTimeCurve, kEnvTimeDepth));
    level.envPhase = 0;
    const EnvelopeSegment segment = envelopeSegment(v, 0);
    level.envStep = segment.step;
    uint32_t e = 0;
    uint16_t target = setup.partial.u16(kEnvLevels);
    // If the attack was skipped, the envelope starts at the first level and heads for the second.
    // Otherwise it starts at 0 and heads for the first.
    if (segment.segment != 0) {
        e = expLookupComplement(atRunTime, rom_, setup.partial.u16(kEnvLevels));
        target = setup.partial.u16(kEnvLevels + 2);
    }
    level.envTargetLevel = static_cast<uint16_t>(expLookupComplement(atRunTime, rom_, target));
    start.envelope = {e * 2, uint32_t{level.envTargetLevel} * 2, makeRampRate(segment.rateWord)};
    const uint32_t b = e == 0 ? 0 : ((e * l) >> 13) & ~7u;
    start.amplitudeTarget = b;
    start.initialAmplitude = static_cast<uint16_t>(b >> 4);
}

// Updates the level target and moves the envelope on, crossing at most one segment boundary per
// call and carrying unused ticks in envCarry.
void ControlLayer::tickLevel(int v, int ticks) {
    LevelState& level = level_[static_cast<size_t>(v)];
    const uint16_t l = voiceLevel(v, ticks);
    if (voiceStates_[static_cast<size_t>(v)] != kVoiceIdle) level.meterLevel = l;
    level.levelTarget = l * 2;
    // The flag lasts for one call: it is cleared here and set again only when a new target and
    // rate word have been stored below.
    level.envSegmentChanged = 0;
    if (level.envStage >= 4) return;
    const int n = level.envCarry + ticks;
    for (int i = 0; i < n; ++i) {
        if (uint32_t{level.envPhase} + level.envStep > 0xFFFF) {
            level.envCarry = static_cast<uint8_t>(std::min(n - i - 1, 255));
            ++level.envStage;
            // After the last segment the stored target level is left as it is.
            if (level.envStage >= 4) return;
            level.envPhase = 0;
            const EnvelopeSegment segment = envelopeSegment(v, level.envStage);
            level.envStep = segment.step;
            level.envStage = static_cast<uint8_t>(segment.segment);
            level.envTargetLevel = static_cast<uint16_t>(expLookupComplement(
                atRunTime, rom_,
                setups_[static_cast<size_t>(v)].partial.u16(kEnvLevels + 2 * static_cast<size_t>(segment.segment))));
            level.envSegmentChanged = 1;
            return;
        }
        level.envPhase = static_cast<uint16_t>(level.envPhase + level.envStep);
    }
    level.envCarry = 0;
}

// Starts the releases of pitch, filter and level. Without half damper it also stops the three
// envelopes and holds the generator's; with half damper they keep running under the release.
void ControlLayer::startRelease(int v) {
    LevelState& level = level_[static_cast<size_t>(v)];
    VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    const ControlPart& p = parts_[voices_[static_cast<size_t>(v)].part];
    const int t =
        std::clamp(2 * p.toneModify[6] + 2 * p.toneParameters[6] + setup.partial.u8(kReleaseTime) - 256, 0, 127);
    level.releaseStep =
        timeStep(t, static_cast<uint32_t>(keyScale(v, tables::curvesS8G, kReleaseCurve, kReleaseDepth))).step;
    startPitchRelease(v);
    setupFilterRelease(v);
    level.releaseOn = 1;
    if (setup.halfDamper == 0) {
        pitch_[static_cast<size_t>(v)].envStage = 4;
        filter_[static_cast<size_t>(v)].envStage = 4;
        level.envStage = 4;
        generator_.setHold(v, kEnvelope, true);
    }
    // From here on the release speed is scaled by damperFactor, until moveDamperFactor clears this
    // flag.
    setup.damperRelease = 1;
    const uint8_t s = voices_[static_cast<size_t>(v)].slot;
    // An LFO with a delay step of 0 never ends its delay by itself. Setting the fade to 1 at
    // release starts it, because tickLfoFade treats a nonzero fade as already under way. The
    // slot's flag makes this happen once for voices that share the slot.
    if (s != kNone && lfo1_[s].delayStep == 0 && slots_[s].tickFlags[2] == 0) {
        slots_[s].tickFlags[2] = 1;
        if (lfo1_[s].fade == 0) lfo1_[s].fade = 1;
    }
    if (lfo2_[static_cast<size_t>(v)].delayStep == 0 && lfo2_[static_cast<size_t>(v)].fade == 0) {
        lfo2_[static_cast<size_t>(v)].fade = 1;
    }
}

// Sets how fast a releasing voice fades for the current pedal position. Clearing damperRelease
// returns it to its unscaled speed.
void ControlLayer::moveDamperFactor(int v) {
    VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    const ControlPart& p = parts_[voices_[static_cast<size_t>(v)].part];
    if (setup.halfDamper != 0) {
        const uint8_t h = p.hold1Value & 0x7F;
        // In half-damper mode the pedal value picks the factor, read from the far end: a value of
        // 100 uses entry 27. With the pedal up, a latched voice keeps a factor of 0xFFFF and an
        // unlatched one drops the scaling.
        if (h != 0) {
            setup.damperFactor = static_cast<uint16_t>(convert(atRunTime, rom_, tables::convU16F, 127 - h));
        } else if (setup.halfDamperLatch != 0) {
            setup.damperFactor = 0xFFFF;
        } else {
            setup.damperRelease = 0;
        }
        return;
    }
    if (voices_[static_cast<size_t>(v)].heldByDamper != 0) {
        // A factor of 0 stops the release completely while the pedal holds the voice.
        setup.damperFactor = 0;
    } else {
        setup.damperRelease = 0;
    }
}

}  // namespace gs88
