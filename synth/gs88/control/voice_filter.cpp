/*
 * Works out where each voice's filter cutoff and damping should be, at note start and on later
 * ticks, and leaves the results in FilterState and the voice's start parameters. A fresh start in
 * setupFilter computes key follow first, then cutoffModulation, then setupFilterEnvelope, because
 * each later step reads what the earlier one stored. tickFilter repeats the modulation, advances
 * the envelope and release through tickFilterEnvelope, and adds the three parts together. Cutoff
 * is summed at half scale in 16 bits and shifted left by 3 for the targets. An envDepth of 0 means
 * the voice has no filter envelope, and envStage 4 means that the envelope is no longer moving.
 */
#include <algorithm>

#include "synth/gs88/control/control_layer.hpp"
#include "synth/gs88/rom/control_rom_lookups.hpp"

namespace gs88 {

namespace {

// Byte offsets into the tone partial. Those read with u16 or s16 cover two bytes, which is why the
// envelope levels are addressed in steps of 2 and the times in steps of 1.
constexpr size_t kFilterEnvVelocityCurve = 58;
constexpr size_t kFilterCutoff = 60;
constexpr size_t kFilterResonance = 61;
constexpr size_t kFilterByte = 62;
constexpr size_t kCutoffCurve = 64;
constexpr size_t kCutoffFollowDepth = 66;
constexpr size_t kLfo1CutoffDepth = 68;
constexpr size_t kLfo2CutoffDepth = 70;
constexpr size_t kEnvDepth = 72;
constexpr size_t kEnvLevels = 74;  // 74, 76, 78, 80
constexpr size_t kEnvReleaseLevel = 82;
constexpr size_t kEnvTimes = 84;  // 84..87
constexpr size_t kEnvReleaseTime = 88;
constexpr size_t kEnvTimeCurve = 90;
constexpr size_t kEnvReleaseCurve = 92;
constexpr size_t kEnvTimeDepth = 94;
constexpr size_t kEnvReleaseDepth = 95;
constexpr size_t kEnvVelocity = 96;
constexpr size_t kEnvTimeVelocity = 98;
constexpr size_t kEnvLateTimeVelocity = 99;
constexpr size_t kAttackFollowsPart = 5;  // bit 4

// Keeps the low 16 bits and reads them as signed, so sums wrap instead of saturating: 40000
// becomes -25536.
int16_t wrap16(int64_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v)));
}

// An LFO's cutoff contribution for a depth sum m (limited to +-4032) and the LFO's value.
int16_t lfoCutoff(int32_t m, int16_t value) {
    // The clamp also protects the 32-bit product: 4032 * 266304 still fits. Full depth becomes
    // 8191, and with an LFO value of 32767 the contribution is 4095.
    m = std::clamp(m, -4032, 4032);
    return wrap16((((m * 266304) >> 17) * int32_t{value}) >> 16);
}

}  // namespace

// Rebuilds dampingIndex and cutoffSum from the tone, the part controls, the matrix and both LFOs.
// The envelope isn't included; callers add envOut afterwards. cutoffKeyFollow must already be set,
// since it is added here on each call.
void ControlLayer::cutoffModulation(int v) {
    FilterState& filter = filter_[static_cast<size_t>(v)];
    const VoiceControl& voice = voices_[static_cast<size_t>(v)];
    const TonePartial& partial = setups_[static_cast<size_t>(v)].partial;
    const ControlPart& p = parts_[voice.part];
    const int byte61 = partial.u8(kFilterResonance);
    // The two part controls are neutral at 64 each, as 2 * (64 + 64) - 256 is 0. Raising them
    // lowers the index.
    const int i = std::clamp(byte61 - (2 * (p.toneModify[3] + p.toneParameters[3]) - 256), 0, 127);
    // The part controls can't push the index below 4 unless the tone itself starts lower. With
    // byte61 at 64 and controls of 127 and 64, the offset is 126, the clamp gives 0 and this line
    // raises it to 4.
    filter.dampingIndex = static_cast<uint8_t>(std::max(i, std::min(byte61, 4)));
    const int32_t m1 = matrixSum(v, 1);
    int32_t c =
        (m1 & 0xFFFF) != 0 ? wrap16((std::clamp<int32_t>(static_cast<int16_t>(m1), -4000, 4000) * 268432) >> 17) : 0;
    const int32_t d2 = partial.s16(kLfo2CutoffDepth);
    // The tone's own LFO depth is scaled by the fade as a fraction of 65536, so it grows in after
    // the delay. The matrix depth is added unfaded.
    const int32_t m9 = matrixSum(v, 9) + (d2 != 0 ? (d2 * int32_t{lfo2_[static_cast<size_t>(v)].fade}) >> 16 : 0);
    if (m9 != 0) c += lfoCutoff(m9, lfo2Value(v));
    const int32_t d1 = partial.s16(kLfo1CutoffDepth);
    const int32_t m5 = matrixSum(v, 5) + (d1 != 0 ? (d1 * int32_t{lfo1_[voice.slot].fade}) >> 16 : 0);
    if (m5 != 0) c += lfoCutoff(m5, lfo1Value(v));
    c = wrap16(c + static_cast<int16_t>(filter.cutoffKeyFollow));
    const int j = p.toneModify[2] + partial.u8(kFilterCutoff) + p.toneParameters[2];
    // With both part controls at 64 the sum sits 128 above the tone's byte, so 128..255 maps to
    // 0..127 and the rest is clamped. A tone byte of 100 gives 228 and so index 100.
    const int index = j >= 256 ? 127 : j > 127 ? j - 128 : 0;
    const int32_t b = static_cast<int32_t>(convert(atRunTime, rom_, tables::convU16I, index));
    int32_t s = b + c;
    // The sum is limited only on the side the modulation pushes towards: a negative offset can't
    // go below 0, and a positive one can't pass 0xFFFF.
    s = c < 0 ? std::max(s, 0) : std::min(s, 0xFFFF);
    // Halving makes the largest sum, 0xFFFF, fit a signed 16-bit field as 32767.
    filter.cutoffSum = static_cast<int16_t>(s >> 1);
}

// Decides whether the voice gets a filter envelope, scales its depth by velocity and enters the
// first segment. Returning early leaves the idle state set at the top: depth 0, output 0 and stage
// 4.
void ControlLayer::setupFilterEnvelope(int v) {
    FilterState& filter = filter_[static_cast<size_t>(v)];
    const VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    const ControlPart& p = parts_[voices_[static_cast<size_t>(v)].part];
    filter.envOut = 0;
    filter.envDepth = 0;
    filter.envStage = 4;
    const uint32_t depth = setup.partial.u16(kEnvDepth);
    if (depth == 0) return;
    // From a soft value of 64 up, velocity is scaled by 46959 / 65536, so 100 counts as 71 for the
    // envelope depth. The time scaling further down still uses the unscaled velocity.
    const int velocity = p.softValue >= 64 ? (setup.velocity * 46959) >> 16 : setup.velocity;
    const std::optional<RomCurve> c = partialCurve(v, tables::curvesU8A, kFilterEnvVelocityCurve);
    const int32_t curved = c ? static_cast<int32_t>(c->at(atRunTime, velocity)) : velocity;
    const int32_t s = setup.partial.s16(kEnvVelocity);
    // A positive sensitivity takes depth away for soft notes (127 - curved), a negative one for
    // hard notes (curved - 1). With s = 256 and curved = 100, k is 27, the factor is 65535 - 6912
    // = 58623, and a depth of 0x8000 becomes 29311.
    const uint32_t k = static_cast<uint32_t>(s < 0 ? curved - 1 : ~curved) & 0x7F;
    const uint64_t e = (0xFFFFu - ((static_cast<uint32_t>(std::abs(s)) * k) & 0xFFFF)) * uint64_t{depth};
    // Such a product would shift down to a depth of 0, so the voice is left without an envelope.
    if (e <= 0xFFFF) return;
    filter.envDepth = static_cast<uint16_t>(e >> 16);
    filter.envKeyFactor = static_cast<uint16_t>(keyScale(v, tables::curvesS8C, kEnvTimeCurve, kEnvTimeDepth));
    int g = setup.partial.u8(kEnvTimes);
    if ((setup.partial.u8(kAttackFollowsPart) & 0x10) != 0) g += 2 * (p.toneModify[4] + p.toneParameters[4]) - 256;
    int stage = 0;
    int32_t level = 0;
    // An attack time at or below zero skips segment 0, and the envelope begins at the first level.
    // That level goes into envDelta with envStart at 0, because enterFilterStage adds the two to
    // find its starting point.
    if (g <= 0) {
        stage = 1;
        level = (int32_t{filter.envDepth} * setup.partial.s16(kEnvLevels)) >> 16;
    }
    filter.envDelta = static_cast<int16_t>(level);
    filter.envStart = 0;
    // Has to be stored before enterFilterStage, which uses it to scale the segment's time.
    filter.envTimeFactor =
        static_cast<uint16_t>((int64_t{filter.envKeyFactor} *
                               centredScale(atRunTime, rom_, setup.partial.s8(kEnvTimeVelocity), setup.velocity)) >>
                              8);
    filter.envStage = static_cast<uint8_t>(stage);
    enterFilterStage(v, stage);
}

// Begins a segment where the previous one was due to end, not at the last interpolated output, so
// rounding doesn't build up. If the last segment started at 0 with a delta of 1000 and the new
// level is 600, the start becomes 1000 and the delta -400.
void ControlLayer::enterFilterStage(int v, int stage) {
    FilterState& filter = filter_[static_cast<size_t>(v)];
    const TonePartial& partial = setups_[static_cast<size_t>(v)].partial;
    const ControlPart& p = parts_[voices_[static_cast<size_t>(v)].part];
    int t = partial.u8(kEnvTimes + static_cast<size_t>(stage));
    // Segments 2 and 3 always follow the part's second time control. Segments 0 and 1 follow the
    // first one only if the tone's flag bit asks for it.
    if (stage >= 2) {
        t = t + 2 * (p.toneModify[5] + p.toneParameters[5]) - 256;
    } else if ((partial.u8(kAttackFollowsPart) & 0x10) != 0) {
        t = t + 2 * (p.toneModify[4] + p.toneParameters[4]) - 256;
    }
    // Every time index is kept to the table, the first two segments' included.
    const TimeStep step = timeStep(std::clamp(t, 0, 127), filter.envTimeFactor);
    // A segment too fast for a 16-bit step starts with a full phase, so the next nonzero step ends
    // it.
    filter.envPhase = step.overflow ? 0xFFFF : 0;
    filter.envStep = step.step;
    filter.envStart = wrap16(int32_t{filter.envStart} + filter.envDelta);
    filter.envOut = filter.envStart;
    filter.envDelta =
        wrap16(((int32_t{partial.s16(kEnvLevels + 2 * static_cast<size_t>(stage))} * filter.envDepth) >> 16) -
               filter.envStart);
}

// Advances the release and then the envelope, crossing at most one segment boundary per call.
// Ticks left over at a boundary are kept in envCarry and spent by the next call.
void ControlLayer::tickFilterEnvelope(int v, int ticks) {
    FilterState& filter = filter_[static_cast<size_t>(v)];
    const VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    // Comes before the stage test because a release goes on after the envelope itself has stopped.
    filter.release.advance(ticks, setup.damperRelease != 0, setup.damperFactor);
    if (filter.envStage > 3) return;
    const int n = filter.envCarry + ticks;
    for (int i = 0; i < n; ++i) {
        if (uint32_t{filter.envPhase} + filter.envStep > 0xFFFF) {
            // With 4 ticks and the boundary met on the second, 2 ticks are carried over. The limit
            // of 255 is what the 8-bit field holds.
            filter.envCarry = static_cast<uint8_t>(std::min(n - i - 1, 255));
            // Segments after 1 use another velocity sensitivity for their times. The factor must
            // change before enterFilterStage computes the next step from it.
            if (filter.envStage == 1) {
                filter.envTimeFactor = static_cast<uint16_t>(
                    (int64_t{filter.envKeyFactor} *
                     centredScale(atRunTime, rom_, setup.partial.s8(kEnvLateTimeVelocity), setup.velocity)) >>
                    8);
            }
            ++filter.envStage;
            if (filter.envStage > 3) {
                // Lands exactly on the last level, which envOut then holds.
                filter.envOut = wrap16(int32_t{filter.envStart} + filter.envDelta);
            } else {
                enterFilterStage(v, filter.envStage);
            }
            return;
        }
        filter.envPhase = static_cast<uint16_t>(filter.envPhase + filter.envStep);
    }
    filter.envCarry = 0;
    // Linear interpolation: a delta of -400 at phase 0x8000 adds -200 to the start. With a delta
    // of 0, envOut already equals envStart from enterFilterStage.
    if (filter.envDelta != 0)
        filter.envOut = wrap16(((int32_t{filter.envDelta} * filter.envPhase) >> 16) + filter.envStart);
}

// Fills the start parameters by one of three paths: no filter, continuing from saved values, or a
// full computation. In each of them the damping value is four times the number used for its
// target, so the two fields must be scaled separately.
void ControlLayer::setupFilter(int v) {
    FilterState& filter = filter_[static_cast<size_t>(v)];
    VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    VoiceStartParameters& start = setup.startParameters;
    filter.filterOff = 0;
    filter.release = ReleaseFade{};
    filter.envCarry = 0;
    start.cutoff.rate = makeRampRate(0x4100);
    start.damping.rate = makeRampRate(0x0260);
    const uint8_t byte62 = setup.partial.u8(kFilterByte);
    if ((byte62 & 0x80) != 0) {
        // No filter: high-pass with cutoff 0 passes the wave unchanged.
        start.filterMode = 2;
        start.cutoff.value = start.cutoff.target = 0;
        start.damping.value = 0x80000;
        start.damping.target = 0x20000;
        filter.filterOff = 1;
        filter.envDepth = 0;
        // Depth 0 and stage 4 keep the envelope and its release from being run for this voice.
        filter.envStage = 4;
        return;
    }
    // filterKind keeps more bits than filterMode, which takes just the low two. A byte of 0x20
    // gives kind 8 but mode 0, and the damping lookup depends on the kind.
    filter.filterKind = byte62 >> 2;
    start.filterMode = (byte62 >> 2) & 3;
    // Without a valid velocity the voice resumes at its saved cutoff and damping. Key follow and
    // the envelope's depth and stage stay as FilterState already holds them.
    if (setup.velocityValid == 0) {
        start.cutoff.value = start.cutoff.target = uint32_t{setup.savedCutoff} << 3;
        start.damping.value = uint32_t{setup.savedDamping} << 4;
        start.damping.target = uint32_t{setup.savedDamping} << 2;
        filter.cutoffTarget = static_cast<int32_t>(start.cutoff.target);
        filter.dampingTarget = static_cast<int32_t>(start.damping.target);
        return;
    }
    const std::optional<RomCurve> follow = partialCurve(v, tables::curvesS16B, kCutoffCurve);
    const NoteSlot& slot = slots_[voices_[static_cast<size_t>(v)].slot];
    const int64_t element = follow ? follow->at(atRunTime, slot.glideKey & 0x7F) : 0;
    // Clearing the lowest bit makes the offset even. It is stored unsigned and cast back to signed
    // in cutoffModulation.
    filter.cutoffKeyFollow = static_cast<uint16_t>(((element * setup.partial.s16(kCutoffFollowDepth)) >> 15) & ~1);
    cutoffModulation(v);
    setupFilterEnvelope(v);
    // Reads the filter state at the time of the call, so the two uses below differ by one envelope
    // tick. The table maximum is halved to match the half scale of cutoffSum.
    const auto limited = [&] {
        const uint32_t sum = static_cast<uint16_t>(filter.cutoffSum + filter.envOut);
        const uint32_t maximum =
            static_cast<uint32_t>(convert(atRunTime, rom_, tables::convU16J, filter.dampingIndex)) >> 1;
        return std::min(sum, maximum);
    };
    start.cutoff.value = limited() << 3;
    // The start value is taken before this tick and the target after it, which gives the generator
    // its first ramp.
    if (filter.envDepth != 0) tickFilterEnvelope(v, 1);
    const uint32_t c = limited();
    filter.cutoffIndex = static_cast<uint8_t>(c >> 8);
    start.cutoff.target = c << 3;
    const uint32_t d =
        static_cast<uint32_t>(filter.filterKind == 8 ? convert(atRunTime, rom_, tables::convU16M, filter.cutoffIndex)
                                                     : convert(atRunTime, rom_, tables::convU16K, filter.dampingIndex));
    start.damping.target = d << 2;
    start.damping.value = d << 4;
    filter.cutoffTarget = static_cast<int32_t>(start.cutoff.target);
    filter.dampingTarget = static_cast<int32_t>(start.damping.target);
}

// Recomputes the targets for a running voice. cutoffModulation goes first because the sum needs
// its cutoffSum and the limit needs its dampingIndex.
void ControlLayer::tickFilter(int v, int ticks) {
    FilterState& filter = filter_[static_cast<size_t>(v)];
    cutoffModulation(v);
    if (filter.envDepth != 0) tickFilterEnvelope(v, ticks);
    // A negative envelope deeper than the cutoff wraps the 16-bit sum and opens the filter to its maximum.
    const uint32_t sum = static_cast<uint16_t>(filter.release.out + filter.envOut + filter.cutoffSum);
    const uint32_t maximum =
        static_cast<uint32_t>(convert(atRunTime, rom_, tables::convU16J, filter.dampingIndex)) >> 1;
    const uint32_t c = std::min(sum, maximum);
    filter.cutoffIndex = static_cast<uint8_t>(c >> 8);
    filter.cutoffTarget = static_cast<int32_t>(c << 3);
    int64_t d = 0;
    // In two cases damping depends on the cutoff rather than on the damping index, so cutoffIndex
    // has to be updated before this choice.
    if (filter.filterKind == 0 && filter.dampingIndex == 64) {
        d = convert(atRunTime, rom_, tables::convU16L, filter.cutoffIndex);
    } else if (filter.filterKind == 8) {
        d = convert(atRunTime, rom_, tables::convU16M, filter.cutoffIndex);
    } else {
        d = convert(atRunTime, rom_, tables::convU16K, filter.dampingIndex);
    }
    filter.dampingTarget = static_cast<int32_t>(d << 2);
}

// Starts the envelope's release towards the tone's release level, scaled by the same envDepth as
// the other levels. A voice without an envelope has nothing to release.
void ControlLayer::setupFilterRelease(int v) {
    FilterState& filter = filter_[static_cast<size_t>(v)];
    const VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    const ControlPart& p = parts_[voices_[static_cast<size_t>(v)].part];
    if (filter.envDepth == 0) return;
    const int t =
        std::clamp(2 * p.toneModify[6] + 2 * p.toneParameters[6] + setup.partial.u8(kEnvReleaseTime) - 256, 0, 127);
    const TimeStep step =
        timeStep(t, static_cast<uint32_t>(keyScale(v, tables::curvesS8D, kEnvReleaseCurve, kEnvReleaseDepth)));
    const auto level = static_cast<int16_t>((int32_t{setup.partial.s16(kEnvReleaseLevel)} * filter.envDepth) >> 16);
    filter.release.start(step.step, step.overflow, level, filter.envOut, setup.halfDamper != 0);
    // Without half damper the envelope stops here: envOut keeps its last value and tickFilter adds
    // release.out to it. With half damper the envelope runs on beside the release.
    if (setup.halfDamper == 0) filter.envStage = 4;
}

}  // namespace gs88
