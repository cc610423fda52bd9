#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "cores/ym2151/engine.hpp"
#include "cores/ym2151/tests/kit/signal_analysis.hpp"

namespace ym2151::test {
namespace {

// Channel 8's C2 alone as a carrier, noise on or off at NFRQ.
void noiseVoice(Engine& engine, bool enabled, uint8_t nfrq, uint8_t totalLevel = 0) {
    soloSine(engine, 7, kC2, 0x4A, 0, totalLevel);
    engine.write(0x0F, static_cast<uint8_t>((enabled ? 0x80 : 0) | nfrq));
}

void noiseVoice(Engine& engine, const OperatorPatch& patch) {
    setChannel(engine, 7, 7);
    for (OperatorIndex op : {kM1, kM2, kC1}) setOperator(engine, 7, op, {});
    setOperator(engine, 7, kC2, patch);
    setPitch(engine, 7, 0x4A);
    engine.write(0x0F, 0x8A);
    keyOn(engine, 7);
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

// The noise slot outputs +-(1023 - attenuation) x 2, signed by the noise bit: linear in the attenuation,
// not through the sine and power tables. The figures are that rule worked out by hand (TL counts 8 units),
// then put through the DAC, which keeps every bit below 512 and steps by 2 up to 1023 and by 4 above,
// rounding toward minus infinity: +2046 leaves as +2044, -2046 as -2048.
TEST(Ym2151Noise, NoiseLevelFallsLinearlyWithTheAttenuation) {
    struct LevelCase {
        uint8_t totalLevel;
        int rule;  // 2 x (1023 - 8 TL)
        double positive;
        double negative;
    };
    const LevelCase cases[] = {
        {0, 2046, 2044, -2048},  {1, 2030, 2028, -2032},  {8, 1918, 1916, -1920},
        {16, 1790, 1788, -1792}, {32, 1534, 1532, -1536}, {64, 1022, 1022, -1022},
        {96, 510, 510, -510},    {120, 126, 126, -126},   {127, 14, 14, -14},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "TL " << int{c.totalLevel} << ": " << c.rule);
        Engine engine;
        noiseVoice(engine, true, 10, c.totalLevel);
        const std::vector<double> out = renderLeft(engine, 62500);
        size_t positives = 0;
        size_t negatives = 0;
        for (double v : out) {
            positives += v == c.positive;
            negatives += v == c.negative;
        }
        EXPECT_EQ(positives + negatives, out.size());
        EXPECT_GT(positives, out.size() / 3);
        EXPECT_GT(negatives, out.size() / 3);
    }
    // A tone at TL 64 is 48 dB down from its 8168, 30 dB below the noise at the same level.
    Engine tone;
    soloSine(tone, 7, kC2, 0x4A, 0, 64);
    EXPECT_NEAR(peak(renderLeft(tone, 6250)), 32.0, 1.0);
}

// The envelope and the amplitude modulation count like the total level, and the sum is held at 1023, so a
// deep AM silences the noise rather than wrapping.
TEST(Ym2151Noise, EnvelopeAndAmplitudeModulationAddToTheNoiseAttenuation) {
    Engine decayed;
    OperatorPatch decaying;
    decaying.totalLevel = 0;
    decaying.decayRate = 31;
    decaying.sustainLevel = 8;  // 24 dB, 256 units
    noiseVoice(decayed, decaying);
    renderLeft(decayed, 6250);
    EXPECT_EQ(peak(renderLeft(decayed, 6250)), 1536.0);  // 2 x (1023 - 256) = 1534; -1534 leaves the DAC as -1536

    Engine modulated;
    modulated.write(0x18, 0xF0);   // LFRQ: about 15 Hz
    modulated.write(0x1B, 1);      // square
    modulated.write(0x19, 127);    // AMD
    modulated.write(0x38 + 7, 3);  // AMS 3: the square's high half adds about 1012 units
    OperatorPatch deep;
    deep.totalLevel = 32;
    deep.amplitudeModulated = true;
    noiseVoice(modulated, deep);
    const std::vector<double> out = renderLeft(modulated, 62500);
    std::set<double> magnitudes;
    for (double v : out) magnitudes.insert(std::abs(v));
    EXPECT_EQ(magnitudes, (std::set<double>{0.0, 1532.0, 1536.0}));  // capped at 1023, or TL 32's 256 units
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
