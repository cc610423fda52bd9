#pragma once
// The guitar drive that Overdrive, Distortion and the drive pair types share: DC blocker, three tone filters, a
// six-stage clipping gain chain with a level-dependent waveshaper, a tone filter pair and a switchable amplifier
// simulation (pre-filter, state-variable section, cabinet biquad and a two-tap comb over 27 samples). Its input
// is gain_1's output, its output the mix_2 value. The coefficient numbers come from each type's own table.

#include <array>
#include <cstdint>
#include <span>

#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88 {

struct Iir1Index {
    int16_t b0, b1, a1;
};

constexpr Iir1Index iir1Index(std::span<const CoefficientEntry> table, std::string_view instance) {
    return {coefficientIndex(table, instance, "b0"), coefficientIndex(table, instance, "b1"),
            coefficientIndex(table, instance, "a1")};
}

// The amplifier's state-variable sections (svf2_1 and svf2_2).
struct AmpSvfIndex {
    CoefficientPair k;
    int16_t unity, gain, gain2, gain3, gain4, unity2;
    CoefficientPair k2;
};

constexpr AmpSvfIndex ampSvfIndex(std::span<const CoefficientEntry> table, std::string_view instance) {
    auto at = [&](std::string_view member) { return coefficientIndex(table, instance, member); };
    return {
        pairIndex(table, instance, "k"), at("unity"), at("gain"), at("gain2"), at("gain3"), at("gain4"), at("unity2"),
        pairIndex(table, instance, "k2")};
}

struct DriveSectionIndex {
    DcBlockerIndex dc;
    Iir1Index pre1, pre2, pre3;
    std::array<int16_t, 6> drive;
    DriveShaperIndex shaper;
    int16_t shapedGain;
    Iir1Index post;
    int16_t toneB0, toneB1, toneB2, toneA1, toneA2;
    int16_t postDrive;
    CoefficientPair ampB0, ampB1, ampA1;
    AmpSvfIndex amp;
    int16_t cabinetSide;
    CoefficientPair cabinetB0, cabinetB1, cabinetB2, cabinetA1, cabinetA2;
    AmpSvfIndex comb;
    CoefficientPair combNow, combOld;
    int16_t direct, amplified;
};

constexpr DriveSectionIndex driveSectionIndex(std::span<const CoefficientEntry> t) {
    auto at = [&](std::string_view instance, std::string_view member) { return coefficientIndex(t, instance, member); };
    auto pair = [&](std::string_view instance, std::string_view member) { return pairIndex(t, instance, member); };
    return {dcBlockerIndex(t, "dcBlocker_1"),
            iir1Index(t, "iir1_1"),
            iir1Index(t, "iir1_2"),
            iir1Index(t, "iir1_3"),
            {at("gainChain_1", "gain"), at("gainChain_1", "gain2"), at("gainChain_1", "gain3"),
             at("gainChain_1", "gain4"), at("gainChain_1", "gain5"), at("gainChain_1", "gain6")},
            driveShaperIndex(t, "piecewise_1", "offset_1", "offset_2"),
            at("gain_2", "gain"),
            iir1Index(t, "iir1_4"),
            at("biquad_1", "b0"),
            at("biquad_1", "b1"),
            at("biquad_1", "b2"),
            at("biquad_1", "a1"),
            at("biquad_1", "a2"),
            at("gain_3", "gain"),
            pair("iir1_5", "b0"),
            pair("iir1_5", "b1"),
            pair("iir1_5", "a1"),
            ampSvfIndex(t, "svf2_1"),
            at("biquad_2", "sideGain"),
            pair("biquad_2", "b0"),
            pair("biquad_2", "b1"),
            pair("biquad_2", "b2"),
            pair("biquad_2", "a1"),
            pair("biquad_2", "a2"),
            ampSvfIndex(t, "svf2_2"),
            pair("fir_1", "gain"),
            pair("fir_1", "gain2"),
            at("mix_2", "gain"),
            at("mix_2", "gain2")};
}

// The fixed filter and clipping coefficients in which an overdrive and a distortion differ.
struct DriveCharacter {
    int pre1B0, pre1B1, pre1A1;
    int pre2A1, pre2B1, pre2B0;
    int pre3A1, pre3B1, pre3B0;
    int drive5, drive6;
    int post1A1, post1B1, post1B0;
    int toneB2, toneB1, toneB0, toneA1, toneA2;
};

// The drive's entries of a coefficient table, from "mix_1.gain" (the input mix before it) to "mix_2.gain2", with
// the amplifier simulation at its first setting; postDrive is gain_3's gain.
constexpr std::array<CoefficientEntry, 84> driveEntries(const DriveCharacter& c, int postDrive) {
    using descriptor::coef;
    return {coef("mix_1.gain", 64),
            coef("mix_1.gain2", 64),
            coef("gain_1.gain", 127),
            coef("dcBlocker_1.gain", 32),
            coef("dcBlocker_1.gain2", 127),
            coef("dcBlocker_1.gain2Low", -64),
            coef("dcBlocker_1.unity", 32),
            coef("dcBlocker_1.k", -1),
            coef("dcBlocker_1.kLow", -128),
            coef("iir1_1.b0", c.pre1B0),
            coef("iir1_1.b1", c.pre1B1),
            coef("iir1_1.a1", c.pre1A1),
            coef("iir1_2.a1", c.pre2A1),
            coef("iir1_2.b1", c.pre2B1),
            coef("iir1_2.b0", c.pre2B0),
            coef("iir1_3.a1", c.pre3A1),
            coef("iir1_3.b1", c.pre3B1),
            coef("iir1_3.b0", c.pre3B0),
            coef("gainChain_1.gain", 48),
            coef("gainChain_1.gain2", -128),
            coef("gainChain_1.gain3", -128),
            coef("gainChain_1.gain4", -128),
            coef("gainChain_1.gain5", c.drive5),
            coef("gainChain_1.gain6", c.drive6),
            coef("piecewise_1.gain", 127),
            coef("piecewise_1.offset", -64),
            coef("piecewise_1.value", 0),
            coef("offset_1.gain", 64),
            coef("offset_1.offset", 32),
            coef("offset_2.offset", 64),
            coef("offset_2.gain", -128),
            coef("gain_2.gain", 32),
            coef("iir1_4.a1", c.post1A1),
            coef("iir1_4.b1", c.post1B1),
            coef("iir1_4.b0", c.post1B0),
            coef("biquad_1.b2", c.toneB2),
            coef("biquad_1.b1", c.toneB1),
            coef("biquad_1.b0", c.toneB0),
            coef("biquad_1.a1", c.toneA1),
            coef("biquad_1.a2", c.toneA2),
            coef("gain_3.gain", postDrive),
            coef("iir1_5.b1", 0),
            coef("iir1_5.b1Low", 0),
            coef("iir1_5.b0", 71),
            coef("iir1_5.b0Low", 77),
            coef("iir1_5.a1", 0),
            coef("iir1_5.a1Low", 0),
            coef("svf2_1.k", 2),
            coef("svf2_1.kLow", -125),
            coef("svf2_1.unity", 32),
            coef("svf2_1.gain", 32),
            coef("svf2_1.gain2", -128),
            coef("svf2_1.gain3", -128),
            coef("svf2_1.gain4", 127),
            coef("svf2_1.unity2", 32),
            coef("svf2_1.k2", 2),
            coef("svf2_1.k2Low", -125),
            coef("biquad_2.b0", 30),
            coef("biquad_2.b0Low", 104),
            coef("biquad_2.sideGain", 0),
            coef("biquad_2.b1", -60),
            coef("biquad_2.b1Low", -42),
            coef("biquad_2.b2", 115),
            coef("biquad_2.b2Low", -66),
            coef("biquad_2.a1", 59),
            coef("biquad_2.a1Low", 42),
            coef("biquad_2.a2", -110),
            coef("biquad_2.a2Low", -96),
            coef("svf2_2.k", 97),
            coef("svf2_2.kLow", -8),
            coef("svf2_2.unity", 32),
            coef("svf2_2.gain", 36),
            coef("svf2_2.gain2", -128),
            coef("svf2_2.gain3", -128),
            coef("svf2_2.gain4", 127),
            coef("svf2_2.unity2", 32),
            coef("svf2_2.k2", 97),
            coef("svf2_2.k2Low", -8),
            coef("fir_1.gain", 91),
            coef("fir_1.gainLow", 0),
            coef("fir_1.gain2", 0),
            coef("fir_1.gain2Low", 0),
            coef("mix_2.gain", 0),
            coef("mix_2.gain2", 32)};
}

// The overdrive and distortion characters of the drive pair types.
inline constexpr DriveCharacter kOverdriveCharacter = {124, -124, 120, 123, -125, 125, 79,  24, 24, 64,
                                                       64,  105,  -25, 48,  0,    0,   127, 0,  0};
inline constexpr DriveCharacter kDistortionCharacter = {120,  -120, 112, 0,  0,  127, 94,  17, 17, -128,
                                                        -128, 123,  -60, 65, 74, -45, 110, 45, -56};

namespace drive_detail {

inline int32_t firstOrder(const CoefficientBlock& b, const Iir1Index& k, int32_t x, int32_t xPrev, int32_t yPrev) {
    return sat(q7(b, k.b0, x) + q7(b, k.b1, xPrev) + q7(b, k.a1, yPrev));
}

// An amplifier state-variable section: returns the high output; s1 (low) and s2 (band) are its registers.
inline int32_t ampSection(const CoefficientBlock& b, const AmpSvfIndex& k, int32_t& s1, int32_t& s2, int32_t x) {
    s1 = sat(q5(b, k.unity, s1) + w15(b, k.k, s2));
    const int32_t c = sat(q7(b, k.gain3, s1) + q7(b, k.gain4, sat(q7(b, k.gain2, s2) + q5(b, k.gain, x))));
    s2 = sat(w15(b, k.k2, c) + q5(b, k.unity2, s2));
    return c;
}

}  // namespace drive_detail

// The drive's registers; every one is a signal register. Its index record is a template argument, so each type's
// coefficient numbers are constants in its own copy of the code.
class DriveSection {
public:
    // gain_1's output d in, the mix_2 value out.
    template <const DriveSectionIndex& K>
    int32_t run(const CoefficientBlock& b, int32_t d) {
        using drive_detail::firstOrder;
        const int32_t e = dcBlocker(b, K.dc, integrator_, d);
        const int32_t i1 = firstOrder(b, K.pre1, e, dcOut_, pre1_);
        const int32_t i2 = firstOrder(b, K.pre2, i1, pre1_, pre2_);
        const int32_t i3 = firstOrder(b, K.pre3, i2, pre2_, pre3_);
        // The clipping gain chain and its level-dependent gain: the louder the driven signal, the lower its gain.
        int32_t g = i3;
        for (int16_t stage : K.drive) g = sat(q5(b, stage, g));
        const int32_t w = sat(q5(b, K.shapedGain, shapeDrive(b, K.shaper, g)));
        const int32_t i4 = firstOrder(b, K.post, w, shaped_, post_);
        const int32_t j = sat(q7(b, K.toneB0, i4) + q5(b, K.toneB1, post_) + q7(b, K.toneB2, postPrev_) +
                              q5(b, K.toneA1, tone_) + q7(b, K.toneA2, tonePrev_));
        const int32_t t = sat(q7(b, K.postDrive, j));
        const int32_t f = amplify<K>(b, t);
        dcOut_ = e;
        pre1_ = i1;
        pre2_ = i2;
        pre3_ = i3;
        shaped_ = w;
        postPrev_ = post_;
        post_ = i4;
        tonePrev_ = tone_;
        tone_ = j;
        return sat(q5(b, K.amplified, f) + q5(b, K.direct, t));
    }

    bool isSilent() const;

private:
    // svf2_2's low output is kept for 27 samples: the current value and 26 older ones in the comb history.
    static constexpr uint32_t kCombLength = 26;

    // The amplifier model from its input t to the comb output f.
    template <const DriveSectionIndex& K>
    int32_t amplify(const CoefficientBlock& b, int32_t t) {
        using drive_detail::ampSection;
        const int32_t i5 = sat(w15(b, K.ampB0, t) + w15(b, K.ampB1, ampIn_) + w15(b, K.ampA1, ampFilter_));
        const int32_t c = ampSection(b, K.amp, ampS1_, ampS2_, i5);
        const int32_t cabinet =
            sat(q7(b, K.cabinetSide, ampS2_) + w13(b, K.cabinetB0, c) + w13(b, K.cabinetB1, ampNode_) +
                w15(b, K.cabinetB2, ampNodePrev_) + w13(b, K.cabinetA1, cabinet_) + w15(b, K.cabinetA2, cabinetPrev_));
        const int32_t s1Prev = combS1_;
        ampSection(b, K.comb, combS1_, combS2_, cabinet);
        // Two taps of svf2_2's low output: the new value and the one of 27 samples ago.
        int32_t& oldest = combHistory_[combNext_];
        const int32_t f = sat(w13(b, K.combNow, combS1_) + w15(b, K.combOld, oldest));
        oldest = s1Prev;
        combNext_ = combNext_ + 1 == kCombLength ? 0 : combNext_ + 1;
        ampIn_ = t;
        ampFilter_ = i5;
        ampNodePrev_ = ampNode_;
        ampNode_ = c;
        cabinetPrev_ = cabinet_;
        cabinet_ = cabinet;
        return f;
    }

    int32_t dcOut_ = 0;       // e
    int32_t integrator_ = 0;  // the DC blocker's s
    int32_t pre1_ = 0;
    int32_t pre2_ = 0;
    int32_t pre3_ = 0;
    int32_t shaped_ = 0;     // gain_2's output w
    int32_t post_ = 0;       // iir1_4's output i
    int32_t postPrev_ = 0;   // i two samples back
    int32_t tone_ = 0;       // biquad_1's output j
    int32_t tonePrev_ = 0;   // j two samples back
    int32_t ampIn_ = 0;      // the previous k
    int32_t ampFilter_ = 0;  // iir1_5's output n
    int32_t ampS1_ = 0;
    int32_t ampNode_ = 0;      // svf2_1's high output
    int32_t ampNodePrev_ = 0;  // two samples back
    int32_t ampS2_ = 0;
    int32_t cabinet_ = 0;      // biquad_2's output o
    int32_t cabinetPrev_ = 0;  // o two samples back
    int32_t combS1_ = 0;
    std::array<int32_t, kCombLength> combHistory_{};  // a ring: combNext_ holds the oldest value
    uint32_t combNext_ = 0;
    int32_t combS2_ = 0;
};

}  // namespace gs88
