/*
 * Applies the controller's commands to the partial banks, the reverb setting and the master gain.
 * la_synth_apply_command picks a handler by the command's number, and partial commands go on
 * through la_bank_apply_command to the write functions. Ramps and phases are kept as a value plus
 * the time it was valid. A write that changes their motion therefore catches the value up with the
 * old step, changes the register, and then works out when the next boundary falls; catching up
 * afterwards would apply the new step to time already past.
 */
#include "synth/cm64/la/la_registers.hpp"

#include <array>

namespace {

constexpr uint32_t kPhaseMask = 0x3FFFFFF;
constexpr uint64_t kPhaseSpan = uint64_t(1) << 26;
constexpr uint16_t kInactivePitch = 0xF000;

// The first payload byte holds the partial in bits 0-4 and the bank in bit 5: 0x25 is partial 5 of
// bank 1.
int partialOf(const LaSynthCommand& c) {
    return c.payload[0] & 31;
}
int bankOf(const LaSynthCommand& c) {
    return (c.payload[0] >> 5) & 1;
}
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

void catchUpRamp(LaPartialBank& bank, int r, int p) {
    LaRamp& ramp = bank.ramp[r][p];
    if (ramp.time == bank.clock) return;
    const uint32_t elapsed = uint32_t(bank.clock - ramp.time);
    if (la_partial_active(bank, p)) {
        // At reach_time itself the linear sum still holds; one sample later it would meet or pass
        // the target, so from there the value is pinned to it. Moving reach_time to the clock
        // keeps later catch-ups on this branch.
        if (ramp.reach_time < bank.clock) {
            ramp.value = uint32_t(ramp.target) << 18;
            ramp.reach_time = bank.clock;
        } else {
            ramp.value += elapsed * ramp.run_step;
        }
    } else {
        // An inactive partial's ramps run on as free 16-bit counters.
        ramp.value =
            ((ramp.value + elapsed * ramp.free_step) & 0xFFFF) | (r == 1 ? uint32_t(bank.test_level) << 22 : 0);
    }
    ramp.time = bank.clock;
}

void catchUpPhase(LaPartialBank& bank, int p) {
    if (bank.phase_time[p] == bank.clock) return;
    if (la_partial_active(bank, p)) {
        const uint32_t elapsed = uint32_t(bank.clock - bank.phase_time[p]);
        bank.phase[p] = (bank.phase[p] + elapsed * bank.phase_step[p]) & kPhaseMask;
        // A boundary time equal to the clock belongs to the sample still to come, hence the strict
        // comparison. The flags are latched, so a phase that wraps round does not clear them.
        bank.end_passed[p] |= uint8_t(bank.end_time[p] < bank.clock);
        bank.loop_passed[p] |= uint8_t(bank.loop_time[p] < bank.clock);
    } else {
        bank.phase[p] = 0;
        bank.end_passed[p] = 0;
        bank.loop_passed[p] = 0;
    }
    bank.phase_time[p] = bank.clock;
}

// A settled group alternates with period 2, so only the parity of the elapsed time matters.
void catchUpGroup(LaPartialBank& bank, int g) {
    LaGroup& group = bank.group[g];
    // An unsettled group is left alone, its time included: the parity shortcut holds only once the
    // values alternate.
    if (!group.settled || group.time == bank.clock) return;
    if ((bank.clock - group.time) & 1) {
        for (int i = 0; i < 3; ++i) group.value[i] = la_group_smooth(group.value[i], group.target[i]);
    }
    for (int i = 0; i < 3; ++i) group.shadow[i] = group.value[i];
    group.time = bank.clock;
}

// Finds the last sample before the ramp meets or passes its target, from a value already caught up
// to the clock. Callers skip it for rate 0. Rising from 0 to 262144 (target 1) with step 1000
// gives 262: the value is then 262000, and one more step passes the target. Falling moves by step
// + 1, because run_step is the inverted step. A ramp already on the far side gets delta 0.
void computeReachTime(LaPartialBank& bank, int r, int p) {
    LaRamp& ramp = bank.ramp[r][p];
    const uint32_t v = ramp.value;
    const uint32_t target = uint32_t(ramp.target) << 18;
    const uint32_t s = ramp.step;
    uint64_t delta = 0;
    if (ramp.descending) {
        delta = v < target ? 0 : (v - target) / (uint64_t(s) + 1);
    } else {
        delta = v >= target ? 0 : (uint64_t(target) - v - 1 + s) / s - 1;
    }
    ramp.reach_time = bank.clock + delta;
}

void recomputeModeMask(LaPartialBank& bank) {
    uint32_t mask = 0;
    for (int i = 0; i < kLaPartialsPerBank; ++i) {
        // Clearing the low bits finds the leader: with grouping 2, partials 4 to 7 all follow the
        // pitch of partial 4, and their own pitch has no say in activity.
        const int leader = i & (-1 << bank.grouping[i >> 3]);
        if (bank.pitch[leader] < kInactivePitch) mask |= uint32_t(1) << i;
    }
    bank.mode_mask = mask;
}

void markWritten(LaPartialBank& bank, int p) {
    bank.stale_mask |= uint32_t(1) << p;
    bank.silent_mask &= ~(uint32_t(1) << p);
}

// The first sample, from the bank clock on, whose phase lies in [lo, hi): sample j of a block uses the phase
// after j + 1 steps. Every window is wider than the largest phase step, so at most two jumps reach it.
uint64_t firstSampleInWindow(uint32_t phase, uint32_t step, uint64_t clock, uint64_t lo, uint64_t hi) {
    uint64_t x = (uint64_t(phase) + step) & kPhaseMask;
    uint64_t k = 1;
    for (int jump = 0; jump < 8; ++jump) {
        if (x >= lo && x < hi) return clock - 1 + k;
        // Below the window the jump aims at its start, above it at the wrap to zero, rounding the
        // number of steps up. From phase 0 with step 256 and lo 0x80000, k goes from 1 to 2048 and
        // the result is clock + 2047.
        const uint64_t goal = x < lo ? lo : kPhaseSpan;
        const uint64_t n = (goal - x + step - 1) / step;
        k += n;
        x = (x + n * step) & kPhaseMask;
    }
    return kLaNever;
}

void writeLevels(LaPartialBank& bank, const LaSynthCommand& c) {
    const int p = partialOf(c);
    bank.level_a[p] = c.payload[1];
    bank.level_b[p] = c.payload[2];
    bank.silent_mask &= ~(uint32_t(1) << p);
}

// Packs the payload fields into one byte: 1, 0, 1, 2, 5 becomes 0xB5. la_partial_retime reads bit
// 7 as the PCM flag and bit 6 as the choice of one interpolated stream.
uint8_t waveByte(const uint8_t* b) {
    return uint8_t((b[1] << 7 | b[2] << 6 | b[3] << 5 | ((b[4] << 3) & 0x18) | (b[5] & 7)) & 0xFF);
}

void startPartial(LaPartialBank& bank, const LaSynthCommand& c, uint8_t shape) {
    const int p = partialOf(c);
    // The phase carries on through a start while the partial is active; it is brought up to the
    // clock because the retiming below counts from there.
    catchUpPhase(bank, p);
    bank.wave[p] = waveByte(c.payload);
    bank.shape[p] = shape;
    la_partial_retime(bank, p);
}

using SynthHandler = void (*)(LaSynth&, const LaSynthCommand&);

void applyToPartialBank(LaSynth& synth, const LaSynthCommand& c) {
    la_bank_apply_command(synth.bank[bankOf(c)], c.alternative, c);
}

void applyGroupWrite(LaSynth& synth, const LaSynthCommand& c) {
    la_group_write(synth.bank[c.payload[0] < 4 ? 0 : 1], c.payload[0] & 3, c.payload[1] & 7, le16(c.payload + 2));
}

void applyControlWrite(LaSynth& synth, const LaSynthCommand& c) {
    for (LaPartialBank& bank : synth.bank) la_control_write(bank, c.payload[0] & 3, c.payload[1]);
}

void applyReverbSetting(LaSynth& synth, const LaSynthCommand& c) {
    const uint8_t* b = c.payload;
    // The same packing as la_reverb_rom_parse uses for its index: bytes 0, 5, 3 give 3 * 8 + 5 =
    // 29. The masks keep the result below 256.
    synth.reverb.setting = uint64_t((b[0] & 3) << 6 | (b[2] & 7) << 3 | (b[1] & 7));
}

void applyMasterGain(LaSynth& synth, const LaSynthCommand& c) {
    synth.master_gain = 1.0f - float(c.payload[0]) / 255.0f;
}

// Indexed by command number, so the order must follow the command alternatives; the first seven
// are those la_bank_apply_command tells apart.
constexpr std::array<SynthHandler, kLaCommandCount> kSynthHandlers = {
    applyToPartialBank, applyToPartialBank, applyToPartialBank, applyToPartialBank,
    applyToPartialBank, applyToPartialBank, applyToPartialBank, applyGroupWrite,
    applyControlWrite,  applyReverbSetting, applyMasterGain,
};

}  // namespace

uint32_t la_ramp_step(const LaTables& tables, uint8_t rate) {
    return (uint32_t(tables.exp[64 * (rate & 7)]) << (rate >> 3)) >> 9;
}

// Moves the value about 1/64 of the way to its goal. With target 0x4000 the goal is 4096 in halved
// units: a value of 0 becomes 65, while 8193 becomes 8194 and then 8193 again. This endless
// alternation is what catchUpGroup's parity test relies on.
uint16_t la_group_smooth(uint16_t value, uint16_t target) {
    const int32_t t = (target >> 2) & 0x3FFE;
    const int32_t d = t - (value >> 1);
    // d >> 6 is floor(d / 64) for negative d too.
    return uint16_t((value + (d >> 6) + (d >= 0 ? 1 : 0)) & 0x7FFF);
}

void la_synth_apply_command(LaSynth& synth, const LaSynthCommand& command) {
    // The record is a closed union: an alternative beyond the last is a caller's error and is ignored.
    if (command.alternative >= kLaCommandCount) return;
    kSynthHandlers[command.alternative](synth, command);
}

void la_bank_apply_command(LaPartialBank& bank, uint8_t alternative, const LaSynthCommand& c) {
    const int p = partialOf(c);
    switch (alternative) {
        case kLaCommandRamp0:
        case kLaCommandRamp1:
            // The command number doubles as the ramp index, so the two ramp commands must stay
            // numbered 0 and 1.
            la_ramp_write(bank, alternative, p, c.payload[1], c.payload[2] != 0, c.payload[3] & 0x7F);
            break;
        case kLaCommandLevels:
        case kLaCommandPcmLevels:
            writeLevels(bank, c);
            break;
        case kLaCommandPitch:
            la_pitch_write(bank, p, le16(c.payload + 2));
            break;
        case kLaCommandStartSynth:
            la_partial_start_synth(bank, c);
            break;
        case kLaCommandStartPcm:
            la_partial_start_pcm(bank, c);
            break;
        default:
            break;
    }
}

void la_ramp_write(LaPartialBank& bank, int r, int p, uint8_t target, uint8_t descending, uint8_t rate) {
    catchUpRamp(bank, r, p);
    LaRamp& ramp = bank.ramp[r][p];
    ramp.target = target;
    ramp.descending = descending ? 1 : 0;
    ramp.rate = rate & 0x7F;
    ramp.step = la_ramp_step(*bank.tables, ramp.rate);
    if (ramp.rate != 0) {
        ramp.free_step = ramp.descending ? ramp.step ^ 0x3FFFFFF : ramp.step;
        // For a falling ramp this inverts the step, which in 32-bit arithmetic adds -(step + 1);
        // computeReachTime divides by the same amount.
        ramp.run_step = ramp.step ^ (0u - ramp.descending);
    } else {
        ramp.free_step = 0;
        ramp.run_step = 0;
    }
    ramp.reach_time = kLaNever;
    markWritten(bank, p);
    if (ramp.rate != 0 && la_partial_active(bank, p)) computeReachTime(bank, r, p);
}

void la_pitch_write(LaPartialBank& bank, int p, uint16_t value) {
    const int n = bank.grouping[p >> 3];
    const bool leader = (p & ((1 << n) - 1)) == 0;
    // A pitch that leaves the group's activity as it was affects this partial's phase alone, so
    // the ramps need no catch-up. A member that is not the leader takes this path even when its
    // own pitch crosses the threshold.
    if (!leader || (value >= kInactivePitch) == (bank.pitch[p] >= kInactivePitch)) {
        catchUpPhase(bank, p);
        bank.pitch[p] = value;
        la_partial_retime(bank, p);
        return;
    }
    // A leader switching its group between active and inactive: settle the old regime first.
    const int members = 1 << n;
    for (int i = p; i < p + members; ++i) la_partial_catch_up(bank, i);
    bank.pitch[p] = value;
    recomputeModeMask(bank);
    for (int i = p; i < p + members; ++i) la_partial_rearm(bank, i);
}

void la_group_write(LaPartialBank& bank, int g, int reg, uint16_t value) {
    // The write wakes the group's eight partials whatever the register; registers 3 and 4 do
    // nothing beyond this and the catch-up.
    bank.silent_mask &= ~(uint32_t(0xFF) << (8 * g));
    catchUpGroup(bank, g);
    LaGroup& group = bank.group[g];
    if (reg <= 2) {
        group.target[reg] = value;
        group.settled = 0;
    } else if (reg >= 5) {
        group.shadow[reg - 5] = value;
        // Group 0's direct registers reach only the shadow copy.
        if (g != 0) {
            group.value[reg - 5] = value & 0x7FFF;
            group.settled = 0;
        }
    }
}

void la_control_write(LaPartialBank& bank, int reg, uint8_t value) {
    if (reg == 0) {
        // Regrouping can switch the activity of partials, so they are all caught up under the old
        // grouping and rearmed under the new one.
        for (int p = 0; p < kLaPartialsPerBank; ++p) la_partial_catch_up(bank, p);
        bank.grouping[0] = value & 3;
        bank.grouping[1] = (value >> 2) & 3;
        bank.grouping[2] = (value >> 4) & 3;
        bank.grouping[3] = value >> 6;
        recomputeModeMask(bank);
        for (int p = 0; p < kLaPartialsPerBank; ++p) la_partial_rearm(bank, p);
    } else if (reg == 3) {
        for (int p = 0; p < kLaPartialsPerBank; ++p) {
            // The test level enters only ramp 1 of inactive partials, so just those must be
            // settled with the old level first.
            if (!la_partial_active(bank, p)) catchUpRamp(bank, 1, p);
        }
        bank.test_level = value >> 4;
        bank.silent_mask = 0;
    }
}

void la_partial_start_synth(LaPartialBank& bank, const LaSynthCommand& c) {
    startPartial(bank, c, uint8_t(((c.payload[6] & 0x1F) | c.payload[7] << 5) & 0xFF));
}

void la_partial_start_pcm(LaPartialBank& bank, const LaSynthCommand& c) {
    // The two shape bytes trade places compared with the synth start: here payload[6] fills the
    // high four bits and payload[7] the low four.
    startPartial(bank, c, uint8_t(((c.payload[7] & 0x0F) | c.payload[6] << 4) & 0xFF));
}

void la_partial_catch_up(LaPartialBank& bank, int p) {
    catchUpRamp(bank, 0, p);
    catchUpRamp(bank, 1, p);
    catchUpPhase(bank, p);
}

void la_partial_retime(LaPartialBank& bank, int p) {
    const uint16_t pitch = bank.pitch[p];
    const uint32_t x = la_exp_interpolated(*bank.tables, (pitch >> 3) & 511, pitch & 7);
    // The low 12 pitch bits select the table value and the top four shift it, so adding 0x1000 to
    // the pitch doubles the step, apart from truncation.
    bank.phase_step[p] = (x << (pitch >> 12)) >> 9;
    bank.end_time[p] = kLaNever;
    bank.loop_time[p] = kLaNever;
    markWritten(bank, p);
    if (!la_partial_active(bank, p) || !(bank.wave[p] & 0x80)) return;

    const uint8_t shape = bank.shape[p];
    const uint32_t length = (shape >> 4) & 7;
    const bool looping = (shape & 0x80) != 0;
    const uint32_t phase = bank.phase[p];
    const uint32_t step = bank.phase_step[p];
    // Length 0 ends the wave at phase 2^19, which is address 2048. Length 7 would put the end at
    // 2^26, where the phase wraps by itself, so no boundary exists.
    if (!looping && length != 7) {
        bank.end_time[p] = firstSampleInWindow(phase, step, bank.clock, uint64_t(1) << (19 + length), kPhaseSpan);
    }
    if (!(bank.wave[p] & 0x40)) {
        const uint32_t second = shape & 7;
        if (!(shape & 0x08) && second != 7) {
            bank.loop_time[p] = firstSampleInWindow(phase, step, bank.clock, uint64_t(1) << (19 + second), kPhaseSpan);
        }
    } else if (!looping && length != 7) {
        // One interpolated stream: the boundary is the phase pointing at the wave's last sample.
        const uint64_t lastSample = ((uint64_t(1) << (11 + length)) - 1) * 256;
        // For length 0 the window opens at 2047 * 256, where the neighbouring word would already
        // lie past the wave. It closes before address 0x3FFFF, whose neighbour wraps to address 0.
        bank.loop_time[p] = firstSampleInWindow(phase, step, bank.clock, lastSample, 0x3FFFF00);
    }
}

// The second half of an activity change: call it after la_partial_catch_up and the new mode mask,
// since the times are computed from values valid at the clock.
void la_partial_rearm(LaPartialBank& bank, int p) {
    bank.ramp[0][p].reach_time = kLaNever;
    markWritten(bank, p);
    if (la_partial_active(bank, p)) {
        if (bank.ramp[0][p].rate != 0) computeReachTime(bank, 0, p);
        bank.ramp[1][p].reach_time = kLaNever;
        if (bank.ramp[1][p].rate != 0) computeReachTime(bank, 1, p);
    } else {
        bank.ramp[1][p].reach_time = kLaNever;
    }
    la_partial_retime(bank, p);
}
