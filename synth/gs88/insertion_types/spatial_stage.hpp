#pragma once
// The spatial stage of the 3D types: per side a recursive ear filter, a crossfeed to the other side through a
// filter on its 22- and 27-sample delayed copy, and a crosstalk canceller for loudspeakers on two 18-sample delay
// lines in the delay RAM. It gives each side's line input u (ears) and cancelled signal x (speakers).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88 {

struct SpatialStageIndex {
    std::array<int16_t, 3> earLeft, crossLeft, earRight, crossRight;  // recursive_1, _2, _3, _4: gain .. gain3
    int16_t mixLeftEar, mixLeftCross, mixRightEar, mixRightCross;     // mix_2.gain, gain2; mix_3.gain2, gain
    std::array<int16_t, 3> cancelLeft, cancelRight;                   // fir_1, fir_2
    std::array<int16_t, 5> feedLeft, feedRight;                       // recursive_5, recursive_6
    int16_t writeLeft, writeRight, tapLeft, tapRight;                 // delay offsets
};

constexpr SpatialStageIndex spatialStageIndex(std::span<const CoefficientEntry> t,
                                              std::span<const DelayOffsetEntry> offsets) {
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
            coefficientIndex(t, "mix_2", "gain"),
            coefficientIndex(t, "mix_2", "gain2"),
            coefficientIndex(t, "mix_3", "gain2"),
            coefficientIndex(t, "mix_3", "gain"),
            three("fir_1"),
            three("fir_2"),
            five("recursive_5"),
            five("recursive_6"),
            delayOffsetIndex(offsets, "delayWrite_2", "writePosition"),
            delayOffsetIndex(offsets, "delayWrite_3", "writePosition"),
            delayOffsetIndex(offsets, "delayTap_1", "tapPosition"),
            delayOffsetIndex(offsets, "delayTap_2", "tapPosition")};
}

// The last N values of a chain: at(k) is the value pushed k samples ago (k = 1 .. N).
template <uint32_t N>
class History {
public:
    int32_t at(uint32_t k) const { return values_[(next_ + N - k) % N]; }
    void push(int32_t v) {
        values_[next_] = v;
        next_ = next_ + 1 == N ? 0 : next_ + 1;
    }
    bool isSilent() const {
        int32_t any = 0;
        for (int32_t v : values_) any |= v;
        return any == 0;
    }

private:
    std::array<int32_t, N> values_{};
    uint32_t next_ = 0;
};

struct SpatialOutput {
    int32_t earLeft, earRight;          // uL, uR
    int32_t speakerLeft, speakerRight;  // xL, xR
};

// Every register is a signal register.
class SpatialStage {
public:
    SpatialOutput run(const CoefficientBlock& b, DelayMemory& memory, const SpatialStageIndex& k, int32_t left,
                      int32_t right);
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
