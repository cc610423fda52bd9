#include "synth/gs88/insertion_types/drive_section.hpp"

namespace gs88 {
namespace {

int32_t firstOrder(const CoefficientBlock& b, const Iir1Index& k, int32_t x, int32_t xPrev, int32_t yPrev) {
    return sat(q7(b, k.b0, x) + q7(b, k.b1, xPrev) + q7(b, k.a1, yPrev));
}

// An amplifier state-variable section: returns the high output; s1 (low) and s2 (band) are its registers.
int32_t ampSection(const CoefficientBlock& b, const AmpSvfIndex& k, int32_t& s1, int32_t& s2, int32_t x) {
    s1 = sat(q5(b, k.unity, s1) + w15(b, k.k, s2));
    const int32_t c = sat(q7(b, k.gain3, s1) + q7(b, k.gain4, sat(q7(b, k.gain2, s2) + q5(b, k.gain, x))));
    s2 = sat(w15(b, k.k2, c) + q5(b, k.unity2, s2));
    return c;
}

// The clipping gain chain and its level-dependent gain: the louder the driven signal, the lower its gain.
int32_t shape(const CoefficientBlock& b, const DriveSectionIndex& k, int32_t i3) {
    int32_t g = i3;
    for (int16_t stage : k.drive) g = sat(q5(b, stage, g));
    return sat(q5(b, k.shapedGain, shapeDrive(b, k.shaper, g)));
}

}  // namespace

// The amplifier model from its input t to the comb output f.
int32_t DriveSection::amplify(const CoefficientBlock& b, const DriveSectionIndex& k, int32_t t) {
    const int32_t i5 = sat(w15(b, k.ampB0, t) + w15(b, k.ampB1, ampIn_) + w15(b, k.ampA1, ampFilter_));
    const int32_t c = ampSection(b, k.amp, ampS1_, ampS2_, i5);
    const int32_t cabinet =
        sat(q7(b, k.cabinetSide, ampS2_) + w13(b, k.cabinetB0, c) + w13(b, k.cabinetB1, ampNode_) +
            w15(b, k.cabinetB2, ampNodePrev_) + w13(b, k.cabinetA1, cabinet_) + w15(b, k.cabinetA2, cabinetPrev_));
    const int32_t s1Prev = combS1_;
    ampSection(b, k.comb, combS1_, combS2_, cabinet);
    // Two taps of svf2_2's low output: the new value and the one of 27 samples ago.
    int32_t& oldest = combHistory_[combNext_];
    const int32_t f = sat(w13(b, k.combNow, combS1_) + w15(b, k.combOld, oldest));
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

int32_t DriveSection::run(const CoefficientBlock& b, const DriveSectionIndex& k, int32_t d) {
    const int32_t e = dcBlocker(b, k.dc, integrator_, d);
    const int32_t i1 = firstOrder(b, k.pre1, e, dcOut_, pre1_);
    const int32_t i2 = firstOrder(b, k.pre2, i1, pre1_, pre2_);
    const int32_t i3 = firstOrder(b, k.pre3, i2, pre2_, pre3_);
    const int32_t w = shape(b, k, i3);
    const int32_t i4 = firstOrder(b, k.post, w, shaped_, post_);
    const int32_t j = sat(q7(b, k.toneB0, i4) + q5(b, k.toneB1, post_) + q7(b, k.toneB2, postPrev_) +
                          q5(b, k.toneA1, tone_) + q7(b, k.toneA2, tonePrev_));
    const int32_t t = sat(q7(b, k.postDrive, j));
    const int32_t f = amplify(b, k, t);
    dcOut_ = e;
    pre1_ = i1;
    pre2_ = i2;
    pre3_ = i3;
    shaped_ = w;
    postPrev_ = post_;
    post_ = i4;
    tonePrev_ = tone_;
    tone_ = j;
    return sat(q5(b, k.amplified, f) + q5(b, k.direct, t));
}

bool DriveSection::isSilent() const {
    int32_t any = dcOut_ | integrator_ | pre1_ | pre2_ | pre3_ | shaped_ | post_ | postPrev_ | tone_ | tonePrev_ |
                  ampIn_ | ampFilter_ | ampS1_ | ampNode_ | ampNodePrev_ | ampS2_ | cabinet_ | cabinetPrev_ | combS1_ |
                  combS2_;
    for (int32_t v : combHistory_) any |= v;
    return any == 0;
}

}  // namespace gs88
