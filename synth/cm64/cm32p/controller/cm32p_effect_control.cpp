/*
 * Carries out effect changes on one DSP in small passes: each call runs the one handler that
 * seq_state selects, and the handler lists its writes and decides when to move to the next state.
 * States 1 to 5 run in order and end in state 0, where only the level and feedback ramps work. The
 * handlers read mode, time and level from system_copy and edit the shadow step words, so the bits
 * they do not own survive. The wait state ends only if tick_count is advanced between passes.
 */
#include "synth/cm64/cm32p/controller/cm32p_effect_control.hpp"

#include "synth/cm64/cm32p/controller/cm32p_program_tables.hpp"
#include "synth/cm64/cm32p/roms/cm32p_rom_set.hpp"

namespace {

constexpr uint32_t kLevelBits = 0x1FF;
constexpr uint32_t kStepBits = 0x3FFFF;
// Levels are nine-bit values in which 256 marks the shifted form: 381 is 256 + 125, and silence,
// 256, is coefficient 0. Unity, as a plain 8, is therefore numerically below silence, which is why
// the fade and the ramp both treat it apart.
constexpr uint16_t kUnityLevel = 8;         // coefficient 8, unshifted
constexpr uint16_t kShiftedUnityLevel = 381;  // coefficient 125 shifted by 4: the fade's first step below unity
constexpr uint16_t kRampedUnityLevel = 383;   // coefficient 127 shifted by 4: the ramp's stand-in for unity
constexpr uint16_t kFadeOutStep = 3;
constexpr uint16_t kFadeInStep = 2;
constexpr uint16_t kFadeInEnd = 320;
constexpr uint8_t kWaitTicks = 10;
constexpr uint16_t kFeedbackShort = 308;
constexpr uint16_t kFeedbackLong = 304;
constexpr uint8_t kStartAddressStep = 68;
constexpr uint16_t kStartAddress = 5;
constexpr int kClearingGroups = 40;
constexpr int kClearingSteps = 33;
constexpr int kMode3LongCount = 33;
constexpr int kMode3CoefficientCount = 34;
constexpr int kModeLongCount = 29;
constexpr int kModeCoefficientCount = 31;
constexpr uint8_t kOutputSteps[2] = {46, 56};
constexpr uint8_t kFadeInSteps[2] = {50, 57};
constexpr uint8_t kFeedbackStep = 112;
constexpr uint8_t kDelayStepsA[2] = {0, 104};
constexpr uint8_t kDelayStepsB = 20;

enum SeqState : uint8_t { kIdle = 0, kFadeOut = 1, kClear = 2, kWait = 3, kLoad = 4, kFadeIn = 5 };
constexpr uint8_t kFeedbackRamp = 1;
constexpr uint8_t kLevelRamp = 2;

uint8_t rom_byte(const Cm32pDspControl& c, size_t offset) {
    return cm32p_rom_byte(c.program_rom, offset);
}

uint16_t rom_le16(const Cm32pDspControl& c, size_t offset) {
    return cm32p_rom_le16(c.program_rom, offset);
}

uint8_t effect_mode(const Cm32pDspControl& c) {
    return c.system_copy[1];
}
uint8_t effect_time(const Cm32pDspControl& c) {
    return c.system_copy[2];
}
uint8_t effect_level(const Cm32pDspControl& c) {
    return c.system_copy[3];
}

// The step's shadow with `bits` in place of its low nine bits, listed.
void write_low_bits(Cm32pDspControl& c, Cm32pWriteList& list, uint8_t step, uint32_t bits) {
    uint32_t& shadow = c.shadow[step];
    // Only the low nine bits are cleared before the OR, so wider `bits` can set upper bits but not
    // clear them; write_level masks its value to keep clear of them.
    shadow = ((shadow & ~kLevelBits) | bits) & kStepBits;
    cm32p_write_list_add(list, kCm32pWriteStep, step, int32_t(shadow));
}

void write_level(Cm32pDspControl& c, Cm32pWriteList& list, const uint8_t (&steps)[2], uint16_t level) {
    for (uint8_t step : steps) write_low_bits(c, list, step, level & kLevelBits);
}

void fade_out(Cm32pDspControl& c, Cm32pWriteList& list) {
    // The move to clearing takes a pass of its own, after the one that listed the silent level.
    if (c.out_level == kCm32pEffectSilence) {
        c.seq_state = kClear;
        return;
    }
    const int lower = int(c.out_level) - kFadeOutStep;
    // Plain subtraction would turn 8 into 5 and cut straight to silence, so unity first becomes
    // 381. From there the level falls 378, 375 and so on to 258, and the next step, 255, is held
    // at 256.
    c.out_level = c.out_level == kUnityLevel ? kShiftedUnityLevel
                  : lower <= kCm32pEffectSilence ? kCm32pEffectSilence
                                               : uint16_t(lower);
    write_level(c, list, kOutputSteps, c.out_level);
}

void clear_network(Cm32pDspControl& c, Cm32pWriteList& list) {
    // Forty groups of four cover steps 0 to 159.
    for (int k = 0; k < kClearingGroups; ++k) {
        cm32p_dsp_coefficient_writes(list, c, uint8_t(4 * k), rom_le16(c, cm32p_table::kClearingCodes + 2 * size_t(k)));
    }
    for (int i = 0; i < kClearingSteps; ++i) write_low_bits(c, list, rom_byte(c, cm32p_table::kClearingSteps + size_t(i)), 0);
    c.fade_in = kCm32pEffectSilence;
    // The wait counts from the end of the clearing, not from the start of the effect change.
    c.tick_count = 0;
    c.seq_state = kWait;
}

void wait_ticks(Cm32pDspControl& c, Cm32pWriteList& list) {
    // The wait ends at the first pass that finds a count of 11 or more.
    if (c.tick_count <= kWaitTicks) return;
    // The clearing loop replaced the address of steps 68 to 71 when k was 17; this puts back the
    // one set at start-up.
    cm32p_dsp_coefficient_writes(list, c, kStartAddressStep, kStartAddress);
    c.seq_state = kLoad;
}

void load(Cm32pDspControl& c, Cm32pWriteList& list) {
    c.seq_state = kFadeIn;
    cm32p_dsp_load_mode(c, list);
    // The output steps go straight to their target, written after the mode's tables so that this
    // level stands. The gradual rise comes from fade_in on its own two steps.
    c.out_level = cm32p_target_output_level(c);
    write_level(c, list, kOutputSteps, c.out_level);
}

void fade_in(Cm32pDspControl& c, Cm32pWriteList& list) {
    c.fade_in = uint16_t(c.fade_in + kFadeInStep);
    // Starting from 256, the 32nd pass reaches 320. The state changes before the write, but that
    // last level is still listed.
    if (c.fade_in >= kFadeInEnd) c.seq_state = kIdle;
    write_level(c, list, kFadeInSteps, c.fade_in);
}

// One step of the level ramp. Unity has two forms: the ramp leaves unshifted 8 for 383 and reaches 8 from 383.
uint16_t ramp_step(uint16_t level, uint16_t target) {
    // The caller must have ruled out level == target, or a settled 8 would jump to 383. From 8
    // towards 300 the ramp goes 383, 382, 381; from 300 towards 8 it climbs to 383 and then
    // switches to 8.
    if (level == kUnityLevel) return kRampedUnityLevel;
    if (target == kUnityLevel) {
        if (level == kRampedUnityLevel) return kUnityLevel;
        return level < kRampedUnityLevel ? uint16_t(level + 1) : uint16_t(level - 1);
    }
    return target > level ? uint16_t(level + 1) : uint16_t(level - 1);
}

void ramp_feedback(Cm32pDspControl& c, Cm32pWriteList& list) {
    // Time 7 with level 3 aims at 304; lowering either the time below 6 or the level below 3 aims
    // at 308. Going from one to the other takes four passes, and a fifth clears the flag.
    const uint16_t target = effect_time(c) < 6 || effect_level(c) < 3 ? kFeedbackShort : kFeedbackLong;
    if (c.feedback == target) {
        c.seq_flags &= uint8_t(~kFeedbackRamp);
        return;
    }
    c.feedback = uint16_t(c.feedback + (target > c.feedback ? 1 : -1));
    write_low_bits(c, list, kFeedbackStep, c.feedback & kLevelBits);
}

void ramp_levels(Cm32pDspControl& c, Cm32pWriteList& list) {
    if (c.seq_flags == 0) return;
    if (effect_mode(c) == kCm32pEffectModeFeedback) {
        ramp_feedback(c, list);
    } else {
        c.seq_flags &= uint8_t(~kFeedbackRamp);
    }
    // Any set flag leads here, so the output level is also moved while only the feedback ramp is
    // pending.
    const uint16_t target = cm32p_target_output_level(c);
    if (c.out_level == target) {
        c.seq_flags &= uint8_t(~kLevelRamp);
        return;
    }
    c.out_level = ramp_step(c.out_level, target);
    write_level(c, list, kOutputSteps, c.out_level);
}

using SeqStep = void (*)(Cm32pDspControl&, Cm32pWriteList&);
// Indexed by SeqState, so the order must match the enum.
constexpr SeqStep kSeqSteps[] = {ramp_levels, fade_out, clear_network, wait_ticks, load, fade_in};

// Coefficient values: each replaces the low nine bits of its step and ORs in whatever else the entry carries.
void write_values(Cm32pDspControl& c, Cm32pWriteList& list, size_t steps, size_t values, int count) {
    for (int i = 0; i < count; ++i) {
        const uint8_t step = rom_byte(c, steps + size_t(i));
        write_low_bits(c, list, step, rom_le16(c, values + 2 * size_t(i)));
    }
}

void write_long(Cm32pDspControl& c, Cm32pWriteList& list, size_t steps, size_t codes, int count) {
    for (int i = 0; i < count; ++i) {
        cm32p_dsp_coefficient_writes(list, c, rom_byte(c, steps + size_t(i)), rom_le16(c, codes + 2 * size_t(i)));
    }
}

void load_feedback_mode(Cm32pDspControl& c, Cm32pWriteList& list) {
    write_long(c, list, cm32p_table::kMode3LongSteps, cm32p_table::kMode3LongCodes, kMode3LongCount);
    const size_t time = 2 * size_t(effect_time(c));
    // The delay times follow the fixed codes so that they win where both set the same group.
    // Entries are two bytes wide: time 5 reads at offset 10.
    const uint16_t a = rom_le16(c, cm32p_table::kDelayTimesA + time);
    for (uint8_t step : kDelayStepsA) cm32p_dsp_coefficient_writes(list, c, step, a);
    cm32p_dsp_coefficient_writes(list, c, kDelayStepsB, rom_le16(c, cm32p_table::kDelayTimesB + time));
    write_values(c, list, cm32p_table::kMode3CoefficientSteps, cm32p_table::kMode3Coefficients,
                 kMode3CoefficientCount);
    // The last table entry, at byte offset 66, is also the starting feedback. Keeping it in
    // c.feedback lets ramp_feedback continue from what the step holds.
    const size_t last = cm32p_table::kMode3Coefficients + 2 * size_t(kMode3CoefficientCount - 1);
    c.feedback = uint16_t(rom_le16(c, last) & kLevelBits);
    write_low_bits(c, list, kFeedbackStep, c.feedback);
}

void load_table_mode(Cm32pDspControl& c, Cm32pWriteList& list) {
    // Each mode has eight entries, one per time: mode 2 with time 5 is entry 21, at byte offset
    // 42. A time above 7 would read into the next mode's entries.
    const size_t index = 2 * size_t((effect_time(c) + 8 * effect_mode(c)) & 0xFF);
    const uint16_t longs = rom_le16(c, cm32p_table::kModeLongPointers + index);
    const uint16_t values = rom_le16(c, cm32p_table::kModeCoefficientPointers + index);
    // The step lists are shared by all table modes; the pointers select only the values.
    write_long(c, list, cm32p_table::kModeLongSteps, longs, kModeLongCount);
    write_values(c, list, cm32p_table::kModeCoefficientSteps, values, kModeCoefficientCount);
}

}  // namespace

uint16_t cm32p_target_output_level(const Cm32pDspControl& c) {
    if (effect_level(c) == 0 && effect_time(c) == 0) return kCm32pEffectSilence;
    // Two rows of eight levels, mode 3 first: level 5 reads at offset 10 in mode 3 and at 26 in
    // the others.
    const size_t unless_mode3 = effect_mode(c) == kCm32pEffectModeFeedback ? 0 : 16;
    return rom_le16(c, cm32p_table::kTargetOutputLevels + 2 * size_t(effect_level(c)) + unless_mode3);
}

uint32_t cm32p_dsp_sequencer_step(Cm32pDspControl& control, Cm32pWriteList& list) {
    control.write_overflow = 0;
    const uint32_t first = list.count;
    // A state beyond the table lists nothing and returns 0.
    if (control.seq_state < std::size(kSeqSteps)) kSeqSteps[control.seq_state](control, list);
    return list.count - first;
}

void cm32p_dsp_load_mode(Cm32pDspControl& control, Cm32pWriteList& list) {
    if (effect_mode(control) == kCm32pEffectModeFeedback) {
        load_feedback_mode(control, list);
    } else {
        load_table_mode(control, list);
    }
}
