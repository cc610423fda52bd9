/*
 * Turns a stereo input into a mono-fed reverb burst and holds the tables that start and control
 * it. Each sample folds left and right to mono, passes a DC blocker, the pre-delay and the allpass
 * diffuser, and lands in the gate line. Each side then sums twelve taps of that line, adds its dry
 * input and runs through a shelf pair and an output gain. Coefficients and offsets are looked up
 * by name during compilation, so the sample loop works with plain indices, and the step groups
 * edit the same indices when a parameter changes. One register holds the left input and another
 * the right output for a sample, which keeps both dry paths equally late.
 */
#include "synth/gs88/insertion_types/type_0156_gate_reverb.hpp"

#include "synth/gs88/insertion_types/allpass_diffuser.hpp"
#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_0156_Gate_Reverb {
namespace {

using namespace gs88::descriptor;

// 0xB3 is 0x4D negated in a signed byte (77 + 179 = 256), so gain and gain3 are one coefficient,
// 77/128 or about 0.60, with both signs. Change them together, and with them mix_2.gain (0xB3) and
// delayWrite_6.gain (0x4D), which carry the same value.
#define GS88_ALLPASS(mix) coef(mix ".gain", 0x4D), coef(mix ".gain2", 0x20), coef(mix ".gain3", 0xB3)
// 0x40 is 64, the gain that kFlat sets, so the effect starts out with the flat pattern.
#define GS88_TWELVE_GAINS(mix)                                                                                  \
    coef(mix ".gain", 0x40), coef(mix ".gain2", 0x40), coef(mix ".gain3", 0x40), coef(mix ".gain4", 0x40),      \
        coef(mix ".gain5", 0x40), coef(mix ".gain6", 0x40), coef(mix ".gain7", 0x40), coef(mix ".gain8", 0x40), \
        coef(mix ".gain9", 0x40), coef(mix ".gain10", 0x40), coef(mix ".gain11", 0x40), coef(mix ".gain12", 0x40)
// The wet gain of 0x20 is the 32 that G6 ramps back to after its mute. If the two differed, the
// wet level would change with the first move of P3.
#define GS88_SIDE(gain, mix) coef(gain ".gain", 0x20), coef(mix ".gain", 0x7F), coef(mix ".gain2", 0x47)
// Flat low section, a high shelf in the second.
#define GS88_SHELF(shelf)                                                                                           \
    coef(shelf ".b1", 0x00), coef(shelf ".b1Low", 0x00), coef(shelf ".b0", 0x20), coef(shelf ".b0Low", 0x00),       \
        coef(shelf ".a1", 0x00), coef(shelf ".a1Low", 0x00), coef(shelf ".b12", 0xE5), coef(shelf ".b12Low", 0x00), \
        coef(shelf ".b02", 0x19), coef(shelf ".b02Low", 0x60), coef(shelf ".a12", 0x35), coef(shelf ".a12Low", 0x81)

// The strings are the keys for the lookups below, so an entry can be renamed only together with
// them. A name and its Low twin form one 16-bit value: dcBlocker_1.k and kLow give 0xFF80.
constexpr auto kCoefficients = withWrapper(std::array{coef("mix_1.gain", 0x40),
                                                      coef("mix_1.gain2", 0x40),
                                                      coef("dcBlocker_1.gain", 0x7F),
                                                      coef("dcBlocker_1.gainLow", 0xC0),
                                                      coef("dcBlocker_1.gain2", 0x20),
                                                      coef("dcBlocker_1.k", 0xFF),
                                                      coef("dcBlocker_1.kLow", 0x80),
                                                      coef("dcBlocker_1.unity", 0x20),
                                                      coef("mix_2.gain", 0xB3),
                                                      coef("mix_2.gain2", 0x7F),
                                                      GS88_ALLPASS("mix_3"),
                                                      GS88_ALLPASS("mix_4"),
                                                      GS88_ALLPASS("mix_5"),
                                                      coef("delayWrite_6.gain", 0x4D),
                                                      coef("delayWrite_6.gain2", 0x20),
                                                      GS88_TWELVE_GAINS("mix_6"),
                                                      GS88_SIDE("gain_1", "mix_7"),
                                                      GS88_TWELVE_GAINS("mix_8"),
                                                      GS88_SIDE("gain_2", "mix_9"),
                                                      GS88_SHELF("shelfPair_1"),
                                                      coef("gain_3.gain", 0x20),
                                                      GS88_SHELF("shelfPair_2"),
                                                      coef("gain_4.gain", 0x20)});

#undef GS88_SHELF
#undef GS88_SIDE
#undef GS88_TWELVE_GAINS
#undef GS88_ALLPASS

// Pre-delay written at 0, allpasses of 917, 377, 110 and 76 samples, the gate line written at 8192.
constexpr std::array<DelayOffsetEntry, 35> kDelayOffsets = {
    {{"delayWrite_1.writePosition", 0},    {"delayTap_1.tapPosition", 5013},     {"delayTap_2.tapPosition", 16},
     {"delayWrite_2.writePosition", 4096}, {"delayTap_3.tapPosition", 5391},     {"delayWrite_3.writePosition", 5014},
     {"delayTap_4.tapPosition", 5502},     {"delayWrite_4.writePosition", 5392}, {"delayTap_5.tapPosition", 5579},
     {"delayWrite_5.writePosition", 5503}, {"delayWrite_6.writePosition", 8192}, {"delayTap_6.tapPosition", 8192},
     {"delayTap_7.tapPosition", 8489},     {"delayTap_8.tapPosition", 8687},     {"delayTap_9.tapPosition", 8798},
     {"delayTap_10.tapPosition", 8977},    {"delayTap_11.tapPosition", 9128},    {"delayTap_12.tapPosition", 9288},
     {"delayTap_13.tapPosition", 9479},    {"delayTap_14.tapPosition", 9573},    {"delayTap_15.tapPosition", 9816},
     {"delayTap_16.tapPosition", 10031},   {"delayTap_17.tapPosition", 10272},   {"delayTap_18.tapPosition", 8308},
     {"delayTap_19.tapPosition", 8618},    {"delayTap_20.tapPosition", 8799},    {"delayTap_21.tapPosition", 8936},
     {"delayTap_22.tapPosition", 9051},    {"delayTap_23.tapPosition", 9242},    {"delayTap_24.tapPosition", 9427},
     {"delayTap_25.tapPosition", 9587},    {"delayTap_26.tapPosition", 9688},    {"delayTap_27.tapPosition", 9949},
     {"delayTap_28.tapPosition", 10144},   {"delayTap_29.tapPosition", 10388}}};

// Being consteval, the name search happens in the compiler, so sample() can spell out names
// without paying for a search per sample.
consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
consteval int16_t offsetAt(const char* instance, const char* member) {
    return delayOffsetIndex(kDelayOffsets, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
// This type names the blocker's input pair gain and its state weight gain2.
constexpr DcBlockerIndex kDc = {at("dcBlocker_1", "gain2"), pairIndex(kCoefficients, "dcBlocker_1", "gain"),
                                at("dcBlocker_1", "unity"), pairIndex(kCoefficients, "dcBlocker_1", "k")};
// Besides feeding diffuse(), this index supplies the input gain and the pre-delay tap that G5
// mutes and moves.
constexpr AllpassDiffuserIndex kDiffuser = allpassDiffuserIndex(kCoefficients, kDelayOffsets);
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kCoefficients, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kCoefficients, "shelfPair_2");

// Lets gateSide reach the gains by number. The first name has no digit, so slot 0 is "gain" and
// slot 11 is "gain12".
constexpr std::array<const char*, 12> kGainMembers = {"gain",  "gain2", "gain3", "gain4",  "gain5",  "gain6",
                                                      "gain7", "gain8", "gain9", "gain10", "gain11", "gain12"};

// One side of the gate: twelve taps of the gate line, their gains, the wet gain and the dry/wet mix.
struct GateSideIndex {
    // Slot i of taps belongs to slot i of gains, but they index different tables: taps the delay
    // offsets, gains the coefficients.
    std::array<int16_t, 12> taps, gains;
    // wetGain sits ahead of the dry/wet pair and is the one G7 mutes, so a mute leaves the balance
    // set by P16 untouched.
    int16_t wetGain, dry, wet;
};

// n is the tap's own number, 6 to 29: 6 gives slot 0 and 29 gives slot 23. A number outside that
// range would read past the array, which the compiler rejects in a consteval call.
consteval int16_t gateTap(int n) {
    const char* names[] = {"delayTap_6",  "delayTap_7",  "delayTap_8",  "delayTap_9",  "delayTap_10", "delayTap_11",
                           "delayTap_12", "delayTap_13", "delayTap_14", "delayTap_15", "delayTap_16", "delayTap_17",
                           "delayTap_18", "delayTap_19", "delayTap_20", "delayTap_21", "delayTap_22", "delayTap_23",
                           "delayTap_24", "delayTap_25", "delayTap_26", "delayTap_27", "delayTap_28", "delayTap_29"};
    return offsetAt(names[n - 6], "tapPosition");
}

// Claims twelve consecutive taps from firstTap on, so 6 covers taps 6 to 17 and 18 covers taps 18
// to 29. The sides share the line but no tap.
consteval GateSideIndex gateSide(int firstTap, const char* gains, const char* wetGain, const char* mix) {
    GateSideIndex k{};
    for (size_t i = 0; i < 12; ++i) {
        k.taps[i] = gateTap(firstTap + static_cast<int>(i));
        k.gains[i] = at(gains, kGainMembers[i]);
    }
    k.wetGain = at(wetGain, "gain");
    k.dry = at(mix, "gain");
    k.wet = at(mix, "gain2");
    return k;
}

constexpr GateSideIndex kLeft = gateSide(6, "mix_6", "gain_1", "mix_7");
constexpr GateSideIndex kRight = gateSide(18, "mix_8", "gain_2", "mix_9");

// The products add up in 64 bits and are saturated once after the loop, so a partial sum may
// overshoot and come back. Under kFlat, twelve gains of 64/128 can reach six times the level of a
// single tap.
Signal24 gateSum(const CoefficientBlock& b, const DelayMemory& memory, const GateSideIndex& k, int32_t dry) {
    int64_t sum = 0;
    for (size_t i = 0; i < k.taps.size(); ++i) sum += q7(b, k.gains[i], delayRead(memory, delayOffset(b, k.taps[i])));
    // The tap sum, the sum after wetGain and the final mix are each saturated. With wetGain ramped
    // to 0 only the dry term remains.
    return sat(q7(b, k.dry, dry) + q7(b, k.wet, sat(q5(b, k.wetGain, sat(sum)))));
}

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    // Context is handed to delayWrite and diffuse, while gateSum, which only reads the memory,
    // does without it.
    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        // Right is used in this call and left is kept for the next, so mono joins this sample's
        // right with the previous sample's left.
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        const Signal24 mono = sat(q7(b, at("mix_1", "gain"), leftIn_) + q7(b, at("mix_1", "gain2"), r));
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_1", "writePosition")),
                            dcBlocker(b, kDc, integrator_, mono));
        const DiffuserOutput d = diffuse<Context>(b, memory, kDiffuser);
        // Adds the diffuser's last tap at 32/32 to its last written value at 77/128. This must
        // come before both gateSum calls: tap 6 starts at 8192, the write position itself, and so
        // picks up the value stored here.
        delayWrite<Context>(
            memory, delayOffset(b, offsetAt("delayWrite_6", "writePosition")),
            sat(q5(b, at("delayWrite_6", "gain2"), d.tap) + q7(b, at("delayWrite_6", "gain"), d.written)));
        const Signal24 left = shelfPair(b, kLeftShelf, leftShelf_, gateSum(b, memory, kLeft, leftIn_));
        out[0] = wrapperOutput(b, kWrapper.left, sat(q5(b, at("gain_3", "gain"), left)));
        // Sends the right value of the previous call, so it has to run before rightOut_ is
        // replaced below. The dry part of left is one sample old as well, so an input pair taken
        // in call n leaves on both sides in call n + 1.
        out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
        const Signal24 right = shelfPair(b, kRightShelf, rightShelf_, gateSum(b, memory, kRight, r));
        rightOut_ = sat(q5(b, at("gain_4", "gain"), right));
        // Comes last because mono and the left gateSum still need the old value.
        leftIn_ = nextLeft;
    }

    // OR gives zero only if each register is zero, where a sum could cancel, as 5 and -5 do.
    // rightOut_ counts too, since it has yet to be sent; nonZeroCount covers the delay lines.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        const int32_t any = leftIn_ | integrator_ | rightOut_ | leftShelf_.x1 | leftShelf_.u1 | leftShelf_.y1 |
                            rightShelf_.x1 | rightShelf_.u1 | rightShelf_.y1;
        return packedInput == 0 && any == 0 && memory.nonZeroCount == 0;
    }

    // Touches neither memory nor registers, which fits the state isIdle tests for: they hold zeros
    // already.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        writeIdleOutputs(out, b, kWrapper);
    }

    // Puts the registers back to their starting values. The delay memory is passed in by the
    // caller and is not cleared here.
    void reset() override { *this = Program{}; }

private:
    int32_t integrator_ = 0;
    ShelfPairState leftShelf_;
    ShelfPairState rightShelf_;
    int32_t rightOut_ = 0;  // sent out one sample later
    int32_t leftIn_ = 0;
};

using Pattern = std::array<int, 12>;
constexpr Pattern kFlat = {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64};
// The steps widen from 1 to 10, so the level swells slowly at first and ends at the 64 of kFlat.
constexpr Pattern kRising = {4, 5, 7, 10, 14, 19, 24, 30, 37, 45, 54, 64};
// kUp and kDown mirror each other: at each slot the two gains add up to 127, such as 23 + 104 at
// slot 2. On opposite sides they carry the burst across the stereo field: G3 starts on the right
// and ends on the left, G4 does the reverse.
constexpr Pattern kUp = {0, 11, 23, 34, 46, 58, 69, 81, 93, 104, 116, 127};
constexpr Pattern kDown = {127, 116, 104, 93, 81, 69, 58, 46, 34, 23, 11, 0};

// The 24 tap gains, the left side first.
consteval std::array<CoefficientStep, 24> patternSteps(const Pattern& left, const Pattern& right) {
    std::array<CoefficientStep, 24> steps{};
    for (size_t i = 0; i < 12; ++i) {
        steps[i] = rampTo(kLeft.gains[i], left[i]);
        steps[12 + i] = rampTo(kRight.gains[i], right[i]);
    }
    return steps;
}

// Taps 6 to 9 from tables 99 to 102, taps 10 to 29 from tables 79 to 98, each on the gate line at 8192.
consteval std::array<CoefficientStep, 24> gateTimeSteps() {
    std::array<CoefficientStep, 24> steps{};
    for (int n = 6; n <= 29; ++n) {
        const auto table = static_cast<uint16_t>(n <= 9 ? 93 + n : 69 + n);
        // 8192 must equal delayWrite_6.writePosition. The table gives a distance from the start of
        // the line, so 300 would become 8492.
        steps[static_cast<size_t>(n - 6)] = plus(setDelayOffsetFromTable(gateTap(n), table), 8192);
    }
    return steps;
}

constexpr std::array kShelves = {kLeftShelf, kRightShelf};

// A group's number is its place in this list, and call(7), kPatternGroups and the last argument of
// each parameter() rely on it, so inserting a group means renumbering them. G6 calls G7 to take
// both wet gains to 0, moves the 24 taps, then ramps the gains back to 32. G5 does the same for
// the pre-delay at the diffuser's input. Without the mutes a moved tap would jump to another point
// of the line and be heard as a click.
constexpr auto kSteps = stepProgram(
    std::array{switchOver(P(1), P(1), 0, 4)},  // G0: P1 pattern
    patternSteps(kFlat, kFlat),                // G1
    patternSteps(kRising, kRising),            // G2
    patternSteps(kUp, kDown),                  // G3
    patternSteps(kDown, kUp),                  // G4
    std::array{rampTo(kDiffuser.input, 0), setDelayOffsetFromTable(kDiffuser.preDelayTap, 212),
               rampTo(kDiffuser.input, 127)},                                                             // G5: P2
    join(group(call(7)), gateTimeSteps(), group(rampTo(kLeft.wetGain, 32), rampTo(kRight.wetGain, 32))),  // G6: P3
    std::array{rampTo(kLeft.wetGain, 0), rampTo(kRight.wetGain, 0)},                                      // G7
    balanceSteps(kCoefficients, "mix_7", "mix_9"),                                                        // G8
    lowGainSteps(kShelves),                                                                               // G9
    highGainStepsMuting({at("gain_3", "gain"), at("gain_4", "gain")}, kShelves),                          // G10
    levelSteps(kWrapper));                                                                                // G11

// The places of the four patternSteps groups in kSteps, as many as P1 has values (0 to 3).
constexpr std::array<int32_t, 4> kPatternGroups = {1, 2, 3, 4};

// The arguments of parameter() are minimum, maximum, default and group. P17 starts at 64 and P18
// at 61, in line with the flat low section and the shaped high section of GS88_SHELF. G7 is
// missing because it is reached only through G6.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 3, 0, 0)}, NumberedParameter{2, parameter(0, 127, 5, 5)},
               NumberedParameter{3, parameter(0, 127, 12, 6)}, NumberedParameter{16, parameter(0, 127, 42, 8)},
               NumberedParameter{17, parameter(0, 127, 64, 9)}, NumberedParameter{18, parameter(0, 127, 61, 10)},
               NumberedParameter{20, parameter(0, 127, 112, 11)}});

}  // namespace

// Each create() call makes its own Program, so registers are not shared between instances; the
// tables are constant and can be.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x56, "Gate Reverb", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups,
             kPatternGroups, -1, &Program::create);

}  // namespace gs88::insertion_types::type_0156_Gate_Reverb
