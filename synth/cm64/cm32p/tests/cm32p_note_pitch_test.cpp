/*
 * Plays notes through a complete part and measures the pitch that comes out. Each of the 24 pairs
 * of tone and interval gets a fresh part, driven by a program change, then a note, then a stretch
 * of recorded output. The output is cleared after the note has run for 100 blocks, so its start
 * does not enter the measurement.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "synth/cm64/cm32p/cm32p_part.hpp"
#include "synth/cm64/cm32p/tests/kit/cm32p_part_driver.hpp"
#include "test_kit/signal_measures.hpp"

namespace {

using cm32p_kit::PartDriver;

const Cm32pSlotImages& note_slots() {
    static const Cm32pSlotImages slots = cm32p_kit::NoteRoms().slots();
    return slots;
}

// A sample of period P with root r sounds at 32000 / P * 2^((n - r) / 12) Hz, up to 19 semitones above r.
TEST(Cm32pNotePitch, NotesSoundAtTheirPitchOnTheRings) {
    for (int tone = 0; tone < 4; ++tone) {
        for (int semitones : {0, 1, 5, 7, 12, 19}) {
            SCOPED_TRACE(tone);
            SCOPED_TRACE(semitones);
            Cm32pPart part;
            ASSERT_TRUE(cm32p_kit::build_for_notes(part, note_slots()));
            PartDriver driver(part);
            driver.send({0xC0, uint8_t(tone)});
            // Gives the program change time to take effect before the note is sent.
            driver.run_blocks(100);
            const uint8_t key = uint8_t(60 + semitones);
            driver.send({0x90, key, 127});
            driver.run_blocks(100);
            driver.clear_output();
            driver.run_blocks(400);
            const double expected =
                32000.0 / cm32p_kit::kNoteSamplePeriods[size_t(tone)] * std::pow(2.0, semitones / 12.0);
            const double measured = test_kit::zeroCrossingFrequency(driver.left, 32000.0);
            // Three cents is about 1.7 Hz at 1000 Hz.
            EXPECT_NEAR(test_kit::cents(measured, expected), 0.0, 3.0) << measured << " Hz";
            EXPECT_GT(test_kit::peak(driver.left), 100.0);
            EXPECT_GT(test_kit::peak(driver.right), 100.0);
            cm32p_part_destroy(part);
        }
    }
}

}  // namespace
