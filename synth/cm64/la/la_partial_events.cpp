/*
 * Works out from a bank's clock and registers which partials have an event due before a limit, how
 * the group smoothers run over the next n samples, and what each partial needs to be rendered.
 * Event times are cached as keys; the scan recomputes the stale or past ones and latches those
 * below the limit in event_mask. la_bank_track_groups has to run before la_partial_prepare, which
 * reads the tracks' peaks and filled flags. Nothing here moves bank.clock: ramp values are derived
 * from their start time, while group values are advanced to the block's end.
 */
#include "synth/cm64/la/la_partial_events.hpp"

#include <algorithm>

#include "synth/cm64/la/la_fixed_shape.hpp"
#include "synth/cm64/la/la_registers.hpp"

namespace {

constexpr uint32_t kPcmAudible = 2049;
constexpr uint32_t kSynthAudible = 0x87FE;

// A boundary time as the event sees it: a passed boundary is due now.
uint64_t boundaryAt(uint8_t passed, uint64_t time, uint64_t clock) {
    return passed ? clock : std::max(time, clock);
}

// Formed in a local record and stored whole: written field by field into the bank, each field would be read
// back from memory for the levels that follow.
LaRampBlock prepareRamp(const LaPartialBank& bank, int r, int p, int n) {
    const LaRamp& ramp = bank.ramp[r][p];
    const uint64_t t = bank.clock;
    LaRampBlock out;
    // Levels are read from bit 12 up, so a target of 0x80 becomes level 0x2000, that is target <<
    // 6.
    out.target = uint32_t(ramp.target) << 18;
    if (la_partial_active(bank, p)) {
        if (ramp.reach_time < t) {
            out.value = out.target;
            // With a count of zero, every reader of the record takes the target and ignores value
            // and step.
            out.count = 0;
        } else {
            // Unsigned arithmetic wraps, so a falling ramp's step, held as a large unsigned
            // number, subtracts correctly.
            out.value = ramp.value + ramp.run_step * uint32_t(t - ramp.time);
            out.count = ramp.reach_time == kLaNever ? n
                        : ramp.reach_time > t       ? int32_t(std::min<uint64_t>(ramp.reach_time - t, uint64_t(n)))
                                                    : 0;
        }
        out.step = int32_t(ramp.run_step);
        out.mask = ~uint32_t(0);
        out.or_bits = 0;
    } else {
        // An inactive partial's ramp keeps 16 bits, so it adds at most 15 to the level. Ramp 1
        // carries the test level above them: 3 gives 0xC00.
        const uint32_t testBits = r == 1 ? uint32_t(bank.test_level) << 22 : 0;
        out.value =
            ramp.time == t ? ramp.value : ((ramp.value + uint32_t(t - ramp.time) * ramp.free_step) & 0xFFFF) | testBits;
        out.step = int32_t(ramp.free_step);
        out.mask = 0xFFFF;
        out.or_bits = testBits;
        out.count = n;
    }
    return out;
}

// la_block_level of the block's first and last samples.
struct RampEnds {
    uint32_t first;
    uint32_t last;
};

// Must agree with la_block_level at samples 0 and n - 1. Sample j has already taken j + 1 steps,
// hence one step for the first and n for the last; if the ramp ends sooner, the last sample is the
// held target.
RampEnds rampEnds(const LaRampBlock& b, int n) {
    const uint32_t held = ((b.target & b.mask) | b.or_bits) >> 12;
    if (b.count <= 0) return {held, held};
    const uint32_t step = uint32_t(b.step);
    const uint32_t first = (((b.value + step) & b.mask) | b.or_bits) >> 12;
    const uint32_t last = n <= b.count ? (((b.value + uint32_t(n) * step) & b.mask) | b.or_bits) >> 12 : held;
    return {first, last};
}

struct Estimate {
    uint32_t pcm;    // compared with kPcmAudible
    uint32_t synth;  // compared with kSynthAudible
};

// Sums group level, amplitude and a clamped cutoff term from the block's peak levels. With level_a
// 0x80 and a cutoff peak of 0x1000, c is 0x3000 and k 0x1000; m0 0x800 then adds 2 * 0x1800 =
// 0x3000. With w 0x3FFE and m1 0x2000 the sum is 0x8FFE, above kSynthAudible.
Estimate estimate(const LaPartialBank& bank, int p, uint32_t m0, uint32_t m1) {
    const uint8_t wave = bank.wave[p];
    Estimate e{};
    e.pcm = (wave & 0x40) ? m0 : std::max(m0, m1);
    const LaGroupTrack& track = bank.track[p >> 3];
    const uint32_t w = ((wave & 0x20) && (p & 1)) ? 0x3FFE : track.peak[2];
    const int32_t c = int32_t(bank.level_a[p]) * 64 + track.peak[1];
    const uint32_t k = c >= 0x6000 ? 0x3FFF : uint32_t(std::max(c - 0x2000, 0));
    const uint32_t x = w + m1 + 2 * std::min(m0 + k, 0x1FFFu);
    // The floor lies below kSynthAudible, so it never makes a partial audible, and it keeps the
    // unsigned resonance test in la_partial_prepare from wrapping.
    e.synth = std::max(x, 0x7FFEu);
    return e;
}

bool audible(const LaPartialBank& bank, int p, const Estimate& e) {
    return (bank.wave[p] & 0x80) ? e.pcm >= kPcmAudible : e.synth >= kSynthAudible;
}

}  // namespace

// Ramp 0, ramp 1 and the PCM boundaries compete in that order under strict comparisons, so on
// equal times the earlier one in the order wins. A ramp with rate 0 raises no event.
LaNextEvent la_partial_next_event(const LaPartialBank& bank, int p) {
    LaNextEvent result{kLaNever, 0};
    if (!la_partial_active(bank, p)) return result;
    const uint64_t t = bank.clock;
    uint64_t candidate = kLaNever;
    uint8_t code = 0;
    if (bank.ramp[0][p].rate != 0) {
        const uint64_t e = std::max(bank.ramp[0][p].reach_time, t);
        if (e != kLaNever) {
            candidate = e;
            code = uint8_t(kLaEventRamp0 | p);
        }
    }
    if (bank.ramp[1][p].rate != 0) {
        const uint64_t e = std::max(bank.ramp[1][p].reach_time, t);
        if (e < candidate) {
            candidate = e;
            code = uint8_t(kLaEventRamp1 | p);
        }
    }
    const uint8_t wave = bank.wave[p];
    const uint8_t shape = bank.shape[p];
    if (wave & 0x80) {
        uint64_t a = kLaNever;
        uint64_t b = kLaNever;
        // With wave bit 6 set, shape bit 7 disables both boundaries; otherwise bit 7 disables the
        // first and bit 3 the second.
        if (wave & 0x40) {
            if (!(shape & 0x80)) {
                a = boundaryAt(bank.end_passed[p], bank.end_time[p], t);
                b = boundaryAt(bank.loop_passed[p], bank.loop_time[p], t);
            }
        } else {
            if (!(shape & 0x80)) a = boundaryAt(bank.end_passed[p], bank.end_time[p], t);
            if (!(shape & 0x08)) b = boundaryAt(bank.loop_passed[p], bank.loop_time[p], t);
        }
        const uint64_t m = std::min(a, b);
        if (m < candidate) {
            candidate = m;
            // The low five bits hold the partial plus one, modulo 32, so partial 31 gives 0. The
            // ramp codes hold the partial itself.
            code = uint8_t(kLaEventPcmBoundary | ((p + 1) & 31) | (b < a ? kLaEventSecondBoundaryFirst : 0));
        }
    }
    // The key orders events by time, then by partial number: time 100 on partial 3 gives 3203.
    if (candidate != kLaNever) result = {candidate * 32 + uint64_t(p), code};
    return result;
}

void la_bank_scan_events(LaPartialBank& bank, uint64_t limit) {
    const uint64_t now = bank.clock * 32;
    // A key below now belongs to an earlier clock, so the cached minimum cannot be trusted once
    // the clock has passed it.
    const bool cacheGood = bank.stale_mask == 0 && bank.next_valid && bank.next_key >= now;
    if (!cacheGood) {
        uint64_t earliest = kLaNever;
        for (int p = 0; p < kLaPartialsPerBank; ++p) {
            if ((bank.stale_mask >> p & 1) || bank.next_event[p].key < now) {
                bank.next_event[p] = la_partial_next_event(bank, p);
            }
            earliest = std::min(earliest, bank.next_event[p].key);
        }
        bank.next_key = earliest;
        bank.stale_mask = 0;
        bank.next_valid = 1;
    }
    if (bank.next_key >= limit) return;
    for (int p = 0; p < kLaPartialsPerBank; ++p) {
        const uint32_t bit = uint32_t(1) << p;
        // The limit is exclusive. A partial whose bit is still set keeps its first latched code
        // and key until the bit is cleared elsewhere.
        if (bank.next_event[p].key >= limit || (bank.event_mask & bit)) continue;
        bank.event_mask |= bit;
        bank.event_code[p] = bank.next_event[p].code;
        bank.event_key[p] = bank.next_event[p].key;
    }
}

// Each sample stores the value before its smoothing step, so sample 0 shows the group as the last
// block left it. A settled group is filled once with constants and then skipped.
void la_bank_track_groups(LaPartialBank& bank, int n) {
    for (int g = 0; g < kLaGroupsPerBank; ++g) {
        LaGroup& group = bank.group[g];
        LaGroupTrack& track = bank.track[g];
        if (group.settled) {
            if (track.filled) continue;
            for (int i = 0; i < 3; ++i) {
                const uint16_t v = (group.value[i] >> 1) & 0x3FFE;
                std::fill_n(track.values[i], n, v);
                track.peak[i] = v;
            }
            track.filled = 1;
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            uint16_t v = group.value[i];
            uint16_t peak = 0;
            for (int j = 0; j < n; ++j) {
                track.values[i][j] = (v >> 1) & 0x3FFE;
                peak = std::max(peak, track.values[i][j]);
                v = la_group_smooth(v, group.target[i]);
            }
            track.peak[i] = peak;
            group.value[i] = group.shadow[i] = v;
        }
        track.filled = 0;
        group.time = bank.clock + uint64_t(n);
        bool settled = true;
        for (int i = 0; i < 3; ++i) {
            // Settled means that two further steps bring all three values back to where they are.
            // The constant fill follows on the next call, so filled stays 0 for this block.
            const uint16_t twice = la_group_smooth(la_group_smooth(group.value[i], group.target[i]), group.target[i]);
            settled &= twice == group.value[i];
        }
        group.settled = settled ? 1 : 0;
    }
}

bool la_partial_prepare(LaPartialBank& bank, int p, int n) {
    LaPartialBlock& block = bank.block[p];
    const LaRampBlock ramp0 = prepareRamp(bank, 0, p, n);
    const LaRampBlock ramp1 = prepareRamp(bank, 1, p, n);
    block.ramp[0] = ramp0;
    block.ramp[1] = ramp1;
    const bool active = la_partial_active(bank, p);
    const RampEnds e0 = rampEnds(ramp0, n);
    block.first_cutoff = e0.first;
    // These are the highest levels the 16-bit mask of an inactive ramp allows, with the test
    // level's bits on top for ramp 1.
    uint32_t m0 = 15;
    uint32_t m1 = (uint32_t(bank.test_level) << 10) | 15;
    if (active) {
        const RampEnds e1 = rampEnds(ramp1, n);
        m0 = std::max(e0.first, e0.last);
        m1 = std::max(e1.first, e1.last);
    }
    const Estimate e = estimate(bank, p, m0, m1);
    const LaGroupTrack& track = bank.track[p >> 3];
    if (audible(bank, p, e)) {
        const uint8_t resonance = bank.shape[p] & 0x1F;
        // Resonance counts only if it is loud enough: resonance 0x10 with an estimate of 0x97FE
        // gives 0x1000 + 0x3800 = 0x4800, which passes.
        block.resonant = uint8_t(resonance != 0 && (uint32_t(resonance) << 8) + e.synth - 0x5FFE >= 0x47FF);
        // Swept means the cutoff may change within the block. Otherwise the shape is computed once
        // here, and the renderer reads block.fixed instead of per-sample cutoffs.
        block.swept = uint8_t(!active || !track.filled || e0.first != e0.last);
        if (!block.swept && !(bank.wave[p] & 0x80)) la_partial_fix_shape(bank, p);
        return true;
    }
    // A group still moving could raise the level later without a register write, so the partial is
    // skipped for this block only.
    if (!track.filled) return false;
    const uint32_t bit = uint32_t(1) << p;
    if (!active) {
        bank.silent_mask |= bit;
        return false;
    }
    // Flag it silent only when even the ramps' destinations stay below the threshold.
    const LaRamp& r0 = bank.ramp[0][p];
    const LaRamp& r1 = bank.ramp[1][p];
    // The target is brought to level units, so a quiet ramp climbing to an audible level is not
    // flagged.
    const uint32_t m0Dest = r0.rate ? std::max(m0, uint32_t(r0.target) << 6) : m0;
    const uint32_t m1Dest = r1.rate ? std::max(m1, uint32_t(r1.target) << 6) : m1;
    if (!audible(bank, p, estimate(bank, p, m0Dest, m1Dest))) bank.silent_mask |= bit;
    return false;
}
