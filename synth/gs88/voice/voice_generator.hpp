#pragma once
// The sample-rate half of the voice engine: up to 128 voices, each playing a delta-coded wave from the wave image
// through a four-point interpolator, a resonant state-variable filter and a smoothed amplitude into four mix sends.
// The control layer programs a voice at control rate (start, rates and targets of its five ramped controls, sends,
// holds, stop); between calls the generator moves every control toward its target itself, one control per sample
// in an eight-sample rotation. A voice whose output cannot change sleeps until its next scheduled change.
// Controls: 0 level, 1 damping, 2 cutoff, 3 pitch, 4 envelope.

#include <array>
#include <cstdint>

#include "synth/common/cpu_features.hpp"
#include "synth/gs88/voice/filter_lanes.hpp"
#include "synth/gs88/voice/loop_lanes.hpp"
#include "synth/gs88/voice/loop_rows.hpp"
#include "synth/gs88/voice/mix_lanes.hpp"

namespace gs88 {

inline constexpr int kVoiceCount = 128;
inline constexpr int kLanes = 8;
inline constexpr int kGroupCount = kVoiceCount / kLanes;
inline constexpr int kMixRows = 64;
inline constexpr int kBlockLength = 256;
inline constexpr int kControlCount = 5;
inline constexpr int kHistoryRows = 2048 + 16;

enum GeneratorControl : int { kLevel = 0, kDamping = 1, kCutoff = 2, kPitch = 3, kEnvelope = 4 };

// A ramp rate as the generator takes it.
struct RampRate {
    uint16_t mantissa;  // 12 bits used
    uint8_t rateShift;  // 0..3
    uint8_t mode;       // 0 exponential, 1 linear, 2 decay
    uint8_t hold;
    uint8_t notifyAtEnd;  // envelope only
};

// Turns a 16-bit rate word (bits 0..11 mantissa, 12..13 shift, 14..15 mode) into `rate`, clearing its hold and
// keeping its notifyAtEnd.
void makeRampRate(RampRate& rate, uint16_t word);
RampRate makeRampRate(uint16_t word);

struct RampedStart {
    uint32_t value;
    uint32_t target;
    RampRate rate;
};

// The start record of a voice.
struct VoiceStartParameters {
    uint8_t bankHigh;  // waveBase = bankHigh x 4 MiB + bankLow x 1 MiB
    uint8_t bankLow;
    uint32_t startPosition;
    uint32_t loopStart;
    uint32_t loopEnd;
    uint8_t reverse;
    uint8_t alternateLoop;
    uint32_t initialAccumulator;
    uint8_t waveShift = 3;
    uint8_t filterMode;  // 0 low-pass, 1 band-pass, 2 high-pass, 3 high-pass minus low-pass
    uint8_t additiveLevel;
    RampedStart pitch;
    RampedStart cutoff;
    RampedStart damping;
    RampedStart envelope;
    RampedStart level;
    uint32_t amplitudeTarget;
    uint16_t initialAmplitude;
    std::array<uint32_t, 4> send;  // bits 0..9 level, bits 16..21 mix row
    // 1: the first pass through the loop end is an event that ends the block; 0 for a voice whose wave end
    // the control layer only notes after the block, which needs no block of its own.
    uint8_t waveEndIsEvent = 1;
};

using Lanes = std::array<int32_t, kLanes>;

// The state of eight voices, one lane each: 69 fields of eight 32-bit values.
struct alignas(16) GroupState {
    std::array<Lanes, kControlCount> value;   // 0 level 18 bits, 1 damping 20 bits (even), 2 cutoff, 3 pitch, 4 env
    std::array<Lanes, kControlCount> target;  // the damping target is held x 4
    std::array<Lanes, kControlCount> rate;
    std::array<Lanes, kControlCount> linearStep;  // bit 0: rising
    std::array<Lanes, kControlCount> rateShift;
    std::array<Lanes, kControlCount> rampMode;
    std::array<Lanes, kControlCount> hold;
    std::array<Lanes, kControlCount> targetChanged;
    Lanes notifyAtEnd;
    Lanes segmentStarted;
    Lanes segmentDone;
    Lanes decayKnee;
    Lanes decaySpeed;
    Lanes slot;         // 0..7, the control rotation
    Lanes phase;        // 14-bit fraction between samples
    Lanes increment;    // 1/65536 sample per output sample
    Lanes accumulator;  // decoded wave, 18 bits
    Lanes waveShift;
    std::array<Lanes, 3> delta;
    std::array<Lanes, 3> exponent;
    std::array<Lanes, 3> weight;
    Lanes waveSample;
    Lanes cutoffCoefficient;
    Lanes lowPass;
    Lanes bandPass;
    Lanes filterMode;
    Lanes filterOutput;
    Lanes additiveLevel;
    Lanes amplitudeTarget;
    Lanes amplitude;
    Lanes output;
};
static_assert(sizeof(GroupState) == 69 * kLanes * 4);

struct VoiceSlot {
    GroupState* group;
    uint8_t lane;
    bool active;
    uint8_t startStage;  // 0..2 start-up, 3 running
    bool waveEnded;
    bool waveEndIsEvent;
    bool alternateLoop;
    uint64_t waveBase;
    uint32_t loopStart;
    uint32_t loopEnd;
    uint32_t position;
    int32_t direction;
    std::array<int32_t, 4> sendLevel;
    std::array<uint8_t, 4> sendRow;
    bool asleep;
    bool hasWakeTime;
    bool resync;
    int32_t sleepStart;
    int32_t wakeTime;
};

// The exponent table E[i] = round(2^(i / 256) x 16384), i = 0..256.
const std::array<int32_t, 257>& exp2Table();

// Phase increment of an 18-bit logarithmic pitch (16384 per octave; 14 << 14 is the wave's own rate).
int32_t pitchIncrement(int32_t x);
// Filter coefficient of an 18-bit logarithmic cutoff, in 2^-19.
int32_t cutoffCoefficient(int32_t x);

// The amplitude target an envelope step computes from a lane's level and envelope values.
int32_t amplitudeTargetOf(const GroupState& g, int lane);

class VoiceGenerator {
public:
    explicit VoiceGenerator(int voices);
    VoiceGenerator(const VoiceGenerator&) = delete;
    VoiceGenerator& operator=(const VoiceGenerator&) = delete;

    // The image holds still while it is set: the voices' loop records keep its rows until it is set again.
    void setWaveRom(const uint8_t* image, uint64_t size);
    int voiceCount() const { return voiceCount_; }
    void setVoiceCount(int voices);

    void startVoice(int v, const VoiceStartParameters& start);
    void setRamp(int v, int control, const RampRate& rate);
    void setTarget(int v, int control, uint32_t target);
    void setSend(int v, int send, uint32_t word);
    void stopVoice(int v);
    void setHold(int v, int control, bool hold);

    int32_t controlValue(int v, int control) const;
    bool isSegmentDone(int v) const;
    bool hasWaveEnded(int v) const;

    // Renders min(length, 256) samples (none for length < 1) into cells of 64 mix channels; with cutAtEvents the
    // block ends after the first sample on which a voice's wave reached its loop end or an envelope segment that
    // reports its end finished. Returns the samples rendered.
    int render(std::array<int32_t, kMixRows>* cells, int length, bool cutAtEvents);
    // Samples until the next scheduled voice change while every voice sleeps silently; 0 when one does not,
    // 0x7FFFFFFF when none is scheduled.
    int32_t nextEventDistance() const;
    void setEventStepping(bool on);

    uint32_t sampleTime() const { return sampleTime_; }
    // Silent frames skipped without rendering: sleeping voices wake by the clock.
    void skipFrames(uint32_t n) { sampleTime_ += n; }
    const VoiceSlot& voice(int v) const { return voices_[v]; }
    const GroupState& group(int g) const { return groups_[g]; }
    const std::array<int32_t, kMixRows>& lastFrame() const { return lastFrame_; }
    bool outputSilent() const { return outputSilent_; }
    // A voice's outputs of the last block: [0] before the block, [s + 1] after sample s.
    const int32_t* voiceOutput(int v) const { return voiceOut_[v].data(); }

    // Lanes of a group that the last renderGroup carried on the block path (-1), others 0.
    const Lanes& blockLanes(int group) const { return laneMask_[group]; }
    // The lanes of a group whose voice is active, awake and past its start stages, one bit each, as kept for the
    // block path.
    uint8_t runningSlots(int group) const { return runningSlots_[group]; }

    // Test seam: every lane takes the per-sample path, the reference the block path must equal.
    void setForcePerSample(bool on) { forcePerSample_ = on; }
    // Test seam: the block path's control loop on the baseline vectors, also where the machine has AVX2.
    void setBaselineVectors(bool on) { baselineVectors_ = on; }

    // The per-sample step of voice v at block sample s (time sampleTime + s): writes out[s], returns whether an
    // event (wave end, envelope segment end) happened. The per-sample path around it forgets the voice's placing.
    bool stepVoice(int v, int s, int32_t* out);
    // With stopAtCut, a block cut before its last sample stops as soon as the cut is known, the group left for
    // its owner to restore and render again for the shorter length.
    int renderGroup(int group, int n, int inputSlot, bool stopAtCut = false);
    void filterPass(const int* groups, int count, int n);

private:
    // A forward record kernel (the shape of wave_runs::RecordStretch).
    using ForwardRecord = uint32_t (*)(const uint8_t* bank, uint32_t position, int count, uint32_t accumulator,
                                       int32_t* steps, int32_t* track, int32_t& finishing);

    struct FilterPlanes {
        std::array<Lanes, kBlockLength> waveSample;
        std::array<Lanes, kBlockLength> amplitude;
        std::array<Lanes, kBlockLength> cutoff;
        std::array<Lanes, kBlockLength> damping;
    };
    // Planes of a filter input slot that hold one value for the whole block carry it in row 0 only.
    struct SteadyPlanes {
        bool amplitude;
        bool coefficients;
    };

    // A voice's sends as mixing takes them, formed when they are set: the sends with a level, in order, send 2 left
    // out where send 3 names its row, each adding to its row as it stands.
    struct MixSends {
        std::array<mix_lanes::Send, 4> send;
        std::array<uint8_t, 4> row;
        int count;
        int32_t loudest;
        int32_t levelSum;
        uint64_t rows;    // one bit per row
        uint32_t rowKey;  // the rows in send order, a byte each, after FFh for each send left out
    };
    // Two cache lines a voice: a larger record moves the generator's later arrays, which the settled render feels.
    static_assert(sizeof(MixSends) == 128);

    // Which control steps a block can leave out, lane by lane: each mask holds the block lanes that can move it.
    struct MovingControls {
        std::array<uint8_t, 4> ramp;  // level, damping, cutoff, pitch
        uint8_t cutoffConversion;
        uint8_t pitchConversion;
        uint8_t envelope;

        bool any() const { return (ramp[0] | ramp[1] | cutoffConversion | pitchConversion | envelope) != 0; }
    };

    GroupState& groupOf(int v) { return groups_[v / kLanes]; }
    const GroupState& groupOf(int v) const { return groups_[v / kLanes]; }
    // Voice v's bit of its group's running slots, from its active, asleep and startStage fields: every writer of
    // those calls it (the per-sample path once a voice's samples of the block are stepped), but for a wake, which
    // sets the bit it knows.
    void noteRunning(int v);
    void wake(int v, uint32_t now);
    void advanceVoice(int v, uint32_t t);
    void controlStep(GroupState& g, int lane, int slot, uint32_t t);
    // Slot 0 of the rotation: the level's ramp step.
    void levelStep(GroupState& g, int lane, uint32_t t);
    // Slot 6 of the rotation: the increment of the pitch as it stands, then the pitch's ramp step.
    void pitchStep(GroupState& g, int lane, uint32_t t);
    void rampStep(GroupState& g, int lane, int control, uint32_t t);
    void startUpRamp(GroupState& g, int lane, int control, uint32_t t);
    void envelopeStep(GroupState& g, int lane, uint32_t t);
    void squelch(int v);
    // The sleep test: false when the output may change at the next sample; else true with the wake time (0: none).
    bool mayRest(int v, uint32_t t, uint32_t& wakeTime) const;

    // Wave work (wave_fetch.cpp).
    void singleFetch(VoiceSlot& voice, int32_t& delta, int32_t& exponent) const;
    void advanceWave(int v);
    // Fetches every lane of the mask, records its accumulator track and split steps and writes back its
    // accumulator and pending samples; returns the cut index lowered to a newly ended wave's sample. `finishing`
    // is or-ed with a value that is not 0 when a step row of the lanes has a finishing shift.
    int fetchPass(int group, uint8_t laneMask, int n, int cut, int32_t& finishing);
    // One lane, its pending samples already carried into its rows: `carried` is the accumulator after them;
    // `record` is the forward record kernel of the running machine.
    int fetchLane(int group, int lane, int n, int cut, int32_t carried, ForwardRecord record, int32_t& finishing);
    // A forward loop's lane read from inside the loop; returns the row index of the fetch that first ends the wave
    // (-1 if none).
    int fetchForwardLoop(int group, int lane, int advances, int32_t carried, ForwardRecord record, int32_t& finishing);
    // A lane whose forward loop is recorded, read from inside the loop by replaying it; returns the row index of
    // the fetch that first ends the wave (-1 if none).
    int replayRecordedLoop(int group, int lane, int advances, int32_t carried, int32_t& finishing);
    // Before a block of n samples: the lanes whose rows are their recorded loop's own, read in place (inside the loop
    // with its rows before the position pending, the block's rows within the record), and every lane's first row.
    void placeLoopLanes(int group, uint8_t lanes, int n);
    // Voice v's wave state is written other than by its block's read in place: its placing is found again.
    void forgetPlacing(int v) { knownPlacings_[v / kLanes].lanes &= static_cast<uint8_t>(~(1u << (v % kLanes))); }
    // The lanes read in place: the interpolation's pass offsets and the state after the block; `cut` is lowered to a
    // newly ended wave's sample.
    void readLoopsInPlace(int group, int n, int& cut, int32_t& finishing);
    // The output sample before `cut` whose advances contain fetch row `endingFetch`, else cut.
    int eventSample(int endingFetch, int lane, int cut) const;
    // The combined rows of a recorded loop just made (on AVX2).
    void combineLoopRows(int v);
    // Voice v's record of its loop of `length` samples from `start` of `bank`: recorded, or taken as it stands where
    // the voice's record rows already hold that loop.
    void takeLoopRecord(int v, const uint8_t* bank, uint32_t start, int length, ForwardRecord record);
    // The combined rows the interpolation of the block lanes can read, else null.
    const int32_t* combinedRowsFor(uint8_t lanes) const;
    // plainSteps: no step row of the lanes has a finishing shift.
    void interpolationPass(int group, uint8_t laneMask, int n, FilterPlanes& planes, bool plainSteps);
    // The advances lane j of the block's group has made before sample s (s = n: in the block).
    int advancesBefore(int s, int j) const { return (rowOffsets_[s][j] - rowBase_[j]) >> 2; }

    // Block work (block_renderer.cpp).
    // Samples from..to - 1 of voice v on the per-sample path, which forgets its placing; returns the first with an
    // event, else to.
    int perSampleLane(int v, int from, int to);
    // A lane in its start stages takes them on the per-sample path and, where it then runs with its filter at rest,
    // joins the block path for the rest of the block: returns the sample it joins on, 0 if it stays per sample.
    int startOnBlockPath(int v, int n, int& cut);
    MovingControls movingControls(int group, uint8_t lanes);
    // Whether the moving-controls loop takes its eight-lane form (AVX2, not held to the baseline vectors).
    bool wideControls() const;
    // The lanes of a group that run on the block path as they stand: active, awake, started and moving through their
    // wave.
    uint8_t runningLanes(int group) const;
    // The per-sample loop of the block lanes: amplitude, control steps, planes, advance counts and phases. The
    // first form is for blocks in which no control moves; the second returns the lanes to hand over.
    void blockWithSettledControls(GroupState& g, uint8_t lanes, int n, FilterPlanes& planes, SteadyPlanes& steady);
    // laneStart: the sample each lane joins the block on (lanes that took their start stages first), else 0.
    uint8_t blockWithControls(GroupState& g, uint8_t lanes, int n, FilterPlanes& planes, SteadyPlanes& steady,
                              const MovingControls& moving, const Lanes& laneStart, Lanes& eventSample);
    // The block loops of the block lanes, the hand-over of the lanes they cannot carry to the per-sample path
    // included: returns the lanes left on the block path.
    uint8_t blockLoops(int group, uint8_t blockLanes, int n, FilterPlanes& planes, SteadyPlanes& steady,
                       const Lanes& laneStart, uint8_t joining, Lanes& eventSample, int& cut);
    // A one-sample block: the lanes' amplitude and phase on vectors and their control steps by the per-sample rules,
    // without the set-up of the block loops. No lane joins late, and none is handed over: a lane that a pitch step
    // stops is left to the per-sample path beforehand.
    void oneSampleWithControls(GroupState& g, uint8_t lanes, FilterPlanes& planes, SteadyPlanes& steady);
    void mixVoices(int n);
    // The largest magnitude any row can hold so far in a block is the sum of every send's largest addition. Sums
    // below -0x7FFFFF become -0x800000 and those of 0x7FFFFF or more 0x7FFFFF; while that bound stays inside, no sum
    // reaches either, the clamp can be left out, and the additions do not depend on their order. The bound stays far
    // inside 64 bits: at most 128 voices of four sends of below 2^25 each (24-bit outputs).
    struct UnclampedMix {
        int next;  // the first voice whose additions may reach the limits, voiceCount_ when none
        uint64_t rowsUsed;
        int64_t bound;
    };
    // The voices before that one, in pairs where they share their rows.
    UnclampedMix mixUnclamped(int n);
    // The largest magnitude voice v's block can hold, as 2^k - 1; 0 for a block of zeros.
    int64_t largestOutput(int v, int n) const;
    // The rows the block wrote back to silence, where the next block's sends start from.
    void clearUsedRows(int n);
    // A one-sample block added straight into its cell: for one sample the row mix's set-up per voice and the
    // transpose cost far more than the additions.
    void mixOneSample(std::array<int32_t, kMixRows>& cell) const;
    void writeCells(std::array<int32_t, kMixRows>* cells, int n) const;
    // Whether a voice of the group can raise an event in the block: a wave end or the end of an envelope segment
    // that reports it.
    bool groupIsLive(int group);
    void renderGroups(const int* list, int count, int& n, std::array<int, kGroupCount>& rendered, bool cut);
    void restoreGroup(int group);

    const uint8_t* waveRom_ = nullptr;
    uint64_t waveRomSize_ = 0;
    uint32_t sampleTime_ = 0;
    std::array<int32_t, kMixRows> lastFrame_{};
    std::array<VoiceSlot, kVoiceCount> voices_{};
    std::array<GroupState, kGroupCount> groups_{};
    // Silent between blocks: a block's sends add to the rows as they stand, and it clears the rows it wrote.
    alignas(16) std::array<std::array<int32_t, kBlockLength>, kMixRows> mixRows_{};
    uint64_t rowsUsed_ = 0;  // rows written in this block; the others are silent
    static constexpr int kVoiceRow = kBlockLength + 4;
    alignas(16) std::array<std::array<int32_t, kVoiceRow>, kVoiceCount + 1> voiceOut_{};
    // Per row of voiceOut_, how many samples from its start are known to hold heldValue_ (0: none).
    std::array<int32_t, kVoiceCount + 1> heldSamples_{};
    std::array<int32_t, kVoiceCount + 1> heldValue_{};
    // A block lane's largest output magnitude in its block with every bit below its top one set (2^k - 1); -1 for a
    // voice off the block path, whose bound the mix takes from its row.
    std::array<int32_t, kVoiceCount> voicePeak_{};
    std::array<MixSends, kVoiceCount> mixSends_{};
    const mix_lanes::AddForms addForms_ = mix_lanes::addSendsForms();
    const mix_lanes::AddPairForms addPairForms_ = mix_lanes::addPairForms();
    const loop_rows::ReplayLoop replayLoop_ = loop_rows::replayLoop();
    alignas(16) std::array<FilterPlanes, 2> filterInput_{};
    // The filter pass's outputs of each group of a pair, all lanes.
    alignas(16) std::array<std::array<Lanes, kBlockLength + 1>, 2> filterOutput_{};
    alignas(16) std::array<Lanes, kGroupCount> laneMask_{};
    // Per group, the lanes whose resync may be set (all that are, perhaps more), one bit each.
    std::array<uint8_t, kGroupCount> resyncLanes_{};
    // Per sample of the block and lane, where the wave work reads: the byte offset of the lane's wave rows at its
    // advance count before the sample (row n: after the block), and of the weight row of its phase before the
    // sample. The moving-controls loop on the baseline vectors writes the counts and phases themselves, turned into
    // offsets after it.
    alignas(16) std::array<Lanes, kBlockLength + 1> rowOffsets_{};
    alignas(16) std::array<Lanes, kBlockLength> weightOffsets_{};
    // Per sample of a moving-controls block on AVX2, the step its phase takes (pitch_lanes::Job::phaseSteps).
    alignas(32) std::array<Lanes, kBlockLength> phaseStepPlane_{};
    // Per lane, row k of the block's wave work (rows past a lane's own count hold stale values that nothing uses;
    // the rows beyond 2048 let four-row vectors and sixteen-sample runs write past the last one): each sample's
    // step row for 16-bit multiplies (bits 0..15: delta x 2^min(exponent, 8), bits 16..31: the shift left that
    // finishes its weighted delta), and the accumulator after k advances times 4 (its low 20 bits).
    // After the lanes' rows, each voice's recorded short loop (loop_rows), at the same distance from the start of the
    // step rows as of the track's, so that one row offset addresses both.
    using HistoryRows = std::array<int32_t, kHistoryRows>;
    struct alignas(16) StepRows {
        std::array<HistoryRows, kLanes> lane;
        std::array<loop_rows::RecordRows, kVoiceCount> loop;
    };
    StepRows waveSteps_{};
    // The track's lanes follow spare rows, so that the 16 bytes ending at any lane's row lie in it.
    struct alignas(16) TrackRows {
        std::array<int32_t, 4> spare;
        std::array<HistoryRows, kLanes> lane;
        std::array<loop_rows::RecordRows, kVoiceCount> loop;
    };
    TrackRows accumulatorTrack_{};
    // On AVX2, each recorded loop's rows again, combined for the interpolation (loop_rows::combineRowsAvx2) at four
    // times their byte offset in the step rows, so that the row offsets address them too: a block whose lanes all read
    // their loops in place reads these. The lanes' own rows have none here: a lane off the block reads its row 0,
    // zeros. Nothing else is written before a recording makes it, so the rest is left as allocated (pages never
    // touched cost no memory).
    using CombinedHistory = std::array<int32_t, 4 * kHistoryRows>;
    using CombinedRecord = std::array<int32_t, 4 * loop_rows::kRecordRows>;
    struct alignas(16) CombinedRows {
        std::array<CombinedHistory, kLanes> lane;
        std::array<CombinedRecord, kVoiceCount> loop;
    };
    CombinedRows combinedRows_;
    const bool combinesRows_ = synth::hasAvx2();
    // Each voice's short forward loop as recorded since the voice started (length 0: none).
    std::array<loop_rows::LoopRows, kVoiceCount> loopRows_{};
    // The lanes of the block that read their recorded loop in place, the byte offset of each lane's first row (its
    // own or its loop's), and what the interpolation adds to the track of a loop read in place.
    uint8_t loopLanes_ = 0;
    // The lanes of each group whose voice holds a recorded loop: without one, no lane of the group needs placing.
    std::array<uint8_t, kGroupCount> recordedLanes_{};
    // Per group, the lanes its last block read in place whose wave state nothing has written since, with their
    // placing for the next block: every other writer of a lane's wave state (a start, a per-sample step, a restore
    // from the backup, a new image) forgets it.
    std::array<loop_lanes::KnownPlacing, kGroupCount> knownPlacings_{};
    alignas(32) Lanes rowBase_{};
    alignas(32) Lanes loopPass_{};
    // Each lane's last converted cutoff and pitch values with their coefficient and increment: the conversions are
    // pure, so a value that holds from block to block is not converted again to see whether its result stands.
    struct ConversionMemo {
        Lanes cutoff{};
        Lanes coefficient{};
        Lanes pitch{};
        Lanes increment{};
    };
    std::array<ConversionMemo, kGroupCount> conversions_{};
    GroupState groupScratch_{};  // the controls' rows of a moving-controls group before its block, for a hand-over
    std::array<GroupState, kGroupCount> groupBackup_{};
    std::array<VoiceSlot, kVoiceCount> voiceBackup_{};
    std::array<SteadyPlanes, 2> steadyPlanes_{};
    // The interpolated samples' largest magnitude: 20 bits shifted right by 0 to 3.
    static constexpr int32_t kInterpolatedBound = 1 << 19;
    std::array<filter_lanes::LaneBounds, kGroupCount> filterBounds_{};
    int voiceCount_ = 0;
    bool eventStepping_ = true;
    bool outputSilent_ = false;
    bool forcePerSample_ = false;
    bool baselineVectors_ = false;
    // What the loop records hold, after everything else so that no other array moves. The loop each voice's record
    // rows hold (its first sample in the image and its length), kept through the voice's starts and forgotten with the
    // image.
    struct RecordSource {
        const uint8_t* first = nullptr;
        int32_t length = 0;
    };
    std::array<RecordSource, kVoiceCount> recordSources_{};
    // Per group, from each lane's record as last taken: the lanes whose record has a finishing shift, each lane's
    // length and its loop's total x 4. A lane read in place holds its record, so its read takes these instead of
    // reading the record.
    std::array<uint8_t, kGroupCount> finishingLanes_{};
    alignas(32) std::array<Lanes, kGroupCount> recordLengths_{};
    alignas(32) std::array<Lanes, kGroupCount> recordTotals_{};
    // Per group, the pass offset of each lane's next block from its known placing, as the last read found it.
    alignas(32) std::array<Lanes, kGroupCount> placedPasses_{};
    // Per group, the lanes whose voice is active, awake and past its start stages, one bit each: the block's lane
    // sorting reads them at once in place of each slot's fields. Last, so that the arrays before keep their places.
    std::array<uint8_t, kGroupCount> runningSlots_{};
    // Each voice's send levels of its mix record, in order, 0 past its count: a one-sample block scales them at once.
    alignas(16) std::array<std::array<int32_t, 4>, kVoiceCount> sendLevels_{};
    // Per group, the lanes whose wave end may still be an event, one bit each, perhaps more: a start sets its lane's
    // bit, and the live test drops the lanes it finds stopped or past their wave end, which only a start undoes (a
    // restore returns a group to the state the test saw).
    std::array<uint8_t, kGroupCount> waveEndLanes_{};
};

// Most operations of the control layer wake their voice first: inline, so that they keep it in line.
inline void VoiceGenerator::wake(int v, uint32_t now) {
    VoiceSlot& voice = voices_[v];
    if (voice.asleep) {
        voice.asleep = false;
        if (voice.active) {
            int32_t& slot = voice.group->slot[voice.lane];
            slot =
                static_cast<int32_t>((static_cast<uint32_t>(slot) + now - static_cast<uint32_t>(voice.sleepStart)) & 7);
            if (voice.startStage >= 3) runningSlots_[v / kLanes] |= static_cast<uint8_t>(1u << (v % kLanes));
        }
    }
    voice.resync = true;
    resyncLanes_[v / kLanes] |= static_cast<uint8_t>(1u << (v % kLanes));
}

}  // namespace gs88
