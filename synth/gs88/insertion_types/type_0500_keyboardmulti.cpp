/*
 * Runs one stereo effect chain a sample at a time and declares how its parameters move the
 * coefficients. Each input is ring modulated and equalised on its own. Their mono sum feeds the
 * pitch shifter, whose result returns to both channels; a mono phaser and a mono echo are then fed
 * from both and added to both. Processing and step groups reach the coefficients through indices
 * looked up by name at compile time, so the tables and the code must agree on names. Several
 * groups mute a path while its filter, taps or delay time move, then restore it.
 */
#include "synth/gs88/insertion_types/type_0500_keyboardmulti.hpp"

#include <algorithm>

#include "synth/gs88/insertion_types/peaking_equaliser.hpp"
#include "synth/gs88/insertion_types/phaser_section.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_0500_KeyboardMulti {
namespace {

using namespace gs88::descriptor;

// The argument must be a string literal, because the member names are joined to it as adjacent
// literals. Both channels expand the same nine entries in the same order, so the step groups can
// treat the two bands alike.
#define GS88_EQUALISER_BAND_ENTRIES(svf)                                                                           \
    coef(svf ".k", 0), coef(svf ".unity", 32), coef(svf ".gain", 0), coef(svf ".gain2", 0), coef(svf ".gain3", 0), \
        coef(svf ".gain4", 0), coef(svf ".gain5", 32), coef(svf ".unity2", 32), coef(svf ".k2", 0)

// Offsets and gains are high and low halves of 16-bit values, each half in an entry of its own.
// They start at 0, and the shift mode group fills gain and offset2 from tables.
#define GS88_SHIFTER_TAP_ENTRIES(tap)                                                                             \
    coef(tap ".offset", 0), coef(tap ".offsetLow", 0), coef(tap ".gain", 0), coef(tap ".gainLow", 0),             \
        coef(tap ".offset2", 0), coef(tap ".offset2Low", 0), coef(tap ".offset3", 0), coef(tap ".offset3Low", 0), \
        coef(tap ".gain2", 32)

// These are the starting values, before any parameter has been applied. gain_1 and gain_2 start at
// 0 and scale the ring modulated inputs, so no input reaches the equalisers until a step group has
// raised them.
constexpr auto kCoefficients = withWrapper(std::array{coef("lfo_1.unity", 32),
                                                      coef("lfo_1.rate", 0),
                                                      coef("lfo_1.rateLow", 0),
                                                      coef("lfo_1.offset", 64),
                                                      coef("lfo_1.gain", 32),
                                                      coef("lfo_1.gain2", 64),
                                                      coef("lfo_1.gain3", -128),
                                                      coef("lfo_1.gain4", 64),
                                                      coef("lfo_1.offset2", 64),
                                                      coef("lfo_1.gain5", 32),
                                                      coef("lfo_1.gain6", 64),
                                                      coef("lfo_1.gain7", -128),
                                                      coef("mix_1.gain", 0),
                                                      coef("mix_1.gain2", 0),
                                                      coef("mix_2.gain", 0),
                                                      coef("mix_2.gain2", 0),
                                                      coef("gain_1.gain", 0),
                                                      GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_1"),
                                                      GS88_EQUALISER_BAND_ENTRIES("svf2_1"),
                                                      coef("mix_3.gain", 32),
                                                      coef("mix_3.gain2", 0),
                                                      coef("gain_2.gain", 0),
                                                      GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_2"),
                                                      GS88_EQUALISER_BAND_ENTRIES("svf2_2"),
                                                      coef("mix_4.gain", 32),
                                                      coef("mix_4.gain2", 0),
                                                      coef("mix_5.gain", 64),
                                                      coef("mix_5.gain2", 64),
                                                      coef("gain_3.gain", 127),
                                                      GS88_DC_BLOCKER_ENTRIES("dcBlocker_1"),
                                                      coef("delayWrite_1.gain", 32),
                                                      coef("lfo_2.unity", 32),
                                                      coef("lfo_2.rate", 0),
                                                      coef("lfo_2.rateLow", 0),
                                                      coef("lfo_2.gain2", 32),
                                                      coef("lfo_2.gain3", -128),
                                                      coef("lfo_2.gain4", 32),
                                                      coef("lfo_2.offset", 64),
                                                      coef("lfo_2.gain6", 32),
                                                      coef("lfo_2.gain7", -128),
                                                      GS88_SHIFTER_TAP_ENTRIES("interpTap_1"),
                                                      GS88_SHIFTER_TAP_ENTRIES("interpTap_2"),
                                                      coef("lfo_2.gain8", 32),
                                                      coef("lfo_2.gain9", 32),
                                                      coef("gain_4.gain", 94),
                                                      coef("gain_5.gain", 94),
                                                      coef("mix_6.gain", 0),
                                                      coef("mix_6.gain2", 0),
                                                      coef("mix_7.gain", 0),
                                                      coef("mix_7.gain2", 0),
                                                      coef("mix_8.gain", 64),
                                                      coef("mix_8.gain2", 64),
                                                      coef("gain_6.gain", 127),
                                                      coef("mix_9.gain", 0),
                                                      coef("mix_9.gain2", 16),
                                                      GS88_DC_BLOCKER_ENTRIES("dcBlocker_2"),
                                                      coef("lfo_3.unity", 32),
                                                      coef("lfo_3.rate", 0),
                                                      coef("lfo_3.rateLow", 0),
                                                      coef("lfo_3.gain", -128),
                                                      coef("lfo_3.gain2", 0),
                                                      coef("lfo_3.gain2Low", 0),
                                                      coef("lfo_3.gain3", 0),
                                                      coef("lfo_3.offset", 0),
                                                      coef("lfo_3.offsetLow", 0),
                                                      coef("lfo_3.gain4", 115),
                                                      coef("lfo_3.gain4Low", 51),
                                                      coef("lfo_3.gain5", 64),
                                                      coef("gain_7.gain", 32),
                                                      coef("allpass2Mod_1.gain", 32),
                                                      coef("allpass2Mod_2.gain", 32),
                                                      coef("allpass2Mod_3.gain", 32),
                                                      coef("allpass2Mod_4.gain", 32),
                                                      coef("gain_8.gain", 64),
                                                      coef("mix_10.gain", 32),
                                                      coef("mix_10.gain2", 0),
                                                      coef("mix_11.gain", 32),
                                                      coef("mix_11.gain2", 0),
                                                      coef("mix_11.gain3", 0),
                                                      coef("mix_12.gain", 0),
                                                      coef("mix_12.gain2", 64),
                                                      coef("mix_12.gain3", 64),
                                                      GS88_DC_BLOCKER_ENTRIES("dcBlocker_3"),
                                                      coef("delayWrite_2.gain", 32),
                                                      coef("iir1_1.b0", 127),
                                                      coef("iir1_1.b0Low", 0),
                                                      coef("iir1_1.a1", 0),
                                                      coef("iir1_1.a1Low", 0),
                                                      coef("mix_13.gain", 127),
                                                      coef("mix_13.gain2", 0),
                                                      coef("mix_14.gain", 127),
                                                      coef("mix_14.gain2", 0)});
// The macros hide how many entries they add, so this count catches an entry lost or doubled in one
// of them. It has to be changed together with the table.
static_assert(kCoefficients.size() == 173);

#undef GS88_EQUALISER_BAND_ENTRIES
#undef GS88_SHIFTER_TAP_ENTRIES

// Two lines share one delay memory: the shifter's is written at 0 and the echo's at 16384. The
// echo time is the distance between its tap and its write position, at first 19584 - 16384 = 3200.
// Each shifter tap has two bases one apart, for the two neighbouring words it interpolates
// between.
constexpr std::array<DelayOffsetEntry, 7> kDelayOffsets = {{{"delayWrite_1.writePosition", 0},
                                                            {"interpTap_1.secondTapBase", 1},
                                                            {"interpTap_1.secondTapBase2", 0},
                                                            {"interpTap_2.secondTapBase", 1},
                                                            {"interpTap_2.secondTapBase2", 0},
                                                            {"delayTap_1.tapPosition", 19584},
                                                            {"delayWrite_2.writePosition", 16384}}};

// Being consteval, the lookups by name happen while compiling, and the code that runs per sample
// sees plain index numbers.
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
// Both equalisers weigh the shelved signal with gain and the previous one with gain2.
constexpr PeakingEqualiserIndex kLeftEqualiser =
    peakingEqualiserIndex(kCoefficients, "shelfPair_1", "svf2_1", "mix_3", true);
constexpr PeakingEqualiserIndex kRightEqualiser =
    peakingEqualiserIndex(kCoefficients, "shelfPair_2", "svf2_2", "mix_4", true);
constexpr DcBlockerIndex kSumDc = dcBlockerIndex(kCoefficients, "dcBlocker_1");
constexpr DcBlockerIndex kDelayDc = dcBlockerIndex(kCoefficients, "dcBlocker_3");
// This is a constant because it is passed as a template argument. The cascade and the silent
// advance must be given the same one, or the phaser's sweep would move differently once the input
// falls silent.
constexpr PhaserIndex kPhaser =
    phaserIndex(kCoefficients, {"mix_9",
                                "dcBlocker_2",
                                "lfo_3",
                                "gain_7",
                                {"allpass2Mod_1", "allpass2Mod_2", "allpass2Mod_3", "allpass2Mod_4"},
                                "",
                                "",
                                ""});

// A shifter tap: its sweep's gain pair and the three offset pairs that place it.
struct ShifterTapIndex {
    CoefficientPair gain;
    std::array<CoefficientPair, 3> offsets;
    // gain2 indexes the coefficients, while the two bases index the delay offsets. They are plain
    // numbers of the same type, so mixing them up would compile and read the wrong table.
    int16_t gain2, secondTapBase, secondTapBase2;
};

consteval ShifterTapIndex shifterTap(const char* tap) {
    return {pairAt(tap, "gain"),
            {pairAt(tap, "offset"), pairAt(tap, "offset2"), pairAt(tap, "offset3")},
            at(tap, "gain2"),
            delayOffsetIndex(kDelayOffsets, tap, "secondTapBase"),
            delayOffsetIndex(kDelayOffsets, tap, "secondTapBase2")};
}

constexpr ShifterTapIndex kTap1 = shifterTap("interpTap_1");
constexpr ShifterTapIndex kTap2 = shifterTap("interpTap_2");

// Joins the halves of a 16-bit coefficient. The high half carries the sign and the low half adds
// to it: high 2 and low 10 give 522, high -1 and low 255 give -1.
int64_t pairValue(const CoefficientBlock& b, CoefficientPair p) {
    return coef(b, p.high) * 256 + b.coefficients[p.low];
}

// The tap at its sweep's position: saw at scale 4 plus the three offsets, in 1/1024 sample.
int32_t shifterTapOutput(const CoefficientBlock& b, const DelayMemory& memory, const ShifterTapIndex& k, int32_t saw) {
    // The three offsets are added in 64 bits before scaling. Their sum counts 512 position units
    // each: a sum of 522 moves the tap by 522 * 512 = 267264 units.
    int64_t offsets = 0;
    for (CoefficientPair p : k.offsets) offsets += pairValue(b, p);
    return interpTap(memory, w13(b, k.gain, saw) + offsets * 512, delayOffset(b, k.secondTapBase),
                     delayOffset(b, k.secondTapBase2), coefByte(b, k.gain2));
}

// The minimum is taken in 64 bits, before the narrowing, so a magnitude beyond the sample range
// ends at kSampleMax instead of wrapping to a negative window.
int32_t clippedMagnitude(int32_t c, int64_t v) {
    return static_cast<int32_t>(std::min<int64_t>(mag7(c, v), kSampleMax));
}

// Turns a coefficient into a phase shift. A turn is 2^24 units, so 64 gives 64 * 131072 = 8388608,
// which is half a turn.
int64_t offset17(const CoefficientBlock& b, int16_t i) {
    return static_cast<int64_t>(coef(b, i)) << 17;
}

// Only bits 23..16 of a window weight the other sweep's tap.
int64_t windowed(int32_t window, int32_t tap) {
    // The window is cut to whole steps of 65536 before it weighs the tap. A window of 4194304
    // becomes 64, so a tap of 1000 gives 64000 >> 7 = 500; at 8388607 it becomes 127 and gives
    // 992. Below 65536 the tap is silent.
    return (static_cast<int64_t>(window >> 16) * tap) >> 7;
}

// Holds the signal state of one running effect, while the coefficients and the delay memory are
// passed in on each call. The base class is given this class as its template argument, so it can
// reach the sample template without a virtual call.
class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    // The left input is held back one call on its way in and the right output one call on its way
    // out. Both channels therefore leave with the same delay of one sample, and removing either
    // hold alone would shift the channels against each other. Context only matters to the delay
    // writes.
    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        // One modulator value serves both channels. The call also advances the oscillator, so
        // calling it once per channel would double the ring frequency.
        const Signal24 w = ringModulator(b);
        // The right channel works on this call's input, the left one on the input kept from the
        // call before.
        const Signal24 right =
            peakingEqualiser(b, kRightEqualiser, rightEqualiser_, ringModulated(b, kRightRing, w, r));
        const Signal24 left =
            peakingEqualiser(b, kLeftEqualiser, leftEqualiser_, ringModulated(b, kLeftRing, w, leftIn_));
        // The channels enter with equal weights of 64. The sum is saturated before gain_3 as well
        // as after it, so the gain works on a value already in range.
        const Signal24 sum = sat(
            q7(b, at("gain_3", "gain"), sat(q7(b, at("mix_5", "gain"), left) + q7(b, at("mix_5", "gain2"), right))));
        const Signal24 d = dcBlocker(b, kSumDc, sumIntegrator_, sum);
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_1", "writePosition")),
                            sat(q5(b, at("delayWrite_1", "gain"), d)));
        // The shifter has a single output. gain_4 and gain_5 scale it separately for the two
        // channels before it joins the equalised signal in mix_6 and mix_7.
        const Signal24 ps = pitchShifter(b, memory);
        const Signal24 pl =
            sat(q7(b, at("mix_6", "gain"), left) + q7(b, at("mix_6", "gain2"), sat(q7(b, at("gain_4", "gain"), ps))));
        const Signal24 pr =
            sat(q7(b, at("mix_7", "gain"), right) + q7(b, at("mix_7", "gain2"), sat(q7(b, at("gain_5", "gain"), ps))));
        const Signal24 m8 = sat(q7(b, at("mix_8", "gain"), pl) + q7(b, at("mix_8", "gain2"), pr));
        // The phaser takes the mean of both channels after the shifter has been mixed in, so it
        // also sweeps the shifted sound. Its result goes to both sides, which keep their own
        // direct signal.
        const int32_t y4 = phaser_.cascade<kPhaser>(b, sat(q7(b, at("gain_6", "gain"), m8)));
        const Signal24 p = sat(q5(b, at("gain_8", "gain"), y4));
        const Signal24 ql = sat(q5(b, at("mix_10", "gain"), pl) + q5(b, at("mix_10", "gain2"), p));
        // The right side can also take the finished left side through gain3, which is 0 in the
        // table. That is why ql has to be computed first.
        const Signal24 qr =
            sat(q5(b, at("mix_11", "gain"), pr) + q5(b, at("mix_11", "gain2"), p) + q7(b, at("mix_11", "gain3"), ql));
        // Has to run before the two output mixes, since they take the feedback value it has just
        // renewed. The same value goes to both sides, so the echo sits in the middle.
        echo<Context>(b, memory, ql, qr);
        out[0] = wrapperOutput(b, kWrapper.left,
                               sat(q7(b, at("mix_13", "gain"), ql) + q7(b, at("mix_13", "gain2"), feedback_)));
        // Sends out the value stored by the previous call, so this line must stay ahead of the one
        // that overwrites rightOut_. The output wrapper uses the current coefficients even though
        // the sample is one call old.
        out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
        rightOut_ = sat(q7(b, at("mix_14", "gain"), qr) + q7(b, at("mix_14", "gain2"), feedback_));
        leftIn_ = nextLeft;
    }

    // Idle means that no input arrives and nothing is left to ring out. The joined registers are
    // zero exactly when each of them is zero, and the delay memory's count shows whether an echo
    // is still stored. The oscillator phases are left out, as they keep running and would hold the
    // effect awake.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        return packedInput == 0 && (leftIn_ | rightOut_ | sumIntegrator_ | delayIntegrator_ | feedback_) == 0 &&
               leftEqualiser_.isSilent() && rightEqualiser_.isSilent() && phaser_.isSilent() &&
               memory.nonZeroCount == 0;
    }

    // Moves the three oscillators on exactly as a normal sample would, so that sound returning
    // after a pause meets the sweeps where they would have been. The sweeps returned by
    // advanceShifter are not needed here.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        advanceRing(b);
        advanceShifter(b);
        phaser_.advance<kPhaser>(b);
        writeIdleOutputs(out, b, kWrapper);
    }

    // Clears the signal registers but leaves the ring and shifter phases where they are. The delay
    // memory is not touched here, since it belongs to the caller.
    void reset() override {
        leftIn_ = 0;
        rightOut_ = 0;
        sumIntegrator_ = 0;
        delayIntegrator_ = 0;
        feedback_ = 0;
        leftEqualiser_ = PeakingEqualiserState{};
        rightEqualiser_ = PeakingEqualiserState{};
        phaser_.reset();
    }

private:
    // The ring oscillator runs at audio rates: its rate pair counts 128 phase units per step, not half a unit.
    void advanceRing(const CoefficientBlock& b) {
        const int64_t rate = coef(b, at("lfo_1", "rate")) * 256 + b.coefficients[at("lfo_1", "rateLow")];
        // A rate pair of 1 and 0 is 256 and adds 32768 units per sample, so a turn of 2^24 takes
        // 512 samples. With unity at 32 the old phase is carried over whole; any other value would
        // scale it at each step. The wrap makes the phase run round without a jump in the wave.
        ringPhase_ = wrap24(rate * 128 + ((coef(b, at("lfo_1", "unity")) * int64_t{ringPhase_}) >> 5));
    }

    // One partial of the ring modulator: a triangle of the phase scaled by gainT, turned into a sine-like wave by
    // the shifted phase (gainQ, offset).
    static Signal24 partial(const CoefficientBlock& b, int32_t phase, int16_t gainQ, int16_t offset, int16_t gainT) {
        // With gainQ at 32 and an offset of 64 the phase is moved by half a turn: a phase of 0
        // becomes -8388608 after wrapping. The product with the magnitude of the unshifted phase
        // is then zero at phase 0 and changes sign with the phase, which rounds the wave.
        const Signal24 q = wrap24(((coef(b, gainQ) * int64_t{phase}) >> 5) + offset17(b, offset));
        return sat(m24(q, clippedMagnitude(coef(b, gainT), phase)));
    }

    Signal24 ringModulator(const CoefficientBlock& b) {
        advanceRing(b);
        // gain4 is 64, so the phase is doubled (64 / 32) and the second partial runs an octave
        // above the first. Wrapping is needed here because the doubled phase leaves the 24-bit
        // range.
        const Signal24 ph2 = wrap24((coef(b, at("lfo_1", "gain4")) * int64_t{ringPhase_}) >> 5);
        const Signal24 w2 = partial(b, ph2, at("lfo_1", "gain5"), at("lfo_1", "offset2"), at("lfo_1", "gain6"));
        const Signal24 w1 = partial(b, ringPhase_, at("lfo_1", "gain"), at("lfo_1", "offset"), at("lfo_1", "gain2"));
        // Both partials enter with the same negative gain of -128, and their sum is saturated
        // because the two can peak together.
        return sat(q5(b, at("lfo_1", "gain7"), w2) + q5(b, at("lfo_1", "gain3"), w1));
    }

    // An input's ring modulator: the dry input (mix gain2) plus the input times the modulator (mix gain), then the
    // channel's gain.
    struct RingMixIndex {
        int16_t wet, dry, gain;
    };
    static Signal24 ringModulated(const CoefficientBlock& b, const RingMixIndex& k, int32_t w, int32_t x) {
        // The product of modulator and input is saturated before the wet gain, and the mix again
        // before the channel gain. At a wet gain of 0 the input passes unmodulated, scaled by the
        // dry and channel gains.
        return sat(q7(b, k.gain, sat(q7(b, k.dry, x) + q7(b, k.wet, sat(m24(w, x))))));
    }

    // Here gain is the wet weight and gain2 the dry one, while in mix_6 and mix_7 it is the other
    // way round. The two balance groups follow this: table 216 goes to the wet weight and table
    // 215 to the dry one in both.
    static constexpr RingMixIndex kLeftRing = {at("mix_1", "gain"), at("mix_1", "gain2"), at("gain_1", "gain")};
    static constexpr RingMixIndex kRightRing = {at("mix_2", "gain"), at("mix_2", "gain2"), at("gain_2", "gain")};

    // Wrapping and saturating agree while a sweep stays in 24 bits. A gain of 64 on a phase of
    // 5000000 would give 10000000, which wraps to -6777216 for the tap but saturates at 8388607
    // for the window.
    struct Sweeps {
        int64_t a1, a2;  // exact: the taps take them wrapped, the windows saturated
    };

    Sweeps advanceShifter(const CoefficientBlock& b) {
        shifterPhase_ = lfoPhase(shifterPhase_, coef(b, at("lfo_2", "unity")), coef(b, at("lfo_2", "rate")),
                                 b.coefficients[at("lfo_2", "rateLow")]);
        const int64_t a1 = (coef(b, at("lfo_2", "gain2")) * int64_t{shifterPhase_}) >> 5;
        // The offset of 64 puts the second sweep half a turn from the first. It is wrapped before
        // gain6 is applied, so that gain scales a proper phase and not the unwrapped sum.
        const Signal24 b0 = wrap24(((coef(b, at("lfo_2", "gain4")) * int64_t{shifterPhase_}) >> 5) +
                                   offset17(b, at("lfo_2", "offset")));
        return {a1, (coef(b, at("lfo_2", "gain6")) * int64_t{b0}) >> 5};
    }

    // Two taps swept by sawtooths half a turn apart, each faded by the other's window.
    Signal24 pitchShifter(const CoefficientBlock& b, const DelayMemory& memory) {
        const Sweeps s = advanceShifter(b);
        const int32_t y1 = shifterTapOutput(b, memory, kTap1, wrap24(s.a1));
        const int32_t y2 = shifterTapOutput(b, memory, kTap2, wrap24(s.a2));
        // The windows follow the size of the sweeps. At phase 0 the first sweep is 0 and the
        // second -8388608, so the second window is full and tap 1 is heard alone. At a quarter
        // turn both sizes are 4194304 and the taps share equally. When the first sweep jumps from
        // one end to the other, the second passes 0 and hides the jump of tap 1.
        const Signal24 win1 =
            sat(q5(b, at("lfo_2", "gain8"), clippedMagnitude(coef(b, at("lfo_2", "gain3")), sat(s.a1))));
        const Signal24 win2 =
            sat(q5(b, at("lfo_2", "gain9"), clippedMagnitude(coef(b, at("lfo_2", "gain7")), sat(s.a2))));
        // The crossing is deliberate: win1 weighs y2 and win2 weighs y1. Pairing each window with
        // its own tap would make a tap loudest at the moment it jumps.
        return sat(windowed(win1, y2) + windowed(win2, y1));
    }

    // The delay: the tap read before the line's write, the line fed from the feedback and both channels, and the
    // feedback filtered from the tap.
    template <class Context>
    void echo(const CoefficientBlock& b, DelayMemory& memory, int32_t ql, int32_t qr) {
        const Signal24 t = delayRead(memory, delayOffset(b, offsetAt("delayTap_1", "tapPosition")));
        // Uses the feedback value of the previous call, since feedback_ is renewed further down.
        // gain sets how much of the echo goes round again, and the two channels enter with equal
        // weights of 64.
        const Signal24 dv = sat(q7(b, at("mix_12", "gain"), feedback_) + q7(b, at("mix_12", "gain2"), ql) +
                                q7(b, at("mix_12", "gain3"), qr));
        // The DC blocker sits inside the loop, so an offset cannot build up as the echo goes
        // round.
        const Signal24 d3 = dcBlocker(b, kDelayDc, delayIntegrator_, dv);
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_2", "writePosition")),
                            sat(q5(b, at("delayWrite_2", "gain"), d3)));
        // A one-pole filter: b0 weighs the new tap value and a1 the previous result. In the table
        // a1 is 0, so the previous result adds nothing until that coefficient is changed. The
        // result serves both the loop and the outputs.
        feedback_ = sat(w15(b, pairAt("iir1_1", "b0"), t) + w15(b, pairAt("iir1_1", "a1"), feedback_));
    }

    int32_t ringPhase_ = 0;  // free-running, as the shifter's and the phaser's phases
    int32_t shifterPhase_ = 0;
    // The left input of the previous call, already through the input wrapper.
    int32_t leftIn_ = 0;
    int32_t rightOut_ = 0;  // the right output of the next call
    // The running state of the DC blocker ahead of the shifter's line; delayIntegrator_ is the
    // same for the echo's line.
    int32_t sumIntegrator_ = 0;
    int32_t delayIntegrator_ = 0;
    // The filtered echo, heard in the outputs of this call and fed back into the line by the next.
    int32_t feedback_ = 0;
    PeakingEqualiserState leftEqualiser_;
    PeakingEqualiserState rightEqualiser_;
    PhaserSection phaser_;
};

// The band, width and boost of both equalisers at once, each coefficient on the left band and then the right.
constexpr auto twinBandSteps(const PeakingBandIndex& l, const PeakingBandIndex& r, const PeakingRegisters& g = {}) {
    // Closes the second weight of both mixes before the filters move. P4 is reduced to a band
    // number, so 64 gives band 8 and a doubled index of 16. k2 depends on the band alone and is
    // set here; the rest follows from group 4. The call must come last, because that group reuses
    // the base register and opens the mixes again.
    return group(rampTo(l.mixGain2, 0), rampTo(r.mixGain2, 0), storeEighth(P(4), g.band),
                 storeDoubledByte(g.band, g.bandIndex), storeConstant(g.base, 0),
                 rampFromCombined(l.k2, g.base, g.bandIndex, 0, 1, 7),
                 rampFromCombined(r.k2, g.base, g.bandIndex, 0, 1, 7), call(4));
}

constexpr auto twinShapeSteps(const PeakingBandIndex& l, const PeakingBandIndex& r, const PeakingRegisters& g = {}) {
    // x and y are scratch registers: x is derived from the band, y from width and boost together.
    // Together they select the entries for the ramps below.
    const int16_t x = g.base;
    const int16_t y = g.record;
    // Works out band, width and boost afresh, as this group also runs when P5 or P6 changes alone.
    // It mutes first for the same reason. gain and gain2 use identical lookups, as do gain3 and
    // gain4, so the members of each pair stay equal. mixGain2 comes last, reopening the mix when
    // the other ramps have been issued.
    return group(rampTo(l.mixGain2, 0), rampTo(r.mixGain2, 0), storeEighth(P(4), g.band), copyRegister(P(5), g.width),
                 storeGainStep(P(6), g.boost), storeOperand(g.band, x, 0, 17), storeWeightedSum(g.boost, g.width, y),
                 rampFromCombined(l.gain, x, y, 0, 4, 7), rampFromCombined(r.gain, x, y, 0, 4, 7),
                 rampFromCombined(l.gain2, x, y, 0, 4, 7), rampFromCombined(r.gain2, x, y, 0, 4, 7),
                 rampFromCombined(l.gain3, x, y, 1, 4, 6), rampFromCombined(r.gain3, x, y, 1, 4, 6),
                 rampFromCombined(l.gain4, x, y, 1, 4, 6), rampFromCombined(r.gain4, x, y, 1, 4, 6),
                 rampFromCombined(l.k, x, y, 2, 4, 5), rampFromCombined(r.k, x, y, 2, 4, 5),
                 rampFromCombined(l.mixGain2, x, y, 3, 4, 4), rampFromCombined(r.mixGain2, x, y, 3, 4, 4));
}

constexpr std::array kShelves = {kLeftEqualiser.shelf, kRightEqualiser.shelf};
constexpr CoefficientPair kShiftRate = pairAt("lfo_2", "rate");
// The rate depends on coarse, fine and shift mode at once, so the groups of P8, P9 and P10 share
// this one step. P10 also changes the taps' gain and offset, and mutes the shifter in both
// channels first; its closing call to group 11 restores the balance from P11.
constexpr CoefficientStep kShift = pitchRate(kShiftRate.high, kShiftRate.low, P(9), P(8), P(10));

// A group's number is its place in this list. Calls and the parameter list use these numbers, so
// inserting a group means renumbering both. P17 shows the pattern: group 18 closes the echo's
// feedback and its level in both outputs, the tap moves to 16384 plus the table's distance, then
// groups 19 and 20 restore feedback and level from P18 and P19. Moving the tap before the mute
// would let the jump be heard.
constexpr auto kSteps = stepProgram(
    group(ramp16FromTable(pairAt("lfo_1", "rate"), 115)),  // g0: P1 ring frequency
    group(rampFromTable(at("mix_1", "gain"), 216), rampFromTable(at("mix_2", "gain"), 216),
          rampFromTable(at("mix_1", "gain2"), 215), rampFromTable(at("mix_2", "gain2"), 215)),  // g1: P2 ring balance
    lowGainSteps(kShelves),                                                                     // g2: P3 low gain
    twinBandSteps(kLeftEqualiser.band, kRightEqualiser.band),                                   // g3: P4 band
    twinShapeSteps(kLeftEqualiser.band, kRightEqualiser.band),                                  // g4
    group(call(4)),                                                                             // g5: P5 width
    group(call(4)),                                                                             // g6: P6 boost
    highGainStepsMuting({at("gain_1", "gain"), at("gain_2", "gain")}, kShelves, 127),           // g7: P7 high gain
    group(kShift),                                                                              // g8: P8 coarse
    group(kShift),                                                                              // g9: P9 fine
    group(rampTo(at("mix_6", "gain2"), 0), rampTo(at("mix_7", "gain2"), 0),
          ramp16FromTable(pairAt("interpTap_1", "gain"), 0), ramp16FromTable(pairAt("interpTap_2", "gain"), 0),
          ramp16FromTable(pairAt("interpTap_1", "offset2"), 1), ramp16FromTable(pairAt("interpTap_2", "offset2"), 1),
          kShift, loadAndCall(P(11), 11)),  // g10: P10 shift mode
    group(rampFromTable(at("mix_6", "gain2"), 216), rampFromTable(at("mix_7", "gain2"), 216),
          rampFromTable(at("mix_6", "gain"), 215), rampFromTable(at("mix_7", "gain"), 215)),  // g11: P11 balance
    group(ramp16FromTable(pairAt("lfo_3", "offset"), 182), rampFromTable(at("lfo_3", "gain3"), 181)),  // g12: P12
    group(ramp16FromTable(pairAt("lfo_3", "rate"), 78)),                                               // g13: P13
    group(ramp16FromTable(pairAt("lfo_3", "gain2"), 180)),                                             // g14: P14
    group(rampFromTable(at("mix_9", "gain"), 184)),                                                    // g15: P15
    group(rampFromTable(at("mix_10", "gain2"), 217), rampFromTable(at("mix_11", "gain2"), 217)),       // g16: P16
    group(call(18), plus(setDelayOffsetFromTable(offsetAt("delayTap_1", "tapPosition"), 64), 16384),
          loadAndCall(P(18), 19), loadAndCall(P(19), 20)),  // g17: P17 delay time
    group(rampTo(at("mix_13", "gain2"), 0), rampTo(at("mix_14", "gain2"), 0), rampTo(at("mix_12", "gain"), 0)),  // g18
    group(rampFromTable(at("mix_12", "gain"), 184)),                                              // g19: P18
    group(rampFromTable(at("mix_13", "gain2"), 217), rampFromTable(at("mix_14", "gain2"), 217)),  // g20: P19
    levelSteps(kWrapper));                                                                        // g21: P20

// The arguments are the lowest, highest and starting value and the group to run. Numbers and
// groups part after P17: P18 runs group 19, because group 18 is the mute that P17 calls. Group 4
// has no parameter of its own and is reached through P4, P5 and P6.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 50, 0)},   NumberedParameter{2, parameter(0, 127, 20, 1)},
               NumberedParameter{3, parameter(0, 127, 67, 2)},   NumberedParameter{4, parameter(0, 127, 0, 3)},
               NumberedParameter{5, parameter(0, 4, 2, 5)},      NumberedParameter{6, parameter(0, 127, 69, 6)},
               NumberedParameter{7, parameter(0, 127, 61, 7)},   NumberedParameter{8, parameter(40, 76, 71, 8)},
               NumberedParameter{9, parameter(0, 127, 64, 9)},   NumberedParameter{10, parameter(0, 4, 0, 10)},
               NumberedParameter{11, parameter(0, 127, 39, 11)}, NumberedParameter{12, parameter(0, 127, 36, 12)},
               NumberedParameter{13, parameter(0, 127, 8, 13)},  NumberedParameter{14, parameter(0, 127, 90, 14)},
               NumberedParameter{15, parameter(0, 127, 80, 15)}, NumberedParameter{16, parameter(0, 127, 75, 16)},
               NumberedParameter{17, parameter(0, 127, 20, 17)}, NumberedParameter{18, parameter(0, 127, 64, 19)},
               NumberedParameter{19, parameter(0, 127, 40, 20)}, NumberedParameter{20, parameter(0, 127, 96, 21)}});

}  // namespace

// Ties the tables, steps and parameters to the factory. They have to come from the same name
// table, as the steps hold bare indices into it.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x05, 0x00, "KeyboardMulti", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups,
             kPeakingBandBases, -1, &Program::create);

}  // namespace gs88::insertion_types::type_0500_KeyboardMulti
