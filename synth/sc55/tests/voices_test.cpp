// Notes through the whole controller onto sine samples: pitch and level measured in the rendered output,
// voice allocation, releases, pedals and the part commands around them.

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "synth/sc55/sc55_resampler.hpp"
#include "synth/sc55/tests/support/sc55_signal.hpp"
#include "synth/sc55/tests/support/sc55_voice_rig.hpp"

namespace {

using sc55test::VoiceRig;

constexpr uint64_t kSettle = 4096;  // well past the attack ramp

std::span<const double> tail(const std::vector<double>& s, size_t n) {
    return std::span<const double>(s).subspan(s.size() - n);
}

// The first voice whose state is active, or 128.
uint32_t firstSounding(const Sc55Controller& c) {
    for (uint32_t v = 0; v < 128; ++v) {
        if (c.voice_control.voice_slots[v].active != 0) return v;
    }
    return 128;
}

TEST(Sc55Voices, TheRootKeyPlaysAtTheSampleRateAndEachOctaveDoubles) {
    struct Case {
        uint8_t key;
        uint16_t step;
        double hz;
    };
    for (const Case& k : {Case{60, 0x4000, 500.0}, Case{72, 0x8000, 1000.0}, Case{48, 0x2000, 250.0}}) {
        SCOPED_TRACE(int(k.key));
        VoiceRig rig;
        rig.midi({0x90, k.key, 127});
        const std::vector<double> out = rig.run(kSettle);
        const Sc55Controller& c = rig.controller();
        ASSERT_FALSE(sc55_controller_stopped(c));
        const uint32_t v = firstSounding(c);
        ASSERT_LT(v, 128u);
        EXPECT_EQ(rig.generator().pitch_steps[v], k.step);
        EXPECT_NEAR(sc55test::zero_crossing_frequency(tail(out, 2048), 32000), k.hz, k.hz * 0.002);
    }
}

}  // namespace
