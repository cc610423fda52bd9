#include "synth/gs88/insertion_types/position_3d.hpp"

#include <bit>

#include "synth/gs88/insertion_types/insertion_blocks.hpp"
#include "synth/gs88/insertion_types/spatial_stage.hpp"

namespace gs88 {
namespace {

// Both types list the same names in the same order, so either table gives the indexes.
constexpr auto kTable = position3dCoefficients(0xF5, 0x5A, 0x00, 0x00);

consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kTable, instance, member);
}
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kTable, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kTable);

int64_t byteTimes(const CoefficientBlock& b, int16_t i, int shift) {
    return static_cast<int64_t>(coef(b, i)) << shift;
}
int64_t unsignedTimes(const CoefficientBlock& b, int16_t i, int shift) {
    return static_cast<int64_t>(b.coefficients[i]) << shift;
}
int64_t pairValue(const CoefficientBlock& b, CoefficientPair p) {
    return static_cast<int64_t>(coef(b, p.high)) * 256 + b.coefficients[p.low];
}
// x c / 2^n floored, as a 64-bit product.
int64_t scaled(const CoefficientBlock& b, int16_t i, int64_t x, int n) {
    return (coef(b, i) * x) >> n;
}
int32_t signExtend29(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v << 3)) >> 3;
}

// A three-term filter: gain, gain2, gain3 of fir_n.
struct FirIndex {
    int16_t gain, gain2, gain3;
};

consteval FirIndex firIndex(int n) {
    const char* names[] = {"fir_1",  "fir_2",  "fir_3",  "fir_4",  "fir_5",  "fir_6",  "fir_7",  "fir_8",
                           "fir_9",  "fir_10", "fir_11", "fir_12", "fir_13", "fir_14", "fir_15", "fir_16",
                           "fir_17", "fir_18", "fir_19", "fir_20", "fir_21", "fir_22", "fir_23", "fir_24",
                           "fir_25", "fir_26", "fir_27", "fir_28", "fir_29"};
    return {at(names[n - 1], "gain"), at(names[n - 1], "gain2"), at(names[n - 1], "gain3")};
}

consteval std::array<FirIndex, 30> allFirs() {
    std::array<FirIndex, 30> firs{};
    for (int n = 1; n <= 29; ++n) firs[static_cast<size_t>(n)] = firIndex(n);
    return firs;
}

constexpr std::array<FirIndex, 30> kFirs = allFirs();  // kFirs[n] is fir_n

// The near-signal delays (a, b) the odd far filters fir_3 .. fir_29 read.
constexpr std::array<std::array<uint32_t, 2>, 14> kFarDelays = {{{6, 4},
                                                                 {12, 7},
                                                                 {16, 10},
                                                                 {19, 13},
                                                                 {19, 16},
                                                                 {21, 19},
                                                                 {25, 21},
                                                                 {28, 21},
                                                                 {29, 19},
                                                                 {27, 16},
                                                                 {25, 13},
                                                                 {22, 10},
                                                                 {18, 7},
                                                                 {13, 4}}};

// A segment comparator: az gain2 >> 5 + f gain >> 7 + the offset pair.
struct ComparatorIndex {
    int16_t gain, gain2;
    CoefficientPair offset;
};

consteval std::array<ComparatorIndex, 14> comparators() {
    const char* names[] = {"mix_5",  "mix_6",  "mix_7",  "mix_8",  "mix_9",  "mix_10", "mix_11",
                           "mix_12", "mix_13", "mix_14", "mix_15", "mix_16", "mix_17", "mix_18"};
    std::array<ComparatorIndex, 14> c{};
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = {at(names[i], "gain"), at(names[i], "gain2"), pairAt(names[i], "offset")};
    return c;
}

constexpr std::array<ComparatorIndex, 14> kComparators = comparators();

consteval std::array<int16_t, 17> rateBytes() {
    const char* members[] = {"gain",   "gain2",  "gain3",  "gain4",  "gain5",  "gain6",  "gain7",  "gain8", "gain9",
                             "gain10", "gain11", "gain12", "gain13", "gain14", "gain15", "gain16", "gain17"};
    std::array<int16_t, 17> r{};
    for (size_t i = 0; i < r.size(); ++i) r[i] = at("piecewise_3", members[i]);
    return r;
}

constexpr std::array<int16_t, 17> kRates = rateBytes();  // kRates[k - 1] is piecewise_3.gain<k>

// The comparators' holds B5 .. B18 as a mask: bit j - 5 is set where comparator j holds. The selectors below
// find their first set bit without jumps, since the holds follow the signal.
using Holds = uint32_t;
constexpr Holds kNoHold = 1u << 14;  // a stop bit past the 14 holds

// The first of seven bit pairs (0-1, 2-3, .., 12-13) with a set bit, 1 .. 7, or 8 if none.
int firstHoldingPair(Holds pairs) {
    const Holds even = (pairs | pairs >> 1) & 0x1555u;
    return std::countr_zero(even | kNoHold) / 2 + 1;
}
// Which filter pair a segment uses: B5 or B6 gives 1 .. B15 or B16 gives 6, then B17 or B18 gives 7, and no
// hold at all the filter-less term 0.
int primaryFilter(Holds b) {
    return firstHoldingPair(b) & 7;
}
// B5 gives 1, B6 or B7 gives 2 .. B16 or B17 gives 7, else 8: the pairs sit one bit later, B18 counts not.
int secondaryFilter(Holds b) {
    return firstHoldingPair((b << 1) & 0x3FFFu);
}
// The crossfade rate byte of the segment: 1 for B5 .. 14 for B18, 15 with no hold.
int rateByte(Holds b) {
    return std::countr_zero(b | kNoHold) + 1;
}

// A crosstalk canceller: the side's output and pre-output, its own value one and seven samples back and the
// pre-output twelve samples back.
struct CancellerIndex {
    int16_t output, pre, own7, own1, pre12;
};

consteval CancellerIndex cancellerIndex(const char* recursive) {
    return {at(recursive, "gain3"), at(recursive, "gain"), at(recursive, "gain5"), at(recursive, "gain4"),
            at(recursive, "gain2")};
}

constexpr CancellerIndex kLeftCanceller = cancellerIndex("recursive_1");
constexpr CancellerIndex kRightCanceller = cancellerIndex("recursive_2");

Signal24 canceller(const CoefficientBlock& b, const CancellerIndex& k, int32_t output, int32_t pre, History<7>& own,
                   History<12>& preHistory) {
    const Signal24 c = sat(q7(b, k.output, output) + q7(b, k.pre, pre) + q7(b, k.own7, own.at(7)) +
                           q7(b, k.own1, own.at(1)) + q7(b, k.pre12, preHistory.at(12)));
    own.push(c);
    preHistory.push(pre);
    return c;
}

class Program final : public DirectRunProgram<Program> {
public:
    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory&, uint64_t packedInput) override {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        const Position pos = advancePosition(b);
        const Signal24 x = sat(q7(b, at("mix_4", "gain2"), leftIn_) + q7(b, at("mix_4", "gain"), r));
        renderSignals(out, b, pos, x);
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory&, uint64_t) const override { return false; }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory) override {
        process(out, b, memory, 0);
    }

    void reset() override {}

private:
    struct Position {
        int32_t step;  // the new R1, for the direction fold and the crossfade rate
        int32_t folded;
        int32_t azimuth;
        bool leftHalf;
    };

    Position advancePosition(const CoefficientBlock& b) {
        const int64_t a0 = byteTimes(b, at("offset_1", "offset"), 17);
        const Signal24 d = wrap24(a0 + q7(b, at("offset_1", "gain"), position_));
        const int32_t rate =
            coef(b, at("control_2", "value")) * 128 + (b.coefficients[at("control_2", "valueLow")] >> 1);
        const Signal24 ph =
            wrap24(unsignedTimes(b, at("offset_2", "offset"), 17) + scaled(b, at("offset_2", "gain"), crossfade_, 5));
        const int64_t segmentEnd =
            scaled(b, at("offset_3", "gain"), ph, 7) + byteTimes(b, at("offset_3", "offset"), 17);
        if (segmentEnd >= 0) {
            step_ = coef(b, at("piecewise_1", "gain2")) * static_cast<int64_t>(d) >= 0
                        ? rate
                        : static_cast<int32_t>(scaled(b, at("control_2", "gain"), rate, 7));
        } else {
            step_ = sat(q5(b, at("envelope_1", "gain"), step_));
        }
        const Signal24 p1 = wrap24(q5(b, at("mix_1", "gain2"), position_) + q7(b, at("mix_1", "gain"), step_));
        glide(b, a0, d, p1);
        const int64_t g = scaled(b, at("gain_2", "gain"), step_, 5);
        const int32_t f = g >= 0 ? position_
                                 : wrap24(q5(b, at("piecewise_2", "gain"), position_) +
                                          pairValue(b, pairAt("piecewise_2", "offset")) * 128);
        return {sat(g), f, sat(mag7(b, at("rectifier_1", "gain"), f)),
                coef(b, at("gain_5", "gain")) * static_cast<int64_t>(f) < 0};
    }

    // The glide words and the new position: it moves on, or jumps onto a near target.
    void glide(const CoefficientBlock& b, int64_t a0, int32_t d, int32_t p1) {
        const int64_t m3 =
            q7(b, at("mix_3", "gain2"), p1) + q7(b, at("mix_3", "gain"), p1) + byteTimes(b, at("mix_3", "offset"), 15);
        const int32_t oldR2 = glide_[0];
        const Signal24 newR2 = sat(m3);
        const int64_t bTest =
            scaled(b, at("offset_4", "gain"),
                   wrap24(q7(b, at("mix_3", "gain3"), oldR2) + m3 + unsignedTimes(b, at("mix_3", "offset2"), 17)), 7) +
            byteTimes(b, at("offset_4", "offset"), 17);
        const int64_t cTest =
            scaled(b, at("offset_5", "gain"), wrap24(unsignedTimes(b, at("offset_1", "offset2"), 17) + d), 5) +
            byteTimes(b, at("offset_5", "offset"), 17);
        const bool keep = sat(bTest) >= 0 && sat(cTest) >= 0;
        const int64_t source = bTest >= 0 ? glide_[2] : signExtend29(scaled(b, at("gain_1", "gain"), newR2, 5));
        const int64_t e = scaled(b, at("envelope_2", "gain3"), source, 5);
        const int64_t e2 = e + byteTimes(b, at("envelope_2", "offset"), 15);
        const int32_t oldR3 = glide_[1];
        glide_[1] = keep ? (bTest >= 0 ? sat(q5(b, at("envelope_2", "gain"), glide_[1])) : oldR2) : sat(e2);
        glide_[2] = keep ? oldR3 : sat(e);
        glide_[0] = newR2;
        position_ = keep || e2 >= 0 ? p1 : sat(q5(b, at("control_1", "gain"), sat(a0)));
    }

    [[gnu::always_inline]] void renderSignals(int32_t out[2], const CoefficientBlock& b, const Position& pos,
                                              int32_t x) {
        std::array<int32_t, 29> nearFir{};  // nearFir[n] is the output of fir_n for n 1 and 2 .. 28 even
        const int32_t n2 = near_.at(2);
        const int32_t n4 = near_.at(4);
        nearFir[1] = sat(q7(b, kFirs[1].gain2, x) + q7(b, kFirs[1].gain3, n4) + q7(b, kFirs[1].gain, n2));
        // The banks are unrolled so that every coefficient number and history delay is a constant in the code.
#pragma GCC unroll 16
        for (int n = 2; n <= 28; n += 2) {
            const FirIndex& k = kFirs[static_cast<size_t>(n)];
            const int64_t input = n <= 6 ? q7(b, k.gain, x) : q5(b, k.gain, x);
            nearFir[static_cast<size_t>(n)] = sat(input + q7(b, k.gain2, n2) + q7(b, k.gain3, n4));
        }
        const Signal24 gx = sat(q5(b, at("gain_3", "gain"), x));
        Holds holds = 0;
#pragma GCC unroll 16
        for (size_t j = 0; j < kComparators.size(); ++j) {
            const ComparatorIndex& k = kComparators[j];
            const int64_t offset = pairValue(b, k.offset) << (j >= 7 ? 9 : 7);
            holds |= static_cast<Holds>(q5(b, k.gain2, pos.azimuth) + q7(b, k.gain, nearFir[2 * (j + 1)]) + offset < 0)
                     << j;
        }
        const int primary = primaryFilter(holds);
        const int secondary = secondaryFilter(holds);
        const int32_t q = primary == 0 ? gx : nearFir[static_cast<size_t>(4 * primary - 2)];
        const int32_t p = primary == 0 ? gx : farFilter(b, 4 * primary - 1);
        const int32_t xs = secondary == 1 ? nearFir[1] : nearFir[static_cast<size_t>(4 * secondary - 4)];
        const int32_t s = secondary == 1 ? nearFir[1] : farFilter(b, 4 * secondary - 3);
        const int32_t w = crossfade(b, pos, rateByte(holds));
        mix(out, b, pos, w, q, p, xs, s);
    }

    // The odd filter fir_n (3 .. 29) on the far signal and two near ones: only the segment's two are heard, so
    // only they are computed.
    Signal24 farFilter(const CoefficientBlock& b, int n) const {
        const FirIndex& k = kFirs[static_cast<size_t>(n)];
        const auto& [a, c] = kFarDelays[static_cast<size_t>((n - 3) / 2)];
        return sat(q7(b, k.gain, far_) + q7(b, k.gain2, near_.at(a)) + q7(b, k.gain3, near_.at(c)));
    }

    // The crossfade phase between the segment's primary and secondary filters; returns its weight -128 .. 0.
    int32_t crossfade(const CoefficientBlock& b, const Position& pos, int byte) {
        const int16_t rate = kRates[static_cast<size_t>(byte - 1)];
        const int64_t xr = byte % 2 == 1 ? int64_t{sat(q5(b, rate, pos.step))} : q7(b, rate, pos.step);
        const Signal24 w1 = sat(q5(b, at("mix_19", "gain"), sat(xr)) + q7(b, at("mix_19", "gain2"), crossfade_) +
                                byteTimes(b, at("mix_19", "offset"), 17));
        crossfade_ = sat(scaled(b, at("offset_6", "gain"), w1, 7) + byteTimes(b, at("offset_6", "offset"), 17));
        return crossfade_ >> 16;
    }

    void mix(int32_t out[2], const CoefficientBlock& b, const Position& pos, int32_t w, int32_t q, int32_t p,
             int32_t xs, int32_t s) {
        const int64_t farSum = ((static_cast<int64_t>(sat(q7(b, at("gain_4", "gain"), s))) * w) >> 7) +
                               q5(b, at("lerp_1", "gain"), p) + ((static_cast<int64_t>(p) * w) >> 7);
        far_ = sat(farSum);
        const Signal24 secondaryNear = sat(q7(b, at("mix_20", "coefficient"), crossfade_) +
                                           q7(b, at("mix_20", "gain"), xs) + q7(b, at("mix_20", "gain2"), crossfade_));
        const int64_t nearSum = q7(b, at("lerp_3", "gain2"), far_) + q5(b, at("lerp_3", "gain"), q) +
                                ((static_cast<int64_t>(q) * w) >> 7) + ((static_cast<int64_t>(secondaryNear) * w) >> 7);
        near_.push(sat(nearSum));
        const Signal24 k = modeGain(b);
        const int32_t kk = k >> 16;
        const int64_t e = nearSum + q7(b, at("lerp_3", "gain3"), far_);
        const int32_t c1Old = c1_.at(7);
        const int32_t c2Old = c2_.at(7);
        const int64_t leftSum =
            q7(b, at("modmix_1", "coefficient"), k) +
            q5(b, at("modmix_1", "gain"), sat(pos.leftHalf ? e : q5(b, at("piecewise_9", "gain"), far_)));
        const Signal24 lp = sat(leftSum);
        const Signal24 oL = sat(leftSum + ((static_cast<int64_t>(kk) * c1Old) >> 5) +
                                ((static_cast<int64_t>(sat(q7(b, at("gain_6", "gain"), c2Old))) * kk) >> 5));
        const Signal24 c1 = canceller(b, kLeftCanceller, oL, lp, c1_, lp_);
        const int64_t rightSum =
            q7(b, at("modmix_2", "gain2"), c1) +
            q5(b, at("modmix_2", "gain"), sat(pos.leftHalf ? farSum : q5(b, at("piecewise_8", "gain"), sat(e))));
        const Signal24 rp = sat(rightSum);
        const Signal24 oR = sat(rightSum + ((static_cast<int64_t>(sat(q7(b, at("gain_8", "gain"), c1Old))) * kk) >> 5) +
                                ((static_cast<int64_t>(kk) * c2Old) >> 5));
        canceller(b, kRightCanceller, oR, rp, c2_, rp_);
        out[0] = wrapperOutput(b, kWrapper.left, oL);
        out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
        rightOut_ = oR;
    }

    // The output-mode ramp and the crosstalk gain it gives.
    Signal24 modeGain(const CoefficientBlock& b) {
        mode_ = sat(scaled(b, at("control_3", "gain"), mode_, 5) + byteTimes(b, at("control_3", "offset"), 7));
        return sat(
            q7(b, at("control_3", "gain3"),
               sat(scaled(b, at("control_3", "gain2"), mode_, 7) + byteTimes(b, at("control_3", "offset2"), 17))));
    }

    int32_t step_ = 0;                // R1
    std::array<int32_t, 3> glide_{};  // R2, R3, R4
    int32_t position_ = 0;            // R5, a wrapping angle
    int32_t crossfade_ = 0;           // R6, 0 .. -2^23
    int32_t far_ = 0;                 // R7
    History<29> near_;                // R8 ..
    int32_t mode_ = 0;                // R37
    History<12> lp_;                  // R38 ..
    History<7> c1_;                   // R50 ..
    History<12> rp_;                  // R57 ..
    int32_t rightOut_ = 0;            // R69
    History<7> c2_;                   // R70 ..
    int32_t leftIn_ = 0;              // R77
};

}  // namespace

std::unique_ptr<InsertionProgram> createPosition3dProgram() {
    return std::make_unique<Program>();
}

}  // namespace gs88
