#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "cores/ym2151/engine.hpp"
#include "cores/ym2151/tests/kit/signal_analysis.hpp"

namespace ym2151::test {
namespace {

constexpr double kFullScale = 8168.0;
constexpr size_t kWindow = 16;  // one period of the probe tone and then some

// The documented LFO rate: LFRQ's high nibble an octave, its low nibble a mantissa.
double lfoHz(uint8_t lfrq) {
    return 62500.0 * (16 + (lfrq & 15)) * std::pow(2.0, lfrq >> 4) / 1073741824.0;
}

enum Waveform : uint8_t { kSawtooth = 0, kSquare = 1, kTriangle = 2, kNoise = 3 };

// A probe carrier on channel 0 under the LFO: the high tone for level tracking, or A for pitch tracking.
void probe(Engine& engine, uint8_t keyCode, uint8_t ams, uint8_t pms, bool amplitudeModulated) {
    setChannel(engine, 0, 7);
    for (OperatorIndex op : {kM1, kM2, kC1}) setOperator(engine, 0, op, {});
    OperatorPatch patch;
    patch.totalLevel = 0;
    patch.amplitudeModulated = amplitudeModulated;
    setOperator(engine, 0, kC2, patch);
    setPitch(engine, 0, keyCode);
    engine.write(0x38, static_cast<uint8_t>(pms << 4 | ams));
    keyOn(engine, 0);
}

void setLfo(Engine& engine, uint8_t lfrq, Waveform waveform, uint8_t amd, uint8_t pmd) {
    engine.write(0x18, lfrq);
    engine.write(0x1B, waveform);
    engine.write(0x19, amd);
    engine.write(0x19, static_cast<uint8_t>(0x80 | pmd));
}

// Window starts at which the level jumps from silence to loud.
std::vector<double> loudEdges(const std::vector<double>& signal) {
    const std::vector<double> peaks = windowPeaks(signal, kWindow);
    std::vector<double> edges;
    for (size_t i = 1; i < peaks.size(); ++i) {
        if (peaks[i - 1] < 100.0 && peaks[i] > 4000.0) edges.push_back(static_cast<double>(i * kWindow));
    }
    return edges;
}

TEST(Ym2151Lfo, FrequencyFollowsLfrq) {
    for (uint8_t lfrq : {0xFF, 0xF0, 0xE5, 0xD0, 0xC8, 0xB3, 0xA0, 0x9F}) {
        SCOPED_TRACE(testing::Message() << "LFRQ 0x" << std::hex << int{lfrq});
        Engine engine;
        setLfo(engine, lfrq, kSquare, 127, 0);
        probe(engine, 0x7E, 3, 0, true);  // AMS 3: the square switches between silence and full level
        const double period = 62500.0 / lfoHz(lfrq);
        const std::vector<double> edges = loudEdges(renderLeft(engine, static_cast<size_t>(period * 4.2)));
        ASSERT_GE(edges.size(), 3u);
        const double measured = (edges.size() - 1) / (edges.back() - edges.front()) * 62500.0;
        EXPECT_NEAR(measured / lfoHz(lfrq), 1.0, 0.002) << measured << " Hz";
    }
}

// The test register's LFO reset holds the LFO at the start of its cycle; released, it starts from there.
TEST(Ym2151Lfo, TestRegisterResetHoldsAndRestartsTheLfo) {
    Engine engine;
    setLfo(engine, 0xE0, kSquare, 127, 0);
    engine.write(0x01, 0x02);
    probe(engine, 0x7E, 3, 0, true);
    const std::vector<double> held = renderLeft(engine, 62500);
    EXPECT_LT(peak(held), 1.0);  // the square's first half is full attenuation
    engine.write(0x01, 0x00);
    const double period = 62500.0 / lfoHz(0xE0);
    const std::vector<double> running = renderLeft(engine, static_cast<size_t>(period * 2));
    const std::vector<double> edges = loudEdges(running);
    ASSERT_FALSE(edges.empty());
    EXPECT_NEAR(edges.front(), period / 2.0, kWindow);
}

// Attenuation in dB at eight points of one cycle, starting from a released LFO reset.
std::vector<double> amplitudeTrace(Waveform waveform, uint8_t ams, uint8_t lfrq) {
    Engine engine;
    setLfo(engine, lfrq, waveform, 127, 0);
    engine.write(0x01, 0x02);
    probe(engine, 0x7E, ams, 0, true);
    renderLeft(engine, 100);
    engine.write(0x01, 0x00);
    const double period = 62500.0 / lfoHz(lfrq);
    const std::vector<double> out = renderLeft(engine, static_cast<size_t>(period) + 64);
    std::vector<double> trace;
    for (int k = 0; k < 8; ++k) {
        const size_t at = static_cast<size_t>((k + 0.5) / 8.0 * period);
        trace.push_back(-decibels(std::max(peak(out, at, at + kWindow), 0.5) / kFullScale));
    }
    return trace;
}

// The documented shapes, in units of the full depth: the amplitude forms are 1 at the start of the cycle
// (most attenuation) and the pitch forms are bipolar.
double amplitudeShape(Waveform waveform, double p) {
    switch (waveform) {
        case kSawtooth:
            return 1.0 - p;
        case kSquare:
            return p < 0.5 ? 1.0 : 0.0;
        case kTriangle:
            return p < 0.5 ? 1.0 - 2.0 * p : 2.0 * p - 1.0;
        default:
            return 0.0;
    }
}

double pitchShape(Waveform waveform, double p) {
    switch (waveform) {
        case kSawtooth:
            return p < 0.5 ? 2.0 * p : 2.0 * p - 2.0;
        case kSquare:
            return p < 0.5 ? 1.0 : -1.0;
        case kTriangle:
            return p < 0.25 ? 4.0 * p : p < 0.75 ? 2.0 - 4.0 * p : 4.0 * p - 4.0;
        default:
            return 0.0;
    }
}

TEST(Ym2151Lfo, AmplitudeModulationHasEachWaveformsShape) {
    constexpr double kDepthDb = 253 * 0.09375;  // AMD 127 at AMS 1
    for (Waveform waveform : {kSawtooth, kSquare, kTriangle}) {
        SCOPED_TRACE(int{waveform});
        const std::vector<double> trace = amplitudeTrace(waveform, 1, 0xB0);
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(k);
            EXPECT_NEAR(trace[static_cast<size_t>(k)], kDepthDb * amplitudeShape(waveform, (k + 0.5) / 8.0), 0.6);
        }
    }
}

TEST(Ym2151Lfo, AmsSetsTheAmplitudeDepth) {
    struct Case {
        uint8_t ams;
        double depthDb;
    };
    for (const Case c : {Case{1, 23.7}, Case{2, 47.4}}) {
        SCOPED_TRACE(int{c.ams});
        EXPECT_NEAR(amplitudeTrace(kSquare, c.ams, 0xB0)[0], c.depthDb, 0.5);
    }
    EXPECT_GT(amplitudeTrace(kSquare, 3, 0xB0)[0], 80.0);  // 95 dB: silent
    EXPECT_NEAR(amplitudeTrace(kSquare, 0, 0xB0)[0], 0.0, 0.1);
}

TEST(Ym2151Lfo, AmplitudeModulationNeedsTheOperatorsEnableBit) {
    Engine engine;
    setLfo(engine, 0xF0, kSquare, 127, 0);
    probe(engine, 0x7E, 3, 0, false);
    EXPECT_GT(peak(renderLeft(engine, 62500)), 8100.0);
    const std::vector<double> out = renderLeft(engine, 62500);
    EXPECT_TRUE(loudEdges(out).empty());
}

TEST(Ym2151Lfo, NoiseWaveformHoldsRandomLevels) {
    Engine engine;
    setLfo(engine, 0xC0, kNoise, 127, 0);
    probe(engine, 0x7E, 1, 0, true);
    const std::vector<double> out = renderLeft(engine, 62500);
    // One LFO step lasts 2^24 / step samples; take the level in the middle of each.
    const double stepSamples = 16777216.0 / (16 << 14);
    std::set<int> levels;
    int rises = 0;
    int falls = 0;
    double last = -1.0;
    for (double at = stepSamples / 2; at + kWindow < out.size(); at += stepSamples) {
        const double level = peak(out, static_cast<size_t>(at), static_cast<size_t>(at) + kWindow);
        levels.insert(static_cast<int>(std::lround(decibels(level / kFullScale) * 2.0)));
        if (last >= 0.0) (level > last ? rises : falls) += level != last;
        last = level;
    }
    EXPECT_GE(levels.size(), 30u);
    EXPECT_GT(rises, 20);
    EXPECT_GT(falls, 20);
}

// The probe's A4 without modulation: the phase step's truncation leaves it a fraction of a cent off the
// exact pitch, and the modulation depth is measured from where it really stands.
double unmodulatedHz() {
    Engine engine;
    probe(engine, 0x4A, 0, 0, false);
    return zeroCrossingFrequency(renderLeft(engine, 62500));
}

// Pitch in cents against the unmodulated note at eight points of one slow cycle.
std::vector<double> pitchTrace(Waveform waveform, uint8_t pms, uint8_t pmd) {
    constexpr uint8_t kLfrq = 0xB0;
    Engine engine;
    setLfo(engine, kLfrq, waveform, 0, pmd);
    engine.write(0x01, 0x02);
    probe(engine, 0x4A, 0, pms, false);
    renderLeft(engine, 100);
    engine.write(0x01, 0x00);
    const double period = 62500.0 / lfoHz(kLfrq);
    const std::vector<double> out = renderLeft(engine, static_cast<size_t>(period) + 64);
    const size_t half = static_cast<size_t>(period / 32.0);
    const double reference = unmodulatedHz();
    std::vector<double> trace;
    for (int k = 0; k < 8; ++k) {
        const size_t at = static_cast<size_t>((k + 0.5) / 8.0 * period);
        const std::vector<double> part(out.begin() + static_cast<std::ptrdiff_t>(at - half),
                                       out.begin() + static_cast<std::ptrdiff_t>(at + half));
        trace.push_back(cents(zeroCrossingFrequency(part), reference));
    }
    return trace;
}

TEST(Ym2151Lfo, PitchModulationHasEachWaveformsShape) {
    for (Waveform waveform : {kSawtooth, kSquare, kTriangle}) {
        SCOPED_TRACE(int{waveform});
        const std::vector<double> trace = pitchTrace(waveform, 6, 127);  // PMS 6: 400 cents
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(k);
            EXPECT_NEAR(trace[static_cast<size_t>(k)], 400.0 * pitchShape(waveform, (k + 0.5) / 8.0), 15.0);
        }
    }
}

TEST(Ym2151Lfo, PmsSetsThePitchDepth) {
    struct Case {
        uint8_t pms;
        double cents;
    };
    for (const Case c :
         {Case{0, 0}, Case{1, 5}, Case{2, 10}, Case{3, 20}, Case{4, 50}, Case{5, 100}, Case{6, 400}, Case{7, 700}}) {
        SCOPED_TRACE(int{c.pms});
        const std::vector<double> trace = pitchTrace(kSquare, c.pms, 127);
        EXPECT_NEAR(trace[1], c.cents, 1.0 + c.cents * 0.02);
        EXPECT_NEAR(trace[5], -c.cents, 1.0 + c.cents * 0.02);
    }
    // PMD scales the depth.
    EXPECT_NEAR(pitchTrace(kSquare, 6, 64)[1], 400.0 * 64 / 127, 8.0);
}

// Depth and waveform writes reach a sounding note at once, not at the LFO's next change of output: at LFRQ 0
// a step lasts over four seconds and the square holds its value for half a cycle, about nine minutes.
TEST(Ym2151Lfo, DepthAndWaveformWritesTakeEffectAtOnce) {
    constexpr double kA4 = 440.0 * 4000000.0 / 3579545.0;
    {
        SCOPED_TRACE("AMD");
        Engine engine;
        setLfo(engine, 0x00, kSquare, 0, 0);
        probe(engine, 0x7E, 1, 0, true);
        ASSERT_GT(peak(renderLeft(engine, 1000)), 8100.0);
        engine.write(0x19, 0x7F);
        EXPECT_NEAR(-decibels(peak(renderLeft(engine, 2000), 1000) / kFullScale), 255 * 0.09375, 0.5);
    }
    struct PitchCase {
        const char* name;
        Waveform before;
        uint8_t pmdBefore;
        uint8_t address;
        uint8_t value;
    };
    // The square starts at its top, the sawtooth at zero.
    const PitchCase cases[] = {
        {"PMD", kSquare, 0, 0x19, 0x80 | 127},
        {"waveform", kSawtooth, 127, 0x1B, kSquare},
    };
    for (const PitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine;
        setLfo(engine, 0x00, c.before, 0, c.pmdBefore);
        probe(engine, 0x4A, 0, 6, false);
        ASSERT_NEAR(cents(zeroCrossingFrequency(renderLeft(engine, 6250)), kA4), 0.0, 1.0);
        engine.write(c.address, c.value);
        EXPECT_NEAR(cents(zeroCrossingFrequency(renderLeft(engine, 6250)), kA4), 400.0, 8.0);
    }
}

// Register 0x19 sets AMD with bit 7 clear and PMD with it set; each depth leaves the other alone.
TEST(Ym2151Lfo, Register19Bit7SelectsPitchOrAmplitudeDepth) {
    Engine amOnly;
    amOnly.write(0x18, 0xF0);
    amOnly.write(0x1B, kSquare);
    amOnly.write(0x19, 0x7F);
    probe(amOnly, 0x7E, 3, 7, true);
    const std::vector<double> am = renderLeft(amOnly, 62500);
    EXPECT_GE(loudEdges(am).size(), 20u);

    Engine pmOnly;
    pmOnly.write(0x18, 0xF0);
    pmOnly.write(0x1B, kSquare);
    pmOnly.write(0x19, 0xFF);
    probe(pmOnly, 0x4A, 3, 7, true);
    const std::vector<double> pm = renderLeft(pmOnly, 62500);
    EXPECT_TRUE(loudEdges(pm).empty());
    EXPECT_GT(peak(pm), 8100.0);
    // The pitch jumps by 700 cents each half cycle: the average crossing rate lies between the two pitches.
    EXPECT_GT(cents(zeroCrossingFrequency(pm), 440.0 * 4000000.0 / 3579545.0), 50.0);
}

}  // namespace
}  // namespace ym2151::test
