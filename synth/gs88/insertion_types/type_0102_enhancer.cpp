/*
 * Runs the two channels through equal but separate chains: DC blocker, first-order high-pass,
 * saturating gain stages, a second high-pass, a mix with the DC-blocked input and a pair of
 * shelves. ChannelIndex locates a channel's coefficients and ChannelState holds its history, so
 * excite serves both sides. process calls excite once per side for each sample, and the step
 * groups at the end rewrite the coefficients that excite reads.
 */
#include "synth/gs88/insertion_types/type_0102_enhancer.hpp"

#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88::insertion_types::type_0102_Enhancer {
namespace {

using namespace gs88::descriptor;

#define GS88_ENHANCER_CHANNEL(dc, pre, drive, post, mix, shelf)                                                        \
    coef(dc ".gain", 32), coef(dc ".gain2", 127), coef(dc ".gain2Low", -64), coef(dc ".unity", 32), coef(dc ".k", -1), \
        coef(dc ".kLow", -128), coef(pre ".b0", 73), coef(pre ".b1", -73), coef(pre ".a1", 18),                        \
        coef(drive ".gain", 64), coef(drive ".gain2", -128), coef(drive ".gain3", -128), coef(drive ".gain4", 16),     \
        coef(post ".a1", 6), coef(post ".b1", -67), coef(post ".b0", 67), coef(mix ".gain", 32),                       \
        coef(mix ".gain2", 127), coef(shelf ".b1", -124), coef(shelf ".b1Low", -64), coef(shelf ".b0", 32),            \
        coef(shelf ".b0Low", 52), coef(shelf ".a1", 124), coef(shelf ".a1Low", 16), coef(shelf ".b12", 0),             \
        coef(shelf ".b12Low", 0), coef(shelf ".b02", 32), coef(shelf ".b02Low", 0), coef(shelf ".a12", 0),             \
        coef(shelf ".a12Low", 0)

constexpr auto kCoefficients = withWrapper(
    std::array{coef("gain_1.gain", 127),
               GS88_ENHANCER_CHANNEL("dcBlocker_1", "iir1_1", "gainChain_1", "iir1_2", "mix_1", "shelfPair_1"),
               coef("gain_2.gain", 127),
               GS88_ENHANCER_CHANNEL("dcBlocker_2", "iir1_3", "gainChain_2", "iir1_4", "mix_2", "shelfPair_2")});

#undef GS88_ENHANCER_CHANNEL

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);

struct Iir1Index {
    int16_t b0, b1, a1;
};

constexpr Iir1Index iir1Index(const char* instance) {
    return {coefficientIndex(kCoefficients, instance, "b0"), coefficientIndex(kCoefficients, instance, "b1"),
            coefficientIndex(kCoefficients, instance, "a1")};
}

struct ChannelIndex {
    int16_t inputGain;
    DcBlockerIndex dc;
    Iir1Index pre;
    // The stages run in this order. With the start values their gains are 64 / 32 = 2, -128 / 32 =
    // -4, -4 again and 16 / 128 = 1/8, so a quiet signal gains 4 in all and the two sign changes
    // cancel. A clipped signal leaves at about an eighth of full scale.
    int16_t drive, drive2, drive3, drive4;
    Iir1Index post;
    int16_t dry, wet;
    ShelfPairIndex shelf;
};

constexpr ChannelIndex channelIndex(const char* input, const char* dc, const char* pre, const char* drive,
                                    const char* post, const char* mix, const char* shelf) {
    auto at = [](const char* instance, const char* member) {
        return coefficientIndex(kCoefficients, instance, member);
    };
    // The values fill ChannelIndex by position. Neighbours such as drive2 and drive3 share a type,
    // so two swapped entries would compile and read the wrong coefficient.
    return {at(input, "gain"),
            dcBlockerIndex(kCoefficients, dc),
            iir1Index(pre),
            at(drive, "gain"),
            at(drive, "gain2"),
            at(drive, "gain3"),
            at(drive, "gain4"),
            iir1Index(post),
            at(mix, "gain"),
            at(mix, "gain2"),
            shelfPairIndex(kCoefficients, shelf)};
}

constexpr ChannelIndex kLeft =
    channelIndex("gain_1", "dcBlocker_1", "iir1_1", "gainChain_1", "iir1_2", "mix_1", "shelfPair_1");
constexpr ChannelIndex kRight =
    channelIndex("gain_2", "dcBlocker_2", "iir1_3", "gainChain_2", "iir1_4", "mix_2", "shelfPair_2");

struct ChannelState {
    int32_t dcOut = 0;       // high-passed input d
    int32_t integrator = 0;  // the DC blocker's s
    int32_t pre = 0;         // h, the first section's output
    int32_t driven = 0;      // g, the gain chain's output
    int32_t post = 0;        // e, the second section's output
    ShelfPairState shelf;    // x1 is the mix output

    // shelf.y1 counts too: on the right channel it is the sample still waiting to be sent.
    bool isSilent() const { return (dcOut | integrator | pre | driven | post | shelf.x1 | shelf.u1 | shelf.y1) == 0; }
};

// One channel from its input x to the shelf output.
Signal24 excite(const CoefficientBlock& b, const ChannelIndex& k, ChannelState& s, int32_t x) {
    const Signal24 d = dcBlocker(b, k.dc, s.integrator, x);
    // s.dcOut still holds the last call's d. With b0 at 73 and b1 at -73 a constant d cancels, 73d
    // - 73d = 0, so only changes pass.
    const Signal24 h = sat(q7(b, k.pre.a1, s.pre) + q7(b, k.pre.b1, s.dcOut) + q7(b, k.pre.b0, d));
    // Three saturating stages at scale 4 and one at unit scale: the exciter's distortion.
    const Signal24 g = sat(q7(b, k.drive4, sat(q5(b, k.drive3, sat(q5(b, k.drive2, sat(q5(b, k.drive, h))))))));
    // The pair 67 and -67 cancels in the same way and takes out a constant part that clipping may
    // have added to g.
    const Signal24 e = sat(q7(b, k.post.b0, g) + q7(b, k.post.b1, s.driven) + q7(b, k.post.a1, s.post));
    // The dry part is d, so the DC blocker stays in the path even at a wet level of 0; 32 at q5
    // scale is a gain of one.
    const Signal24 m = sat(q5(b, k.dry, d) + q7(b, k.wet, e));
    // Stored only now, because h needs the old dcOut and pre, and e the old driven and post.
    s.dcOut = d;
    s.pre = h;
    s.driven = g;
    s.post = e;
    return shelfPair(b, k.shelf, s.shelf, m);
}

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory&, uint64_t packedInput) override {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        out[0] = wrapperOutput(b, kWrapper.left, excite(b, kLeft, left_, sat(q7(b, kLeft.inputGain, leftIn_))));
        // The right shelf's previous output is the right output register.
        out[1] = wrapperOutput(b, kWrapper.right, right_.shelf.y1);
        // Must run after out[1] has been read, since it replaces y1. Otherwise the right side
        // would lose the one-sample delay that leftIn_ gives the left.
        excite(b, kRight, right_, sat(q7(b, kRight.inputGain, r)));
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory&, uint64_t packedInput) const override {
        return packedInput == 0 && leftIn_ == 0 && left_.isSilent() && right_.isSilent();
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        // No register advances here, which fits only the state isIdle asks for, with all of them
        // at zero.
        writeIdleOutputs(out, b, kWrapper);
    }

    void reset() override { *this = Program{}; }

private:
    int32_t leftIn_ = 0;
    ChannelState left_;
    ChannelState right_;
};

// The pointer to member lets one helper ramp any of the shelf's coefficient pairs. high and low
// form one value, so they go through a single step.
constexpr auto shelfStep(CoefficientPair ShelfPairIndex::*member, const ChannelIndex& channel, uint16_t table) {
    const CoefficientPair p = channel.shelf.*member;
    return ramp16FromTable(p.high, p.low, table);
}

// G3 mutes both output levels, loads the second shelf section and then hands over to G4. P20 has
// to be loaded before that call, because G4 looks up the level by the current value, which is
// still P18's. G2 changes the first section without muting.
constexpr auto kSteps = stepProgram(
    group(rampFromTable(kLeft.drive, 58), rampFromTable(kRight.drive, 58)),  // G0: P1 sensitivity
    group(rampFromTable(kLeft.wet, 217), rampFromTable(kRight.wet, 217)),    // G1: P2 mix level
    group(shelfStep(&ShelfPairIndex::b0, kLeft, 199), shelfStep(&ShelfPairIndex::b0, kRight, 199),
          shelfStep(&ShelfPairIndex::b1, kLeft, 203), shelfStep(&ShelfPairIndex::b1, kRight, 203),
          shelfStep(&ShelfPairIndex::a1, kLeft, 195), shelfStep(&ShelfPairIndex::a1, kRight, 195)),  // G2: P17
    group(rampTo(kWrapper.right.level, 0), rampTo(kWrapper.left.level, 0), shelfStep(&ShelfPairIndex::b02, kLeft, 200),
          shelfStep(&ShelfPairIndex::b02, kRight, 200), shelfStep(&ShelfPairIndex::b12, kLeft, 204),
          shelfStep(&ShelfPairIndex::b12, kRight, 204), shelfStep(&ShelfPairIndex::a12, kLeft, 196),
          shelfStep(&ShelfPairIndex::a12, kRight, 196), loadAndCall(P(20), 4)),                 // G3: P18
    group(rampFromTable(kWrapper.right.level, 217), rampFromTable(kWrapper.left.level, 217)));  // G4: P20

constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 64, 0)}, NumberedParameter{2, parameter(0, 127, 127, 1)},
               NumberedParameter{17, parameter(0, 127, 67, 2)}, NumberedParameter{18, parameter(0, 127, 64, 3)},
               NumberedParameter{20, parameter(0, 127, 127, 4)}});

}  // namespace

// The header's extern declaration, included above, gives this object external linkage; a constexpr
// object at namespace scope is otherwise local to its file. The -1 means that no init group is
// run.
constexpr InsertionTypeDescriptor descriptor = describe(0x01, 0x02, "Enhancer", kCoefficients, {}, kParameters,
                                                        kSteps.steps, kSteps.groups, {}, -1, &Program::create);

}  // namespace gs88::insertion_types::type_0102_Enhancer
