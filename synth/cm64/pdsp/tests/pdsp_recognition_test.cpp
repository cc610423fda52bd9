/*
 * Loads step words into a quiet unit, has them matched against the program templates and reads the
 * result back as program_index, where -1 means that no template fits. The template cells are
 * checked first, since the later tests build their programs from the same templates. Matching
 * programs, programs with one wrong word and programs that differ in a few selectors then go
 * through recognise(). The last test takes the full route through pdsp_prepare, which also settles
 * the change flags and the reduced state.
 */
#include "synth/cm64/pdsp/pdsp_recognition.hpp"

#include <gtest/gtest.h>

#include "synth/cm64/pdsp/pdsp_program_templates.hpp"
#include "synth/cm64/pdsp/pdsp_step_write.hpp"
#include "synth/cm64/pdsp/tests/kit/pdsp_program_kit.hpp"

namespace {

using pdsp_kit::step_word;

TEST(PdspProgramTemplates, CellsReadAsTheTableStates) {
    struct Cell {
        int program, step;
        uint8_t selector, must_be_zero, coefficient_class, shift;
    };
    constexpr uint8_t any = 0xFF;
    // Picked by hand from the program table: 1 = "*/z/-/*", 9 = "*/-/-1/4", 28 = "2/-/+1/0", 63 = "*/-/-/4",
    // 210 = "4/-/+1/0", 249 = "23/z/-/*", and the four steps where the programs differ.
    constexpr Cell cells[] = {
        {0, 1, any, 1, 0, any},  {0, 9, any, 0, 255, 4},  {0, 28, 2, 0, 1, 0},     {0, 63, any, 0, 0, 4},
        {0, 210, 4, 0, 1, 0},    {0, 249, 23, 1, 0, any}, {0, 201, 6, 1, 0, any},  {0, 204, 6, 0, 0, any},
        {0, 209, 5, 1, 0, any},  {0, 214, 5, 0, 0, any},  {1, 201, 16, 1, 0, any}, {1, 204, 16, 0, 0, any},
        {1, 209, 18, 1, 0, any}, {1, 214, 18, 0, 0, any}, {2, 201, 0, 1, 0, any},  {2, 214, 0, 0, 0, any},
        {2, 28, 2, 0, 1, 0},     {1, 249, 23, 1, 0, any},
    };
    const auto& templates = pdsp_program_templates();
    for (const Cell& c : cells) {
        SCOPED_TRACE(testing::Message() << "program " << c.program << " step " << c.step);
        const PdspProgramTemplate& t = templates[c.program];
        EXPECT_EQ(t.selector[c.step], c.selector);
        EXPECT_EQ(t.must_be_zero[c.step], c.must_be_zero);
        EXPECT_EQ(t.coefficient_class[c.step], c.coefficient_class);
        EXPECT_EQ(t.shift[c.step], c.shift);
    }
    EXPECT_EQ(templates[0].template_flag, 0u);
    EXPECT_EQ(templates[1].template_flag, 0u);
    EXPECT_EQ(templates[2].template_flag, 1u);
}

// Each call uses a fresh unit, so an index left by an earlier program cannot pass for this one's
// result.
int recognise(const std::vector<uint32_t>& words) {
    auto unit = std::make_unique<PdspUnit>();
    pdsp_kit::init_quiet_unit(*unit);
    pdsp_kit::load_program(*unit, words);
    pdsp_recognize_program(*unit);
    return unit->program_index;
}

TEST(PdspRecognition, ProgramsBuiltFromEachTemplateAreRecognisedAsThatProgram) {
    std::mt19937 rng(5);
    for (int seed = 0; seed < 4; ++seed) {
        for (int p = 0; p < kPdspProgramCount; ++p) {
            SCOPED_TRACE(testing::Message() << "program " << p << " build " << seed);
            std::vector<uint8_t> anything(32);
            // All 32 register numbers are offered here, not just the harmless ones the other tests
            // use, because a selector the template leaves free must not affect the match.
            for (int r = 0; r < 32; ++r) anything[r] = uint8_t(r);
            EXPECT_EQ(recognise(pdsp_kit::template_program(p, rng, anything)), p);
        }
    }
}

TEST(PdspRecognition, NearMissesAreNotRecognised) {
    struct Miss {
        const char* what;
        int step;
        uint32_t word;
    };
    // Each word breaks a demand of program 0. Step 28 needs selector 2, class 1 and shift 0: the
    // first of its two words keeps the selector but sets the shift, the second keeps selector and
    // shift but has coefficient 9. The step 204 word takes program 1's selector 16 while step 201
    // keeps program 0's 6, so the mixture fits neither.
    const Miss misses[] = {
        {"selector of a fixed-selector step", 2, step_word(0, false, 3)},
        {"non-zero coefficient where zero is required", 1, step_word(1, false, 9)},
        {"negating step off by one", 9, step_word(-127, true, 9)},
        {"negating step unshifted", 9, step_word(-128, false, 9)},
        {"passing step shifted", 28, step_word(8, true, 2)},
        {"passing step with another coefficient", 28, step_word(9, false, 2)},
        {"required shift missing", 63, step_word(5, false, 9)},
        {"required unshifted product shifted", 38, step_word(5, true, 9)},
        {"register 4 step selecting another register", 210, step_word(8, false, 5)},
        {"program steps 201 and 204 split", 204, step_word(3, false, 16)},
    };
    for (const Miss& m : misses) {
        SCOPED_TRACE(m.what);
        std::mt19937 rng(9);
        std::vector<uint32_t> words = pdsp_kit::template_program(0, rng, pdsp_kit::harmless_registers());
        // Recognition has to succeed before the word is replaced; otherwise the -1 below could
        // come from the base program. Reseeding for each case gives them all the same base.
        ASSERT_EQ(recognise(words), 0);
        words[m.step] = m.word;
        EXPECT_EQ(recognise(words), -1);
    }
}

TEST(PdspRecognition, ShiftRequirementsApplyOnlyToNonZeroCoefficientsAndOrderDecidesTies) {
    std::mt19937 rng(11);
    std::vector<uint32_t> words = pdsp_kit::template_program(0, rng, pdsp_kit::harmless_registers());
    words[63] = step_word(0, false, 9);  // requires shift 4 when non-zero
    EXPECT_EQ(recognise(words), 0);
    // The selectors of steps 201, 204, 209 and 214 alone tell the three programs apart.
    for (const auto& [first, second, program] : {std::tuple{16, 18, 1}, std::tuple{0, 0, 2}, std::tuple{6, 5, 0}}) {
        // Steps 201 and 209 must have a zero coefficient in all three programs, while 204 and 214
        // need not, hence the 0 and 7. The same vector is rewritten each time, and the last triple
        // brings back program 0's selectors 6 and 5.
        words[201] = step_word(0, false, uint8_t(first));
        words[204] = step_word(7, false, uint8_t(first));
        words[209] = step_word(0, false, uint8_t(second));
        words[214] = step_word(7, false, uint8_t(second));
        EXPECT_EQ(recognise(words), program);
    }
}

TEST(PdspPrepare, RecognisesValidatesAndMarksTheReducedDelayNetwork) {
    for (int p = 0; p < kPdspProgramCount; ++p) {
        SCOPED_TRACE(p);
        auto unit = pdsp_kit::recognised_unit(p, 21);
        EXPECT_EQ(unit->program_index, p);
        EXPECT_EQ(unit->program_changed, 0);
        EXPECT_EQ(unit->recheck_on_change, 0);
        EXPECT_EQ(unit->changed_channels, 0u);
        EXPECT_EQ(unit->zero_channels, ~(1u << 28));
        EXPECT_EQ(unit->irregular_channels | unit->unsupported_channels, 0u);
        EXPECT_EQ(unit->reduced, 0);
        EXPECT_EQ(unit->state0_valid, 1);

        for (const int step : {11, 15, 20, 26, 31, 35, 40, 44, 79, 82, 84, 93, 95, 98, 107, 123, 138, 141, 148, 152}) {
            // A zero coefficient is exempt from a required shift, as step 63 shows in the test
            // above, so clearing the shift bit along with the value does not cost the match. The
            // program must keep its index and only gain the reduced mark.
            pdsp_kit::set_coefficient(*unit, step, 0, false);
        }
        pdsp_prepare(*unit);
        EXPECT_EQ(unit->program_index, p);
        EXPECT_EQ(unit->reduced, 1);
    }
}

}  // namespace
