/*
 * Drives the mono sum of the inputs into a delay line with a single tap, feeds the echo back and
 * adds it to both dry sides; an overdrive and a distortion type share the program. Indices come at
 * compile time from one name table, so table, program and steps must agree on names. Each call
 * writes the line with the previous echo mixed in, reads the tap and then forms the outputs. A
 * change of delay time or level runs a step group that mutes the echo and its return, makes the
 * change and restores both.
 */
#include "synth/gs88/insertion_types/type_0202_od_delay.hpp"

#include "synth/gs88/insertion_types/closing_steps.hpp"
#include "synth/gs88/insertion_types/drive_section.hpp"
#include "synth/gs88/insertion_types/drive_steps.hpp"
#include "synth/gs88/insertion_types/shared_graph_type.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types {
namespace {

using namespace gs88::descriptor;

// Only the drive entries depend on the arguments. The pair 127, 255 is 127 * 256 + 255 = 32767,
// just under unity for w15, and 32 is unity for q5, so the echo starts at almost full level until
// mix_5 and mix_6 halve it with 64.
constexpr auto coefficientTable(const DriveCharacter& drive, int postDrive) {
    return withWrapper(
        join(driveEntries(drive, postDrive), std::array{coef("gain_4.gain", 94),
                                                        coef("gain_5.gain", 94),
                                                        coef("mix_3.gain", 64),
                                                        coef("mix_3.gain2", 64),
                                                        coef("mix_4.gain", 0),
                                                        coef("mix_4.gain2", 127),
                                                        GS88_DC_BLOCKER_ENTRIES("dcBlocker_2"),
                                                        coef("delayWrite_1.gain", 32),
                                                        coef("inert.cell1", 0),
                                                        coef("inert.cell2", 0),
                                                        coef("gainChain_2.coefficient", 0),
                                                        coef("gainChain_2.gain", 127),
                                                        coef("gainChain_2.gainLow", 255),
                                                        coef("gainChain_2.gain2", 32),
                                                        coef("mix_5.gain", 127),
                                                        coef("mix_5.gain2", 64),
                                                        GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_1"),
                                                        coef("mix_6.gain", 127),
                                                        coef("mix_6.gain2", 64),
                                                        GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_2")}));
}

// The names and their order are the same in both types: the program computes its indices from this table.
constexpr auto kNames = coefficientTable(kOverdriveCharacter, 14);

// The delay time is the distance between the two offsets: the write stays at 16384, parameter 6 moves the tap.
constexpr std::array<DelayOffsetEntry, 2> kDelayOffsets = {
    {{"delayWrite_1.writePosition", 16384}, {"delayTap_1.tapPosition", 24384}}};

constexpr int16_t indexOf(const char* instance, const char* member) {
    return coefficientIndex(kNames, instance, member);
}
constexpr CoefficientPair pairOf(const char* instance, const char* member) {
    return pairIndex(kNames, instance, member);
}
consteval int16_t at(const char* instance, const char* member) {
    return indexOf(instance, member);
}
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairOf(instance, member);
}
// Searches the delay offset list, not the coefficient table; an index from at() would belong to
// the wrong list.
consteval int16_t offsetAt(const char* instance, const char* member) {
    return delayOffsetIndex(kDelayOffsets, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kNames);
constexpr DriveSectionIndex kDrive = driveSectionIndex(kNames);
constexpr DcBlockerIndex kLineDc = dcBlockerIndex(kNames, "dcBlocker_2");
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kNames, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kNames, "shelfPair_2");

// Holds the registers of one running effect, while the line and the coefficients come in with each
// call. That lets both types use the same class.
class GraphB : public DirectRunProgram<GraphB> {
public:
    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        // The right input is used at once, the filtered left input only in the next call through
        // leftIn_, which is why leftIn_ is replaced at the very end.
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        const Signal24 x = sat(q7(b, at("mix_1", "gain"), leftIn_) + q7(b, at("mix_1", "gain2"), r));
        const Signal24 m = drive_.run<kDrive>(b, sat(q7(b, at("gain_1", "gain"), x)));
        const Signal24 a = sat(q7(b, at("gain_4", "gain"), m));
        const Signal24 c = sat(q7(b, at("gain_5", "gain"), m));
        const Signal24 s = sat(q7(b, at("mix_3", "gain"), a) + q7(b, at("mix_3", "gain2"), c));
        // feedback_ is the echo of the previous call, so the loop is one sample longer than the
        // tap distance: with the initial distance of 24384 - 16384 = 8000, repeats come 8001 calls
        // apart.
        const Signal24 v = sat(q7(b, at("mix_4", "gain"), feedback_) + q7(b, at("mix_4", "gain2"), s));
        const Signal24 z = dcBlocker(b, kLineDc, lineIntegrator_, v);
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_1", "writePosition")),
                            sat(q5(b, at("delayWrite_1", "gain"), z)));
        const Signal24 e0 = delayRead(memory, delayOffset(b, offsetAt("delayTap_1", "tapPosition")));
        // The 16-bit level is applied first, then gain2. The result is both the wet signal of the
        // two outputs and the loop return, so parameter 8 changes the decay of the repeats as well
        // as the first echo, and gain2 at 0 silences both.
        feedback_ =
            sat(q5(b, at("gainChain_2", "gain2"),
                   sat(w15(b, pairAt("gainChain_2", "gain"), e0) + q7(b, at("gainChain_2", "coefficient"), e0))));
        const Signal24 left = sat(q7(b, at("mix_5", "gain"), a) + q7(b, at("mix_5", "gain2"), feedback_));
        out[0] = wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, leftShelf_, left));
        // Taken before the next line updates y1. The right output is one call late, just as the
        // left input is.
        out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
        shelfPair(b, kRightShelf, rightShelf_,
                  sat(q7(b, at("mix_6", "gain"), c) + q7(b, at("mix_6", "gain2"), feedback_)));
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        // The registers can all be zero while an echo is still travelling through the line, so the
        // line's count of non-zero cells has to reach zero as well.
        const int32_t any = leftIn_ | lineIntegrator_ | feedback_ | leftShelf_.x1 | leftShelf_.u1 | leftShelf_.y1 |
                            rightShelf_.x1 | rightShelf_.u1 | rightShelf_.y1;
        return packedInput == 0 && any == 0 && drive_.isSilent() && memory.nonZeroCount == 0;
    }

    // No free-running register: silence only writes the rounding offsets.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        writeIdleOutputs(out, b, kWrapper);
    }

    void reset() override { *this = GraphB{}; }

private:
    int32_t leftIn_ = 0;
    DriveSection drive_;
    int32_t lineIntegrator_ = 0;  // dcBlocker_2's s
    int32_t feedback_ = 0;        // the previous gainChain_2 output
    ShelfPairState leftShelf_;
    ShelfPairState rightShelf_;  // y1 is the right output of the next call
};

constexpr std::array kShelves = {kLeftShelf, kRightShelf};

// Delay changes mute the feedback and the delay's output gain around them.
constexpr std::array<CoefficientStep, 2> muteSteps() {
    // Runs as group 7. mix_4.gain2 is left alone, so the line keeps its contents and goes on
    // taking in the driven signal during the mute.
    return {rampTo(indexOf("gainChain_2", "gain2"), 0), rampTo(indexOf("mix_4", "gain"), 0)};
}
constexpr std::array<CoefficientStep, 2> restoreSteps() {
    // The feedback gain has no fixed value to return to, so parameter 7 is loaded again and group
    // 8 sets it from table 214. gain2 goes back to its initial 32.
    return {loadAndCall(P(7), 8), rampTo(indexOf("gainChain_2", "gain2"), 32)};
}

constexpr auto delaySteps(uint16_t postDriveTable) {
    // Groups are numbered by position, and call(7), the 8 in restoreSteps() and the 13 given to
    // highGainSteps() rely on it. Group 6 adds 16384 to the value from table 190 because the write
    // sits at that offset: a table value of 8000 puts the tap at 24384. Without the addition the
    // distance to the write would be wrong.
    return stepProgram(
        driveSelectSteps(kNames, 1, 2),           // g0: P1 drive
        driveRaiseSteps(kNames, postDriveTable),  // g1
        driveLowerSteps(kNames, postDriveTable),  // g2
        std::array{rampFromTable(indexOf("gain_4", "gain"), 188), rampFromTable(indexOf("gain_5", "gain"), 189)},  // g3
        amplifierSteps(kNames, 4, 5),   // g4: P3 amplifier
        amplifierBalanceSteps(kNames),  // g5: P4 amplifier switch
        join(group(call(7),
                   plus(setDelayOffsetFromTable(delayOffsetIndex(kDelayOffsets, "delayTap_1", "tapPosition"), 190),
                        16384)),
             restoreSteps()),                                 // g6: P6 delay time
        muteSteps(),                                          // g7
        group(rampFromTable(indexOf("mix_4", "gain"), 214)),  // g8: P7 feedback
        join(group(call(7), ramp16FromTable(pairOf("gainChain_2", "gain"), 192),
                   ramp16FromTable(indexOf("inert", "cell1"), indexOf("inert", "cell2"), 191)),
             restoreSteps()),  // g9: P8 delay level
        std::array{rampFromTable(indexOf("mix_5", "gain2"), 216), rampFromTable(indexOf("mix_6", "gain2"), 216),
                   rampFromTable(indexOf("mix_5", "gain"), 215), rampFromTable(indexOf("mix_6", "gain"), 215)},  // g10
        lowGainSteps(kShelves),                 // g11: P17
        highGainSteps(kWrapper, kShelves, 13),  // g12: P18
        levelSteps(kWrapper));                  // g13: P20
}

constexpr std::array<InsertionParameterRecord, 20> delayParameters(int level) {
    // The last number of each record is its group in delaySteps(). Parameters 6 and 8 start groups
    // that mute first; parameter 7 goes straight to group 8 and only ramps the feedback gain.
    return parameters(
        std::array{NumberedParameter{1, parameter(0, 127, 48, 0)}, NumberedParameter{2, parameter(0, 127, 64, 3)},
                   NumberedParameter{3, parameter(0, 3, 1, 4)}, NumberedParameter{4, parameter(0, 1, 0, 5)},
                   NumberedParameter{6, parameter(0, 127, 111, 6)}, NumberedParameter{7, parameter(0, 127, 80, 8)},
                   NumberedParameter{8, parameter(0, 127, 127, 9)}, NumberedParameter{10, parameter(0, 127, 48, 10)},
                   NumberedParameter{17, parameter(0, 127, 64, 11)}, NumberedParameter{18, parameter(0, 127, 64, 12)},
                   NumberedParameter{20, parameter(0, 127, level, 13)}});
}

constexpr auto kOdSteps = delaySteps(171);
constexpr auto kDsSteps = delaySteps(57);

}  // namespace

// The drive preset, its post-drive gain and the step program belong together: 14 goes with table
// 171 here, 17 with table 57 in the distortion type.
GS88_SHARED_GRAPH_TYPE(type_0202_OD_Delay, GraphB, 0x02, 0x02, "OD -> Delay", coefficientTable(kOverdriveCharacter, 14),
                       kDelayOffsets, delayParameters(80), kOdSteps)

GS88_SHARED_GRAPH_TYPE(type_0205_DS_Delay, GraphB, 0x02, 0x05, "DS -> Delay",
                       coefficientTable(kDistortionCharacter, 17), kDelayOffsets, delayParameters(72), kDsSteps)

}  // namespace gs88::insertion_types
