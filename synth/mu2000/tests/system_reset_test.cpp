// The system reset, part voice selection, drum-setup refills and the A/D gains.
#include <gtest/gtest.h>

#include <memory>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/parameters/system_reset.hpp"
#include "synth/mu2000/tests/kit/synthetic_rom_set.hpp"

namespace smu2000 {
namespace {

using testing::synthetic_rom_set;

// Checks what a system reset and a part's voice selection leave in the engine. A test first writes
// the kit or voice-map bytes it needs into the synthetic program ROM, then calls load, which loads
// the engine and runs one reset, and then calls system_reset or select_part_voice and reads the
// state back. Voice selection takes bank and program from pending_program, so that entry is filled
// before the call. Some tests swap in a new engine, because earlier resets influence later ones.
constexpr uint32_t kit_table = 0x292250;
constexpr uint32_t kit_notes = 0x283DD0;

class SystemReset : public ::testing::Test {
protected:
    void load(const native_fx::dump_only_values& values = native_fx::shipped_dump_only_values) {
        // The engine is handed references to these vectors, so they belong to the fixture and not
        // to this method.
        waves_ = {roms_.wave(0), roms_.wave(1), roms_.wave(2), roms_.wave(3)};
        // Set before load, so that the reset inside it already works with these values.
        engine_->dump_values = values;
        ASSERT_TRUE(engine_->load(roms_.program_bytes(), {std::cref(waves_[0]), std::cref(waves_[1]),
                                                          std::cref(waves_[2]), std::cref(waves_[3])}));
    }
    // Kit k at ROM offset `at`: note n's record number c lies at at + 2n.
    void put_kit(uint8_t kit, uint32_t at, int32_t note, uint16_t record, uint8_t level) {
        roms_.program().put_u32(kit_table + 4 * kit, at);
        // 0xFFFF marks a note without a record, so the kit sounds on one note only.
        for (int32_t n = 0; n < 128; ++n) roms_.program().put_u16(at + 2 * uint32_t(n), 0xFFFF);
        roms_.program().put_u16(at + 2 * uint32_t(note), record);
        // The record number is a byte offset and the level is byte 2 of the record: record 0x100
        // puts it at 0x283DD0 + 0x102 = 0x283ED2.
        roms_.program().put_u8(kit_notes + record + 2, level);
    }
    part_params& part(int32_t p) { return engine_->params.parts[size_t(p)]; }

    synthetic_rom_set roms_;
    std::array<std::vector<uint8_t>, 4> waves_;
    std::unique_ptr<native_engine> engine_ = std::make_unique<native_engine>();
};

TEST_F(SystemReset, ResetsFromOutsideGetTheirDelays) {
    load();
    EXPECT_EQ(engine_->reset_count, 1u);
    // The delay depends on the resets before it: 0 for the first from outside, then 994, then 884.
    const uint32_t expected[] = {0, 9520 - 8526, 9410 - 8526};
    for (uint32_t delay : expected) {
        engine_->system_reset(0);
        EXPECT_EQ(engine_->reset_delay, delay);
    }
    EXPECT_EQ(engine_->reset_follows_xg, 1);
    EXPECT_EQ(engine_->reset_counter, 3u);
    auto gs = std::make_unique<native_engine>();
    // The first engine's reset history would decide the delays, so the GS sequence starts on a new
    // one.
    std::swap(engine_, gs);
    load();
    engine_->system_reset(0);
    // The flag tells about the reset before the current one. It is 0 here, since the reset inside
    // load does not count, 1 when the call before was system_reset(0), and 0 again after the GS
    // reset.
    EXPECT_EQ(engine_->reset_follows_xg, 0);
    engine_->system_reset(1);
    EXPECT_EQ(engine_->reset_delay, 9520u - 8915u) << "a GS reset in place of the second";
    EXPECT_EQ(engine_->reset_follows_xg, 1);
    engine_->system_reset(0);
    EXPECT_EQ(engine_->reset_delay, 9179u - 8526u) << "after a GS reset";
    EXPECT_EQ(engine_->reset_follows_xg, 0);
}

TEST_F(SystemReset, EveryPartTakesTheTemplateAndTheDrumPartsTheirKit) {
    load();
    const auto& t = part_record_template();
    for (int32_t p = 0; p < 64; ++p) {
        SCOPED_TRACE(p);
        for (size_t b = 0; b < 144; ++b) {
            if (b == 4 || (b >= 0x7C && b <= 0x7F) || b == part_byte::drum_kit) continue;
            // Parts 9, 25, 41 and 57 take their own bank and mode, which the second loop checks.
            if (p % 16 == 9 && (b == 0 || b == 1 || b == 7)) continue;
            ASSERT_EQ(part(p).bytes[b], t[b]) << b;
        }
        EXPECT_EQ(part(p).receive_channel(), p);
    }
    // Parts 9 and 25 get modes 2 and 4, each with its own drum setup, while parts 41 and 57 share
    // mode 1.
    const uint8_t modes[] = {2, 4, 1, 1};
    for (int32_t d = 0; d < 4; ++d) {
        const int32_t p = 9 + 16 * d;
        EXPECT_EQ(part(p).bytes[0], 0);
        EXPECT_EQ(part(p).bytes[1], 127);
        EXPECT_EQ(part(p).part_mode(), modes[d]);
        EXPECT_EQ(part(p).bytes[part_byte::drum_kit], 36);
        EXPECT_EQ(engine_->pending_program[size_t(p)][0], 127);
    }
    EXPECT_EQ(t[0x0B], 100);
    EXPECT_EQ(t[0x89], 127);
    EXPECT_EQ(engine_->params.system.master_volume, 127);
    EXPECT_EQ(engine_->params.system.xg_mode, 1);
}

TEST_F(SystemReset, EveryInsertionBlockReadsParameterFiveAsSixtyFour) {
    load();
    // Insertion 1 keeps its parameters apart from the array, so array index 2 is the fourth
    // insertion, numbered 3 when counting from 0.
    for (const effect_block_params* b : {&engine_->insertion1_params, &engine_->insertion_blocks[0].params,
                                         &engine_->insertion_blocks[1].params, &engine_->insertion_blocks[2].params}) {
        EXPECT_EQ(b->words[4], 64);
        EXPECT_EQ(b->context.param[4], 64);
        EXPECT_EQ(b->words[0], -1);
        EXPECT_EQ(b->msb, 0x49);
    }
    EXPECT_EQ(engine_->insertion_blocks[2].params.block_number, 3);
    EXPECT_EQ(engine_->insertion_blocks[2].params.context.block_class, 3);
    EXPECT_EQ(engine_->variation_params.msb, 5);
    EXPECT_EQ(engine_->variation_params.common[0], 64);
    EXPECT_EQ(engine_->effect_section.last_latency, 8362u);
}

TEST_F(SystemReset, HoldsKeepTheEqAndTheAdPartsOnlyForResetsFromOutside) {
    load();
    engine_->eq_hold = 1;
    engine_->ad_hold = 1;
    // These values differ from the reset's own 0, 64 and 0, so a kept setting can be told from a
    // reset one.
    engine_->eq_settings.type = 3;
    engine_->eq_settings.bands[1].gain = 70;
    engine_->ad_parts[1].volume = 99;
    engine_->system_reset(0);
    EXPECT_EQ(engine_->eq_settings.type, 3);
    EXPECT_EQ(engine_->eq_settings.bands[1].gain, 70);
    EXPECT_EQ(engine_->ad_parts[1].volume, 99);
    // Both holds are still on and only the origin changes, which is enough for the reset to ignore
    // them.
    engine_->sysex_from_panel = 1;
    engine_->system_reset(0);
    EXPECT_EQ(engine_->eq_settings.type, 0);
    EXPECT_EQ(engine_->eq_settings.bands[1].gain, 64);
    EXPECT_EQ(engine_->ad_parts[1].volume, 0);
}

TEST_F(SystemReset, BankOneTwentySevenMakesANormalPartADrumPartWithAFreeSetup) {
    put_kit(36, 0x2A0000, 40, 0x100, 77);
    load();
    // The order is bank MSB, bank LSB, program.
    engine_->pending_program[0] = {127, 0, 5};
    engine_->select_part_voice(0);
    EXPECT_EQ(part(0).part_mode(), 3) << "modes 2 (part 9) and 4 (part 25) are taken, 3 is free";
    EXPECT_EQ(part(0).bytes[part_byte::drum_kit], 36) << "no kit name without the known ROM version";
    // Mode m uses setup m - 2, so mode 3 fills setup 1. Records begin at note 13, which puts note
    // 40 at index 27.
    EXPECT_EQ(engine_->drum_setups[1][40 - 13][2], 77) << "setup 1 refilled from kit 36";
    EXPECT_EQ(engine_->drum_setups[1][41 - 13][11], 64) << "a note without a record takes the default";
    part(1).bytes[part_byte::part_mode] = 0;
    engine_->pending_program[1] = {127, 0, 5};
    engine_->select_part_voice(1);
    EXPECT_EQ(part(1).part_mode(), 5) << "2, 3 and 4 are in use";
    engine_->pending_program[0] = {0, 0, 5};
    engine_->select_part_voice(0);
    EXPECT_EQ(part(0).part_mode(), 3) << "a normal bank leaves it a drum part";
}

TEST_F(SystemReset, BankOneTwentySixWithoutAKitNameGivesTheDefaultRecords) {
    load();
    engine_->pending_program[2] = {126, 0, 9};
    engine_->select_part_voice(2);
    EXPECT_EQ(part(2).bytes[part_byte::drum_kit], 128);
    const uint8_t mode = part(2).part_mode();
    // The setup index below is mode - 2, so a mode under 2 would reach before the first setup.
    ASSERT_GE(mode, 2);
    EXPECT_EQ(engine_->drum_setups[size_t(mode - 2)][0][18], 12);
    EXPECT_EQ(engine_->drum_setups[size_t(mode - 2)][0][19], 54);
}

TEST_F(SystemReset, NormalPartsGetTheirVoiceOnlyWithTheKnownRomVersion) {
    // XG map: bank MSB 0 reads e from the table at 2,636,112 (0: then by LSB from 2,636,368, the table of the flag
    // the reset sets); entry 2,522,960 + 512 e + 4 g holds w, the voice lies at 2,100,960 + 2 w.
    roms_.program().put_u8(2636112, 0);
    // Entry 3 leads program 10 to the pointer at 2522960 + 1536 + 40 = 2524536. Its value 0x1000
    // is doubled to 0x2000, so the voice lies at 2109152.
    roms_.program().put_u8(2636368, 3);
    roms_.program().put_u32(2522960 + 3 * 512 + 4 * 10, 0x1000);
    load();
    engine_->pending_program[0] = {0, 0, 10};
    engine_->select_part_voice(0);
    EXPECT_EQ(part(0).voice_rom_offset(), 0u);
    // The ROM bytes stay the same and only the dump values change, so the difference in the offset
    // comes from those alone.
    auto known = std::make_unique<native_engine>();
    std::swap(engine_, known);
    load(roms_.known_version_values());
    engine_->pending_program[0] = {0, 0, 10};
    engine_->select_part_voice(0);
    EXPECT_EQ(part(0).voice_rom_offset(), 2100960u + 0x2000u);
}

TEST(AttenuationCode, HalvesEverySixteenAndStopsAt255) {
    EXPECT_EQ(attenuation_code_gain(0), 1.0f);
    EXPECT_EQ(attenuation_code_gain(16), 0.5f);
    // 254 = 15 x 16 + 14: fifteen halvings give 1/32768, and the remaining 14 steps take off 14/32
    // of that.
    EXPECT_EQ(attenuation_code_gain(254), (1.0f - 14.0f / 32.0f) / 32768.0f);
    EXPECT_EQ(attenuation_code_gain(255), 0.0f);
    EXPECT_EQ(attenuation_code_gain(400), 0.0f);
}

}  // namespace
}  // namespace smu2000
