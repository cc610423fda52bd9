/*
 * Gives the mono sum of the input a vowel-like colour: DC blocker, a mix of clean and overdriven
 * signal, four resonators in two banks, a crossfade between the banks and a pair of shelves. A new
 * vowel is loaded into one bank, and the crossfade value then moves the output over to it. process
 * runs the chain once per sample, glide advances the crossfade in sound and in silence, and the
 * step groups at the end write the coefficients both read. reset clears the signal registers but
 * keeps the crossfade.
 */
#include "synth/gs88/insertion_types/type_0103_humanizer.hpp"

#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88::insertion_types::type_0103_Humanizer {
namespace {

using namespace gs88::descriptor;

#define GS88_FORMANT(svf, k, kLow, gain4, gain4Low)                                                                    \
    coef(svf ".k", k), coef(svf ".kLow", kLow), coef(svf ".unity", 32), coef(svf ".gain", 64), coef(svf ".gain2", 64), \
        coef(svf ".gain3", -128), coef(svf ".gain4", gain4), coef(svf ".gain4Low", gain4Low),                          \
        coef(svf ".gain5", -128), coef(svf ".k2", k), coef(svf ".k2Low", kLow), coef(svf ".unity2", 32)

// Start values, found by name. Bank A takes svf2_1 and svf2_2 with mix_4 to mix_6, bank B svf2_3
// and svf2_4 with mix_7 to mix_9. mix_3 starts at 0 and 32, which passes the driven signal alone
// and agrees with P2's default of 1.
constexpr auto kCoefficients = withWrapper(std::array{coef("mix_1.gain", 64),
                                                      coef("mix_1.gain2", 64),
                                                      coef("gain_1.gain", 127),
                                                      coef("dcBlocker_1.gain", 32),
                                                      coef("dcBlocker_1.gain2", 127),
                                                      coef("dcBlocker_1.gain2Low", -64),
                                                      coef("dcBlocker_1.unity", 32),
                                                      coef("dcBlocker_1.k", -1),
                                                      coef("dcBlocker_1.kLow", -128),
                                                      coef("mix_2.gain", 48),
                                                      coef("mix_2.gain2", 0),
                                                      coef("gainChain_1.gain", -128),
                                                      coef("gainChain_1.gain2", -128),
                                                      coef("gainChain_1.gain3", -128),
                                                      coef("gainChain_1.gain4", 32),
                                                      coef("gainChain_1.gain5", 32),
                                                      coef("piecewise_1.gain", 127),
                                                      coef("piecewise_1.offset", -64),
                                                      coef("piecewise_1.value", 0),
                                                      coef("offset_1.gain", 64),
                                                      coef("offset_1.offset", 32),
                                                      coef("offset_2.offset", 64),
                                                      coef("offset_2.gain", -128),
                                                      coef("gainChain_2.gain", 127),
                                                      coef("gainChain_2.gain2", 10),
                                                      coef("mix_3.gain", 0),
                                                      coef("mix_3.gain2", 32),
                                                      coef("gain_2.gain", 127),
                                                      GS88_FORMANT("svf2_1", 25, -94, 15, -128),
                                                      GS88_FORMANT("svf2_2", 11, 82, 19, 0),
                                                      GS88_FORMANT("svf2_3", 7, 60, 28, 0),
                                                      GS88_FORMANT("svf2_4", 20, -112, 27, 0),
                                                      coef("mix_4.gain", 24),
                                                      coef("mix_4.gainLow", 0),
                                                      coef("mix_4.gain2", 63),
                                                      coef("mix_4.gain2Low", -128),
                                                      coef("mix_5.gain", 9),
                                                      coef("mix_5.gainLow", 0),
                                                      coef("mix_5.gain2", 24),
                                                      coef("mix_5.gain2Low", 0),
                                                      coef("mix_6.gain", 40),
                                                      coef("mix_6.gain2", 40),
                                                      coef("mix_7.gain", 24),
                                                      coef("mix_7.gainLow", 0),
                                                      coef("mix_7.gain2", 32),
                                                      coef("mix_7.gain2Low", 0),
                                                      coef("mix_8.gain", 15),
                                                      coef("mix_8.gainLow", -128),
                                                      coef("mix_8.gain2", 30),
                                                      coef("mix_8.gain2Low", -128),
                                                      coef("mix_9.gain", 40),
                                                      coef("mix_9.gain2", 40),
                                                      coef("control_1.offset", 0),
                                                      coef("control_1.gain", -128),
                                                      coef("control_1.gain2", 0),
                                                      coef("control_1.gain2Low", 127),
                                                      coef("control_1.k", 16),
                                                      coef("control_1.unity", 32),
                                                      coef("control_1.gain4", 32),
                                                      coef("control_1.offset2", 64),
                                                      coef("gain_3.gain", 32),
                                                      coef("shelfPair_1.b1", 0),
                                                      coef("shelfPair_1.b1Low", 0),
                                                      coef("shelfPair_1.b0", 32),
                                                      coef("shelfPair_1.b0Low", 0),
                                                      coef("shelfPair_1.a1", 0),
                                                      coef("shelfPair_1.a1Low", 0),
                                                      coef("shelfPair_1.b12", 0),
                                                      coef("shelfPair_1.b12Low", 0),
                                                      coef("shelfPair_1.b02", 32),
                                                      coef("shelfPair_1.b02Low", 0),
                                                      coef("shelfPair_1.a12", 0),
                                                      coef("shelfPair_1.a12Low", 0),
                                                      coef("gain_4.gain", 94),
                                                      coef("gain_5.gain", 94)});

#undef GS88_FORMANT

constexpr int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
constexpr CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr DcBlockerIndex kDcBlocker = dcBlockerIndex(kCoefficients, "dcBlocker_1");
constexpr ShelfPairIndex kShelf = shelfPairIndex(kCoefficients, "shelfPair_1");

// k tunes the integrator s1 and k2 the integrator s2. Both start from the same macro values, and
// bankGroup loads both from the same table, so a formant has one tuning written twice and the two
// must change together.
struct FormantIndex {
    CoefficientPair k;
    int16_t unity, gain, gain2, gain3;
    CoefficientPair gain4;
    int16_t gain5;
    CoefficientPair k2;
    int16_t unity2;
};

constexpr FormantIndex formantIndex(const char* svf) {
    return {pairAt(svf, "k"),     at(svf, "unity"), at(svf, "gain"),   at(svf, "gain2"), at(svf, "gain3"),
            pairAt(svf, "gain4"), at(svf, "gain5"), pairAt(svf, "k2"), at(svf, "unity2")};
}

// The order is fixed by use: process gives entries 0 and 1 to bank A and entries 2 and 3 to bank
// B, and kSteps loads them in the same pairs.
constexpr std::array<FormantIndex, 4> kFormants = {formantIndex("svf2_1"), formantIndex("svf2_2"),
                                                   formantIndex("svf2_3"), formantIndex("svf2_4")};

// A bank of two formants: the first contributes its integrator and band outputs, the second its band output
// and its pre-integrator node, each pair weighted by a mix, the two sums by a third.
struct BankIndex {
    CoefficientPair firstIntegrator, firstBand, secondNode, secondBand;
    int16_t firstWeight, secondWeight;
};

constexpr BankIndex kBankA = {pairAt("mix_4", "gain"),  pairAt("mix_4", "gain2"), pairAt("mix_5", "gain"),
                              pairAt("mix_5", "gain2"), at("mix_6", "gain"),      at("mix_6", "gain2")};
constexpr BankIndex kBankB = {pairAt("mix_7", "gain"),  pairAt("mix_7", "gain2"), pairAt("mix_8", "gain"),
                              pairAt("mix_8", "gain2"), at("mix_9", "gain"),      at("mix_9", "gain2")};

struct FormantState {
    int32_t s1 = 0;
    int32_t s2 = 0;
};

struct FormantOutput {
    int32_t s1, s2, node;
};

// F2 and F4 tune at scale 4, F1 and F3 at unit scale.
template <bool ScaleFour>
FormantOutput formant(const CoefficientBlock& b, const FormantIndex& k, FormantState& s, int32_t h, int32_t hPrev) {
    // w13 weighs a pair four times as heavily as w15. The same table value therefore tunes
    // differently under each flag, and a formant's flag has to match the table that bankGroup
    // loads for it.
    auto tune = [&](CoefficientPair p, int64_t v) { return ScaleFour ? w13(b, p, v) : w15(b, p, v); };
    // Uses the s2 of the last call, as c and the new s2 below also do. The results stay in locals
    // until all three are computed, because an early write to s.s2 would change the filter.
    const Signal24 s1 = sat(q5(b, k.unity, s.s1) + tune(k.k, s.s2));
    // gain and gain2 at 64 are one half each, so the input is the average of h and hPrev; gain3 at
    // -128 subtracts the stored s2.
    const Signal24 c = sat(q7(b, k.gain, h) + q7(b, k.gain3, s.s2) + q7(b, k.gain2, hPrev));
    // gain4 scales the input and the s2 feedback together. gain5 at -128 subtracts the s1 just
    // computed, not the stored one.
    const Signal24 e = sat(w15(b, k.gain4, c) + q7(b, k.gain5, s1));
    const Signal24 s2 = sat(tune(k.k2, e) + q5(b, k.unity2, s.s2));
    s.s1 = s1;
    s.s2 = s2;
    return {s1, s2, e};
}

Signal24 bank(const CoefficientBlock& b, const BankIndex& k, const FormantOutput& first, const FormantOutput& second) {
    const Signal24 a = sat(w13(b, k.firstBand, first.s2) + w13(b, k.firstIntegrator, first.s1));
    const Signal24 c = sat(w13(b, k.secondBand, second.s2) + w13(b, k.secondNode, second.node));
    // Both weights start at 40 and no step changes them: a gain of 40 / 32 = 1.25 at q5 scale, so
    // two loud sums can reach the limit of sat.
    return sat(q5(b, k.firstWeight, a) + q5(b, k.secondWeight, c));
}

constexpr int16_t kMixLeft = at("mix_1", "gain");
constexpr int16_t kMixRight = at("mix_1", "gain2");
constexpr int16_t kInputGain = at("gain_1", "gain");
constexpr int16_t kDriveDry = at("mix_2", "gain");
constexpr int16_t kDriveIntegrator = at("mix_2", "gain2");
// At q5 scale the five stages multiply by -4, -4, -4, 1 and 1, which makes -64. With kDriveDry at
// its start value of 48, a gain of 1.5, a small d comes out as -96 times itself, so a signal above
// about 1/96 of full scale clips.
constexpr std::array<int16_t, 5> kDrive = {at("gainChain_1", "gain"), at("gainChain_1", "gain2"),
                                           at("gainChain_1", "gain3"), at("gainChain_1", "gain4"),
                                           at("gainChain_1", "gain5")};
constexpr DriveShaperIndex kShaper = driveShaperIndex(kCoefficients, "piecewise_1", "offset_1", "offset_2");
constexpr int16_t kPostDrive = at("gainChain_2", "gain");
// P1 sets this together with kDriveDry. The start value 10 is a gain of 10 / 128, about 0.08, and
// brings the clipped signal back down after the drive stages.
constexpr int16_t kPostDrive2 = at("gainChain_2", "gain2");
constexpr int16_t kDirect = at("mix_3", "gain");
constexpr int16_t kDriven = at("mix_3", "gain2");
constexpr int16_t kFormantGain = at("gain_2", "gain");
// The coefficient that bankGroup moves to start a crossfade; glide takes its target from it.
constexpr int16_t kControlOffset = at("control_1", "offset");
constexpr int16_t kControlGain = at("control_1", "gain");
constexpr CoefficientPair kControlRate = pairAt("control_1", "gain2");
constexpr int16_t kControlK = at("control_1", "k");
constexpr int16_t kControlUnity = at("control_1", "unity");
constexpr int16_t kControlGain4 = at("control_1", "gain4");
// 64 << 17 is 2^23, the full scale of a 24-bit signal. glide adds it to the control value to get
// bank A's weight.
constexpr int16_t kControlOffset2 = at("control_1", "offset2");
constexpr int16_t kBankGain = at("gain_3", "gain");
constexpr int16_t kGainLeft = at("gain_4", "gain");
constexpr int16_t kGainRight = at("gain_5", "gain");

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory&, uint64_t packedInput) override {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        const Signal24 x0 = sat(q7(b, kInputGain, sat(q7(b, kMixLeft, leftIn_) + q7(b, kMixRight, r))));
        // Has to come before overdrive, which reads the integrator_ updated by this call.
        const Signal24 d = dcBlocker(b, kDcBlocker, integrator_, x0);
        const Signal24 h = overdrive(b, d);

        const FormantOutput f1 = formant<false>(b, kFormants[0], formants_[0], h, formantIn_);
        const FormantOutput f2 = formant<true>(b, kFormants[1], formants_[1], h, formantIn_);
        const FormantOutput f3 = formant<false>(b, kFormants[2], formants_[2], h, formantIn_);
        const FormantOutput f4 = formant<true>(b, kFormants[3], formants_[3], h, formantIn_);
        // Set after all four formants have run, because each needs the h of the last call as its
        // previous input.
        formantIn_ = h;
        const Signal24 bankA = bank(b, kBankA, f1, f2);
        const Signal24 bankB = bank(b, kBankB, f3, f4);

        const BankWeights weights = glide(b);
        const Signal24 z = sat(q5(b, kBankGain, sat(m24(weights.bankB, bankB) + m24(weights.bankA, bankA))));
        const Signal24 y = shelfPair(b, kShelf, shelf_, z);

        out[0] = wrapperOutput(b, kWrapper.left, sat(q7(b, kGainLeft, y)));
        out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
        rightOut_ = sat(q7(b, kGainRight, y));
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory&, uint64_t packedInput) const override {
        // control_ is not counted. It holds the crossfade position, which may rest at a value
        // other than 0, and counting it could keep a silent program from ever being idle.
        int32_t any = leftIn_ | integrator_ | formantIn_ | shelf_.x1 | shelf_.u1 | shelf_.y1 | rightOut_;
        for (const auto& f : formants_) any |= f.s1 | f.s2;
        return packedInput == 0 && any == 0;
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        // The crossfade goes on moving in silence, so a vowel chosen between sounds can be in
        // place when the signal returns. The weights that glide returns are not needed here.
        glide(b);
        writeIdleOutputs(out, b, kWrapper);
    }

    void reset() override {
        // The coefficients, and with them the glide's target, live outside this object and are not
        // reset. Clearing control_ as well would put the output back on bank A, and it would then
        // slide to bank B if that held the current vowel.
        const int32_t control = control_;
        *this = Program{};
        control_ = control;
    }

private:
    // The formant input: the dry signal plus the driven copy shaped by a level-dependent gain.
    Signal24 overdrive(const CoefficientBlock& b, int32_t d) const {
        int32_t g = sat(q5(b, kDriveDry, d) + q7(b, kDriveIntegrator, integrator_));
        for (int16_t stage : kDrive) g = sat(q5(b, stage, g));
        const Signal24 u = shapeDrive(b, kShaper, g);
        const int64_t v = q7(b, kPostDrive2, sat(q7(b, kPostDrive, u)));
        return sat(q7(b, kFormantGain, sat(q5(b, kDirect, d) + q5(b, kDriven, v))));
    }

    // bankB comes first, so glide's {c3, c4} gives bank B the control value and bank A the shifted
    // one. Both have the same type, so a swap would compile unnoticed.
    struct BankWeights {
        int32_t bankB, bankA;
    };

    // The control value glides toward offset << 17 at the rate of the gain2 pair; it weighs the two banks.
    BankWeights glide(const CoefficientBlock& b) {
        // The distance still to go: kControlGain at -128 subtracts the control value from the
        // shifted offset.
        const Signal24 c1 = sat(q7(b, kControlGain, control_) + (static_cast<int64_t>(coef(b, kControlOffset)) << 17));
        // Adds a part of that distance: the rate pair over 2^15, then kControlK over 2^7. At a
        // rate of 32767 and a kControlK of 16 this is close to 16 / 128, an eighth of the distance
        // per sample; at a rate of 255 it is under a thousandth.
        control_ = sat(q5(b, kControlUnity, control_) + q7(b, kControlK, sat(w15(b, kControlRate, c1))));
        const Signal24 c3 = sat(q5(b, kControlGain4, control_));
        // Before saturation this weight lies 2^23 above bank B's. A control value of 0 gives bank
        // A full scale and bank B nothing; a value of -2^23 gives bank A nothing and bank B full
        // scale with its sign turned.
        const Signal24 c4 =
            sat((static_cast<int64_t>(coef(b, kControlOffset2)) << 17) + q5(b, kControlGain4, control_));
        return {c3, c4};
    }

    // Signal registers.
    int32_t leftIn_ = 0;
    int32_t integrator_ = 0;
    int32_t formantIn_ = 0;  // h, read as the formants' previous input
    std::array<FormantState, 4> formants_{};
    ShelfPairState shelf_;  // x1 is the bank mix z
    int32_t rightOut_ = 0;
    // Control register: the crossfade between the banks.
    int32_t control_ = 0;
};

// Loads one vowel into one bank, with each table looked up by the current value. first must be the
// formant that runs at unit scale and second the one at scale 4, since tables 112 and 114 hold
// their tunings. The crossfade target comes last, so the output is not sent towards the bank
// before its new coefficients have been issued.
constexpr auto bankGroup(const FormantIndex& first, const BankIndex& bank, const FormantIndex& second,
                         int crossfadeTarget) {
    return group(ramp16FromTable(first.k.high, first.k.low, 112), ramp16FromTable(first.k2.high, first.k2.low, 112),
                 ramp16FromTable(first.gain4.high, first.gain4.low, 111),
                 ramp16FromTable(bank.firstIntegrator.high, bank.firstIntegrator.low, 107),
                 ramp16FromTable(bank.firstBand.high, bank.firstBand.low, 108),
                 ramp16FromTable(second.k.high, second.k.low, 114), ramp16FromTable(second.k2.high, second.k2.low, 114),
                 ramp16FromTable(second.gain4.high, second.gain4.low, 113),
                 ramp16FromTable(bank.secondBand.high, bank.secondBand.low, 110),
                 ramp16FromTable(bank.secondNode.high, bank.secondNode.low, 109),
                 rampTo(kControlOffset, crossfadeTarget));
}

// G4 ends early if the vowel equals the one kept in register 22. Otherwise it stores the vowel,
// sets a slow glide rate, waits, and has G5 load the rate from P4. It then restores V, which held
// P4's value for that call, because the bank tables are looked up by vowel. Register 37 decides
// between G6 and G7. G1 and G2 write the same two coefficients in opposite order, and G0 picks one
// of them. G9 mutes the output gains while the second shelf section changes, and G10 brings them
// back from P19.
constexpr auto kSteps = stepProgram(
    group(callByTable(kDriveDry, 58, 1, 2)),                               // G0: P1 drive
    group(rampFromTable(kPostDrive2, 104), rampFromTable(kDriveDry, 58)),  // G1
    group(rampFromTable(kDriveDry, 58), rampFromTable(kPostDrive2, 104)),  // G2
    group(rampFromTable(kDriven, 106), rampFromTable(kDirect, 105)),       // G3: P2 drive switch
    group(endIfEqual(22), copyRegister(V, 22), set16(kControlRate.high, kControlRate.low, 255), waitTicks(2),
          waitTicks(2), loadAndCall(P(4), 5), copyRegister(22, V), countAndReplace(37, 6, 7)),  // G4: P3 vowel
    group(ramp16FromTable(kControlRate.high, kControlRate.low, 103)),                           // G5: P4 glide rate
    bankGroup(kFormants[2], kBankB, kFormants[3], 192),                                         // G6: load bank B
    bankGroup(kFormants[0], kBankA, kFormants[1], 0),                                           // G7: load bank A
    group(ramp16FromTable(kShelf.b0.high, kShelf.b0.low, 198), ramp16FromTable(kShelf.b1.high, kShelf.b1.low, 202),
          ramp16FromTable(kShelf.a1.high, kShelf.a1.low, 194)),  // G8: P17 low gain
    group(rampTo(kGainLeft, 0), rampTo(kGainRight, 0), ramp16FromTable(kShelf.b02.high, kShelf.b02.low, 200),
          ramp16FromTable(kShelf.b12.high, kShelf.b12.low, 204), ramp16FromTable(kShelf.a12.high, kShelf.a12.low, 196),
          loadAndCall(P(19), 10)),                                                             // G9: P18 high gain
    group(rampFromTable(kGainLeft, 188), rampFromTable(kGainRight, 189)),                      // G10: P19 output gains
    group(rampFromTable(kWrapper.right.level, 217), rampFromTable(kWrapper.left.level, 217)),  // G11: P20
    group(set16(kControlRate.high, kControlRate.low, 32767), waitTicks(2)));                   // G12: init

// The fourth number is the group to run. P2 runs G3 because G1 and G2 are reached through P1's G0;
// likewise G6 and G7 have no parameter of their own and are reached through P3's G4.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 48, 0)}, NumberedParameter{2, parameter(0, 1, 1, 3)},
               NumberedParameter{3, parameter(0, 4, 0, 4)}, NumberedParameter{4, parameter(0, 127, 127, 5, 1)},
               NumberedParameter{17, parameter(0, 127, 64, 8)}, NumberedParameter{18, parameter(0, 127, 64, 9)},
               NumberedParameter{19, parameter(0, 127, 64, 10)}, NumberedParameter{20, parameter(0, 127, 127, 11)}});

}  // namespace

// The 12 names the init group. It opens the glide rate to 32767 and waits two ticks, so the
// crossfade can settle quickly at the start instead of creeping at the slow rate in the start
// values.
constexpr InsertionTypeDescriptor descriptor = describe(0x01, 0x03, "Humanizer", kCoefficients, {}, kParameters,
                                                        kSteps.steps, kSteps.groups, {}, 12, &Program::create);

}  // namespace gs88::insertion_types::type_0103_Humanizer
