/*
 * Carries reverb and chorus settings into the effects unit as two independent state machines. The
 * update functions only store wanted values and choose a path: state 2 starts a full reload, while
 * state 12 for reverb or 10 for chorus ramps single values marked in the change bits. The step
 * functions then do one state's work per call and write the unit's coefficients, offsets and LFO.
 * The control structs hold both the wanted and the current values, so a fade resumes from where
 * the last step left it.
 */
#include "synth/sc55/controller/sc55_effects_control.hpp"

#include <algorithm>

namespace {

constexpr uint8_t kWaitTicks = 33;
constexpr uint16_t kLoopFallControl = 0x00B6;  // feedback target 0, fast exponential fall

uint16_t word(uint8_t high, uint8_t low) {
    return uint16_t((high << 8) | low);
}
uint8_t high(uint16_t w) {
    return uint8_t(w >> 8);
}
uint8_t low(uint16_t w) {
    return uint8_t(w);
}

void setCoefficient(Sc55Effects& unit, size_t index, uint16_t w) {
    unit.coefficients[index] = sc55_decode_effect_coefficient(w);
}

// Stops at zero, so a fade that is no multiple of 3 still ends exactly: 7, 4, 1, 0.
uint8_t lowerBy3(uint8_t value) {
    return value >= 3 ? uint8_t(value - 3) : uint8_t{0};
}

// Moves `current` toward `target`: up by 2, down by 3; true once it has arrived.
bool stepToward(uint8_t& current, uint8_t target) {
    if (current < target) {
        // The sum is computed as int, so values near 255 do not wrap. From 5 toward 8 the steps
        // are 7 and then 8, with true returned on the second.
        if (current + 2 >= target) {
            current = target;
            return true;
        }
        current = uint8_t(current + 2);
        return false;
    }
    if (current > target) {
        // Lands on the target instead of passing it: from 10 toward 6 the first step gives 7, and
        // the next would give 4, so it takes 6.
        if (current >= 3 && current - 3 >= target) {
            current = uint8_t(current - 3);
            return false;
        }
        current = target;
        return true;
    }
    return true;
}

// Raises the low byte of `current` by `step`, capped at the target's low byte; true once they are equal.
bool fadeFilterIn(uint16_t& current, uint16_t target, uint32_t step) {
    if (current == target) return true;
    // Only the low byte moves, so the caller must already have given `current` the target's high
    // byte or the two would never be equal. The step that reaches the target still returns false,
    // which gives the caller one more call to write the final word to the unit.
    current = word(high(current), uint8_t(std::min<uint32_t>(low(current) + step, low(target))));
    return false;
}

// Packs the feedback target into the high byte, capped at 191, and the ramp rate into the low
// byte.
uint16_t feedbackControl(uint32_t amount, uint8_t rate) {
    return uint16_t((std::min<uint32_t>(amount, 191) << 8) | rate);
}

// Scales by about 1.77: time 64 gives 113. From time 108 on the result is 191 or more, so
// feedbackControl holds it at 191.
uint32_t timeFeedback(uint8_t time) {
    return (uint32_t(time) * 454) >> 8;
}

// Doubles the value within one byte; 95 gives 190, and 96 to 127 exceed the cap of 191 applied by
// feedbackControl.
uint32_t delayFeedback(uint8_t feedback) {
    return (2u * feedback) & 0xFF;
}

bool isDelayCharacter(uint8_t character) {
    return character > 5;
}

void loadReverbProgram(Sc55ReverbControl& c, const Sc55EffectTables& tables, Sc55Effects& unit) {
    const std::array<uint16_t, 26>& s = tables.reverb_programs[c.character];
    std::array<uint16_t, 28> p{};
    std::copy_n(s.begin(), 22, p.begin());
    // The table keeps the word for coefficient 2 at index 23, between those for coefficients 4 and
    // 5. It moves to p[25] here so that p[21] to p[24] run in order for coefficients 3 to 6.
    p[22] = s[22];
    p[23] = s[24];
    p[24] = s[25];
    p[25] = s[23];
    p[26] = word(c.level, c.to_chorus);
    const uint32_t amount = isDelayCharacter(c.character) ? delayFeedback(c.delay_feedback) : timeFeedback(c.time);
    p[27] = feedbackControl(amount, 0xBA);
    if (isDelayCharacter(c.character)) {
        // Delay characters replace nine table offsets with distances made from the time. With time
        // 64, `a` is 7190; `b` is the same for character 6 but 3606, about half, for character 7.
        // Through offsetOf, `b` lands in registers 13 to 16 and `a` in 12 and 17 to 20.
        const uint16_t a = uint16_t(112 * c.time + 22);
        const uint16_t b = uint16_t((c.character == 6 ? 112 : 56) * c.time + 22);
        p[6] = p[10] = p[14] = p[18] = b;
        p[7] = p[11] = p[15] = p[19] = p[20] = a;
    }
    // Program word -> offset register, in the order the unit's registers take them.
    constexpr std::array<uint8_t, 21> offsetOf = {0,  1, 2, 3,  4,  5,  13, 17, 6,  7, 14,
                                                  18, 8, 9, 15, 19, 10, 11, 16, 20, 12};
    for (size_t i = 0; i < offsetOf.size(); ++i) unit.offsets[offsetOf[i]] = p[i];
    setCoefficient(unit, 3, p[21]);
    setCoefficient(unit, 4, p[22]);
    setCoefficient(unit, 5, p[23]);
    setCoefficient(unit, 6, p[24]);
    setCoefficient(unit, 2, p[25]);
    setCoefficient(unit, 7, p[26]);
    setCoefficient(unit, 8, p[26]);
    unit.feedback_ramp.control = p[27];
    // Remembers what coefficients 7 and 8 now hold, so that later ramps and the next fade-out
    // start from the real level and send.
    c.output = p[26];
}

void clearReverb(Sc55ReverbControl& c, Sc55Effects& unit) {
    unit.feedback_ramp.control = kLoopFallControl;
    setCoefficient(unit, 0, 0);
    // Coefficient 1 is left out because it carries the chorus pre-LPF, which must keep running
    // while the reverb is cleared.
    for (size_t i = 2; i <= 8; ++i) setCoefficient(unit, i, 0);
    for (uint16_t i = 0; i < 8; ++i) unit.offsets[i] = i;
    for (uint16_t i = 0; i < 4; ++i) unit.offsets[8 + i] = uint16_t(0x2000 + i);
    c.pre_lpf_current = 0;
    c.countdown = kWaitTicks;
}

void setReverbOutput(const Sc55ReverbControl& c, Sc55Effects& unit) {
    setCoefficient(unit, 7, c.output);
    setCoefficient(unit, 8, c.output);
}

// Works through the change bits from low to high, so one call can advance several ramps at once. A
// filter change takes two phases: bit 0x01 fades the old word out, and bit 0x20 fades the new one
// in.
bool adjustReverb(Sc55ReverbControl& c, const Sc55EffectTables& tables, uint8_t character, Sc55Effects& unit) {
    if (c.pre_lpf > 7) return false;
    if (c.changes & 0x01) {
        // The word is written before it is lowered, so the zero also reaches the unit before the
        // switch. A low byte of 5 is written as 5, 2 and 0, and only the third call picks the new
        // filter.
        setCoefficient(unit, 0, c.pre_lpf_current);
        if (low(c.pre_lpf_current) != 0) {
            c.pre_lpf_current = word(high(c.pre_lpf_current), lowerBy3(low(c.pre_lpf_current)));
        } else {
            c.changes = uint8_t((c.changes & ~0x01) | 0x20);
            c.pre_lpf_target = tables.reverb_pre_lpf[c.pre_lpf];
            // The new filter starts with its own high byte and a low byte of 0. Bit 0x20 was just
            // set, so the block at the end of this same call already writes this word.
            c.pre_lpf_current = uint16_t(c.pre_lpf_target & 0xFF00);
        }
    }
    if (c.changes & 0x02) {
        uint8_t level = high(c.output);
        if (stepToward(level, c.level)) c.changes &= uint8_t(~0x02);
        c.output = word(level, low(c.output));
        setReverbOutput(c, unit);
    }
    if (c.changes & 0x04) {
        c.changes &= uint8_t(~0x04);
        // A delay character skips this because its time sets offsets, not feedback;
        // sc55_reverb_update_set answers a new time with a reload instead.
        if (!isDelayCharacter(character)) unit.feedback_ramp.control = feedbackControl(timeFeedback(c.time), 0x0A);
    }
    if (c.changes & 0x08) {
        c.changes &= uint8_t(~0x08);
        if (isDelayCharacter(character)) {
            unit.feedback_ramp.control = feedbackControl(delayFeedback(c.delay_feedback), 0x0A);
        }
    }
    if (c.changes & 0x10) {
        uint8_t send = low(c.output);
        if (stepToward(send, c.to_chorus)) c.changes &= uint8_t(~0x10);
        c.output = word(high(c.output), send);
        setReverbOutput(c, unit);
    }
    if (c.changes & 0x20) {
        setCoefficient(unit, 0, c.pre_lpf_current);
        if (fadeFilterIn(c.pre_lpf_current, c.pre_lpf_target, 2)) c.changes &= uint8_t(~0x20);
    }
    if (c.changes == 0) c.state = 0;
    return true;
}

void setChorusOutputs(const Sc55ChorusControl& c, Sc55Effects& unit) {
    // Coefficient 9 joins the level in its high byte with the send to reverb in its low byte, so a
    // change of either value must rewrite the whole word.
    setCoefficient(unit, 9, word(c.level_current, c.to_reverb_current));
    setCoefficient(unit, 10, word(0, c.feedback_current));
    setCoefficient(unit, 11, 0);
    setCoefficient(unit, 12, word(c.level_current, 0));
}

void loadChorus(Sc55ChorusControl& c, const Sc55EffectTables& tables, Sc55Generator& generator) {
    Sc55Effects& unit = *generator.effects;
    c.level_current = c.level;
    c.feedback_current = c.feedback;
    c.to_reverb_current = c.to_reverb;
    // With delay 80, depth 19 and rate 3, `delay` is 480, the LFO runs from 14817 to 15017
    // starting at 14818, and its rate is 570 >> 3 = 71. Even at delay 0 the lower bound, 14337,
    // stays one above offset 21 (0x3800, or 14336).
    const uint32_t delay = 6u * c.delay;
    unit.lfo_position = delay + 14338;
    unit.lfo_low = delay + 14337;
    unit.lfo_high = delay + 10u * c.depth + 14347;
    unit.lfo_phase = 0;
    unit.lfo_rate = uint16_t((uint32_t(c.rate) * 10 * c.depth) >> 3);
    unit.lfo_backward = 0;
    unit.lfo_alternate = 1;
    unit.lfo_down = 0;
    unit.offsets[21] = 0x3800;
    setChorusOutputs(c, unit);
    generator.effects_warm = 1;
    c.pre_lpf_target = tables.chorus_pre_lpf[c.pre_lpf];
    c.pre_lpf_current = uint16_t(c.pre_lpf_target & 0xFF00);
}

// Follows the same pattern as adjustReverb, but the filter uses coefficient 1, its fade-in bit is
// 0x10 and it rises by 3 per step.
bool adjustChorus(Sc55ChorusControl& c, const Sc55EffectTables& tables, Sc55Effects& unit) {
    if (c.pre_lpf > 7) return false;
    if (c.changes & 0x01) {
        setCoefficient(unit, 1, c.pre_lpf_current);
        if (low(c.pre_lpf_current) != 0) {
            c.pre_lpf_current = word(high(c.pre_lpf_current), lowerBy3(low(c.pre_lpf_current)));
        } else {
            c.changes = uint8_t((c.changes & ~0x01) | 0x10);
            c.pre_lpf_target = tables.chorus_pre_lpf[c.pre_lpf];
            c.pre_lpf_current = uint16_t(c.pre_lpf_target & 0xFF00);
        }
    }
    if (c.changes & 0x02) {
        if (stepToward(c.level_current, c.level)) c.changes &= uint8_t(~0x02);
        setCoefficient(unit, 9, word(c.level_current, c.to_reverb_current));
        setCoefficient(unit, 12, word(c.level_current, 0));
    }
    if (c.changes & 0x04) {
        if (stepToward(c.feedback_current, c.feedback)) c.changes &= uint8_t(~0x04);
        setCoefficient(unit, 10, word(0, c.feedback_current));
    }
    if (c.changes & 0x08) {
        if (stepToward(c.to_reverb_current, c.to_reverb)) c.changes &= uint8_t(~0x08);
        setCoefficient(unit, 9, word(c.level_current, c.to_reverb_current));
    }
    if (c.changes & 0x10) {
        setCoefficient(unit, 1, c.pre_lpf_current);
        if (fadeFilterIn(c.pre_lpf_current, c.pre_lpf_target, 3)) c.changes &= uint8_t(~0x10);
    }
    if (c.changes == 0) c.state = 0;
    return true;
}

}  // namespace

void sc55_reverb_update_set(Sc55ReverbControl& c, const Sc55ReverbValues& v) {
    // Halved before it is compared, so 100 and 101 both become 50 and count as no change.
    const uint8_t send = uint8_t(v[5] / 2);
    const auto storeAll = [&] {
        c.character = v[0];
        c.pre_lpf = v[1];
        c.level = v[2];
        c.time = v[3];
        c.delay_feedback = v[4];
        c.to_chorus = send;
        c.state = 2;
    };
    // Ramping is possible only from idle with the same character. While any change is still
    // running, a new set restarts as a full reload, even if its values are equal.
    if (v[0] != c.character || c.state != 0) return storeAll();
    c.state = 12;
    if (v[1] != c.pre_lpf) {
        c.pre_lpf = v[1];
        // Clears both filter bits and sets 0x01, so a new filter starts with its fade-out and not
        // with a leftover fade-in.
        c.changes = uint8_t((c.changes & 0xDE) + 1);
    }
    if (v[2] != c.level) {
        c.level = v[2];
        c.changes |= 0x02;
    }
    if (v[3] != c.time) {
        c.time = v[3];
        c.changes |= 0x04;
        // The delay offsets are computed from the time only when a program is loaded, so a new
        // time needs the full reload; storeAll replaces state 12 with 2.
        if (isDelayCharacter(c.character)) return storeAll();
    }
    if (v[4] != c.delay_feedback) {
        c.delay_feedback = v[4];
        c.changes |= 0x08;
    }
    if (send != c.to_chorus) {
        c.to_chorus = send;
        c.changes |= 0x10;
    }
}

void sc55_chorus_update_set(Sc55ChorusControl& c, const Sc55ChorusValues& v) {
    const uint8_t feedback = uint8_t(v[2] / 2);
    const uint8_t send = uint8_t(v[6] / 2);
    // Delay, rate and depth reach the LFO only in loadChorus, so a change of one of them forces a
    // reload. Unlike the reverb, a set that arrives during adjustment (state 10) joins the ramps
    // in progress.
    const bool sameProgram = v[3] == c.delay && v[4] == c.rate && v[5] == c.depth;
    if (!sameProgram || (c.state != 0 && c.state != 10)) {
        c.pre_lpf = v[0];
        c.level = v[1];
        c.feedback = feedback;
        c.delay = v[3];
        c.rate = v[4];
        c.depth = v[5];
        c.to_reverb = send;
        c.state = 2;
        return;
    }
    c.state = 10;
    if (v[0] != c.pre_lpf) {
        c.pre_lpf = v[0];
        c.changes = uint8_t((c.changes & 0xEE) | 1);
    }
    if (v[1] != c.level) {
        c.level = v[1];
        c.changes |= 0x02;
    }
    if (feedback != c.feedback) {
        c.feedback = feedback;
        c.changes |= 0x04;
    }
    if (send != c.to_reverb) {
        c.to_reverb = send;
        c.changes |= 0x08;
    }
}

bool sc55_reverb_step(Sc55ReverbControl& c, const Sc55EffectTables& tables, uint8_t character,
                      Sc55Generator& generator) {
    if (!generator.effects) return false;
    Sc55Effects& unit = *generator.effects;
    switch (c.state) {
        case 0:
            return true;
        case 2:
            // Level and send fall together and the larger one decides the length: a level of 64
            // takes 22 steps. The zero is written to the unit before the state moves on.
            c.output = word(lowerBy3(high(c.output)), lowerBy3(low(c.output)));
            setReverbOutput(c, unit);
            if (c.output == 0) c.state = 4;
            return true;
        case 4:
            clearReverb(c, unit);
            c.state = 6;
            return true;
        case 6:
            // clearReverb must have set the countdown, since a count of 0 would wrap to 255. From
            // 33, the 33rd call reaches zero and the call after it loads the program.
            if (--c.countdown == 0) c.state = 8;
            return true;
        case 8:
            // The update function stores values unchecked, so both table indexes are tested here
            // before use.
            if (c.character > 7 || c.pre_lpf > 7) return false;
            loadReverbProgram(c, tables, unit);
            c.pre_lpf_target = tables.reverb_pre_lpf[c.pre_lpf];
            c.pre_lpf_current = uint16_t(c.pre_lpf_target & 0xFF00);
            c.state = 10;
            return true;
        case 10:
            // Writing before comparing ensures that the finished target word reaches the unit
            // before the state becomes idle.
            setCoefficient(unit, 0, c.pre_lpf_current);
            if (c.pre_lpf_current == c.pre_lpf_target) {
                c.state = 0;
            } else {
                fadeFilterIn(c.pre_lpf_current, c.pre_lpf_target, 2);
            }
            return true;
        case 12:
            return adjustReverb(c, tables, character, unit);
        default:
            return false;
    }
}

bool sc55_chorus_step(Sc55ChorusControl& c, const Sc55EffectTables& tables, Sc55Generator& generator) {
    if (!generator.effects) return false;
    Sc55Effects& unit = *generator.effects;
    switch (c.state) {
        case 0:
            return true;
        case 2:
            c.level_current = lowerBy3(c.level_current);
            c.feedback_current = lowerBy3(c.feedback_current);
            c.to_reverb_current = lowerBy3(c.to_reverb_current);
            setChorusOutputs(c, unit);
            // There is no separate clearing state as in the reverb: the step that brings all three
            // values to zero also mutes the filter and starts the wait.
            if (c.level_current == 0 && c.feedback_current == 0 && c.to_reverb_current == 0) {
                setCoefficient(unit, 1, 0);
                c.pre_lpf_current = 0;
                c.countdown = kWaitTicks;
                c.state = 4;
            }
            return true;
        case 4:
            if (--c.countdown == 0) c.state = 6;
            return true;
        case 6:
            if (c.pre_lpf > 7) return false;
            loadChorus(c, tables, generator);
            c.state = 8;
            return true;
        case 8:
            setCoefficient(unit, 1, c.pre_lpf_current);
            if (c.pre_lpf_current == c.pre_lpf_target) {
                c.state = 0;
            } else {
                fadeFilterIn(c.pre_lpf_current, c.pre_lpf_target, 2);
            }
            return true;
        case 10:
            return adjustChorus(c, tables, unit);
        default:
            return false;
    }
}
