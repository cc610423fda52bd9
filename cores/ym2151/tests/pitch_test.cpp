#include <gtest/gtest.h>

#include <cmath>

#include "cores/ym2151/engine.hpp"
#include "cores/ym2151/tests/kit/signal_analysis.hpp"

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

// From block 2 up the truncation below costs at most 1.3 cents; blocks 0 and 1 are measured against it.
TEST(Ym2151Pitch, KeyCodesSoundAtTheDocumentedFrequencies) {
    const NoteCase cases[] = {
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
        EXPECT_NEAR(cents(measured, c.documentedHz * kClockRatio), 0.0, 1.5) << measured << " Hz";
    }
}

// One phase unit per sample, 2^-20 of a cycle, in Hz at our sample rate.
constexpr double kStepHz = 62500.0 / 1048576.0;

// The chip forms a note's phase step for the top block (octave 7), in whole units of 2^-20 of a cycle per
// sample, and shifts it right by 7 - block, dropping the low bits; DT1 is added after that shift and MUL
// applied last (MUL 0 halving, again dropping a bit). The steps below are worked out by hand from that rule:
// the top-block step is the documented pitch (A4 = 440 Hz at 3.579545 MHz) of the same note and fraction
// in octave 7 as a nearest whole unit, e.g. C# with KF 0: 41573, which block 0 makes 324 (about 4.2 cents
// flat of the exact 324.79).
TEST(Ym2151Pitch, LowBlocksRunFlatByTheTruncatedShift) {
    struct StepCase {
        uint8_t keyCode;
        uint8_t keyFraction;
        uint8_t mul;
        uint8_t dt1;
        uint32_t steps;
    };
    const StepCase cases[] = {
        // block 0: C#, A and the closing C
        {0x00, 0, 1, 0, 324},
        {0x00, 31, 1, 0, 334},
        {0x00, 63, 1, 0, 343},
        {0x0A, 0, 1, 0, 515},
        {0x0A, 31, 1, 0, 530},
        {0x0A, 63, 1, 0, 545},
        {0x0E, 0, 1, 0, 613},
        {0x0E, 31, 1, 0, 630},
        {0x0E, 63, 1, 0, 648},
        // block 1: E and A
        {0x14, 0, 1, 0, 772},
        {0x14, 31, 1, 0, 794},
        {0x14, 63, 1, 0, 817},
        {0x1A, 0, 1, 0, 1031},
        {0x1A, 31, 1, 0, 1060},
        {0x1A, 63, 1, 0, 1091},
        // block 4 and block 7: A, no bits dropped at the top
        {0x4A, 0, 1, 0, 8249},
        {0x4A, 31, 1, 0, 8483},
        {0x4A, 63, 1, 0, 8731},
        {0x7A, 0, 1, 0, 65993},
        {0x7A, 31, 1, 0, 67865},
        {0x7A, 63, 1, 0, 69854},
        // DT1 after the shift, MUL last: (324 + 2) x 3, (324 - 2) x 1, 334 / 2 and 343 / 2 dropping the half
        {0x00, 0, 3, 3, 978},
        {0x00, 0, 1, 7, 322},
        {0x00, 31, 0, 0, 167},
        {0x00, 63, 0, 0, 171},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "KC 0x" << std::hex << int{c.keyCode} << std::dec << " KF "
                                        << int{c.keyFraction} << " MUL " << int{c.mul} << " DT1 " << int{c.dt1});
        Engine engine;
        OperatorPatch patch;
        patch.totalLevel = 0;
        patch.mul = c.mul;
        patch.dt1 = c.dt1;
        setChannel(engine, 0, 7);
        setOperator(engine, 0, kM1, patch);
        setPitch(engine, 0, c.keyCode, c.keyFraction);
        keyOn(engine, 0, 0x1);
        const double expected = c.steps * kStepHz;
        const double measured = zeroCrossingFrequency(renderLeft(engine, 3 * 62500));
        EXPECT_NEAR(cents(measured, expected), 0.0, 0.2) << measured << " Hz against " << expected;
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

// DT1 adds a fixed number of phase units per sample before MUL, by the key code's top five bits, as the
// chip's documented detune table gives them; DT1 4 adds nothing and 5-7 subtract the amounts of 1-3.
TEST(Ym2151Pitch, Dt1DetunesEveryKeyCodeGroupByTheDocumentedTable) {
    constexpr int kDocumented[3][32] = {
        {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 8, 8},
        {1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 16, 16, 16, 16},
        {2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 20, 22, 22, 22, 22},
    };
    const auto measure = [](uint8_t keyCode, uint8_t dt1) {
        Engine engine;
        OperatorPatch patch;
        patch.totalLevel = 0;
        patch.dt1 = dt1;
        setChannel(engine, 0, 7);
        setOperator(engine, 0, kM1, patch);
        setPitch(engine, 0, keyCode);
        keyOn(engine, 0, 0x1);
        return zeroCrossingFrequency(renderLeft(engine, 62500 / 2));
    };
    for (uint8_t group = 0; group < 32; ++group) {
        const uint8_t keyCode = static_cast<uint8_t>(group << 2);
        const double plain = measure(keyCode, 0);
        for (uint8_t dt1 = 1; dt1 < 8; ++dt1) {
            SCOPED_TRACE(testing::Message() << "KC 0x" << std::hex << int{keyCode} << std::dec << " DT1 " << int{dt1});
            const int amount = (dt1 & 3) == 0 ? 0 : kDocumented[(dt1 & 3) - 1][group];
            const double steps = (measure(keyCode, dt1) - plain) / kStepHz;
            EXPECT_NEAR(steps, dt1 & 4 ? -amount : amount, 0.2);
        }
    }
}

// MUL scales the detuned step: DT1 3 at KC 0x4A (9 units) under MUL 3 moves the pitch by 27 units.
TEST(Ym2151Pitch, MulScalesTheDetunedStep) {
    const auto measure = [](uint8_t dt1) {
        Engine engine;
        OperatorPatch patch;
        patch.totalLevel = 0;
        patch.mul = 3;
        patch.dt1 = dt1;
        setChannel(engine, 0, 7);
        setOperator(engine, 0, kM1, patch);
        setPitch(engine, 0, 0x4A);
        keyOn(engine, 0, 0x1);
        return zeroCrossingFrequency(renderLeft(engine, 62500));
    };
    EXPECT_NEAR((measure(3) - measure(0)) / kStepHz, 27.0, 0.2);
    EXPECT_NEAR((measure(7) - measure(0)) / kStepHz, -27.0, 0.2);
}

}  // namespace
}  // namespace ym2151::test
