// The auto wah of the parallel types: its envelope and LFO steer the swept filter's control, which keeps moving
// through silence while the filter itself stays quiet.

#include "synth/gs88/insertion_types/auto_wah_section.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "synth/gs88/insertion_types/auto_wah_entries.hpp"
#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

// The section's entries as OD / AutoWah lists them, with its names.
constexpr auto kTable =
    std::array{GS88_AUTO_WAH_ENTRIES("lfo_1", "iir1_6", "iir1_7", "gainChain_2", "piecewise_2", "piecewise_3", "iir1_8",
                                     "gain_5", "offset_3", "offset_4", "gain_6", "svf2_3", "mix_2")};
constexpr AutoWahNames kNames = {"iir1_6",   "iir1_7",      "gainChain_2", "rectifier_1", "envelope_1",
                                 "lfo_1",    "piecewise_2", "piecewise_3", "iir1_8",      "gain_5",
                                 "offset_3", "offset_4",    "gain_6",      "svf2_3",      "mix_2"};
constexpr AutoWahIndex kIndex = autoWahIndex(kTable, kNames);

struct WahRig {
    CoefficientBlock block;
    AutoWahSection wah;

    WahRig() {
        for (size_t i = 0; i < kTable.size(); ++i) block.coefficients.set(i, kTable[i].initialValue);
    }
    void set(std::string_view name, int value) {
        for (size_t i = 0; i < kTable.size(); ++i) {
            if (name == kTable[i].name) block.coefficients.set(i, static_cast<uint8_t>(value));
        }
    }
    // The filter's output, and the envelope and the control after each sample.
    struct Trace {
        std::vector<int32_t> out, envelope, control;
    };
    Trace run(const std::vector<int32_t>& x) {
        Trace t;
        for (int32_t v : x) {
            t.out.push_back(wah.run<kIndex>(block, v));
            t.envelope.push_back(wah.envelope());
            t.control.push_back(wah.control());
        }
        return t;
    }
};

// A tone of n samples followed by silence.
std::vector<int32_t> burst(size_t tone, size_t total) {
    auto x = sine(800.0, 0x200000, tone);
    x.resize(total, 0);
    return x;
}

TEST(AutoWahSection, EnvelopeCannotLeaveZeroWithoutItsOffset) {
    for (const int offset : {0, 2}) {
        SCOPED_TRACE(offset);
        WahRig rig;
        rig.set("envelope_1.offset", offset);
        const auto t = rig.run(sine(800.0, 0x200000, 4000));
        const int32_t peak = *std::max_element(t.envelope.begin(), t.envelope.end());
        if (offset == 0) {
            EXPECT_EQ(peak, 0);
        } else {
            EXPECT_GT(peak, 0x100000);
        }
    }
}

TEST(AutoWahSection, ControlRisesWithTheAttackAndFallsWithTheDecay) {
    WahRig rig;
    rig.set("lfo_1.gain2", 0);  // the envelope alone steers
    rig.set("lfo_1.gain2Low", 0);
    const auto t = rig.run(burst(6000, 30000));
    const int32_t atRest = t.control[100];
    const int32_t duringTone = t.control[5999];
    EXPECT_GT(duringTone - atRest, 0x40000);
    // Rising through the attack, falling back after the tone.
    EXPECT_LT(t.control[300], t.control[3000]);
    EXPECT_GT(t.control[7000], t.control[29999]);
    EXPECT_LT(t.control[29999] - atRest, (duringTone - atRest) / 4);
    EXPECT_GT(t.envelope[5999], 0x100000);
    EXPECT_LT(t.envelope[29999], t.envelope[5999] / 8);
}

TEST(AutoWahSection, SilenceMovesTheControlsAndLeavesTheFilterAtRest) {
    WahRig played;
    played.run(burst(4000, 4000));
    played.wah.reset();
    ASSERT_TRUE(played.wah.isSilent());
    std::vector<int32_t> envelope, control;
    for (int n = 0; n < 20000; ++n) {
        played.wah.advance<kIndex>(played.block);
        envelope.push_back(played.wah.envelope());
        control.push_back(played.wah.control());
    }
    EXPECT_TRUE(played.wah.isSilent());
    EXPECT_LT(envelope.back(), envelope.front() / 8);  // decaying
    // The LFO keeps sweeping the smoothed control.
    const auto [low, high] = std::minmax_element(control.begin() + 10000, control.end());
    EXPECT_GT(*high - *low, 0x10000);
    // A silent call moves the controls exactly as a call with silent input does.
    WahRig silent;
    WahRig zero;
    silent.run(burst(4000, 4000));
    zero.run(burst(4000, 4000));
    silent.wah.reset();
    zero.wah.reset();
    for (int n = 0; n < 5000; ++n) {
        silent.wah.advance<kIndex>(silent.block);
        ASSERT_EQ(zero.wah.run<kIndex>(zero.block, 0), 0);
        ASSERT_EQ(silent.wah.control(), zero.wah.control());
        ASSERT_EQ(silent.wah.envelope(), zero.wah.envelope());
    }
}

}  // namespace
}  // namespace gs88
