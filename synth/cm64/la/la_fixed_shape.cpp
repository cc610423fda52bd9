/*
 * Keeps a partial's fixed wave shape cached in its block. The shape is formed again only when the
 * key built from its inputs changes, while the phase and its step are refreshed on each call.
 */
#include "synth/cm64/la/la_fixed_shape.hpp"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<int32_t, 8> kResonanceDecay = {127, 64, 48, 32, 20, 12, 8, 4};

// All but the phase.
LaFixedWave formShape(const LaPartialBank& bank, int p, int32_t cutoffLevel) {
    const LaTables& t = *bank.tables;
    const LaGroupTrack& track = bank.track[p >> 3];
    const int32_t c = int32_t(bank.level_a[p]) * 64 + track.values[1][0];
    // The ceiling continues the slope: 0x5FFF - 0x2000 is already 0x3FFF.
    const int32_t k = c >= 0x6000 ? 0x3FFF : std::max(c - 0x2000, 0);
    const int32_t e = cutoffLevel + k;
    // f stays in 0..0x1BFF: e = 0x3BFF gives 0x1BFF, which larger values also get.
    const int32_t f = e < 0x2000 ? 0 : (e < 0x3C00 ? e - 0x2000 : 0x1BFF);
    const uint32_t slope = t.slope[f];
    int32_t g = int32_t(bank.level_b[p]) * 64 + track.values[0][0];
    g = g >= 0x6000 ? 0xFFF : (g < 0x2000 ? 0 : (g - 0x2000) >> 2);
    // A ring partner takes a fixed base and ignores its group's track value.
    const int32_t levelBase = la_is_ring_partner(bank, p) ? -0x4000 : int32_t(track.values[2][0]) - 32766;
    return {0,
            0,
            (p >> 2) & 1,
            kResonanceDecay[bank.shape[p] >> 5],
            t.pw_threshold[std::min(g, f)], int32_t((slope >> 4) & 0x7F), int32_t((slope >> 11) & 0x7F),
            std::max(la_resonance_base(bank.shape[p]) - int32_t(t.sine_log[std::min(f >> 1, 511)]), 0),
            2 * std::min(e, 0x1FFF) + levelBase};
}

}  // namespace

// The two key words must cover each changing input that formShape reads; one left out would let a
// stale shape survive its change.
void la_partial_fix_shape(LaPartialBank& bank, int p) {
    LaPartialBlock& block = bank.block[p];
    const LaGroupTrack& track = bank.track[p >> 3];
    // Bit 41 marks a formed key, so the zeroed key of a new bank matches none.
    const uint64_t key0 = uint64_t(block.first_cutoff) | uint64_t(bank.level_a[p]) << 16 |
                          uint64_t(bank.level_b[p]) << 24 | uint64_t(bank.shape[p]) << 32 |
                          uint64_t(la_is_ring_partner(bank, p)) << 40 | uint64_t(1) << 41;
    const uint64_t key1 =
        uint64_t(track.values[0][0]) | uint64_t(track.values[1][0]) << 16 | uint64_t(track.values[2][0]) << 32;
    if (block.fixed_key[0] != key0 || block.fixed_key[1] != key1) {
        block.fixed = formShape(bank, p, int32_t(block.first_cutoff));
        block.fixed_key[0] = key0;
        block.fixed_key[1] = key1;
    }
    // The phase moves on without changing the shape, so it stays outside the key.
    block.fixed.phase = int32_t(la_partial_phase(bank, p));
    block.fixed.phase_step = bank.phase_step[p];
}
