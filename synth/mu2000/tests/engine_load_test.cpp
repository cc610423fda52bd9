// Construction and load of the engine: wave memory, the quarter sine, the tables read from the program ROM, the
// effect objects and the oscillators' power-on position.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/tests/kit/synthetic_rom_set.hpp"

namespace smu2000 {
namespace {

using testing::synthetic_rom_set;
using testing::synthetic_wave_byte;

// Its load passes the program's bytes as they are at the call, so a test must write its table
// bytes into roms_ first. It refills waves_ with the four valid wave ROMs each time and returns
// the engine's own result.
class EngineLoad : public ::testing::Test {
protected:
    bool load() {
        waves_ = {roms_.wave(0), roms_.wave(1), roms_.wave(2), roms_.wave(3)};
        return engine_->load(roms_.program_bytes(), {std::cref(waves_[0]), std::cref(waves_[1]),
                                                     std::cref(waves_[2]), std::cref(waves_[3])});
    }

    synthetic_rom_set roms_;
    std::array<std::vector<uint8_t>, 4> waves_;
    std::unique_ptr<native_engine> engine_ = std::make_unique<native_engine>();
};

// Word k of each half of the sample memory, as its four bytes.
std::array<uint8_t, 4> sample_word(const std::vector<uint8_t>& memory, uint32_t half, uint32_t k) {
    // A half is 0x1000000 bytes, so k must stay below 0x400000; the last word then ends on the
    // half's last byte.
    const size_t at = size_t(half) * 0x1000000 + 4 * size_t(k);
    return {memory[at], memory[at + 1], memory[at + 2], memory[at + 3]};
}

// The words of ROMs first and first + 1 at word k, as the half of the sample memory holding them should.
std::array<uint8_t, 4> rom_pair_word(int32_t first, uint32_t k) {
    // Word k starts at byte 2k of each ROM, and the lower-numbered ROM gives the first two bytes.
    return {synthetic_wave_byte(first, 2 * k), synthetic_wave_byte(first, 2 * k + 1),
            synthetic_wave_byte(first + 1, 2 * k), synthetic_wave_byte(first + 1, 2 * k + 1)};
}

TEST_F(EngineLoad, InterleavesTheWaveRomsAsSixteenBitWords) {
    ASSERT_TRUE(load());
    const std::vector<uint8_t>& m = engine_->sample_memory;
    ASSERT_EQ(m.size(), 0x2000000u);
    // 0x3FFFFF is the last word: its bytes end at 0xFFFFFF, just before the second half begins.
    for (uint32_t k : {0u, 1u, 0x1234u, 0x3FFFFFu}) {
        SCOPED_TRACE(k);
        for (uint32_t b = 0; b < 2; ++b) {
            EXPECT_EQ(m[4 * k + b], synthetic_wave_byte(0, 2 * k + b));
            EXPECT_EQ(m[4 * k + 2 + b], synthetic_wave_byte(1, 2 * k + b));
            EXPECT_EQ(m[0x1000000 + 4 * k + b], synthetic_wave_byte(2, 2 * k + b));
            EXPECT_EQ(m[0x1000000 + 4 * k + 2 + b], synthetic_wave_byte(3, 2 * k + b));
        }
    }
    EXPECT_EQ(engine_->extra_sample_memory.size(), 0x400000u);
}

// Every word of both halves, after a first load of other ROMs: a second load leaves nothing of the first.
TEST_F(EngineLoad, EveryWordOfAReloadHoldsTheNewRomsWords) {
    // A word that the second load failed to write would keep its zeros and count as wrong wherever
    // the new ROMs are not zero.
    const std::vector<uint8_t> zeros(0x800000, 0);
    ASSERT_TRUE(engine_->load(roms_.program_bytes(),
                              {std::cref(zeros), std::cref(zeros), std::cref(zeros), std::cref(zeros)}));
    ASSERT_TRUE(load());
    const std::vector<uint8_t>& m = engine_->sample_memory;
    ASSERT_EQ(m.size(), 0x2000000u);
    for (uint32_t half = 0; half < 2; ++half) {
        // Mismatches are counted and not asserted one by one, so a wrong layout over the 4194304
        // words of a half gives one message with the first position.
        uint32_t wrong = 0;
        uint32_t first_wrong = 0;
        for (uint32_t k = 0; k < 0x400000; ++k) {
            if (sample_word(m, half, k) == rom_pair_word(int32_t(2 * half), k)) continue;
            if (wrong++ == 0) first_wrong = k;
        }
        EXPECT_EQ(wrong, 0u) << "half " << half << ", first wrong word " << first_wrong;
    }
}

TEST_F(EngineLoad, BuildsTheQuarterSine) {
    ASSERT_TRUE(load());
    ASSERT_EQ(engine_->quarter_sine.size(), 32768u);
    EXPECT_EQ(engine_->quarter_sine[0], 32769);
    // Entries carry an offset of 32768: this middle one is 23170 above it, which is 32767 x sin 45
    // degrees rounded.
    EXPECT_EQ(engine_->quarter_sine[16384], 55938);
    EXPECT_EQ(engine_->quarter_sine[32767], 65535);
}

TEST_F(EngineLoad, ReadsTheEqPresetsAndTheUserPerformances) {
    // The first 20 presets are copied byte for byte. Entry 20 + n then comes from byte 2n of the
    // 160-byte table, so entry 99 reads byte 158. The user performances are marked at both ends to
    // pin their start and their length.
    for (uint32_t i = 0; i < 20; ++i) roms_.program().put_u8(1808575 + i, uint8_t(100 + i));
    for (uint32_t i = 0; i < 160; ++i) roms_.program().put_u8(1578593 + i, uint8_t(i));
    roms_.program().put_u8(2762128, 0x11);
    roms_.program().put_u8(2762128 + 24399, 0x22);
    ASSERT_TRUE(load());
    EXPECT_EQ(engine_->eq_type_presets[0], 100);
    EXPECT_EQ(engine_->eq_type_presets[19], 119);
    EXPECT_EQ(engine_->eq_type_presets[20], 0) << "types 1-4 take every second byte";
    EXPECT_EQ(engine_->eq_type_presets[21], 2);
    EXPECT_EQ(engine_->eq_type_presets[99], 158);
    ASSERT_EQ(engine_->user_performances.size(), 24400u);
    EXPECT_EQ(engine_->user_performances.front(), 0x11);
    EXPECT_EQ(engine_->user_performances.back(), 0x22);
}

TEST_F(EngineLoad, EveryBlockOwnsAFlowOfEachKindThatHasOne) {
    ASSERT_TRUE(load());
    for (size_t j = 0; j < 32; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(engine_->chorus_block.flows[j] != nullptr, j < 4);
        const bool has_flow = native_fx::effect_flow_kinds()[j].construct != nullptr;
        EXPECT_EQ(engine_->variation_block.flows[j] != nullptr, has_flow);
        EXPECT_EQ(engine_->insertion1_block.flows[j] != nullptr, has_flow);
        for (const insertion_block& insertion : engine_->insertion_blocks) {
            EXPECT_EQ(insertion.block.flows[j] != nullptr, has_flow);
        }
    }
    // Named outright because the loop above takes its expectation from the registry itself and
    // would follow a change there.
    for (size_t j : {8u, 12u}) {
        EXPECT_EQ(engine_->variation_block.flows[j], nullptr);
        EXPECT_EQ(engine_->insertion_blocks[2].block.flows[j], nullptr);
    }
    // Two blocks with the same kind of flow must hold separate objects, not share one.
    EXPECT_NE(engine_->variation_block.flows[0], engine_->insertion1_block.flows[0]);
    EXPECT_EQ(engine_->insertion_blocks[1].number, 1);
    EXPECT_EQ(engine_->chorus_block.lfo_base, 8);
    EXPECT_EQ(engine_->insertion1_block.lfo_base, 12);
    EXPECT_EQ(engine_->variation_block.lfo_base, 18);
}

TEST_F(EngineLoad, TheOscillatorsStandWhereFiftyTwoThousandOneHundredFramesPutThem) {
    // Rate code 0x45: e = 2, m = 5, 64 + 5 x 2 = 74 per frame; 0xFF: 2048 + 31 x 64 = 4032.
    // Channels 0-5 of the second bank belong to no effect block, so the reset's apply leaves them alone.
    engine_->lfo_banks[1].channels[3] = {0, 0x45, 12345, 0, 99};
    engine_->lfo_banks[1].channels[4] = {0, 0x0FFF, 0, 0, 1};
    engine_->lfo_banks[1].channels[0] = {0x20, 0, 777, lfo_rate_increment(0x20), 0};
    ASSERT_TRUE(load());
    EXPECT_EQ(engine_->lfo_banks[1].channels[3].live_word, 0x45);
    EXPECT_EQ(engine_->lfo_banks[1].channels[3].change_deadline, 0u);
    // Phases wrap at 2^22 = 4194304: 74 x 52100 = 3855400 stays below it, while 4032 x 52100 =
    // 210067200 wraps 50 times and leaves 352000.
    EXPECT_EQ(engine_->lfo_banks[1].channels[3].phase, (74u * 52100u) % (1u << 22));
    EXPECT_EQ(engine_->lfo_banks[1].channels[4].phase, (4032u * 52100u) % (1u << 22));
    EXPECT_EQ(engine_->lfo_banks[1].channels[0].phase, (32u * 52100u) % (1u << 22)) << "phases restart at 0";
}

TEST_F(EngineLoad, EndsInThePowerOnStateOfTheFirstSystemReset) {
    ASSERT_TRUE(load());
    // (2093 + 1323) mod 1764 = 1652; (1652 + 2) / 4 = 413.
    EXPECT_EQ(engine_->tick_phase, 1652u);
    EXPECT_EQ(engine_->core.tick_phase_quarters, 1652u);
    // The division is an integer one: 1654 / 4 = 413.5 is cut to 413.
    EXPECT_EQ(engine_->core.tick_offset, 413u);
    EXPECT_EQ(engine_->core.tick_grid_valid, 1);
    EXPECT_EQ(engine_->reset_count, 1u);
    EXPECT_EQ(engine_->chorus_reapplied, 0) << "cleared by the oscillator flush";
    EXPECT_EQ(engine_->variation_params.context.param[11], 0);
}

TEST_F(EngineLoad, BuildsTheVibratoFadeTableFromTheDepthCodes) {
    // Fade position c has depth code 2c below 64 and 128 + c / 4 from there; codes (and curve values) of 128 and
    // more count eight times their excess, so c = 64 reaches 128, c = 68 reaches 136 and nothing passes 248.
    for (uint32_t c = 0; c < 127; ++c) {
        roms_.program().put_u8(1991664 + c, uint8_t(c));
        roms_.program().put_u8(1992086 + c, uint8_t(c < 64 ? 2 * c : 128 + c / 4));
    }
    ASSERT_TRUE(load());
    // An entry is the first fade position whose depth reaches the target. For 29, position 14
    // gives 28 and 15 gives 30, so 15; for 6, position 3 meets it exactly. For 136, position 67
    // has code 144 and counts 128, and 68 has 145 and counts 136.
    const vibrato_fade_table& t = engine_->core.vibrato_fade;
    EXPECT_EQ(t.xg[0], 0) << "a depth of 0 is met at once";
    EXPECT_EQ(t.xg[65], 15);   // 29: code 30
    EXPECT_EQ(t.xg[68], 35);   // 69: code 70
    EXPECT_EQ(t.xg[74], 68);   // 145 counts 136
    EXPECT_EQ(t.gs[65], 3);    // 6
    // The last position, 126, has code 128 + 31 = 159 and counts 248, so the entry becomes 127,
    // one past it.
    EXPECT_EQ(t.gs[127], 127) << "173 counts 360, which no code reaches";
}

TEST_F(EngineLoad, AFailedLoadChangesNothing) {
    // Filled by hand because the fixture's load would replace the fourth ROM, here one byte too
    // long, with a valid one.
    waves_ = {roms_.wave(0), roms_.wave(1), roms_.wave(2), std::vector<uint8_t>(0x800001)};
    EXPECT_FALSE(engine_->load(roms_.program_bytes(),
                               {std::cref(waves_[0]), std::cref(waves_[1]), std::cref(waves_[2]), std::cref(waves_[3])}));
    EXPECT_EQ(engine_->program_rom, nullptr);
    EXPECT_TRUE(engine_->sample_memory.empty());
    EXPECT_TRUE(engine_->quarter_sine.empty());
    std::vector<uint8_t> short_program = roms_.program_bytes();
    short_program.pop_back();
    // Restored so that the program, one byte short, is the only reason for the second refusal.
    waves_[3] = roms_.wave(3);
    EXPECT_FALSE(engine_->load(std::move(short_program), {std::cref(waves_[0]), std::cref(waves_[1]),
                                                          std::cref(waves_[2]), std::cref(waves_[3])}));
    EXPECT_EQ(engine_->program_rom, nullptr);
}

}  // namespace
}  // namespace smu2000
