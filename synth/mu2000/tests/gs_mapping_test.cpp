// GS data sets carried out through the XG model, the GS reset and the GS reverb and chorus macros.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <vector>

#include "synth/mu2000/tests/kit/loaded_engine.hpp"
#include "synth/mu2000/tests/kit/sysex_bodies.hpp"

namespace smu2000 {
namespace {

using testing::loaded_engine;
using testing::synthetic_rom_set;

// Starts each test on a fresh engine over synthetic ROMs. The engine begins in the XG flavour, so
// tests of GS behaviour send gs_reset() first.
class GsMapping : public ::testing::Test {
protected:
    // Takes the three address bytes and the data. The kit helper wraps them into a message body,
    // which then enters by the route for outside messages, so parsing is exercised too.
    void gs(uint8_t hh, uint8_t mm, uint8_t ll, std::initializer_list<uint8_t> data) {
        const std::vector<uint8_t> bytes(data);
        e_.outside(testing::gs_data_set(hh, mm, ll, bytes));
    }
    void gs_reset() { gs(0x40, 0x00, 0x7F, {0x00}); }
    part_params& part(int32_t p) { return e_->params.parts[size_t(p)]; }
    // Words are numbered from 1 here and stored from 0: reverb_word(1) reads words[0]. Passing 0
    // would index out of range.
    int16_t reverb_word(int32_t n) { return e_->reverb_type.words[size_t(n - 1)]; }
    int16_t chorus_word(int32_t n) { return e_->chorus_type.words[size_t(n - 1)]; }

    // Must stay declared before e_, whose initialiser uses it; members are built in declaration
    // order and destroyed in reverse.
    synthetic_rom_set roms_;
    loaded_engine e_{roms_};
};

// Block 0 addresses part 9. The same address is sent before the GS reset, after it and after XG
// System On, and the byte may change only in the middle case.
TEST_F(GsMapping, PartParametersActOnlyInGsFlavour) {
    gs(0x40, 0x10, 0x19, {0x40});
    EXPECT_EQ(part(9).bytes[0x0B], 100) << "after XG System On";
    gs_reset();
    EXPECT_EQ(e_->params.system.xg_mode, 0);
    gs(0x40, 0x10, 0x19, {0x40});
    EXPECT_EQ(part(9).bytes[0x0B], 0x40);
    // Two things have to hold for the 100 below: the switch back restores the byte from 0x40, and
    // the 0x20 sent afterwards is ignored.
    e_.xg(0, 0, 0x7E, {0x00});
    gs(0x40, 0x10, 0x19, {0x20});
    EXPECT_EQ(part(9).bytes[0x0B], 100) << "XG System On ends the GS flavour";
}

TEST_F(GsMapping, EitherResetAddressResetsWhateverItsData) {
    for (const uint8_t high : {uint8_t(0x40), uint8_t(0x00)}) {
        for (const uint8_t data : {uint8_t(0x00), uint8_t(0x7F)}) {
            SCOPED_TRACE(int(high) * 256 + data);
            // Returns to XG before each of the four combinations; otherwise xg_mode would already
            // be 0 from the previous pass and its check would prove nothing.
            e_.xg(0, 0, 0x7E, {0x00});
            // Read after XG System On, so that whatever that message adds to the counter is not
            // mistaken for the GS reset's own single step.
            const uint32_t resets = e_->reset_count;
            gs(high, 0x00, 0x7F, {data});
            EXPECT_EQ(e_->reset_count, resets + 1);
            EXPECT_EQ(e_->params.system.xg_mode, 0);
        }
    }
}

TEST_F(GsMapping, TheResetGivesTheGsPartLayout) {
    gs_reset();
    EXPECT_EQ(part(9).part_mode(), 2);
    EXPECT_EQ(part(25).part_mode(), 2) << "every sixteenth part from 9 is a drum part";
    EXPECT_EQ(part(9).bytes[part_byte::drum_kit], 37);
    EXPECT_EQ(part(9).bytes[0x06], 0);
    EXPECT_EQ(part(9).bytes[0x00], 2);
    EXPECT_EQ(part(0).bytes[0x00], 6);
    EXPECT_EQ(part(16).bytes[0x00], 6);
    EXPECT_EQ(part(1).bytes[0x00], 0);
    EXPECT_EQ(e_->reverb_type.lsb, 1);
    // Compared as a whole array, so index 0 here is reverb word 1: word 1 is 18 and word 15 is 64.
    const std::array<int16_t, 16> defaults = {18, 10, 8, 13, 49, 0, 0, 0, 0, 0, 0, 4, 50, 8, 64, 0};
    EXPECT_EQ(e_->reverb_type.words, defaults);
    EXPECT_EQ(chorus_word(10), 0);
    EXPECT_EQ(e_->effect_section.last_latency, 8723u);
}

TEST_F(GsMapping, BlocksAddressTheirParts) {
    gs_reset();
    struct block_case {
        uint8_t block;
        int32_t part;
    };
    // Block 0 is part 9, blocks 1 to 9 sit one part lower, and from 10 on the numbers agree. The
    // cases take the edges of each range.
    for (const block_case c : {block_case{0, 9}, block_case{1, 0}, block_case{9, 8}, block_case{10, 10},
                               block_case{15, 15}}) {
        SCOPED_TRACE(int(c.block));
        // The block goes in the low four bits of the middle address byte, so block 10 gives 0x1A.
        // Each block sends its own pan, here 30, so a value left by another case cannot pass.
        gs(0x40, uint8_t(0x10 | c.block), 0x1C, {uint8_t(20 + c.block)});  // part pan
        EXPECT_EQ(part(c.part).bytes[0x0E], 20 + c.block);
    }
}

TEST_F(GsMapping, PartParameterValuesAreTranslated) {
    gs_reset();
    struct value_case {
        uint8_t gs_low;
        uint8_t value;
        size_t xg_byte;
        uint8_t xg_value;
    };
    // Each row is the GS low address, the value sent, the XG byte it lands in and the value
    // expected there. Rows run on one part with no reset between, so neighbours that share an XG
    // byte expect different values: 2, 3, 2, 0 for byte 0x07.
    const std::array<value_case, 12> cases = {{
        {0x15, 1, 0x07, 2},   {0x15, 2, 0x07, 3},   {0x15, 5, 0x07, 2},    {0x15, 0, 0x07, 0},
        {0x02, 16, 0x04, 127}, {0x02, 5, 0x04, 5},  {0x03, 9, 0x30, 1},    {0x12, 0, 0x3F, 0},
        {0x14, 3, 0x06, 1},   {0x37, 70, 0x17, 70}, {0x4B, 60, 0x4C, 60},  {0x33, 90, 0x19, 90},
    }};
    for (const value_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(c.gs_low) << " " << int(c.value));
        // Middle byte 0x12 is block 2, which is part 1.
        gs(0x40, 0x12, c.gs_low, {c.value});
        EXPECT_EQ(part(1).bytes[c.xg_byte], c.xg_value);
    }
    // The switch is stored as 0 or 1: zero goes first, so that the 5 sent next has to change the
    // byte, and it arrives as 1.
    gs(0x40, 0x12, 0x23, {0});
    EXPECT_EQ(part(1).bytes[part_byte::bank_select_receive], 0);
    gs(0x40, 0x12, 0x23, {5});
    EXPECT_EQ(part(1).bytes[part_byte::bank_select_receive], 1);
}

TEST_F(GsMapping, ToneNumberAndPitchOffsetNeedTheirTwoBytes) {
    gs_reset();
    // Kept to show that the tone number writes the bank's high byte and the program but leaves the
    // low byte alone.
    const uint8_t bank_lsb = part(3).bytes[part_byte::bank_lsb];
    gs(0x40, 0x14, 0x00, {0x08});
    EXPECT_EQ(part(3).bytes[part_byte::program], 0);
    gs(0x40, 0x14, 0x00, {0x08, 0x19});
    EXPECT_EQ(part(3).bytes[part_byte::bank_msb], 0x08);
    EXPECT_EQ(part(3).bytes[part_byte::program], 0x19);
    EXPECT_EQ(e_->pending_program[3][2], 0x19);
    EXPECT_EQ(part(3).bytes[part_byte::bank_lsb], bank_lsb);
    // The byte holds 8 and the lone byte sent is 9, so a message applied by halves would show up
    // here.
    gs(0x40, 0x14, 0x17, {0x09});
    EXPECT_EQ(part(3).bytes[0x09], 8);
    gs(0x40, 0x14, 0x17, {0x09, 0x03});
    EXPECT_EQ(part(3).bytes[0x09], 0x09);
    EXPECT_EQ(part(3).bytes[0x0A], 0x03);
}

TEST_F(GsMapping, PitchControlsAreClampedPerRow) {
    gs_reset();
    struct control_case {
        uint8_t gs_low;
        uint8_t value;
        size_t xg_byte;
        uint8_t xg_value;
    };
    // Pitch controls are held to 0x28 to 0x58, which is 24 either side of the centre 0x40; bend
    // starts at 0x40 instead. So 0x30 becomes 0x40 for bend, while 0x20 becomes 0x28 for
    // modulation. Low address 0x04 lands in 0x20, not 0x21, because 0x03 has no XG byte.
    const std::array<control_case, 9> cases = {{
        {0x10, 0x30, 0x23, 0x40},  // bend pitch control reaches up only
        {0x10, 0x7F, 0x23, 0x58},
        {0x00, 0x20, 0x1D, 0x28},  // modulation pitch control
        {0x00, 0x7F, 0x1D, 0x58},
        {0x01, 0x10, 0x1E, 0x10},  // modulation filter control is not clamped
        {0x04, 0x22, 0x20, 0x22},  // the settings after the unused fourth sit one address lower
        {0x06, 0x33, 0x22, 0x33},
        {0x20, 0x10, 0x4D, 0x28},  // channel pressure pitch control
        {0x50, 0x44, 0x61, 0x44},  // controller 2 pitch control
    }};
    for (const control_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(c.gs_low) << " " << int(c.value));
        gs(0x40, 0x25, c.gs_low, {c.value});
        EXPECT_EQ(part(4).bytes[c.xg_byte], c.xg_value);
    }
    // A copy, not a reference, so the comparison covers the whole part after three addresses that
    // must have no effect.
    const part_params before = part(4);
    gs(0x40, 0x25, 0x03, {0x11});
    gs(0x40, 0x25, 0x07, {0x11});
    gs(0x40, 0x25, 0x60, {0x11});
    EXPECT_EQ(part(4), before);
}

TEST_F(GsMapping, MasterSettings) {
    gs_reset();
    // Transpose has the same limits as the pitch controls: 0x10 is raised to 0x28 and 0x70 lowered
    // to 0x58.
    gs(0x40, 0x00, 0x05, {0x10});
    EXPECT_EQ(e_->params.system.transpose, 0x28);
    gs(0x40, 0x00, 0x05, {0x70});
    EXPECT_EQ(e_->params.system.transpose, 0x58);
    gs(0x40, 0x00, 0x04, {0x40});
    EXPECT_EQ(e_->params.system.master_volume, 0x40);
    // ((127 + 1) x (100 + 1)) >> 7 = 101; (101 x 65) >> 7 = 51.
    EXPECT_EQ(part(7).bytes[part_byte::part_level], 51);
    gs(0x40, 0x00, 0x00, {1, 2, 3, 4});
    EXPECT_EQ(e_->params.system.master_tune, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    // A short message is dropped whole; the first three bytes are not replaced by 5, 6, 7.
    gs(0x40, 0x00, 0x00, {5, 6, 7});
    EXPECT_EQ(e_->params.system.master_tune, (std::array<uint8_t, 4>{1, 2, 3, 4})) << "master tune takes four bytes";
}

// The first body ends right after the address. The second adds one byte, which is the checksum and
// not data: 0x40 + 0x00 + 0x7F is 0xBF, whose low seven bits are 0x3F, and 0x80 - 0x3F is 0x41.
// Neither may reset the engine, although the address is that of the GS reset.
TEST_F(GsMapping, ABodyWithoutDataDoesNothing) {
    const uint32_t resets = e_->reset_count;
    e_.outside({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F});
    e_.outside({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x41});
    EXPECT_EQ(e_->reset_count, resets);
    EXPECT_EQ(e_->params.system.xg_mode, 1);
}

// Like GsMapping, but with known values in the ROM tables. The engine is held by pointer because
// it can be built only once the constructor body has filled those tables.
class GsMacros : public ::testing::Test {
protected:
    GsMacros() {
        for (int32_t t = 0; t < 128; ++t) {
            // One table rises and the other falls, so the result tells which was read: time 40
            // gives 20 in the first and 107 in the second.
            roms_.set_gs_reverb_time_value(0, t, uint8_t(t / 2));
            roms_.set_gs_reverb_time_value(1, t, uint8_t(127 - t / 2));
        }
        // Record entry i ends up in reverb word i + 2, since word 1 comes from the time table:
        // entry 0 is word 2 and entry 9 is word 11. Entry 11 is zero here and 41 in the next
        // record, to test word 13 both ways.
        roms_.set_gs_reverb_character(4, {11, 12, 13, 0, 0, 0, 0, 0, 0, 19, 20, 0, 22, 23, 0, 0});
        roms_.set_gs_reverb_character(5, {31, 32, 33, 0, 0, 0, 0, 0, 0, 39, 40, 41, 42, 43, 0, 0});
        roms_.set_gs_reverb_macro(3, 2, 100, 0x02, 0x11);
        roms_.set_gs_pre_lpf_value(2, 66);
        roms_.set_gs_chorus_macro(2, 90, 48);
        e_ = std::make_unique<loaded_engine>(roms_);
        gs(0x40, 0x00, 0x7F, {0x00});
    }
    void gs(uint8_t hh, uint8_t mm, uint8_t ll, std::initializer_list<uint8_t> data) {
        const std::vector<uint8_t> bytes(data);
        e_->outside(testing::gs_data_set(hh, mm, ll, bytes));
    }
    // The first dereference opens the pointer, the second reaches the engine inside the kit's
    // wrapper.
    native_engine& engine() { return **e_; }
    int16_t reverb_word(int32_t n) { return engine().reverb_type.words[size_t(n - 1)]; }
    int16_t chorus_word(int32_t n) { return engine().chorus_type.words[size_t(n - 1)]; }

    synthetic_rom_set roms_;
    std::unique_ptr<loaded_engine> e_;
};

TEST_F(GsMacros, ReverbTimeReadsTheTableOfTheCharacter) {
    struct time_case {
        uint8_t character;
        uint8_t time;
        int16_t word;
    };
    for (const time_case c : {time_case{5, 40, 20}, time_case{4, 40, 107}, time_case{0, 100, 50},
                              time_case{3, 100, 77}}) {
        SCOPED_TRACE(int(c.character));
        // The character goes first because it decides which table the time is looked up in.
        // Characters 0 and 5 read the rising table, 3 and 4 the falling one.
        gs(0x40, 0x01, 0x31, {c.character});
        gs(0x40, 0x01, 0x34, {c.time});
        EXPECT_EQ(reverb_word(1), c.word);
        EXPECT_EQ(engine().gs_effects.reverb_time, c.time);
    }
}

TEST_F(GsMacros, TheCharacterSetsItsRecordsParameters) {
    gs(0x40, 0x01, 0x31, {5});
    EXPECT_EQ(reverb_word(1), 32) << "time 64 in the first table";
    EXPECT_EQ(reverb_word(2), 31);
    EXPECT_EQ(reverb_word(3), 32);
    EXPECT_EQ(reverb_word(4), 33);
    EXPECT_EQ(reverb_word(11), 39);
    EXPECT_EQ(reverb_word(12), 40);
    EXPECT_EQ(reverb_word(13), 41);
    EXPECT_EQ(reverb_word(14), 42);
    EXPECT_EQ(reverb_word(15), 43);
    gs(0x40, 0x01, 0x31, {4});
    EXPECT_EQ(reverb_word(13), 1) << "a zero becomes 1";
    gs(0x40, 0x01, 0x31, {12});
    EXPECT_EQ(engine().gs_effects.reverb_character, 7) << "characters stop at 7";
}

TEST_F(GsMacros, TheReverbMacroTakesItsTypePreLpfAndTime) {
    // Macro 3 was set up with pre-LPF 2, time 100 and type 0x02/0x11. The pre-LPF number is itself
    // looked up, giving the 66 in word 5.
    gs(0x40, 0x01, 0x30, {3});
    EXPECT_EQ(engine().reverb_type.msb, 0x02);
    EXPECT_EQ(engine().reverb_type.lsb, 0x11);
    EXPECT_EQ(engine().gs_effects.reverb_pre_lpf, 2);
    EXPECT_EQ(engine().gs_effects.reverb_time, 100);
    EXPECT_EQ(reverb_word(5), 66);
    EXPECT_EQ(reverb_word(1), 77) << "time 100 in the second table";
    EXPECT_EQ(reverb_word(16), 0);
    EXPECT_EQ(engine().eq_settings.effect_returns[1], 64);
    EXPECT_EQ(engine().effect_section.last_latency, 0u);
}

TEST_F(GsMacros, ChorusMacroAndSettings) {
    gs(0x40, 0x01, 0x38, {2});
    EXPECT_EQ(engine().effect_section.last_latency, 7545u);
    EXPECT_EQ(engine().gs_effects.chorus_delay, 90);
    EXPECT_EQ(engine().gs_effects.chorus_depth, 64) << "48 x 87384 >> 16";
    EXPECT_EQ(chorus_word(1), 6);
    EXPECT_EQ(chorus_word(4), 106);
    // Setting the delay alone puts 30 straight into word 4, where the macro had left 106 for a
    // delay of 90.
    gs(0x40, 0x01, 0x3C, {30});
    EXPECT_EQ(chorus_word(2), 64);
    EXPECT_EQ(chorus_word(4), 30);
    // By the same scaling as above, 96 x 87384 >> 16 is 128, one past the top of seven bits, so
    // the word stops at 127.
    gs(0x40, 0x01, 0x3E, {96});
    EXPECT_EQ(chorus_word(2), 127);
    EXPECT_EQ(chorus_word(4), 30);
    // 47 is the last value below the limit: 47 x 8 / 3 is 125, while 48 would give 128 and is held
    // at 127.
    gs(0x40, 0x01, 0x3D, {47});
    EXPECT_EQ(chorus_word(1), 125);
    gs(0x40, 0x01, 0x3D, {48});
    EXPECT_EQ(chorus_word(1), 127);
    gs(0x40, 0x01, 0x3B, {0x20});
    EXPECT_EQ(chorus_word(3), 0x50);
    // One message runs over six consecutive addresses: the first byte belongs to 0x3A and the
    // sixth to 0x3F, with zeros for the four between.
    gs(0x40, 0x01, 0x3A, {0x21, 0x00, 0x00, 0x00, 0x00, 0x33});
    EXPECT_EQ(engine().eq_settings.effect_returns[3], 0x21);
    EXPECT_EQ(engine().eq_settings.effect_returns[4], 0x33);
    EXPECT_EQ(engine().effect_section.last_latency, 0u);
}

}  // namespace
}  // namespace smu2000
