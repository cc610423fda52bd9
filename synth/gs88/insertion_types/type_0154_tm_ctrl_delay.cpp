/*
 * Runs a mono feedback delay whose tap position moves part of the way to its target on each
 * sample, and builds the steps that turn parameters into coefficients. Program halves and sums the
 * inputs, adds the damped tap of the sample before, and writes the DC-blocked result to the line.
 * The tap is then read at position_, damped, and mixed with the dry signal at a separate gain per
 * side. Indices are found by name at compile time, but values come from the block on each sample,
 * so the step groups can move them while sound runs.
 */
#include "synth/gs88/insertion_types/type_0154_tm_ctrl_delay.hpp"

#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_0154_Tm_Ctrl_Delay {
namespace {

using namespace gs88::descriptor;

#define GS88_SIDE(gain, mix) coef(gain ".gain", 0x5E), coef(mix ".gain", 0x7F), coef(mix ".gain2", 0x56)

// The scale of a byte depends on its reader: 0x40 through q7 is 64/128, 0x20 through q5 is 32/32,
// and the pair 0x7F, 0xFF through w15 is 32767/32768. The halves in mix_1 let two full-scale
// inputs add up without passing full scale.
constexpr auto kCoefficients = withWrapper(std::array{coef("mix_1.gain", 0x40),
                                                      coef("mix_1.gain2", 0x40),
                                                      coef("mix_2.gain", 0x28),
                                                      coef("mix_2.gain2", 0x7F),
                                                      coef("dcBlocker_1.gain", 0x20),
                                                      coef("dcBlocker_1.gain2", 0x7F),
                                                      coef("dcBlocker_1.gain2Low", 0xC0),
                                                      coef("dcBlocker_1.k", 0xFF),
                                                      coef("dcBlocker_1.kLow", 0x80),
                                                      coef("dcBlocker_1.unity", 0x20),
                                                      coef("control_1.offset", 0x3E),
                                                      coef("control_1.offsetLow", 0x80),
                                                      coef("control_1.gain", 0x80),
                                                      coef("control_1.offset2", 0x3E),
                                                      coef("control_1.offset2Low", 0x80),
                                                      coef("control_1.gain2", 0x7F),
                                                      coef("control_1.gain2Low", 0xFF),
                                                      coef("control_1.k", 0x10),
                                                      coef("control_1.unity", 0x20),
                                                      coef("interpTap_1.gain", 0x7F),
                                                      coef("interpTap_1.gain2", 0x20),
                                                      coef("iir1_1.a1", 0x00),
                                                      coef("iir1_1.a1Low", 0x00),
                                                      coef("iir1_1.b0", 0x7F),
                                                      coef("iir1_1.b0Low", 0xFF),
                                                      GS88_SIDE("gain_1", "mix_3"),
                                                      GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_1"),
                                                      GS88_SIDE("gain_2", "mix_4"),
                                                      GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_2")});

#undef GS88_SIDE

constexpr std::array<DelayOffsetEntry, 3> kDelayOffsets = {
    {{"delayWrite_1.writePosition", 0}, {"interpTap_1.secondTapBase", 1}, {"interpTap_1.secondTapBase2", 0}}};

consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}
consteval int16_t offsetAt(const char* instance, const char* member) {
    return delayOffsetIndex(kDelayOffsets, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr DcBlockerIndex kDc = dcBlockerIndex(kCoefficients, "dcBlocker_1");
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kCoefficients, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kCoefficients, "shelfPair_2");

// A 16-bit pair as a signed value times 128.
int64_t pairTimes128(const CoefficientBlock& b, CoefficientPair p) {
    // The high byte carries the sign and the low byte is added unsigned: 0x3E, 0x80 is 62 * 256 +
    // 128 = 16000, which gives 2048000.
    return (static_cast<int64_t>(coef(b, p.high)) << 15) + (static_cast<int64_t>(b.coefficients[p.low]) << 7);
}

// One step of the first-order glide of the position towards 128 times the sum of the two target pairs.
Signal24 glide(const CoefficientBlock& b, int32_t position) {
    // control_1.gain is 0x80, or -1, so the sum is target minus position. With both pairs at 16000
    // the target is 32000 * 128 = 4096000. One pair reaches at most 32767 * 128 = 4194176; two
    // together reach 8388352, still within signed 24 bits.
    const Signal24 error =
        sat(q7(b, at("control_1", "gain"), position) + pairTimes128(b, pairAt("control_1", "offset")) +
            pairTimes128(b, pairAt("control_1", "offset2")));
    const Signal24 step = sat(w15(b, pairAt("control_1", "gain2"), error));
    // k is 0x10, so an eighth of the step is added. From position 0 towards 4096000 the first move
    // is close to 512000, and later moves shrink with the distance left.
    return sat(q5(b, at("control_1", "unity"), position) + q7(b, at("control_1", "k"), step));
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
        // leftIn_ is the left input of the previous sample, while r is the current right one. The
        // left side is held at its input and the right side at its output, so both leave one
        // sample late.
        const Signal24 mono = sat(q7(b, at("mix_1", "gain"), leftIn_) + q7(b, at("mix_1", "gain2"), r));
        // damped_ still holds the value of the sample before, which closes the feedback loop. The
        // default gain 0x28 returns 40/128 of it, about 0.31.
        const Signal24 a = sat(q7(b, at("mix_2", "gain"), damped_) + q7(b, at("mix_2", "gain2"), mono));
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_1", "writePosition")),
                            dcBlocker(b, kDc, integrator_, a));
        position_ = glide(b, position_);
        const Signal24 t = interpTap(memory, q5(b, at("interpTap_1", "gain"), position_),
                                     delayOffset(b, offsetAt("interpTap_1", "secondTapBase")),
                                     delayOffset(b, offsetAt("interpTap_1", "secondTapBase2")),
                                     coefByte(b, at("interpTap_1", "gain2")));
        // A one-pole low-pass: with b0 at 0x7FFF and a1 at 0 the tap passes almost unchanged, and
        // a larger a1 holds more of the previous output. The feedback takes this value too, so the
        // damping adds up from echo to echo.
        damped_ = sat(w15(b, pairAt("iir1_1", "b0"), t) + w15(b, pairAt("iir1_1", "a1"), damped_));
        const Signal24 wL = sat(q7(b, at("gain_1", "gain"), damped_));
        const Signal24 mL = sat(q7(b, at("mix_3", "gain"), leftIn_) + q7(b, at("mix_3", "gain2"), wL));
        out[0] = wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, leftShelf_, mL));
        const Signal24 wR = sat(q7(b, at("gain_2", "gain"), damped_));
        // y1 must be read before the shelfPair call below replaces it; the other order would put
        // the right side one sample ahead of the left.
        out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
        shelfPair(b, kRightShelf, rightShelf_, sat(q7(b, at("mix_4", "gain"), r) + q7(b, at("mix_4", "gain2"), wR)));
        // Stored last because the mono sum and the left dry mix both need the older value.
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        // The OR is zero only when all these registers are zero, whatever their signs. position_
        // is left out because it holds a control value, not sound.
        const int32_t any = leftIn_ | integrator_ | damped_ | leftShelf_.x1 | leftShelf_.u1 | leftShelf_.y1 |
                            rightShelf_.x1 | rightShelf_.u1 | rightShelf_.y1;
        return packedInput == 0 && any == 0 && memory.nonZeroCount == 0;
    }

    // The glide goes on through silence.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        position_ = glide(b, position_);
        writeIdleOutputs(out, b, kWrapper);
    }

    void reset() override {
        // position_ survives the clearing, so the tap goes on from where it was instead of gliding
        // up from 0 after a reset.
        const int32_t p = position_;
        *this = Program{};
        position_ = p;
    }

private:
    int32_t position_ = 0;  // the smoothed delay position, the only control register
    int32_t leftIn_ = 0;
    int32_t integrator_ = 0;
    int32_t damped_ = 0;  // the damped tap, fed back in the next sample
    ShelfPairState leftShelf_;
    ShelfPairState rightShelf_;  // y1 is the right output of the next sample
};

constexpr std::array kShelves = {kLeftShelf, kRightShelf};

// Groups are called by their index, so the numbers in call, loadAndCall and kParameters must
// follow any change of order; the 9 in G8 is the index of the level group. P1 fills both target
// pairs from one table, which makes the target 256 times the table value. G3 mutes the wet gains
// through G4, changes b0 and a1, then runs G5 with P16 to bring the balance back.
constexpr auto kSteps = stepProgram(
    std::array{ramp16FromTable(pairAt("control_1", "offset"), 218),
               ramp16FromTable(pairAt("control_1", "offset2"), 218)},  // G0: P1 delay target
    std::array{ramp16FromTable(pairAt("control_1", "gain2"), 103)},    // G1: P2 glide rate
    std::array{rampFromTable(at("mix_2", "gain"), 214)},               // G2: P3 feedback
    std::array{call(4), ramp16FromTable(pairAt("iir1_1", "b0"), 192), ramp16FromTable(pairAt("iir1_1", "a1"), 191),
               loadAndCall(P(16), 5)},                                                               // G3: P4 damping
    std::array{rampTo(at("mix_3", "gain2"), 0), rampTo(at("mix_4", "gain2"), 0)},                    // G4: the wet mute
    balanceSteps(kCoefficients, "mix_3", "mix_4"),                                                   // G5: P16
    std::array{rampFromTable(at("gain_1", "gain"), 188), rampFromTable(at("gain_2", "gain"), 189)},  // G6: P5 pan
    lowGainSteps(kShelves),                                                                          // G7: P17
    highGainSteps(kWrapper, kShelves, 9),                                                            // G8: P18
    levelSteps(kWrapper),                                                                            // G9: P20
    std::array{loadAndCall(P(2), 1)});                                                               // G10: init

constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 60, 0)}, NumberedParameter{2, parameter(0, 127, 80, 1, 1)},
               NumberedParameter{3, parameter(0, 127, 80, 2)}, NumberedParameter{4, parameter(0, 127, 127, 3)},
               NumberedParameter{5, parameter(0, 127, 64, 6)}, NumberedParameter{16, parameter(0, 127, 48, 5)},
               NumberedParameter{17, parameter(0, 127, 64, 7)}, NumberedParameter{18, parameter(0, 127, 64, 8)},
               NumberedParameter{20, parameter(0, 127, 127, 9)}});

}  // namespace

// A constexpr object at namespace scope has internal linkage by default; the extern declaration in
// the header, seen first, lets other units link to this one. The 10 is the index of the init
// group.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x54, "Tm Ctrl Delay", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups, {},
             10, &Program::create);

}  // namespace gs88::insertion_types::type_0154_Tm_Ctrl_Delay
