/*
 * Builds a voice's pitch as one sum: static terms from key, wave and tuning, then modulation from
 * part tuning, LFOs and controllers, then the envelope. computePitch does this at set-up and fills
 * the generator's start ramp. tickPitch repeats it with the glide moved first, since the glide key
 * decides the lookup key and through it the static terms. Those are cached in PitchState and
 * reworked only when their inputs change. The glide position belongs to the note slot, the rest to
 * the voice. startPitchRelease adds a fade on top of the envelope rather than replacing it.
 */
#include <algorithm>

#include "synth/gs88/control/control_layer.hpp"
#include "synth/gs88/rom/control_rom_lookups.hpp"

namespace gs88 {

namespace {

// Byte offsets into the tone partial record. The accessor used with each one (u8, s8, u16 or s16)
// sets its width and sign, so an offset and its accessor must be changed together.
constexpr size_t kRandomDetuneDepth = 18;
constexpr size_t kPitchOffset = 16;
constexpr size_t kLfo2PitchDepth = 24;
constexpr size_t kLfo1PitchDepth = 23;
constexpr size_t kEnvDepth = 26;
constexpr size_t kEnvRandomDepth = 28;
constexpr size_t kEnvStartLevel = 30;
constexpr size_t kEnvLevels = 32;  // 32, 34, 36, 38: the levels of segments 0..3
constexpr size_t kEnvReleaseLevel = 40;
constexpr size_t kEnvTimes = 42;  // 42..45
constexpr size_t kEnvReleaseTime = 46;
constexpr size_t kEnvTimeCurve = 48;
constexpr size_t kEnvReleaseCurve = 50;
constexpr size_t kEnvTimeDepth = 52;
constexpr size_t kEnvReleaseDepth = 53;
constexpr size_t kEnvVelocity = 54;
constexpr size_t kEnvTimeVelocity = 56;
// Pitch is clamped to 0..0x3FFFF, so from this point there are fourteen octaves of room below and
// just under two above.
constexpr int32_t kOwnRate = 0x38000;

// Keeps the low 32 bits. Going through unsigned types makes an oversized sum wrap instead of
// overflowing a signed type.
int32_t wrap32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

int16_t wrap16(int64_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v)));
}

// An LFO's pitch contribution for a depth sum m (limited to +-4032) and the LFO's value.
int16_t lfoPitch(int32_t m, int16_t value) {
    // The sum is cut to 16 bits before the limit applies, so 0x8000 counts as -32768 and ends at
    // -4032.
    m = std::clamp<int32_t>(static_cast<int16_t>(m), -4032, 4032);
    // The limit of 4032 gives a scale of 16384, so an LFO value of 32767 yields 8191, about half
    // an octave. The clamp also keeps both products inside 32 bits.
    return wrap16((((m * 133156) >> 15) & ~1) * int32_t{value} >> 16);
}

// The centre 0x2000 gives 0, and 0 gives -1365, one semitone down in units of 1/16384 octave.
int64_t fineTuneTerm(uint16_t fineTune) {
    return wrap16(((int32_t{fineTune} - 0x2000) * 10920) >> 16);
}

int32_t clampPitch(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 0x3FFFF));
}

}  // namespace

StaticPitchInputs ControlLayer::staticPitchInputs(int v) const {
    const VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    const NoteSlot& slot = slots_[voices_[static_cast<size_t>(v)].slot];
    return {static_cast<uint8_t>(slot.glideKey & 0x7F), setup.lookupKey, setup.loopTuningOn, setup.lookupFraction};
}

// Comparing the inputs spares the curve and conversion lookups on ticks where neither the glide
// nor the loop tuning has changed anything.
void ControlLayer::refreshPitchStaticTerms(int v) {
    if (pitch_[static_cast<size_t>(v)].staticInputs != staticPitchInputs(v)) pitchStaticTerms(v);
}

// Needs the slot's glide key, the lookup key, the sample data and the random detune already in
// place, so chooseWave and the random draw must come first.
void ControlLayer::pitchStaticTerms(int v) {
    PitchState& pitch = pitch_[static_cast<size_t>(v)];
    const VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    const NoteSlot& slot = slots_[voices_[static_cast<size_t>(v)].slot];
    pitch.staticInputs = staticPitchInputs(v);
    const std::optional<RomCurve> follow =
        curve(atRunTime, rom_, tables::curvesS16A, setup.toneHeader, setup.toneHeader.u16(toneField::pitchCurve));
    // A tone without a usable curve gets no key-follow term; the other terms still apply.
    const int64_t keyFollow = follow ? follow->at(atRunTime, slot.glideKey & 0x7F) : 0;
    pitch.pitchBase = wrap16(int64_t{pitch.randomDetune} + keyFollow +
                             (setup.loopTuningOn != 0 ? static_cast<int16_t>(setup.sampleInfo.loopTune) : 0) +
                             static_cast<int16_t>(setup.sampleInfo.fineTune) + setup.partial.s16(kPitchOffset));
    // Only the upward distance is limited, to 24 keys above the root; a key below the root goes to
    // the conversion as it is.
    const int distance = std::min(setup.lookupKey - setup.rootKey, 24);
    // ROM values enter these sums: 64 bits keep a foreign ROM's pitch wrong but defined.
    pitch.pitchKeyed = wrap32(int64_t{pitch.pitchBase} + setup.lookupFraction +
                              convert(atRunTime, rom_, tables::convS32A, distance) + kOwnRate);
}

// Sums what can change between ticks without touching the static terms. During a tick the part's
// fine and master tuning may come ready-made from tickTuning; otherwise both are worked out here.
int32_t ControlLayer::pitchModulation(int v) {
    const VoiceControl& voice = voices_[static_cast<size_t>(v)];
    const VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    const ControlPart& p = parts_[voice.part];
    const int64_t* tuning = ticking_ ? tickTuning(voice.part) : nullptr;
    int64_t sum = tuning != nullptr ? *tuning : fineTuneTerm(p.fineTune);
    if (voice.isDrumVoice == 0) {
        // With bit 7 clear the byte runs from -64 to 63 in single steps; with it set, from -128 to
        // 126 in steps of two. Both 0x40 and 0xC0 therefore mean no change, while 0xC1 gives 2.
        const uint8_t t = p.scaleTuning[setup.key % 12];
        const int index = (t & 0x80) != 0 ? 2 * (t & 0x7F) - 128 : t - 64;
        sum += convert(atRunTime, rom_, tables::convS16A, index);
    }
    // The part's offset is neutral at 128, and its effect is weighted by a table value for the
    // lookup key, so the same setting shifts different keys by different amounts.
    sum += wrap16((convert(atRunTime, rom_, tables::convU16A, setup.lookupKey) * (p.pitchOffsetFine - 128)) >> 8);
    // The ready-made tuning already holds the master tune, so adding it there as well would count
    // it twice.
    if (tuning == nullptr) sum += octaveSum(atRunTime, rom_, moduleState(voice.part).masterTune);

    const int32_t depth2 = setup.partial.s16(kLfo2PitchDepth);
    // The fade scales only the partial's own depth, not the controller matrix: a depth of 1000 at
    // fade 0x8000 gives 500. A signed 16-bit depth times a 16-bit fade just fits in 32 bits.
    const int32_t fade2 = depth2 != 0 ? (depth2 * int32_t{lfo2_[static_cast<size_t>(v)].fade}) >> 16 : 0;
    const int32_t m2 = matrixSum(v, 8) + fade2;
    if ((m2 & 0xFFFF) != 0) sum += lfoPitch(m2, lfo2Value(v));

    const int c = setup.partial.s8(kLfo1PitchDepth);
    // The two part settings are neutral when they add up to 128; each step away from that counts
    // double.
    const int b = 2 * (p.toneModify[1] + p.toneParameters[1]) - 256;
    // The adjustment deepens or flattens the partial's depth but cannot flip its sign. With b =
    // 10, a depth of 20 becomes 30 and -20 becomes -30; with b = -30 both stop at 0.
    int32_t depth1 =
        static_cast<int32_t>(c < 0 ? convert(atRunTime, rom_, tables::convS16B, std::min(std::max(c - b, -127), 0))
                                   : convert(atRunTime, rom_, tables::convS16B, std::clamp(b + c, 0, 127)));
    if (depth1 != 0) depth1 = (depth1 * int32_t{lfo1_[voice.slot].fade}) >> 16;
    const int32_t m1 = matrixSum(v, 4) + depth1;
    if (m1 != 0) sum += lfoPitch(m1, lfo1Value(v));

    const int32_t m0 = matrixSum(v, 0);
    // The limit of 3048 gives 32767, nearly two octaves. It is also the largest value whose
    // product fits in 32 bits, so neither number can be raised alone.
    if ((m0 & 0xFFFF) != 0) sum += (std::clamp<int32_t>(static_cast<int16_t>(m0), -3048, 3048) * 704544) >> 16;
    return wrap32(sum);
}

// Stores the same two terms that pitchModulation adds when it has no ready-made tuning, so the two
// must stay in step. The mark tells a found octave sum (1) from one not found (2).
void ControlLayer::learnTickTuning(int part) {
    const size_t i = static_cast<size_t>(part);
    int64_t octaves = 0;
    const bool found = octaveSumDirect(rom_, moduleState(part).masterTune, octaves);
    tickTerms_.tuningKnown[i] = found ? 1 : 2;
    tickTerms_.tuning[i] = fineTuneTerm(parts_[i].fineTune) + octaves;
}

void ControlLayer::setupPitchEnvelope(int v) {
    PitchState& pitch = pitch_[static_cast<size_t>(v)];
    const VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    pitch.envOut = 0;
    // Stage 4 means no segment is running, so each early return below leaves the voice without an
    // envelope.
    pitch.envStage = 4;
    pitch.envCarry = 0;
    const uint32_t depth = setup.partial.u16(kEnvDepth);
    pitch.envDepth = 0;
    if (depth == 0) return;
    const int32_t s = setup.partial.s16(kEnvVelocity);
    // A positive sensitivity weakens the envelope for soft notes, a negative one for hard notes.
    // With sensitivity 256 and velocity 63, k is 64 and the factor 0xBFFF, so a depth of 1000
    // becomes 749.
    const uint32_t k = static_cast<uint32_t>(s < 0 ? setup.velocity - 1 : 127 - setup.velocity) & 0x7F;
    const uint64_t e = (0xFFFFu - ((static_cast<uint32_t>(std::abs(s)) * k) & 0xFFFF)) * uint64_t{depth};
    // Such a product would round to a depth of 0, the mark for no envelope.
    if (e <= 0xFFFF) return;
    pitch.envDepth = static_cast<uint16_t>(e >> 16);
    pitch.envTimeFactor =
        static_cast<uint16_t>((centredScale(atRunTime, rom_, setup.partial.s8(kEnvTimeVelocity), setup.velocity) *
                               keyScale(v, tables::curvesS8B, kEnvTimeCurve, kEnvTimeDepth)) >>
                              8);
    int32_t level = 0;
    int stage = 0;
    // A zero first time skips segment 0: the envelope begins at that segment's level, and no
    // random number is drawn.
    if (setup.partial.u8(kEnvTimes) == 0) {
        stage = 1;
        level = (int32_t{pitch.envDepth} * setup.partial.s16(kEnvLevels)) >> 16;
    } else {
        const int32_t first = (int32_t{pitch.envDepth} * setup.partial.s16(kEnvStartLevel)) >> 16;
        const int32_t r = static_cast<int16_t>(nextRandom());
        level = first + ((r * setup.partial.s16(kEnvRandomDepth)) >> 16);
        // The random part stays within 16384 either way, so the level can only run over on the
        // side where the start level already lies.
        if (level > 0x7FFF || level < -0x7FFF) level = first >= 0 ? 0x7FFF : -0x7FFF;
    }
    pitch.envStart = 0;
    pitch.envDelta = static_cast<int16_t>(level);
    // Entering the first stage adds the delta to the start: the start level becomes L.
    pitch.envStage = static_cast<uint8_t>(stage);
    enterPitchStage(v, stage);
}

// Adding the finished segment's delta makes its target the new start, so the levels join without a
// jump. Going from 100 to 400 has a delta of 300, and the next segment starts at 400. The stage
// must be 0..3, as offset 46 already holds the release time.
void ControlLayer::enterPitchStage(int v, int stage) {
    PitchState& pitch = pitch_[static_cast<size_t>(v)];
    const TonePartial& partial = setups_[static_cast<size_t>(v)].partial;
    pitch.envPhase = 0;
    // The time index comes from a partial byte: kept to the table.
    const TimeStep step =
        timeStep(std::min<int>(partial.u8(kEnvTimes + static_cast<size_t>(stage)), 127), pitch.envTimeFactor);
    pitch.envStep = step.step;
    // With the phase full and a step of 0xFFFF, the segment ends on its first tick.
    if (step.overflow) pitch.envPhase = 0xFFFF;
    pitch.envStart = wrap16(int32_t{pitch.envStart} + pitch.envDelta);
    pitch.envOut = pitch.envStart;
    pitch.envDelta = wrap16(
        ((int32_t{partial.s16(kEnvLevels + 2 * static_cast<size_t>(stage))} * pitch.envDepth) >> 16) - pitch.envStart);
}

// Advances the release fade and the envelope, and returns the ramp rate word for this tick.
uint16_t ControlLayer::tickPitchEnvelope(int v, int ticks) {
    PitchState& pitch = pitch_[static_cast<size_t>(v)];
    const VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    uint16_t word = 0x4100;
    if (pitch.release.on != 0) {
        // The step is read before the fade advances, so the fastest release gets its 0x4FFF rate
        // on the tick that starts it too.
        word = pitch.release.step == 0xFFFF ? 0x4FFF : 0x4100;
        pitch.release.advance(ticks, setup.damperRelease != 0, setup.damperFactor);
    }
    if (pitch.envStage < 4) {
        const int n = pitch.envCarry + ticks;
        bool ended = false;
        for (int i = 0; i < n; ++i) {
            if (uint32_t{pitch.envPhase} + pitch.envStep > 0xFFFF) {
                // At most one segment ends per call, so its end level reaches the output. Unused
                // ticks wait for the next call: of five ticks, an end on the second leaves three.
                pitch.envCarry = static_cast<uint8_t>(std::min(n - i - 1, 255));
                ++pitch.envStage;
                if (pitch.envStage >= 4) {
                    pitch.envOut = wrap16(int32_t{pitch.envStart} + pitch.envDelta);
                } else {
                    enterPitchStage(v, pitch.envStage);
                }
                ended = true;
                break;
            }
            pitch.envPhase = static_cast<uint16_t>(pitch.envPhase + pitch.envStep);
        }
        if (!ended) {
            pitch.envCarry = 0;
            pitch.envOut = wrap16(pitch.envStart + ((int32_t{pitch.envDelta} * pitch.envPhase) >> 16));
        }
    }
    return word;
}

void ControlLayer::computePitch(int v) {
    PitchState& pitch = pitch_[static_cast<size_t>(v)];
    const VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    pitch.release = ReleaseFade{};
    const int32_t r = static_cast<int16_t>(nextRandom());
    // The detune spans half the depth either way: a depth of 100 gives -50..49.
    pitch.randomDetune = static_cast<int16_t>((r * int32_t{setup.partial.u16(kRandomDetuneDepth)}) >> 16);
    pitchStaticTerms(v);
    pitch.pitchSum = wrap32(int64_t{pitch.pitchKeyed} + pitchModulation(v));
    setupPitchEnvelope(v);
    RampedStart& start = setups_[static_cast<size_t>(v)].startParameters.pitch;
    // The envelope counts in 1/8192 octave, half as fine as the pitch, hence the doubling here and
    // for the targets.
    const int64_t value = int64_t{pitch.pitchSum} + 2 * pitch.envOut;
    start.value = static_cast<uint32_t>(clampPitch(value > 0x3FFFE ? 0x3FFFF : value));
    // The start value holds the envelope's opening level; one tick further gives the target, so
    // the generator ramps from the outset.
    if (pitch.envDepth != 0) tickPitchEnvelope(v, 1);
    start.target = static_cast<uint32_t>(clampPitch(int64_t{pitch.pitchSum} + 2 * pitch.envOut) & ~1);
    start.rate = makeRampRate(0x4100);
    pitch.target = static_cast<int32_t>(start.target);
    pitch.rateWord = 0x4100;
}

// Moves the slot's key as a 16.16 position, one speed step per tick, and snaps to the target on
// arrival. A portamento time of 0 ends a running glide at once.
void ControlLayer::moveGlide(int s, int ticks) {
    NoteSlot& slot = slots_[static_cast<size_t>(s)];
    const ControlPart& p = parts_[slot.part];
    const auto arrive = [&] {
        slot.glideKey = slot.glideTargetKey;
        slot.glideFraction = 0;
        slot.glideActive = 0;
    };
    if (p.portamentoTime == 0) {
        arrive();
        return;
    }
    // The speed comes from the ROM: the position is held in 64 bits, so a glide still stops at its key.
    const int64_t speed = convert(atRunTime, rom_, tables::convU32A, p.portamentoTime & 0x7F);
    int64_t x = (int64_t{slot.glideKey} << 16) + slot.glideFraction;
    const int64_t target = int64_t{slot.glideTargetKey};
    for (int i = 0; i < ticks; ++i) {
        x += slot.glideRising != 0 ? speed : -speed;
        // A rising glide arrives on reaching the target key, a falling one only after passing
        // below it. For target 60, a fall from 60.25 by 0.5 gives 59.75, whose whole key is 59,
        // and the glide snaps to 60.
        if (slot.glideRising != 0 ? (x >> 16) >= target : (x >> 16) < target) {
            arrive();
            return;
        }
    }
    slot.glideKey = static_cast<uint16_t>(std::clamp<int64_t>(x >> 16, 0, 127));
    slot.glideFraction = static_cast<uint16_t>(x & 0xFFFF);
}

void ControlLayer::tickPitch(int v, int ticks) {
    PitchState& pitch = pitch_[static_cast<size_t>(v)];
    VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    const uint8_t s = voices_[static_cast<size_t>(v)].slot;
    glideSlot(s, ticks);
    const LookupKey lookup = keyRangeKey(setup.partial, slots_[s].glideKey, slots_[s].glideFraction);
    setup.lookupKey = lookup.key;
    setup.lookupFraction = lookup.fraction;
    refreshPitchStaticTerms(v);
    pitch.pitchSum = wrap32(int64_t{pitch.pitchKeyed} + pitchModulation(v));
    const uint16_t word = pitch.envDepth != 0 ? tickPitchEnvelope(v, ticks) : 0x4100;
    pitch.rateWord = word;
    pitch.target = static_cast<int32_t>(
        clampPitch(int64_t{pitch.pitchSum} + 2 * int64_t{pitch.release.out} + 2 * int64_t{pitch.envOut}) & ~1);
}

void ControlLayer::startPitchRelease(int v) {
    PitchState& pitch = pitch_[static_cast<size_t>(v)];
    const VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    if (pitch.envDepth == 0) return;
    const TimeStep step =
        timeStep(std::min<int>(setup.partial.u8(kEnvReleaseTime), 127),
                 static_cast<uint32_t>(keyScale(v, tables::curvesS8B, kEnvReleaseCurve, kEnvReleaseDepth)));
    const auto level = static_cast<int16_t>((int32_t{setup.partial.s16(kEnvReleaseLevel)} * pitch.envDepth) >> 16);
    pitch.release.start(step.step, step.overflow, level, pitch.envOut, setup.halfDamper != 0);
    // Without half damper the envelope freezes at its current output and the fade is added to it;
    // with half damper the envelope runs on beneath the fade.
    if (setup.halfDamper == 0) pitch.envStage = 4;
}

}  // namespace gs88
