#include <gtest/gtest.h>

#include <cmath>

#include "cores/ym2151/engine.hpp"
#include "cores/ym2151/tests/signal_analysis.hpp"

namespace ym2151::test {
namespace {

// The chip's documented pitches are given at 3.579545 MHz (KC 0x4A = 440 Hz); at our 4 MHz clock every pitch
// is higher by the clock ratio.
constexpr double kClockRatio = 4000000.0 / 3579545.0;

struct NoteCase {
    uint8_t keyCode;
    uint8_t keyFraction;
    double documentedHz;  // at 3.579545 MHz
};

TEST(Ym2151Pitch, KeyCodesSoundAtTheDocumentedFrequencies) {
    const NoteCase cases[] = {
        {0x00, 0, 17.3239},                                                // C# octave 0
        {0x0E, 0, 32.7032},                                                // C closing octave 0
        {0x14, 0, 41.2034},                                                // E
        {0x1A, 0, 55.0000},                                                // A
        {0x29, 0, 103.826},                                                // G#
        {0x3A, 0, 220.000},                                                // A
        {0x44, 0, 329.628},                                                // E
        {0x4A, 0, 440.000},                                                // A
        {0x4A, 32, 452.893},                                               // A plus half a semitone
        {0x4D, 63, 523.251 * std::pow(2.0, (-1.0 + 63.0 / 64.0) / 12.0)},  // B plus 63/64 semitone
        {0x51, 0, 587.330},                                                // D
        {0x5C, 0, 932.328},                                                // A#
        {0x66, 0, 1479.98},                                                // F#
        {0x6D, 0, 1975.53},                                                // B
        {0x78, 0, 3135.96},                                                // G
        {0x7E, 0, 4186.01},                                                // C, the top of the range
        {0x7E, 63, 4186.01 * std::pow(2.0, 63.0 / 64.0 / 12.0)},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "KC 0x" << std::hex << int{c.keyCode} << std::dec << " KF "
                                        << int{c.keyFraction});
        Engine engine;
        soloSine(engine, 0, kC2, c.keyCode, c.keyFraction);
        const double measured = zeroCrossingFrequency(renderLeft(engine, 62500));
        EXPECT_NEAR(cents(measured, c.documentedHz * kClockRatio), 0.0, 1.0) << measured << " Hz";
    }
}

TEST(Ym2151Pitch, UnusedNoteCodesSoundAsTheNoteAbove) {
    for (uint8_t unused : {0x43, 0x47, 0x4B}) {
        SCOPED_TRACE(int{unused});
        Engine a;
        soloSine(a, 0, kC2, unused);
        Engine b;
        soloSine(b, 0, kC2, static_cast<uint8_t>(unused + 1));
        EXPECT_NEAR(cents(zeroCrossingFrequency(renderLeft(a, 31250)), zeroCrossingFrequency(renderLeft(b, 31250))),
                    0.0, 0.5);
    }
}

struct MultiplierCase {
    uint8_t mul;
    uint8_t dt2;
    double ratio;  // documented frequency ratio to the note
};

TEST(Ym2151Pitch, MulAndDt2ScaleThePitch) {
    const MultiplierCase cases[] = {
        {0, 0, 0.5},
        {1, 0, 1.0},
        {2, 0, 2.0},
        {3, 0, 3.0},
        {7, 0, 7.0},
        {15, 0, 15.0},
        // DT2 raises by 600, 781 and 950 cents
        {1, 1, std::pow(2.0, 600.0 / 1200.0)},
        {1, 2, std::pow(2.0, 781.0 / 1200.0)},
        {1, 3, std::pow(2.0, 950.0 / 1200.0)},
        {2, 3, 2.0 * std::pow(2.0, 950.0 / 1200.0)},
    };
    for (const MultiplierCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "MUL " << int{c.mul} << " DT2 " << int{c.dt2});
        Engine engine;
        OperatorPatch patch;
        patch.totalLevel = 0;
        patch.mul = c.mul;
        patch.dt2 = c.dt2;
        setChannel(engine, 0, 7);
        setOperator(engine, 0, kM1, patch);
        setPitch(engine, 0, 0x2A);  // A, 110 Hz documented
        keyOn(engine, 0, 0x1);
        const double measured = zeroCrossingFrequency(renderLeft(engine, 62500));
        EXPECT_NEAR(cents(measured, 110.0 * kClockRatio * c.ratio), 0.0, 1.0) << measured << " Hz";
    }
}

// DT1 shifts the pitch by a fixed amount per key code group before MUL, in steps of (clock / 64) / 2^20 Hz;
// the amounts grow with the key code and change sign from DT1 4 on.
TEST(Ym2151Pitch, Dt1DetunesByTheDocumentedAmounts) {
    struct DetuneCase {
        uint8_t keyCode;
        uint8_t dt1;
        uint8_t mul;
        int steps;
    };
    const DetuneCase cases[] = {
        {0x7E, 1, 1, 8}, {0x7E, 2, 1, 16}, {0x7E, 3, 1, 22},     {0x7E, 5, 1, -8}, {0x7E, 7, 1, -22}, {0x7E, 4, 1, 0},
        {0x4A, 3, 1, 9}, {0x4A, 1, 1, 3},  {0x4A, 6, 3, -6 * 3}, {0x00, 1, 1, 0},  {0x00, 3, 1, 2},   {0x0D, 2, 2, 2},
    };
    constexpr double kStepHz = 62500.0 / 1048576.0;
    for (const DetuneCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "KC 0x" << std::hex << int{c.keyCode} << std::dec << " DT1 " << int{c.dt1}
                                        << " MUL " << int{c.mul});
        const auto measure = [&](uint8_t dt1) {
            Engine engine;
            OperatorPatch patch;
            patch.totalLevel = 0;
            patch.mul = c.mul;
            patch.dt1 = dt1;
            setChannel(engine, 0, 7);
            setOperator(engine, 0, kM1, patch);
            setPitch(engine, 0, c.keyCode);
            keyOn(engine, 0, 0x1);
            return zeroCrossingFrequency(renderLeft(engine, 2 * 62500));
        };
        EXPECT_NEAR(measure(c.dt1) - measure(0), c.steps * kStepHz, 0.01);
    }
}

}  // namespace
}  // namespace ym2151::test
