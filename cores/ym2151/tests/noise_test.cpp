#include <gtest/gtest.h>

#include "cores/ym2151/engine.hpp"
#include "cores/ym2151/tests/signal_analysis.hpp"

namespace ym2151::test {
namespace {

// Channel 8's C2 alone as a carrier, noise on or off at NFRQ.
void noiseVoice(Engine& engine, bool enabled, uint8_t nfrq, uint8_t totalLevel = 0) {
    soloSine(engine, 7, kC2, 0x4A, 0, totalLevel);
    engine.write(0x0F, static_cast<uint8_t>((enabled ? 0x80 : 0) | nfrq));
}

size_t signChanges(const std::vector<double>& signal) {
    size_t changes = 0;
    for (size_t i = 1; i < signal.size(); ++i) changes += (signal[i] < 0) != (signal[i - 1] < 0);
    return changes;
}

// The noise register shifts at clock / (32 x (32 - NFRQ)); a random bit stream changes sign at every
// other shift on average.
TEST(Ym2151Noise, ShiftRateFollowsNfrq) {
    for (uint8_t nfrq : {0, 5, 12, 16, 20, 24, 28}) {
        SCOPED_TRACE(int{nfrq});
        Engine engine;
        noiseVoice(engine, true, nfrq);
        const double hz = 4000000.0 / (32.0 * (32 - nfrq));
        const size_t samples = static_cast<size_t>(65536.0 / hz * 62500.0);
        const std::vector<double> out = renderLeft(engine, samples);
        const double measured = 2.0 * static_cast<double>(signChanges(out)) / (static_cast<double>(samples) / 62500.0);
        EXPECT_NEAR(measured / hz, 1.0, 0.02) << measured << " Hz";
    }
}

TEST(Ym2151Noise, NoiseIsASquareAtTheEnvelopesLevel) {
    for (uint8_t tl : {0, 8, 16}) {
        SCOPED_TRACE(int{tl});
        Engine engine;
        noiseVoice(engine, true, 10, tl);
        const std::vector<double> out = renderLeft(engine, 62500);
        const double expected = 8168.0 / (1 << (tl / 8));
        EXPECT_NEAR(peak(out), expected, expected * 0.01);
        size_t atLevel = 0;
        for (double v : out) atLevel += std::abs(v) > expected * 0.98;
        EXPECT_EQ(atLevel, out.size());
    }
}

TEST(Ym2151Noise, OnlyChannelEightsLastOperatorTurnsToNoise) {
    Engine engine;
    engine.write(0x0F, 0x9F);
    soloSine(engine, 0, kC2, 0x4A);  // channel 1 stays a sine
    EXPECT_NEAR(cents(zeroCrossingFrequency(renderLeft(engine, 62500)), 440.0 * 4000000.0 / 3579545.0), 0.0, 1.0);

    Engine m1;
    m1.write(0x0F, 0x9F);
    soloSine(m1, 7, kM1, 0x4A);  // channel 8's other operators too
    EXPECT_NEAR(cents(zeroCrossingFrequency(renderLeft(m1, 62500)), 440.0 * 4000000.0 / 3579545.0), 0.0, 1.0);

    Engine off;
    noiseVoice(off, false, 0x1F);
    EXPECT_NEAR(cents(zeroCrossingFrequency(renderLeft(off, 62500)), 440.0 * 4000000.0 / 3579545.0), 0.0, 1.0);
}

}  // namespace
}  // namespace ym2151::test
