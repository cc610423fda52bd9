/*
 * Runs one pitch voice whose output returns to the delay line it reads from, and describes the
 * coefficients, parameters and control steps around it. Each sample mixes both inputs to mono,
 * adds the previous voice, writes the sum through a DC blocker into the line, then advances the
 * phase and reads a new voice. That voice joins each dry side and passes one shelf pair per side.
 * Parameter changes run step groups that rewrite the same coefficients by index, so the table, the
 * index constants and the groups have to agree.
 */
#include "synth/gs88/insertion_types/type_0161_fb_p_shifter.hpp"

#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/pitch_voice.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_0161_Fb_P_Shifter {
namespace {

using namespace gs88::descriptor;

// A flat low section and a gentle high cut in the second.
#define GS88_SHELF(shelf)                                                                                           \
    coef(shelf ".b0", 0x20), coef(shelf ".b0Low", 0x00), coef(shelf ".b1", 0x00), coef(shelf ".b1Low", 0x00),       \
        coef(shelf ".a1", 0x00), coef(shelf ".a1Low", 0x00), coef(shelf ".b12", 0x08), coef(shelf ".b12Low", 0x8D), \
        coef(shelf ".b02", 0x14), coef(shelf ".b02Low", 0xAF), coef(shelf ".a12", 0x35), coef(shelf ".a12Low", 0x81)

constexpr auto kCoefficients = withWrapper(
    std::array{coef("gain_1.gain", 0x20), coef("mix_1.gain", 0x40), coef("mix_1.gain2", 0x40), coef("mix_2.gain", 0x32),
               coef("mix_2.gain2", 0x7F), GS88_DC_BLOCKER_ENTRIES("dcBlocker_1"), coef("delayWrite_1.gain", 0x20),
               GS88_PITCH_LFO_HEAD("lfo_1", 0xF0, 0x0E), GS88_PITCH_TAP("interpTap_1", 0x05, 0xA0),
               GS88_PITCH_TAP("interpTap_2", 0x05, 0xA0), GS88_PITCH_LFO_WINDOWS("lfo_1"), coef("gain_2.gain", 0x5E),
               coef("gain_3.gain", 0x5E), coef("mix_3.gain", 0x7F), coef("mix_3.gain2", 0x7F), coef("mix_4.gain", 0x7F),
               coef("mix_4.gain2", 0x7F), GS88_SHELF("shelfPair_1"), GS88_SHELF("shelfPair_2")});

#undef GS88_SHELF

// sample passes a literal 0 to delayOffset for the write position, so delayWrite_1 must stay the
// first entry.
constexpr std::array<DelayOffsetEntry, 5> kDelayOffsets = {{{"delayWrite_1.writePosition", 0},
                                                            {"interpTap_1.secondTapBase", 1},
                                                            {"interpTap_1.secondTapBase2", 0},
                                                            {"interpTap_2.secondTapBase", 1},
                                                            {"interpTap_2.secondTapBase2", 0}}};

// Being consteval, this resolves names to table indices at compile time; the audio path does no
// lookups, and the indices follow when entries move.
consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr DcBlockerIndex kDc = dcBlockerIndex(kCoefficients, "dcBlocker_1");
constexpr PitchVoiceIndex kVoice = pitchVoiceIndex(kCoefficients, kDelayOffsets, "lfo_1", "interpTap_1", "interpTap_2");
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
        // The right input is used at once while the left waits a sample in leftIn_. The right
        // output is in turn taken a sample late, so both dry paths come out with the same delay.
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        const Signal24 mono = sat(q7(b, at("mix_1", "gain"), leftIn_) + q7(b, at("mix_1", "gain2"), r));
        // voice_ still holds the previous sample's result, which is what closes the loop. gain_1
        // acts as the loop's switch for the step groups: 32 is open, 0 is closed. How much returns
        // is set by mix_2, at first 0x32 against 0x7F for the mono input.
        const Signal24 fed = sat(q5(b, at("gain_1", "gain"), voice_));
        const Signal24 m = sat(q7(b, at("mix_2", "gain"), fed) + q7(b, at("mix_2", "gain2"), mono));
        // The DC blocker sits inside the loop, so an offset cannot build up with each pass.
        delayWrite<Context>(memory, delayOffset(b, 0),
                            sat(q5(b, at("delayWrite_1", "gain"), dcBlocker(b, kDc, integrator_, m))));
        phase_ = advancePitchPhase(b, kVoice, phase_);
        voice_ = pitchVoice(b, memory, kVoice, phase_);
        const Signal24 mL = sat(q7(b, at("mix_3", "gain"), leftIn_) +
                                q7(b, at("mix_3", "gain2"), sat(q7(b, at("gain_2", "gain"), voice_))));
        out[0] = wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, leftShelf_, mL));
        // y1 is still last sample's result here. Running the right shelf first would put the right
        // side a sample ahead of the held left input.
        out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
        shelfPair(
            b, kRightShelf, rightShelf_,
            sat(q7(b, at("mix_4", "gain"), r) + q7(b, at("mix_4", "gain2"), sat(q7(b, at("gain_3", "gain"), voice_)))));
        // Must stay last, because the mono mix and mL both need the previous left input.
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        // The OR is zero only if each register is zero, negative values included. phase_ is left
        // out because it runs on through silence.
        const int32_t any = leftIn_ | integrator_ | voice_ | leftShelf_.x1 | leftShelf_.u1 | leftShelf_.y1 |
                            rightShelf_.x1 | rightShelf_.u1 | rightShelf_.y1;
        return packedInput == 0 && any == 0 && memory.nonZeroCount == 0;
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        // One step per sample, as in sample, so the taps stand where they would have been when
        // input returns.
        phase_ = advancePitchPhase(b, kVoice, phase_);
        writeIdleOutputs(out, b, kWrapper);
    }

    void reset() override {
        // The assignment below clears the phase too, so it is saved here and put back: a reset
        // drops the signal but not the tap movement.
        const int32_t p = phase_;
        *this = Program{};
        phase_ = p;
    }

private:
    int32_t integrator_ = 0;
    int32_t phase_ = 0;  // the only control register
    int32_t voice_ = 0;  // fed back in the next sample
    ShelfPairState leftShelf_;
    ShelfPairState rightShelf_;  // y1 is the right output of the next sample
    int32_t leftIn_ = 0;
};

constexpr std::array kShelves = {kLeftShelf, kRightShelf};
// kRate also runs from the P2 and P5 groups, so P1 has to be kept where they can read it.
constexpr int16_t kCoarse = 31;  // the scratch register holding the coarse pitch
constexpr CoefficientStep kRate = pitchRate(kVoice.rate, kVoice.rateLow, P(2), kCoarse, P(5));

// A group's position is the number used by call, loadAndCall, highGainSteps and kParameters, so
// inserting one means renumbering them. Pre-delay and shift mode first call group 4 to take the
// wet and feedback gains to 0, then alter the taps, reopen gain_1 at 32 and run group 5 with P16
// to restore the wet level. Without the mute, the change would be heard and carried round the
// loop.
constexpr auto kSteps = stepProgram(
    std::array{copyRegister(V, kCoarse), kRate},          // G0: P1
    std::array{kRate},                                    // G1: P2
    std::array{rampFromTable(at("mix_2", "gain"), 214)},  // G2: P3 feedback
    std::array{call(4), ramp16FromTable(kVoice.p.offset, 212), ramp16FromTable(kVoice.p.offset3, 212),
               ramp16FromTable(kVoice.q.offset, 212), ramp16FromTable(kVoice.q.offset3, 212),
               rampTo(at("gain_1", "gain"), 32), loadAndCall(P(16), 5)},  // G3: P4 pre-delay
    std::array{rampTo(at("mix_3", "gain2"), 0), rampTo(at("mix_4", "gain2"), 0),
               rampTo(at("gain_1", "gain"), 0)},    // G4: the wet and feedback mute
    balanceSteps(kCoefficients, "mix_3", "mix_4"),  // G5: P16
    std::array{call(4), ramp16FromTable(kVoice.p.gain, 0), ramp16FromTable(kVoice.q.gain, 0),
               ramp16FromTable(kVoice.p.offset2, 1), ramp16FromTable(kVoice.q.offset2, 1), kRate,
               rampTo(at("gain_1", "gain"), 32), loadAndCall(P(16), 5)},  // G6: P5 shift mode
    std::array{rampFromTable(at("gain_2", "gain"), 188), rampFromTable(at("gain_3", "gain"), 189)},  // G7: P6
    lowGainSteps(kShelves),                                                                          // G8: P17
    highGainSteps(kWrapper, kShelves, 10),                                                           // G9: P18
    levelSteps(kWrapper));                                                                           // G10: P20

// The four numbers are lowest value, highest value, default and step group: P1 runs from 40 to 76,
// starts at 71 and triggers group 0. Group 4 has no parameter, as it is reached through call.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(40, 76, 71, 0)}, NumberedParameter{2, parameter(0, 127, 64, 1)},
               NumberedParameter{3, parameter(0, 127, 84, 2)}, NumberedParameter{4, parameter(0, 127, 95, 3)},
               NumberedParameter{5, parameter(0, 4, 2, 6)}, NumberedParameter{6, parameter(0, 127, 64, 7)},
               NumberedParameter{16, parameter(0, 127, 64, 5)}, NumberedParameter{17, parameter(0, 127, 64, 8)},
               NumberedParameter{18, parameter(0, 127, 58, 9)}, NumberedParameter{20, parameter(0, 127, 127, 10)}});

}  // namespace

constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x61, "Fb P.Shifter", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups, {}, -1,
             &Program::create);

}  // namespace gs88::insertion_types::type_0161_Fb_P_Shifter
