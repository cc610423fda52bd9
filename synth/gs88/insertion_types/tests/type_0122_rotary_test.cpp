// Rotary: the horn and rotor lines in the delay RAM and their taps.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& rotary() {
    return findInsertionType(0x01, 0x22);
}

struct TapCase {
    const char* name;
    const char* mixGain;  // the left mix's weight of this source; every other weight is set to 0
    size_t delay;         // samples behind its line's write
};

TEST(Rotary, FixedTapsLieBehindTheirLinesAtTheirDistances) {
    const TapCase cases[] = {
        {"horn tap 1", "mix_4.gain", 123},
        {"horn tap 2", "mix_4.gain2", 901},
        {"rotor tap 1", "mix_4.gain3", 328},
        {"rotor tap 2", "mix_4.gain4", 1188},
    };
    for (const TapCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(rotary());
        for (const char* weight : {"mix_4.gain", "mix_4.gain2", "mix_4.gain3", "mix_4.gain4", "mix_4.gain5"})
            rig.set(weight, 0);
        rig.set(c.mixGain, 96);
        // The horn sources through their fixed taps only, at a constant amplitude-modulation gain.
        rig.set("mix_2.gain", 0);
        rig.set("mix_3.gain", 0);
        rig.set("lfo_1.gain6", 0);
        rig.set("lfo_1.gain10", 0);
        // The right input reaches the lines in the same sample.
        const auto frames = rig.run(std::vector<int32_t>(2000, 0), impulse(0x600000, 2000));
        EXPECT_EQ(firstDeparture(lefts(frames), rig.silence().left), c.delay);
    }
}

// Lag in windows, within [from, to], at which a sequence best matches itself.
size_t strongestPeriod(const std::vector<double>& levels, size_t from, size_t to) {
    double mean = 0.0;
    for (double v : levels) mean += v;
    mean /= static_cast<double>(levels.size());
    size_t best = from;
    double bestScore = -1e300;
    for (size_t lag = from; lag <= to; ++lag) {
        double score = 0.0;
        for (size_t n = 0; n + lag < levels.size(); ++n) score += (levels[n] - mean) * (levels[n + lag] - mean);
        score /= static_cast<double>(levels.size() - lag);
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

TEST(Rotary, HornTurnsAtItsTargetSpeed) {
    // The speed glides to (offset:offsetLow + offset2:offset2Low) << 7 and the phase advances by speed >> 9 per
    // sample: a target of 2 x 40:0 turns the horn once in 2^24 / 5120 = 3276.8 samples, the period of its
    // amplitude modulation.
    Rig rig(rotary());
    rig.set("lfo_1.offset", 40);
    rig.set("lfo_1.offsetLow", 0);
    rig.set("lfo_1.offset2", 40);
    rig.set("lfo_1.offset2Low", 0);
    rig.set("lfo_1.gain2", 127);
    rig.set("lfo_1.gain2Low", 255);
    rig.set("mix_2.gain", 0);
    for (const char* weight : {"mix_4.gain2", "mix_4.gain3", "mix_4.gain4", "mix_4.gain5"}) rig.set(weight, 0);
    const auto frames = rig.run(std::vector<int32_t>(40000, 0), sine(2000.0, kFullScale / 4, 40000));
    auto levels = windowLevels(lefts(frames), 32, rig.silence().left);
    levels.erase(levels.begin(), levels.begin() + 100);
    EXPECT_NEAR(static_cast<double>(strongestPeriod(levels, 60, 160)), 3276.8 / 32, 1.0);
}

}  // namespace
}  // namespace gs88
