/*
 * Produces a mono feedback delay whose repeats sit left, right and centre in the stereo field.
 * Each sample mixes both inputs with the stored feedback, removes DC, damps the result and writes
 * it to the main line. The left and right taps pass through the spatial stage at their own levels,
 * while the centre tap goes to both outputs directly and returns to the line one sample later.
 * Each side then joins its spatial signal, the centre and its dry input, and a shelf pair finishes
 * it. The step groups edit the same coefficients and mute the wet signal and the loop while a tap
 * moves.
 */
#include "synth/gs88/insertion_types/type_0157_3d_delay.hpp"

#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/spatial_stage.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_0157_3D_Delay {
namespace {

using namespace gs88::descriptor;

// A side's output mode mix, centre level, centre/spatial mix and wet gain, and its dry/wet mix.
#define GS88_SIDE(centre, mix, wet, side)                                                                   \
    coef(centre ".gain", 0x1F), coef(mix ".gain", 0x20), coef(mix ".gain2", 0x20), coef(wet ".gain", 0x20), \
        coef(side ".gain", 0x7F), coef(side ".gain2", 0x56)

// iir1_1 starts with b0 at 0x7FFF and a1 at 0, so the damping filter passes its input almost
// unchanged. mix_5 and mix_6 start with 0x20 on the speaker signal and 0x00 on the ear signal.
// gain_3, gain_5 and gain_7 start at 0x20, the 32 that tapMove restores.
constexpr auto kCoefficients = withWrapper(std::array{coef("mix_1.gain", 0x40),
                                                      coef("mix_1.gain2", 0x40),
                                                      coef("mix_2.gain", 0x28),
                                                      coef("mix_2.gain2", 0x7F),
                                                      GS88_DC_BLOCKER_ENTRIES("dcBlocker_1"),
                                                      coef("iir1_1.b0", 0x7F),
                                                      coef("iir1_1.b0Low", 0xFF),
                                                      coef("iir1_1.a1", 0x00),
                                                      coef("iir1_1.a1Low", 0x00),
                                                      coef("delayWrite_1.gain", 0x7F),
                                                      coef("gain_1.gain", 0x35),
                                                      coef("gain_2.gain", 0x35),
                                                      coef("gain_3.gain", 0x20),
                                                      GS88_SPATIAL_ENTRIES("mix_3", "mix_4"),
                                                      coef("mix_5.gain", 0x20),
                                                      coef("mix_5.gain2", 0x00),
                                                      coef("mix_6.gain", 0x20),
                                                      coef("mix_6.gain2", 0x00),
                                                      GS88_SIDE("gain_4", "mix_7", "gain_5", "mix_8"),
                                                      GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_1"),
                                                      GS88_SIDE("gain_6", "mix_9", "gain_7", "mix_10"),
                                                      GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_2")});

#undef GS88_SIDE

// The main line written at 0 with its left, right and centre taps; the canceller's lines at 32768 and 33024.
constexpr std::array<DelayOffsetEntry, 8> kDelayOffsets = {{{"delayTap_1.tapPosition", 6400},
                                                            {"delayTap_2.tapPosition", 7680},
                                                            {"delayWrite_1.writePosition", 0},
                                                            {"delayTap_3.tapPosition", 9600},
                                                            {"delayWrite_2.writePosition", -32768},
                                                            {"delayWrite_3.writePosition", -32512},
                                                            {"delayTap_4.tapPosition", -32750},
                                                            {"delayTap_5.tapPosition", -32494}}};

consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
// For values split over two entries, such as iir1_1.b0 with b0Low; a single at() would reach only
// one of the halves.
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}
// Indexes the offset table, where at() indexes the coefficients. Both return int16_t, so the
// compiler will not notice if one is used in place of the other.
consteval int16_t tapAt(const char* tap) {
    return delayOffsetIndex(kDelayOffsets, tap, "tapPosition");
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr DcBlockerIndex kDc = dcBlockerIndex(kCoefficients, "dcBlocker_1");
// Offsets past 32767 appear as negative 16-bit values; add 65536 to read them. delayTap_4 at
// -32750 is 32786, 18 past its line's write at 32768, and delayTap_5 at -32494 is 33042, again 18
// past 33024.
constexpr SpatialStageIndex kSpatial =
    spatialStageIndex(kCoefficients, kDelayOffsets, {"mix_3", "mix_4", "delayTap_4", "delayTap_5"});
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kCoefficients, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kCoefficients, "shelfPair_2");

// sideIndex fills these fields by position. They share one type, so a changed order would still
// compile and silently swap two gains.
struct SideIndex {
    int16_t modeSpeaker, modeEar, centreLevel, spatial, centre, wetGain, dry, wet;
};

// gain and gain2 play different parts in each mix: speaker then ear in the mode mix, spatial then
// centre in the centre mix, dry then wet in the last one.
consteval SideIndex sideIndex(const char* mode, const char* centre, const char* mix, const char* wet,
                              const char* side) {
    return {at(mode, "gain"), at(mode, "gain2"), at(centre, "gain"), at(mix, "gain"),
            at(mix, "gain2"), at(wet, "gain"),   at(side, "gain"),   at(side, "gain2")};
}

constexpr SideIndex kLeft = sideIndex("mix_5", "gain_4", "mix_7", "gain_5", "mix_8");
constexpr SideIndex kRight = sideIndex("mix_6", "gain_6", "mix_9", "gain_7", "mix_10");

// A side's dry/wet sum: the centre tap at its level beside the spatial stage's ear or speaker signal.
Signal24 sideSum(const CoefficientBlock& b, const SideIndex& k, int32_t centreTap, int32_t ear, int32_t speaker,
                 int32_t dry) {
    // G9 sets both mode gains from P15. In the starting table speaker is at 32 and ear at 0, so
    // only the speaker signal gets through.
    const Signal24 spatial = sat(q5(b, k.modeEar, ear) + q5(b, k.modeSpeaker, speaker));
    const Signal24 centre = sat(q7(b, k.centreLevel, centreTap));
    // wetGain acts after centre and spatial are joined, so ramping it to 0 silences both at once
    // and leaves the dry term and the levels set by parameters alone.
    const Signal24 wet = sat(q5(b, k.wetGain, sat(q5(b, k.centre, centre) + q5(b, k.spatial, spatial))));
    return sat(q7(b, k.dry, dry) + q7(b, k.wet, wet));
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
        // The right input is used at once and the left one a call later; the right output is held
        // back below to make up for it.
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        // The side taps are read before this sample's write, the centre tap after it.
        const Signal24 tL = delayRead(memory, delayOffset(b, tapAt("delayTap_1")));
        const Signal24 tR = delayRead(memory, delayOffset(b, tapAt("delayTap_2")));
        const Signal24 mono = sat(q7(b, at("mix_1", "gain"), leftIn_) + q7(b, at("mix_1", "gain2"), r));
        // feedback_ was stored by the previous call, so the loop is one sample longer than the
        // centre tap's distance: 9601 samples with the tap at 9600. The starting gain 0x28 returns
        // 40/128, about 0.31, on each pass before damping.
        const Signal24 a = sat(q7(b, at("mix_2", "gain"), feedback_) + q7(b, at("mix_2", "gain2"), mono));
        const Signal24 y = dcBlocker(b, kDc, integrator_, a);
        // One-pole filter whose output is also its state, so it must run exactly once per sample.
        // With b0 and a1 both at 0.5, a steady input of 1000 would give 500, 750, 875 and so on.
        damped_ = sat(w15(b, pairAt("iir1_1", "b0"), y) + w15(b, pairAt("iir1_1", "a1"), damped_));
        delayWrite<Context>(memory, delayOffset(b, delayOffsetIndex(kDelayOffsets, "delayWrite_1", "writePosition")),
                            sat(q7(b, at("delayWrite_1", "gain"), damped_)));
        const Signal24 tC = delayRead(memory, delayOffset(b, tapAt("delayTap_3")));
        // The levels of P6 and P7 act ahead of the spatial stage. They leave the repeats alone,
        // since the side taps never enter the feedback.
        const SpatialOutput s = spatial_.run<Context>(b, memory, kSpatial, sat(q7(b, at("gain_1", "gain"), tL)),
                                                      sat(q7(b, at("gain_2", "gain"), tR)));
        // Taken from the raw tap, before sideSum applies centreLevel, so P5 changes how loud the
        // centre is heard and not how long it repeats.
        feedback_ = sat(q5(b, at("gain_3", "gain"), tC));
        const Signal24 mL = sideSum(b, kLeft, tC, s.earLeft, s.speakerLeft, leftIn_);
        out[0] = wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, leftShelf_, mL));
        // y1 still holds the right result of the previous call here. Moving this line below the
        // next shelfPair call would send right one sample early against left.
        out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
        // The return value is dropped because the shelf state keeps it for the next call.
        shelfPair(b, kRightShelf, rightShelf_, sideSum(b, kRight, tC, s.earRight, s.speakerRight, r));
        // Replaced only now, after mono and the left sideSum have used the old value.
        leftIn_ = nextLeft;
    }

    // A zero input and an empty line are not enough: damped_ and feedback_ could still write sound
    // into the line. The spatial stage keeps state of its own and is asked separately.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        const int32_t any = leftIn_ | integrator_ | damped_ | feedback_ | leftShelf_.x1 | leftShelf_.u1 |
                            leftShelf_.y1 | rightShelf_.x1 | rightShelf_.u1 | rightShelf_.y1;
        return packedInput == 0 && any == 0 && spatial_.isSilent() && memory.nonZeroCount == 0;
    }

    // Nothing has to move on during silence, so only the outputs are written.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        writeIdleOutputs(out, b, kWrapper);
    }

    // Covers the spatial stage and both shelves too, as they are members; the delay memory is not
    // one and stays as it is.
    void reset() override { *this = Program{}; }

private:
    int32_t integrator_ = 0;
    int32_t damped_ = 0;
    int32_t feedback_ = 0;  // the centre tap, fed back in the next sample
    SpatialStage spatial_;
    ShelfPairState leftShelf_;
    ShelfPairState rightShelf_;  // y1 is the right output of the next sample
    int32_t leftIn_ = 0;
};

constexpr std::array kShelves = {kLeftShelf, kRightShelf};

// A tap moved while the wet gains and the feedback are muted.
consteval std::array<CoefficientStep, 5> tapMove(const char* tap) {
    // call(1) runs G1, which takes both wet gains and gain_3 to 0; the three ramps then bring back
    // 32. These gains have no parameter of their own, so a fixed value is right. gain_3 has to be
    // muted as well, or the jump of a moved centre tap would enter the line and come round with
    // the repeats.
    return {call(1), setDelayOffsetFromTable(tapAt(tap), 190), rampTo(at("gain_3", "gain"), 32),
            rampTo(kLeft.wetGain, 32), rampTo(kRight.wetGain, 32)};
}

// Groups are numbered by their place here: call(1) in tapMove, the 13 given to highGainSteps (the
// level group G13) and the parameter list all depend on it. G8 mutes the line's write gain while
// b0 and a1 change, because they come from separate tables in separate steps; a new b0 with an old
// a1 would otherwise be recorded and repeated. It then restores 127, the starting 0x7F. G9 moves
// ear and speaker gains on both sides together, so the two sides stay in the same mode.
constexpr auto kSteps = stepProgram(
    tapMove("delayTap_3"),                                                                             // G0: P1 centre
    std::array{rampTo(kLeft.wetGain, 0), rampTo(kRight.wetGain, 0), rampTo(at("gain_3", "gain"), 0)},  // G1
    tapMove("delayTap_1"),                                                                             // G2: P2 left
    tapMove("delayTap_2"),                                                                             // G3: P3 right
    std::array{rampFromTable(at("mix_2", "gain"), 214)},                                               // G4: P4
    std::array{rampFromTable(kLeft.centreLevel, 217), rampFromTable(kRight.centreLevel, 217)},         // G5: P5
    std::array{rampFromTable(at("gain_1", "gain"), 217)},                                              // G6: P6
    std::array{rampFromTable(at("gain_2", "gain"), 217)},                                              // G7: P7
    std::array{rampTo(at("delayWrite_1", "gain"), 0), ramp16FromTable(pairAt("iir1_1", "b0"), 192),
               ramp16FromTable(pairAt("iir1_1", "a1"), 191), rampTo(at("delayWrite_1", "gain"), 127)},  // G8: P8
    std::array{rampFromTable(kLeft.modeEar, 106), rampFromTable(kRight.modeEar, 106),
               rampFromTable(kLeft.modeSpeaker, 105), rampFromTable(kRight.modeSpeaker, 105)},  // G9: P15
    balanceSteps(kCoefficients, "mix_8", "mix_10"),                                             // G10: P16
    lowGainSteps(kShelves),                                                                     // G11: P17
    highGainSteps(kWrapper, kShelves, 13),                                                      // G12: P18
    levelSteps(kWrapper));                                                                      // G13: P20

// The last argument of parameter() is the group to run. P1 has G0 and P2 has G2; G1 is skipped
// because it is the mute that the tap groups call.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 116, 0)}, NumberedParameter{2, parameter(0, 127, 106, 2)},
               NumberedParameter{3, parameter(0, 127, 110, 3)}, NumberedParameter{4, parameter(0, 127, 80, 4)},
               NumberedParameter{5, parameter(0, 127, 40, 5)}, NumberedParameter{6, parameter(0, 127, 64, 6)},
               NumberedParameter{7, parameter(0, 127, 64, 7)}, NumberedParameter{8, parameter(0, 127, 127, 8)},
               NumberedParameter{15, parameter(0, 1, 0, 9)}, NumberedParameter{16, parameter(0, 127, 48, 10)},
               NumberedParameter{17, parameter(0, 127, 64, 11)}, NumberedParameter{18, parameter(0, 127, 64, 12)},
               NumberedParameter{20, parameter(0, 127, 127, 13)}});

}  // namespace

// The empty list stands where a type with switched pattern groups would name them; no group here
// is chosen by value.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x57, "3D Delay", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups, {}, -1,
             &Program::create);

}  // namespace gs88::insertion_types::type_0157_3D_Delay
