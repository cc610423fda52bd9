#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "synth/gs88/voice/control_spans.hpp"
#include "synth/gs88/voice/control_steps.hpp"
#include "synth/gs88/voice/envelope_lanes.hpp"
#include "synth/gs88/voice/phase_lanes.hpp"
#include "synth/gs88/voice/pitch_lanes.hpp"
#include "synth/gs88/voice/voice_generator.hpp"
#include "synth/gs88/voice/wave_lanes.hpp"

namespace gs88 {

namespace {

constexpr int kMaxBlockAdvances = 2045;

uint32_t ditherIndex(uint32_t t) {
    return ((t & 1u) << 1) | ((t >> 1) & 1u);
}

// The dither index of sample s of a block starting at time t0 is row (t0 + s) & 3.
struct DitherRows {
    __m128i row[4];

    explicit DitherRows(uint32_t t0) {
        for (uint32_t k = 0; k < 4; ++k) row[k] = _mm_set1_epi32(static_cast<int32_t>(ditherIndex(t0 + k)));
    }
    __m128i at(int s) const { return row[s & 3]; }
};

// Four lanes of a Lanes row (h = 0: lanes 0..3, h = 1: lanes 4..7).
__m128i loadHalf(const Lanes& row, int h) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(row.data() + 4 * h));
}

void storeHalf(Lanes& row, int h, __m128i v) {
    _mm_store_si128(reinterpret_cast<__m128i*>(row.data() + 4 * h), v);
}

// -1 in the lanes of half h whose bit is set.
__m128i laneSelect(uint8_t lanes, int h) {
    const __m128i bits = _mm_setr_epi32(1, 2, 4, 8);
    return _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(lanes >> (4 * h)), bits), bits);
}

// The lanes in which a and b differ, one bit each.
uint8_t differingLanes(const Lanes& a, const Lanes& b) {
    int bits = 0;
    for (int h = 0; h < 2; ++h) {
        const __m128i av = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + 4 * h));
        const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + 4 * h));
        bits |= (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(av, bv))) ^ 0xF) << (4 * h);
    }
    return static_cast<uint8_t>(bits);
}

// The lanes of `still` whose converted value differs from the conversion of their value as it stands; the memo of
// the last values converted and their results converts a value again only where it changed.
template <class Convert>
uint8_t staleConversions(uint8_t still, const Lanes& value, const Lanes& converted, Lanes& memoValue, Lanes& memoResult,
                         Convert convert) {
    for (uint32_t left = still & differingLanes(memoValue, value); left != 0; left &= left - 1) {
        const int j = __builtin_ctz(left);
        memoValue[j] = value[j];
        memoResult[j] = convert(value[j]);
    }
    return still & differingLanes(converted, memoResult);
}

// The lanes whose value is below n, one bit each.
uint8_t lanesBelow(const Lanes& values, int n) {
    int bits = 0;
    for (int h = 0; h < 2; ++h) {
        bits |= _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(loadHalf(values, h), _mm_set1_epi32(n)))) << (4 * h);
    }
    return static_cast<uint8_t>(bits);
}

// The lanes whose value is v, one bit each.
uint8_t lanesWithValue(const Lanes& values, int32_t v) {
    int bits = 0;
    for (int h = 0; h < 2; ++h) {
        bits |= _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(loadHalf(values, h), _mm_set1_epi32(v)))) << (4 * h);
    }
    return static_cast<uint8_t>(bits);
}

// The byte offset of the weight row of a phase (0..3FFFh) in the interpolation's weight rows.
int32_t weightOffset(int32_t phase) {
    return (phase >> 7) * static_cast<int32_t>(sizeof(wave_lanes::WeightRow));
}

// -1 in the lanes whose bit is set, else 0.
void setLaneMask(Lanes& mask, uint8_t lanes) {
    for (int h = 0; h < 2; ++h) _mm_storeu_si128(reinterpret_cast<__m128i*>(mask.data() + 4 * h), laneSelect(lanes, h));
}

// Writes v into the selected lanes of row, keeping the others.
void storeSelected(Lanes& row, int h, __m128i select, __m128i v) {
    storeHalf(row, h, _mm_or_si128(_mm_and_si128(select, v), _mm_andnot_si128(select, loadHalf(row, h))));
}

// out[0..k) = x, four at a time.
void holdOutput(int32_t* out, int k, int32_t x) {
    const __m128i held = _mm_set1_epi32(x);
    int i = 0;
    for (; i + 4 <= k; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), held);
    for (; i < k; ++i) out[i] = x;
}

// The smoothed amplitude's step toward (target >> 4), arithmetic shifts throughout.
__m128i smoothed(__m128i amplitude, __m128i target4) {
    const __m128i d = _mm_sub_epi32(target4, amplitude);
    return _mm_add_epi32(amplitude, _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(d, d), _mm_set1_epi32(7)), 4));
}

// Whether the smoothed amplitude of every lane of `lanes` already stands at its target's: with the targets still it
// holds for the block.
bool amplitudeSettled(uint8_t lanes, const __m128i amplitude[2], const __m128i target4[2]) {
    int moving = 0;
    for (int h = 0; h < 2; ++h) {
        const __m128i step = _mm_sub_epi32(smoothed(amplitude[h], target4[h]), amplitude[h]);
        moving |= _mm_movemask_epi8(_mm_andnot_si128(_mm_cmpeq_epi32(step, _mm_setzero_si128()), laneSelect(lanes, h)));
    }
    return moving == 0;
}

// The phase of one sample: increment >> 2 plus one on the samples whose dither index r is below increment & 3.
struct PhaseLanes {
    __m128i phase;
    __m128i advances;

    void step(__m128i quarter, __m128i remainder, __m128i r) {
        const __m128i p = _mm_sub_epi32(_mm_add_epi32(phase, quarter), _mm_cmpgt_epi32(remainder, r));
        advances = _mm_add_epi32(advances, _mm_srai_epi32(p, 14));
        phase = _mm_and_si128(p, _mm_set1_epi32(0x3FFF));
    }
};

// The control steps the block lanes take at each position of the eight-sample rotation, s & 7: the pitch
// conversions (slot 6) in a list of lanes of their own, as the vibrato keeps most lanes' pitch moving, and the others
// as entries (lane << 2) | kind, kind 0 level ramp, 1 damping ramp, 2 cutoff conversion (slots 0, 2, 4). A lane is
// at slot (start + s + 1) & 7 on sample s, so it takes at most one step per position.
struct RotationSteps {
    static constexpr int kPitchKind = 3;

    std::array<std::array<uint8_t, kLanes>, 8> pitch{};
    std::array<int, 8> pitchCount{};
    std::array<std::array<uint8_t, kLanes>, 8> other{};
    std::array<int, 8> otherCount{};
    uint8_t positions = 0;  // bit p: a step at position p

    // kinds[k]: the lanes that take steps of kind k.
    RotationSteps(const Lanes& startSlot, const std::array<uint8_t, 4>& kinds) {
        const uint32_t any = kinds[0] | kinds[1] | kinds[2] | kinds[3];
        for (uint32_t lanes = any; lanes != 0; lanes &= lanes - 1) {
            const int j = __builtin_ctz(lanes);
            for (int kind = 0; kind < 4; ++kind) {
                if (((kinds[kind] >> j) & 1) == 0) continue;
                const int position = (2 * kind - startSlot[j] - 1) & 7;
                positions |= static_cast<uint8_t>(1u << position);
                if (kind == kPitchKind) {
                    pitch[position][pitchCount[position]++] = static_cast<uint8_t>(j);
                } else {
                    other[position][otherCount[position]++] = static_cast<uint8_t>((j << 2) | kind);
                }
            }
        }
    }
};

// The rows of a group that the moving-controls loop and its rotation write, each with its twin in `from`: all that a
// hand-over restores, as the fetch and interpolation passes come after it. The pitch steps' rows apart from the others.
template <class Copy>
void forPitchRows(GroupState& to, const GroupState& from, Copy copy) {
    copy(to.value[kPitch], from.value[kPitch]);
    copy(to.linearStep[kPitch], from.linearStep[kPitch]);
    copy(to.targetChanged[kPitch], from.targetChanged[kPitch]);
    copy(to.increment, from.increment);
}

template <class Copy>
void forOtherControlRows(GroupState& to, const GroupState& from, Copy copy) {
    for (int i = 0; i < kControlCount; ++i) {
        if (i == kPitch) continue;
        copy(to.value[i], from.value[i]);
        copy(to.linearStep[i], from.linearStep[i]);
        copy(to.targetChanged[i], from.targetChanged[i]);
    }
    copy(to.hold[kEnvelope], from.hold[kEnvelope]);
    copy(to.segmentStarted, from.segmentStarted);
    copy(to.segmentDone, from.segmentDone);
    copy(to.decayKnee, from.decayKnee);
    copy(to.decaySpeed, from.decaySpeed);
    copy(to.amplitudeTarget, from.amplitudeTarget);
    copy(to.amplitude, from.amplitude);
    copy(to.slot, from.slot);
    copy(to.phase, from.phase);
    copy(to.cutoffCoefficient, from.cutoffCoefficient);
}

void copyRow(Lanes& row, const Lanes& saved) {
    row = saved;
}

void saveControlRows(GroupState& to, const GroupState& from) {
    forPitchRows(to, from, copyRow);
    forOtherControlRows(to, from, copyRow);
}

void restoreControlRows(GroupState& to, const GroupState& from, int lane) {
    const auto copyLane = [lane](Lanes& row, const Lanes& saved) { row[lane] = saved[lane]; };
    forPitchRows(to, from, copyLane);
    forOtherControlRows(to, from, copyLane);
}

// Whether n samples at increments of at most `largest` may take a lane past the block's advances: each sample
// moves the phase (14 fraction bits, below 2^14 to start) by at most largest / 4 + 1.
constexpr bool mayPassAdvanceLimit(int32_t largest, int n) {
    return (0x3FFF + int64_t{n} * ((largest >> 2) + 1)) >> 14 > kMaxBlockAdvances;
}

// Every increment is the conversion of an 18-bit pitch, at most 2^18 (a mantissa of at most 64 x 2^15 / 4, halved,
// at the top octave): within a block no lane passes its advances, and only a pitch step to increment 0 hands a lane
// of the eight-lane loop over.
constexpr int32_t kLargestIncrement = 1 << 18;
static_assert(!mayPassAdvanceLimit(kLargestIncrement, kBlockLength));

// Of `lanes`, those whose pitch step on the next sample (slot 6, after 5) brings the increment to 0.
uint8_t lanesStoppingAtPitchStep(const GroupState& g, uint8_t lanes) {
    uint32_t stopping = 0;
    for (uint32_t left = lanes & lanesWithValue(g.slot, 5); left != 0; left &= left - 1) {
        const int j = __builtin_ctz(left);
        stopping |= static_cast<uint32_t>(control_steps::incrementOf(g.value[kPitch][j]) == 0) << j;
    }
    return static_cast<uint8_t>(stopping);
}

}  // namespace

void VoiceGenerator::blockWithSettledControls(GroupState& g, uint8_t lanes, int n, FilterPlanes& planes,
                                              SteadyPlanes& steady) {
    __m128i amplitude[2];
    __m128i target4[2];
    for (int h = 0; h < 2; ++h) {
        amplitude[h] = loadHalf(g.amplitude, h);
        target4[h] = _mm_srai_epi32(loadHalf(g.amplitudeTarget, h), 4);
        storeHalf(planes.cutoff[0], h, _mm_and_si128(loadHalf(g.cutoffCoefficient, h), _mm_set1_epi32(~0xF)));
        storeHalf(planes.damping[0], h, _mm_and_si128(loadHalf(g.value[kDamping], h), _mm_set1_epi32(~0xF)));
    }
    const bool settled = amplitudeSettled(lanes, amplitude, target4);
    // With the targets still, the coefficients hold for the block, and a settled amplitude stays as it is.
    steady = {settled, true};
    if (settled) {
        for (int h = 0; h < 2; ++h) storeHalf(planes.amplitude[0], h, amplitude[h]);
    } else {
        for (int s = 0; s < n; ++s) {
            for (int h = 0; h < 2; ++h) {
                amplitude[h] = smoothed(amplitude[h], target4[h]);
                storeHalf(planes.amplitude[s], h, amplitude[h]);
            }
        }
    }
    // Lanes off the block path stay at their row 0.
    phase_lanes::Job job{g.phase, g.increment, {}, {}, rowOffsets_.data(), weightOffsets_.data()};
    for (uint32_t k = 0; k < 4; ++k) job.dither[k] = static_cast<int32_t>(ditherIndex(sampleTime_ + k));
    for (int j = 0; j < kLanes; ++j) {
        if (((lanes >> j) & 1) == 0) job.increment[j] = 0;
        job.rowBase[j] = rowBase_[j];
    }
    phase_lanes::run(job, n);
    for (int h = 0; h < 2; ++h) {
        const __m128i select = laneSelect(lanes, h);
        storeSelected(g.amplitude, h, select, amplitude[h]);
        storeSelected(g.phase, h, select, loadHalf(job.phase, h));
    }
}

uint8_t VoiceGenerator::blockWithControls(GroupState& g, uint8_t lanes, int n, FilterPlanes& planes,
                                          SteadyPlanes& steady, const MovingControls& moving, const Lanes& laneStart,
                                          Lanes& eventSample) {
    __m128i amplitude[2];
    PhaseLanes phase[2];
    for (int h = 0; h < 2; ++h) {
        amplitude[h] = loadHalf(g.amplitude, h);
        phase[h] = {loadHalf(g.phase, h), _mm_setzero_si128()};
    }
    // A lane that joins on sample k takes its first rotation step there: its rotation runs as if from slot
    // slot - k at sample 0, and its steps before k are left out.
    const uint8_t joiningLanes = static_cast<uint8_t>(~lanesBelow(laneStart, 1));
    alignas(16) Lanes startSlot;
    std::array<uint8_t, 4> waiting{};  // [s]: the lanes that join after sample s
    // A lane's slot is odd, and its envelope steps, on the samples whose parity is its starting slot's.
    uint8_t oddStart = 0;
    for (int h = 0; h < 2; ++h) {
        const __m128i slot =
            _mm_and_si128(_mm_sub_epi32(loadHalf(g.slot, h), loadHalf(laneStart, h)), _mm_set1_epi32(7));
        storeHalf(startSlot, h, slot);
        oddStart |= static_cast<uint8_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_slli_epi32(slot, 31))) << (4 * h));
    }
    for (uint32_t left = joiningLanes; left != 0; left &= left - 1) {
        const int j = __builtin_ctz(left);
        for (int s = 0; s < laneStart[j]; ++s) waiting[s] |= static_cast<uint8_t>(1u << j);
    }
    const bool wide = wideControls();
    // On AVX2 the pitch steps are taken beforehand, all lanes at once (pitch_lanes).
    const RotationSteps rotation(startSlot, {moving.ramp[kLevel], moving.ramp[kDamping], moving.cutoffConversion,
                                             wide ? uint8_t{0} : moving.pitchConversion});
    // The coefficients change only where the damping ramp steps or the cutoff converts. The amplitude's target
    // changes only where an envelope steps: without those, a settled amplitude holds for the block, as it does
    // with settled controls (a lane joining late sets its own amplitude).
    const bool coefficientsMove = (moving.ramp[kDamping] | moving.cutoffConversion) != 0;
    bool amplitudeHolds = false;
    if (moving.envelope == 0 && joiningLanes == 0) {
        const __m128i target4[2] = {_mm_srai_epi32(loadHalf(g.amplitudeTarget, 0), 4),
                                    _mm_srai_epi32(loadHalf(g.amplitudeTarget, 1), 4)};
        amplitudeHolds = amplitudeSettled(lanes, amplitude, target4);
    }
    steady = {amplitudeHolds, !coefficientsMove};
    if (amplitudeHolds) {
        for (int h = 0; h < 2; ++h) storeHalf(planes.amplitude[0], h, amplitude[h]);
    }
    if (!coefficientsMove) {
        for (int h = 0; h < 2; ++h) {
            storeHalf(planes.cutoff[0], h, _mm_and_si128(loadHalf(g.cutoffCoefficient, h), _mm_set1_epi32(~0xF)));
            storeHalf(planes.damping[0], h, _mm_and_si128(loadHalf(g.value[kDamping], h), _mm_set1_epi32(~0xF)));
        }
    }
    // The increment a sample steps the phase with is the one before its control steps.
    __m128i quarter[2];
    __m128i remainder[2];
    const auto splitIncrement = [&] {
        for (int h = 0; h < 2; ++h) {
            const __m128i increment = loadHalf(g.increment, h);
            quarter[h] = _mm_srai_epi32(increment, 2);
            remainder[h] = _mm_and_si128(increment, _mm_set1_epi32(3));
        }
    };
    splitIncrement();
    uint8_t handOver = 0;
    // The rotation's control steps at sample s; returns whether a pitch stepped.
    const auto rotationSteps = [&](int s) {
        const uint32_t t = sampleTime_ + static_cast<uint32_t>(s);
        const int position = s & 7;
        const uint8_t left = s < static_cast<int>(waiting.size()) ? waiting[static_cast<size_t>(s)] : 0;
        for (int k = 0; k < rotation.otherCount[position]; ++k) {
            const int j = rotation.other[position][k] >> 2;
            if ((left >> j) & 1) continue;
            switch (rotation.other[position][k] & 3) {
                case 0:
                    levelStep(g, j, t);
                    break;
                case 1:
                    rampStep(g, j, kDamping, t);
                    break;
                default:
                    controlStep(g, j, 4, t);
                    break;
            }
        }
        for (int k = 0; k < rotation.pitchCount[position]; ++k) {
            const int j = rotation.pitch[position][k];
            if ((left >> j) & 1) continue;
            pitchStep(g, j, t);
            if (g.increment[j] == 0) handOver |= static_cast<uint8_t>(1u << j);
        }
        return rotation.pitchCount[position] != 0;
    };
    const uint8_t envelopeStepping[2] = {static_cast<uint8_t>(moving.envelope & ~oddStart),
                                         static_cast<uint8_t>(moving.envelope & oddStart)};
    alignas(16) Lanes keep;
    if (wide) {
        // Eight lanes to a vector over the spans between the samples that take control steps.
        // Every field the spans read is set below; the job is not cleared first.
        control_spans::Job job;
        const auto store4 = [](int32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
        const auto load4 = [](const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        for (int h = 0; h < 2; ++h) {
            store4(job.amplitude + 4 * h, amplitude[h]);
            store4(job.phase + 4 * h, phase[h].phase);
            store4(job.advances + 4 * h, _mm_setzero_si128());
        }
        // Where nothing but the pitches moves (no control steps in a rotation, a settled amplitude, standing
        // coefficients), the pitch steps take the block's phase work themselves and no span runs.
        const bool phasesWithPitch =
            moving.pitchConversion != 0 && rotation.positions == 0 && amplitudeHolds && !coefficientsMove;
        // The spans' own fields, which a block whose pitch steps take the phase work does not read.
        if (!phasesWithPitch) {
            job.amplitudeTarget = g.amplitudeTarget.data();
            job.cutoffCoefficient = g.cutoffCoefficient.data();
            job.damping = g.value[kDamping].data();
            job.increment = g.increment.data();
            job.envelope = envelope_lanes::rowsOf(g, 0);
            // Only envelope steps read the shape; without any in the block it is left at zero.
            if (moving.envelope != 0) {
                const envelope_lanes::WideShape wideShape(g);
                std::copy(std::begin(wideShape.rateMask), std::end(wideShape.rateMask), job.rateMask);
                std::copy(std::begin(wideShape.ditherMask), std::end(wideShape.ditherMask), job.ditherMask);
                std::copy(std::begin(wideShape.modes), std::end(wideShape.modes), job.modes);
            } else {
                std::fill(std::begin(job.rateMask), std::end(job.rateMask), 0);
                std::fill(std::begin(job.ditherMask), std::end(job.ditherMask), 0);
                std::fill(std::begin(job.modes), std::end(job.modes), false);
            }
            job.stepping[0] = envelopeStepping[0] & ~waiting[0];
            job.stepping[1] = envelopeStepping[1] & ~waiting[0];
            for (uint32_t k = 0; k < 4; ++k) job.dither[k] = static_cast<int32_t>(ditherIndex(sampleTime_ + k));
            job.time = sampleTime_;
            job.coefficientsMove = coefficientsMove;
            job.amplitudeHolds = amplitudeHolds;
            job.amplitudePlane = planes.amplitude[0].data();
            job.cutoffPlane = planes.cutoff[0].data();
            job.dampingPlane = planes.damping[0].data();
            job.eventSample = eventSample.data();
            job.noEvent = n;
        }
        // The planes take the wave work's offsets from the lanes' first rows; the others stand at their row 0.
        setLaneMask(keep, lanes);
        for (int h = 0; h < 2; ++h) {
            const __m128i kept = loadHalf(keep, h);
            const __m128i own =
                _mm_setr_epi32(wave_lanes::rowOffset(4 * h, 0), wave_lanes::rowOffset(4 * h + 1, 0),
                               wave_lanes::rowOffset(4 * h + 2, 0), wave_lanes::rowOffset(4 * h + 3, 0));
            store4(job.keep + 4 * h, kept);
            store4(job.firstRow + 4 * h,
                   _mm_or_si128(_mm_and_si128(kept, loadHalf(rowBase_, h)), _mm_andnot_si128(kept, own)));
        }
        job.advancePlane = rowOffsets_[0].data();
        job.phasePlane = weightOffsets_[0].data();
        job.phaseSteps = nullptr;
        // Otherwise, with pitch steps, the spans' phase reads each sample's step from the plane they fill beforehand.
        if (moving.pitchConversion != 0) {
            forPitchRows(groupScratch_, g, copyRow);
            pitch_lanes::Job pitch{g.value[kPitch].data(),
                                   g.target[kPitch].data(),
                                   g.rate[kPitch].data(),
                                   g.linearStep[kPitch].data(),
                                   g.rateShift[kPitch].data(),
                                   g.rampMode[kPitch].data(),
                                   g.hold[kPitch].data(),
                                   g.targetChanged[kPitch].data(),
                                   g.increment.data(),
                                   control_steps::kExp2.data(),
                                   {},
                                   {},
                                   moving.pitchConversion,
                                   sampleTime_,
                                   phaseStepPlane_[0].data()};
            for (int j = 0; j < kLanes; ++j) {
                pitch.position[j] = (2 * RotationSteps::kPitchKind - startSlot[j] - 1) & 7;
                pitch.first[j] = laneStart[j];
            }
            if (phasesWithPitch) {
                const pitch_lanes::Phases phases{job.phase,    job.advances,     job.keep,
                                                 job.firstRow, job.advancePlane, job.phasePlane};
                handOver |= pitch_lanes::runWithPhasesAvx2(pitch, phases, n);
            } else {
                handOver |= pitch_lanes::runAvx2(pitch, n);
                job.phaseSteps = phaseStepPlane_[0].data();
            }
            // The other rows a hand-over restores, kept only where one comes; nothing else has moved yet.
            if (handOver != 0) forOtherControlRows(groupScratch_, g, copyRow);
        }
        const uint8_t stepPositions = rotation.positions;
        int from = 0;
        bool firstHalfDone = false;
        // The lanes joining on samples up to s enter the job there with the state their start stages left.
        int joined = 0;
        const auto join = [&](int s) {
            for (; joined < s && waiting[static_cast<size_t>(joined)] != 0; ++joined) {
                const int k = joined + 1;
                const uint8_t joining = waiting[static_cast<size_t>(joined)] & ~waiting[static_cast<size_t>(k)];
                if (joining == 0) continue;
                control_spans::runAvx2(job, from, k, firstHalfDone, false);
                from = k;
                firstHalfDone = false;
                for (int j = 0; j < kLanes; ++j) {
                    if (((joining >> j) & 1) == 0) continue;
                    job.amplitude[j] = g.amplitude[j];
                    job.phase[j] = g.phase[j];
                    job.advances[j] = 0;
                }
                job.stepping[0] = envelopeStepping[0] & ~waiting[static_cast<size_t>(k)];
                job.stepping[1] = envelopeStepping[1] & ~waiting[static_cast<size_t>(k)];
            }
        };
        // The samples that take steps, rotation by rotation.
        for (int rotationStart = 0; stepPositions != 0 && rotationStart < n; rotationStart += 8) {
            for (uint32_t left = stepPositions; left != 0; left &= left - 1) {
                const int s = rotationStart + __builtin_ctz(left);
                if (s >= n) break;
                join(s);
                control_spans::runAvx2(job, from, s, firstHalfDone, true);
                rotationSteps(s);
                from = s;
                firstHalfDone = true;
            }
        }
        join(n);
        if (!phasesWithPitch) control_spans::runAvx2(job, from, n, firstHalfDone, false);
        // Before it joins a lane stands at its first row and phase.
        for (uint32_t left = joiningLanes; left != 0; left &= left - 1) {
            const int j = __builtin_ctz(left);
            for (int s = 0; s < laneStart[j]; ++s) {
                rowOffsets_[s][j] = job.firstRow[j];
                weightOffsets_[s][j] = weightOffset(g.phase[j]);
            }
        }
        for (int h = 0; h < 2; ++h) {
            const __m128i select = laneSelect(lanes, h);
            const __m128i advances = _mm_and_si128(load4(job.advances + 4 * h), loadHalf(keep, h));
            storeHalf(rowOffsets_[n], h, _mm_add_epi32(_mm_slli_epi32(advances, 2), load4(job.firstRow + 4 * h)));
            storeSelected(g.amplitude, h, select, load4(job.amplitude + 4 * h));
            storeSelected(g.phase, h, select, load4(job.phase + 4 * h));
        }
        return handOver;
    }
    const envelope_lanes::HalfShape shapes[2] = {{g, 0}, {g, 1}};
    __m128i envelopeRuns[2][2];
    for (int h = 0; h < 2; ++h) {
        envelopeRuns[0][h] = laneSelect(static_cast<uint8_t>(moving.envelope & ~oddStart), h);
        envelopeRuns[1][h] = laneSelect(static_cast<uint8_t>(moving.envelope & oddStart), h);
    }
    const DitherRows dither(sampleTime_);
    for (int s = 0; s < n; ++s) {
        const uint32_t t = sampleTime_ + static_cast<uint32_t>(s);
        for (int h = 0; h < 2; ++h) {
            amplitude[h] = smoothed(amplitude[h], _mm_srai_epi32(loadHalf(g.amplitudeTarget, h), 4));
            storeHalf(planes.amplitude[s], h, amplitude[h]);
        }
        // The envelope steps of the lanes at an odd slot, four lanes at a time.
        const uint8_t stepping = envelopeStepping[s & 1];
        for (int h = 0; stepping != 0 && h < 2; ++h) {
            if (((stepping >> (4 * h)) & 0xF) == 0) continue;
            const __m128i finished = envelope_lanes::step(g, h, envelopeRuns[s & 1][h], t, shapes[h]);
            const int bits = _mm_movemask_ps(_mm_castsi128_ps(finished));
            for (int i = 0; bits != 0 && i < 4; ++i) {
                if (((bits >> i) & 1) && eventSample[4 * h + i] == n) eventSample[4 * h + i] = s;
            }
        }
        const bool pitchStepped = rotationSteps(s);
        const __m128i r = dither.at(s);
        for (int h = 0; h < 2; ++h) {
            if (coefficientsMove) {
                storeHalf(planes.cutoff[s], h, _mm_and_si128(loadHalf(g.cutoffCoefficient, h), _mm_set1_epi32(~0xF)));
                storeHalf(planes.damping[s], h, _mm_and_si128(loadHalf(g.value[kDamping], h), _mm_set1_epi32(~0xF)));
            }
            storeHalf(rowOffsets_[s], h, phase[h].advances);
            storeHalf(weightOffsets_[s], h, phase[h].phase);
            phase[h].step(quarter[h], remainder[h], r);
        }
        if (pitchStepped) splitIncrement();
    }
    for (int h = 0; h < 2; ++h) {
        const __m128i select = laneSelect(lanes, h);
        storeHalf(rowOffsets_[n], h, phase[h].advances);
        storeSelected(g.amplitude, h, select, amplitude[h]);
        storeSelected(g.phase, h, select, phase[h].phase);
    }
    // The counts and phases turned into the wave work's offsets.
    setLaneMask(keep, lanes);
    wave_lanes::formOffsets(rowOffsets_.data(), weightOffsets_.data(), keep, rowBase_, n);
    return handOver;
}

void VoiceGenerator::oneSampleWithControls(GroupState& g, uint8_t lanes, FilterPlanes& planes, SteadyPlanes& steady) {
    const __m128i r = _mm_set1_epi32(static_cast<int32_t>(ditherIndex(sampleTime_)));
    uint8_t rampLanes = 0;
    for (int h = 0; h < 2; ++h) {
        const __m128i select = laneSelect(lanes, h);
        const __m128i amplitude = smoothed(loadHalf(g.amplitude, h), _mm_srai_epi32(loadHalf(g.amplitudeTarget, h), 4));
        storeHalf(planes.amplitude[0], h, amplitude);
        storeSelected(g.amplitude, h, select, amplitude);
        // The phase steps with the increment before the control steps.
        PhaseLanes phase{loadHalf(g.phase, h), _mm_setzero_si128()};
        storeHalf(rowOffsets_[0], h, phase.advances);
        storeHalf(weightOffsets_[0], h, phase.phase);
        const __m128i increment = loadHalf(g.increment, h);
        phase.step(_mm_srai_epi32(increment, 2), _mm_and_si128(increment, _mm_set1_epi32(3)), r);
        storeHalf(rowOffsets_[1], h, phase.advances);
        storeSelected(g.phase, h, select, phase.phase);
        // The envelope steps at the odd slots, four lanes at a time; the ramps and conversions lane by lane.
        const __m128i slot = _mm_and_si128(_mm_add_epi32(loadHalf(g.slot, h), _mm_set1_epi32(1)), _mm_set1_epi32(7));
        storeSelected(g.slot, h, select, slot);
        const __m128i odd = _mm_and_si128(_mm_cmpeq_epi32(_mm_slli_epi32(slot, 31), _mm_set1_epi32(INT32_MIN)), select);
        rampLanes |= static_cast<uint8_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(odd, select))) << (4 * h));
        if (_mm_movemask_epi8(odd) == 0) continue;
        // A lane takes one control step a sample, so its level stands through an envelope step, and an envelope
        // step that changes nothing is left out. A one-sample block cannot be cut: the segments it ends need no
        // sample.
        const __m128i run = _mm_andnot_si128(envelope_lanes::stillLanes(g, h), odd);
        if (_mm_movemask_epi8(run) != 0) envelope_lanes::step(g, h, run, sampleTime_, {g, h});
    }
    for (uint32_t left = rampLanes; left != 0; left &= left - 1) {
        const int j = __builtin_ctz(left);
        controlStep(g, j, g.slot[j], sampleTime_);
    }
    for (int h = 0; h < 2; ++h) {
        storeHalf(planes.cutoff[0], h, _mm_and_si128(loadHalf(g.cutoffCoefficient, h), _mm_set1_epi32(~0xF)));
        storeHalf(planes.damping[0], h, _mm_and_si128(loadHalf(g.value[kDamping], h), _mm_set1_epi32(~0xF)));
    }
    steady = {true, true};
    alignas(16) Lanes keep;
    setLaneMask(keep, lanes);
    wave_lanes::formOffsets(rowOffsets_.data(), weightOffsets_.data(), keep, rowBase_, 1);
}

bool VoiceGenerator::wideControls() const {
    return !baselineVectors_ && envelope_lanes::hasWideStep();
}

int VoiceGenerator::perSampleLane(int v, int from, int n) {
    forgetPlacing(v);
    VoiceSlot& voice = voices_[v];
    int32_t* out = voiceOut_[v].data();
    heldSamples_[v] = 0;
    int eventSample = n;
    for (int s = from; s < n;) {
        const uint32_t t = sampleTime_ + static_cast<uint32_t>(s);
        if (!voice.asleep || (voice.hasWakeTime && static_cast<uint32_t>(voice.wakeTime) == t)) {
            if (stepVoice(v, s, out) && eventSample == n) eventSample = s;
            ++s;
            continue;
        }
        int k = n - s;
        if (voice.hasWakeTime) k = static_cast<int>(std::min<uint32_t>(k, static_cast<uint32_t>(voice.wakeTime) - t));
        holdOutput(out + s, k, voice.group->output[voice.lane]);
        s += k;
    }
    // The steps may have ended its start stages, put it to sleep or woken it.
    noteRunning(v);
    return eventSample;
}

int VoiceGenerator::startOnBlockPath(int v, int n, int& cut) {
    const VoiceSlot& voice = voices_[v];
    const int start = 3 - voice.startStage;
    const bool starting =
        !forcePerSample_ && voice.active && !voice.asleep && voice.startStage < 3 && start < n && wideControls();
    if (!starting) {
        cut = std::min(cut, perSampleLane(v, 0, n));
        return 0;
    }
    const int event = perSampleLane(v, 0, start);
    if (event < start) cut = std::min(cut, event);
    // The start samples are silent and leave the filter at rest only where it was at rest before them; then the
    // block's filter pass takes them unchanged from silent inputs.
    const GroupState& g = *voice.group;
    const int j = voice.lane;
    const bool joins = voice.active && !voice.asleep && voice.startStage >= 3 && g.increment[j] != 0 &&
                       g.lowPass[j] == 0 && g.bandPass[j] == 0 && g.filterOutput[j] == 0 && g.output[j] == 0;
    if (!joins) {
        cut = std::min(cut, perSampleLane(v, start, n));
        return 0;
    }
    return start;
}

VoiceGenerator::MovingControls VoiceGenerator::movingControls(int group, uint8_t lanes) {
    const GroupState& g = groups_[group];
    // A ramp that a lane cannot move stays still for the whole block (targets change only between blocks), so its
    // steps are left out, and a conversion whose result already stands with them. Likewise the envelope steps of a
    // lane whose envelope step changes nothing, with its level ramp still.
    MovingControls moving{};
    uint8_t stillEnvelope = 0;
    if (wideControls()) {
        const control_spans::Movement movement = control_spans::movementAvx2(
            {g.value[0].data(), g.target[0].data(), g.hold[0].data(), g.targetChanged[0].data(),
             g.rampMode[kEnvelope].data(), g.segmentStarted.data(), g.notifyAtEnd.data(), g.amplitudeTarget.data(),
             g.additiveLevel.data()});
        std::copy(std::begin(movement.ramp), std::end(movement.ramp), moving.ramp.begin());
        stillEnvelope = movement.stillEnvelope;
    } else {
        for (int h = 0; h < 2; ++h) {
            const auto bits = [&](__m128i mask) {
                return static_cast<uint8_t>(_mm_movemask_ps(_mm_castsi128_ps(mask)) << (4 * h));
            };
            for (int i = 0; i < 4; ++i) {
                const __m128i unchanged = _mm_cmpeq_epi32(loadHalf(g.targetChanged[i], h), _mm_setzero_si128());
                const __m128i free = _mm_cmpeq_epi32(loadHalf(g.hold[i], h), _mm_setzero_si128());
                const __m128i atTarget = _mm_cmpeq_epi32(loadHalf(g.value[i], h), loadHalf(g.target[i], h));
                const __m128i still = _mm_andnot_si128(_mm_andnot_si128(atTarget, free), unchanged);
                moving.ramp[static_cast<size_t>(i)] |= static_cast<uint8_t>(~bits(still) & (0xF << (4 * h)));
            }
            stillEnvelope |= bits(envelope_lanes::stillLanes(g, h));
        }
    }
    for (uint8_t& ramp : moving.ramp) ramp &= lanes;
    moving.envelope = static_cast<uint8_t>((moving.ramp[kLevel] | ~stillEnvelope) & lanes);
    moving.cutoffConversion = moving.ramp[kCutoff];
    moving.pitchConversion = moving.ramp[kPitch];
    ConversionMemo& memo = conversions_[group];
    moving.cutoffConversion |=
        staleConversions(lanes & ~moving.cutoffConversion, g.value[kCutoff], g.cutoffCoefficient, memo.cutoff,
                         memo.coefficient, [](int32_t x) { return control_steps::coefficientOf(x); });
    moving.pitchConversion |=
        staleConversions(lanes & ~moving.pitchConversion, g.value[kPitch], g.increment, memo.pitch, memo.increment,
                         [](int32_t x) { return control_steps::incrementOf(x); });
    return moving;
}

uint8_t VoiceGenerator::runningLanes(int group) const {
    return static_cast<uint8_t>(runningSlots_[group] & ~lanesWithValue(groups_[group].increment, 0));
}

// Inlined: a call would cost the longer blocks about as much as the one-sample path saves.
[[gnu::always_inline]] inline uint8_t VoiceGenerator::blockLoops(int group, uint8_t blockLanes, int n,
                                                                 FilterPlanes& planes, SteadyPlanes& steady,
                                                                 const Lanes& laneStart, uint8_t joining,
                                                                 Lanes& eventSample, int& cut) {
    GroupState& g = groups_[group];
    const MovingControls moving = movingControls(group, blockLanes);
    // Lanes that join late take the moving-controls loop, which knows where each lane starts.
    const bool controls = moving.any() || joining != 0;
    // What a hand-over restores: the controls' rows where controls move, else the amplitude, phase and slot, all
    // that the settled loop changes before it.
    const Lanes startAmplitude = g.amplitude;
    const Lanes startPhase = g.phase;
    alignas(16) const Lanes startSlot = g.slot;
    // The eight-lane loop keeps them itself, only where a lane may be handed over.
    if (controls && !wideControls()) saveControlRows(groupScratch_, g);
    uint8_t handOver = 0;
    if (controls) {
        handOver = blockWithControls(g, blockLanes, n, planes, steady, moving, laneStart, eventSample);
    } else {
        blockWithSettledControls(g, blockLanes, n, planes, steady);
    }
    for (int h = 0; h < 2; ++h) {
        const __m128i select = laneSelect(blockLanes, h);
        const __m128i slot =
            _mm_sub_epi32(_mm_add_epi32(loadHalf(startSlot, h), _mm_set1_epi32(n)), loadHalf(laneStart, h));
        storeSelected(g.slot, h, select, _mm_and_si128(slot, _mm_set1_epi32(7)));
        // The row offset after the block lies past the lane's first row by 4 x its advances.
        const __m128i past = _mm_cmpgt_epi32(_mm_sub_epi32(loadHalf(rowOffsets_[n], h), loadHalf(rowBase_, h)),
                                             _mm_set1_epi32(4 * kMaxBlockAdvances + 3));
        handOver |= static_cast<uint8_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(select, past))) << (4 * h));
    }
    // Lanes the block path cannot carry start the block again on the per-sample path.
    for (uint32_t left = handOver; left != 0; left &= left - 1) {
        const int j = __builtin_ctz(left);
        if (controls) {
            restoreControlRows(g, groupScratch_, j);
        } else {
            g.amplitude[j] = startAmplitude[j];
            g.phase[j] = startPhase[j];
            g.slot[j] = startSlot[j];
        }
        blockLanes &= static_cast<uint8_t>(~(1u << j));
        for (int s = 0; s <= n; ++s) rowOffsets_[s][j] = wave_lanes::rowOffset(j, 0);
        cut = std::min(cut, perSampleLane(group * kLanes + j, laneStart[j], n));
    }
    return blockLanes;
}

int VoiceGenerator::renderGroup(int group, int n, int inputSlot, bool stopAtCut) {
    GroupState& g = groups_[group];
    int cut = n;
    const bool oneSample = n == 1;
    uint8_t blockLanes = forcePerSample_ ? 0 : runningLanes(group);
    // Where a pitch step stops a lane, the per-sample path takes the sample.
    if (oneSample) blockLanes &= static_cast<uint8_t>(~lanesStoppingAtPitchStep(g, blockLanes));
    alignas(16) Lanes laneStart{};
    uint8_t joining = 0;
    for (uint32_t left = static_cast<uint8_t>(~blockLanes); left != 0; left &= left - 1) {
        const int j = __builtin_ctz(left);
        const VoiceSlot& voice = voices_[group * kLanes + j];
        if (!forcePerSample_ && voice.asleep &&
            (!voice.hasWakeTime || static_cast<uint32_t>(voice.wakeTime) - sampleTime_ >= static_cast<uint32_t>(n))) {
            // Asleep through the block: its output holds, as on the per-sample path; a row that already holds it
            // is left as it is.
            const int v = group * kLanes + j;
            if (heldSamples_[v] < n || heldValue_[v] != g.output[j]) {
                holdOutput(voiceOut_[v].data(), n, g.output[j]);
                heldSamples_[v] = n;
                heldValue_[v] = g.output[j];
            }
        } else {
            laneStart[j] = startOnBlockPath(group * kLanes + j, n, cut);
            if (laneStart[j] != 0) joining |= static_cast<uint8_t>(1u << j);
        }
    }
    blockLanes |= joining;
    setLaneMask(laneMask_[group], blockLanes);
    if (blockLanes == 0) return cut;

    placeLoopLanes(group, blockLanes, n);
    FilterPlanes& planes = filterInput_[inputSlot];
    alignas(16) Lanes eventSample;
    eventSample.fill(n);
    if (oneSample) {
        oneSampleWithControls(g, blockLanes, planes, steadyPlanes_[inputSlot]);
    } else {
        blockLanes =
            blockLoops(group, blockLanes, n, planes, steadyPlanes_[inputSlot], laneStart, joining, eventSample, cut);
    }
    // Lanes without an event hold n.
    for (uint32_t left = blockLanes & lanesBelow(eventSample, n); left != 0; left &= left - 1) {
        cut = std::min(cut, eventSample[__builtin_ctz(left)]);
    }
    if (stopAtCut && cut + 1 < n) return cut;
    if (blockLanes != 0) {
        int32_t finishing = 0;
        cut = fetchPass(group, blockLanes, n, cut, finishing);
        if (stopAtCut && cut + 1 < n) return cut;
        interpolationPass(group, blockLanes, n, planes, finishing == 0);
        // The start samples of a lane that joined late are silent.
        for (uint32_t left = blockLanes & joining; left != 0; left &= left - 1) {
            const int j = __builtin_ctz(left);
            for (int s = 0; s < laneStart[j]; ++s) planes.waveSample[s][j] = 0;
        }
    }
    setLaneMask(laneMask_[group], blockLanes);
    if (eventStepping_) {
        for (uint32_t left = blockLanes & resyncLanes_[group]; left != 0; left &= left - 1) {
            voices_[group * kLanes + __builtin_ctz(left)].resync = false;
        }
        resyncLanes_[group] &= static_cast<uint8_t>(~blockLanes);
    }
    return cut;
}

}  // namespace gs88
