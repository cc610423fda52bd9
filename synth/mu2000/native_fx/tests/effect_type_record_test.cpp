/*
 * Checks how an effect block's settings get from the program ROM image into usable numbers. The
 * ROM and shared memory views are tested alone first, because the later reads rest on their rule
 * that an out-of-range access gives zero. The fixture tests then write bytes into a synthetic ROM,
 * build a block context through the harness, and compare the unpacked record words, table values
 * and mix gains with hand-worked results. The last test goes the other way: entries are queued in
 * the harness's words and stored into shared memory.
 */
#include "synth/mu2000/native_fx/effect_type_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/shared_memory.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"

namespace smu2000::native_fx::testing {
namespace {

// A read that is only partly inside gives zero as a whole and is not padded: u32(5) covers the
// 0x80 at offset 5, yet returns 0. The INT64_MIN and INT64_MAX offsets catch a bounds check that
// overflows when it adds the access size to the offset. A default-constructed ROM acts as an empty
// image.
TEST(ProgramRom, ReadsBigEndianAndGivesZeroOutsideTheImage) {
    const std::vector<uint8_t> bytes = {0x12, 0x34, 0x56, 0x78, 0x3F, 0x80, 0x00, 0x00};
    const program_rom rom(bytes);
    EXPECT_EQ(rom.u8(0), 0x12);
    EXPECT_EQ(rom.u16(1), 0x3456);
    EXPECT_EQ(rom.u32(0), 0x12345678u);
    EXPECT_EQ(rom.f32(4), 1.0f);
    EXPECT_EQ(rom.s16(4), 0x3F80);
    EXPECT_EQ(rom.u8(8), 0);
    EXPECT_EQ(rom.u16(7), 0);  // one byte inside, one outside
    EXPECT_EQ(rom.u32(5), 0u);
    EXPECT_EQ(rom.u8(-1), 0);
    EXPECT_EQ(rom.u32(INT64_MIN), 0u);
    EXPECT_EQ(rom.u16(INT64_MAX), 0);
    EXPECT_EQ(program_rom().u32(0), 0u);
}

TEST(SharedMemoryView, GivesZeroOutsideTheMemory) {
    std::vector<float> memory = {0.25f, -0.5f};
    const shared_memory_view view(memory);
    EXPECT_EQ(view.read(1), -0.5f);
    EXPECT_EQ(view.read(2), 0.0f);
    EXPECT_EQ(view.read(-1), 0.0f);
}

// Members are initialised in declaration order, so rom_ must stay above harness_, which is built
// from it. The tables are filled only after that, and tests go on writing to rom_, so the harness
// has to see later changes.
class TypeRecords : public ::testing::Test {
protected:
    TypeRecords() { rom_.fill_standard_tables(); }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

TEST_F(TypeRecords, CoefficientBaseFollowsTheBlockClass) {
    struct base_case {
        uint8_t selector;
        int32_t block_class;
        int32_t base;
    };
    // The selector matters only in class 0, where 1 gives 16384 and 0 gives 0. Class 7 shares the
    // base of class 3.
    for (const base_case c : {base_case{1, 0, 16384},
                              {0, 0, 0},
                              {1, 1, 0},
                              {0, 1, 0},
                              {0, 2, 9472},
                              {1, 2, 9472},
                              {0, 3, 20480},
                              {1, 3, 20480},
                              {1, 7, 20480}}) {
        SCOPED_TRACE(::testing::Message() << "selector " << int(c.selector) << " class " << c.block_class);
        effect_type_words words;
        read_type_record_words(harness_.effect_context(c.selector, c.block_class, 2, 0, {}), words);
        EXPECT_EQ(words.coefficient_base, c.base);
    }
}

TEST_F(TypeRecords, EachBlockReadsItsOwnDirectory) {
    struct directory_case {
        type_directory directory;
        uint8_t selector;
        int32_t block_class;
    };
    rom_.set_type_lfo_word(type_directory::variation, 14, 3, 0, 0x1001);
    rom_.set_type_lfo_word(type_directory::insertion, 14, 3, 0, 0x1002);
    rom_.set_type_lfo_word(type_directory::extended, 14, 3, 0, 0x1003);
    // Classes 1 and 2 read the extended directory whichever selector is set; in class 0 the
    // selector picks variation or insertion.
    const directory_case cases[] = {{type_directory::variation, 1, 0},
                                    {type_directory::insertion, 0, 0},
                                    {type_directory::extended, 0, 2},
                                    {type_directory::extended, 1, 1}};
    const uint16_t expected[] = {0x1001, 0x1002, 0x1003, 0x1003};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const directory_case& c = cases[i];
        SCOPED_TRACE(i);
        // Type index 6 is pointed at record 3, so the marker word is found only if the index goes
        // through the directory and is not used as the record number.
        rom_.set_type_record_number(c.directory, 14, 6, 3);
        effect_type_words words;
        read_type_record_words(harness_.effect_context(c.selector, c.block_class, 14, 6, {}), words);
        EXPECT_EQ(words.lfo_word[0], expected[i]);
    }
}

TEST_F(TypeRecords, UnpacksValuesWordsAndControlWords) {
    const auto d = type_directory::variation;
    const uint32_t at = rom_.type_record_at(d, 5, 2);
    // Values are signed 16-bit words over 32768, two bytes apart: 0x8000 gives -1, 0x7FFF just
    // under 1, and 0x4000 at offset 190 = 2 x 95 gives 0.5 as the last value.
    rom_.put_u16(at + 0, 0x8000);
    rom_.put_u16(at + 2, 0x7FFF);
    rom_.put_u16(at + 190, 0x4000);
    // Plain words are unsigned, so 0xFFFF must come back as 65535 and not as -1.
    rom_.set_type_word(d, 5, 2, 0, 0xFFFF);
    rom_.set_type_word(d, 5, 2, 31, 1234);
    for (int32_t i = 0; i < 6; ++i) rom_.set_type_lfo_word(d, 5, 2, i, uint16_t(0x0100 * i + 7));
    // Two type indexes whose directory bytes agree share a record.
    rom_.set_type_record_number(d, 5, 1, 2);
    rom_.set_type_record_number(d, 5, 4, 2);
    for (int32_t type_index : {1, 4}) {
        SCOPED_TRACE(type_index);
        const effect_block_context context = harness_.effect_context(1, 0, 5, type_index, {});
        struct probe_params {
            float first = 0, second = 0, last = 0;
            uint32_t word0 = 0, word31 = 0;
        } params;
        // The callback picks the entries it wants from the value and word tables and stores them
        // in the caller's own parameter struct.
        load_type_table(context, params, [](probe_params& p, const auto& value, const auto& word) {
            p.first = value[0], p.second = value[1], p.last = value[95];
            p.word0 = word[0], p.word31 = word[31];
        });
        EXPECT_EQ(params.first, -1.0f);
        EXPECT_EQ(params.second, 32767.0f / 32768.0f);
        EXPECT_EQ(params.last, 0.5f);
        EXPECT_EQ(params.word0, 65535u);
        EXPECT_EQ(params.word31, 1234u);
        effect_type_words words;
        read_type_record_words(context, words);
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(words.lfo_word[i], 0x0100 * i + 7);
    }
}

TEST_F(TypeRecords, KindsWithoutARowReadNothing) {
    rom_.put_u16(0, 0xABCD);  // whatever lies at the start of the image must not be read as a record
    // Kinds 8 and 12 lie between 5 and 14, which do have records, so a range check alone would not
    // turn them away. 1 << 30 no longer fits 32 signed bits once it is doubled for an offset.
    for (int32_t kind : {8, 12, -1, 32, 1 << 30}) {
        SCOPED_TRACE(kind);
        effect_type_words words;
        const effect_block_context context = harness_.effect_context(1, 0, kind, 0, {});
        read_type_record_words(context, words);
        for (uint16_t w : words.lfo_word) EXPECT_EQ(w, 0);
        const loaded_type_table table = read_type_table(context);
        for (float v : table.value) EXPECT_EQ(v, 0.0f);
    }
}

TEST_F(TypeRecords, AShortImageReadsZerosPastItsEnd) {
    // The image is all 0xFF, so a word taken from inside it would show up as 0xFFFF instead of 0.
    const std::vector<uint8_t> short_image(1 << 20, 0xFF);
    effect_block_context context = harness_.effect_context(1, 0, 3, 0, {});
    context.rom = program_rom(short_image);
    effect_type_words words;
    read_type_record_words(context, words);
    for (uint16_t w : words.lfo_word) EXPECT_EQ(w, 0);
}

TEST_F(TypeRecords, MixGainsFollowTheCurveAndTheLevel) {
    rom_.set_level(1, 5, 3, 64);
    rom_.set_level(0, 5, 3, 32);
    struct mix_case {
        const char* what;
        uint8_t selector;
        uint16_t fully_wet_word;
        uint16_t p;
        int32_t curve_for_wet;
        int32_t level;
    };
    const mix_case cases[] = {
        {"variation at half", 1, 0, 64, 64, 64},
        {"variation fully wet ignores the mix", 1, 1, 10, 127, 64},
        {"insertion never runs fully wet", 0, 1, 10, 10, 32},
        {"insertion dry", 0, 0, 0, 0, 32},
    };
    for (const mix_case& c : cases) {
        SCOPED_TRACE(c.what);
        effect_block_context context = harness_.effect_context(c.selector, 0, 5, 3, {});
        context.block_word[9] = c.fully_wet_word;
        const mix_gains gains = dry_wet_gains(context, c.p);
        // Curve entries are 16-bit, hence the factor 2. Wet reads entry i and dry its mirror 128 -
        // i: a mix of 10 uses entries 10 and 118, and fully wet uses 127 and 1.
        const int32_t curve_wet = rom_.view().s16(mix_curve_table + 2 * c.curve_for_wet);
        const int32_t curve_dry = rom_.view().s16(mix_curve_table + 2 * (128 - c.curve_for_wet));
        // Both gains are halved, but only the wet one is scaled by the level, where 64 is unity:
        // level 32 halves the wet gain and leaves the dry gain alone.
        EXPECT_EQ(gains.wet, int16_t(((curve_wet >> 1) * c.level) >> 6));
        EXPECT_EQ(gains.dry, curve_dry >> 1);
    }
    // The alternative curve is a straight line.
    const mix_gains alt = dry_wet_gains(harness_.effect_context(1, 0, 5, 3, {}), 32, alt_mix_curve_table);
    // The line is 32767 x i / 128, rounded: entry 32 holds 8192 and entry 96 holds 24575.
    EXPECT_EQ(alt.wet, 8192 >> 1);
    EXPECT_EQ(alt.dry, 24575 >> 1);
}

TEST_F(TypeRecords, MixGainsKeepTheLow16BitsOfTheScaledWetCurve) {
    struct gain_case {
        const char* what;
        int16_t wet_curve, dry_curve;
        uint8_t level;
        int16_t wet, dry;
    };
    // The wrapping case: 32767 >> 1 is 16383, times 255 is 4177665, and >> 6 gives 65276, which as
    // int16_t is 65276 - 65536 = -260. Shifts round down, so a dry curve value of -3 gives -2.
    const gain_case cases[] = {
        {"unity level", 32767, 0, 64, 16383, 0},
        {"half level", 20000, 12345, 32, 5000, 6172},
        {"a loud level wraps past 16 bits", 32767, -3, 255, -260, -2},
        {"negative curve values", -32768, -32768, 3, -768, -16384},
    };
    for (const gain_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Entries 100 and 28 are the mirrored pair that a mix of 100 reads.
        rom_.set_mix_curve(100, c.wet_curve);
        rom_.set_mix_curve(28, c.dry_curve);
        rom_.set_level(0, 9, 4, c.level);
        const mix_gains gains = dry_wet_gains(harness_.effect_context(0, 0, 9, 4, {}), 100);
        EXPECT_EQ(gains.wet, c.wet);
        EXPECT_EQ(gains.dry, c.dry);
    }
}

TEST_F(TypeRecords, UploadsLandInTheWindowOrTheOverflowSlot) {
    effect_type_words& words = harness_.words();
    words = effect_type_words{};
    words.coefficient_base = 16384;
    upload_entry(words, 16384, 5, 0x40000000);
    // The window holds offsets 0 to upload_window - 1, so this entry is the first one past it. The
    // extra slot at index upload_window is shared by the entries that miss the window, and the
    // later one overwrites it.
    upload_entry(words, 16384, upload_window, 0x12345600);
    upload_entry(words, 0, 3, 0x7FFFFF00);  // below the window
    EXPECT_EQ(words.upload_used[5], 1);
    EXPECT_EQ(words.upload_value[5], 0x40000000);
    EXPECT_EQ(words.upload_overflow, 1);
    EXPECT_EQ(words.upload_value[upload_window], 0x7FFFFF00);
    harness_.store_uploads(words);
    // Stored words are fractions of 2^31, so 0x40000000 reads back as 0.5 at the base plus its
    // slot. Slot 6 was not used and stays zero.
    EXPECT_EQ(harness_.shared_memory().read(16384 + 5), 0.5f);
    EXPECT_EQ(harness_.shared_memory().read(16384 + 6), 0.0f);
}

}  // namespace
}  // namespace smu2000::native_fx::testing
