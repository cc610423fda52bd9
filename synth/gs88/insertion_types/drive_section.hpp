#pragma once
// The guitar drive that Overdrive, Distortion and the drive pair types share: DC blocker, three tone filters, a
// six-stage clipping gain chain with a level-dependent waveshaper, a tone filter pair and a switchable amplifier
// simulation (pre-filter, state-variable section, cabinet biquad and a two-tap comb over 27 samples). Its input
// is gain_1's output, its output the mix_2 value. The coefficient numbers come from each type's own table.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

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

// The instance names of one drive: the names of the plain drive types by default; the parallel types run drives
// under other names (a second drive, or names shifted by the effect beside it).
struct DriveNames {
    std::string_view dc = "dcBlocker_1";
    std::string_view pre1 = "iir1_1", pre2 = "iir1_2", pre3 = "iir1_3";
    std::string_view chain = "gainChain_1";
    std::string_view piecewise = "piecewise_1", offset1 = "offset_1", offset2 = "offset_2";
    std::string_view shapedGain = "gain_2";
    std::string_view post = "iir1_4", tone = "biquad_1", postDrive = "gain_3";
    std::string_view ampFilter = "iir1_5", amp = "svf2_1", cabinet = "biquad_2", comb = "svf2_2", fir = "fir_1";
    std::string_view mix = "mix_2";
    // The comb's three-term form: gain2 weighs the comb section's band output and the gain3 pair the old value.
    bool combWithBand = false;
};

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
    int16_t combBand;  // -1 in the two-term form
    int16_t direct, amplified;
};

constexpr DriveSectionIndex driveSectionIndex(std::span<const CoefficientEntry> t, const DriveNames& n = {}) {
    auto at = [&](std::string_view instance, std::string_view member) { return coefficientIndex(t, instance, member); };
    auto pair = [&](std::string_view instance, std::string_view member) { return pairIndex(t, instance, member); };
    return {dcBlockerIndex(t, n.dc),
            iir1Index(t, n.pre1),
            iir1Index(t, n.pre2),
            iir1Index(t, n.pre3),
            {at(n.chain, "gain"), at(n.chain, "gain2"), at(n.chain, "gain3"), at(n.chain, "gain4"),
             at(n.chain, "gain5"), at(n.chain, "gain6")},
            driveShaperIndex(t, n.piecewise, n.offset1, n.offset2),
            at(n.shapedGain, "gain"),
            iir1Index(t, n.post),
            at(n.tone, "b0"),
            at(n.tone, "b1"),
            at(n.tone, "b2"),
            at(n.tone, "a1"),
            at(n.tone, "a2"),
            at(n.postDrive, "gain"),
            pair(n.ampFilter, "b0"),
            pair(n.ampFilter, "b1"),
            pair(n.ampFilter, "a1"),
            ampSvfIndex(t, n.amp),
            at(n.cabinet, "sideGain"),
            pair(n.cabinet, "b0"),
            pair(n.cabinet, "b1"),
            pair(n.cabinet, "b2"),
            pair(n.cabinet, "a1"),
            pair(n.cabinet, "a2"),
            ampSvfIndex(t, n.comb),
            pair(n.fir, "gain"),
            pair(n.fir, n.combWithBand ? "gain3" : "gain2"),
            n.combWithBand ? at(n.fir, "gain2") : int16_t{-1},
            at(n.mix, "gain"),
            at(n.mix, "gain2")};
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

// The names of a drive's 82 coefficients in table order, from its input gain to its output mix.
#define GS88_DRIVE_NAMES(input, dc, pre1, pre2, pre3, chain, piecewise, offset1, offset2, shaped, post, tone,       \
                         postDrive, ampFilter, amp, cabinet, comb, fir, mix)                                        \
    std::array<const char*, 82> {                                                                                   \
        input ".gain", dc ".gain", dc ".gain2", dc ".gain2Low", dc ".unity", dc ".k", dc ".kLow", pre1 ".b0",       \
            pre1 ".b1", pre1 ".a1", pre2 ".a1", pre2 ".b1", pre2 ".b0", pre3 ".a1", pre3 ".b1", pre3 ".b0",         \
            chain ".gain", chain ".gain2", chain ".gain3", chain ".gain4", chain ".gain5", chain ".gain6",          \
            piecewise ".gain", piecewise ".offset", piecewise ".value", offset1 ".gain", offset1 ".offset",         \
            offset2 ".offset", offset2 ".gain", shaped ".gain", post ".a1", post ".b1", post ".b0", tone ".b2",     \
            tone ".b1", tone ".b0", tone ".a1", tone ".a2", postDrive ".gain", ampFilter ".b1", ampFilter ".b1Low", \
            ampFilter ".b0", ampFilter ".b0Low", ampFilter ".a1", ampFilter ".a1Low", amp ".k", amp ".kLow",        \
            amp ".unity", amp ".gain", amp ".gain2", amp ".gain3", amp ".gain4", amp ".unity2", amp ".k2",          \
            amp ".k2Low", cabinet ".b0", cabinet ".b0Low", cabinet ".sideGain", cabinet ".b1", cabinet ".b1Low",    \
            cabinet ".b2", cabinet ".b2Low", cabinet ".a1", cabinet ".a1Low", cabinet ".a2", cabinet ".a2Low",      \
            comb ".k", comb ".kLow", comb ".unity", comb ".gain", comb ".gain2", comb ".gain3", comb ".gain4",      \
            comb ".unity2", comb ".k2", comb ".k2Low", fir ".gain", fir ".gainLow", fir ".gain2", fir ".gain2Low",  \
            mix ".gain", mix ".gain2"                                                                               \
    }

// A drive's entries under the given names, with the amplifier simulation at its first setting; postDrive is the
// post-drive gain's byte, inputGain the input gain's.
constexpr std::array<CoefficientEntry, 82> namedDriveEntries(const std::array<const char*, 82>& names,
                                                             const DriveCharacter& c, int postDrive, int inputGain) {
    const std::array<int, 82> values = {
        inputGain, 32,       127,      -64,      32,       -1,        -128, c.pre1B0, c.pre1B1,  c.pre1A1,  c.pre2A1,
        c.pre2B1,  c.pre2B0, c.pre3A1, c.pre3B1, c.pre3B0, 48,        -128, -128,     -128,      c.drive5,  c.drive6,
        127,       -64,      0,        64,       32,       64,        -128, 32,       c.post1A1, c.post1B1, c.post1B0,
        c.toneB2,  c.toneB1, c.toneB0, c.toneA1, c.toneA2, postDrive, 0,    0,        71,        77,        0,
        0,         2,        -125,     32,       32,       -128,      -128, 127,      32,        2,         -125,
        30,        104,      0,        -60,      -42,      115,       -66,  59,       42,        -110,      -96,
        97,        -8,       32,       36,       -128,     -128,      127,  32,       97,        -8,        91,
        0,         0,        0,        0,        32};
    std::array<CoefficientEntry, 82> entries{};
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = descriptor::coef(names[i], values[i]);
    return entries;
}

// The drive of the drive and drive pair types, after their input mix ("mix_1"), with mix_2 as its output mix.
inline constexpr auto kDriveNames = GS88_DRIVE_NAMES(
    "gain_1", "dcBlocker_1", "iir1_1", "iir1_2", "iir1_3", "gainChain_1", "piecewise_1", "offset_1", "offset_2",
    "gain_2", "iir1_4", "biquad_1", "gain_3", "iir1_5", "svf2_1", "biquad_2", "svf2_2", "fir_1", "mix_2");

// The first drive of the parallel types: the plain drive's names with mix_1 as its output mix, and its second one.
inline constexpr DriveNames kFirstParallelDrive = {.mix = "mix_1"};
inline constexpr DriveNames kSecondParallelDrive = {.dc = "dcBlocker_2",
                                                    .pre1 = "iir1_6",
                                                    .pre2 = "iir1_7",
                                                    .pre3 = "iir1_8",
                                                    .chain = "gainChain_2",
                                                    .piecewise = "piecewise_2",
                                                    .offset1 = "offset_3",
                                                    .offset2 = "offset_4",
                                                    .shapedGain = "gain_5",
                                                    .post = "iir1_9",
                                                    .tone = "biquad_3",
                                                    .postDrive = "gain_6",
                                                    .ampFilter = "iir1_10",
                                                    .amp = "svf2_3",
                                                    .cabinet = "biquad_4",
                                                    .comb = "svf2_4",
                                                    .fir = "fir_2",
                                                    .mix = "mix_2"};
inline constexpr auto kFirstParallelDriveNames = GS88_DRIVE_NAMES(
    "gain_1", "dcBlocker_1", "iir1_1", "iir1_2", "iir1_3", "gainChain_1", "piecewise_1", "offset_1", "offset_2",
    "gain_2", "iir1_4", "biquad_1", "gain_3", "iir1_5", "svf2_1", "biquad_2", "svf2_2", "fir_1", "mix_1");

// The drive's entries of a coefficient table, from "mix_1.gain" (the input mix before it) to "mix_2.gain2".
constexpr std::array<CoefficientEntry, 84> driveEntries(const DriveCharacter& c, int postDrive) {
    using descriptor::coef;
    return descriptor::join(std::array{coef("mix_1.gain", 64), coef("mix_1.gain2", 64)},
                            namedDriveEntries(kDriveNames, c, postDrive, 127));
}

// The overdrive and distortion characters of the drive pair types.
inline constexpr DriveCharacter kOverdriveCharacter = {124, -124, 120, 123, -125, 125, 79,  24, 24, 64,
                                                       64,  105,  -25, 48,  0,    0,   127, 0,  0};
inline constexpr DriveCharacter kDistortionCharacter = {120,  -120, 112, 0,  0,  127, 94,  17, 17, -128,
                                                        -128, 123,  -60, 65, 74, -45, 110, 45, -56};

namespace drive_detail {

inline Signal24 firstOrder(const CoefficientBlock& b, const Iir1Index& k, SignalWord auto x, SignalWord auto xPrev,
                           SignalWord auto yPrev) {
    return sat(q7(b, k.b0, x) + q7(b, k.b1, xPrev) + q7(b, k.a1, yPrev));
}

// An amplifier state-variable section: returns the high output; s1 (low) and s2 (band) are its registers.
inline Signal24 ampSection(const CoefficientBlock& b, const AmpSvfIndex& k, SignalWord auto& s1, SignalWord auto& s2,
                           SignalWord auto x) {
    s1 = sat(q5(b, k.unity, s1) + w15(b, k.k, s2));
    const Signal24 c = sat(q7(b, k.gain3, s1) + q7(b, k.gain4, sat(q7(b, k.gain2, s2) + q5(b, k.gain, x))));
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
    Signal24 run(const CoefficientBlock& b, SignalWord auto d) {
        using drive_detail::firstOrder;
        const Signal24 e = dcBlocker(b, K.dc, integrator_, d);
        const Signal24 i1 = firstOrder(b, K.pre1, e, dcOut_, pre1_);
        const Signal24 i2 = firstOrder(b, K.pre2, i1, pre1_, pre2_);
        const Signal24 i3 = firstOrder(b, K.pre3, i2, pre2_, pre3_);
        // The clipping gain chain and its level-dependent gain: the louder the driven signal, the lower its gain.
        Signal24 g = i3;
        for (int16_t stage : K.drive) g = sat(q5(b, stage, g));
        clipped_ = g;
        const Signal24 w = sat(q5(b, K.shapedGain, shapeDrive(b, K.shaper, g)));
        const Signal24 i4 = firstOrder(b, K.post, w, shaped_, post_);
        const Signal24 j = sat(q7(b, K.toneB0, i4) + q5(b, K.toneB1, post_) + q7(b, K.toneB2, postPrev_) +
                               q5(b, K.toneA1, tone_) + q7(b, K.toneA2, tonePrev_));
        const Signal24 t = sat(q7(b, K.postDrive, j));
        const Signal24 f = amplify<K>(b, t);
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

    // The clipping chain's output of the last call, which the rotary pairs may add to their horn amplitude.
    int32_t clipped() const { return clipped_; }

private:
    // svf2_2's low output is kept for 27 samples: the current value and 26 older ones in the comb history.
    static constexpr uint32_t kCombLength = 26;

    // The amplifier model from its input t to the comb output f.
    template <const DriveSectionIndex& K>
    Signal24 amplify(const CoefficientBlock& b, Signal24 t) {
        using drive_detail::ampSection;
        const Signal24 i5 = sat(w15(b, K.ampB0, t) + w15(b, K.ampB1, ampIn_) + w15(b, K.ampA1, ampFilter_));
        const Signal24 c = ampSection(b, K.amp, ampS1_, ampS2_, i5);
        const Signal24 cabinet =
            sat(q7(b, K.cabinetSide, ampS2_) + w13(b, K.cabinetB0, c) + w13(b, K.cabinetB1, ampNode_) +
                w15(b, K.cabinetB2, ampNodePrev_) + w13(b, K.cabinetA1, cabinet_) + w15(b, K.cabinetA2, cabinetPrev_));
        const Signal24 s1Prev = combS1_;
        ampSection(b, K.comb, combS1_, combS2_, cabinet);
        // Two taps of svf2_2's low output: the new value and the one of 27 samples ago (in the three-term form
        // also its new band output).
        Signal24& oldest = combHistory_[combNext_];
        int64_t band = 0;
        if constexpr (K.combBand >= 0) band = q7(b, K.combBand, combS2_);
        const Signal24 f = sat(w13(b, K.combNow, combS1_) + band + w15(b, K.combOld, oldest));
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

    Signal24 dcOut_;       // e
    Signal24 integrator_;  // the DC blocker's s
    Signal24 pre1_;
    Signal24 pre2_;
    Signal24 pre3_;
    Signal24 shaped_;     // gain_2's output w
    Signal24 post_;       // iir1_4's output i
    Signal24 postPrev_;   // i two samples back
    Signal24 tone_;       // biquad_1's output j
    Signal24 tonePrev_;   // j two samples back
    Signal24 ampIn_;      // the previous k
    Signal24 ampFilter_;  // iir1_5's output n
    Signal24 ampS1_;
    Signal24 ampNode_;      // svf2_1's high output
    Signal24 ampNodePrev_;  // two samples back
    Signal24 ampS2_;
    Signal24 cabinet_;      // biquad_2's output o
    Signal24 cabinetPrev_;  // o two samples back
    Signal24 combS1_;
    std::array<Signal24, kCombLength> combHistory_{};  // a ring: combNext_ holds the oldest value
    uint32_t combNext_ = {};
    Signal24 combS2_;
    Signal24 clipped_;  // not a register: overwritten in every call before it is read
};

}  // namespace gs88
