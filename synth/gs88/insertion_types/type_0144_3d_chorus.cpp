/*
 * Runs a chorus that sums the input to mono, blocks DC, writes one delay line and reads it through
 * two swept taps. The taps feed the spatial stage, which returns an ear pair and a loudspeaker
 * pair, and the output mode decides which of them forms the wet signal. Wet and dry are then mixed
 * per channel, shelved and scaled. Program keeps the state between samples, and the groups in
 * kSteps alter the coefficients it reads. Steps that move a tap or switch the mode mute the wet
 * signal while they do so.
 */
#include "synth/gs88/insertion_types/type_0144_3d_chorus.hpp"

#include "synth/gs88/insertion_types/spatial_stage.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"
#include "synth/gs88/insertion_types/swept_taps.hpp"

namespace gs88::insertion_types::type_0144_3D_Chorus {
namespace {

using namespace gs88::descriptor;

// Both taps start from the same values because they read the same line: offset 0x0020 is 32
// samples, and the sweep gain 0x02FC is 764. Only the LFO offset sets them apart.
#define GS88_TAP(tap)                                                                                             \
    coef(tap ".offset", 0x00), coef(tap ".offsetLow", 0x20), coef(tap ".gain", 0x02), coef(tap ".gainLow", 0xFC), \
        coef(tap ".offset2", 0x00), coef(tap ".offset2Low", 0x20), coef(tap ".gain2", 0x20)

// The output mixes start with gain at 0x20, or 1.0 in Q5, and gain2 at 0, which lets the
// loudspeaker pair through and keeps the ear pair out.
constexpr auto kCoefficients = withWrapper(std::array{
    coef("mix_1.gain", 0x40),        coef("mix_1.gain2", 0x40),  GS88_DC_BLOCKER_ENTRIES("dcBlocker_1"),
    coef("delayWrite_1.gain", 0x20), coef("lfo_1.unity", 0x20),  coef("lfo_1.rate", 0x01),
    coef("lfo_1.rateLow", 0xD6),     coef("lfo_1.gain", 0x80),   GS88_TAP("interpTap_1"),
    coef("lfo_1.gain2", 0x20),       coef("lfo_1.offset", 0x40), coef("lfo_1.offsetLow", 0x00),
    coef("lfo_1.gain3", 0x80),       GS88_TAP("interpTap_2"),    GS88_SPATIAL_ENTRIES("mix_2", "mix_3"),
    coef("mix_4.gain", 0x20),        coef("mix_4.gain2", 0x00),  coef("mix_5.gain", 0x20),
    coef("mix_5.gain2", 0x00),       coef("gain_1.gain", 0x20),  coef("gain_2.gain", 0x20),
    coef("mix_6.gain", 0x7F),        coef("mix_6.gain2", 0x7F),  GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_1"),
    coef("mix_7.gain", 0x7F),        coef("mix_7.gain2", 0x7F),  GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_2")});

#undef GS88_TAP

// The canceller's two lines delay by 18 samples: written at 32768 and 33024, read 18 further on.
constexpr std::array<DelayOffsetEntry, 9> kDelayOffsets = {{{"delayWrite_1.writePosition", 0},
                                                            {"interpTap_1.secondTapBase", 1},
                                                            {"interpTap_1.secondTapBase2", 0},
                                                            {"interpTap_2.secondTapBase", 1},
                                                            {"interpTap_2.secondTapBase2", 0},
                                                            {"delayWrite_2.writePosition", -32768},
                                                            {"delayWrite_3.writePosition", -32512},
                                                            {"delayTap_1.tapPosition", -32750},
                                                            {"delayTap_2.tapPosition", -32494}}};

consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr DcBlockerIndex kDc = dcBlockerIndex(kCoefficients, "dcBlocker_1");
constexpr SweptTapsIndex kTaps = sweptTapsIndex(kCoefficients, kDelayOffsets);
constexpr SpatialStageIndex kSpatial = spatialStageIndex(kCoefficients, kDelayOffsets);
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kCoefficients, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kCoefficients, "shelfPair_2");
// The mono line's write position is looked up separately, since sample() does this write itself;
// the spatial stage gets its lines through kSpatial.
constexpr int16_t kWrite = delayOffsetIndex(kDelayOffsets, "delayWrite_1", "writePosition");

// Left input is held for a sample before use and the right output for a sample after it, so the
// dry channels stay aligned with each other.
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
        // Each gain is 0x40, or 64/128, so two equal inputs of 1000 sum to 1000 and full scale on
        // both sides still fits. The left half comes from the previous call, the right half from
        // this one.
        const Signal24 a = sat(q7(b, at("mix_1", "gain"), leftIn_) + q7(b, at("mix_1", "gain2"), r));
        const Signal24 y = dcBlocker(b, kDc, integrator_, a);
        // The write comes before the sweep and the tap reads, so the line already holds this
        // sample when the taps look at it.
        delayWrite<Context>(memory, delayOffset(b, kWrite), sat(q5(b, at("delayWrite_1", "gain"), y)));
        phase_ = advanceSweep(b, kTaps, phase_);
        const auto [y1, y2] = sweptTaps(b, memory, kTaps, phase_);
        // The spatial stage has filters and delay lines of its own and must run exactly once per
        // sample, even when the output mode uses just one of its two pairs.
        const SpatialOutput s = spatial_.run<Context>(b, memory, kSpatial, y1, y2);
        // The output mode weighs the ears' line inputs against the loudspeakers' cancelled signals.
        const Signal24 wL =
            sat(q5(b, at("gain_1", "gain"),
                   sat(q5(b, at("mix_4", "gain2"), s.earLeft) + q5(b, at("mix_4", "gain"), s.speakerLeft))));
        // In these mixes gain is the wet side and gain2 the dry side, the reverse of the naming in
        // Space D. G5 in kSteps follows the same assignment.
        const Signal24 mL = sat(q7(b, at("mix_6", "gain2"), leftIn_) + q7(b, at("mix_6", "gain"), wL));
        out[0] = wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, leftShelf_, mL));
        const Signal24 wR =
            sat(q5(b, at("gain_2", "gain"),
                   sat(q5(b, at("mix_5", "gain2"), s.earRight) + q5(b, at("mix_5", "gain"), s.speakerRight))));
        // Reads the right result of the previous sample; the next statement replaces it with this
        // one's.
        out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
        shelfPair(b, kRightShelf, rightShelf_, sat(q7(b, at("mix_7", "gain2"), r) + q7(b, at("mix_7", "gain"), wR)));
        leftIn_ = nextLeft;
    }

    // The spatial stage answers for its own state, and the delay memory must hold no nonzero
    // sample, since an echo could still be on its way to a tap. The phase does not count, as it
    // keeps running in silence.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        const int32_t any = leftIn_ | integrator_ | leftShelf_.x1 | leftShelf_.u1 | leftShelf_.y1 | rightShelf_.x1 |
                            rightShelf_.u1 | rightShelf_.y1;
        return packedInput == 0 && any == 0 && spatial_.isSilent() && memory.nonZeroCount == 0;
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        // Without this step the sweep would stand still in silence and come back at a different
        // point of its cycle.
        phase_ = advanceSweep(b, kTaps, phase_);
        writeIdleOutputs(out, b, kWrapper);
    }

    // The phase is saved across the assignment because a fresh Program would start it at 0.
    void reset() override {
        const int32_t p = phase_;
        *this = Program{};
        phase_ = p;
    }

private:
    int32_t phase_ = 0;  // the only control register
    int32_t leftIn_ = 0;
    int32_t integrator_ = 0;
    SpatialStage spatial_;
    ShelfPairState leftShelf_;
    ShelfPairState rightShelf_;  // y1 is the right output of the next sample
};

constexpr std::array kShelves = {kLeftShelf, kRightShelf};

// G1 belongs to no parameter: call(1) in G0, G3 and G4 uses it to bring both wet gains to 0, and
// each of those groups ends by ramping them back to 32, or 1.0 in Q5. In G4 table 106 drives the
// ear gains and table 105 the loudspeaker gains. In G5 table 216 is wet and 215 dry, so swapping
// them would reverse the balance control. The 8 in G7 is the level group.
constexpr auto kSteps = stepProgram(
    join(group(call(1)), tapPreDelaySteps(kCoefficients, "interpTap_1", "interpTap_2"),
         gainPairSteps(kCoefficients, "gain_1", "gain_2", 32)),  // G0: P1 delay
    gainPairSteps(kCoefficients, "gain_1", "gain_2", 0),         // G1
    lfoRateSteps(kCoefficients, "lfo_1"),                        // G2: P2 rate
    join(group(call(1)), tapDepthSteps(kCoefficients, "interpTap_1", "interpTap_2"),
         gainPairSteps(kCoefficients, "gain_1", "gain_2", 32)),  // G3: P3 depth
    join(group(call(1), rampFromTable(at("mix_4", "gain2"), 106), rampFromTable(at("mix_5", "gain2"), 106),
               rampFromTable(at("mix_4", "gain"), 105), rampFromTable(at("mix_5", "gain"), 105)),
         gainPairSteps(kCoefficients, "gain_1", "gain_2", 32)),  // G4: P15 output mode
    std::array{rampFromTable(at("mix_6", "gain"), 216), rampFromTable(at("mix_7", "gain"), 216),
               rampFromTable(at("mix_6", "gain2"), 215), rampFromTable(at("mix_7", "gain2"), 215)},  // G5: P16
    lowGainSteps(kShelves),                                                                          // G6: P17
    highGainSteps(kWrapper, kShelves, 8),                                                            // G7: P18
    levelSteps(kWrapper));                                                                           // G8: P20

// Group numbers skip 1, the mute group, so P2 runs G2 and P3 runs G3, while P15 runs G4.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 10, 0)}, NumberedParameter{2, parameter(0, 127, 8, 2)},
               NumberedParameter{3, parameter(0, 127, 72, 3)}, NumberedParameter{15, parameter(0, 1, 0, 4)},
               NumberedParameter{16, parameter(0, 127, 64, 5)}, NumberedParameter{17, parameter(0, 127, 64, 6)},
               NumberedParameter{18, parameter(0, 127, 64, 7)}, NumberedParameter{20, parameter(0, 127, 80, 8)}});

}  // namespace

constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x44, "3D Chorus", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups, {}, -1,
             &Program::create);

}  // namespace gs88::insertion_types::type_0144_3D_Chorus
