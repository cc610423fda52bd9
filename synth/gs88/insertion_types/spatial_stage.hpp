#pragma once
// The spatial stage of the 3D types: per side a recursive ear filter, a crossfeed to the other side through a
// filter on its 22- and 27-sample delayed copy, and a crosstalk canceller for loudspeakers on two 18-sample delay
// lines in the delay RAM. It gives each side's line input u (ears) and cancelled signal x (speakers).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"

// The stage's constant bytes, as both 3D types list them: ear filters, crossfeed filters, the two line-input
// mixes, and each side's canceller FIR and recursive part.
#define GS88_SPATIAL_ENTRIES(leftMix, rightMix)                                                                 \
    GS88_SPATIAL_PAIR("recursive_1", 0x31, 0xC7, 0x24), GS88_SPATIAL_PAIR("recursive_2", 0x0E, 0x06, 0x5F),     \
        GS88_SPATIAL_PAIR("recursive_3", 0x31, 0xC7, 0x24), GS88_SPATIAL_PAIR("recursive_4", 0x0E, 0x06, 0x5F), \
        ::gs88::descriptor::coef(leftMix ".gain", 0x20), ::gs88::descriptor::coef(leftMix ".gain2", 0x20),      \
        ::gs88::descriptor::coef(rightMix ".gain", 0x20), ::gs88::descriptor::coef(rightMix ".gain2", 0x20),    \
        GS88_SPATIAL_PAIR("fir_1", 0x20, 0x76, 0x8A), GS88_SPATIAL_CANCELLER("recursive_5"),                    \
        GS88_SPATIAL_PAIR("fir_2", 0x20, 0x76, 0x8A), GS88_SPATIAL_CANCELLER("recursive_6")
#define GS88_SPATIAL_PAIR(instance, g1, g2, g3)                                                      \
    ::gs88::descriptor::coef(instance ".gain", g1), ::gs88::descriptor::coef(instance ".gain2", g2), \
        ::gs88::descriptor::coef(instance ".gain3", g3)
#define GS88_SPATIAL_CANCELLER(instance)                                                              \
    GS88_SPATIAL_PAIR(instance, 0x0D, 0xFE, 0x00), ::gs88::descriptor::coef(instance ".gain4", 0x44), \
        ::gs88::descriptor::coef(instance ".gain5", 0x31)

namespace gs88 {

struct SpatialStageIndex {
    std::array<int16_t, 3> earLeft, crossLeft, earRight, crossRight;  // recursive_1, _2, _3, _4: gain .. gain3
    int16_t mixLeftEar, mixLeftCross, mixRightEar, mixRightCross;     // mix_2.gain, gain2; mix_3.gain2, gain
    std::array<int16_t, 3> cancelLeft, cancelRight;                   // fir_1, fir_2
    std::array<int16_t, 5> feedLeft, feedRight;                       // recursive_5, recursive_6
    int16_t writeLeft, writeRight, tapLeft, tapRight;                 // delay offsets
};

// The instances that differ between the types: the line-input mixes and the canceller lines' taps.
struct SpatialStageNames {
    std::string_view leftMix = "mix_2", rightMix = "mix_3";
    std::string_view leftTap = "delayTap_1", rightTap = "delayTap_2";
};

constexpr SpatialStageIndex spatialStageIndex(std::span<const CoefficientEntry> t,
                                              std::span<const DelayOffsetEntry> offsets,
                                              const SpatialStageNames& n = {}) {
    auto three = [&](std::string_view instance) {
        return std::array<int16_t, 3>{coefficientIndex(t, instance, "gain"), coefficientIndex(t, instance, "gain2"),
                                      coefficientIndex(t, instance, "gain3")};
    };
    auto five = [&](std::string_view instance) {
        return std::array<int16_t, 5>{coefficientIndex(t, instance, "gain"), coefficientIndex(t, instance, "gain2"),
                                      coefficientIndex(t, instance, "gain3"), coefficientIndex(t, instance, "gain4"),
                                      coefficientIndex(t, instance, "gain5")};
    };
    return {three("recursive_1"),
            three("recursive_2"),
            three("recursive_3"),
            three("recursive_4"),
            coefficientIndex(t, n.leftMix, "gain"),
            coefficientIndex(t, n.leftMix, "gain2"),
            coefficientIndex(t, n.rightMix, "gain2"),
            coefficientIndex(t, n.rightMix, "gain"),
            three("fir_1"),
            three("fir_2"),
            five("recursive_5"),
            five("recursive_6"),
            delayOffsetIndex(offsets, "delayWrite_2", "writePosition"),
            delayOffsetIndex(offsets, "delayWrite_3", "writePosition"),
            delayOffsetIndex(offsets, n.leftTap, "tapPosition"),
            delayOffsetIndex(offsets, n.rightTap, "tapPosition")};
}

// The last N values of a chain: at(k) is the value pushed k samples ago (k = 1 .. N). Each value is kept
// twice, N words apart, so that a read never wraps: the filter banks read the history dozens of times a sample.
template <uint32_t N>
class History {
public:
    int32_t at(uint32_t k) const { return values_[next_ + N - k]; }
    void push(int32_t v) {
        values_[next_] = v;
        values_[next_ + N] = v;
        next_ = next_ + 1 == N ? 0 : next_ + 1;
    }
    bool isSilent() const {
        int32_t any = 0;
        for (int32_t v : values_) any |= v;
        return any == 0;
    }

private:
    std::array<int32_t, 2 * N> values_{};
    uint32_t next_ = 0;
};

struct SpatialOutput {
    int32_t earLeft, earRight;          // uL, uR
    int32_t speakerLeft, speakerRight;  // xL, xR
};

// Every register is a signal register.
class SpatialStage {
public:
    // Inline in each type's sample, so that a run's writes note their words in a loop that makes no call.
    template <class Context = SingleSample>
    [[gnu::always_inline]] SpatialOutput run(const CoefficientBlock& b, DelayMemory& memory, const SpatialStageIndex& k,
                                             int32_t left, int32_t right) {
        crossToLeft_ = sat(q7(b, k.crossLeft[0], b_.at(22)) + q7(b, k.crossLeft[1], b_.at(27)) +
                           q7(b, k.crossLeft[2], crossToLeft_));
        const Signal24 a =
            sat(q5(b, k.earLeft[0], left) + q7(b, k.earLeft[1], a_.at(2)) + q7(b, k.earLeft[2], a_.at(4)));
        const Signal24 uL = sat(q5(b, k.mixLeftEar, a) + q5(b, k.mixLeftCross, crossToLeft_));
        delayWrite<Context>(memory, delayOffset(b, k.writeLeft), uL);
        const Signal24 bb =
            sat(q5(b, k.earRight[0], right) + q7(b, k.earRight[1], b_.at(2)) + q7(b, k.earRight[2], b_.at(4)));
        crossToRight_ = sat(q7(b, k.crossRight[0], a_.at(22)) + q7(b, k.crossRight[1], a_.at(27)) +
                            q7(b, k.crossRight[2], crossToRight_));
        const Signal24 uR = sat(q5(b, k.mixRightEar, bb) + q5(b, k.mixRightCross, crossToRight_));
        delayWrite<Context>(memory, delayOffset(b, k.writeRight), uR);
        const Signal24 dL = delayRead(memory, delayOffset(b, k.tapLeft));
        const Signal24 dR = delayRead(memory, delayOffset(b, k.tapRight));
        a_.push(a);
        b_.push(bb);
        // The right canceller reads the left chain as it was before this sample's value joined it.
        const int32_t c7 = c_.at(7);
        const Signal24 xL =
            sat(q5(b, k.cancelLeft[0], uL) + q5(b, k.cancelLeft[1], c7) + q5(b, k.cancelLeft[2], d_.at(7)));
        c_.push(sat(q7(b, k.feedLeft[0], uL) + q7(b, k.feedLeft[1], dL) + q7(b, k.feedLeft[2], xL) +
                    q7(b, k.feedLeft[3], c_.at(1)) + q7(b, k.feedLeft[4], c7)));
        const int32_t d7 = d_.at(7);
        const Signal24 xR =
            sat(q5(b, k.cancelRight[0], uR) + q5(b, k.cancelRight[1], d7) + q5(b, k.cancelRight[2], c7));
        d_.push(sat(q7(b, k.feedRight[0], uR) + q7(b, k.feedRight[1], dR) + q7(b, k.feedRight[2], xR) +
                    q7(b, k.feedRight[3], d_.at(1)) + q7(b, k.feedRight[4], d7)));
        return {uL, uR, xL, xR};
    }
    bool isSilent() const;

private:
    History<27> a_;             // the left ear filter's output
    History<27> b_;             // the right one's
    History<7> c_;              // the left canceller's
    History<7> d_;              // the right one's
    int32_t crossToRight_ = 0;  // XA
    int32_t crossToLeft_ = 0;   // XB
};

}  // namespace gs88
