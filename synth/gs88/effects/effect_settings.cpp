/*
 * Turns effect parameter values and ROM tables into the coefficients, tap positions and ramp
 * targets held in EffectSettings. Reverb data takes two steps: a character record fills a
 * ReverbProgram with line bases and absolute tap addresses, then assignTaps converts each address
 * into a line and a distance behind that line's write point. Those programs outlive a command, so
 * later ones can move a few taps and resolve them again. Commands are small steps meant to run in
 * sequence: some drop ramps to zero, others change what lies behind them, and later ones raise the
 * ramps again.
 */
#include "synth/gs88/effects/effect_settings.hpp"

#include <algorithm>
#include <limits>

#include "synth/gs88/effects/effect_processor.hpp"

namespace gs88 {

namespace {

using fx::q13;

// A record is 20 coefficient words (0 to 19), 32 address words (20 to 51) and one ramp word (52).
// kAddressSlots must keep exactly 32 entries to match.
constexpr int kCharacterWords = 53;
constexpr int kFirstAddressWord = 20;
constexpr int kInputRampWord = 52;
// Also the ceiling for all three delay taps, whichever way their positions are worked out.
constexpr int32_t kLongestDelayTap = 32000;
// Added to every address of the clearing record: a word of 0 lands on -4096, the same place as
// kPreDelayBase, and a word of 4096 lands on 0.
constexpr int32_t kClearingBias = -4096;

// Module 0's line bases that no character moves: the pre-delay line, the chorus line and the delay line.
constexpr int32_t kPreDelayBase = -4096;
constexpr int32_t kChorusBase = -16384;
constexpr int32_t kDelayBase = 16384;

// Where words 20..51 of a character record go: a line base (line >= 0) or a tap address (tap >= 0).
struct AddressSlot {
    int8_t line;
    int8_t tap;
};
constexpr AddressSlot line(int n) {
    return {static_cast<int8_t>(n), -1};
}
constexpr AddressSlot tap(int n) {
    return {-1, static_cast<int8_t>(n)};
}
constexpr std::array<AddressSlot, 32> kAddressSlots{
    line(1),  tap(0),  line(2), tap(1),  line(3),  tap(2),  line(4),  tap(3),  line(5), tap(4),  line(6),
    tap(12),  tap(16), tap(5),  line(7), tap(6),   line(8), tap(13),  tap(17), tap(7),  line(9), tap(8),
    line(10), tap(14), tap(18), tap(9),  line(11), tap(10), line(12), tap(15), tap(19), tap(11),
};

// The order in which the program writes each line and reads each tap: a tap reading a line at distance 0 sees
// this sample's word only when the line was written before it.
constexpr std::array<int, 15> kSingleWriteOrder{2, 5, 7, 9, 11, 15, 16, 17, 18, 23, 24, 25, 26, 100, 101};
constexpr std::array<int, kProgramTaps> kSingleReadOrder{1,  4,  6, 8,  12, 13, 14, 10, 20, 21,
                                                         22, 19, 0, 27, 28, 29, 30, 31, 32, 33};
constexpr std::array<int, 12> kDualWriteOrder0{3, 5, 7, 9, 13, 14, 15, 16, 21, 22, 23, 24};
constexpr std::array<int, 12> kDualWriteOrder1{3, 5, 7, 9, 13, 14, 15, 16, 21, 22, 23, 30};
constexpr std::array<int, kProgramTaps> kDualReadOrder0{1,  2,  4,  6,  10, 11, 12, 8,  18, 19,
                                                        20, 17, 25, 25, 25, 25, 25, 25, 25, 25};
// A read order of 0 is below every write order, so these taps skip any line whose base equals
// their address and look for an earlier one.
constexpr std::array<int, kProgramTaps> kDualReadOrder1{1,  2,  4,  6,  10, 11, 12, 8,  18, 19,
                                                        20, 17, 24, 24, 0,  0,  0,  24, 0,  0};

// Maps a flat tap number to its field, returned by reference so that assignTaps can write through
// it. Taps 0 to 3 are the diffusers, 4 to 7 the first tank, 8 to 11 the second and 12 to 19 the
// outputs. Tap 9, for example, is in tank 1 with (9 - 4) % 4 = 1, its lineTap.
EffectTap& programTap(ReverbSettings& reverb, int tap) {
    if (tap < 4) return reverb.diffuser[static_cast<size_t>(tap)].tap;
    if (tap < 12) {
        ReverbTank& tank = reverb.tank[tap < 8 ? 0 : 1];
        switch ((tap - 4) % 4) {
            case 0:
                return tank.apTap;
            case 1:
                return tank.lineTap;
            case 2:
                return tank.ap2Tap;
            default:
                return tank.crossTap;
        }
    }
    return reverb.outputTaps[static_cast<size_t>(tap - 12)];
}

// Finds the line whose base lies closest behind the address in a 16-bit circular space, looking at
// the fixed lines as well as the character's. With address 100, base -4096 is 4196 behind, while
// base 16384 wraps round to 49252.
EffectTap singleModeTap(const ReverbProgram& program, int tap, int32_t address) {
    EffectTap best{0, 0};
    int bestOrder = -1;
    uint32_t bestDistance = std::numeric_limits<uint32_t>::max();
    for (int l = 0; l < EffectDelayMemory::kLines; ++l) {
        const uint32_t d = static_cast<uint32_t>(address - program.lineBase[static_cast<size_t>(l)]) & 0xFFFF;
        const int order = kSingleWriteOrder[static_cast<size_t>(l)];
        // At distance 0 the tap would need this sample's word, which the line has not written yet
        // at the moment of the read.
        if (d == 0 && kSingleReadOrder[static_cast<size_t>(tap)] < order) continue;
        // When two lines share a base, the one written later wins, because its word replaces the
        // other's.
        if (d < bestDistance || (d == bestDistance && order > bestOrder)) {
            best = {static_cast<uint8_t>(l), static_cast<int32_t>(d)};
            bestDistance = d;
            bestOrder = order;
        }
    }
    return best;
}

EffectTap dualModeTap(const ReverbProgram& program, int module, int tap, int32_t address) {
    if (address < 0) return {0, 0};
    const auto& writeOrder = module == 0 ? kDualWriteOrder0 : kDualWriteOrder1;
    const auto& readOrder = module == 0 ? kDualReadOrder0 : kDualReadOrder1;
    EffectTap best{0, 0};
    int bestOrder = -1;
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (int l = 1; l <= 12; ++l) {
        // Widened to 64 bits so that the subtraction cannot overflow and its sign can be trusted
        // to tell ahead from behind.
        const int64_t d = int64_t{address} - program.lineBase[static_cast<size_t>(l)];
        const int order = writeOrder[static_cast<size_t>(l - 1)];
        if (d < 0 || (d == 0 && readOrder[static_cast<size_t>(tap)] < order)) continue;
        if (d < bestDistance || (d == bestDistance && order > bestOrder)) {
            best = {static_cast<uint8_t>(l), static_cast<int32_t>(d)};
            bestDistance = d;
            bestOrder = order;
        }
    }
    return best;
}

// Level 64 gives 256 and level 127 gives 508; even 255 gives 1020, well inside int16_t.
int16_t levelRamp(uint8_t level) {
    return static_cast<int16_t>(level * 4);
}
// Half the scale of levelRamp: a send of 127 gives 254.
int16_t sendRamp(uint8_t send) {
    return static_cast<int16_t>(send * 2);
}

}  // namespace

// Unpacks a small floating format: the low 14 bits are a signed mantissa and the top two bits
// choose a multiplier of 1, 2, 4 or 16. 0x7FFF has mantissa -1 and multiplier 2, giving -2; 0xC800
// has 2048 and 16, giving 32768.
int32_t decodeCoefficient(uint16_t word) {
    constexpr std::array<int, 4> kShifts{0, 1, 2, 4};
    // Moves bit 13 up to the sign bit and back down, which extends the sign.
    const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(word & 0x3FFF) << 18) >> 18;
    return low * (1 << kShifts[word >> 14]);
}

void EffectCommands::applyDefaults(EffectSettings& settings) {
    settings = EffectSettings{};
    RomProbe probe(rom_, RomReadForm::runTime);
    settings.ramps0[ramp::master] = static_cast<int16_t>(probe.conversion(effectTables::masterLevel, 3));
    probe.settle();
    ReverbProgram& program = programs_[0];
    program.lineBase[0] = kPreDelayBase;
    program.lineBase[13] = kChorusBase;
    program.lineBase[14] = kDelayBase;
}

// Reads one whole record, spreads its coefficients over the diffusers and tanks, stores the biased
// addresses in the module's program and resolves the taps. Settings.dualMode must already hold the
// mode wanted, because assignTaps picks its search by it. It also overwrites the reverbInput ramp,
// so it ends a characterMute on that ramp.
void EffectCommands::loadCharacter(EffectSettings& settings, int module, int record, int32_t bias) {
    RomProbe probe(rom_, RomReadForm::runTime);
    const uint64_t at = probe.elementOffset(effectTables::reverbCharacters, record);
    std::array<uint16_t, kCharacterWords> words{};
    for (int i = 0; i < kCharacterWords; ++i)
        words[static_cast<size_t>(i)] = static_cast<uint16_t>(probe.u16(at + 2u * i));
    probe.settle();
    auto coefficient = [&](int i) { return decodeCoefficient(words[static_cast<size_t>(i)]); };

    ReverbSettings& reverb = settings.reverb(module);
    for (int k = 0; k < 4; ++k) {
        reverb.diffuser[static_cast<size_t>(k)].feedback = coefficient(2 * k);
        reverb.diffuser[static_cast<size_t>(k)].forward = coefficient(2 * k + 1);
    }
    // Each tank takes four all-pass words, from 8 or 12, and two damping words, from 16 or 18.
    for (int t = 0; t < 2; ++t) {
        ReverbTank& tank = reverb.tank[static_cast<size_t>(t)];
        tank.apFeedback = coefficient(8 + 4 * t);
        tank.apForward = coefficient(9 + 4 * t);
        tank.ap2Feedback = coefficient(10 + 4 * t);
        tank.ap2Forward = coefficient(11 + 4 * t);
        tank.dampFeedback = coefficient(16 + 2 * t);
        tank.dampInput = coefficient(17 + 2 * t);
    }
    ReverbProgram& program = programs_[module == 0 ? 0 : 1];
    for (size_t i = 0; i < kAddressSlots.size(); ++i) {
        const int32_t address = bias + words[kFirstAddressWord + i];
        const AddressSlot slot = kAddressSlots[i];
        if (slot.line >= 0)
            program.lineBase[static_cast<size_t>(slot.line)] = address;
        else
            program.tapAddress[static_cast<size_t>(slot.tap)] = address;
    }
    // Has to wait until the loop is done: bases and taps are interleaved in the record, and the
    // nearest line for a tap may come from a later word.
    assignTaps(settings, module);
    // Taken as it stands, as a signed 16-bit ramp target, not through decodeCoefficient.
    settings.ramps(module)[ramp::reverbInput] = static_cast<int16_t>(words[kInputRampWord]);
}

// Resolves every tap again from the stored addresses, so it can be repeated whenever an address or
// base changes. In single mode the bases always come from programs_[0].
void EffectCommands::assignTaps(EffectSettings& settings, int module) {
    ReverbSettings& reverb = settings.reverb(module);
    const ReverbProgram& own = program(module);
    for (int t = 0; t < kProgramTaps; ++t) {
        const int32_t address = own.tapAddress[static_cast<size_t>(t)];
        programTap(reverb, t) =
            settings.dualMode != 0 ? dualModeTap(own, module, t, address) : singleModeTap(programs_[0], t, address);
    }
}

// Each element is a pair of words, feedback coefficient first and input coefficient second. The
// second word is also returned undecoded because delayLeftTap takes its upper byte.
EffectCommands::CoefficientPair EffectCommands::preLpfRecord(int value) const {
    RomProbe probe(rom_, RomReadForm::runTime);
    const uint64_t at = probe.elementOffset(effectTables::preLpf, value);
    const uint16_t first = static_cast<uint16_t>(probe.u16(at));
    const uint16_t second = static_cast<uint16_t>(probe.u16(at + 2));
    probe.settle();
    return {decodeCoefficient(first), decodeCoefficient(second), second};
}

// Sets the filter and the feedback ramp, and for characters 6 and up moves the echo taps too. Load
// the character first: the echo addresses are resolved against its line bases, and a later load
// would overwrite them.
void EffectCommands::reverbSettings(EffectSettings& settings, int module, const GsEffectValues& values) {
    ReverbSettings& reverb = settings.reverb(module);
    const CoefficientPair lpf = preLpfRecord(values[gsfx::reverbPreLpf]);
    reverb.lpfFeedback = lpf.first;
    reverb.lpfInput = lpf.second;
    const int character = values[gsfx::reverbCharacter];
    const int time = values[gsfx::reverbTime];
    RampTargets& ramps = settings.ramps(module);
    if (character >= 6) {
        // Delay and Panning Delay: the reverb time places the echo taps.
        ReverbProgram& program = programs_[module == 0 ? 0 : 1];
        const int32_t echo = time * 112 + 22;
        // Character 6 puts all output taps at the echo time. Above that, taps 12 to 15 sit at
        // about half of it: time 64 gives echo 7190 and near 3606.
        const int32_t near = character == 6 ? echo : time * 56 + 22;
        program.tapAddress[11] = echo;
        for (int t = 16; t <= 19; ++t) program.tapAddress[static_cast<size_t>(t)] = echo;
        for (int t = 12; t <= 15; ++t) program.tapAddress[static_cast<size_t>(t)] = near;
        assignTaps(settings, module);
        const int feedback = values[gsfx::reverbDelayFeedback];
        // Levels off at 380 without a jump, since 94 gives 376 and 95 * 4 is already 380.
        ramps[ramp::reverbFeedback] = static_cast<int16_t>(feedback < 95 ? feedback * 4 : 380);
    } else {
        // Same ceiling as the echo branch: time 107 gives 376 after integer division, and 108
        // would give exactly 380.
        ramps[ramp::reverbFeedback] = static_cast<int16_t>(time > 107 ? 380 : time * 95 / 27);
    }
}

void EffectCommands::reverbSettingsWithLevel(EffectSettings& settings, int module, const GsEffectValues& values) {
    reverbSettings(settings, module, values);
    settings.ramps(module)[ramp::reverbLevel] = levelRamp(values[gsfx::reverbLevel]);
}

// Leaves the gate at 0; reverbPreDelay has to follow to set it back to 256.
void EffectCommands::reverbSettingsGateClosed(EffectSettings& settings, int module, const GsEffectValues& values) {
    reverbSettings(settings, module, values);
    settings.ramps(module)[ramp::reverbGate] = 0;
}

void EffectCommands::reverbPreDelay(EffectSettings& settings, int module, const GsEffectValues& values) {
    settings.reverb(module).preDelay = {0, values[gsfx::reverbPreDelayTime] * 32};
    settings.ramps(module)[ramp::reverbGate] = 256;
    settings.ramps(module)[ramp::reverbLevel] = levelRamp(values[gsfx::reverbLevel]);
}

// Loading a character brings the input ramp back, but the level stays at 0 until reverbPreDelay or
// reverbSettingsWithLevel sets it.
void EffectCommands::characterMute(EffectSettings& settings, int module) {
    settings.ramps(module)[ramp::reverbInput] = 0;
    settings.ramps(module)[ramp::reverbLevel] = 0;
}

// Puts module 0 on the clearing program and empties it, with no pre-delay and the gate open. The
// clearing program stays in place until characterLoad replaces it with the chosen character at
// bias 0.
void EffectCommands::characterClearing(EffectSettings& settings, EffectProcessor& processor) {
    loadCharacter(settings, 0, kClearingProgram, kClearingBias);
    processor.clearModule(0);
    settings.reverb0.preDelay = {0, 0};
    settings.ramps0[ramp::reverbGate] = 256;
}

// Touches the gate alone; characterPreDelay opens it again.
void EffectCommands::characterGateClosed(EffectSettings& settings) {
    settings.ramps0[ramp::reverbGate] = 0;
}

void EffectCommands::characterPreDelay(EffectSettings& settings, const GsEffectValues& values) {
    reverbPreDelay(settings, 0, values);
}

void EffectCommands::characterLoad(EffectSettings& settings, const GsEffectValues& values) {
    loadCharacter(settings, 0, values[gsfx::reverbCharacter], 0);
}

// Acts on the processor only. Settings and the stored program keep their values until
// moduleCharacterLoad.
void EffectCommands::moduleCharacterClear(EffectProcessor& processor, int module) {
    processor.clearModule(module);
}

void EffectCommands::moduleCharacterLoad(EffectSettings& settings, int module, const GsEffectValues& values) {
    loadCharacter(settings, module, values[gsfx::reverbCharacter], 0);
}

// Undoes chorusMute. Each chorus parameter command ends with it, so any one of them is enough to
// bring the chorus back at its current level and sends.
void EffectCommands::restoreChorusRamps(EffectSettings& settings, int module, const GsEffectValues& values) {
    RampTargets& ramps = settings.ramps(module);
    ramps[ramp::chorusInput] = 256;
    ramps[ramp::chorusLevel] = levelRamp(values[gsfx::chorusLevel]);
    ramps[ramp::chorusToReverb] = sendRamp(values[gsfx::chorusSendToReverb]);
    ramps[ramp::chorusToDelay] = sendRamp(values[gsfx::chorusSendToDelay]);
}

void EffectCommands::chorusPreLpfAndFeedback(EffectSettings& settings, int module, const GsEffectValues& values) {
    ChorusSettings& chorus = settings.chorus(module);
    const CoefficientPair lpf = preLpfRecord(values[gsfx::chorusPreLpf]);
    chorus.lpfFeedback = lpf.first;
    chorus.lpfInput = lpf.second;
    // The largest 7-bit value, 127, gives 8128, just under 1 << 13.
    chorus.feedback = values[gsfx::chorusFeedback] * 64;
    restoreChorusRamps(settings, module, values);
}

void EffectCommands::chorusDelay(EffectSettings& settings, int module, const GsEffectValues& values) {
    ChorusSettings& chorus = settings.chorus(module);
    chorus.centerA = chorus.centerB = values[gsfx::chorusDelay] * 24576;  // six samples a step, Q12
    restoreChorusRamps(settings, module, values);
}

void EffectCommands::chorusRate(EffectSettings& settings, EffectProcessor& processor, int module,
                                const GsEffectValues& values) {
    ChorusSettings& chorus = settings.chorus(module);
    chorus.rate = values[gsfx::chorusRate] * 64;
    // At rate 0 the phase stops advancing, so without this the taps would stay wherever the
    // previous rate had left them.
    if (chorus.rate == 0) processor.setChorusPhase(module, 4194304);  // a quarter cycle: the taps rest at their peak
    restoreChorusRamps(settings, module, values);
}

void EffectCommands::chorusDepth(EffectSettings& settings, int module, const GsEffectValues& values) {
    ChorusSettings& chorus = settings.chorus(module);
    // The added 40 keeps the depth above zero: value 0 gives 40 and 127 gives 5120.
    chorus.depthA = chorus.depthB = values[gsfx::chorusDepth] * 40 + 40;
    restoreChorusRamps(settings, module, values);
}

void EffectCommands::chorusMute(EffectSettings& settings, int module) {
    RampTargets& ramps = settings.ramps(module);
    // Relies on the chorus ramps having consecutive indices from chorusInput to chorusToDelay; a
    // ramp inserted between them would be zeroed too.
    for (int i = ramp::chorusInput; i <= ramp::chorusToDelay; ++i) ramps[static_cast<size_t>(i)] = 0;
}

// The delay exists only in module 0, hence ramps0. delayCenterTap reopens the input, and
// delayFinal restores all three ramps.
void EffectCommands::delayMacroMute(EffectSettings& settings) {
    settings.ramps0[ramp::delayInput] = settings.ramps0[ramp::delayLevel] = settings.ramps0[ramp::delayToReverb] = 0;
}

// Feedback is zeroed here and delayClearingOff does not put it back; delayFinal sets it again.
void EffectCommands::delayClearingOn(EffectSettings& settings) {
    settings.delay.feedback = 0;
    settings.delay.clearMode = 1;
}

void EffectCommands::delayClearingOff(EffectSettings& settings) {
    settings.delay.clearMode = 0;
}

// Silences the output and the reverb send but leaves the input ramp alone.
void EffectCommands::delayPreLpf(EffectSettings& settings, const GsEffectValues& values) {
    const CoefficientPair lpf = preLpfRecord(values[gsfx::delayPreLpf]);
    settings.delay.lpfFeedback = lpf.first;
    settings.delay.lpfInput = lpf.second;
    settings.ramps0[ramp::delayLevel] = settings.ramps0[ramp::delayToReverb] = 0;
}

// Multiplies the centre time by a ratio and returns the delay in units of 256 samples. With time
// 16000 and factor 256 the result is 62, or 15872 samples once shifted up by 8. The product is
// formed in 64 bits before the shift.
int32_t EffectCommands::delayTapProduct(const GsEffectValues& values, gsfx::Index ratio) const {
    RomProbe probe(rom_, RomReadForm::runTime);
    const int64_t time = probe.conversion(effectTables::delayTime, values[gsfx::delayTimeCenter]) - 32768;
    const int64_t factor = probe.biasedConversion(effectTables::delayRatio, values[ratio]);
    probe.settle();
    return static_cast<int32_t>((time * factor) >> 16);
}

// Builds the delay from a coarse part, the product times 256, and a low byte taken from the
// pre-LPF record's second word. A change of delayPreLpf therefore moves this tap as well, the next
// time this runs.
void EffectCommands::delayLeftTap(EffectSettings& settings, const GsEffectValues& values) {
    const int32_t p = delayTapProduct(values, gsfx::delayRatioLeft);
    const uint16_t fine = preLpfRecord(values[gsfx::delayPreLpf]).secondWord >> 8;
    const int32_t delay =
        p > 255 ? kLongestDelayTap : static_cast<int32_t>(((static_cast<uint32_t>(p) << 8) & 0xFFFF) | fine);
    // Still needed after the test above: products from 126 to 255 pass it but stand for 32256
    // samples or more.
    settings.delay.leftTap.delay = std::min(delay, kLongestDelayTap);
    delayMacroMute(settings);
}

void EffectCommands::delayCenterTap(EffectSettings& settings, const GsEffectValues& values) {
    RomProbe probe(rom_, RomReadForm::runTime);
    const int64_t time = probe.conversion(effectTables::delayTime, values[gsfx::delayTimeCenter]) - 32768;
    probe.settle();
    // A time element below 32768 or above 64768 would place the tap before the write or past one second.
    settings.delay.centerTap.delay = static_cast<int32_t>(std::clamp<int64_t>(time, 0, kLongestDelayTap));
    // Lets new signal into the line while its output and reverb send are still held at 0.
    settings.ramps0[ramp::delayInput] = 256;
    settings.ramps0[ramp::delayLevel] = settings.ramps0[ramp::delayToReverb] = 0;
}

// Must run after delayLeftTap, whose result supplies the low part. A left delay of 15936 adds
// (15936 + 32768) >> 8 = 190 to the coarse part. As the left delay never exceeds 32000, a
// non-negative one adds between 128 and 253, so it cannot spill into the next step of 256.
void EffectCommands::delayRightTap(EffectSettings& settings, const GsEffectValues& values) {
    const int32_t p = delayTapProduct(values, gsfx::delayRatioRight);
    const int32_t delay = p > 255 ? kLongestDelayTap
                                  : ((settings.delay.leftTap.delay + 32768) >> 8) +
                                        static_cast<int32_t>((static_cast<uint32_t>(p) << 8) & 0xFFFF);
    settings.delay.rightTap.delay = std::min(delay, kLongestDelayTap);
}

// Last step of a delay change, since it opens all three ramps at their real levels and sets the
// feedback that delayClearingOn zeroed.
void EffectCommands::delayFinal(EffectSettings& settings, const GsEffectValues& values) {
    DelaySettings& delay = settings.delay;
    // Centred on 64, which gives no feedback; 0 gives -7936 and 127 gives 7812, so lower values
    // invert the signal.
    delay.feedback = values[gsfx::delayFeedback] * 124 - 7936;
    delay.leftLevel = values[gsfx::delayLevelLeft] * 64;
    // The centre tap feeds both sides equally, while the left and right taps have one level each.
    delay.centerToLeft = delay.centerToRight = values[gsfx::delayLevelCenter] * 64;
    delay.rightLevel = values[gsfx::delayLevelRight] * 64;
    settings.ramps0[ramp::delayInput] = 256;
    settings.ramps0[ramp::delayLevel] = levelRamp(values[gsfx::delayLevel]);
    settings.ramps0[ramp::delayToReverb] = sendRamp(values[gsfx::delaySendToReverb]);
}

void EffectCommands::eqAndInsertion(EffectSettings& settings, const GsEffectValues& values) {
    RomProbe probe(rom_, RomReadForm::runTime);
    auto shelf = [&](const RomTable& table, uint8_t gain, uint8_t frequency) {
        // Each frequency has 25 gain steps, and gain 52 is the first. Frequency 1 with gain 64
        // gives element 37. At frequency 0 a gain below 52 would make the index negative, so
        // values must be in range before they get here.
        const uint64_t at = probe.elementOffset(table, gain + frequency * 25 - 52);
        return std::array<int32_t, 3>{decodeCoefficient(static_cast<uint16_t>(probe.u16(at))),
                                      decodeCoefficient(static_cast<uint16_t>(probe.u16(at + 2))),
                                      decodeCoefficient(static_cast<uint16_t>(probe.u16(at + 4)))};
    };
    const auto low = shelf(effectTables::eqLowShelf, values[gsfx::eqLowGain], values[gsfx::eqLowFrequency]);
    const auto high = shelf(effectTables::eqHighShelf, values[gsfx::eqHighGain], values[gsfx::eqHighFrequency]);
    probe.settle();
    const bool throughEq = values[gsfx::efxSendEqSwitch] != 0;
    // Both output channels share one set of shelf coefficients.
    for (OutputStageSettings& channel : settings.output) {
        channel.low0 = low[0];
        channel.low1 = low[1];
        channel.low2 = low[2];
        channel.high0 = high[0];
        channel.high1 = high[1];
        channel.high2 = high[2];
        // The insertion signal takes exactly one of the two paths, at the same gain, so the switch
        // never doubles or drops it.
        channel.insertionToEq = throughEq ? q13(4.0) : 0;
        channel.insertionBypass = throughEq ? 0 : q13(4.0);
    }
    settings.reverb0.efxSend = values[gsfx::efxSendToReverb] * 128;
    settings.chorus0.efxSend = values[gsfx::efxSendToChorus] * 128;
    settings.delay.efxSend = values[gsfx::efxSendToDelay] * 128;
}

// Part numbers outside 0 to kParts - 1 are ignored. The sends are stored unscaled, so the caller
// supplies them in their final form.
void EffectCommands::setPartSends(EffectSettings& settings, int part, int32_t chorusSend, int32_t delaySend) {
    if (part < 0 || part >= kParts) return;
    settings.chorus0.partSend[static_cast<size_t>(part)] = chorusSend;
    settings.delay.partSend[static_cast<size_t>(part)] = delaySend;
}

// Both channels of module B go wholly to one destination; the other pair is zeroed in the same
// call so the signal is never sent to both.
void EffectCommands::setOutputRouting(EffectSettings& settings, bool toSecond) {
    settings.moduleBToMain = toSecond ? std::array<int32_t, 2>{0, 0} : std::array<int32_t, 2>{q13(1.0), q13(1.0)};
    settings.moduleBToSecond = toSecond ? std::array<int32_t, 2>{q13(1.0), q13(1.0)} : std::array<int32_t, 2>{0, 0};
}

}  // namespace gs88
