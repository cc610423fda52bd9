// Effect block configuration: kind switches, switch times on the 882-sample grid, the oscillator words and their
// times, and the tables the flows upload into the two effect memories.
#include "synth/mu2000/effect_bus/effect_blocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/tests/kit/loaded_engine.hpp"
#include "synth/mu2000/tests/kit/stub_flow.hpp"

namespace smu2000 {
namespace {

using testing::loaded_engine;
using testing::stub_flow;
using testing::synthetic_rom_set;

// Indexed by a type's MSB, one byte per type giving its kind. A test can thus send MSB 0x50 to
// kind 8 by writing 8 at offset 0x50.
constexpr uint32_t variation_kind_table = 0x162FF8;

// The fixture works on a synthetic ROM whose types all resolve to kind 0, so one stub in slot 0 of
// a block receives whatever type a test sends. Samples pass only when a test renders, so expected
// times count from 0 until then.
class EffectBlocks : public ::testing::Test {
protected:
    // Puts a stub in place of a block's flow of kind 0 (the kind every type resolves to on the synthetic ROM) and
    // makes the next apply switch to it.
    stub_flow& stub_kind_0(effect_block& block) {
        auto flow = std::make_unique<stub_flow>();
        // The reference is taken before the move and stays valid afterwards, because moving the
        // unique_ptr leaves the stub at the same heap address. It lasts until slot 0 is replaced.
        stub_flow& s = *flow;
        // This destroys the flow that was in the slot. If active_flow pointed to it, the block
        // must not be rendered before the next apply.
        block.flows[0] = std::move(flow);
        // -1 equals no kind, so the next apply sees a change even if the block was already on kind
        // 0.
        block.last_kind = -1;
        return s;
    }
    // Bank 0 holds the chorus words in channels 0-11, those of insertion 1 in 12-17 and those of
    // the variation in 18-23.
    lfo_bank::channel& bank0(int32_t i) { return e_->lfo_banks[0].channels[size_t(i)]; }
    // Bank 1 holds six words each for insertions 2-4, from channels 6, 12 and 18. That is 6 + 6 *
    // b for insertion_blocks[b], which is insertion b + 2.
    lfo_bank::channel& bank1(int32_t i) { return e_->lfo_banks[1].channels[size_t(i)]; }

    // Must stay declared before e_, which is constructed from it.
    synthetic_rom_set roms_;
    loaded_engine e_{roms_};
};

// The switch time is now plus the type's delay, rounded up to the next time that is 837 modulo
// 882. From 493 the sum 7,893 is already on the grid and stays; from 494 it is 7,894 and moves a
// whole period on, to 8,775.
TEST(EffectSwitchTime, RoundsTheTypesDelayOntoPhase837OfTheGrid) {
    const struct {
        uint8_t msb, lsb;
        uint64_t now, time;
    } cases[] = {
        {0x42, 0, 0, 7893},                         // 7,400 + (837 - 7,400 mod 882) mod 882
        {0x42, 0, 493, 7893},                       // 7,893 itself lies on the grid
        {0x42, 0, 494, 8775}, {0x47, 1, 0, 13185},  // 12,700 + 485
        {0x4B, 1, 0, 13185},  {0x47, 2, 0, 7893},   // another LSB takes the plain delay
        {0x68, 0, 0, 10539},                        // 10,100 + 439
        {0x69, 0, 0, 20241},                        // 19,800 + 441
        {0x75, 0, 0, 22005},                        // 21,500 + 505
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msb);
        SCOPED_TRACE(c.now);
        effect_block_params p;
        p.msb = c.msb;
        p.lsb = c.lsb;
        EXPECT_EQ(effect_switch_time(c.now, p), c.time);
    }
}

TEST_F(EffectBlocks, AVariationTypeChangeMutesTheBlockAndSwitchesItsWordsOnTheGrid) {
    stub_flow& variation = stub_kind_0(e_->variation_block);
    variation.lfo_words = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
    ASSERT_EQ(e_->now, 0u);
    const uint16_t live = bank0(18).live_word;
    e_.xg(2, 1, 0x40, {0x42, 0x00});
    EXPECT_EQ(variation.resets, 1);
    // The mute ends 70 samples before the oscillator words change at 7,893, so the flow is already
    // running when they do.
    EXPECT_EQ(e_->variation_block.mute_until, 7823u);
    for (int32_t i = 18; i < 24; ++i) {
        EXPECT_EQ(bank0(i).pending_word, variation.lfo_words[size_t(i - 18)]);
        EXPECT_EQ(bank0(i).change_deadline, 7893u);
    }
    // The first call stops one sample short of the deadline and the one-sample call reaches it,
    // which pins the switch to the exact sample.
    std::vector<float> l(7892), r(7892);
    e_->render_block(l.data(), r.data(), 7892);
    EXPECT_EQ(bank0(18).live_word, live) << "not before 7,893";
    e_->render_block(l.data(), r.data(), 1);
    EXPECT_EQ(bank0(18).live_word, 0x21);
    // A deadline of 0 means that no change is pending.
    EXPECT_EQ(bank0(18).change_deadline, 0u);
    EXPECT_EQ(bank0(18).increment, lfo_rate_increment(0x21));
}

TEST_F(EffectBlocks, ResendingTheCurrentVariationTypeChangesNothing) {
    stub_flow& variation = stub_kind_0(e_->variation_block);
    variation.lfo_words = {1, 2, 3, 4, 5, 6};
    e_->apply_dirty(130);
    // Long enough for the words scheduled by the apply to go live. Otherwise their deadlines would
    // still be set when the test checks for 0 below.
    std::vector<float> l(9000), r(9000);
    e_->render_block(l.data(), r.data(), 9000);
    const uint64_t mute = e_->variation_block.mute_until;
    const int32_t resets = variation.resets;
    const int32_t configures = variation.configures;
    // Only the MSB is sent here. The kind and the words stay equal, so the flow is configured
    // again but there is no reset, mute or scheduling.
    e_.xg(2, 1, 0x40, {e_->variation_params.msb});
    EXPECT_EQ(variation.configures, configures + 1) << "the same kind is configured in place";
    EXPECT_EQ(variation.resets, resets);
    EXPECT_EQ(e_->variation_block.mute_until, mute);
    for (int32_t i = 18; i < 24; ++i) EXPECT_EQ(bank0(i).change_deadline, 0u) << "equal words stay live";
    // Sent as a pair the type is written again and switches on the grid, still without a reset.
    e_.xg(2, 1, 0x40, {e_->variation_params.msb, e_->variation_params.lsb});
    EXPECT_EQ(variation.resets, resets);
    // Only the phase is checked, since the absolute time also depends on the delay of the type the
    // engine started with.
    EXPECT_EQ(bank0(18).change_deadline % 882, 837u);
}

// With the override, times are fixed offsets from the latency of 8,200 and ignore the 882-sample
// grid: 415 for the variation, 850 for insertion 1, 960 for insertions 2-4 and none for the
// chorus. The variation's 8,615, for instance, is 677 modulo 882, not 837.
TEST_F(EffectBlocks, APerformanceRecallLatencyTimesEveryBlockFromIt) {
    e_->override_latency = 8200;
    // Marks each type as newly written without sending a message. The apply consumes the mark,
    // which is checked below for insertions 2-4.
    for (effect_block_params* p : {&e_->variation_params, &e_->insertion1_params}) p->switched = 1;
    for (insertion_block& insertion : e_->insertion_blocks) insertion.params.switched = 1;
    e_->apply_dirty(8200);
    EXPECT_EQ(bank0(18).change_deadline, 8615u);
    EXPECT_EQ(bank0(23).change_deadline, 8615u);
    EXPECT_EQ(bank0(12).change_deadline, 9050u);
    for (int32_t b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(bank1(6 + 6 * b).change_deadline, 9160u);
        EXPECT_EQ(bank1(11 + 6 * b).change_deadline, 9160u);
        EXPECT_EQ(e_->insertion_blocks[size_t(b)].block.mute_until, 9150u);
        EXPECT_EQ(e_->insertion_blocks[size_t(b)].params.switched, 0);
    }
    EXPECT_EQ(e_->variation_block.mute_until, 8615u - 70);
    EXPECT_EQ(bank0(0).change_deadline, 8200u) << "the chorus range takes the latency itself";
}

TEST_F(EffectBlocks, AnInsertionTypeChangeSwitchesOnPhase447OfTheGrid) {
    for (int32_t b = 0; b < 3; ++b) stub_kind_0(e_->insertion_blocks[size_t(b)].block).lfo_words[0] = 0x40;
    // Moves the blocks onto their stubs first, so that the times checked below come from the type
    // changes and not from this first switch.
    e_->apply_dirty(130);
    e_.xg(3, 1, 0x00, {0x42, 0x00});  // insertion 2
    // 7,000 rounds up to 7,503 (7,503 mod 882 = 447), 8,800 to 9,267.
    EXPECT_EQ(bank1(6).change_deadline, 7503u);
    EXPECT_EQ(bank1(11).change_deadline, 7503u);
    // Insertions 2-4 come out of the mute 10 samples before their words change, where the
    // variation takes 70.
    EXPECT_EQ(e_->insertion_blocks[0].block.mute_until, 7493u);
    e_.xg(3, 2, 0x00, {0x75, 0x00});  // insertion 3: a long type
    EXPECT_EQ(bank1(12).change_deadline, 9267u);
    EXPECT_EQ(e_->insertion_blocks[1].block.mute_until, 9257u);
}

TEST_F(EffectBlocks, TheChorusTakesOnlyChangedWordsAtOrdinaryLatencyAndAllAtAChorusTypeChange) {
    e_->lfo_banks[0].channels[9].live_word = 0x77;  // differs from what the chorus asks for (0)
    e_->apply_dirty(130);
    for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(bank0(i).change_deadline, i == 9 ? 130u : 0u) << i;
    // Withdraws the pending change by hand, without rendering, so that all twelve channels enter
    // the second apply with nothing scheduled.
    e_->lfo_banks[0].channels[9].change_deadline = 0;
    // 7,464 is the latency that stands for a chorus type change. All twelve words are then
    // scheduled, including those equal to the live ones.
    e_->apply_dirty(7464);
    for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(bank0(i).change_deadline, 7464u) << i;
}

TEST_F(EffectBlocks, AnXgResetSchedulesEveryVariationAndInsertionWordAfterItsDelay) {
    e_.xg(0, 0, 0x7E, {0});  // the first reset from outside has no extra delay
    e_.xg(0, 0, 0x7E, {0});  // the second: 9,520 - 8,526
    ASSERT_EQ(e_->reset_delay, 994u);
    // Nothing has been rendered, so the time is simply 8,362 + 994 = 9,356. The chorus channels
    // 0-11 are left out.
    for (int32_t i = 12; i < 24; ++i) EXPECT_EQ(bank0(i).change_deadline, 8362u + 994u) << i;
    for (int32_t i = 6; i < 24; ++i) EXPECT_EQ(bank1(i).change_deadline, 8362u + 994u) << i;
}

TEST_F(EffectBlocks, AVariationKindWithoutAFlowTakesItsWordsFromTheTypeRecordAndRunsNothing) {
    // The ROM is changed before the local engine is built from it. The fixture's own engine
    // already exists and is not used here.
    roms_.program().put_u8(variation_kind_table + 0x50, 8);
    loaded_engine e(roms_);
    e.xg(2, 1, 0x40, {0x50, 0x00});
    EXPECT_EQ(e->variation_block.last_kind, 8);
    EXPECT_EQ(e->variation_block.active_flow, nullptr);
    EXPECT_EQ(e->variation_block.flows[8], nullptr);
    // The words are 0 because the synthetic ROM's type record holds zeros.
    for (int32_t i = 18; i < 24; ++i) EXPECT_EQ(e->lfo_banks[0].channels[size_t(i)].pending_word, 0u);
    e.xg(2, 1, 0x40, {0x42, 0x00});
    EXPECT_EQ(e->variation_block.active_flow, e->variation_block.flows[0].get()) << "back to a kind with a flow";
}

// An upload lands at the flow's coefficient base plus its index: 16,384 + 7 = 16,391 in the first
// memory for the variation, 9,472 + 3 = 9,475 in the second for insertion 3.
TEST_F(EffectBlocks, UploadedTablesLandInTheirGroupsMemoryWithTwelveSignificantBits) {
    stub_flow& variation = stub_kind_0(e_->variation_block);
    stub_flow& insertion3 = stub_kind_0(e_->insertion_blocks[1].block);
    const int32_t half_and_a_bit = (0x400000 + 8) << 8;  // 0.5 + 2^-20 in bits 8-31
    variation.coefficient_base = 16384;
    variation.uploads = {{0, half_and_a_bit}, {7, -(0x100 << 8)}};
    insertion3.coefficient_base = 9472;
    insertion3.uploads = {{3, 0x1000 << 8}};
    e_->apply_dirty(130);
    EXPECT_EQ(e_->effect_memory_a[16384], 0.5f);
    EXPECT_EQ(e_->effect_memory_a[16391], -256.0f / 8388608.0f);
    EXPECT_EQ(e_->effect_memory_b[16384], 0.0f) << "the variation's memory is the first";
    EXPECT_EQ(e_->effect_memory_b[9475], 4096.0f / 8388608.0f);
    EXPECT_EQ(e_->effect_memory_a[9475], 0.0f);

    // Only two floats remain from this base, so indices 0 and 1 fit while 2 and 9,000 lie past the
    // end. The kind is unchanged here, which shows that configuring in place uploads too.
    variation.coefficient_base = int32_t(native_fx::shared_memory_floats) - 2;
    variation.uploads = {{0, 1 << 8}, {1, 2 << 8}, {2, 3 << 8}, {9000, 4 << 8}};
    e_->apply_dirty(130);
    EXPECT_EQ(e_->effect_memory_a[native_fx::shared_memory_floats - 1], 2.0f / 8388608.0f)
        << "what fits is stored, the rest dropped";
}

// The value is the signed number in bits 8-31 divided by 2^23. 0xFFF fits in twelve bits and stays
// exact; 0x1001 needs thirteen and loses its lowest bit, giving 4,096. Small values therefore keep
// more absolute precision than large ones.
TEST(MemoryWord, KeepsTwelveSignificantBitsOfTheTwentyFourBitValue) {
    const struct {
        int32_t word;
        float value;
    } cases[] = {
        {0x400008 << 8, 0.5f},
        {0xFFF << 8, 4095.0f / 8388608.0f},
        {0x1001 << 8, 4096.0f / 8388608.0f},
        {int32_t(0xFFFFF000u), -16.0f / 8388608.0f},
        {int32_t(0x80000000u), -1.0f},
        {0xFF, 0.0f},  // the low byte is not part of the value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(memory_word(c.word), c.value);
    }
}

// Flows carry state from call to call, so two blocks sharing one would disturb each other. The
// total is five blocks with 30 kinds each, 8 and 12 having none, plus the chorus with kinds 0-3:
// 154 distinct flows.
TEST_F(EffectBlocks, EveryBlockOwnsItsOwnFlowOfEveryKind) {
    std::vector<const native_fx::effect_flow*> seen;
    const std::array<const effect_block*, 5> blocks = {&e_->insertion1_block, &e_->variation_block,
                                                       &e_->insertion_blocks[0].block, &e_->insertion_blocks[1].block,
                                                       &e_->insertion_blocks[2].block};
    for (const effect_block* block : blocks) {
        for (int32_t kind = 0; kind < 32; ++kind) {
            const native_fx::effect_flow* flow = block->flows[size_t(kind)].get();
            EXPECT_EQ(flow == nullptr, kind == 8 || kind == 12) << kind;
            if (flow != nullptr) seen.push_back(flow);
        }
    }
    for (int32_t kind = 0; kind < 32; ++kind) {
        const native_fx::effect_flow* flow = e_->chorus_block.flows[size_t(kind)].get();
        EXPECT_EQ(flow == nullptr, kind >= 4) << kind;
        if (flow != nullptr) seen.push_back(flow);
    }
    // Sorting brings equal pointers together, so one adjacent_find detects a flow shared by any
    // two slots.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen.size(), 5u * 30u + 4u);
}

}  // namespace
}  // namespace smu2000

namespace smu2000 {
namespace {

// A flow as the factory builds it, before any reset or configure: every buffer and state word that is not one of
// its listed starting values is zero, so silence in gives exact silence out.
TEST(EffectFactories, ANewFlowOfEveryKindIsSilentForSilentInput) {
    // The oscillator wave is a constant 0.5 and not zero, so modulation is present and silence
    // can't come merely from an idle oscillator.
    const std::vector<float> zeros(64, 0.0f), wave(64, 0.5f);
    auto memory = std::make_unique<native_fx::aligned_buffer>(native_fx::shared_memory_floats);
    const native_fx::shared_memory_view view({memory->data(), memory->size()});
    native_fx::effect_lfo_set lfo;
    for (auto& w : lfo.wave) w = wave.data();
    for (bool system : {true, false}) {
        for (int32_t kind = 0; kind < 32; ++kind) {
            auto flow = system ? native_fx::create_system_flow(kind) : native_fx::create_effect_flow(kind);
            EXPECT_EQ(flow == nullptr, system ? kind >= 4 : kind == 8 || kind == 12) << kind;
            if (flow == nullptr) continue;
            SCOPED_TRACE(system ? "system" : "effect");
            SCOPED_TRACE(kind);
            // Prefilled with 9 so that a sample the flow fails to write is caught as well.
            std::vector<float> left(64, 9.0f), right(64, 9.0f);
            flow->process(zeros.data(), zeros.data(), lfo, view, left.data(), right.data(), 32);
            // The second call runs on the state the first left behind, so a buffer that only
            // sounds after some frames gets a chance to show.
            flow->process(zeros.data() + 32, zeros.data() + 32, lfo, view, left.data() + 32, right.data() + 32, 32);
            for (size_t i = 0; i < 64; ++i) {
                // The comparison is exact, with no tolerance, though a negative zero also compares
                // equal to 0.
                ASSERT_EQ(left[i], 0.0f) << i;
                ASSERT_EQ(right[i], 0.0f) << i;
            }
        }
    }
}

}  // namespace
}  // namespace smu2000
