/*
 * Drives the mono sum of the inputs into one delay line that two modulated taps read, one tap for
 * each output. Four effect types share the program class and differ in initial coefficients, step
 * programs and parameter records. Cells are found by name at compile time, so table, program and
 * steps must agree on names. Each call writes the line with the previous left tap fed back,
 * advances the modulation phase, then reads both taps. The phase runs on through silence and
 * reset; the other registers and the line must be empty before the program counts as idle.
 */
#include "synth/gs88/insertion_types/type_0200_od_chorus.hpp"

#include "synth/gs88/insertion_types/closing_steps.hpp"
#include "synth/gs88/insertion_types/drive_section.hpp"
#include "synth/gs88/insertion_types/drive_steps.hpp"
#include "synth/gs88/insertion_types/shared_graph_type.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types {
namespace {

using namespace gs88::descriptor;

// The initial values in which the four types differ: the drive, and the chorus or flanger modulation.
struct Character {
    DriveCharacter drive;
    int postDrive;
    // At 0, as in the chorus rows, the line has no loop; 101 in the flanger rows returns 101/128
    // of the previous left tap.
    int feedback;             // mix_4.gain
    // High and low byte of one 16-bit rate: 1, 214 is 1 * 256 + 214 = 470, and 2, 116 is 628.
    int rate, rateLow;        // lfo_1
    int triangle, squared;    // lfo_1.gain2, gain3: the left modulation's shape
    // Counts in 1/128 of a turn, since it is shifted left by 17 before it joins the 24-bit phase:
    // 64 is half a turn.
    int phaseOffset;          // lfo_1.offset
    int triangle2, squared2;  // lfo_1.gain6, gain7
    int tapOffsetLow, tapGain, tapGainLow;
    int wet;  // mix_5.gain2 and mix_6.gain2
};

// A macro because the names are built by joining adjacent string literals, which a function
// argument does not allow. Both offset pairs of a tap start from the same value, as
// preDelaySteps() later moves both from the same table.
#define GS88_CHORUS_TAP(tap, c)                                                                               \
    coef(tap ".offset", 0), coef(tap ".offsetLow", c.tapOffsetLow), coef(tap ".gain", c.tapGain),             \
        coef(tap ".gainLow", c.tapGainLow), coef(tap ".offset2", 0), coef(tap ".offset2Low", c.tapOffsetLow), \
        coef(tap ".gain2", 32)

// Fixes the cell of each coefficient. Only the values may depend on c: a name or an order that
// varied would make the shared indices point at the wrong cells.
constexpr auto coefficientTable(const Character& c) {
    return withWrapper(
        join(driveEntries(c.drive, c.postDrive), std::array{coef("gain_4.gain", 94),
                                                            coef("gain_5.gain", 94),
                                                            coef("mix_3.gain", 64),
                                                            coef("mix_3.gain2", 64),
                                                            coef("mix_4.gain", c.feedback),
                                                            coef("mix_4.gain2", 127),
                                                            GS88_DC_BLOCKER_ENTRIES("dcBlocker_2"),
                                                            coef("delayWrite_1.gain", 32),
                                                            coef("lfo_1.unity", 32),
                                                            coef("lfo_1.rate", c.rate),
                                                            coef("lfo_1.rateLow", c.rateLow),
                                                            coef("lfo_1.gain", -128),
                                                            coef("lfo_1.gain2", c.triangle),
                                                            coef("lfo_1.gain3", c.squared),
                                                            GS88_CHORUS_TAP("interpTap_1", c),
                                                            coef("gain_6.gain", 32),
                                                            coef("mix_5.gain", 127),
                                                            coef("mix_5.gain2", c.wet),
                                                            GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_1"),
                                                            coef("lfo_1.gain4", 32),
                                                            coef("lfo_1.offset", c.phaseOffset),
                                                            coef("lfo_1.gain5", -128),
                                                            coef("lfo_1.gain6", c.triangle2),
                                                            coef("lfo_1.gain7", c.squared2),
                                                            GS88_CHORUS_TAP("interpTap_2", c),
                                                            coef("gain_7.gain", 32),
                                                            coef("mix_6.gain", 127),
                                                            coef("mix_6.gain2", c.wet),
                                                            GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_2")}));
}

#undef GS88_CHORUS_TAP

// Weights 32 and 0 give a plain triangle, and the offset of 64 puts the right side half a turn
// from the left, so one tap's modulation rises while the other's falls.
constexpr Character kOdChorus = {kOverdriveCharacter, 14, 0, 1, 214, 32, 0, 64, 32, 0, 76, 6, 52, 127};
// Weights 0 and 32 pass only the squared triangle, and with no phase offset both taps move
// together.
constexpr Character kOdFlanger = {kOverdriveCharacter, 14, 101, 2, 116, 0, 32, 0, 0, 32, 51, 1, 131, 45};
constexpr Character kDsChorus = {kDistortionCharacter, 17, 0, 1, 214, 32, 0, 64, 32, 0, 76, 6, 52, 127};
constexpr Character kDsFlanger = {kDistortionCharacter, 17, 101, 2, 116, 0, 32, 0, 0, 32, 35, 0, 222, 45};

// The names and their order are the same in all four types: the program computes its indices from this table.
constexpr auto kNames = coefficientTable(kOdChorus);

constexpr std::array<DelayOffsetEntry, 5> kDelayOffsets = {{{"delayWrite_1.writePosition", 0},
                                                            {"interpTap_1.secondTapBase", 1},
                                                            {"interpTap_1.secondTapBase2", 0},
                                                            {"interpTap_2.secondTapBase", 1},
                                                            {"interpTap_2.secondTapBase2", 0}}};

constexpr int16_t indexOf(const char* instance, const char* member) {
    return coefficientIndex(kNames, instance, member);
}
constexpr CoefficientPair pairOf(const char* instance, const char* member) {
    return pairIndex(kNames, instance, member);
}
constexpr int16_t offsetOf(const char* instance, const char* member) {
    return delayOffsetIndex(kDelayOffsets, instance, member);
}
// consteval forces the name search into compilation, so sample() carries plain numbers. indexOf()
// stays constexpr because tapIndex() passes on its own parameter, which a consteval function would
// reject.
consteval int16_t at(const char* instance, const char* member) {
    return indexOf(instance, member);
}
consteval int16_t offsetAt(const char* instance, const char* member) {
    return offsetOf(instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kNames);
constexpr DriveSectionIndex kDrive = driveSectionIndex(kNames);
constexpr DcBlockerIndex kLineDc = dcBlockerIndex(kNames, "dcBlocker_2");

constexpr InterpTapIndex tapIndex(const char* tap) {
    return {pairOf(tap, "gain"),
            indexOf(tap, "offset"),
            indexOf(tap, "offsetLow"),
            indexOf(tap, "offset2"),
            indexOf(tap, "offset2Low"),
            indexOf(tap, "gain2"),
            offsetOf(tap, "secondTapBase"),
            offsetOf(tap, "secondTapBase2")};
}
constexpr InterpTapIndex kLeftTap = tapIndex("interpTap_1");
constexpr InterpTapIndex kRightTap = tapIndex("interpTap_2");
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kNames, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kNames, "shelfPair_2");

// One modulation: the triangle of the phase, its square, weighted at scale 4.
Signal24 modulation(const CoefficientBlock& b, int16_t triangleGain, int16_t squaredGain, int32_t t) {
    // A weight of 32 is unity at this scale, so 32 and 0 return t itself and 0 and 32 return its
    // square: t at half of full scale then gives a quarter. The square is saturated before
    // weighting, the sum after it.
    return sat(q5(b, triangleGain, t) + q5(b, squaredGain, sat(m24(t, t))));
}

class GraphA : public DirectRunProgram<GraphA> {
public:
    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        // The right input is used in this call, but the filtered left input waits in leftIn_ for
        // the next one. leftIn_ may therefore be overwritten only after the sum below has read it.
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        const Signal24 x = sat(q7(b, at("mix_1", "gain"), leftIn_) + q7(b, at("mix_1", "gain2"), r));
        const Signal24 m = drive_.run<kDrive>(b, sat(q7(b, at("gain_1", "gain"), x)));
        const Signal24 a = sat(q7(b, at("gain_4", "gain"), m));
        const Signal24 c = sat(q7(b, at("gain_5", "gain"), m));
        // Gains of 64 take half of each side, so when a and c are equal the line gets the level of
        // one of them, not of two.
        const Signal24 s = sat(q7(b, at("mix_3", "gain"), a) + q7(b, at("mix_3", "gain2"), c));
        // feedback_ still holds the left tap of the previous call, which makes the loop one sample
        // longer than the tap's delay. The right tap never enters the line.
        const Signal24 v = sat(q7(b, at("mix_4", "gain"), feedback_) + q7(b, at("mix_4", "gain2"), s));
        const Signal24 z = dcBlocker(b, kLineDc, lineIntegrator_, v);
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_1", "writePosition")),
                            sat(q5(b, at("delayWrite_1", "gain"), z)));
        // Comes before both taps so that they work from the same phase. It must run once per call,
        // here or in processSilence(), or the modulation rate changes.
        advance(b);
        const Signal24 t1 = sat(mag7(b, at("lfo_1", "gain"), phase_));
        const Signal24 o1 = modulation(b, at("lfo_1", "gain2"), at("lfo_1", "gain3"), t1);
        // One value with two uses: the left wet signal below and the loop return of the next call.
        // Ramping gain_6 to 0 thus silences both.
        feedback_ = sat(q5(b, at("gain_6", "gain"), interpTap(b, memory, kLeftTap, o1)));
        const Signal24 left = sat(q7(b, at("mix_5", "gain"), a) + q7(b, at("mix_5", "gain2"), feedback_));
        out[0] = wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, leftShelf_, left));
        // The second output is half a turn away with offset 64: only the phase's low 24 bits count.
        const Signal24 p2 =
            wrap24(q5(b, at("lfo_1", "gain4"), phase_) + (static_cast<int64_t>(coef(b, at("lfo_1", "offset"))) << 17));
        // With an offset of 64, a phase of 0x500000 becomes 0xD00000, which wraps to -0x300000.
        // Its magnitude is 3/8 of full scale where the left one has 5/8, so the two triangles run
        // opposite to each other.
        const Signal24 t2 = sat(mag7(b, at("lfo_1", "gain5"), p2));
        const Signal24 o2 = modulation(b, at("lfo_1", "gain6"), at("lfo_1", "gain7"), t2);
        const Signal24 g7 = sat(q5(b, at("gain_7", "gain"), interpTap(b, memory, kRightTap, o2)));
        // Read before the next line replaces y1, so the right output is one call late. This
        // matches the wait of the left input: each side takes one extra sample from its own input
        // to its own output.
        out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
        shelfPair(b, kRightShelf, rightShelf_, sat(q7(b, at("mix_6", "gain"), c) + q7(b, at("mix_6", "gain2"), g7)));
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        // The OR is zero only if each register is zero, negative values included. phase_ is left
        // out because it never rests. The line must be empty too, or sound still on its way to a
        // tap would be cut off.
        const int32_t any = leftIn_ | lineIntegrator_ | feedback_ | leftShelf_.x1 | leftShelf_.u1 | leftShelf_.y1 |
                            rightShelf_.x1 | rightShelf_.u1 | rightShelf_.y1;
        return packedInput == 0 && any == 0 && drive_.isSilent() && memory.nonZeroCount == 0;
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        // Moves the phase as sample() would, so the modulation has not stood still when input
        // returns.
        advance(b);
        writeIdleOutputs(out, b, kWrapper);
    }

    void reset() override {
        // Saved first because the assignment below clears every member.
        const int32_t p = phase_;
        *this = GraphA{};
        phase_ = p;
    }

private:
    void advance(const CoefficientBlock& b) {
        phase_ = lfoPhase(phase_, coef(b, at("lfo_1", "unity")), coef(b, at("lfo_1", "rate")),
                          b.coefficients[at("lfo_1", "rateLow")]);
    }

    int32_t phase_ = 0;  // the only free-running register
    int32_t leftIn_ = 0;
    DriveSection drive_;
    int32_t lineIntegrator_ = 0;  // dcBlocker_2's s
    int32_t feedback_ = 0;        // the previous gain_6 output
    ShelfPairState leftShelf_;
    ShelfPairState rightShelf_;  // y1 is the right output of the next call
};

constexpr std::array kShelves = {kLeftShelf, kRightShelf};

// 32 is unity for these two gains and 0 mutes them.
constexpr std::array<CoefficientStep, 2> wetGainSteps(int value) {
    return {rampTo(indexOf("gain_6", "gain"), value), rampTo(indexOf("gain_7", "gain"), value)};
}
constexpr std::array<CoefficientStep, 4> preDelaySteps() {
    return {
        ramp16FromTable(pairOf("interpTap_1", "offset"), 212), ramp16FromTable(pairOf("interpTap_1", "offset2"), 212),
        ramp16FromTable(pairOf("interpTap_2", "offset"), 212), ramp16FromTable(pairOf("interpTap_2", "offset2"), 212)};
}
// The shift by 4 takes a sixteenth of the table value: 25408 becomes 1588, which is the pair 6, 52
// (6 * 256 + 52) that the chorus types start with.
constexpr std::array<CoefficientStep, 2> depthSteps() {
    return {shiftedRight(ramp16FromTable(kLeftTap.gain, 180), 4),
            shiftedRight(ramp16FromTable(kRightTap.gain, 180), 4)};
}
// One parameter moves four gains: table 216 sets the wet share and table 215 the dry share, alike
// on both sides.
constexpr std::array<CoefficientStep, 4> balanceSteps() {
    return {rampFromTable(indexOf("mix_5", "gain2"), 216), rampFromTable(indexOf("mix_6", "gain2"), 216),
            rampFromTable(indexOf("mix_5", "gain"), 215), rampFromTable(indexOf("mix_6", "gain"), 215)};
}
constexpr std::array<CoefficientStep, 1> rateSteps() {
    return {ramp16FromTable(pairOf("lfo_1", "rate"), 183)};
}

// The chorus types: parameter 6 pre-delay, 7 rate, 8 depth, 10 balance.
constexpr auto chorusSteps(uint16_t postDriveTable) {
    // An argument's position is its group number, used by call() and by the parameter records.
    // Groups 6 and 9 first call group 7, so the wet gains go to 0 before the taps change and back
    // to 32 afterwards. A new group in the middle means renumbering the calls, the records and the
    // 13 given to highGainSteps(), which is the level group here.
    return stepProgram(driveSelectSteps(kNames, 1, 2),           // g0: P1 drive
                       driveRaiseSteps(kNames, postDriveTable),  // g1
                       driveLowerSteps(kNames, postDriveTable),  // g2
                       std::array{rampFromTable(indexOf("gain_4", "gain"), 188),
                                  rampFromTable(indexOf("gain_5", "gain"), 189)},  // g3: P2 output level
                       amplifierSteps(kNames, 4, 5),                               // g4: P3 amplifier
                       amplifierBalanceSteps(kNames),                              // g5: P4 amplifier switch
                       join(group(call(7)), preDelaySteps(), wetGainSteps(32)),    // g6: P6 pre-delay
                       wetGainSteps(0),                                            // g7
                       rateSteps(),                                                // g8: P7 rate
                       join(group(call(7)), depthSteps(), wetGainSteps(32)),       // g9: P8 depth
                       balanceSteps(),                                             // g10: P10 balance
                       lowGainSteps(kShelves),                                     // g11: P17
                       highGainSteps(kWrapper, kShelves, 13),                      // g12: P18
                       levelSteps(kWrapper));                                      // g13: P20
}

// The flanger types: the feedback (parameter 9) muted with the wet path around every tap change.
constexpr auto flangerSteps(uint16_t postDriveTable) {
    // Feedback has its own group 8, so the groups after it sit one place higher than in
    // chorusSteps(). Group 7 also takes mix_4.gain to 0. The value to put back depends on
    // parameter 9, so groups 6 and 10 load it and run group 8 before the wet gains return.
    return stepProgram(
        driveSelectSteps(kNames, 1, 2),           // g0: P1 drive
        driveRaiseSteps(kNames, postDriveTable),  // g1
        driveLowerSteps(kNames, postDriveTable),  // g2
        std::array{rampFromTable(indexOf("gain_4", "gain"), 188), rampFromTable(indexOf("gain_5", "gain"), 189)},  // g3
        amplifierSteps(kNames, 4, 5),                                                          // g4: P3
        amplifierBalanceSteps(kNames),                                                         // g5: P4
        join(group(call(7)), preDelaySteps(), group(loadAndCall(P(9), 8)), wetGainSteps(32)),  // g6: P6
        join(wetGainSteps(0), group(rampTo(indexOf("mix_4", "gain"), 0))),                     // g7
        group(rampFromTable(indexOf("mix_4", "gain"), 214)),                                   // g8: P9 feedback
        rateSteps(),                                                                           // g9: P7 rate
        join(group(call(7)), depthSteps(), group(loadAndCall(P(9), 8)), wetGainSteps(32)),     // g10: P8 depth
        balanceSteps(),                                                                        // g11: P10
        lowGainSteps(kShelves),                                                                // g12: P17
        highGainSteps(kWrapper, kShelves, 14),                                                 // g13: P18
        levelSteps(kWrapper));                                                                 // g14: P20
}

// Filled by position at the end of the file: {16, 11, 40, 32, 80} is pre-delay 16, rate 11, depth
// 40, balance 32 and level 80.
struct Defaults {
    int preDelay, rate, depth, balance, level;
};

// Each record gives lowest value, highest value, default and the step group to run. Rate points at
// group 8 because group 7 is the mute that other groups call.
constexpr std::array<InsertionParameterRecord, 20> chorusParameters(const Defaults& d) {
    return parameters(std::array{
        NumberedParameter{1, parameter(0, 127, 48, 0)}, NumberedParameter{2, parameter(0, 127, 64, 3)},
        NumberedParameter{3, parameter(0, 3, 1, 4)}, NumberedParameter{4, parameter(0, 1, 0, 5)},
        NumberedParameter{6, parameter(0, 127, d.preDelay, 6)}, NumberedParameter{7, parameter(0, 127, d.rate, 8)},
        NumberedParameter{8, parameter(0, 127, d.depth, 9)}, NumberedParameter{10, parameter(0, 127, d.balance, 10)},
        NumberedParameter{17, parameter(0, 127, 64, 11)}, NumberedParameter{18, parameter(0, 127, 64, 12)},
        NumberedParameter{20, parameter(0, 127, d.level, 13)}});
}

// The group numbers must follow flangerSteps(): parameter 9 takes group 8, which moves rate and
// the later ones up by one.
constexpr std::array<InsertionParameterRecord, 20> flangerParameters(const Defaults& d) {
    return parameters(std::array{
        NumberedParameter{1, parameter(0, 127, 48, 0)}, NumberedParameter{2, parameter(0, 127, 64, 3)},
        NumberedParameter{3, parameter(0, 3, 1, 4)}, NumberedParameter{4, parameter(0, 1, 0, 5)},
        NumberedParameter{6, parameter(0, 127, d.preDelay, 6)}, NumberedParameter{7, parameter(0, 127, d.rate, 9)},
        NumberedParameter{8, parameter(0, 127, d.depth, 10)}, NumberedParameter{9, parameter(0, 127, 104, 8)},
        NumberedParameter{10, parameter(0, 127, d.balance, 11)}, NumberedParameter{17, parameter(0, 127, 64, 12)},
        NumberedParameter{18, parameter(0, 127, 64, 13)}, NumberedParameter{20, parameter(0, 127, d.level, 14)}});
}

// The argument is the post-drive table: 171 for the overdrive types, 57 for the distortion types.
constexpr auto kOdChorusSteps = chorusSteps(171);
constexpr auto kDsChorusSteps = chorusSteps(57);
constexpr auto kOdFlangerSteps = flangerSteps(171);
constexpr auto kDsFlangerSteps = flangerSteps(57);

}  // namespace

// Initial table, parameter records and steps must be of the same kind, since a chorus record would
// run the wrong groups of a flanger program.
GS88_SHARED_GRAPH_TYPE(type_0200_OD_Chorus, GraphA, 0x02, 0x00, "OD -> Chorus", coefficientTable(kOdChorus),
                       kDelayOffsets, chorusParameters({10, 8, 72, 64, 80}), kOdChorusSteps)
GS88_SHARED_GRAPH_TYPE(type_0201_OD_Flanger, GraphA, 0x02, 0x01, "OD -> Flanger", coefficientTable(kOdFlanger),
                       kDelayOffsets, flangerParameters({16, 11, 40, 32, 80}), kOdFlangerSteps)
GS88_SHARED_GRAPH_TYPE(type_0203_DS_Chorus, GraphA, 0x02, 0x03, "DS -> Chorus", coefficientTable(kDsChorus),
                       kDelayOffsets, chorusParameters({10, 8, 72, 64, 72}), kDsChorusSteps)
GS88_SHARED_GRAPH_TYPE(type_0204_DS_Flanger, GraphA, 0x02, 0x04, "DS -> Flanger", coefficientTable(kDsFlanger),
                       kDelayOffsets, flangerParameters({11, 11, 24, 32, 72}), kDsFlangerSteps)

}  // namespace gs88::insertion_types
