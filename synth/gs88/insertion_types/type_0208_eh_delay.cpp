/*
 * Gives each channel its own enhancer, then sums both onto one delay line whose single tap is
 * mixed into each side and returned to the line as feedback. The tap's signal is kept for one
 * call, so it reaches the line again on the next sample. Each side ends in a shelf pair and the
 * wrapper's output. The step groups change coefficients and the tap position when a parameter
 * moves, and the program reads them on each sample. The descriptor ties tables, steps, parameters
 * and the program's factory together.
 */
#include "synth/gs88/insertion_types/type_0208_eh_delay.hpp"

#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/enhancer_section.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_0208_EH_Delay {
namespace {

using namespace gs88::descriptor;

// Lists one enhancer's entries, so that left and right share their values and differ in names
// alone. The names are built by joining string literals, so the arguments must be literals.
#define GS88_ENHANCER(gain, dc, pre, drive, post, mix)                                                        \
    coef(gain ".gain", 127), GS88_DC_BLOCKER_ENTRIES(dc), coef(pre ".b0", 73), coef(pre ".b1", -73),          \
        coef(pre ".a1", 18), coef(drive ".gain", 64), coef(drive ".gain2", -128), coef(drive ".gain3", -128), \
        coef(drive ".gain4", 16), coef(post ".a1", 6), coef(post ".b1", -67), coef(post ".b0", 67),           \
        coef(mix ".gain", 32), coef(mix ".gain2", 127)

constexpr auto kCoefficients =
    withWrapper(std::array{GS88_ENHANCER("gain_1", "dcBlocker_1", "iir1_1", "gainChain_1", "iir1_2", "mix_1"),
                           GS88_ENHANCER("gain_2", "dcBlocker_2", "iir1_3", "gainChain_2", "iir1_4", "mix_2"),
                           coef("mix_3.gain", 32),
                           coef("mix_3.gain2", 32),
                           coef("mix_4.gain", 0),
                           coef("mix_4.gain2", 127),
                           GS88_DC_BLOCKER_ENTRIES("dcBlocker_3"),
                           coef("delayWrite_1.gain", 32),
                           coef("inert.cell1", 0),
                           coef("inert.cell2", 0),
                           coef("gainChain_3.coefficient", 0),
                           coef("gainChain_3.gain", 127),
                           coef("gainChain_3.gainLow", 255),
                           coef("gainChain_3.gain2", 32),
                           coef("mix_5.gain", 127),
                           coef("mix_5.gain2", 64),
                           GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_1"),
                           coef("mix_6.gain", 127),
                           coef("mix_6.gain2", 64),
                           GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_2")});

#undef GS88_ENHANCER

// The write sits at 0; parameter 6 puts the tap at the delay time.
constexpr std::array<DelayOffsetEntry, 2> kDelayOffsets = {
    {{"delayWrite_1.writePosition", 0}, {"delayTap_1.tapPosition", 8000}}};

consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
// Stands for a gain kept in two cells, such as gainChain_3.gain with gainLow, which w15 and
// ramp16FromTable take as one.
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}
// Indexes the delay offsets, a table apart from the coefficients: the result belongs in
// delayOffset, not in q7 or q5.
consteval int16_t offsetAt(const char* instance, const char* member) {
    return delayOffsetIndex(kDelayOffsets, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr EnhancerIndex kLeftEnhancer =
    enhancerIndex(kCoefficients, "gain_1", "dcBlocker_1", "iir1_1", "gainChain_1", "iir1_2", "mix_1");
constexpr EnhancerIndex kRightEnhancer =
    enhancerIndex(kCoefficients, "gain_2", "dcBlocker_2", "iir1_3", "gainChain_2", "iir1_4", "mix_2");
constexpr DcBlockerIndex kLineDc = dcBlockerIndex(kCoefficients, "dcBlocker_3");
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kCoefficients, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kCoefficients, "shelfPair_2");

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        // The left sample is stored for the next call and the right one used now; out[1] makes up
        // for it by sending the right shelf's previous result, so both sides lag by one call.
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        const Signal24 nl = left_.run(b, kLeftEnhancer, leftIn_, true);
        // The right enhancer's input gain enters its DC blocker unsaturated.
        const Signal24 nr = right_.run(b, kRightEnhancer, r, false);
        const Signal24 t = sat(q7(b, at("mix_3", "gain"), nl) + q7(b, at("mix_3", "gain2"), nr));
        const Signal24 v = sat(q7(b, at("mix_4", "gain"), feedback_) + q7(b, at("mix_4", "gain2"), t));
        const Signal24 z = dcBlocker(b, kLineDc, lineIntegrator_, v);
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_1", "writePosition")),
                            sat(q5(b, at("delayWrite_1", "gain"), z)));
        // The delay time is the tap's distance from the write: at first 8000 - 0 = 8000.
        const Signal24 e0 = delayRead(memory, delayOffset(b, offsetAt("delayTap_1", "tapPosition")));
        // The level pair that parameter 8 moves lies inside the loop, so a lower delay level also
        // makes the repeats fade faster. gain2 comes last and is the cell that the mute takes to
        // 0.
        feedback_ =
            sat(q5(b, at("gainChain_3", "gain2"),
                   sat(w15(b, pairAt("gainChain_3", "gain"), e0) + q7(b, at("gainChain_3", "coefficient"), e0))));
        const Signal24 left = sat(q7(b, at("mix_5", "gain"), nl) + q7(b, at("mix_5", "gain2"), feedback_));
        out[0] = wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, leftShelf_, left));
        // Read before the shelf below overwrites y1; swapped, the right side would come out one
        // call ahead of the left.
        out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
        shelfPair(b, kRightShelf, rightShelf_,
                  sat(q7(b, at("mix_6", "gain"), nr) + q7(b, at("mix_6", "gain2"), feedback_)));
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        // One register that is not zero makes the OR nonzero. The enhancers answer for their own
        // state, and the line must hold no sample that could still reach the tap.
        const int32_t any = leftIn_ | lineIntegrator_ | feedback_ | leftShelf_.x1 | leftShelf_.u1 | leftShelf_.y1 |
                            rightShelf_.x1 | rightShelf_.u1 | rightShelf_.y1;
        return packedInput == 0 && any == 0 && left_.isSilent() && right_.isSilent() && memory.nonZeroCount == 0;
    }

    // No free-running register: silence only writes the rounding offsets.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        writeIdleOutputs(out, b, kWrapper);
    }

    // There is no phase to keep, so the whole object is replaced; the delay memory is not cleared
    // by it.
    void reset() override { *this = Program{}; }

private:
    int32_t leftIn_ = 0;
    EnhancerSection left_;
    EnhancerSection right_;
    int32_t lineIntegrator_ = 0;  // dcBlocker_3's s
    int32_t feedback_ = 0;        // the previous gainChain_3 output
    ShelfPairState leftShelf_;
    ShelfPairState rightShelf_;  // y1 is the right output of the next call
};

constexpr std::array kShelves = {kLeftShelf, kRightShelf};

constexpr std::array<CoefficientStep, 2> muteSteps() {
    // The first cell silences the tap's signal, the second cuts the loop, so the tap can be moved
    // with both closed.
    return {rampTo(at("gainChain_3", "gain2"), 0), rampTo(at("mix_4", "gain"), 0)};
}

// Parameter 6 shows the order: call(3) mutes, the tap moves, loadAndCall(P(7), 4) runs g4 with
// parameter 7's value because g3 left the feedback gain at 0, and the tap's gain goes back to 32.
// Group numbers are positions, so a new group shifts the numbers in these calls, the 9 for the
// level group and those in kParameters.
constexpr auto kSteps = stepProgram(
    group(rampFromTable(at("gainChain_1", "gain"), 58), rampFromTable(at("gainChain_2", "gain"), 58)),  // g0: P1
    group(rampFromTable(at("mix_1", "gain2"), 217), rampFromTable(at("mix_2", "gain2"), 217)),          // g1: P2
    group(call(3), setDelayOffsetFromTable(offsetAt("delayTap_1", "tapPosition"), 190), loadAndCall(P(7), 4),
          rampTo(at("gainChain_3", "gain2"), 32)),   // g2: P6
    muteSteps(),                                     // g3
    group(rampFromTable(at("mix_4", "gain"), 214)),  // g4: P7
    group(ramp16FromTable(pairAt("gainChain_3", "gain"), 192),
          ramp16FromTable(at("inert", "cell1"), at("inert", "cell2"), 191)),  // g5: P8
    balanceSteps(kCoefficients, "mix_5", "mix_6"),                            // g6: P10
    lowGainSteps(kShelves),                                                   // g7: P17
    highGainSteps(kWrapper, kShelves, 9),                                     // g8: P18
    levelSteps(kWrapper));                                                    // g9: P20

// The last argument picks the group: parameter 6 starts at 111 and runs g2. Nothing here points to
// g3, which g2 calls.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 64, 0)}, NumberedParameter{2, parameter(0, 127, 127, 1)},
               NumberedParameter{6, parameter(0, 127, 111, 2)}, NumberedParameter{7, parameter(0, 127, 80, 4)},
               NumberedParameter{8, parameter(0, 127, 127, 5)}, NumberedParameter{10, parameter(0, 127, 48, 6)},
               NumberedParameter{17, parameter(0, 127, 64, 7)}, NumberedParameter{18, parameter(0, 127, 64, 8)},
               NumberedParameter{20, parameter(0, 127, 88, 9)}});

}  // namespace

// A constexpr variable at namespace scope is local to its file unless declared extern before; the
// included header does that, so other files can link to it.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x02, 0x08, "EH -> Delay", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups, {}, -1,
             &Program::create);

}  // namespace gs88::insertion_types::type_0208_EH_Delay
