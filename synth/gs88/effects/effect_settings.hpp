#pragma once
// The live settings of the system effects: coefficients (Q13, 8192 = 1.0), taps and level-ramp targets (1/256,
// 256 = unity, -512 = hold) that the effect processor reads every sample, and the commands that compute them from
// the GS effect values and the control ROM's effect tables.

#include <array>
#include <cstdint>

#include "synth/gs88/effects/effect_arithmetic.hpp"
#include "synth/gs88/effects/effect_delay_memory.hpp"
#include "synth/gs88/effects/gs_effect_values.hpp"
#include "synth/gs88/rom/control_rom.hpp"

namespace gs88 {

class EffectProcessor;

struct AllpassStage {
    int32_t feedback = 0;
    int32_t forward = 0;
    EffectTap tap;
    bool operator==(const AllpassStage&) const = default;
};

struct ReverbTank {
    int32_t dampInput = 0;
    int32_t dampFeedback = 0;
    EffectTap crossTap;
    int32_t apFeedback = 0;
    int32_t apForward = 0;
    EffectTap apTap;
    EffectTap lineTap;
    int32_t ap2Feedback = 0;
    int32_t ap2Forward = 0;
    EffectTap ap2Tap;
    int32_t ap2DelayedGain = fx::q13(1.0);
    bool operator==(const ReverbTank&) const = default;
};

struct ReverbSettings {
    int32_t busGain = fx::q13(-16.0);
    int32_t chorusSendGain = fx::q13(1.0);
    int32_t efxSend = 0;
    int32_t delaySendGain = fx::q13(1.0);
    int32_t dcGain = 8176;
    int32_t dcFeedback = -32;
    int32_t lpfInput = fx::q13(1.0);
    int32_t lpfFeedback = 0;
    EffectTap preDelay;
    std::array<AllpassStage, 4> diffuser{};
    std::array<ReverbTank, 2> tank{};
    std::array<EffectTap, 8> outputTaps{};  // four left, four right
    std::array<int32_t, 8> outputGains{fx::q13(1.0), fx::q13(1.0), fx::q13(1.0), fx::q13(1.0),
                                       fx::q13(1.0), fx::q13(1.0), fx::q13(1.0), fx::q13(1.0)};
    bool operator==(const ReverbSettings&) const = default;
};

inline constexpr int kParts = 32;

struct ChorusSettings {
    int32_t busGain = fx::q13(-16.0);
    int32_t busInput = fx::q13(1.0);
    int32_t efxSend = 0;
    std::array<int32_t, kParts> partSend{};
    int32_t dcGain = 8176;
    int32_t dcFeedback = -32;
    int32_t lpfInput = fx::q13(1.0);
    int32_t lpfFeedback = 0;
    int32_t feedback = 0;
    int32_t depthA = 0;
    int32_t depthB = 0;
    int32_t centerA = 0;  // Q12 samples
    int32_t centerB = 0;
    int32_t rate = 0;                // added to the 24-bit LFO phase every sample
    int32_t phaseOffsetB = 8388608;  // half a cycle
};
static_assert(sizeof(ChorusSettings) == 46 * 4);

struct DelaySettings {
    int32_t busGain = fx::q13(-16.0);
    int32_t busInput = fx::q13(1.0);
    int32_t efxSend = 0;
    std::array<int32_t, kParts> partSend{};
    int32_t dcGain = 8176;
    int32_t dcFeedback = -32;
    int32_t lpfInput = fx::q13(1.0);
    int32_t lpfFeedback = 0;
    int32_t feedback = 0;
    EffectTap leftTap{14, 0};
    EffectTap centerTap{14, 0};
    EffectTap rightTap{14, 0};
    int32_t leftLevel = 0;
    int32_t centerToLeft = 0;
    int32_t centerToRight = 0;
    int32_t rightLevel = 0;
    uint8_t clearMode = 0;
    bool operator==(const DelaySettings&) const = default;
};

struct OutputStageSettings {
    int32_t insertionToEq = 0;
    int32_t dryGain = fx::q13(-16.0);
    int32_t low0 = fx::q13(1.0);
    int32_t low1 = 0;
    int32_t low2 = 0;
    int32_t high0 = fx::q13(1.0);
    int32_t high1 = 0;
    int32_t high2 = 0;
    int32_t bypassGain = fx::q13(-16.0);
    int32_t reverbReturn = fx::q13(1.0);
    int32_t insertionBypass = 0;
    int32_t offset = 32;
};
static_assert(sizeof(OutputStageSettings) == 12 * 4);

// Ramp targets of a module, by role.
namespace ramp {
enum Index : int {
    master = 0,
    reverbInput = 1,
    reverbGate = 2,
    reverbFeedback = 3,
    reverbLevel = 4,
    chorusInput = 5,
    chorusLevel = 6,
    chorusToReverb = 7,
    chorusToDelay = 8,
    delayInput = 9,
    delayLevel = 10,
    delayToReverb = 11,
    count = 12,
};
inline constexpr int16_t kHold = -512;
}  // namespace ramp

using RampTargets = std::array<int16_t, ramp::count>;
inline constexpr RampTargets kInitialRamps{256, 32, 256, 225, 256, 256, 256, 0, 0, 256, 256, 0};

struct EffectSettings {
    std::array<int32_t, 2> insSendGain{fx::q13(-16.0), fx::q13(-16.0)};
    std::array<int32_t, 2> insSendScale{fx::q13(4.0), fx::q13(4.0)};
    int32_t insSendOffset = 32;
    std::array<int32_t, 2> insReturnGain{fx::q13(-16.0), fx::q13(-16.0)};
    std::array<int32_t, 2> insMonoGain{fx::q13(2.0), fx::q13(2.0)};
    ReverbSettings reverb0;
    ChorusSettings chorus0;
    DelaySettings delay;
    std::array<OutputStageSettings, 2> output{};
    std::array<int32_t, 2> secondGain{fx::q13(-16.0), fx::q13(-16.0)};
    std::array<int32_t, 2> secondOffset{32, 32};
    RampTargets ramps0 = kInitialRamps;
    uint8_t dualMode = 0;
    ReverbSettings reverb1;
    ChorusSettings chorus1;
    std::array<int32_t, 2> moduleBDryGain{fx::q13(-16.0), fx::q13(-16.0)};
    RampTargets ramps1 = kInitialRamps;
    std::array<int32_t, 2> moduleBToMain{fx::q13(1.0), fx::q13(1.0)};
    std::array<int32_t, 2> moduleBToSecond{0, 0};
    std::array<int32_t, 2> dualInsReturn{fx::q13(4.0), fx::q13(4.0)};
    int16_t extraRamp = 256;

    ReverbSettings& reverb(int module) { return module == 0 ? reverb0 : reverb1; }
    const ReverbSettings& reverb(int module) const { return module == 0 ? reverb0 : reverb1; }
    ChorusSettings& chorus(int module) { return module == 0 ? chorus0 : chorus1; }
    const ChorusSettings& chorus(int module) const { return module == 0 ? chorus0 : chorus1; }
    RampTargets& ramps(int module) { return module == 0 ? ramps0 : ramps1; }
    const RampTargets& ramps(int module) const { return module == 0 ? ramps0 : ramps1; }
};

// A control-ROM coefficient word: the low 14 bits sign-extended, shifted left by 0, 1, 2 or 4 as the top two
// bits say.
int32_t decodeCoefficient(uint16_t word);

// The control ROM's effect tables.
namespace effectTables {
inline constexpr RomTable masterLevel{0xDBEE, 8, kRomU16, 0, 0};
inline constexpr RomTable reverbMacros{0x17644, 8, kRomRecord, 8, 0};
inline constexpr RomTable chorusMacros{0x17684, 8, kRomRecord, 8, 0};
inline constexpr RomTable delayMacros{0x176C4, 10, kRomRecord, 16, 0};
inline constexpr RomTable reverbCharacters{0x17798, 10, kRomRecord, 106, 0};
inline constexpr RomTable preLpf{0x17778, 8, kRomRecord, 4, 0};
inline constexpr RomTable delayTime{0x17DBA, 116, kRomU16, 0, 0};
inline constexpr RomTable delayRatio{0x183D2, 120, kRomU16, 0, -1};
inline constexpr RomTable eqLowShelf{0x17EA2, 50, kRomRecord, 6, 0};
inline constexpr RomTable eqHighShelf{0x17FCE, 50, kRomRecord, 6, 0};
}  // namespace effectTables

// Reverb program numbering: taps 0..3 the diffuser, 4..7 tank 0 (first allpass, line, second allpass, cross),
// 8..11 tank 1 likewise, 12..19 the output taps.
inline constexpr int kProgramTaps = 20;
inline constexpr int kClearingProgram = 9;

// Where each module's reverb program sits in its memory: the address of each line and of each tap.
struct ReverbProgram {
    std::array<int32_t, EffectDelayMemory::kLines> lineBase{};
    std::array<int32_t, kProgramTaps> tapAddress{};
};

// The commands that turn GS effect values and control-ROM records into settings. Reads of the control ROM use
// the run-time form: a record or element outside its table or the image reads as 0.
class EffectCommands {
public:
    explicit EffectCommands(const ControlRom& rom) : rom_(rom) {}

    // The initial image, the master-level ramp target from the control ROM and module 0's fixed line bases.
    void applyDefaults(EffectSettings& settings);

    // Reverb.
    void loadCharacter(EffectSettings& settings, int module, int record, int32_t bias);
    void assignTaps(EffectSettings& settings, int module);
    void reverbSettings(EffectSettings& settings, int module, const GsEffectValues& values);
    void reverbSettingsWithLevel(EffectSettings& settings, int module, const GsEffectValues& values);
    void reverbSettingsGateClosed(EffectSettings& settings, int module, const GsEffectValues& values);
    void reverbPreDelay(EffectSettings& settings, int module, const GsEffectValues& values);

    // Character change, single mode.
    void characterMute(EffectSettings& settings, int module);
    void characterClearing(EffectSettings& settings, EffectProcessor& processor);
    void characterGateClosed(EffectSettings& settings);
    void characterPreDelay(EffectSettings& settings, const GsEffectValues& values);
    void characterLoad(EffectSettings& settings, const GsEffectValues& values);
    // Character change of one module, dual mode.
    void moduleCharacterClear(EffectProcessor& processor, int module);
    void moduleCharacterLoad(EffectSettings& settings, int module, const GsEffectValues& values);

    // Chorus of one module.
    void chorusPreLpfAndFeedback(EffectSettings& settings, int module, const GsEffectValues& values);
    void chorusDelay(EffectSettings& settings, int module, const GsEffectValues& values);
    void chorusRate(EffectSettings& settings, EffectProcessor& processor, int module, const GsEffectValues& values);
    void chorusDepth(EffectSettings& settings, int module, const GsEffectValues& values);
    void chorusMute(EffectSettings& settings, int module);

    // Delay (module 0 values).
    void delayMacroMute(EffectSettings& settings);
    void delayClearingOn(EffectSettings& settings);
    void delayClearingOff(EffectSettings& settings);
    void delayPreLpf(EffectSettings& settings, const GsEffectValues& values);
    void delayLeftTap(EffectSettings& settings, const GsEffectValues& values);
    void delayCenterTap(EffectSettings& settings, const GsEffectValues& values);
    void delayRightTap(EffectSettings& settings, const GsEffectValues& values);
    void delayFinal(EffectSettings& settings, const GsEffectValues& values);

    // EQ coefficients, EFX sends and the EFX send EQ switch (module 0 values).
    void eqAndInsertion(EffectSettings& settings, const GsEffectValues& values);

    static void setPartSends(EffectSettings& settings, int part, int32_t chorusSend, int32_t delaySend);
    static void setOutputRouting(EffectSettings& settings, bool toSecond);

    const ReverbProgram& program(int module) const { return programs_[module == 0 ? 0 : 1]; }

private:
    struct CoefficientPair {
        int32_t first;
        int32_t second;
        uint16_t secondWord;
    };
    CoefficientPair preLpfRecord(int value) const;
    int32_t delayTapProduct(const GsEffectValues& values, gsfx::Index ratio) const;
    void restoreChorusRamps(EffectSettings& settings, int module, const GsEffectValues& values);

    const ControlRom& rom_;
    std::array<ReverbProgram, 2> programs_{};
};

}  // namespace gs88
