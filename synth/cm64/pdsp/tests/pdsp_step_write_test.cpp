/*
 * Writes packed step words into a unit and checks both the decoded fields and the flags that tell
 * later preparation what has changed. A write splits the word into coefficient, shift, selector
 * and address nibble, and compares it with what the step held before. Structural changes raise
 * program_changed, changes tied to a channel set its bit in changed_channels, and a new nibble
 * raises address_changed. Since the flags describe differences, the tests clear them before the
 * write they examine.
 */
#include "synth/cm64/pdsp/pdsp_step_write.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "synth/cm64/pdsp/tests/kit/pdsp_program_kit.hpp"

namespace {

using pdsp_kit::step_word;

// Clears the change flags after the set-up, so that a flag found later comes from a write made by
// the test.
std::unique_ptr<PdspUnit> settled_unit() {
    auto unit = std::make_unique<PdspUnit>();
    pdsp_kit::init_quiet_unit(*unit);
    unit->program_changed = 0;
    unit->changed_channels = 0;
    unit->address_changed = 0;
    return unit;
}

TEST(PdspStepWrite, DecodesCoefficientShiftSelectorAndAddressNibble) {
    auto unit = settled_unit();
    // The 18 bits hold the address nibble in bits 17-14, the selector in 13-9, the shift flag in
    // bit 8 and a signed coefficient in 7-0. With every bit set, the coefficient byte 0xFF reads
    // as -1 and the shift flag as a shift of 4.
    cm32p_dsp_write_step(*unit, 41, 0x3FFFF);
    EXPECT_EQ(unit->step_words[41], 0x3FFFFu);
    EXPECT_EQ(unit->coefficients[41], -1);
    EXPECT_EQ(unit->shifts[41], 4);
    EXPECT_EQ(unit->selectors[41], 31);
    EXPECT_EQ(unit->address_words[10], 0x0F00);  // step 41 is the second of group 10

    // 0x2EC80 splits into nibble 1011 (0xB), selector 10110 (0x16), a clear shift flag and
    // coefficient byte 0x80, which is -128. Step 40 is the first of its group, so 0xB fills the
    // top four bits and step 41's 0xF stays beneath it.
    cm32p_dsp_write_step(*unit, 40, 0xFFFC0000u | 0x2EC80);  // bits above 17 are dropped
    EXPECT_EQ(unit->step_words[40], 0x2EC80u);
    EXPECT_EQ(unit->coefficients[40], -128);
    EXPECT_EQ(unit->shifts[40], 0);
    EXPECT_EQ(unit->selectors[40], 0x16);
    EXPECT_EQ(unit->address_words[10], 0xBF00);
    cm32p_dsp_write_step(*unit, 43, step_word(127, true, 0, 0x5));
    EXPECT_EQ(unit->coefficients[43], 127);
    EXPECT_EQ(unit->address_words[10], 0xBF05);
}

TEST(PdspStepWrite, AddressNibbleChangesAreFlaggedAndOtherBitsAreNot) {
    auto unit = settled_unit();
    cm32p_dsp_write_step(*unit, 100, step_word(5, true, 7, 0));
    EXPECT_EQ(unit->address_changed, 0);
    // Only the nibble differs from the previous write, so the flag can have no other cause.
    cm32p_dsp_write_step(*unit, 100, step_word(5, true, 7, 3));
    EXPECT_EQ(unit->address_changed, 1);
}

TEST(PdspStepWrite, PipelineLatchesFollowTheProgramOnlyBeforeTheFirstSample) {
    auto unit = settled_unit();
    cm32p_dsp_write_step(*unit, 0, step_word(0, false, 12, 0xA));
    EXPECT_EQ(unit->latched_r0, 12);
    EXPECT_EQ(unit->latched_h0, 0xA000);
    unit->quiet_count = 77;
    unit->running = 1;
    // Once running is set, the latches belong to a pipeline already under way, and a write to step
    // 0 must not alter them. The quiet count is still dropped from 77 to 0.
    cm32p_dsp_write_step(*unit, 0, step_word(0, false, 13, 0x3));
    EXPECT_EQ(unit->latched_r0, 12);
    EXPECT_EQ(unit->latched_h0, 0xA000);
    EXPECT_EQ(unit->quiet_count, 0u);
}

TEST(PdspStepWrite, StructuralChangesAskForRecognitionAndChannelChangesNameTheChannel) {
    struct Case {
        const char* what;
        int step;
        uint32_t before;
        uint32_t after;
        bool program_changed;
        uint32_t channels;
    };
    const uint8_t q = pdsp_kit::kQuiet;
    // A level names its channel only when it moves to or from zero, so 10 to 20 names none even
    // with the shift flipped. The channel is not simply the step divided by eight: step 150 gives
    // 18, but step 82 belongs to channel 9 and step 0 to channel 31. Structural steps differ in
    // strictness: step 9 reacts to any change of value or shift, step 11 to a shift or a move to
    // zero, and step 1 tolerates both value and shift changes while the coefficient stays
    // non-zero.
    const Case cases[] = {
        {"channel 0 level from zero", 5, step_word(0, false, q), step_word(10, false, q), false, 1u << 0},
        {"channel 0 level from non-zero to zero", 4, step_word(9, false, q), step_word(0, false, q), false, 1u},
        {"channel 0 level between non-zero values", 5, step_word(10, false, q), step_word(20, true, q), false, 0},
        {"channel 18 level from zero", 150, step_word(0, false, q), step_word(3, false, q), false, 1u << 18},
        {"channel 31 send from zero", 254, step_word(0, false, q), step_word(3, false, q), false, 1u << 31},
        {"channel 0 accumulator", 6, step_word(0, false, q), step_word(0, false, 5), false, 1u << 0},
        {"channel 31 landing register", 0, step_word(0, false, q), step_word(0, false, 5), false, 1u << 31},
        {"channel 9 second write step", 82, step_word(0, false, q), step_word(0, false, 6), false, 1u << 9},
        {"structural selector", 2, step_word(0, false, q), step_word(0, false, 1), true, 0},
        {"whole-mask coefficient value", 9, step_word(10, false, q), step_word(11, false, q), true, 0},
        {"whole-mask coefficient shift", 9, step_word(10, false, q), step_word(10, true, q), true, 0},
        {"shift-mask coefficient value", 11, step_word(10, false, q), step_word(20, false, q), false, 0},
        {"shift-mask coefficient shift", 11, step_word(10, false, q), step_word(10, true, q), true, 0},
        {"shift-mask coefficient to zero", 11, step_word(10, false, q), step_word(0, false, q), true, 0},
        {"no-mask structural coefficient value", 1, step_word(10, false, q), step_word(20, true, q), false, 0},
        {"no-mask structural coefficient to zero", 1, step_word(10, false, q), step_word(0, false, q), true, 0},
        {"free step", 250, step_word(0, false, q), step_word(40, true, 3), false, 0},
        {"address nibble only", 2, step_word(0, false, q, 0), step_word(0, false, q, 9), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto unit = settled_unit();
        cm32p_dsp_write_step(*unit, c.step, c.before);
        // The write of the starting word can raise flags of its own, which must not be counted
        // against the second write.
        unit->program_changed = 0;
        unit->changed_channels = 0;
        cm32p_dsp_write_step(*unit, c.step, c.after);
        EXPECT_EQ(unit->program_changed, c.program_changed ? 1 : 0);
        EXPECT_EQ(unit->changed_channels, c.channels);
    }
}

}  // namespace
