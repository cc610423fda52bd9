#include "synth/gs88/insertion_types/drive_amplifier.hpp"

namespace gs88::insertion_types::drive_amplifier {
namespace {

constexpr int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kNames, instance, member);
}
constexpr CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kNames, instance, member);
}

struct Iir1Index {
    int16_t b0, b1, a1;
};
constexpr Iir1Index iir1(const char* instance) {
    return {at(instance, "b0"), at(instance, "b1"), at(instance, "a1")};
}

struct AmpSvfIndex {
    CoefficientPair k;
    int16_t unity, gain, gain2, gain3, gain4, unity2;
    CoefficientPair k2;
};
constexpr AmpSvfIndex ampSvf(const char* instance) {
    return {pairAt(instance, "k"), at(instance, "unity"), at(instance, "gain"),   at(instance, "gain2"),
            at(instance, "gain3"), at(instance, "gain4"), at(instance, "unity2"), pairAt(instance, "k2")};
}

constexpr WrapperIndex kWrapper = wrapperIndex(kNames);
constexpr int16_t kMixLeft = at("mix_1", "gain");
constexpr int16_t kMixRight = at("mix_1", "gain2");
constexpr int16_t kInputGain = at("gain_1", "gain");
constexpr DcBlockerIndex kDcBlocker = dcBlockerIndex(kNames, "dcBlocker_1");
constexpr Iir1Index kPre1 = iir1("iir1_1");
constexpr Iir1Index kPre2 = iir1("iir1_2");
constexpr Iir1Index kPre3 = iir1("iir1_3");
constexpr std::array<int16_t, 6> kDrive = {at("gainChain_1", "gain"),  at("gainChain_1", "gain2"),
                                           at("gainChain_1", "gain3"), at("gainChain_1", "gain4"),
                                           at("gainChain_1", "gain5"), at("gainChain_1", "gain6")};
constexpr DriveShaperIndex kShaper = driveShaperIndex(kNames, "piecewise_1", "offset_1", "offset_2");
constexpr int16_t kShapedGain = at("gain_2", "gain");
constexpr Iir1Index kPost = iir1("iir1_4");
constexpr int16_t kToneB0 = at("biquad_1", "b0");
constexpr int16_t kToneB1 = at("biquad_1", "b1");
constexpr int16_t kToneB2 = at("biquad_1", "b2");
constexpr int16_t kToneA1 = at("biquad_1", "a1");
constexpr int16_t kToneA2 = at("biquad_1", "a2");
constexpr int16_t kPostDrive = at("gain_3", "gain");
constexpr CoefficientPair kAmpB0 = pairAt("iir1_5", "b0");
constexpr CoefficientPair kAmpB1 = pairAt("iir1_5", "b1");
constexpr CoefficientPair kAmpA1 = pairAt("iir1_5", "a1");
constexpr AmpSvfIndex kAmp = ampSvf("svf2_1");
constexpr int16_t kCabinetSide = at("biquad_2", "sideGain");
constexpr CoefficientPair kCabinetB0 = pairAt("biquad_2", "b0");
constexpr CoefficientPair kCabinetB1 = pairAt("biquad_2", "b1");
constexpr CoefficientPair kCabinetB2 = pairAt("biquad_2", "b2");
constexpr CoefficientPair kCabinetA1 = pairAt("biquad_2", "a1");
constexpr CoefficientPair kCabinetA2 = pairAt("biquad_2", "a2");
constexpr AmpSvfIndex kComb = ampSvf("svf2_2");
constexpr CoefficientPair kCombNow = pairAt("fir_1", "gain");
constexpr CoefficientPair kCombOld = pairAt("fir_1", "gain2");
constexpr int16_t kDirect = at("mix_2", "gain");
constexpr int16_t kAmplified = at("mix_2", "gain2");
constexpr ShelfPairIndex kShelf = shelfPairIndex(kNames, "shelfPair_1");
constexpr int16_t kGainLeft = at("gain_4", "gain");
constexpr int16_t kGainRight = at("gain_5", "gain");

int32_t firstOrder(const CoefficientBlock& b, const Iir1Index& k, int32_t x, int32_t xPrev, int32_t yPrev) {
    return sat(q7(b, k.b0, x) + q7(b, k.b1, xPrev) + q7(b, k.a1, yPrev));
}

// The amplifier's state-variable section: returns the middle node c; s1 and s2 are its registers.
int32_t ampSection(const CoefficientBlock& b, const AmpSvfIndex& k, int32_t& s1, int32_t& s2, int32_t x) {
    s1 = sat(q5(b, k.unity, s1) + w15(b, k.k, s2));
    const int32_t c = sat(q7(b, k.gain3, s1) + q7(b, k.gain4, sat(q7(b, k.gain2, s2) + q5(b, k.gain, x))));
    s2 = sat(w15(b, k.k2, c) + q5(b, k.unity2, s2));
    return c;
}

// The drive and its level-dependent gain: the louder the driven signal, the lower its gain.
int32_t shape(const CoefficientBlock& b, int32_t i3) {
    int32_t g = i3;
    for (int16_t stage : kDrive) g = sat(q5(b, stage, g));
    return sat(q5(b, kShapedGain, shapeDrive(b, kShaper, g)));
}

}  // namespace

// The amplifier model from its input t to the comb output f.
int32_t DriveAmplifierProgram::amplify(const CoefficientBlock& b, int32_t t) {
    const int32_t i5 = sat(w15(b, kAmpB0, t) + w15(b, kAmpB1, ampIn_) + w15(b, kAmpA1, ampFilter_));
    const int32_t c = ampSection(b, kAmp, ampS1_, ampS2_, i5);
    const int32_t cabinet =
        sat(q7(b, kCabinetSide, ampS2_) + w13(b, kCabinetB0, c) + w13(b, kCabinetB1, ampNode_) +
            w15(b, kCabinetB2, ampNodePrev_) + w13(b, kCabinetA1, cabinet_) + w15(b, kCabinetA2, cabinetPrev_));
    const int32_t s1Prev = combS1_;
    ampSection(b, kComb, combS1_, combS2_, cabinet);
    // Two taps of svf2_2's s1: the new value and the one of 27 samples ago.
    int32_t& oldest = combHistory_[combNext_];
    const int32_t f = sat(w13(b, kCombNow, combS1_) + w15(b, kCombOld, oldest));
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

void DriveAmplifierProgram::process(int32_t out[2], const CoefficientBlock& b, DelayMemory&, uint64_t packedInput) {
    const int32_t r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
    const int32_t nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
    const int32_t x0 = sat(q7(b, kInputGain, sat(q7(b, kMixLeft, leftIn_) + q7(b, kMixRight, r))));

    const int32_t d = dcBlocker(b, kDcBlocker, integrator_, x0);
    const int32_t i1 = firstOrder(b, kPre1, d, dcOut_, pre1_);
    const int32_t i2 = firstOrder(b, kPre2, i1, pre1_, pre2_);
    const int32_t i3 = firstOrder(b, kPre3, i2, pre2_, pre3_);
    const int32_t a = shape(b, i3);
    const int32_t i4 = firstOrder(b, kPost, a, shaped_, post_);
    const int32_t q = sat(q7(b, kToneB0, i4) + q5(b, kToneB1, post_) + q7(b, kToneB2, postPrev_) +
                          q5(b, kToneA1, tone_) + q7(b, kToneA2, tonePrev_));
    const int32_t t = sat(q7(b, kPostDrive, q));
    const int32_t f = amplify(b, t);
    const int32_t m = sat(q5(b, kAmplified, f) + q5(b, kDirect, t));
    const int32_t y = shelfPair(b, kShelf, shelf_, m);

    out[0] = wrapperOutput(b, kWrapper.left, sat(q7(b, kGainLeft, y)));
    out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
    rightOut_ = sat(q7(b, kGainRight, y));

    leftIn_ = nextLeft;
    dcOut_ = d;
    pre1_ = i1;
    pre2_ = i2;
    pre3_ = i3;
    shaped_ = a;
    postPrev_ = post_;
    post_ = i4;
    tonePrev_ = tone_;
    tone_ = q;
}

bool DriveAmplifierProgram::isIdle(const DelayMemory&, uint64_t packedInput) const {
    int32_t any = leftIn_ | dcOut_ | integrator_ | pre1_ | pre2_ | pre3_ | shaped_ | post_ | postPrev_ | tone_ |
                  tonePrev_ | ampIn_ | ampFilter_ | ampS1_ | ampNode_ | ampNodePrev_ | ampS2_ | cabinet_ |
                  cabinetPrev_ | combS1_ | combS2_ | shelf_.x1 | shelf_.u1 | shelf_.y1 | rightOut_;
    for (int32_t v : combHistory_) any |= v;
    return packedInput == 0 && any == 0;
}

void DriveAmplifierProgram::processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) {
    out[0] = wrapperIdleOutput(b, kWrapper.left);
    out[1] = wrapperIdleOutput(b, kWrapper.right);
}

void DriveAmplifierProgram::reset() {
    *this = DriveAmplifierProgram{};
}

}  // namespace gs88::insertion_types::drive_amplifier
