#pragma once
// The peaking equaliser of the multi-effect types: a two-band shelving pair followed by a state-variable band
// whose band-pass output a mix adds to the shelved signal. Its band, width and boost parameters load the band's
// flag-scaled coefficients and their shift flags from the control ROM's combined coefficient table.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "synth/gs88/insertion_types/closing_steps.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88 {

struct PeakingEqualiserIndex {
    ShelfPairIndex shelf;
    PeakingBandIndex band;
};

// The band weighs the shelved signal h with the svf's gain2 and the previous h with its gain; with exchanged set
// the roles of gain and gain2 are the other way round.
constexpr PeakingEqualiserIndex peakingEqualiserIndex(std::span<const CoefficientEntry> t, std::string_view shelf,
                                                      std::string_view svf, std::string_view mix,
                                                      bool exchanged = false) {
    PeakingBandIndex band = peakingBandIndex(t, svf, mix);
    if (!exchanged) std::swap(band.gain, band.gain2);
    return {shelfPairIndex(t, shelf), band};
}

struct PeakingEqualiserState {
    ShelfPairState shelf;  // y1 is also the band's previous input
    PeakingBandState band;

    bool isSilent() const { return (shelf.x1 | shelf.u1 | shelf.y1 | band.s1 | band.s2) == 0; }
};

inline Signal24 peakingEqualiser(const CoefficientBlock& b, const PeakingEqualiserIndex& k, PeakingEqualiserState& s,
                                 Signal24 x) {
    const Signal24 previous = s.shelf.y1;
    const Signal24 h = shelfPair(b, k.shelf, s.shelf, x);
    return peakingBand<K2Scale::Flagged>(b, k.band, s.band, h, previous);
}

}  // namespace gs88

namespace gs88::descriptor {

// The combined-table base of each of the 16 bands (626 elements apart); the seventeenth is reached by no band value.
inline constexpr std::array<int32_t, 17> kPeakingBandBases = {34,   660,  1286, 1912, 2538, 3164, 3790, 4416, 5042,
                                                              5668, 6294, 6920, 7546, 8172, 8798, 9424, 43356};

// The interpreter's scratch registers of the band and shape groups.
struct PeakingRegisters {
    int16_t band = 31, width = 32, boost = 33, base = 25, bandIndex = 24, record = 23;
};

// The band parameter: the band muted, its tuning k2 and k2's flag from the band's pair of elements, then the shape.
constexpr auto peakingBandSteps(const PeakingBandIndex& k, int bandParameter, int shapeGroup,
                                const PeakingRegisters& r = {}) {
    return group(rampTo(k.mixGain2, 0), storeEighth(P(bandParameter), r.band), storeDoubledByte(r.band, r.bandIndex),
                 storeConstant(r.base, 0), rampFromCombined(k.k2, r.base, r.bandIndex, 0, 1, 7), call(shapeGroup));
}

// The shape (rerun by the band, width and boost parameters): the record of band b, width q and boost step g at
// base + 25 g + 5 q gives the h and previous-h weights, the two band weights, k and the wet weight.
constexpr auto peakingShapeSteps(const PeakingBandIndex& k, int bandParameter, int widthParameter, int boostParameter,
                                 int operandStart, const PeakingRegisters& r = {}) {
    const int16_t x = r.base;
    const int16_t y = r.record;
    return group(rampTo(k.mixGain2, 0), storeEighth(P(bandParameter), r.band), copyRegister(P(widthParameter), r.width),
                 storeGainStep(P(boostParameter), r.boost), storeOperand(r.band, x, operandStart, 17),
                 storeWeightedSum(r.boost, r.width, y), rampFromCombined(k.gain, x, y, 0, 4, 7),
                 rampFromCombined(k.gain2, x, y, 0, 4, 7), rampFromCombined(k.gain3, x, y, 1, 4, 6),
                 rampFromCombined(k.gain4, x, y, 1, 4, 6), rampFromCombined(k.k, x, y, 2, 4, 5),
                 rampFromCombined(k.mixGain2, x, y, 3, 4, 4));
}

}  // namespace gs88::descriptor
