#pragma once
// The drive of the guitar multi-effect types: a DC blocker, three tone filters, a six-stage clipping chain with the
// level-dependent waveshaper and two output filters, and beside it an amplifier simulation (pre-filter,
// state-variable section, cabinet biquad and a two-tap comb over 27 samples). The simulation runs at the end of
// every call on an input that the type chooses, whether it is heard or not, and its comb output reaches the type
// one call later.

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>

#include "synth/gs88/insertion_types/drive_section.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"
#include "synth/gs88/insertion_types/node_range.hpp"
#include "synth/gs88/insertion_types/sample_context.hpp"

namespace gs88 {

// The instance names of the guitar multis' drive.
struct GuitarDriveNames {
    std::string_view dc = "dcBlocker_2";
    std::string_view pre1 = "iir1_2", pre2 = "iir1_3", pre3 = "iir1_4";
    std::string_view chain = "gainChain_2";
    std::string_view piecewise = "piecewise_1", offset1 = "offset_1", offset2 = "offset_2";
    std::string_view shapedGain = "gain_3", post = "iir1_5", tone = "biquad_1", level = "gain_4";
    std::string_view ampFilter = "iir1_6", amp = "svf2_1", cabinet = "biquad_2", comb = "svf2_2", fir = "fir_2";
};

struct GuitarDriveIndex {
    DcBlockerIndex dc;
    Iir1Index pre1, pre2, pre3;
    std::array<int16_t, 6> drive;
    DriveShaperIndex shaper;
    int16_t shapedGain;
    Iir1Index post;
    int16_t toneB0, toneB1, toneB2, toneA1, toneA2;
    int16_t level;
    CoefficientPair ampB0, ampB1, ampA1;
    AmpSvfIndex amp;
    int16_t cabinetSide;
    CoefficientPair cabinetB0, cabinetB1, cabinetB2, cabinetA1, cabinetA2;
    AmpSvfIndex comb;
    CoefficientPair combNow, combOld;
};

constexpr GuitarDriveIndex guitarDriveIndex(std::span<const CoefficientEntry> t, const GuitarDriveNames& n = {}) {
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
            at(n.level, "gain"),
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
            pair(n.fir, "gain2")};
}

// The nodes that a bounded run leaves unclamped: the shaper's, its output gain and the level of the driven signal.
constexpr std::array<BoundedNode, 3> guitarDriveBoundedNodes(const GuitarDriveIndex& k) {
    return joinNodes(std::array{boundedNode(byteTerm(k.shapedGain, 5)), boundedNode(byteTerm(k.level, 7))},
                     driveShaperBoundedNodes(k.shaper));
}

struct GuitarDriveOutput {
    Signal24 driven;     // gain_4's output k
    Signal24 direct;     // the DC-blocked input e2
    Signal24 amplified;  // the comb output f2 of the simulation's previous input
};

// Every register is a signal register. The index record is a template argument, so each type's coefficient
// numbers are constants in its own copy of the code.
class GuitarDrive {
public:
    // The compressor's output m in.
    template <const GuitarDriveIndex& K, class Context = SingleSample>
    [[gnu::always_inline]] GuitarDriveOutput run(const CoefficientBlock& b, SignalWord auto m) {
        using drive_detail::firstOrder;
        const Signal24 e2 = dcBlocker(b, K.dc, integrator_, m);
        // The newest slot of the ring holds the previous call's low, which low2_ still holds.
        low2_ = sat(q5(b, K.comb.unity, low2_) + w15(b, K.comb.k, band2_));
        const Signal24 f2 = sat(w13(b, K.combNow, low2_) + w15(b, K.combOld, combLow_[next_]));
        const Signal24 a = firstOrder(b, K.pre1, e2, direct_, pre1_);
        const Signal24 c1 = firstOrder(b, K.pre2, a, pre1_, pre2_);
        const Signal24 c2 = firstOrder(b, K.pre3, c1, pre2_, pre3_);
        Signal24 g = c2;
        for (int16_t stage : K.drive) g = sat(q5(b, stage, g));
        const Signal24 w =
            boundedSat<Context>(q5(b, K.shapedGain, shapeDrive<Context>(b, K.shaper, g, shaperTerms<K, Context>(b))));
        const Signal24 i = firstOrder(b, K.post, w, shaped_, post_);
        const Signal24 j = sat(q7(b, K.toneB0, i) + q5(b, K.toneB1, post_) + q7(b, K.toneB2, postPrev_) +
                               q5(b, K.toneA1, tone_) + q7(b, K.toneA2, tonePrev_));
        direct_ = e2;
        pre1_ = a;
        pre2_ = c1;
        pre3_ = c2;
        shaped_ = w;
        postPrev_ = post_;
        post_ = i;
        tonePrev_ = tone_;
        tone_ = j;
        return {boundedSat<Context>(q7(b, K.level, j)), e2, f2};
    }

    // The amplifier simulation on this call's input a, after run: its result feeds the next call's comb.
    template <const GuitarDriveIndex& K>
    [[gnu::always_inline]] void simulateAmplifier(const CoefficientBlock& b, Signal24 a) {
        const Signal24 o = sat(w15(b, K.ampB0, a) + w15(b, K.ampB1, ampIn_) + w15(b, K.ampA1, ampFilter_));
        const Signal24 high1 = drive_detail::ampSection(b, K.amp, ampLow_, ampBand_, o);
        const Signal24 o2 =
            sat(w13(b, K.cabinetB0, high1) + w13(b, K.cabinetB1, ampHigh_) + w15(b, K.cabinetB2, ampHighPrev_) +
                w13(b, K.cabinetA1, cabinet_) + w15(b, K.cabinetA2, cabinetPrev_) + q7(b, K.cabinetSide, ampBand_));
        combLow_[next_] = low2_;
        next_ = next_ + 1 == kCombLength ? 0 : next_ + 1;
        const Signal24 h2 = sat(q7(b, K.comb.gain2, band2_) + q5(b, K.comb.gain, o2));
        const Signal24 high2 = sat(q7(b, K.comb.gain3, low2_) + q7(b, K.comb.gain4, h2));
        band2_ = sat(q5(b, K.comb.unity2, band2_) + w15(b, K.comb.k2, high2));
        ampIn_ = a;
        ampFilter_ = o;
        ampHighPrev_ = ampHigh_;
        ampHigh_ = high1;
        cabinetPrev_ = cabinet_;
        cabinet_ = o2;
    }

    // Stores the shaper's coefficient-only terms, for a run of samples on one block.
    template <const GuitarDriveIndex& K>
    void prepareRun(const CoefficientBlock& b) {
        shaper_ = driveShaperTerms(b, K.shaper);
    }

    bool isSilent() const;
    void reset() { *this = {}; }

private:
    // svf2_2's low output of the last 27 calls, a ring whose next_ slot holds the oldest.
    static constexpr uint32_t kCombLength = 27;

    template <const GuitarDriveIndex& K, class Context>
    DriveShaperTerms shaperTerms(const CoefficientBlock& b) const {
        if constexpr (RunContext<Context>) {
            return shaper_;
        } else {
            return driveShaperTerms(b, K.shaper);
        }
    }

    Signal24 integrator_;  // dcBlocker_2's s
    Signal24 direct_;      // the previous e2
    Signal24 pre1_;
    Signal24 pre2_;
    Signal24 pre3_;
    Signal24 shaped_;     // gain_3's previous output w
    Signal24 post_;       // iir1_5's output
    Signal24 postPrev_;   // two calls back
    Signal24 tone_;       // biquad_1's output
    Signal24 tonePrev_;   // two calls back
    Signal24 ampIn_;      // the simulation's previous input
    Signal24 ampFilter_;  // iir1_6's output
    Signal24 ampLow_;
    Signal24 ampBand_;
    Signal24 ampHigh_;      // svf2_1's previous high output
    Signal24 ampHighPrev_;  // two calls back
    Signal24 cabinet_;      // biquad_2's output
    Signal24 cabinetPrev_;  // two calls back
    Signal24 band2_;
    // This call's svf2_2 low, entered into the ring by simulateAmplifier: between calls, the ring's newest word.
    Signal24 low2_;
    std::array<Signal24, kCombLength> combLow_{};
    uint32_t next_ = {};
    DriveShaperTerms shaper_{};
};

}  // namespace gs88
