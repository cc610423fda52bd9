// Tm Ctrl Delay: the tap glides towards the set delay time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& tmCtrlDelay() {
    return findInsertionType(0x01, 0x54);
}

// Both target pairs at v, a settled delay of v x 127/128 samples.
void setTarget(Rig& rig, int v) {
    for (const char* pair : {"control_1.offset", "control_1.offset2"}) {
        rig.set(pair, v >> 8);
        rig.set(std::string(pair) + "Low", v & 255);
    }
}

// A glide of about 1/1024 of the remaining distance per sample.
void slowGlide(Rig& rig) {
    rig.set("control_1.gain2", 0x01);
    rig.set("control_1.gain2Low", 0x00);
}

void wetOnly(Rig& rig) {
    rig.set("mix_2.gain", 0);  // no feedback
    rig.set("mix_3.gain", 0);
    rig.set("mix_4.gain", 0);
}

constexpr int32_t kImpulse = 0x400000;

// The samples more than a fiftieth of the impulse from the rest; the DC blocker's small tail stays below.
std::vector<size_t> echoes(const std::vector<int32_t>& y, int32_t rest) {
    std::vector<size_t> at;
    for (size_t i = 0; i < y.size(); ++i) {
        if (std::abs(y[i] - rest) > kImpulse / 50) at.push_back(i);
    }
    return at;
}

// A right impulse, which enters the line in its own sample; the left output carries the echo at once.
std::vector<int32_t> leftEchoOfRightImpulse(Rig& rig, size_t samples) {
    return lefts(rig.run(std::vector<int32_t>(samples, 0), impulse(kImpulse, samples)));
}

TEST(TmCtrlDelay, ASettledPositionDelaysByTheTargetTimes127Over128) {
    // v = 100: 99.22 samples, an echo shared between the words 99 and 100 samples old. The glide's last steps
    // round to nothing a few units short of the target, which leaves the delay a few hundredths short.
    Rig rig(tmCtrlDelay());
    setTarget(rig, 100);
    wetOnly(rig);
    rig.runSilence(2000);
    const int32_t rest = rig.silence().left;
    const auto y = leftEchoOfRightImpulse(rig, 300);
    ASSERT_EQ(echoes(y, rest), (std::vector<size_t>{99, 100}));
    const double later = y[100] - rest;
    EXPECT_NEAR(99.0 + later / (y[99] - rest + later), 100.0 * 127.0 / 128.0, 0.05);
}

TEST(TmCtrlDelay, ATargetOfZeroReadsThisSamplesWord) {
    Rig rig(tmCtrlDelay());
    setTarget(rig, 0);
    wetOnly(rig);
    const int32_t rest = rig.silence().left;
    EXPECT_EQ(echoes(leftEchoOfRightImpulse(rig, 50), rest), (std::vector<size_t>{0}));
}

TEST(TmCtrlDelay, ThePositionGlidesOnThroughSilence) {
    // Created at delay 0 and gliding slowly towards 400: after 3000 samples of silence the echo comes where it
    // comes after 3000 samples of processed zeros, short of the target and well away from 0.
    Rig silent(tmCtrlDelay());
    Rig processed(tmCtrlDelay());
    for (Rig* rig : {&silent, &processed}) {
        setTarget(*rig, 400);
        slowGlide(*rig);
        wetOnly(*rig);
    }
    silent.runSilence(3000);
    processed.run(std::vector<int32_t>(3000, 0));
    const auto a = leftEchoOfRightImpulse(silent, 500);
    EXPECT_EQ(a, leftEchoOfRightImpulse(processed, 500));
    const int32_t rest = silent.silence().left;
    const size_t echo = firstDeparture(a, rest);
    EXPECT_GT(echo, 300u);
    EXPECT_LT(echo, 397u);
}

// Frequency from the rising zero crossings of y[from..to).
double crossingFrequency(const std::vector<int32_t>& y, size_t from, size_t to) {
    std::vector<size_t> rising;
    for (size_t i = from + 1; i < to; ++i) {
        if (y[i - 1] < 0 && y[i] >= 0) rising.push_back(i);
    }
    if (rising.size() < 2) return 0;
    return kSampleRate * double(rising.size() - 1) / double(rising.back() - rising.front());
}

TEST(TmCtrlDelay, AChangeOfTimeBendsThePitchUntilThePositionSettles) {
    // A lengthening delay lowers the echo's pitch while it glides; settled, the echo has the input's pitch.
    Rig rig(tmCtrlDelay());
    setTarget(rig, 100);
    wetOnly(rig);
    rig.runSilence(2000);
    slowGlide(rig);
    setTarget(rig, 400);
    const auto y = lefts(rig.run(sine(1000.0, 0x200000, 40000)));
    const int32_t rest = rig.silence().left;
    std::vector<int32_t> wet(y.size());
    std::transform(y.begin(), y.end(), wet.begin(), [&](int32_t v) { return v - rest; });
    EXPECT_LT(crossingFrequency(wet, 200, 700), 900.0);
    EXPECT_NEAR(crossingFrequency(wet, 30000, 40000), 1000.0, 1.0);
}

}  // namespace
}  // namespace gs88
