// The pitch shifters: taps swept at the sawtooth rate shift a sine by the rate's ratio.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& twoPitchShifter() {
    return findInsertionType(0x01, 0x60);
}
const InsertionTypeDescriptor& fbPitchShifter() {
    return findInsertionType(0x01, 0x61);
}

// Frequency from the rising zero crossings of y[from..).
double crossingFrequency(const std::vector<int32_t>& y, size_t from) {
    std::vector<size_t> rising;
    for (size_t i = from + 1; i < y.size(); ++i) {
        if (y[i - 1] < 0 && y[i] >= 0) rising.push_back(i);
    }
    if (rising.size() < 2) return 0;
    return kSampleRate * double(rising.size() - 1) / double(rising.back() - rising.front());
}

std::vector<int32_t> aroundRest(std::vector<int32_t> y, int32_t rest) {
    for (int32_t& v : y) v -= rest;
    return y;
}

// The tap delay moves by the rate pair / 8192 samples per sample (half the pair per sample on the phase, a
// quarter of the phase in 1/1024 sample for the sweep depth 0x0800), so a sine comes out at f (1 - pair / 8192).
TEST(TwoPitchShifter, EachVoiceShiftsBySweepRate) {
    Rig rig(twoPitchShifter());
    rig.set("mix_5.gain", 0);  // both dry paths off
    rig.set("mix_6.gain", 0);
    const auto frames = rig.run(sine(1000.0, 0x200000, 64000));
    const Frame rest = rig.silence();
    // Voice A (rate 0xF02B = -4053) is panned right, voice B (0x07F9 = 2041) left.
    EXPECT_NEAR(crossingFrequency(aroundRest(rights(frames), rest.right), 4000), 1000.0 * (1 + 4053.0 / 8192), 3.0);
    EXPECT_NEAR(crossingFrequency(aroundRest(lefts(frames), rest.left), 4000), 1000.0 * (1 - 2041.0 / 8192), 3.0);
}

TEST(FbPitchShifter, FeedbackShiftsTheShiftedVoiceAgain) {
    // Rate 0xF00E = -4082: a ratio of 1.498; with feedback the voice also carries the twice-shifted tone.
    const auto levels = [](int feedback) {
        Rig rig(fbPitchShifter());
        rig.set("mix_2.gain", feedback);
        rig.set("mix_3.gain", 0);
        const auto left = aroundRest(lefts(rig.run(sine(500.0, 0x200000, 64000))), rig.silence().left);
        const double ratio = 1 + 4082.0 / 8192;
        return std::pair{amplitudeAt(left, 500.0 * ratio, 8000), amplitudeAt(left, 500.0 * ratio * ratio, 8000)};
    };
    const auto [once, twiceWithout] = levels(0);
    const auto [onceFed, twice] = levels(0x40);
    EXPECT_GT(once, 10.0 * twiceWithout);
    EXPECT_GT(twice, 10.0 * twiceWithout);
    EXPECT_GT(onceFed, 0.0);
}

}  // namespace
}  // namespace gs88
