#pragma once
// The firmware-level core between the MIDI side and the voice generator: the live state of the 32 parts, one note
// slot per sounding note, the control state of up to 128 voices, the lists of active and free voices, the voice
// limit and a random source. A note becomes one note slot and one or two voices (one per partial of its tone).
// Used only from the sound-module thread; nothing here allocates after construction.

#include <array>
#include <cstdint>
#include <optional>

#include "synth/gs88/control/voice_filter.hpp"
#include "synth/gs88/control/voice_level.hpp"
#include "synth/gs88/control/voice_modulation.hpp"
#include "synth/gs88/control/voice_pitch.hpp"
#include "synth/gs88/rom/control_rom.hpp"
#include "synth/gs88/rom/control_rom_lookups.hpp"
#include "synth/gs88/rom/control_rom_tables.hpp"
#include "synth/gs88/voice/voice_generator.hpp"

namespace gs88 {

inline constexpr int kPartCount = 32;
inline constexpr int kSlotCount = 128;
inline constexpr uint8_t kNone = 255;

// An ordered list of up to 128 byte indexes, held in place.
class ByteList {
public:
    int size() const { return count_; }
    bool empty() const { return count_ == 0; }
    uint8_t operator[](int i) const { return items_[static_cast<size_t>(i)]; }
    uint8_t front() const { return items_[0]; }
    const uint8_t* begin() const { return items_.data(); }
    const uint8_t* end() const { return items_.data() + count_; }
    bool contains(uint8_t v) const;
    void pushBack(uint8_t v);
    void pushFront(uint8_t v);
    void remove(uint8_t v);  // keeps the order of the rest
    void removeAt(int i);
    void clear() { count_ = 0; }

private:
    std::array<uint8_t, 128> items_{};
    int count_ = 0;
};

// A set of 128 keys.
class KeySet {
public:
    bool has(int key) const { return key >= 0 && key < 128 && ((bits_[key >> 6] >> (key & 63)) & 1) != 0; }
    void set(int key, bool on);
    void clear() { bits_ = {}; }
    bool any() const { return bits_[0] != 0 || bits_[1] != 0; }
    int highest() const;

private:
    std::array<uint64_t, 2> bits_{};
};

enum AssignMode : uint8_t { kAssignSingle = 0, kAssignLimitedMulti = 1, kAssignFullMulti = 2 };

// The controller sources of a part's controller set-up, and the eleven entries of each.
inline constexpr int kControllerSources = 6;
inline constexpr int kControllerEntries = 11;

struct ControlPart {
    uint8_t modeFlags = 0;  // bits 0..1 assign mode, bit 4 rhythm, bits 5..6 drum map, bit 7 poly
    uint8_t keyShift = 64;
    uint8_t pitchOffsetFine = 128;
    uint8_t level = 0;
    uint8_t pan = 64;
    uint8_t velocitySenseDepth = 0;
    uint8_t velocitySenseOffset = 64;
    uint8_t chorusSend = 0;
    uint8_t reverbSend = 0;
    uint8_t delaySend = 0;
    std::array<uint8_t, 8> toneModify{64, 64, 64, 64, 64, 64, 64, 64};
    std::array<uint8_t, 12> scaleTuning{64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64};
    int8_t fineTuneCoarse = 0;
    int8_t coarseTune = 0;  // RPN 00 02, -24..24
    uint8_t fineTuneLow = 0;
    std::array<std::array<uint8_t, kControllerEntries>, kControllerSources> controllerSetup{};
    uint16_t partFlags = 0;         // bit 0: EQ on
    uint8_t partVolume = 0;         // GS 40 4p 19h
    uint8_t startDelayOffset = 64;  // GS 40 1p 38h
    uint8_t outputAssign = 0;
    uint8_t efxAssign = 0;
    std::array<uint8_t, 9> toneParameters{64, 64, 64, 64, 64, 64, 64, 64, 64};  // GS 40 4p 30h..38h
    uint16_t pitchBend = 8192;
    uint8_t modulation = 0;
    uint8_t channelPressure = 0;
    uint8_t cc1Value = 0;
    uint8_t cc2Value = 0;
    std::array<uint8_t, 128> polyPressure{};
    uint8_t expression = 0;
    uint8_t portamentoTime = 0;
    uint8_t hold1Value = 0;
    uint8_t softValue = 0;
    uint16_t fineTune = 0x2000;
    uint8_t moduleByte = 0;
    std::array<int16_t, kControllerEntries> controlOutputs{};
    uint8_t isRhythm = 0;
    ToneRecord tone{};
    uint8_t toneValid = 0;
    uint32_t toneAddress = 0;
    const DrumSetRecord* drumSet = nullptr;
    uint8_t damperOn = 0;
    uint8_t sostenutoOn = 0;
    KeySet sostenutoKeys;
    uint8_t portamentoOn = 0;
    uint8_t monoMode = 0;
    KeySet heldKeys;
    uint8_t lastKey = kNone;
    uint8_t lastVelocity = 0;
    std::array<uint8_t, kControllerEntries> polyPressureActive{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    uint8_t chorusSendNow = 0;
    uint8_t delaySendNow = 0;
    ByteList noteSlots;
};

struct NoteSlot {
    uint8_t inUse = 0;
    uint8_t part = 0;
    uint8_t keyHeld = 0;
    uint8_t heldByDamper = 0;
    uint8_t heldBySostenuto = 0;
    uint8_t key = 0;
    uint8_t velocity = 0;
    uint8_t pitchKey = 0;
    uint8_t glideFromKey = kNone;
    ToneRecord tone{};
    uint32_t toneAddress = 0;
    uint8_t exclusiveClass = kNone;  // bit 7: a melodic note
    uint8_t velocityValid = 0;
    uint8_t glideEnabled = 0;
    std::array<uint8_t, 2> keyOffPartials{};
    uint8_t keyOffPending = 0;
    uint8_t restruck = 0;
    std::array<uint8_t, 2> voices{kNone, kNone};
    uint8_t voiceCount = 0;
    int32_t slotRandom = -1;
    // Pitch key and portamento.
    uint16_t glideKey = 0;
    uint16_t glideFraction = 0;
    uint16_t glideTargetKey = 0;
    uint8_t glideActive = 0;
    uint8_t glideRising = 0;
    // Once-per-slot work of a control tick: LFO 1, portamento, the LFO 1 fade start at release.
    std::array<uint8_t, 3> tickFlags{};
};

enum VoiceState : uint8_t { kVoiceIdle = 0, kVoicePrepared = 1, kVoiceSounding = 2, kVoiceDamping = 3 };

struct VoiceControl {
    uint8_t startPending = 0;
    uint8_t allocated = 0;
    uint8_t startDelayed = 0;
    uint8_t readyToStart = 0;
    uint8_t oneShot = 0;
    uint8_t isDrumVoice = 0;
    uint8_t keyHeld = 0;
    uint8_t heldByDamper = 0;
    uint8_t heldBySostenuto = 0;
    uint8_t released = 0;
    uint8_t envelopeLevel = 255;
    uint8_t endSeen = 0;
    uint8_t part = 0;
    uint8_t slot = kNone;
    uint8_t partial = 0;
};

// What a voice keeps from its preparation on.
struct VoiceSetup {
    ToneHeader toneHeader{};
    TonePartial partial{};
    uint8_t key = 0;
    uint8_t velocity = 0;
    uint8_t previousVelocity = 0;
    uint8_t velocityValid = 0;
    uint8_t glideEnabled = 0;
    uint16_t startDelayAccumulator = 0;
    uint16_t startDelayStep = 0;
    SampleRecord sampleInfo{};
    uint8_t lookupKey = 0;
    uint16_t lookupFraction = 0;
    int8_t rootKey = 0;
    uint16_t rangeWord = 0;
    uint8_t halfDamper = 0;
    uint8_t halfDamperLatch = 0;
    uint8_t damperRelease = 0;
    uint16_t damperFactor = 0;
    uint8_t loopTuningOn = 0;
    // The generator's values kept when the voice was damped for reuse.
    uint16_t savedEnvelope = 0;
    uint16_t savedCutoff = 0;
    uint16_t savedDamping = 0;
    VoiceStartParameters startParameters{};
};

struct NoteRequest {
    int32_t part = 0;
    uint32_t key = 0;
    uint8_t velocity = 0;
    ToneRecord tone{};
    uint32_t toneAddress = 0;
    std::array<uint8_t, 2> startPartials{};
    std::array<uint8_t, 2> keyOffPartials{};
    uint8_t pitchKey = 0;
    uint8_t exclusiveClass = kNone;
    uint8_t glideEnabled = 1;
};

struct ModuleState {
    uint16_t masterTune = 1024;
    uint8_t masterVolume = 0;
    uint8_t masterKeyShift = 64;
    uint8_t masterPan = 64;
    uint8_t spare = 0;
};

// The result of a time step: the step per control tick, or an overflow that ends the phase at once.
struct TimeStep {
    uint16_t step;
    bool overflow;
};

class ControlLayer {
public:
    ControlLayer(const ControlRom& rom, VoiceGenerator& generator, int voiceLimit);
    ControlLayer(const ControlLayer&) = delete;
    ControlLayer& operator=(const ControlLayer&) = delete;

    // Parts, limits and the random source.
    ControlPart& part(int p) { return parts_[static_cast<size_t>(p)]; }
    const ControlPart& part(int p) const { return parts_[static_cast<size_t>(p)]; }
    const NoteSlot& slot(int s) const { return slots_[static_cast<size_t>(s)]; }
    const VoiceControl& voice(int v) const { return voices_[static_cast<size_t>(v)]; }
    uint8_t voiceState(int v) const { return voiceStates_[static_cast<size_t>(v)]; }
    const VoiceSetup& setup(int v) const { return setups_[static_cast<size_t>(v)]; }
    const ByteList& activeVoices() const { return activeVoices_; }
    const ByteList& freeVoices() const { return freeVoices_; }
    int voiceLimit() const { return voiceLimit_; }
    void setVoiceLimit(int n);
    // The generator's count shrinks back to the limit once nothing at or above the limit is in use.
    void trimVoiceCount();
    uint16_t nextRandom();
    // Inline: the tick reads a voice's module for its pan on every voice.
    ModuleState& moduleState(int part) { return moduleStates_[moduleOf(part)]; }
    const ModuleState& moduleState(int part) const { return moduleStates_[moduleOf(part)]; }
    void setUnrestrictedOnly(bool on) { unrestrictedOnly_ = on; }
    void setDualModule(bool on) { dualModule_ = on ? 1 : 0; }
    // The two module features beside the dual-module byte; with both on, the output-routing flag (00 00 05) decides
    // whether parts with an output assign leave by it.
    void setRoutingFeatures(bool on) { routingFeatures_ = on; }
    void setOutputRoutingFlag(uint8_t flag) { outputRoutingFlag_ = flag; }
    void setPartPort(int part, uint8_t port) { partPort_[static_cast<size_t>(part)] = port; }

    // Voice events after each rendered block.
    bool hasVoiceEvents() const;
    void processVoiceEvents();

    // Note-on.
    void startNote(int part, int key, int velocity, int portamentoKey);
    void triggerNote(int part, int key, int velocity, int portamentoKey);

    // Note release and pedals.
    void stopNote(int part, int key);
    void pressDamper(int part);
    void releaseDamper(int part);
    void pressSostenuto(int part);
    void releaseSostenuto(int part);
    void allNotesOff(int part);
    void allSoundOff(int part);

    // Voice start.
    void prepareVoice(int v);
    void setupVoice(int v);
    void startSlotVoices(int s);
    // The start delay of voice v after k control ticks.
    void advanceStartDelay(int v, int ticks);
    TimeStep timeStep(int index, uint32_t factor) const;

    // Release for reuse: a sounding voice damps quickly before it is stopped.
    void releaseVoice(int v);
    void freeVoice(int v);

    // The control tick: polled once per internal sample, it runs every 256.
    bool pollControlTick();
    // Frames to the next control tick, counting the poll's own frame; skipped frames move it on.
    int32_t tickCountdown() const { return tickCountdown_; }
    void moveTickCountdown(int32_t frames) { tickCountdown_ += frames; }
    void controlTick(int ticks);
    void controllerMatrix(int part);
    int32_t controllerAmount(int v, int destination) const;
    int32_t polyPressureAmount(int v, int destination);

    // Per-voice parameters, set up by setupVoice and moved on by the tick.
    const PitchState& pitch(int v) const { return pitch_[static_cast<size_t>(v)]; }
    const FilterState& filter(int v) const { return filter_[static_cast<size_t>(v)]; }
    const LevelState& level(int v) const { return level_[static_cast<size_t>(v)]; }
    const LfoUse& voiceLfo(int v) const { return lfo2_[static_cast<size_t>(v)]; }
    const LfoUse& slotLfo(int s) const { return lfo1_[static_cast<size_t>(s)]; }
    const LfoBank& lfos() const { return lfoBank_; }
    const PanSends& panSends(int v) const { return pan_[static_cast<size_t>(v)]; }
    uint16_t partChorusSend(int p) const { return partSendLevels_[0][static_cast<size_t>(p)]; }
    uint16_t partDelaySend(int p) const { return partSendLevels_[1][static_cast<size_t>(p)]; }
    uint16_t voiceLevel(int v, int ticks);
    void startRelease(int v);

private:
    uint32_t stepRandom();
    size_t moduleOf(int part) const {
        return dualModule_ != 0 && partPort_[static_cast<size_t>(part)] != 0 ? 1 : 0;
    }
    // Note triggering.
    std::optional<NoteRequest> buildRequest(int part, int key, int velocity);
    void exclusiveCut(int part, int key, uint8_t exclusiveClass);
    void applyAssignMode(const NoteRequest& request);
    void allocateNote(const NoteRequest& request, uint8_t glideFromKey);
    void monoNoteOn(const NoteRequest& request, int portamentoKey);
    void polyNoteOn(const NoteRequest& request, int portamentoKey);
    void legatoTakeOver(int s, const NoteRequest& request, uint8_t glideFromKey);
    void monoRetrigger(int s, const NoteRequest& request, uint8_t glideFromKey);
    void beginPendingStarts(int s);
    void stealVoices(int n);
    uint8_t takeFreeVoice();
    void linkVoice(int v, int s, int partial);
    void unlinkVoice(int v);
    void fillSlot(int s, const NoteRequest& request);
    void dropSlot(int s);
    // Note release.
    void releaseSlotKey(int s);
    void startKeyOffPartials(int s);
    // Voice start.
    void computeGlideKey(int v);
    bool chooseWave(int v);
    // Control tick.
    bool voiceTick(int v, int ticks);
    void pushVoiceTargets(int v);
    void endVoice(int v);
    // The part's matrix output for a destination plus the voice's poly pressure, inline for the tick's many
    // reads: a destination whose poly pressure has been found unassigned takes no call.
    int32_t matrixSum(int v, int destination) {
        const ControlPart& p = parts_[voices_[static_cast<size_t>(v)].part];
        int32_t sum = p.controlOutputs[static_cast<size_t>(destination >= 1 && destination <= 10 ? destination : 0)];
        if (destination >= 0 && destination < kControllerEntries &&
            p.polyPressureActive[static_cast<size_t>(destination)] == 1) {
            sum += polyPressureAmount(v, destination);
        }
        return sum;
    }
    std::optional<RomCurve> partialCurve(int v, const RomTable& family, size_t field) const;
    int64_t keyScale(int v, const RomTable& family, size_t curveField, size_t depthField);
    // Pitch.
    void computePitch(int v);
    // The pitch terms that do not move with the controllers; the refresh leaves them while their inputs stand.
    void pitchStaticTerms(int v);
    void refreshPitchStaticTerms(int v);
    StaticPitchInputs staticPitchInputs(int v) const;
    int32_t pitchModulation(int v);
    // The part's fine tune with its module's master tune, as pitchModulation sums them, kept for the tick; null
    // where a read fails.
    const int64_t* tickTuning(int part) {
        const size_t i = static_cast<size_t>(part);
        if (tickTerms_.tuningKnown[i] == 0) learnTickTuning(part);
        return tickTerms_.tuningKnown[i] == 1 ? &tickTerms_.tuning[i] : nullptr;
    }
    void learnTickTuning(int part);
    void setupPitchEnvelope(int v);
    void enterPitchStage(int v, int stage);
    uint16_t tickPitchEnvelope(int v, int ticks);
    void tickPitch(int v, int ticks);
    // Once a tick for a slot; inline, as only a gliding slot has work.
    void glideSlot(int s, int ticks) {
        NoteSlot& slot = slots_[static_cast<size_t>(s)];
        if (slot.tickFlags[1] != 0) return;
        slot.tickFlags[1] = 1;
        if (slot.glideActive != 0) moveGlide(s, ticks);
    }
    void moveGlide(int s, int ticks);
    void startPitchRelease(int v);
    // Filter.
    void setupFilter(int v);
    void cutoffModulation(int v);
    void setupFilterEnvelope(int v);
    void enterFilterStage(int v, int stage);
    void tickFilterEnvelope(int v, int ticks);
    void tickFilter(int v, int ticks);
    void setupFilterRelease(int v);
    // Level.
    uint16_t randomLevel(int v, uint16_t b);
    void setupLevel(int v);
    void setupEnvelope(int v);
    EnvelopeSegment envelopeSegment(int v, int i);
    void tickLevel(int v, int ticks);
    // Inline, as only a voice released under a damper has work.
    void updateDamperFactor(int v) {
        if (setups_[static_cast<size_t>(v)].damperRelease != 0) moveDamperFactor(v);
    }
    void moveDamperFactor(int v);
    // The sum of the part's four volume attenuations (module, part, volume, expression), kept for the tick; -1
    // where a read fails.
    int32_t tickAttenuation(int part) {
        const size_t i = static_cast<size_t>(part);
        if (tickTerms_.attenuationKnown[i] == 0) learnTickAttenuation(part);
        return tickTerms_.attenuation[i];
    }
    void learnTickAttenuation(int part);
    // LFOs, pan and sends.
    void setupSlotLfo(int s);
    void setupVoiceLfo(int v);
    void handOverSlotLfo(int s);
    void handOverVoiceLfo(int v);
    void setupSlotLfoDelay(int s);
    void setupVoiceLfoDelay(int v);
    void advanceLfo(int entry, int steps, int32_t rate);
    void tickSlotLfo(int s, int v, int ticks);
    void tickVoiceLfo(int v, int ticks);
    void tickLfoFade(LfoUse& use, int ticks);
    // Inline: the tick's pitch, filter and level read them for every voice.
    int16_t lfo1Value(int v) const { return lfoBank_.value[lfo1_[voices_[static_cast<size_t>(v)].slot].index]; }
    int16_t lfo2Value(int v) const { return lfoBank_.value[lfo2_[static_cast<size_t>(v)].index]; }
    uint8_t panOf(int v, bool& keep);
    void computeSendWords(int v, bool pans);
    uint64_t effectSendInputs(int v) const;
    void setupPanAndSends(int v);
    void tickPan(int v);
    void tickSends(int v);
    // Inline, as only a part whose sends were changed has work.
    void smoothPartSends(int p) {
        const ControlPart& part = parts_[static_cast<size_t>(p)];
        if (part.chorusSendNow != part.chorusSend || part.delaySendNow != part.delaySend) stepPartSends(p);
    }
    void stepPartSends(int p);

    const ControlRom& rom_;
    VoiceGenerator& generator_;
    std::array<ControlPart, kPartCount> parts_{};
    std::array<ModuleState, 2> moduleStates_{};
    uint8_t dualModule_ = 0;
    bool routingFeatures_ = false;
    uint8_t outputRoutingFlag_ = 0;
    std::array<uint8_t, kPartCount> partPort_{};
    bool unrestrictedOnly_ = false;
    std::array<NoteSlot, kSlotCount> slots_{};
    std::array<VoiceControl, kVoiceCount> voices_{};
    std::array<uint8_t, kVoiceCount> voiceStates_{};
    // processVoiceEvents found no event left waiting at the generator's sampleTime eventsSeenAt_, and no voice has
    // been released into damping since (its envelope segment may be done already). The generator's flags rise only
    // as it renders, and a voice starts with them clear, so until either changes no voice can have an event.
    bool eventsSeen_ = false;
    uint32_t eventsSeenAt_ = 0;
    std::array<VoiceSetup, kVoiceCount> setups_{};
    std::array<PitchState, kVoiceCount> pitch_{};
    std::array<FilterState, kVoiceCount> filter_{};
    std::array<LevelState, kVoiceCount> level_{};
    std::array<LfoUse, kVoiceCount> lfo2_{};
    std::array<LfoUse, kSlotCount> lfo1_{};
    LfoBank lfoBank_{};
    std::array<PanSends, kVoiceCount> pan_{};
    std::array<std::array<uint16_t, kPartCount>, 2> partSendLevels_{};
    // The matrix's inputs as last worked out, compared as they stand in the part (no copy to build first).
    struct MatrixCache {
        uint8_t valid = 0;
        uint16_t pitchBend = 0;
        std::array<uint8_t, 4> values{};  // modulation, channel pressure, CC1, CC2
        std::array<std::array<uint8_t, kControllerEntries>, kControllerSources> setup{};
        std::array<int16_t, kControllerEntries> sourceTerms{};  // each output's term from the four sources
        std::array<int16_t, kControllerEntries> bendTerms{};    // and from the bend
        std::array<int16_t, kControllerEntries> outputs{};
    };
    std::array<MatrixCache, kPartCount> matrixCache_{};
    // Terms every voice of a part shares through one control tick (the part and module settings they come from
    // change only between ticks): worked out for the part's first voice and forgotten when the tick ends. Only
    // reads that found their elements are kept; a failed read is left to each voice, which notes it as before.
    struct PartTickTerms {
        std::array<uint8_t, kPartCount> tuningKnown{};  // 0 not yet, 1 kept, 2 left to each voice
        std::array<uint8_t, kPartCount> attenuationKnown{};
        std::array<int64_t, kPartCount> tuning{};
        std::array<int32_t, kPartCount> attenuation{};
    };
    PartTickTerms tickTerms_{};
    bool ticking_ = false;
    // The ramps and the reverb and chorus send words the ticks last pushed to a voice, which the generator keeps
    // as they were set (it never changes a pitch, level or filter ramp or a send on its own): the same word again
    // changes nothing, so it is skipped. A voice's start forgets them.
    struct PushedWords {
        enum Known : uint8_t { kPitchRate = 1, kLevelRamp = 2, kFilterRamps = 4, kEffectSends = 8 };
        uint16_t pitchRateWord = 0;
        std::array<uint16_t, 2> effectSendWords{};
        uint8_t known = 0;
    };
    std::array<PushedWords, kVoiceCount> pushed_{};
    ByteList activeVoices_;
    ByteList freeVoices_;
    int voiceLimit_ = 0;
    int32_t tickCountdown_ = 256;
    uint32_t randomState_ = 0x2545F491;
};

}  // namespace gs88
