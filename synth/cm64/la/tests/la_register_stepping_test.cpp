// The generator's closed-form catch-up against the per-sample reference, for random command sequences.

#include <gtest/gtest.h>

#include <random>

#include "synth/cm64/la/la_partial_events.hpp"
#include "synth/cm64/la/la_registers.hpp"
#include "synth/cm64/la/tests/kit/la_reference_model.hpp"
#include "synth/cm64/la/tests/kit/la_test_commands.hpp"

namespace {

// Source of reproducible random input: each draw comes from the one seeded generator, so adding or
// removing a draw changes everything that follows it.
class RandomCommands {
public:
    explicit RandomCommands(uint32_t seed) : rng_(seed) {}

    // Gives 0 to n - 1; n must not be zero.
    uint32_t below(uint32_t n) { return rng_() % n; }

    // Six gaps in ten are under 64 samples, three under 2000 and one under 40000, so both closely
    // packed commands and long catch-ups occur. A gap of 0 puts two commands on the same sample.
    uint64_t gap() {
        const uint32_t kind = below(10);
        return kind < 6 ? below(64) : kind < 9 ? below(2000) : below(40000);
    }

    // Out of twelve draws, four on average are ramps, two pitches, three PCM starts, one a synth
    // start and two control writes. Targets, rates and flags are drawn independently, so a descent
    // towards a higher target also turns up.
    LaSynthCommand next() {
        const int p = int(below(32));
        switch (below(12)) {
            case 0:
            case 1:
            case 2:
            case 3:
                // Rate 0, which freezes a ramp, is forced in one draw of five; an even draw from
                // 128 rates would hardly ever give it.
                return la_kit::ramp_command(int(below(2)), p, uint8_t(below(256)), below(2) != 0,
                                            uint8_t(below(5) == 0 ? 0 : below(128)));
            case 4:
            case 5:
                // Mostly audible pitches (phase steps of 1024 and up), sometimes a partial switched off.
                return la_kit::pitch_command(p,
                                             uint16_t(below(6) == 0 ? 0xF000 + below(0x1000) : 0x7000 + below(0x8000)));
            case 6:
            case 7:
            case 8:
                return la_kit::pcm_start_command(p, below(2) != 0, uint8_t(below(8)), below(4) == 0, uint8_t(below(8)),
                                                 below(4) == 0);
            case 9:
                return la_kit::command(kLaCommandStartSynth,
                                       {uint8_t(p), 0, uint8_t(below(2)), uint8_t(below(2)), uint8_t(below(4)),
                                        uint8_t(below(8)), uint8_t(below(32)), uint8_t(below(8))});
            case 10:
                return la_kit::control_command(0, uint8_t(below(256)));
            default:
                return la_kit::control_command(3, uint8_t(below(256)));
        }
    }

private:
    std::mt19937 rng_;
};

// Every partial starts at an audible pitch, so a boundary is never more than 65536 samples away.
void startPitches(LaPartialBank& bank, la_kit::ReferenceBank& ref, RandomCommands& random);

// Sends one command to both models, which must stand at the same time when it is called. The bank
// takes control writes through a function of their own, with the register in the low two bits of
// payload[0]; the reference takes every command through apply.
void applyBoth(LaPartialBank& bank, la_kit::ReferenceBank& ref, const LaSynthCommand& c) {
    if (c.alternative == kLaCommandControlWrite) {
        la_control_write(bank, c.payload[0] & 3, c.payload[1]);
    } else {
        la_bank_apply_command(bank, c.alternative, c);
    }
    ref.apply(c);
}

// The range ends at 0x7000 + 0x7FFF = 0xEFFF, just below 0xF000 where a partial is switched off.
// The audible pitches from RandomCommands::next share this range, so the bound on boundary
// distance outlasts the start.
void startPitches(LaPartialBank& bank, la_kit::ReferenceBank& ref, RandomCommands& random) {
    for (int p = 0; p < kLaPartialsPerBank; ++p) {
        applyBoth(bank, ref, la_kit::pitch_command(p, uint16_t(0x7000 + random.below(0x8000))));
    }
}

// Compares one partial of the two models at the current time. An ASSERT here leaves only this
// helper, which is why the callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
void expectSameState(LaPartialBank& bank, const la_kit::ReferenceBank& ref, int p, bool events) {
    SCOPED_TRACE(::testing::Message() << "partial " << p << " at " << bank.clock);
    // Ramps and phase in the bank stay as they were at their last update while the clock moves on,
    // so they must be brought up to date before they can be compared.
    la_partial_catch_up(bank, p);
    ASSERT_EQ(la_partial_active(bank, p), ref.active(p));
    ASSERT_EQ(bank.ramp[0][p].value, ref.ramp_value(0, p));
    ASSERT_EQ(bank.ramp[1][p].value, ref.ramp_value(1, p));
    ASSERT_EQ(bank.phase[p], ref.phase(p));
    if (!events) return;
    // The reference returns no value for a boundary that never comes, where the bank stores
    // kLaNever.
    ASSERT_EQ(bank.end_time[p], ref.end_boundary(p).value_or(kLaNever));
    ASSERT_EQ(bank.loop_time[p], ref.second_boundary(p).value_or(kLaNever));
    const LaNextEvent actual = la_partial_next_event(bank, p);
    const LaNextEvent expected = ref.next_event(p);
    ASSERT_EQ(actual.key, expected.key) << "wave " << int(bank.wave[p]) << " shape " << int(bank.shape[p]) << " passed "
                                        << int(bank.end_passed[p]) << int(bank.loop_passed[p]) << " times "
                                        << bank.end_time[p] << " " << bank.loop_time[p] << " rates "
                                        << int(bank.ramp[0][p].rate) << " " << int(bank.ramp[1][p].rate) << " code "
                                        << int(expected.code);
    ASSERT_EQ(actual.code, expected.code);
}

TEST(LaRegisterStepping, CatchUpAndEventTimesMatchPerSampleStepping) {
    for (uint32_t trial = 0; trial < 24; ++trial) {
        SCOPED_TRACE(trial);
        RandomCommands random(1234 + trial);
        LaPartialBank bank;
        la_partial_bank_init(bank);
        la_kit::ReferenceBank ref;
        startPitches(bank, ref, random);
        for (int op = 0; op < 80; ++op) {
            const uint64_t gap = random.gap();
            // Only the clock of the bank moves, whatever the gap; the reference is advanced by the
            // same number of samples. The command below thus meets partials that are still behind.
            bank.clock += gap;
            ref.advance(gap);
            const LaSynthCommand c = random.next();
            applyBoth(bank, ref, c);
            // The low five bits of payload[0] select the partial just addressed. For a control
            // write they hold the register instead, so partial 0 or 3 is checked.
            ASSERT_NO_FATAL_FAILURE(expectSameState(bank, ref, c.payload[0] & 31, true));
            // Catching up a random partial as well varies how far each one lags, so the closed
            // form is tried over both short and long stretches.
            ASSERT_NO_FATAL_FAILURE(expectSameState(bank, ref, int(random.below(32)), false));
        }
        for (int p = 0; p < kLaPartialsPerBank; ++p) ASSERT_NO_FATAL_FAILURE(expectSameState(bank, ref, p, true));
    }
}

TEST(LaRegisterStepping, BlockScanReportsExactlyThePartialsWithAnEventInTheBlock) {
    RandomCommands random(99);
    LaPartialBank bank;
    la_partial_bank_init(bank);
    la_kit::ReferenceBank ref;
    startPitches(bank, ref, random);
    for (int block = 0; block < 300; ++block) {
        for (uint32_t n = random.below(3); n > 0; --n) applyBoth(bank, ref, random.next());
        // Cleared so that bits left by the previous block cannot pass for events of this one.
        bank.event_mask = 0;
        // An event key is time * 32 + partial, so this is the first key after the block. An event
        // of partial 31 on the last sample has the key limit - 1 and still counts.
        const uint64_t limit = (bank.clock + kLaBlockSamples) * 32;
        la_bank_scan_events(bank, limit);
        for (int p = 0; p < kLaPartialsPerBank; ++p) {
            const LaNextEvent expected = ref.next_event(p);
            const bool due = expected.key < limit;
            ASSERT_EQ((bank.event_mask >> p & 1) != 0, due) << "block " << block << " partial " << p;
            if (due) {
                ASSERT_EQ(bank.event_key[p], expected.key);
            }
        }
        bank.clock += kLaBlockSamples;
        ref.advance(kLaBlockSamples);
    }
}

TEST(LaRegisterStepping, GroupSmoothingMatchesPerSampleSteps) {
    std::mt19937 rng(5);
    LaPartialBank bank;
    la_partial_bank_init(bank);
    la_kit::ReferenceBank ref;
    int settledSkips = 0;
    for (int block = 0; block < 2000; ++block) {
        if (rng() % 8 == 0) {
            const LaSynthCommand c = la_kit::group_command(int(rng() % 4), int(rng() % 8), uint16_t(rng() % 65536));
            // The value travels low byte first: 0x34 and 0x12 in bytes 2 and 3 make 0x1234.
            la_group_write(bank, c.payload[0] & 3, c.payload[1] & 7, uint16_t(c.payload[2] | c.payload[3] << 8));
            ref.apply(c);
        }
        bool allSettled = true;
        for (const LaGroup& g : bank.group) allSettled &= g.settled != 0;
        // Skipping is tried only when all groups have settled, since a group still moving has to
        // be tracked sample by sample.
        if (allSettled && rng() % 2 == 0) {
            // An idle skip: settled groups are caught up only by the next write, by the parity of the gap.
            const uint64_t gap = 1 + rng() % 777;
            bank.clock += gap;
            ref.advance(gap);
            const int g = int(rng() % 4);
            // Register 3 changes no target or value of its own, so this write serves only to make
            // the group catch up over the gap.
            la_group_write(bank, g, 3, 0);
            for (int i = 0; i < 3; ++i) ASSERT_EQ(bank.group[g].value[i], ref.group_value(g, i)) << block;
            ++settledSkips;
            continue;
        }
        la_bank_track_groups(bank, kLaBlockSamples);
        // The bank has filled its track for the whole block in one call; the reference is now
        // stepped through the same samples. It is read before each step, so sample 0 shows the
        // value at the start of the block.
        for (int j = 0; j < kLaBlockSamples; ++j) {
            for (int g = 0; g < kLaGroupsPerBank; ++g) {
                for (int i = 0; i < 3; ++i) {
                    // A track entry is the value halved with its lowest bit cleared: 0x4323
                    // becomes 0x2191 and then 0x2190.
                    ASSERT_EQ(bank.track[g].values[i][j], (ref.group_value(g, i) >> 1) & 0x3FFE)
                        << "block " << block << " group " << g << " value " << i << " sample " << j;
                }
            }
            ref.advance(1);
        }
        bank.clock += kLaBlockSamples;
    }
    // Guards the test itself: if the groups rarely settled, the idle skip would go almost untested
    // without any failure.
    EXPECT_GT(settledSkips, 50);
}

}  // namespace
