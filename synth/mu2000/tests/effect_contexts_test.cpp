// Effect type resolution and the contexts the effect blocks are configured from.
#include <gtest/gtest.h>

#include <string>

#include "synth/mu2000/native_fx/tests/kit/synthetic_program_rom.hpp"
#include "synth/mu2000/parameters/effect_contexts.hpp"

namespace smu2000 {
namespace {

using native_fx::testing::synthetic_program_rom;

// One kind byte per MSB and a separate table for each effect class, so a lookup is the table's
// address plus the MSB.
constexpr uint32_t variation_kinds = 0x162FF8;
constexpr uint32_t insertion_kinds = 0x163858;
// The group of MSBs 0x40-0x4E (22 LSB variants): class 0 and class 1 valid and index tables.
constexpr uint32_t group40_valid[2] = {1455100, 1457244};
// Laid out like the valid table: the same row and LSB offset finds both the valid flag and the
// index of a type.
constexpr uint32_t group40_index[2] = {1454770, 1456914};
// Rows here are 20 LSBs wide, not 22, so MSB 0x05 starts at 5 x 20 = 100.
constexpr uint32_t group00_valid[2] = {1454320, 1456464};
constexpr uint32_t group00_index[2] = {1454200, 1456344};

class EffectContexts : public ::testing::Test {
protected:
    // Every kind differs by one between the two classes, and so do most indexes, so a lookup in
    // the wrong class's table gives a wrong answer instead of passing by luck.
    EffectContexts() {
        for (uint32_t m = 0; m < 128; ++m) {
            rom_.put_u8(variation_kinds + m, uint8_t(m % 32));
            rom_.put_u8(insertion_kinds + m, uint8_t((m + 1) % 32));
        }
        // MSB 0x41 (row 22): LSB 2 valid with index 7, LSB 0 index 3; LSB 5 not valid.
        for (int32_t c = 0; c < 2; ++c) {
            rom_.put_u8(group40_valid[c] + 22 + 2, 1);
            rom_.put_u8(group40_index[c] + 22 + 2, uint8_t(7 + c));
            // This LSB gets an index but no valid flag. It is the row's first entry, which 0x41/5
            // falls back to, and so it reads 3.
            rom_.put_u8(group40_index[c] + 22 + 0, uint8_t(3 + c));
            // MSB 0x4B (row 11 x 22 = 242): LSB 1 index 1.
            rom_.put_u8(group40_valid[c] + 242 + 1, 1);
            rom_.put_u8(group40_index[c] + 242 + 1, 1);
            // MSB 0x05 (row 100): LSB 3 index 4.
            rom_.put_u8(group00_valid[c] + 100 + 3, 1);
            rom_.put_u8(group00_index[c] + 100 + 3, uint8_t(4 + c));
        }
    }

    synthetic_program_rom rom_;
};

// Several expected kinds are not the table's byte: 0x41 holds 65 % 32 = 1, yet 0x41/2 resolves to
// 18, while 0x41/5 does give 1. The kind therefore depends on the LSB as well as on the MSB.
TEST_F(EffectContexts, TypesResolveToKindsAndIndexes) {
    struct type_case {
        effect_class c;
        int32_t msb, lsb;
        int32_t kind, index;
    };
    const type_case cases[] = {
        {effect_class::variation, 0x41, 2, 18, 7},    {effect_class::insertion, 0x41, 2, 18, 8},
        {effect_class::variation, 0x41, 5, 0x41 % 32, 3},  // not valid: the row's first entry
        // Rows without a valid entry read their first index byte, 0 here.
        {effect_class::variation, 0x45, 1, 17, 0},    {effect_class::variation, 0x45, 3, 17, 0},
        {effect_class::variation, 0x45, 4, 0x45 % 32, 0},  {effect_class::variation, 0x47, 1, 26, 0},
        {effect_class::variation, 0x49, 8, 16, 0},    {effect_class::variation, 0x4A, 8, 16, 0},
        {effect_class::variation, 0x4B, 8, 16, 0},    {effect_class::variation, 0x4B, 21, 16, 0},
        {effect_class::variation, 0x4B, 1, 19, 1},    {effect_class::variation, 0x56, 2, 17, 0},
        {effect_class::variation, 0x64, 3, 0x64 % 32, 1},  {effect_class::insertion, 0x67, 0, (0x67 + 1) % 32, 1},
        {effect_class::variation, 0x05, 40, 0, 1},    {effect_class::variation, 0x05, 3, 5, 4},
        {effect_class::insertion, 0x05, 3, 6, 5},     {effect_class::variation, 0x20, 0, 0, 1},
    };
    for (const type_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.msb) + "/" + std::to_string(c.lsb));
        const resolved_effect_type t = resolve_effect_type(rom_.view(), c.c, c.msb, c.lsb);
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.index, c.index);
    }
}

TEST_F(EffectContexts, ABlockContextTakesTheDefaultWordsAndTheCommonPairs) {
    // Variation 0x05/3: kind 5, index 4; its defaults at the variation table's column 2 (0x182BD0) + 4 x 32.
    for (uint32_t i = 0; i < 16; ++i) rom_.put_u16(0x182BD0 + 4 * 32 + 2 * i, uint16_t(100 + i));
    // The first number of a pair is the position in block_word, and the word number is 17 more:
    // pair 6 is word 23 and lands in block_word[6].
    const common_word_pair pairs[] = {{5, 64}, {6, 100}, {7, 1}, {8, 2}, {9, 1}};
    // The last three arguments are the block's number and the MSB and LSB of the alternative type,
    // with -1 for none.
    const auto c = make_block_context(rom_.view(), effect_class::variation, 0x05, 3, pairs, 0, -1, -1);
    EXPECT_EQ(c.selector, 1);
    EXPECT_EQ(c.kind, 5);
    EXPECT_EQ(c.type_index, 4);
    EXPECT_EQ(c.variant, 5) << "program table row 5: 0, 3, 3, 4, 5";
    EXPECT_EQ(c.param[0], 100);
    EXPECT_EQ(c.param[15], 115);
    EXPECT_EQ(c.block_word[0], 64) << "word 17 default";
    EXPECT_EQ(c.block_word[6], 100) << "word 23 from the pair (6, 100)";
    EXPECT_EQ(c.block_word[12], 64) << "word 29 default";
    EXPECT_EQ(c.block_word[5], 64) << "word 22 from the pair (5, 64)";
    EXPECT_EQ(c.block_word[9], 1) << "word 26 from the pair (9, 1)";
    // Words count from 1, so word 4 is param[3] = 100 + 3, and the held copy of word 1 is param[0]
    // = 100.
    EXPECT_EQ(c.param4_copy, 103);
    EXPECT_EQ(c.param1_default, 100);
    EXPECT_EQ(c.p4_default_small, 0);
}

TEST_F(EffectContexts, AnInsertionOfProgramsFiftyToSixtyThreeTakesTheAlternativeFromInsertionOne) {
    // 0x4B/1 is kind 19 index 1, program 50; insertion 1 holds 0x05/3 (insertion: kind 6, index 5).
    const common_word_pair pairs[] = {{5, 0}, {6, 127}, {7, 0}, {8, 0}, {9, 0}};
    const auto second = make_block_context(rom_.view(), effect_class::insertion, 0x4B, 1, pairs, 1, 0x05, 3);
    EXPECT_EQ(second.variant, 50);
    EXPECT_EQ(second.alt_kind, 6);
    EXPECT_EQ(second.alt_type_index, 5);
    const auto first = make_block_context(rom_.view(), effect_class::insertion, 0x4B, 1, pairs, 0, 0x05, 3);
    EXPECT_EQ(first.alt_kind, 19) << "insertion 1 keeps its own kind";
    // With -1 the type 0x49/0 stands in, whose insertion kind is (73 + 1) % 32 = 10.
    const auto fallback = make_block_context(rom_.view(), effect_class::insertion, 0x4B, 1, pairs, 2, -1, -1);
    EXPECT_EQ(fallback.alt_kind, (0x49 + 1) % 32) << "no alternative type reads as 0x49/0";
}

TEST_F(EffectContexts, SetParamRefreshesOnlyTheHeldWordsItsProgramReads) {
    const common_word_pair pairs[] = {{5, 0}, {6, 127}, {7, 0}, {8, 0}, {9, 0}};
    auto c = make_block_context(rom_.view(), effect_class::variation, 0x05, 3, pairs, 0, -1, -1);
    // The program number is overwritten by hand, which picks the refresh rules under test without
    // resolving another type.
    c.variant = 26;
    set_context_word(c, 4, 9);
    EXPECT_EQ(c.param[3], 9);
    EXPECT_EQ(c.param4_copy, 0) << "program 26 refreshes held word 4 on words 1, 2 and 6 only";
    // The value 1 itself does not matter: writing word 2 makes program 26 copy word 4 again, and
    // that still holds the 9 stored above.
    set_context_word(c, 2, 1);
    EXPECT_EQ(c.param4_copy, 9);
    c.variant = 57;
    set_context_word(c, 4, 3);
    EXPECT_EQ(c.p4_default_small, 1);
    set_context_word(c, 4, 30);
    EXPECT_EQ(c.p4_default_small, 1) << "never cleared here";
    // Under program 34 a word 1 of 64 leaves the held word at 0, whereas 70 is held as it is.
    c.variant = 34;
    set_context_word(c, 1, 64);
    EXPECT_EQ(c.param1_default, 0);
    set_context_word(c, 1, 70);
    EXPECT_EQ(c.param1_default, 70);
    c.variant = 7;
    const auto before = c;
    // Words above 16 go to block_word, here 20 - 17 = 3. Program 7 must leave both held words
    // alone.
    set_context_word(c, 20, 5);
    EXPECT_EQ(c.block_word[3], 5);
    EXPECT_EQ(c.param4_copy, before.param4_copy);
    EXPECT_EQ(c.param1_default, before.param1_default);
}

TEST_F(EffectContexts, TheSystemContextPicksTheChorusKindAndFillsDefaults) {
    struct chorus_case {
        uint8_t msb, lsb;
        uint32_t kind;
    };
    // The LSB counts too: 0x41/2 is kind 3 but 0x41/40 is kind 0, the same as an MSB such as 0x30.
    const chorus_case cases[] = {{0x48, 0, 1}, {0x57, 3, 2}, {0x41, 2, 3}, {0x42, 0, 0}, {0x41, 40, 0}, {0x30, 0, 0}};
    eq_state eq;
    for (const chorus_case& c : cases) {
        SCOPED_TRACE(int(c.msb));
        effect_type_setting reverb{1, 0, {}};
        effect_type_setting chorus{c.msb, c.lsb, {}};
        EXPECT_EQ(make_system_effect_context(rom_.view(), reverb, chorus, eq).chorus_kind, c.kind);
    }
    // Chorus kind 1 index 1: defaults at 0x179978 + 32; a word that is not -1 stays.
    rom_.put_u16(0x179978 + 32 + 2 * 3, 0x1234);
    effect_type_setting reverb{1, 0, {}};
    effect_type_setting chorus{0x48, 0, {}};
    // A word of -1 asks for the ROM's default. Word 3 shows the filled value and word 5, set
    // afterwards, shows that a given value survives.
    chorus.words.fill(-1);
    chorus.words[5] = 77;
    const auto s = make_system_effect_context(rom_.view(), reverb, chorus, eq);
    EXPECT_EQ(s.chorus_words[3], 0x1234);
    EXPECT_EQ(s.chorus_words[5], 77);
}

}  // namespace
}  // namespace smu2000
