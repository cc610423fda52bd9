/*
 * Turns each stereo sample into two distorted, filtered and modulated side signals with three
 * noise sources added. Each side goes through a DC blocker, a wave shaper and a first-order
 * filter, then mixes with its unshaped signal and passes a shelf pair. Process computes those
 * paths, while finish adds the modulation and noise, which both sides share, and writes the
 * outputs. The signal registers decide whether the program is idle, but the phases keep moving in
 * silence. The tables at the end name coefficients by index and group the steps that parameters
 * run on them, with mutes around changes of filter or routing.
 */
#include "synth/gs88/insertion_types/type_0173_lo_fi_2.hpp"

#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/first_order_section.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_0173_Lo_Fi_2 {
namespace {

using namespace gs88::descriptor;

// Expands to a comma-separated run of entries, so it can stand inside the array below. The mix
// gains g1 to g3 are arguments because the two sides start from slightly different curves, 0x48,
// 0x17, 0x03 against 0x49, 0x16, 0x04.
#define GS88_SHAPER(gain, piecewise, chainA, chainB, mix, g1, g2, g3, out, iir)                                      \
    coef(gain ".gain", 0x20), coef(piecewise ".gain", 0x80), coef(chainA ".gain", 0x20), coef(chainB ".gain", 0x20), \
        coef(chainA ".gain2", 0x20), coef(chainB ".gain2", 0x20), coef(mix ".gain", g1), coef(mix ".gain2", g2),     \
        coef(mix ".gain3", g3), coef(out ".gain", 0x40), coef(iir ".b1", 0x07), coef(iir ".a1", 0x71),               \
        coef(iir ".b0", 0x07)
// Initially the modulated signal alone is open; the direct filtered signal and the three noise
// inputs start at zero.
#define GS88_WET_MIX(mix)                                                                                  \
    coef(mix ".gain", 0x20), coef(mix ".gain2", 0x00), coef(mix ".gain3", 0x00), coef(mix ".gain4", 0x00), \
        coef(mix ".gain5", 0x00)

// Code below finds these entries by instance and member name, so a renamed entry must be renamed
// in its lookups too. A 16-bit value takes two entries, the second with the suffix Low.
constexpr auto kCoefficients = withWrapper(std::array{
    coef("lfo_1.unity", 0x20),
    coef("lfo_1.rate", 0x06),
    coef("lfo_1.rateLow", 0x66),
    coef("lfo_1.gain", 0x7F),
    coef("lfo_1.value", 0x10),
    coef("lfo_1.value2", 0x00),
    coef("lfo_1.b1", 0x00),
    coef("lfo_1.a1", 0x00),
    coef("lfo_1.b0", 0x7F),
    coef("lfo_1.unity2", 0x20),
    coef("lfo_1.rate2", 0x40),
    coef("lfo_1.value3", 0x40),
    coef("lfo_1.gain2", 0x20),
    coef("lfo_1.gain3", 0x00),
    coef("lfo_1.gain4", 0x10),
    coef("lfo_1.value4", 0x20),
    coef("lfo_1.b12", 0x30),
    coef("lfo_1.b2", 0x50),
    coef("lfo_1.b02", 0x20),
    coef("lfo_1.a12", 0x60),
    coef("lfo_1.a2", 0x20),
    coef("lfo_1.b13", 0x00),
    coef("lfo_1.a13", 0x00),
    coef("lfo_1.b03", 0x7F),
    coef("lfo_1.gain5", 0x20),
    coef("lfo_1.offset", 0x04),
    coef("lfo_1.offsetLow", 0x8C),
    coef("lfo_1.gain6", 0x80),
    coef("lfo_1.offset2", 0x80),
    coef("lfo_1.gain7", 0x40),
    coef("lfo_1.gain7Low", 0x02),
    coef("lfo_1.value5", 0x00),
    coef("lfo_1.gain8", 0x40),
    coef("lfo_1.offset3", 0x08),
    coef("lfo_1.gain9", 0x7F),
    coef("lfo_1.gain10", 0x80),
    coef("lfo_1.gain11", 0x80),
    coef("lfo_1.offset4", 0x80),
    coef("lfo_1.gain12", 0x40),
    coef("lfo_1.gain12Low", 0x02),
    coef("lfo_1.value6", 0x00),
    coef("lfo_1.gain13", 0x40),
    coef("lfo_1.offset5", 0x00),
    coef("lfo_1.gain14", 0x20),
    coef("lfo_1.gain15", 0x00),
    coef("lfo_1.b14", 0x00),
    coef("lfo_1.a14", 0x00),
    coef("lfo_1.b04", 0x7F),
    coef("mix_1.gain", 0x40),
    coef("mix_1.gain2", 0x40),
    coef("mix_2.gain", 0x20),
    coef("mix_2.gain2", 0x00),
    coef("gain_1.gain", 0x7F),
    GS88_DC_BLOCKER_ENTRIES("dcBlocker_1"),
    GS88_SHAPER("gain_2", "piecewise_1", "gainChain_1", "gainChain_2", "mix_3", 0x48, 0x17, 0x03, "gain_3", "iir1_1"),
    coef("gainChain_3.gain", 0x20),
    coef("gainChain_3.gain2", 0x7F),
    GS88_DC_BLOCKER_ENTRIES("dcBlocker_2"),
    GS88_SHAPER("gain_4", "piecewise_2", "gainChain_4", "gainChain_5", "mix_4", 0x49, 0x16, 0x04, "gain_5", "iir1_2"),
    coef("gain_6.gain", 0x7F),
    coef("gain_7.gain", 0x7F),
    coef("control_1.offset", 0x7C),
    coef("control_1.gain", 0xDA),
    coef("control_1.gain2", 0x38),
    coef("control_1.a1", 0xE0),
    coef("control_1.b0", 0x1B),
    coef("leakyLoop_1.gain", 0x80),
    coef("leakyLoop_1.gain2", 0x20),
    coef("leakyLoop_1.unity", 0x20),
    coef("leakyLoop_1.k", 0x40),
    coef("control_2.gain", 0x0A),
    coef("lfo_2.value", 0x00),
    coef("lfo_2.gain", 0x40),
    coef("lfo_2.gain2", 0x20),
    coef("lfo_2.gain3", 0x20),
    coef("lfo_2.gain5", 0x20),
    coef("lfo_2.offset", 0xC0),
    coef("lfo_2.gain6", 0x7F),
    coef("lfo_2.gain7", 0x40),
    coef("lfo_2.gain8", 0x50),
    coef("lfo_2.offset2", 0xC0),
    coef("lfo_2.gain9", 0x20),
    coef("lfo_2.gain11", 0x20),
    coef("lfo_2.offset3", 0xC0),
    coef("lfo_2.gain12", 0x7F),
    coef("lfo_2.gain13", 0x40),
    coef("lfo_2.gain14", 0x0A),
    coef("lfo_2.gain15", 0x0A),
    coef("lfo_2.gain16", 0x20),
    coef("lfo_2.offset4", 0xC0),
    coef("modmix_1.gain", 0x40),
    coef("modmix_2.gain", 0x40),
    coef("lfo_2.gain17", 0x20),
    GS88_WET_MIX("mix_5"),
    GS88_WET_MIX("mix_6"),
    coef("mix_7.gain", 0x00),
    coef("mix_7.gain2", 0x7F),
    coef("mix_8.gain", 0x00),
    coef("mix_8.gain2", 0x7F),
    GS88_FLAT_SHELF_ENTRIES("shelfPair_1"),
    GS88_FLAT_SHELF_ENTRIES("shelfPair_2"),
    coef("gain_8.gain", 0x5E),
    coef("mix_9.gain", 0x20),
    coef("mix_9.gain2", 0x00),
    coef("gain_9.gain", 0x5E),
    coef("mix_10.gain", 0x20),
    coef("mix_10.gain2", 0x00)});

#undef GS88_WET_MIX
#undef GS88_SHAPER

// Being consteval, the name lookup is finished at compile time and leaves a plain index for the
// per-sample code.
consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr DcBlockerIndex kLeftDc = dcBlockerIndex(kCoefficients, "dcBlocker_1");
constexpr DcBlockerIndex kRightDc = dcBlockerIndex(kCoefficients, "dcBlocker_2");
constexpr SectionIndex kLeftFilter = sectionIndex(kCoefficients, "iir1_1");
constexpr SectionIndex kRightFilter = sectionIndex(kCoefficients, "iir1_2");
// The three noise filters live inside the one instance lfo_1 under suffixed member names, so their
// indices are put together by hand in the order b0, b1, a1.
constexpr SectionIndex kSquareFilter = {at("lfo_1", "b0"), at("lfo_1", "b1"), at("lfo_1", "a1")};
constexpr SectionIndex kRecursionFilter = {at("lfo_1", "b03"), at("lfo_1", "b13"), at("lfo_1", "a13")};
constexpr SectionIndex kPulseFilter = {at("lfo_1", "b04"), at("lfo_1", "b14"), at("lfo_1", "a14")};
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kCoefficients, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kCoefficients, "shelfPair_2");

// A 16-bit pair as a signed value.
int64_t pairValue(const CoefficientBlock& b, CoefficientPair p) {
    // The high byte carries the sign and the low byte only adds to it: 0x06, 0x66 gives 6 * 256 +
    // 102 = 1638.
    return static_cast<int64_t>(coef(b, p.high)) * 256 + b.coefficients[p.low];
}
int64_t byteTimes(const CoefficientBlock& b, int16_t i, int shift) {
    return static_cast<int64_t>(coef(b, i)) << shift;
}
// Reads the byte without a sign, where byteTimes reads it with one: 0xC0 is 192 here and -64
// there. Shifted by 17 the two results differ by 2^25, so they agree again after a 24-bit wrap but
// not after saturation.
int64_t unsignedTimes(const CoefficientBlock& b, int16_t i, int shift) {
    return static_cast<int64_t>(b.coefficients[i]) << shift;
}

struct ShaperIndex {
    int16_t gain, piecewise, chainA, chainB, chainA2, chainB2, dry, square, cube, out;
};

// Fills the struct by position, so the order here has to follow the fields: both first chain
// gains, then both second ones, then the three mix gains and the output.
consteval ShaperIndex shaperIndex(const char* gain, const char* piecewise, const char* chainA, const char* chainB,
                                  const char* mix, const char* out) {
    return {at(gain, "gain"),    at(piecewise, "gain"), at(chainA, "gain"), at(chainB, "gain"), at(chainA, "gain2"),
            at(chainB, "gain2"), at(mix, "gain"),       at(mix, "gain2"),   at(mix, "gain3"),   at(out, "gain")};
}

constexpr ShaperIndex kLeftShaper =
    shaperIndex("gain_2", "piecewise_1", "gainChain_1", "gainChain_2", "mix_3", "gain_3");
constexpr ShaperIndex kRightShaper =
    shaperIndex("gain_4", "piecewise_2", "gainChain_4", "gainChain_5", "mix_4", "gain_5");

// The signal plus its signed square and its cube, each through its gain chain.
Signal24 waveshape(const CoefficientBlock& b, const ShaperIndex& k, int32_t y) {
    const Signal24 g = sat(q5(b, k.gain, y));
    // The gained signal times the signal gives the square, and the gained signal times that square
    // gives the cube, so the gain enters the cube twice.
    const Signal24 square = sat(m22(g, y));
    const int64_t cube = m22(g, square);
    // With a positive gain the cube has the sign of y, so its sign stands in for the input's. For
    // negative input the square goes through the piecewise gain, 0x80 or -128, which turns it
    // negative. That keeps the curve symmetric about zero; a plain square would push both halves
    // the same way.
    const int32_t signedSquare = cube >= 0 ? square : sat(q7(b, k.piecewise, square));
    const Signal24 squarePath = sat(q5(b, k.chainA2, sat(q5(b, k.chainA, signedSquare))));
    const Signal24 cubePath = sat(q5(b, k.chainB2, sat(q5(b, k.chainB, sat(cube)))));
    return sat(q5(b, k.out, sat(q7(b, k.square, squarePath) + q7(b, k.dry, y) + q7(b, k.cube, cubePath))));
}

// A pulse: low when the shape's test is negative, else a level made of the ramp's bits.
int64_t pulse(const CoefficientBlock& b, int32_t shape, CoefficientPair gain, int16_t offset, int16_t low, int16_t high,
              int32_t ramp) {
    // The offset moves the switching point and so sets the pulse width. With 0x80 it is -128 *
    // 32768 = -4194304, which the scaled shape must reach before the pulse goes high.
    const int64_t test = w15(b, gain, shape) + byteTimes(b, offset, 15);
    if (test < 0) return byteTimes(b, low, 17);
    // The two ramp terms rebuild half the ramp with its low seven bits cleared. For a ramp of
    // 0x123456 the mask gives 0x1A00 and the top byte gives 0x090000, together 0x091A00. The high
    // level occupies bits 17 and up, so the OR cannot collide with the masked bits; a high byte of
    // 8 adds 0x100000 and makes 0x191A00.
    return (byteTimes(b, high, 17) | ((ramp >> 1) & 0x7F80)) + (static_cast<int64_t>(ramp >> 16) << 15);
}

struct SideIndex {
    int16_t level, modmix, core, dryCore, recursion, square, pulses, dry, wet;
};

// Also filled by position: the five gains of the wet mixer become core, dryCore, recursion, square
// and pulses, and the last two fields come from the separate dry and wet mixer.
consteval SideIndex sideIndex(const char* level, const char* modmix, const char* wet, const char* mix) {
    return {at(level, "gain"), at(modmix, "gain"), at(wet, "gain"), at(wet, "gain2"), at(wet, "gain3"),
            at(wet, "gain4"),  at(wet, "gain5"),   at(mix, "gain"), at(mix, "gain2")};
}

constexpr SideIndex kLeft = sideIndex("gain_6", "modmix_1", "mix_5", "mix_7");
constexpr SideIndex kRight = sideIndex("gain_7", "modmix_2", "mix_6", "mix_8");

// One ramp's share of the modulation envelope: a triangle of the scaled ramp times a shape of it shifted by an
// unsigned offset.
struct RampShapeIndex {
    int16_t scale, offset, shape, triangle;
};

// Both ramps use the same formula on different coefficients, so a change to rampShape alters both
// halves of the envelope.
constexpr RampShapeIndex kDownShape = {at("lfo_2", "gain11"), at("lfo_2", "offset3"), at("lfo_2", "gain13"),
                                       at("lfo_2", "gain12")};
constexpr RampShapeIndex kUpShape = {at("lfo_2", "gain5"), at("lfo_2", "offset"), at("lfo_2", "gain7"),
                                     at("lfo_2", "gain6")};

int64_t rampShape(const CoefficientBlock& b, const RampShapeIndex& k, int32_t ramp) {
    const int64_t a = q5(b, k.scale, ramp);
    // The offset 0xC0 shifts the ramp by 192 << 17 = 25165824, which wraps to half a turn. A ramp
    // value of 0 becomes -8388608, and a value at either end of the range lands near 0. The sum
    // must wrap, since saturating it would flatten the shape.
    const Signal24 u = sat((coef(b, k.shape) * static_cast<int64_t>(wrap24(a + unsignedTimes(b, k.offset, 17)))) >> 7);
    // The triangle is zero where the ramp is zero and the shifted shape fades towards the ends of
    // the ramp, so their product is small at both places and largest between them. One turn of the
    // ramp gives one rounded swing each way.
    const Signal24 t = sat(mag7(b, k.triangle, sat(a)));
    return m22(t, u);
}

struct Noise {
    int32_t square, recursion, pulses;  // F1, F2, F3
};

// One set of values per sample, used by both sides. Depth and offset both follow the P4 value, so
// the modulated part and the direct part move together.
struct Modulation {
    int32_t drive;     // k
    int32_t envelope;  // env
    int32_t offset;    // h
    int32_t depth;     // gd
};

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory&, uint64_t packedInput) override {
        // The right input is used at once, while the left one waits a sample in leftIn_. The right
        // output waits a sample in rightOut_ instead, so both sides end up with the same
        // one-sample delay.
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        const Noise n = runNoise(b);
        // The mono sum pairs the previous left sample with the current right one. It reaches the
        // left path through mix_2.gain2; the right path has no such input.
        const Signal24 m = sat(q7(b, at("mix_1", "gain"), leftIn_) + q7(b, at("mix_1", "gain2"), r));
        const Signal24 a =
            sat(q7(b, at("gain_1", "gain"), sat(q5(b, at("mix_2", "gain"), leftIn_) + q5(b, at("mix_2", "gain2"), m))));
        const Signal24 yL = dcBlocker(b, kLeftDc, leftIntegrator_, a);
        const int32_t fL = section(b, kLeftFilter, leftFilter_, waveshape(b, kLeftShaper, yL));
        const Signal24 rr = sat(q7(b, at("gainChain_3", "gain2"), sat(q5(b, at("gainChain_3", "gain"), r))));
        const Signal24 yR = dcBlocker(b, kRightDc, rightIntegrator_, rr);
        const int32_t fR = section(b, kRightFilter, rightFilter_, waveshape(b, kRightShaper, yR));
        // The dry half of each pair is taken after the DC blocker but before the shaper, so the
        // dry signal has neither distortion nor filtering.
        finish(out, b, n, {yL, fL}, {yR, fR});
        // Stored last because the lines above still need the previous left sample.
        leftIn_ = nextLeft;
    }

    // The OR is zero only when all of these registers are zero, negative values included. The
    // free-running noise and modulation registers are left out, because they would keep the
    // program from ever counting as idle.
    bool isIdle(const DelayMemory&, uint64_t packedInput) const override {
        const int32_t any = leftIntegrator_ | leftFilter_.x1 | leftFilter_.y1 | rightIntegrator_ | rightFilter_.x1 |
                            rightFilter_.y1 | leftIn_;
        return packedInput == 0 && any == 0;
    }

    // The noise sources, the oscillator and the ramps run on and reach the outputs.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        // Runs the same noise and finish steps as a normal sample, with zero paths, so the phases,
        // shelves and delayed right output stay in step when sound returns.
        const Noise n = runNoise(b);
        finish(out, b, n, {0, 0}, {0, 0});
    }

    void reset() override {
        // Clears the signal registers alone. The noise phases, ramps, shelf states and the pending
        // right output carry on from their present values.
        leftIntegrator_ = rightIntegrator_ = leftIn_ = 0;
        leftFilter_ = rightFilter_ = SectionState{};
    }

private:
    struct Path {
        int32_t dry, filtered;  // y and f
    };

    // Advances the noise sources by one sample, so it must run once per sample and not once per
    // side. Both phases move first, since the recursion level and the pulses read their new
    // values.
    Noise runNoise(const CoefficientBlock& b) {
        // The pair 0x06, 0x66 is 1638, a step of 1638 * 16 = 26208. A 24-bit turn of 16777216 then
        // takes about 640 samples.
        squarePhase_ = wrap24(q5(b, at("lfo_1", "unity"), squarePhase_) + pairValue(b, pairAt("lfo_1", "rate")) * 16);
        // The sign of the phase picks one of two constant levels, which makes the square. The
        // negative half gives 0x10 << 15 = 524288 and the other half 0.
        const bool low = coef(b, at("lfo_1", "gain")) * static_cast<int64_t>(squarePhase_) < 0;
        const int32_t square =
            static_cast<int32_t>(byteTimes(b, low ? at("lfo_1", "value") : at("lfo_1", "value2"), 15));
        const int32_t squareOut = section(b, kSquareFilter, squareFilter_, square);
        // A rate of 0x40 steps by 64 * 4096 = 262144, so this ramp repeats every 64 samples.
        ramp_ = wrap24(q5(b, at("lfo_1", "unity2"), ramp_) + byteTimes(b, at("lfo_1", "rate2"), 12));
        const Signal24 y = recursion(b);
        // The level is a blend of the ramp, through gain2, and a constant, through gain3. With
        // gain3 at 127 the constant is 64 * 127 * 1024 = 8323072, close to full scale, and the
        // noise is steady instead of pulsing with the ramp.
        const Signal24 level =
            sat(q7(b, at("lfo_1", "gain4"),
                   sat(q7(b, at("lfo_1", "gain2"), ramp_) +
                       static_cast<int64_t>(coef(b, at("lfo_1", "value3"))) * coef(b, at("lfo_1", "gain3")) * 1024)));
        // Only the top byte of the level multiplies the noise, so the level works in 256 steps
        // from -128 to 127.
        const int32_t recursionOut =
            section(b, kRecursionFilter, recursionFilter_, sat((static_cast<int64_t>(level >> 16) * y) >> 7));
        return {squareOut, recursionOut, section(b, kPulseFilter, pulseFilter_, pulses(b))};
    }

    // A second-order recursion on a constant drive that grows and wraps at 24 bits: a pseudo-random sequence.
    Signal24 recursion(const CoefficientBlock& b) {
        // The drive is 32 << 15 = 1048576. It has to be nonzero, because a recursion starting from
        // cleared registers would otherwise stay at zero.
        const int32_t x = static_cast<int32_t>(byteTimes(b, at("lfo_1", "value4"), 15));
        // The wrap is what makes this noise: saturation would hold the growing value at a limit
        // and leave a constant.
        const Signal24 y = wrap24(q7(b, at("lfo_1", "b02"), x) + q5(b, at("lfo_1", "b12"), drive_[0]) +
                                  q7(b, at("lfo_1", "b2"), drive_[1]) + q5(b, at("lfo_1", "a12"), recursion_[0]) +
                                  q7(b, at("lfo_1", "a2"), recursion_[1]));
        drive_ = {x, drive_[0]};
        recursion_ = {y, recursion_[0]};
        return y;
    }

    // The pulse mixture from the square phase, the ramp and a phase that moves every second sample.
    int32_t pulses(const CoefficientBlock& b) {
        // Reads the phase from two samples back, so two interleaved phases each advance by half
        // the pair. From zero, with 0x04, 0x8C or 1164, the values run 582, 582, 1164, 1164.
        const Signal24 halfRate =
            wrap24((pairValue(b, pairAt("lfo_1", "offset")) >> 1) + q5(b, at("lfo_1", "gain5"), halfRate_[1]));
        halfRate_ = {halfRate, halfRate_[0]};
        const Signal24 t1 = sat(mag7(b, at("lfo_1", "gain9"), squarePhase_));
        // The square phase's magnitude, without its low eight bits, is doubled and added to the
        // slow phase, so the switching point of this pulse drifts against the square. The sum
        // wraps before its magnitude is taken.
        const Signal24 t2 =
            sat(mag7(b, at("lfo_1", "gain11"), wrap24(q7(b, at("lfo_1", "gain10"), halfRate) + 2 * (t1 & 0x7FFF00))));
        const Signal24 t3 = sat(mag7(b, at("lfo_1", "gain13"), ramp_));
        const Signal24 t4 = sat(mag7(b, at("lfo_1", "gain6"), halfRate));
        const Signal24 t5 = sat(mag7(b, at("lfo_1", "gain8"), ramp_));
        const int64_t a = pulse(b, t2, pairAt("lfo_1", "gain12"), at("lfo_1", "offset4"), at("lfo_1", "value6"),
                                at("lfo_1", "offset5"), t3);
        const int64_t c = pulse(b, t4, pairAt("lfo_1", "gain7"), at("lfo_1", "offset2"), at("lfo_1", "value5"),
                                at("lfo_1", "offset3"), t5);
        // P9 sets the slow phase's rate and the share of the first pulse through gain15. The share
        // of the second, gain14, is not touched by the steps below.
        return sat(q5(b, at("lfo_1", "gain15"), sat(a)) + q5(b, at("lfo_1", "gain14"), sat(c)));
    }

    // Advances the oscillator, the smoother and the two ramps, so finish calls it once and hands
    // the result to both sides.
    Modulation modulate(const CoefficientBlock& b) {
        // A coupled pair: u is formed from both old values, then w from the new u and the old w.
        // Swapping the two lines, or storing u early, would change the sequence.
        const Signal24 u =
            wrap24(q7(b, at("control_1", "gain2"), oscillator_[1]) + q5(b, at("control_1", "gain"), oscillator_[0]) +
                   byteTimes(b, at("control_1", "offset"), 15));
        const Signal24 w = wrap24(q5(b, at("control_1", "b0"), u) + q5(b, at("control_1", "a1"), oscillator_[1]));
        oscillator_ = {u, w};
        // The gain 0x80 is -128 and subtracts the smoothed value from w, so the register moves
        // part of the way towards w on each sample. This rounds off the jumps left by the wraps.
        leaky_ = sat(q5(b, at("leakyLoop_1", "unity"), leaky_) +
                     q7(b, at("leakyLoop_1", "k"),
                        sat(q7(b, at("leakyLoop_1", "gain"), leaky_) + q5(b, at("leakyLoop_1", "gain2"), w))));
        const Signal24 drive = sat(q7(b, at("control_2", "gain"), leaky_));
        // Puts the P4 byte in the top eight bits of a 24-bit value: 1 * 64 << 15 is 2097152, and
        // shifting right by 5 gives 65536. The largest byte, 127, gives 8323072.
        const Signal24 c0 =
            sat((static_cast<int64_t>(coef(b, at("lfo_2", "value"))) * coef(b, at("lfo_2", "gain")) << 15) >> 5);
        const Signal24 envelope = rampEnvelope(b);
        advanceRamps(b, c0);
        // At a P4 value of 0 the offset is -64 << 17 = -8388608 and the depth is 0. As the value
        // rises, the offset climbs towards zero and the depth grows.
        return {drive, envelope, sat(q5(b, at("lfo_2", "gain16"), c0) + byteTimes(b, at("lfo_2", "offset4"), 17)),
                sat(q5(b, at("lfo_2", "gain17"), c0))};
    }

    void advanceRamps(const CoefficientBlock& b, int32_t c0) {
        const Signal24 c1 = sat(q7(b, at("lfo_2", "gain2"), c0));
        // The step loses its low seven bits. At a P4 value of 0 it is zero and this ramp stands
        // still.
        rampUp_ = wrap24(q5(b, at("lfo_2", "gain3"), rampUp_) + ((c1 >> 1) & 0xFFFF80));
        // The offset is negative full scale, so subtracting the step moves the ramp upwards, and
        // more slowly as c0 grows. At c0 = 0, d0 is -4194304, masked to 12582912; subtracting that
        // and wrapping advances the ramp by 4194304, a quarter turn. The mask drops the sign bits
        // above bit 23, which the wrap restores.
        const int32_t d0 = sat(q7(b, at("lfo_2", "gain8"), c0) + byteTimes(b, at("lfo_2", "offset2"), 17)) >> 1;
        rampDown_ = wrap24(q5(b, at("lfo_2", "gain9"), rampDown_) - (d0 & 0xFFFF80));
    }

    // The envelope of the two ramps as they stood before this sample's advance.
    Signal24 rampEnvelope(const CoefficientBlock& b) const {
        return sat(q5(b, at("lfo_2", "gain15"), sat(rampShape(b, kDownShape, rampDown_))) +
                   q5(b, at("lfo_2", "gain14"), sat(rampShape(b, kUpShape, rampUp_))));
    }

    Signal24 wetSum(const CoefficientBlock& b, const SideIndex& k, const Noise& n, const Modulation& mod,
                    int32_t filtered) const {
        const Signal24 s = sat(q7(b, k.level, filtered));
        // The offset is negative at low P4 values, so p is the signal inverted and the
        // subtractions below turn it upright again. At a P4 value of 0 the depth is zero and the
        // core is just -p, the unmodulated signal.
        const int64_t p = m24(mod.offset, s);
        // The smoothed drive joins the signal before the envelope multiplies them, so modmix also
        // sends a modulated noise into the core when the input is silent.
        const Signal24 inner = sat(m22(mod.envelope, sat(q7(b, k.modmix, mod.drive) - p)));
        const Signal24 core = sat(m24(mod.depth, inner) - p);
        return sat(q5(b, k.core, core) + q5(b, k.dryCore, s) + q7(b, k.recursion, n.recursion) +
                   q7(b, k.square, n.square) + q7(b, k.pulses, n.pulses));
    }

    // Common end of both processing routes. It advances the modulation, the shelf states and the
    // right output register, and so belongs to a sample exactly once.
    void finish(int32_t out[2], const CoefficientBlock& b, const Noise& n, Path left, Path right) {
        const Modulation mod = modulate(b);
        const Signal24 xL = sat(q7(b, kLeft.dry, left.dry) + q7(b, kLeft.wet, wetSum(b, kLeft, n, mod, left.filtered)));
        const Signal24 xR =
            sat(q7(b, kRight.dry, right.dry) + q7(b, kRight.wet, wetSum(b, kRight, n, mod, right.filtered)));
        const Signal24 l = shelfPair(b, kLeftShelf, leftShelf_, xL);
        const Signal24 rr = shelfPair(b, kRightShelf, rightShelf_, xR);
        // Sent before the next statement overwrites the register, which holds the right sample
        // from the previous call.
        out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
        // Through gain2 the right output takes the left path's signal at gain_9, and the left
        // output below takes the same signal at gain_8. With both gain2 open, these two gains
        // place the left path between the outputs.
        rightOut_ =
            sat(q5(b, at("mix_10", "gain"), rr) + q5(b, at("mix_10", "gain2"), sat(q7(b, at("gain_9", "gain"), l))));
        out[0] = wrapperOutput(
            b, kWrapper.left,
            sat(q5(b, at("mix_9", "gain"), l) + q5(b, at("mix_9", "gain2"), sat(q7(b, at("gain_8", "gain"), l)))));
    }

    // Signal registers.
    int32_t leftIntegrator_ = 0;
    SectionState leftFilter_;
    int32_t rightIntegrator_ = 0;
    SectionState rightFilter_;
    int32_t leftIn_ = 0;
    // Control registers: the noise sources, the modulation and the equalisers.
    int32_t squarePhase_ = 0;
    SectionState squareFilter_;
    int32_t ramp_ = 0;
    std::array<int32_t, 2> drive_{};      // the recursion's constant drive one and two samples back
    std::array<int32_t, 2> recursion_{};  // its output one and two samples back
    SectionState recursionFilter_;
    std::array<int32_t, 2> halfRate_{};  // the half-rate phase and its value a sample earlier
    SectionState pulseFilter_;
    // The pair u and w from the previous sample.
    std::array<int32_t, 2> oscillator_{};
    // The smoothed w, which scales to the drive.
    int32_t leaky_ = 0;
    int32_t rampUp_ = 0;    // R24
    int32_t rampDown_ = 0;  // R25
    ShelfPairState leftShelf_;
    ShelfPairState rightShelf_;
    int32_t rightOut_ = 0;  // sent out one sample later
};

// Handing both shelves to the tone steps lets one parameter set the two sides.
constexpr std::array kShelves = {kLeftShelf, kRightShelf};

// A filter kind: both audio filters to one table triple, behind a mute of the two levels.
constexpr std::array<CoefficientStep, 10> filterKindSteps(uint16_t b0, uint16_t b1, uint16_t a1) {
    // The mute is needed here as well as in G1, because a change of P3 enters through G2 and
    // reaches these steps without passing G1. The three filter coefficients move one after
    // another, and the muted levels hide the mixtures between.
    return {rampTo(kLeft.level, 0),
            rampTo(kRight.level, 0),
            rampFromTable(kLeftFilter.b0, b0),
            rampFromTable(kRightFilter.b0, b0),
            rampFromTable(kLeftFilter.b1, b1),
            rampFromTable(kRightFilter.b1, b1),
            rampFromTable(kLeftFilter.a1, a1),
            rampFromTable(kRightFilter.a1, a1),
            rampTo(kLeft.level, 127),
            rampTo(kRight.level, 127)};
}

// Groups are known by their position, and the numbers in loadAndCall, highGainSteps,
// kFilterKindGroups and kParameters refer to it, so a new group belongs at the end. G1, G16 and
// G18 mute first and restore last. G16 and G18 restore by calling the level's own group, which
// brings back the user's setting and not a fixed value.
constexpr auto kSteps = stepProgram(
    std::array{rampFromTable(at("mix_3", "gain"), 158), rampFromTable(at("mix_3", "gain2"), 159),
               rampFromTable(at("mix_3", "gain3"), 160), rampFromTable(at("mix_4", "gain"), 161),
               rampFromTable(at("mix_4", "gain2"), 162), rampFromTable(at("mix_4", "gain3"), 163)},  // G0: P1
    std::array{rampTo(kLeft.level, 0), rampTo(kRight.level, 0), loadAndCall(P(3), 2), rampTo(kLeft.level, 127),
               rampTo(kRight.level, 127)},  // G1: P2 filter kind
    std::array{switchOver(P(2), V, 0, 6)},  // G2: P3, the kind's group at the running register
    std::array{rampTo(kLeftFilter.b0, 127), rampTo(kRightFilter.b0, 127), rampTo(kLeftFilter.b1, 0),
               rampTo(kRightFilter.b1, 0), rampTo(kLeftFilter.a1, 0), rampTo(kRightFilter.a1, 0)},   // G3: off
    filterKindSteps(208, 210, 206),                                                                  // G4
    filterKindSteps(209, 211, 207),                                                                  // G5
    std::array<CoefficientStep, 0>{},                                                                // G6
    std::array{rampFromTable(at("lfo_2", "value"), 157)},                                            // G7: P4
    std::array{rampFromTable(kLeft.modmix, 157), rampFromTable(kRight.modmix, 157)},                 // G8: P5
    std::array{rampFromTable(at("lfo_1", "gain2"), 106), rampFromTable(at("lfo_1", "gain3"), 105)},  // G9: P6
    std::array{rampFromTable(kRecursionFilter.b0, 152), rampFromTable(kRecursionFilter.b1, 153),
               rampFromTable(kRecursionFilter.a1, 151)},                                                     // G10: P7
    std::array{rampFromTable(kLeft.recursion, 217), rampFromTable(kRight.recursion, 217)},                   // G11: P8
    std::array{ramp16FromTable(pairAt("lfo_1", "offset"), 155), rampFromTable(at("lfo_1", "gain15"), 154)},  // G12
    std::array{rampFromTable(kPulseFilter.b0, 152), rampFromTable(kPulseFilter.b1, 153),
               rampFromTable(kPulseFilter.a1, 151)},                                  // G13: P10
    std::array{rampFromTable(kLeft.pulses, 217), rampFromTable(kRight.pulses, 217)},  // G14: P11
    std::array{ramp16FromTable(pairAt("lfo_1", "rate"), 156)},                        // G15: P12
    std::array{rampTo(kLeft.square, 0), rampTo(kRight.square, 0), rampFromTable(kSquareFilter.b0, 152),
               rampFromTable(kSquareFilter.b1, 153), rampFromTable(kSquareFilter.a1, 151),
               loadAndCall(P(14), 17)},                                               // G16: P13
    std::array{rampFromTable(kLeft.square, 217), rampFromTable(kRight.square, 217)},  // G17: P14
    std::array{rampTo(kWrapper.right.level, 0), rampTo(kWrapper.left.level, 0), rampFromTable(at("mix_2", "gain"), 106),
               rampFromTable(at("mix_9", "gain"), 106), rampFromTable(at("mix_10", "gain"), 106),
               rampFromTable(at("mix_2", "gain2"), 105), rampFromTable(at("mix_9", "gain2"), 105),
               rampFromTable(at("mix_10", "gain2"), 105), loadAndCall(P(20), 19)},  // G18: P15
    levelSteps(kWrapper),                                                           // G19: P20
    std::array{rampFromTable(kLeft.wet, 189), rampFromTable(kRight.wet, 189), rampFromTable(kLeft.dry, 188),
               rampFromTable(kRight.dry, 188)},                                                       // G20: P16
    lowGainSteps(kShelves),                                                                           // G21: P17
    highGainSteps(kWrapper, kShelves, 19),                                                            // G22: P18
    std::array{rampFromTable(at("gain_8", "gain"), 188), rampFromTable(at("gain_9", "gain"), 189)});  // G23: P19

// Indexed by P2, which runs from 0 to 2: 0 gives G3, the open filter, and 1 and 2 give G4 and G5.
// The remaining entries point to the empty group G6, so they would change nothing.
constexpr std::array<int32_t, 6> kFilterKindGroups = {3, 4, 5, 6, 6, 6};

// The last number of each parameter is its group in kSteps. P15 to P20 do not follow the group
// order, since P20 uses G19, which G18 and G22 also refer to.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 5, 1, 0)},       NumberedParameter{2, parameter(0, 2, 1, 1)},
               NumberedParameter{3, parameter(0, 127, 36, 2)},    NumberedParameter{4, parameter(0, 127, 0, 7)},
               NumberedParameter{5, parameter(0, 127, 64, 8)},    NumberedParameter{6, parameter(0, 1, 1, 9)},
               NumberedParameter{7, parameter(0, 127, 127, 10)},  NumberedParameter{8, parameter(0, 127, 0, 11)},
               NumberedParameter{9, parameter(0, 3, 0, 12)},      NumberedParameter{10, parameter(0, 127, 127, 13)},
               NumberedParameter{11, parameter(0, 127, 0, 14)},   NumberedParameter{12, parameter(0, 1, 0, 15)},
               NumberedParameter{13, parameter(0, 127, 127, 16)}, NumberedParameter{14, parameter(0, 127, 0, 17)},
               NumberedParameter{15, parameter(0, 1, 1, 18)},     NumberedParameter{16, parameter(0, 127, 127, 20)},
               NumberedParameter{17, parameter(0, 127, 64, 21)},  NumberedParameter{18, parameter(0, 127, 64, 22)},
               NumberedParameter{19, parameter(0, 127, 64, 23)},  NumberedParameter{20, parameter(0, 127, 127, 19)}});

}  // namespace

// Like the Reverb, the wrapper takes the input at 127 and gives the output at 32.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x73, "Lo-Fi 2", kCoefficients, {}, kParameters, kSteps.steps, kSteps.groups, kFilterKindGroups, -1,
             &Program::create, {127, 32});

}  // namespace gs88::insertion_types::type_0173_Lo_Fi_2
