/*
 * Tests the grouped sums that stand in for adding channel sends to a register one at a time. A
 * node gathers neighbouring sends into one accumulator and takes one of three forms: a list of
 * deferred terms, a row added up directly, or a per-sample window of a sum with two limits.
 * Additions saturate at 24 bits, so grouping must give the same result as the program's own order.
 * Tests prepare the routing, build the nodes with a chunk's begin, route or prepare call, then
 * read them from the unit, in places also comparing a run with the generic runner.
 */
#include "synth/cm64/pdsp/pdsp_chunk_nodes.hpp"

#include <gtest/gtest.h>

#include <random>

#include "synth/cm64/pdsp/pdsp_arithmetic.hpp"
#include "synth/cm64/pdsp/pdsp_channel_loaders.hpp"
#include "synth/cm64/pdsp/pdsp_recognition.hpp"
#include "synth/cm64/pdsp/tests/kit/pdsp_fast_kit.hpp"
#include "synth/cm64/pdsp/tests/kit/pdsp_program_kit.hpp"

namespace {

using pdsp_kit::block_words;

// A sample word of value v on the given channels, 0 elsewhere.
std::vector<uint32_t> constant(uint32_t count, uint32_t channels, int32_t v) {
    // A negative value sets bits above 17 in the word, which decoding ignores: -0x20000 is stored
    // as 0xFFFE0000 and still decodes to -131072.
    return block_words(count, [&](uint32_t, int c) { return channels >> c & 1 ? uint32_t(v) : 0u; });
}

TEST(PdspChunkNodes, DeferredTermsSaturateOneByOne) {
    auto unit = pdsp_kit::chunk_ready_unit(0, false);
    unit->chan_values[3][0] = 1;
    unit->chan_values[4][0] = -1;
    unit->node_terms[0][0] = {3, 4, {0, 0}, 1};
    unit->node_terms[0][1] = {4, 4, {0, 0}, 1};
    unit->node_term_count[0] = 2;
    const PdspChunk chunk{*unit, 1, 0, nullptr, 0};
    // The largest register value: +1 leaves it at 0x7FFFFF and -1 then gives 0x7FFFFE. Adding the
    // two terms together first would give 0 and leave 0x7FFFFF.
    const int32_t base = 0x7FFFFF;
    int32_t out = 0;
    pdsp_chunk_eval_node(chunk, 0, &base, &out);
    EXPECT_EQ(out, 0x7FFFFE);
}

TEST(PdspChunkNodes, SendTermsHalveAwayFromZeroOrScaleByEight) {
    struct Case {
        int32_t input, coefficient;
        bool shift4;
        int32_t term;
    };
    // A shifted send is input times coefficient over two, with halves rounded away from zero: 3
    // gives 1.5, so 2, and -3 gives -2. An unshifted one is multiplied by eight: 1 * 5 * 8 = 40.
    const Case cases[] = {{3, 1, true, 2}, {-3, 1, true, -2}, {1, 1, true, 1}, {-1, 1, true, -1}, {1, 5, false, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto unit = pdsp_kit::chunk_ready_unit(0, false);
        // The second send has a zero coefficient, so the row checked below holds the first term
        // alone.
        pdsp_kit::route_sends(*unit, 3, {16, 18}, {c.coefficient, 0}, {c.shift4, true});
        pdsp_prepare(*unit);
        const std::vector<uint32_t> words = constant(1, 1u << 3, c.input);
        pdsp_chunk_route_inputs(PdspChunk{*unit, 1, 1u << 3, words.data(), 0}, ~0u);
        EXPECT_EQ(unit->chunk_rows.node_acc[1][0], c.term);  // register 16's direct node of channels 3-5
    }
}

TEST(PdspChunkNodes, TwoSendsIntoOneDirectNodeAddInProgramOrder) {
    // Channel 9's first send unshifted and saturating, its second halved: the first must be added first.
    auto unit = pdsp_kit::chunk_ready_unit(0, false);
    pdsp_kit::route_sends(*unit, 9, {6, 6}, {127, -1}, {false, true});
    pdsp_prepare(*unit);
    const std::vector<uint32_t> words = constant(1, 1u << 9, 0x1FFFF);
    pdsp_chunk_route_inputs(PdspChunk{*unit, 1, 1u << 9, words.data(), 0}, ~0u);
    // 127 * 8 * 0x1FFFF is far above the limit and stops at 0x7FFFFF. The second term, half of
    // -0x1FFFF rounded away from zero, is -0x10000. In the opposite order the large term would
    // come last and leave 0x7FFFFF.
    EXPECT_EQ(unit->chunk_rows.node_acc[4][0], 0x7FFFFF - 0x10000);
    EXPECT_EQ(pdsp_kit::run_against_generic(*unit, constant(32, 1u << 9, 0x1FFFF)).difference, "");
}

TEST(PdspChunkNodes, AnUnshiftedWindowSumStopsWhereEveryBaseSaturatesAlike) {
    auto unit = pdsp_kit::chunk_ready_unit(0, false);
    // Two terms of 0x8000000 would add up to 0x10000000, but the sum is held at 0x4000000. Even
    // with the lowest base, -0x800000, that is still far above 0x7FFFFF, so the stop cannot change
    // a result. Both limits meet at the maximum for the same reason.
    pdsp_kit::route_sends(*unit, 0, {16, 18}, {-128, 0}, {false, true});
    pdsp_kit::route_sends(*unit, 1, {16, 18}, {-128, 0}, {false, true});
    pdsp_prepare(*unit);
    const std::vector<uint32_t> words = constant(1, 3, -0x20000);
    pdsp_fast0_prepare_steps(PdspChunk{*unit, 1, 3, words.data(), 0}, false, false);
    EXPECT_EQ(unit->sample_nodes[0].sum[0], 0x4000000);  // each term is 0x8000000
    EXPECT_EQ(unit->sample_nodes[0].lower[0], 0x7FFFFF);
    EXPECT_EQ(unit->sample_nodes[0].upper[0], 0x7FFFFF);
    EXPECT_EQ(pdsp_kit::run_against_generic(*unit, constant(32, 3, -0x20000)).difference, "");
}

// A chain of saturating additions equals one addition of the total followed by one clamp, provided
// the limits are carried along with the sum. Random coefficients, shifts and bases compare that
// short form with the chain itself.
TEST(PdspChunkNodes, AWindowEqualsAddingItsTermsOneByOneWithSaturation) {
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        auto unit = pdsp_kit::chunk_ready_unit(0, false);
        int32_t terms[6];
        for (int c = 0; c < 3; ++c) {
            const int coefficients[2] = {int(rng() % 256) - 128, int(rng() % 256) - 128};
            const bool shifts[2] = {(rng() & 1) != 0, (rng() & 1) != 0};
            pdsp_kit::route_sends(*unit, c, {16, 16}, coefficients, shifts);
        }
        pdsp_prepare(*unit);
        std::vector<uint32_t> words = pdsp_kit::random_inputs(1, 7, rng);
        for (int c = 0; c < 3; ++c) {
            const int32_t v = pdsp_decoded_input(words[size_t(c)], 0);
            PdspChannelSend sends[2];
            pdsp_channel_sends(c, sends);
            for (int s = 0; s < 2; ++s) {
                const int k = sends[s].coefficient_step;
                // The factor 64 brings an 18-bit input to register scale: -131072 becomes
                // -0x800000. Index 2 * c + s keeps the terms in program order, which the
                // saturating loop below depends on.
                terms[2 * c + s] = pdsp_product(unit->coefficients[size_t(k)], unit->shifts[size_t(k)], v * 64);
            }
        }
        pdsp_fast0_prepare_steps(PdspChunk{*unit, 1, 7, words.data(), 0}, false, false);
        const PdspSampleNode& node = unit->sample_nodes[0];
        // Covers the whole register range, from -0x800000 to 0x7FFFFF.
        const int32_t base = int32_t(rng() % 0x1000000) - 0x800000;
        int32_t one_by_one = base;
        for (int32_t t : terms) one_by_one = pdsp_saturate(one_by_one + t);
        EXPECT_EQ(std::min(node.upper[0], std::max(node.lower[0], node.sum[0] + base)), one_by_one);
    }
}

TEST(PdspChunkNodes, InputWordsDecodeFromEitherCoding) {
    // The second argument is the word that stands for zero in offset binary, where word 0 is
    // therefore the lowest value. Passing 0 selects two's complement, in which 0x3FFFF is -1.
    EXPECT_EQ(pdsp_decoded_input(0, 0x20000), -131072);
    EXPECT_EQ(pdsp_decoded_input(0x20000, 0x20000), 0);
    EXPECT_EQ(pdsp_decoded_input(0x3FFFF, 0), -1);
    EXPECT_EQ(pdsp_decoded_input(0xFFFC0001, 0), 1);  // bits above 17 are not part of the sample
}

TEST(PdspChunkNodes, RegisterFourStartsTheChannel28SeriesWithItsCarriedValue) {
    auto unit = pdsp_kit::chunk_ready_unit(0, false);
    unit->registers[4] = 1234;
    const std::vector<uint32_t> words = constant(3, 1u << 28, 5);
    pdsp_fast0_begin_block(PdspChunk{*unit, 3, 1u << 28, words.data(), 0}, true, false);
    // Entry 0 is the register as it stood before the chunk, and entry i + 1 is the input of sample
    // i at register scale. Three samples therefore fill four entries.
    EXPECT_EQ(unit->reg4_series[0], 1234);
    EXPECT_EQ(unit->reg4_series[1], 5 * 64);
    EXPECT_EQ(unit->reg4_series[3], 5 * 64);
}

TEST(PdspChunkNodes, Channels28And31AreNeverRoutedAndSilentSendsWriteNothing) {
    auto unit = pdsp_kit::chunk_ready_unit(0, false);
    // Even with a valid block bus these two channels must be passed over. Routing them would mark
    // a node dirty or add a term.
    unit->channel_block_bus[28] = {1, 1};
    unit->channel_block_bus[31] = {1, 1};
    unit->chan_values[7].fill(99);  // channel 7's sends both have zero coefficients
    const std::vector<uint32_t> words = constant(4, ~0u, 300);
    pdsp_chunk_route_inputs(PdspChunk{*unit, 4, 1u << 28 | 1u << 31 | 1u << 7, words.data(), 0}, ~0u);
    EXPECT_EQ(unit->node_dirty, 0u);
    EXPECT_EQ(unit->node_term_count, (std::array<int32_t, kPdspChunkNodes>{}));
    EXPECT_EQ(unit->chan_values[7][0], 99);
}

TEST(PdspChunkNodes, Program1FormsRegister4sProductsOnlyWithTheStateBit) {
    auto unit = pdsp_kit::chunk_ready_unit(1, false);
    unit->registers[4] = 0x40000;
    // 77 is a sentinel: if it survives the first call, nothing was written.
    unit->reg4_series.fill(77);
    unit->chunk_rows.reg4_products[0].fill(77);
    const std::vector<uint32_t> words = constant(4, 0, 0);
    pdsp_fast1_begin_block(PdspChunk{*unit, 4, 0, words.data(), 0}, false, false);
    EXPECT_EQ(unit->reg4_series[0], 77);
    EXPECT_EQ(unit->chunk_rows.reg4_products[0][0], 77);
    EXPECT_EQ(unit->node_term_count[2], 0);
    EXPECT_EQ(unit->node_dirty & 1u << 9, 0u);
    // The same chunk with the state bit set. The product of sample 0 uses the carried register
    // value, the later ones use channel 28's silence, and the row joins node 2 as one term.
    pdsp_fast1_begin_block(PdspChunk{*unit, 4, 0, words.data(), 0}, true, false);
    EXPECT_NE(unit->chunk_rows.reg4_products[0][0], 0);  // register 4 before the chunk, then silence
    EXPECT_EQ(unit->chunk_rows.reg4_products[0][1], 0);
    EXPECT_EQ(unit->chunk_rows.reg4_products[0][3], 0);
    EXPECT_EQ(unit->node_term_count[2], 1);
}

TEST(PdspChunkNodes, Program1LimitsStep200sProductAloneAndStep212sOnlyInItsSum) {
    auto unit = pdsp_kit::chunk_ready_unit(1, false);
    pdsp_kit::set_coefficient(*unit, 200, -128, true);
    pdsp_kit::set_coefficient(*unit, 212, -128, true);
    unit->registers[4] = -0x800000;
    const std::vector<uint32_t> words = constant(1, 0, 0);
    pdsp_fast1_begin_block(PdspChunk{*unit, 1, 0, words.data(), 0}, true, false);
    // -128 times -0x800000 over 128 is 0x800000, one more than a register can hold. Step 200's
    // product is cut to 0x7FFFFF at once, while step 212's row keeps the excess and is limited
    // when it enters node 9.
    EXPECT_EQ(unit->chunk_rows.reg4_products[0][0], 0x7FFFFF);
    EXPECT_EQ(unit->chunk_rows.reg4_products[1][0], 0x800000);
    EXPECT_EQ(unit->chunk_rows.node_acc[9][0], 0x7FFFFF);
}

TEST(PdspChunkNodes, Program1sStep200TermSitsBetweenChannels24And25) {
    // A step-200 term of -2 after channel 24's send; with channel 24 alone the node's terms start as its send
    // list taken whole, which the row term must extend, not replace.
    struct Case {
        uint32_t channels;
        int32_t input, base, out;
    };
    // The order decides the result. In the first case, adding -2 last would give 0x7FFFFD and
    // adding it first 0x7FFFFF. In the second, losing channel 24's term would give 0x7FFFFC.
    const Case cases[] = {
        {1u << 24 | 1u << 25, 1, 0x7FFFFF, 0x7FFFFE},  // +1 saturates, -2, +1
        {1u << 24, 3, 0x7FFFFE, 0x7FFFFD},             // +2 saturates, -2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        auto unit = pdsp_kit::chunk_ready_unit(1, false);
        pdsp_kit::set_coefficient(*unit, 200, 1, true);
        for (int channel : {24, 25}) {
            if (c.channels >> channel & 1) pdsp_kit::route_sends(*unit, channel, {16, 18}, {1, 0}, {true, true});
        }
        pdsp_prepare(*unit);
        // With coefficient 1 and the shift, -0x100 becomes -256 / 128 = -2.
        unit->registers[4] = -0x100;
        const std::vector<uint32_t> words = constant(1, c.channels, c.input);
        const PdspChunk chunk{*unit, 1, c.channels, words.data(), 0};
        pdsp_fast1_begin_block(chunk, true, false);
        int32_t out = 0;
        pdsp_chunk_eval_node(chunk, 2, &c.base, &out);
        EXPECT_EQ(out, c.out);
    }
}

TEST(PdspChunkNodes, Program2FormsNoRegister4Products) {
    auto unit = pdsp_kit::chunk_ready_unit(2, false);
    unit->chunk_rows.reg4_products[0].fill(77);
    unit->chunk_rows.reg4_products[1].fill(77);
    const std::vector<uint32_t> words = constant(4, 0, 0);
    // The state bit is set here, so it is the program, not the bit, that keeps the rows untouched.
    pdsp_fast2_begin_block(PdspChunk{*unit, 4, 0, words.data(), 0}, true, false);
    EXPECT_EQ(unit->chunk_rows.reg4_products[0][0], 77);
    EXPECT_EQ(unit->chunk_rows.reg4_products[1][3], 77);
}

TEST(PdspChunkNodes, AShorterPreparationResetsTheLongerOneBefore) {
    auto unit = pdsp_kit::chunk_ready_unit(1, false);
    pdsp_kit::route_sends(*unit, 0, {16, 18}, {50, 40}, {true, true});
    pdsp_prepare(*unit);
    const std::vector<uint32_t> words = constant(32, 1, 0x100);
    pdsp_fast1_prepare_steps(PdspChunk{*unit, 32, 1, words.data(), 0}, false, false);
    // Makes sure the long chunk left something behind; otherwise the comparison with the reset
    // state would prove nothing.
    EXPECT_NE(unit->sample_nodes[0].sum[31], 0);
    // This chunk has 4 samples and no live channel, yet entries up to 31 must be reset as well. A
    // stale sum there would be added to the output of a later, longer chunk.
    pdsp_fast1_prepare_steps(PdspChunk{*unit, 4, 0, words.data(), 0}, false, false);
    for (const PdspSampleNode& node : unit->sample_nodes) {
        EXPECT_EQ(node.sum, (pdsp_reset_sample_nodes()[0].sum));
        EXPECT_EQ(node.lower, (pdsp_reset_sample_nodes()[0].lower));
        EXPECT_EQ(node.upper, (pdsp_reset_sample_nodes()[0].upper));
    }
}

}  // namespace
