/*
 * Computes a reverb from one mono signal: a filtered pre-delay feeds a diffuser, whose output
 * drives two recirculating loops side by side, and each output side adds four delay taps to its
 * dry input ahead of the shelves. The loops do not feed each other. All lines are ranges of
 * positions in one memory, and the delay of a tap is its position minus that of the line's write.
 * The step groups switch between six variants by moving these positions, so a variant change first
 * silences the signal and then lays the lines out again.
 */
#include "synth/gs88/insertion_types/type_0155_reverb.hpp"

#include "synth/gs88/insertion_types/allpass_diffuser.hpp"
#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_0155_Reverb {
namespace {

using namespace gs88::descriptor;

// b0 is 0x5583 = 21891 and a1 is 0x2A7B = 10875, together 32766 of 32768, so slow signals pass at
// almost full level and only faster ones are lowered. The direct path, coefficient, starts at 0.
#define GS88_DAMPING(iir)                                                                                   \
    coef(iir ".a1", 0x2A), coef(iir ".a1Low", 0x7B), coef(iir ".coefficient", 0x00), coef(iir ".b0", 0x55), \
        coef(iir ".b0Low", 0x83)
// A loop's input node and its two allpasses.
#define GS88_LOOP(node, ap1, mix, ap2)                                                                           \
    coef(node ".gain2", 0x59), coef(node ".gain2Low", 0xC3), coef(node ".gain3", 0xC0), coef(ap1 ".gain", 0x40), \
        coef(ap1 ".gain2", 0x20), coef(mix ".gain", 0x20), coef(mix ".gain2", 0xC0), coef(ap2 ".gain", 0x40),    \
        coef(ap2 ".gain2", 0x20)
#define GS88_TAP_SUM(mix, gain, side)                                                                      \
    coef(mix ".gain", 0x20), coef(mix ".gain2", 0x20), coef(mix ".gain3", 0x20), coef(mix ".gain4", 0x20), \
        coef(gain ".gain", 0x20), coef(side ".gain", 0x7F), coef(side ".gain2", 0x7F)

// These are the settings of variant 3, the default of P1: iir1_1 holds 0x7FFC = 32764 and 0, and
// gain_1 is 0x20 = 32, just as G5 sets them. Change them together with that group.
constexpr auto kCoefficients = withWrapper(std::array{coef("mix_1.gain", 0x40),
                                                      coef("mix_1.gain2", 0x40),
                                                      coef("dcBlocker_1.gain", 0x7F),
                                                      coef("dcBlocker_1.gainLow", 0xC0),
                                                      coef("dcBlocker_1.gain2", 0x20),
                                                      coef("dcBlocker_1.k", 0xFF),
                                                      coef("dcBlocker_1.kLow", 0x80),
                                                      coef("dcBlocker_1.unity", 0x20),
                                                      coef("iir1_1.b0", 0x7F),
                                                      coef("iir1_1.b0Low", 0xFC),
                                                      coef("iir1_1.a1", 0x00),
                                                      coef("iir1_1.a1Low", 0x00),
                                                      coef("gain_1.gain", 0x20),
                                                      coef("delayWrite_1.gain", 0x7F),
                                                      coef("mix_2.gain", 0xC0),
                                                      coef("mix_2.gain2", 0x7F),
                                                      coef("mix_3.gain", 0x40),
                                                      coef("mix_3.gain2", 0x20),
                                                      coef("mix_3.gain3", 0xC0),
                                                      coef("mix_4.gain", 0x40),
                                                      coef("mix_4.gain2", 0x20),
                                                      coef("mix_4.gain3", 0xC0),
                                                      coef("mix_5.gain", 0x40),
                                                      coef("mix_5.gain2", 0x20),
                                                      coef("mix_5.gain3", 0x00),
                                                      coef("mix_6.gain", 0x00),
                                                      coef("mix_6.gain2", 0x20),
                                                      coef("mix_7.gain", 0x20),
                                                      GS88_DAMPING("iir1_2"),
                                                      GS88_LOOP("mix_7", "delayWrite_7", "mix_8", "delayWrite_9"),
                                                      coef("mix_9.gain", 0x20),
                                                      GS88_DAMPING("iir1_3"),
                                                      GS88_LOOP("mix_9", "delayWrite_11", "mix_10", "delayWrite_13"),
                                                      GS88_TAP_SUM("mix_11", "gain_2", "mix_12"),
                                                      GS88_TAP_SUM("mix_13", "gain_3", "mix_14"),
                                                      GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_1"),
                                                      GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_2")});

#undef GS88_TAP_SUM
#undef GS88_LOOP
#undef GS88_DAMPING

// The layout of variants 2 and 3; the pre-delay line is written at 24576.
constexpr std::array<DelayOffsetEntry, 34> kDelayOffsets = {
    {{"delayWrite_1.writePosition", 24576},  {"delayTap_1.tapPosition", 917},
     {"delayTap_2.tapPosition", 26944},      {"delayWrite_2.writePosition", 0},
     {"delayTap_3.tapPosition", 1295},       {"delayWrite_3.writePosition", 918},
     {"delayTap_4.tapPosition", 1406},       {"delayWrite_4.writePosition", 1296},
     {"delayTap_5.tapPosition", 1483},       {"delayWrite_5.writePosition", 1407},
     {"delayTap_6.tapPosition", 7217},       {"delayTap_7.tapPosition", 2149},
     {"delayWrite_6.writePosition", 1484},   {"delayWrite_7.writePosition", 2150},
     {"delayTap_8.tapPosition", 4063},       {"delayTap_9.tapPosition", 4877},
     {"delayWrite_8.writePosition", 4064},   {"delayWrite_9.writePosition", 4878},
     {"delayTap_10.tapPosition", 13128},     {"delayTap_11.tapPosition", 7960},
     {"delayWrite_10.writePosition", 7218},  {"delayWrite_11.writePosition", 7961},
     {"delayTap_12.tapPosition", 10097},     {"delayTap_13.tapPosition", 10879},
     {"delayWrite_12.writePosition", 10098}, {"delayWrite_13.writePosition", 10880},
     {"delayTap_14.tapPosition", 2627},      {"delayTap_15.tapPosition", 5462},
     {"delayTap_16.tapPosition", 8494},      {"delayTap_17.tapPosition", 11441},
     {"delayTap_18.tapPosition", 3699},      {"delayTap_19.tapPosition", 6772},
     {"delayTap_20.tapPosition", 9690},      {"delayTap_21.tapPosition", 12700}}};

consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}
// The position offset of a block: a tap's tapPosition or a write's writePosition.
consteval int16_t offsetOf(std::string_view block) {
    return delayOffsetIndex(kDelayOffsets, block,
                            block.starts_with("delayTap") ? std::string_view("tapPosition") : "writePosition");
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
// This type names the blocker's input pair gain and its state weight gain2.
constexpr DcBlockerIndex kDc = {at("dcBlocker_1", "gain2"), pairAt("dcBlocker_1", "gain"), at("dcBlocker_1", "unity"),
                                pairAt("dcBlocker_1", "k")};
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kCoefficients, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kCoefficients, "shelfPair_2");

constexpr AllpassDiffuserIndex kDiffuser = allpassDiffuserIndex(kCoefficients, kDelayOffsets);

// A recirculating loop: input node with damping and feedback, allpass, delay, allpass, delay.
struct LoopIndex {
    // end is the tap that closes the loop; the other three are the delay of the first allpass, the
    // long line after it, and the delay of the second allpass.
    int16_t end, allpassTap, secondTap, outputTap;
    CoefficientPair dampingB0, dampingA1;
    int16_t dampingDirect;
    CoefficientPair feedback;
    int16_t nodeAllpass, nodeInput, nodeWrite;
    int16_t firstOlder, firstNew, firstWrite;
    // secondNew weighs the second allpass's own delay tap, and secondOlder the signal arriving
    // from the long line.
    int16_t secondNew, secondOlder, secondWrite;
    int16_t outputOlder, outputNew, outputWrite;
};

struct LoopNames {
    const char *end, *allpassTap, *secondTap, *outputTap, *damping, *node, *firstAllpass, *mix, *secondAllpass;
    const char *nodeWrite, *firstWrite, *secondWrite, *outputWrite;
};

// The braces fill LoopIndex by position, so this list must keep the order of its fields. Many
// neighbours are plain int16_t, and swapping two of them would still compile.
consteval LoopIndex loopIndex(const LoopNames& n) {
    return {offsetOf(n.end),
            offsetOf(n.allpassTap),
            offsetOf(n.secondTap),
            offsetOf(n.outputTap),
            pairAt(n.damping, "b0"),
            pairAt(n.damping, "a1"),
            at(n.damping, "coefficient"),
            pairAt(n.node, "gain2"),
            at(n.node, "gain3"),
            at(n.node, "gain"),
            offsetOf(n.nodeWrite),
            at(n.firstAllpass, "gain2"),
            at(n.firstAllpass, "gain"),
            offsetOf(n.firstWrite),
            at(n.mix, "gain2"),
            at(n.mix, "gain"),
            offsetOf(n.secondWrite),
            at(n.secondAllpass, "gain2"),
            at(n.secondAllpass, "gain"),
            offsetOf(n.outputWrite)};
}

// delayWrite_7 and delayWrite_9 appear twice, once as holders of allpass gains and once as write
// positions. In the layout of variants 2 and 3 the four delays are 665, 1913, 813 and 2339
// samples, 5730 for one round.
constexpr LoopIndex kLoopA =
    loopIndex({"delayTap_6", "delayTap_7", "delayTap_8", "delayTap_9", "iir1_2", "mix_7", "delayWrite_7", "mix_8",
               "delayWrite_9", "delayWrite_6", "delayWrite_7", "delayWrite_8", "delayWrite_9"});
// In the same layout these delays are 742, 2136, 781 and 2248, 5907 for one round; the unequal
// lengths keep the echoes of the two loops from falling together.
constexpr LoopIndex kLoopB =
    loopIndex({"delayTap_10", "delayTap_11", "delayTap_12", "delayTap_13", "iir1_3", "mix_9", "delayWrite_11", "mix_10",
               "delayWrite_13", "delayWrite_10", "delayWrite_11", "delayWrite_12", "delayWrite_13"});

// The offset comes from the block at call time, not from kDelayOffsets, so taps follow the moves
// made by the step groups.
Signal24 tap(const CoefficientBlock& b, const DelayMemory& memory, int16_t offset) {
    return delayRead(memory, delayOffset(b, offset));
}

// One sample of a loop fed with the diffuser output x; damped is the damping filter's register. The loop's
// indices are a template argument so that they are constants in the code.
template <const LoopIndex& k, class Context>
[[gnu::always_inline]] inline void runLoop(const CoefficientBlock& b, DelayMemory& memory, int32_t x, int32_t& damped) {
    const Signal24 end = tap(b, memory, k.end);
    const Signal24 older = tap(b, memory, k.allpassTap);
    // For slow signals the default gain is 21891 / (32768 - 10875), almost exactly one, so their
    // decay is left to the allpasses' surroundings: the feedback pair 0x59C3 = 22979, about 0.70
    // per round.
    damped = sat(w15(b, k.dampingB0, end) + q7(b, k.dampingDirect, end) + w15(b, k.dampingA1, damped));
    // The first allpass: the node takes -0.5 of the line's older value (0xC0 is -64/128), and the
    // write to firstWrite sends that value on with +0.5 of the node. The two gains must stay equal
    // in size and opposite in sign, or the stage would colour the sound instead of only spreading
    // it in time.
    const Signal24 node = sat(w15(b, k.feedback, damped) + q7(b, k.nodeAllpass, older) + q5(b, k.nodeInput, x));
    delayWrite<Context>(memory, delayOffset(b, k.nodeWrite), node);
    delayWrite<Context>(memory, delayOffset(b, k.firstWrite),
                        sat(q5(b, k.firstOlder, older) + q7(b, k.firstNew, node)));
    // This must be read before w is written. In kLayout45 delayTap_8 and delayWrite_8 share
    // position 4963, so writing first would return the new value and skip the long line's delay.
    const Signal24 second = tap(b, memory, k.secondTap);
    const Signal24 output = tap(b, memory, k.outputTap);
    // The second allpass has the same form: second is its input, output its delayed value at -0.5,
    // and w enters its line. Its result goes into the last line, which the end tap reads for the
    // next round.
    const Signal24 w = sat(q7(b, k.secondNew, output) + q5(b, k.secondOlder, second));
    delayWrite<Context>(memory, delayOffset(b, k.secondWrite), w);
    delayWrite<Context>(memory, delayOffset(b, k.outputWrite),
                        sat(q5(b, k.outputOlder, output) + q7(b, k.outputNew, w)));
}

struct TapSumIndex {
    std::array<int16_t, 4> taps, gains;
    int16_t wetGain, dry, wet;
};

consteval TapSumIndex tapSum(std::array<const char*, 4> taps, const char* mix, const char* gain, const char* side) {
    return {{offsetOf(taps[0]), offsetOf(taps[1]), offsetOf(taps[2]), offsetOf(taps[3])},
            {at(mix, "gain"), at(mix, "gain2"), at(mix, "gain3"), at(mix, "gain4")},
            at(gain, "gain"),
            at(side, "gain"),
            at(side, "gain2")};
}

// In the layout of variants 2 and 3 each side takes one tap from each of the four long lines, two
// per loop: the left at 477, 584, 533 and 561 samples, the right at 1549, 1894, 1729 and 1820. The
// different depths make the sides differ although both come from one mono signal.
constexpr TapSumIndex kLeftTaps =
    tapSum({"delayTap_14", "delayTap_15", "delayTap_16", "delayTap_17"}, "mix_11", "gain_2", "mix_12");
constexpr TapSumIndex kRightTaps =
    tapSum({"delayTap_18", "delayTap_19", "delayTap_20", "delayTap_21"}, "mix_13", "gain_3", "mix_14");

// A side's dry/wet sum from its four output taps, read after every write.
template <const TapSumIndex& k>
Signal24 sideSum(const CoefficientBlock& b, const DelayMemory& memory, int32_t dry) {
    // The taps are summed in 64 bits and limited after the last one, so a partial sum above full
    // scale is not clipped if later taps bring it back.
    int64_t sum = 0;
    for (size_t i = 0; i < k.taps.size(); ++i) sum += q5(b, k.gains[i], tap(b, memory, k.taps[i]));
    return sat(q7(b, k.dry, dry) + q7(b, k.wet, sat(q5(b, k.wetGain, sat(sum)))));
}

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
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        // The left input of the sample before is paired with the current right one. Left is held
        // at its input and right at its output in rightShelf_.y1, so both sides leave one sample
        // late.
        writePreDelay<Context>(b, memory, sat(q7(b, at("mix_1", "gain"), leftIn_) + q7(b, at("mix_1", "gain2"), r)));
        const DiffuserOutput d = diffuse<Context>(b, memory, kDiffuser);
        // mix_6.gain is 0 in every variant, as kAllpass shows, so x is the diffuser's tap at
        // 32/32.
        const Signal24 x = sat(q7(b, at("mix_6", "gain"), d.written) + q5(b, at("mix_6", "gain2"), d.tap));
        runLoop<kLoopA, Context>(b, memory, x, dampedA_);
        runLoop<kLoopB, Context>(b, memory, x, dampedB_);
        out[0] = wrapperOutput(b, kWrapper.left,
                               shelfPair(b, kLeftShelf, leftShelf_, sideSum<kLeftTaps>(b, memory, leftIn_)));
        out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
        shelfPair(b, kRightShelf, rightShelf_, sideSum<kRightTaps>(b, memory, r));
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        // The registers alone cannot show silence, since a tail may still sit in the delay lines;
        // nonZeroCount covers those.
        const int32_t any = leftIn_ | integrator_ | filtered_ | dampedA_ | dampedB_ | leftShelf_.x1 | leftShelf_.u1 |
                            leftShelf_.y1 | rightShelf_.x1 | rightShelf_.u1 | rightShelf_.y1;
        return packedInput == 0 && any == 0 && memory.nonZeroCount == 0;
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        writeIdleOutputs(out, b, kWrapper);
    }

    void reset() override { *this = Program{}; }

private:
    // DC blocker, input filter, then the pre-delay line; the last product is stored unsaturated.
    template <class Context>
    void writePreDelay(const CoefficientBlock& b, DelayMemory& memory, int32_t mono) {
        const Signal24 blocked = dcBlocker(b, kDc, integrator_, mono);
        filtered_ = sat(w15(b, pairAt("iir1_1", "b0"), blocked) + w15(b, pairAt("iir1_1", "a1"), filtered_));
        // gain_1 is the input level: 32/128 in variants 2 and 3, 16/128 in the others. It sits
        // ahead of the pre-delay line, so closing it stops new sound while the lines still play
        // out.
        const Signal24 level =
            unsaturatedQ7(coef(b, at("delayWrite_1", "gain")), sat(q7(b, at("gain_1", "gain"), filtered_)));
        delayWrite<Context>(memory, delayOffset(b, offsetOf("delayWrite_1")), level);
    }

    int32_t integrator_ = 0;
    int32_t filtered_ = 0;
    int32_t dampedA_ = 0;
    int32_t dampedB_ = 0;
    ShelfPairState leftShelf_;
    ShelfPairState rightShelf_;  // y1 is the right output of the next sample
    int32_t leftIn_ = 0;
};

// The offsets every layout sets, in the order the groups set them.
constexpr std::array<const char*, 32> kLayoutOrder = {
    "delayWrite_2",  "delayTap_1",    "delayWrite_3", "delayTap_3",   "delayWrite_4", "delayTap_4",    "delayWrite_5",
    "delayTap_5",    "delayWrite_6",  "delayTap_7",   "delayWrite_7", "delayTap_14",  "delayTap_18",   "delayTap_8",
    "delayWrite_8",  "delayTap_9",    "delayWrite_9", "delayTap_15",  "delayTap_19",  "delayTap_6",    "delayWrite_10",
    "delayTap_11",   "delayWrite_11", "delayTap_16",  "delayTap_20",  "delayTap_12",  "delayWrite_12", "delayTap_13",
    "delayWrite_13", "delayTap_17",   "delayTap_21",  "delayTap_10"};

using Layout = std::array<int, 32>;  // values in kLayoutOrder

// Delays are differences: delayWrite_6 at 708 and delayTap_7 at 953 give 245 samples. One round of
// loop A is 245 + 826 + 505 + 1694 = 3270 and of loop B 3190, the shortest loops of the three
// layouts.
constexpr Layout kLayout01 = {0,    323,  324,  562,  563,  705,  706,  707,  708,  953,  954,
                              705,  705,  1780, 1781, 2286, 2287, 3228, 2569, 3981, 3982, 4248,
                              4249, 4398, 4745, 5143, 5144, 5610, 5611, 5871, 6479, 7175};
// These equal the matching entries of kDelayOffsets and must be kept in step with them, since a
// change to variant 2 or 3 writes this list over those positions. delayWrite_1 and delayTap_2 are
// not part of a layout: the pre-delay is set by its own steps.
constexpr Layout kLayout23 = {0,    917,  918,  1295,  1296,  1406,  1407,  1483,  1484,  2149, 2150,
                              2627, 3699, 4063, 4064,  4877,  4878,  5462,  6772,  7217,  7218, 7960,
                              7961, 8494, 9690, 10097, 10098, 10879, 10880, 11441, 12700, 13128};
// The longest loops, 6502 samples in A and 7073 in B. The highest position is 16383, which stays
// clear of the pre-delay line written at 24576.
constexpr Layout kLayout45 = {0,     523,   524,   863,   864,   1080,  1081,  2432,  2433,  3426, 3427,
                              4533,  5168,  4963,  4963,  5598,  5599,  7913,  8568,  8937,  8938, 10166,
                              10167, 13893, 16065, 13115, 13116, 14661, 14662, 16383, 15645, 16014};

// The line number of "delayWrite_n", or 0 for a tap.
consteval int lineNumber(std::string_view block) {
    // The prefix has 11 characters, and the rest is read as decimal digits, so "delayWrite_13"
    // gives 1, then 13.
    if (!block.starts_with("delayWrite_")) return 0;
    int n = 0;
    for (const char c : block.substr(11)) n = 10 * n + (c - '0');
    return n;
}

// G0 collapses the lines: writes spread 1365 apart, every tap at 24577.
consteval Layout collapsedLayout() {
    Layout l{};
    for (size_t i = 0; i < l.size(); ++i) {
        const int line = lineNumber(kLayoutOrder[i]);
        // delayWrite_2 lands at 0 and delayWrite_13 at 1365 * 11 = 15015, so the twelve writes
        // need about 1365 samples to overwrite the area between them. The taps sit one past the
        // pre-delay's write at 24576 and read what it stored a sample earlier, which is silence
        // once gain_1 is closed, so the old tail does not come back into the lines.
        l[i] = line > 0 ? 1365 * (line - 2) : 24577;
    }
    return l;
}

consteval std::array<CoefficientStep, 32> layoutSteps(const Layout& values) {
    std::array<CoefficientStep, 32> steps{};
    for (size_t i = 0; i < steps.size(); ++i) steps[i] = setDelayOffset(offsetOf(kLayoutOrder[i]), values[i]);
    return steps;
}

// The diffuser's and loops' allpass coefficients, in the order the groups move them, with every variant's value.
struct AllpassByte {
    const char* instance;
    const char* member;
    int value;
};
// Neighbouring entries form pairs for one stage: 0xC0 is -0.5 and 64 is +0.5, while the fourth
// pair is 0 and 0. The values repeat those in kCoefficients and must change with them.
constexpr std::array<AllpassByte, 16> kAllpass = {{{"mix_2", "gain", 0xC0},
                                                   {"mix_3", "gain", 64},
                                                   {"mix_3", "gain3", 0xC0},
                                                   {"mix_4", "gain", 64},
                                                   {"mix_4", "gain3", 0xC0},
                                                   {"mix_5", "gain", 64},
                                                   {"mix_5", "gain3", 0},
                                                   {"mix_6", "gain", 0},
                                                   {"mix_7", "gain3", 0xC0},
                                                   {"delayWrite_7", "gain", 64},
                                                   {"mix_8", "gain2", 0xC0},
                                                   {"delayWrite_9", "gain", 64},
                                                   {"mix_9", "gain3", 0xC0},
                                                   {"delayWrite_11", "gain", 64},
                                                   {"mix_10", "gain2", 0xC0},
                                                   {"delayWrite_13", "gain", 64}}};

// One list serves both directions, so whatever G0 closes is opened again by the variant's group.
consteval std::array<CoefficientStep, 16> allpassSteps(bool toZero) {
    std::array<CoefficientStep, 16> steps{};
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i] = rampTo(at(kAllpass[i].instance, kAllpass[i].member), toZero ? 0 : kAllpass[i].value);
    }
    return steps;
}

// Index 0 is the input level, 1 and 2 are the wet gains of left and right; the steps below rely on
// this order.
constexpr std::array<int16_t, 3> kGains = {at("gain_1", "gain"), at("gain_2", "gain"), at("gain_3", "gain")};

// A variant: input filter, allpasses, layout, the pre-delay again, and the input level.
consteval auto variantSteps(int b0, int a1, const Layout& layout, int inputLevel) {
    return join(group(ramp16To(pairAt("iir1_1", "b0"), b0), ramp16To(pairAt("iir1_1", "a1"), a1)), allpassSteps(false),
                layoutSteps(layout), group(loadAndCall(P(2), 2), copyRegister(P(1), V), rampTo(kGains[0], inputLevel)));
}

// The input and both wet gains are closed first and given time, since a moved tap jumps to
// unrelated samples and would click. Then the filter and allpass gains go to 0, the lines are
// collapsed, and the second row of waits gives silence time to fill them. switchOver picks the
// variant's group by P1; the wet gains open to 32 after it, when the new layout is in place.
constexpr auto kVariantChange =
    join(group(rampTo(kGains[0], 0), rampTo(kGains[1], 0), rampTo(kGains[2], 0), waitTicks(2), waitTicks(2),
               waitTicks(2), waitTicks(2), waitTicks(2), setDelayOffset(offsetOf("delayTap_2"), 24577),
               ramp16To(pairAt("iir1_1", "b0"), 0), ramp16To(pairAt("iir1_1", "a1"), 0)),
         allpassSteps(true), group(rampTo(kGains[0], 0)), layoutSteps(collapsedLayout()),
         group(waitTicks(2), waitTicks(2), waitTicks(2), waitTicks(2), waitTicks(2), waitTicks(2),
               switchOver(P(1), P(1), 0, 6), rampTo(kGains[1], 32), rampTo(kGains[2], 32)));

constexpr std::array kShelves = {kLeftShelf, kRightShelf};
constexpr std::array<CoefficientPair, 2> kFeedback = {pairAt("mix_7", "gain2"), pairAt("mix_9", "gain2")};

// Groups are known by index, so kVariantGroups, kParameters and the loadAndCall numbers depend on
// this order, as does the 13 in G12, the level group. G2 closes mix_2.gain2 while the tap jumps to
// 24576 plus the table value. G9 takes both feedbacks to 0 before it moves b0 and a1: with a1
// still 10875, a b0 of 32764 would raise slow signals by 32764 / 21893, about 1.5, and the loop
// could grow. Running G8 with P3 then restores the feedback.
constexpr auto kSteps = stepProgram(
    kVariantChange,                             // G0: P1
    variantSteps(12516, 20248, kLayout01, 16),  // G1: variant 0
    std::array{rampTo(at("mix_2", "gain2"), 0), plus(setDelayOffsetFromTable(offsetOf("delayTap_2"), 212), 24576),
               rampTo(at("mix_2", "gain2"), 127)},                                       // G2: P2 pre-delay
    variantSteps(32764, 0, kLayout01, 16),                                               // G3: variant 1
    variantSteps(12516, 20248, kLayout23, 32),                                           // G4: variant 2
    variantSteps(32764, 0, kLayout23, 32),                                               // G5: variant 3
    variantSteps(14776, 17988, kLayout45, 16),                                           // G6: variant 4
    variantSteps(32764, 0, kLayout45, 16),                                               // G7: variant 5
    std::array{ramp16FromTable(kFeedback[0], 185), ramp16FromTable(kFeedback[1], 185)},  // G8: P3 feedback
    std::array{ramp16To(kFeedback[0], 0), ramp16To(kFeedback[1], 0), ramp16FromTable(kLoopA.dampingB0, 192),
               ramp16FromTable(kLoopB.dampingB0, 192), ramp16FromTable(kLoopA.dampingA1, 191),
               ramp16FromTable(kLoopB.dampingA1, 191), loadAndCall(P(3), 8)},  // G9: P4 damping
    balanceSteps(kCoefficients, "mix_12", "mix_14"),                           // G10: P16
    lowGainSteps(kShelves),                                                    // G11: P17
    highGainSteps(kWrapper, kShelves, 13),                                     // G12: P18
    levelSteps(kWrapper));                                                     // G13: P20

// Indexed by P1: 0 gives G1, 1 gives G3, and the default 3 gives G5. G2 is skipped because it is
// the pre-delay. The list needs one entry for each value in P1's range of 0 to 5.
constexpr std::array<int32_t, 6> kVariantGroups = {1, 3, 4, 5, 6, 7};

constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 5, 3, 0)}, NumberedParameter{2, parameter(0, 127, 112, 2)},
               NumberedParameter{3, parameter(0, 127, 120, 8)}, NumberedParameter{4, parameter(0, 127, 104, 9)},
               NumberedParameter{16, parameter(0, 127, 64, 10)}, NumberedParameter{17, parameter(0, 127, 64, 11)},
               NumberedParameter{18, parameter(0, 127, 64, 12)}, NumberedParameter{20, parameter(0, 127, 127, 13)}});

}  // namespace

// Unlike most types the wrapper takes the input at 127 and gives the output at 32.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x55, "Reverb", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups,
             kVariantGroups, -1, &Program::create, {127, 32});

}  // namespace gs88::insertion_types::type_0155_Reverb
