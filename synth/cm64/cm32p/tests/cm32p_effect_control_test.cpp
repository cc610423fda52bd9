/*
 * Checks the effect sequencer in two ways: pass by pass against a made-up ROM, and inside a built
 * part driven by its clock. The direct tests set the settings, state and levels on a bare control
 * block, run one pass per step() and read both the write list and the changed control. The states
 * run 1 fade-out, 2 clearing, 3 tick wait, 4 load, 5 fade-in, then 0, where only ramps requested
 * in seq_flags remain. Passes build on each other through control_, so their order within a test
 * matters.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "synth/cm64/cm32p/controller/cm32p_effect_control.hpp"
#include "synth/cm64/cm32p/controller/cm32p_sysex.hpp"
#include "synth/cm64/cm32p/tests/kit/cm32p_parse_fixture.hpp"

namespace {

constexpr size_t kLongPointer = 40000;  // where the mode tables' pointers lead
constexpr size_t kValuePointer = 40100;

// A program ROM holding only the effect tables, each entry telling where it came from.
std::vector<uint8_t> effect_rom() {
    std::vector<uint8_t> rom(0x10000, 0);
    const auto le16 = [&](size_t at, uint16_t v) {
        rom[at] = uint8_t(v);
        rom[at + 1] = uint8_t(v >> 8);
    };
    // Forty 16-bit codes make 160 nibble writes. With the 33 indices that follow they account for
    // the clearing pass's 193 records.
    for (int k = 0; k < 40; ++k) le16(39236 + 2 * size_t(k), uint16_t(0x1000 + k));
    for (int i = 0; i < 33; ++i) rom[39316 + size_t(i)] = uint8_t(200 + i);
    // Target output levels: modes 0-2 by level at +16, mode 3 below.
    for (int level = 0; level < 8; ++level) {
        // Level 7 is the odd entry in both tables: 8 for modes 0-2 and 383 for mode 3. The others
        // rise by 10, so level 3 gives 300 in mode 0 and level 1 gives 270 in mode 3.
        le16(25974 + 16 + 2 * size_t(level), level == 7 ? 8 : uint16_t(270 + 10 * level));
        le16(25974 + 2 * size_t(level), level == 7 ? 383 : uint16_t(260 + 10 * level));
    }
    // All 24 entries lead to the same two lists, so the expected writes do not depend on which
    // entry a mode and time select.
    for (int index = 0; index < 24; ++index) {
        le16(25834 + 2 * size_t(index), uint16_t(kLongPointer));
        le16(25786 + 2 * size_t(index), uint16_t(kValuePointer));
    }
    // These 29 words of four nibbles give 116 writes. The 31 single values after them bring the
    // load of modes 0-2 to 147.
    for (int i = 0; i < 29; ++i) {
        rom[25945 + size_t(i)] = uint8_t(160 + i);
        le16(kLongPointer + 2 * size_t(i), uint16_t(0x2000 + i));
    }
    for (int i = 0; i < 31; ++i) {
        rom[25914 + size_t(i)] = uint8_t(120 + i);
        le16(kValuePointer + 2 * size_t(i), uint16_t(0x100 | i));
    }
    for (int i = 0; i < 33; ++i) {
        rom[39452 + size_t(i)] = uint8_t(4 * i);
        le16(39486 + 2 * size_t(i), uint16_t(0x0300 + i));
    }
    // Only the entries for time 2 are filled, matching the time that SetUp selects; the load test
    // relies on that for its mode 3 delay writes.
    le16(25882 + 2 * 2, 0x0123);
    le16(25898 + 2 * 2, 0x0456);
    for (int i = 0; i < 34; ++i) {
        rom[39349 + size_t(i)] = uint8_t(113 + i);
        le16(39384 + 2 * size_t(i), uint16_t(i == 33 ? 300 : 0x100 + i));
    }
    return rom;
}

// Holds one list and its storage. The list is given the address of this object's own overflow
// counter, so a copied Pass would still report overflow to the original; after step() returns,
// tests read only the results.
struct Pass {
    std::array<Cm32pRegisterWrite, kCm32pSequencerListSize> records{};
    int32_t overflow = 0;
    Cm32pWriteList list{records, 0, &overflow};
};

class Cm32pEffectControl : public ::testing::Test {
protected:
    std::vector<uint8_t> rom_ = effect_rom();
    Cm32pDspControl control_;

    void SetUp() override {
        control_.program_rom = rom_;
        control_.system_copy[1] = 0;  // mode
        control_.system_copy[2] = 2;  // time
        control_.system_copy[3] = 7;  // level
    }
    // Starts from an empty list each time, so the count and record positions belong to a single
    // pass. The return value must agree with the list's count.
    Pass step() {
        Pass p;
        const uint32_t n = cm32p_dsp_sequencer_step(control_, p.list);
        EXPECT_EQ(n, p.list.count);
        return p;
    }
    // The 9-bit level both writes of a level pass carry, checking they go to the two steps.
    static int level_of(const Pass& p, uint8_t first, uint8_t second) {
        EXPECT_EQ(p.list.count, 2u);
        EXPECT_EQ(p.records[0].index, first);
        EXPECT_EQ(p.records[1].index, second);
        EXPECT_EQ(p.records[0].value & 0x1FF, p.records[1].value & 0x1FF);
        return p.records[0].value & 0x1FF;
    }
};

}  // namespace

// After the first write of 381, 41 passes of 3 reach 258 and the 42nd is clamped to 256 rather
// than 255. The pass that finds the floor already reached writes nothing, so the loop leaves
// without counting it.
TEST_F(Cm32pEffectControl, TheFadeOutFallsBy3From381AndNoticesSilenceOnePassLater) {
    control_.seq_state = 1;
    control_.out_level = 8;
    control_.shadow[46] = 0x3C000;  // the address nibble survives the level writes
    EXPECT_EQ(level_of(step(), 46, 56), 381);
    EXPECT_EQ(control_.shadow[46], 0x3C000u | 381);
    int passes = 0, last = 381;
    while (control_.seq_state == 1) {
        const Pass p = step();
        if (p.list.count == 0) break;
        const int level = level_of(p, 46, 56);
        EXPECT_EQ(level, std::max(256, last - 3));
        last = level;
        ++passes;
    }
    EXPECT_EQ(passes, 42);
    EXPECT_EQ(last, 256);
    EXPECT_EQ(control_.seq_state, 2);
}

TEST_F(Cm32pEffectControl, TheClearingPassFillsTheListsWholeRoom) {
    control_.seq_state = 2;
    control_.tick_count = 9;
    // Setting all 18 bits makes preserved bits visible: nibble writes must keep the low 14 bits,
    // while level writes must clear the low 9.
    for (uint32_t& w : control_.shadow) w = 0x3FFFF;
    const Pass p = step();
    ASSERT_EQ(p.list.count, 193u);
    EXPECT_EQ(p.overflow, 0);
    // Steps 0-159 carry the nibbles of codes 0x1000 + k, most significant first.
    const struct {
        int step;
        int nibble;
    } nibbles[] = {{0, 1}, {1, 0}, {3, 0}, {12, 1}, {15, 3}, {156, 1}, {159, 0x27 & 15}};
    // Step 4k + n carries nibble n of code k: step 15 is the last nibble of 0x1003, hence 3, and
    // step 159 that of 0x1027, hence 7.
    for (const auto& n : nibbles) {
        EXPECT_EQ(p.records[size_t(n.step)].index, n.step);
        EXPECT_EQ(p.records[size_t(n.step)].value >> 14 & 15, n.nibble) << n.step;
        EXPECT_EQ(p.records[size_t(n.step)].value & 0x3FFF, 0x3FFF) << n.step;
    }
    for (int i = 0; i < 33; ++i) {
        EXPECT_EQ(p.records[160 + size_t(i)].index, 200 + i);
        EXPECT_EQ(p.records[160 + size_t(i)].value & 0x1FF, 0);
    }
    // Leaving this state also prepares the later ones: the wait counts ticks from 0, although 9
    // was set above, and the fade-in starts at 256.
    EXPECT_EQ(control_.seq_state, 3);
    EXPECT_EQ(control_.fade_in, 256);
    EXPECT_EQ(control_.tick_count, 0);
}

TEST_F(Cm32pEffectControl, TheWaitEndsOnlyAfterElevenTicks) {
    control_.seq_state = 3;
    control_.tick_count = 10;
    EXPECT_EQ(step().list.count, 0u);
    EXPECT_EQ(control_.seq_state, 3);
    control_.tick_count = 11;
    const Pass p = step();
    ASSERT_EQ(p.list.count, 4u);
    // The four writes spell 0x0005, most significant nibble first, into steps 68 to 71.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(p.records[size_t(k)].index, 68 + k);
        EXPECT_EQ(p.records[size_t(k)].value >> 14, k == 3 ? 5 : 0);
    }
    EXPECT_EQ(control_.seq_state, 4);
}

TEST_F(Cm32pEffectControl, TheLoadListsItsModesWritesAndTheOutputLevel) {
    struct Case {
        uint8_t mode;
        uint32_t writes;
        uint16_t level;
    };
    // Mode 3 has 33 x 4 = 132 coefficient nibbles, 12 delay writes at records 132 to 143 and 35
    // more up to record 178, 179 in all. The two output level writes follow in every mode, hence
    // the + 2.
    for (const Case& c : {Case{0, 147, 8}, Case{2, 147, 8}, Case{3, 179, 383}}) {
        SCOPED_TRACE(int(c.mode));
        control_.system_copy[1] = c.mode;
        control_.seq_state = 4;
        const Pass p = step();
        ASSERT_EQ(p.list.count, c.writes + 2);
        EXPECT_EQ(control_.seq_state, 5);
        EXPECT_EQ(control_.out_level, c.level);
        EXPECT_EQ(p.records[c.writes].index, 46);
        EXPECT_EQ(p.records[c.writes + 1].index, 56);
        EXPECT_EQ(p.records[c.writes].value & 0x1FF, c.level & 0x1FF);
        if (c.mode == 3) {
            // The long coefficients, the delay times of time 2, the values, and the feedback last.
            EXPECT_EQ(p.records[4].index, 4);
            EXPECT_EQ(p.records[7].value >> 14, 1);      // 0x0301's last nibble
            EXPECT_EQ(p.records[132 + 3].value >> 14, 3);  // 0x0123 into step 3
            EXPECT_EQ(p.records[132 + 8].index, 20);
            EXPECT_EQ(p.records[132 + 9].value >> 14, 4);  // 0x0456 into step 21
            EXPECT_EQ(p.records[144].index, 113);
            EXPECT_EQ(p.records[144].value & 0x1FF, 0x100);
            EXPECT_EQ(p.records[178].index, 112);
            EXPECT_EQ(p.records[178].value & 0x1FF, 300);
            EXPECT_EQ(control_.feedback, 300);
        } else {
            EXPECT_EQ(p.records[0].index, 160);
            EXPECT_EQ(p.records[3].value >> 14, 0);       // 0x2000
            EXPECT_EQ(p.records[115].value >> 14, 0xC);  // 0x201C's last nibble, into step 115 of the list
            EXPECT_EQ(p.records[116].index, 120);
            EXPECT_EQ(p.records[146].value & 0x1FF, 0x100 | 30);
        }
    }
}

// 256 + 2 x 32 = 320, and the pass that writes 320 also returns the sequencer to state 0.
TEST_F(Cm32pEffectControl, TheFadeInRisesBy2In32PassesTo320) {
    control_.seq_state = 5;
    control_.fade_in = 256;
    int passes = 0;
    while (control_.seq_state == 5) {
        ++passes;
        EXPECT_EQ(level_of(step(), 50, 57), 256 + 2 * passes);
    }
    EXPECT_EQ(passes, 32);
    EXPECT_EQ(control_.seq_state, 0);
}

// The ROM's entry for level 0 in this mode is 270, so a level of 256 shows that zero time with
// zero level does not use the table. The ramp request set afterwards must then clear without
// moving the level, and later passes must write nothing.
TEST_F(Cm32pEffectControl, LevelAndTimeZeroFadeToSilenceAndStayThere) {
    control_.system_copy[2] = 0;
    control_.system_copy[3] = 0;
    control_.seq_state = 4;
    step();
    EXPECT_EQ(control_.out_level, 256);
    control_.seq_flags = 0xFF;
    while (control_.seq_state != 0) step();
    for (int k = 0; k < 20; ++k) EXPECT_EQ(step().list.count, 0u);
    EXPECT_EQ(control_.out_level, 256);
    EXPECT_EQ(control_.seq_flags & 3, 0);
}

TEST_F(Cm32pEffectControl, ALevelChangeRampsOneStepPerPass) {
    struct Case {
        uint8_t mode, time, level;
        uint16_t from;
        int passes;               // level passes until the target
        uint16_t target;
        uint16_t feedback_target;  // 0: no feedback ramp
    };
    // From 8 to 300 takes one pass to 383 and 83 down, 84 in all; from 300 to 8 takes 83 up and
    // one last jump. Mode 3 ends at 383 without that jump, so 290 needs 93 passes.
    const Case cases[] = {
        {0, 2, 3, 8, 1 + 383 - 300, 300, 0},     // unity steps to 383 first, then down by 1
        {0, 2, 7, 300, 383 - 300 + 1, 8, 0},     // up to 383, then to unity
        {3, 7, 7, 290, 383 - 290, 383, 304},     // a long time and a high level: feedback 304
        {3, 7, 1, 383, 383 - 270, 270, 308},     // a low level: feedback 308
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passes);
        control_.system_copy[1] = c.mode;
        control_.system_copy[2] = c.time;
        control_.system_copy[3] = c.level;
        control_.seq_state = 0;
        control_.seq_flags = 0xFF;
        control_.out_level = c.from;
        // 306 lies between the two feedback targets, so the mode 3 cases ramp in opposite
        // directions, to 304 and 308, while the mode 0 cases must leave it untouched.
        control_.feedback = 306;
        int level_passes = 0;
        // The bound ends the loop even if a request never clears; the flag check after it then
        // fails the test.
        for (int k = 0; k < 1000 && (control_.seq_flags & 3); ++k) {
            const Pass p = step();
            for (uint32_t i = 0; i < p.list.count; ++i) {
                // A level pass writes steps 46 and 56, so counting only 46 counts each pass once
                // and leaves out feedback writes.
                if (p.records[i].index == 46) ++level_passes;
            }
        }
        EXPECT_EQ(control_.seq_flags & 3, 0);
        EXPECT_EQ(level_passes, c.passes);
        EXPECT_EQ(control_.out_level, c.target);
        EXPECT_EQ(control_.seq_state, 0);
        EXPECT_EQ(control_.feedback, c.feedback_target ? c.feedback_target : 306);
    }
}

namespace {

// The sequencer as the firmware runs it: the part's controller, timer and idle passes.
class Cm32pEffectSequence : public ::testing::Test {
protected:
    // Must stay declared before drive_, because members are initialized in declaration order and
    // drive_ is constructed from it.
    Cm32pPart part_;
    cm32p_kit::PartDriver drive_{part_};

    void SetUp() override { ASSERT_TRUE(cm32p_kit::build_for_notes(part_, cm32p_kit::NoteRoms().slots())); }
    void TearDown() override { cm32p_part_destroy(part_); }
    const Cm32pDspControl& first() { return part_.state->dsp_control[0]; }
    // Looks at the state only between blocks, so it returns up to a block after the change, and at
    // once if the state is already another. The cap keeps a stuck sequencer from hanging the test.
    void run_while(uint8_t state) {
        for (int b = 0; b < 100000 && first().seq_state == state; ++b) drive_.run_blocks(1);
    }
};

}  // namespace

TEST_F(Cm32pEffectSequence, FromAResetTheSequenceWaitsElevenTicksAndIdlePassesAreSkippedOnlyAfterIt) {
    // From the reset's output level 256 the fade-out has nothing to do: the clearing pass follows at once.
    run_while(1);
    run_while(2);
    ASSERT_EQ(first().seq_state, 3);
    const uint64_t wait_start = part_.controller->clock.time;
    run_while(3);
    const uint64_t waited = part_.controller->clock.time - wait_start;
    // Eleven ticks from a clearing pass at any phase of the timer (about 50 to 55 ms), seen at block ends.
    EXPECT_EQ(first().tick_count, 11);
    // The first tick can come anywhere from zero to one period after the clearing pass, so eleven
    // ticks take 10 to 11 periods. Two blocks of 4000 units allow for both ends being seen at
    // block boundaries: 192580 to 228638 units.
    EXPECT_GE(waited, 10 * 20058u - 2 * 4000u);
    EXPECT_LE(waited, 11 * 20058u + 2 * 4000u);
    // Checked before the remaining states run: no idle pass may be skipped while the sequence is
    // still waiting, or its passes would be lost.
    EXPECT_EQ(part_.controller->idle_skipped, 0u);
    run_while(4);
    run_while(5);
    drive_.run_blocks(4);
    EXPECT_EQ(first().seq_state, 0);
    EXPECT_EQ(first().seq_flags & 3, 0);
    const uint64_t skipped = part_.controller->idle_skipped;
    drive_.run_blocks(50);
    EXPECT_GT(part_.controller->idle_skipped, skipped);
}

TEST_F(Cm32pEffectSequence, TwoModeChangesInsideTheFadeOutRestartItFromTheLevelReached) {
    cm32p_kit::settle_sequencers(part_);
    Cm32pPartState& s = *part_.state;
    Cm32pDspControl& c = s.dsp_control[0];
    // Starts at 8 so that the first fade-out pass writes 381, which makes the levels below
    // countable.
    c.out_level = 8;
    const auto mode = [&](uint8_t m) {
        // The checksum brings the address and data bytes to a multiple of 128: for mode 1 the sum
        // is 84 and the checksum 44. The outer remainder turns 128 into 0.
        const std::vector<uint8_t> message = {0xF0, 0x41, 0x10, 0x16, 0x12, 0x52, 0x00, 0x01, m, uint8_t((128 - (0x52 + 1 + m) % 128) % 128), 0xF7};
        cm32p_sysex(s, part_.controller->clock, message);
    };
    Pass p;
    mode(1);
    EXPECT_EQ(c.seq_state, 1);
    // The first pass gives 381 and the next four take off 3 each, leaving 369. All five append to
    // the same list, which is why its count is cleared before the later step.
    for (int k = 0; k < 5; ++k) cm32p_dsp_sequencer_step(c, p.list);
    EXPECT_EQ(c.out_level, 381 - 12);
    mode(2);
    EXPECT_EQ(c.seq_state, 1);
    EXPECT_EQ(c.mode_seen, 2);
    // The second change restarts the state but keeps the level, so the next pass continues to 366
    // instead of jumping back to 381.
    EXPECT_EQ(c.out_level, 381 - 12);
    p.list.count = 0;
    cm32p_dsp_sequencer_step(c, p.list);
    EXPECT_EQ(c.out_level, 381 - 15);
    // A level change alone leaves the state and only asks for the ramps.
    cm32p_kit::settle_sequencers(part_);
    const std::vector<uint8_t> level = {0xF0, 0x41, 0x10, 0x16, 0x12, 0x52, 0x00, 0x03, 5, uint8_t((128 - (0x52 + 3 + 5) % 128) % 128), 0xF7};
    cm32p_sysex(s, part_.controller->clock, level);
    EXPECT_EQ(c.seq_state, 0);
    EXPECT_EQ(c.seq_flags, 0xFF);
    EXPECT_EQ(c.level_seen, 5);
}
