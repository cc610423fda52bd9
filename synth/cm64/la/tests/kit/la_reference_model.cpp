/*
 * Steps one bank of partials sample by sample, so that slow but simple loops give the expected
 * values and event times. Commands enter through apply, which changes registers at the current
 * clock and, where a boundary may move, has retime search for it again. advance then runs
 * stepSample, which moves ramps, phases and group values and finally the clock. The event queries
 * only read this state: ramp events are found by running a copy of the ramp forward, boundaries
 * come from the search made at the last retiming.
 */
#include "synth/cm64/la/tests/kit/la_reference_model.hpp"

#include <algorithm>

namespace la_kit {
namespace {

constexpr uint32_t kPhaseMask = 0x3FFFFFF;
// Phases repeat after at most 2^26 samples, whatever the step, so a scan that reaches this limit
// has tried every phase the partial can take.
constexpr uint64_t kScanLimit = uint64_t(1) << 27;

uint16_t smoothOnce(uint16_t v, uint16_t target) {
    // Written out as the hardware's serial step: a 1/64 approach with a one-count bias upwards.
    const int32_t t = (target >> 2) & 0x3FFE;
    // The division must round down, while C++ rounds towards zero, hence the correction of q. With
    // target 0 and v = 100, d = -50 gives q = -1 and v becomes 99. The bias keeps a settled value
    // moving: for target 0 it alternates between 1 and 2.
    const int32_t d = t - (v >> 1);
    int32_t q = d / 64;
    if (d % 64 != 0 && d < 0) --q;
    return uint16_t((v + q + (d >= 0 ? 1 : 0)) & 0x7FFF);
}

}  // namespace

ReferenceBank::ReferenceBank() : tables_(la_build_tables()) {}

// A partial runs by the pitch of its leader, the first of its block of 2^n partials, and not by
// its own. With n = 2, partial 13 follows partial 12.
bool ReferenceBank::active(int p) const {
    const int n = grouping_[p >> 3];
    const int leader = p - (p % (1 << n));
    return partial_[leader].pitch < 0xF000;
}

// Rate 127 reads exp[448] and shifts it by 15, which gives 64 * exp[448].
uint32_t ReferenceBank::stepOf(uint8_t rate) const {
    // About 2^(rate / 8 + 3) per sample.
    return (uint32_t(tables_.exp[64 * (rate % 8)]) << (rate / 8)) / 512;
}

// The top four pitch bits are the octave, the next nine pick a table entry and the low three
// interpolate towards the following one, so k = 511 needs entry 512. Pitch 0x9000 gives exactly
// exp[0].
uint32_t ReferenceBank::phaseStep(int p) const {
    const uint16_t pitch = partial_[p].pitch;
    const uint32_t k = (pitch / 8) % 512;
    const uint32_t x = tables_.exp[k] + (uint32_t(tables_.exp[k + 1] - tables_.exp[k]) * (pitch % 8)) / 8;
    return (x << (pitch / 4096)) / 512;
}

// Searches from the present phase with the present step, so registers must be updated before the
// call. Only an active PCM partial gets windows; a looping stream or length code 7 has none.
void ReferenceBank::retime(int p) {
    Partial& part = partial_[p];
    part.end = Window{};
    part.second = Window{};
    if (!active(p) || !(part.wave & 0x80)) return;
    const uint32_t length = (part.shape >> 4) & 7;
    const bool looping = part.shape & 0x80;
    if (!looping && length != 7) open(p, part.end, uint64_t(1) << (19 + length), uint64_t(1) << 26);
    if (!(part.wave & 0x40)) {
        const uint32_t second = part.shape & 7;
        if (!(part.shape & 0x08) && second != 7) open(p, part.second, uint64_t(1) << (19 + second), uint64_t(1) << 26);
    } else if (!looping && length != 7) {
        // With one stream the second window is the end window moved 256 phase units earlier: for
        // length 0 it starts at 2047 * 256, against 2^19 = 2048 * 256.
        open(p, part.second, ((uint64_t(1) << (11 + length)) - 1) * 256, 0x3FFFF00);
    }
}

void ReferenceBank::open(int p, Window& w, uint64_t lo, uint64_t hi) {
    w = {true, lo, hi, std::nullopt};
    w.first = scanWindow(p, w);
}

void ReferenceBank::apply(const LaSynthCommand& c) {
    const uint8_t* b = c.payload;
    const int p = b[0] & 31;
    Partial& part = partial_[p];
    switch (c.alternative) {
        case kLaCommandRamp0:
        case kLaCommandRamp1: {
            // The alternative doubles as the ramp index. The ramp's value is kept, so it moves on
            // from where it stands.
            Ramp& ramp = part.ramp[c.alternative];
            ramp.target = b[1];
            ramp.descending = b[2] != 0;
            ramp.rate = b[3] & 0x7F;
            break;
        }
        case kLaCommandPitch: {
            // A leader's pitch can start or stop its whole block. Activity is noted before the
            // write so that partials whose state flips are retimed too, while the others keep the
            // boundary they already found.
            bool before[kLaPartialsPerBank];
            for (int i = 0; i < kLaPartialsPerBank; ++i) before[i] = active(i);
            part.pitch = uint16_t(b[2] | b[3] << 8);
            for (int i = 0; i < kLaPartialsPerBank; ++i) {
                if (i == p || before[i] != active(i)) retime(i);
            }
            break;
        }
        case kLaCommandStartSynth:
        case kLaCommandStartPcm:
            // Packs the payload into the bits retime tests: 0x80 PCM, 0x40 one stream. For PCM,
            // b[6] = 11 and b[7] = 2 give shape 0xB2: looping, length 3, second length 2. The
            // phase is not reset here.
            part.wave = uint8_t(b[1] << 7 | b[2] << 6 | b[3] << 5 | ((b[4] << 3) & 0x18) | (b[5] & 7));
            part.shape = c.alternative == kLaCommandStartSynth ? uint8_t((b[6] & 0x1F) | b[7] << 5)
                                                               : uint8_t((b[7] & 0x0F) | b[6] << 4);
            retime(p);
            break;
        case kLaCommandGroupWrite: {
            const int g = b[0] & 3;
            const int reg = b[1] & 7;
            const uint16_t value = uint16_t(b[2] | b[3] << 8);
            if (reg <= 2) group_[g].target[reg] = value;
            // Registers 5 to 7 set the smoothed value at once, except in group 0; registers 3 and
            // 4 do nothing.
            if (reg >= 5 && g != 0) group_[g].value[reg - 5] = value & 0x7FFF;
            break;
        }
        case kLaCommandControlWrite:
            if ((b[0] & 3) == 0) {
                // Two bits per group, lowest first: 0x1B gives groups 0 to 3 the codes 3, 2, 1, 0.
                // New blocks mean new leaders, so every partial is retimed.
                for (int g = 0; g < kLaGroupsPerBank; ++g) grouping_[g] = (b[1] >> (2 * g)) & 3;
                for (int i = 0; i < kLaPartialsPerBank; ++i) retime(i);
            } else if ((b[0] & 3) == 3) {
                test_level_ = b[1] >> 4;
            }
            break;
        default:
            break;
    }
}

void ReferenceBank::stepSample() {
    for (int p = 0; p < kLaPartialsPerBank; ++p) {
        Partial& part = partial_[p];
        const bool on = active(p);
        for (int r = 0; r < 2; ++r) {
            Ramp& ramp = part.ramp[r];
            const uint32_t s = stepOf(ramp.rate);
            if (!on) {
                // While inactive only the low 16 bits keep counting, modulo 65536; the upper bits
                // are dropped, and ramp 1 carries the test level there.
                uint32_t free = ramp.rate == 0 ? 0 : ramp.descending ? 0x10000 - ((s + 1) & 0xFFFF) : s;
                ramp.value = ((ramp.value + free) & 0xFFFF) | (r == 1 ? uint32_t(test_level_) << 22 : 0);
                continue;
            }
            if (ramp.rate == 0) continue;
            const int64_t target = int64_t(ramp.target) << 18;
            // Falling ramps move one count more than rising ones and must pass below the target,
            // while rising ones need only reach it. A value already beyond the target in the
            // ramp's direction snaps to it on the next sample.
            const int64_t next = ramp.descending ? int64_t(ramp.value) - (s + 1) : int64_t(ramp.value) + s;
            const bool crossed = ramp.descending ? next < target : next >= target;
            ramp.value = uint32_t(crossed ? target : next);
        }
        if (!on) {
            part.phase = 0;
            part.end_passed = part.second_passed = false;
            continue;
        }
        part.phase = (part.phase + phaseStep(p)) & kPhaseMask;
        // clock_ is still the index of the sample being stepped, so this latches in the very
        // sample the boundary falls on.
        part.end_passed |= part.end.first && *part.end.first < clock_ + 1;
        part.second_passed |= part.second.first && *part.second.first < clock_ + 1;
    }
    for (Group& g : group_) {
        for (int i = 0; i < 3; ++i) g.value[i] = smoothOnce(g.value[i], g.target[i]);
    }
    ++clock_;
}

void ReferenceBank::advance(uint64_t samples) {
    for (uint64_t i = 0; i < samples; ++i) stepSample();
}

// Counts the steps that stay short of the target. A rise from 0 to 255 << 18 at 480768 per sample
// has 139 of them and crosses on the 140th, so the event is at clock_ + 139.
std::optional<uint64_t> ReferenceBank::ramp_event(int r, int p) const {
    const Ramp& ramp = partial_[p].ramp[r];
    if (!active(p) || ramp.rate == 0) return std::nullopt;
    const int64_t target = int64_t(ramp.target) << 18;
    const uint32_t s = stepOf(ramp.rate);
    int64_t v = ramp.value;
    uint64_t n = 0;
    for (;;) {
        const int64_t next = ramp.descending ? v - (s + 1) : v + s;
        if (ramp.descending ? next < target : next >= target) break;
        v = next;
        ++n;
    }
    return clock_ + n;
}

std::optional<uint64_t> ReferenceBank::scanWindow(int p, const Window& w) const {
    if (!w.present) return std::nullopt;
    uint32_t phase = partial_[p].phase;
    const uint32_t step = phaseStep(p);
    for (uint64_t k = 1; k < kScanLimit; ++k) {
        phase = (phase + step) & kPhaseMask;
        // The stored phase belongs to sample clock_ - 1, so the first step, k = 1, lands on sample
        // clock_.
        if (phase >= w.lo && phase < w.hi) return clock_ - 1 + k;
    }
    return std::nullopt;
}

std::optional<uint64_t> ReferenceBank::end_boundary(int p) const {
    return partial_[p].end.first;
}
std::optional<uint64_t> ReferenceBank::second_boundary(int p) const {
    return partial_[p].second.first;
}

LaNextEvent ReferenceBank::next_event(int p) const {
    struct Candidate {
        uint64_t time;
        uint8_t code;
    };
    std::optional<Candidate> best;
    auto offer = [&](std::optional<uint64_t> time, uint8_t code) {
        // The strict comparison lets the earlier offer win a tie: ramp 0, then ramp 1, then the
        // boundary.
        if (time && (!best || *time < best->time)) best = Candidate{*time, code};
    };
    offer(ramp_event(0, p), uint8_t(0xC0 | p));
    offer(ramp_event(1, p), uint8_t(0xE0 | p));
    const Partial& part = partial_[p];
    if (active(p) && (part.wave & 0x80)) {
        const auto due = [&](bool passed, std::optional<uint64_t> t) {
            // A boundary already passed is reported as due now at every query until the latch is
            // cleared.
            return passed ? std::optional(clock_) : t ? std::optional(std::max(*t, clock_)) : t;
        };
        const bool oneStream = part.wave & 0x40;
        const bool endOpen = !(part.shape & 0x80);
        const bool secondOpen = oneStream ? endOpen : !(part.shape & 0x08);
        const std::optional<uint64_t> a = endOpen ? due(part.end_passed, end_boundary(p)) : std::nullopt;
        const std::optional<uint64_t> b = secondOpen ? due(part.second_passed, second_boundary(p)) : std::nullopt;
        std::optional<uint64_t> m = a;
        if (b && (!m || *b < *m)) m = b;
        const bool secondFirst = b && (!a || *b < *a);
        offer(m, uint8_t(0x40 | ((p + 1) & 31) | (secondFirst ? 0x20 : 0)));
    }
    if (!best) return {kLaNever, 0};
    // The key sorts by time first and partial second: time 139 on partial 4 gives 139 * 32 + 4 =
    // 4452.
    return {best->time * 32 + uint64_t(p), best->code};
}

}  // namespace la_kit
