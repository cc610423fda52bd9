/*
 * Checks the slice flow, a gate that cuts its input in time with a running phase, against
 * synthetic shape tables. The fixture fills the ROM with a record, a square gate shape and flat
 * companion tables, and configured() builds a flow from them. Some tests feed constants or silence
 * and follow the phase and the gate's edges, others compare converted parameters, and the last two
 * read the table uploads left in the harness. Tests that alter tables or record values do so
 * before calling configured().
 */
#include <gtest/gtest.h>

#include <cmath>

#include "synth/mu2000/native_fx/slice_flow.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

constexpr int32_t slice_kind = 29;
constexpr int32_t slice_variant = 61;
constexpr uint32_t gate_pattern_5 = 1677272;
// A shape holds 513 two-byte entries, 1026 bytes, so this one ends at 1677272, just where pattern
// 5 begins, and filling both does not overlap.
constexpr uint32_t gate_pattern_8 = 1676246;
using params_t = std::array<uint16_t, 16>;
using slice = effect_flow_of<slice_flow, slice_params>;

// Pattern 5, pan and depth shape 0, fully wet.
params_t slice_params_with(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {5, 60, 0, 0, 64, 0, 0, 0, 0, 128, 64, 64, 64, 64, 64, 64};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

class Slice : public ::testing::Test {
protected:
    Slice() {
        rom_.fill_standard_tables();
        rom_.set_type_record_number(type_directory::variation, slice_kind, 1, 0);
        rom_.set_level(1, slice_kind, 1, 32);
        for (int32_t j : {43, 54, 65, 66}) value(j, 0.5);
        for (int32_t j : {25, 32, 40}) value(j, 32767.0 / 32768);
        value(0, 256.0 / 32768);
        // One square over the gate shape: open for the first half of the phase ramp, shut for the second.
        for (uint32_t i = 0; i < 513; ++i) {
            // Entry 256, the middle of the 513, is still open; the gate falls between it and entry
            // 257.
            rom_.put_s16(gate_pattern_5 + 2 * i, static_cast<int16_t>(i <= 256 ? 32767 : 0));
            // This table and the next are flat, so the gate shape alone makes the output vary
            // along the ramp.
            rom_.put_s16(1679324 + 2 * i, 16384);
            rom_.put_s16(1689584 + 2 * i, 32767);
        }
    }

    void value(int32_t j, double v) { rom_.set_type_value(type_directory::variation, slice_kind, 0, j, v); }

    // The uploads stay in harness_ after the call, so a test interested only in them may drop the
    // returned flow.
    std::unique_ptr<slice> configured(const params_t& params, int32_t variant = slice_variant,
                                      uint16_t param1_default = 0) {
        auto flow = std::make_unique<slice>();
        effect_block_context c = harness_.effect_context(1, 0, slice_kind, 1, params);
        c.variant = variant;
        c.param1_default = param1_default;
        harness_.configure(*flow, c);
        return flow;
    }

    bool gate_area_written() {
        const effect_type_words& words = harness_.words();
        // First, middle and last entries of the gate table at 0 to 512, then two entries of its
        // second copy, which starts at 3072.
        for (int32_t e : {0, 256, 512, 3072, 3584}) {
            if (words.upload_used[size_t(e)] != 0) return true;
        }
        return false;
    }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

// The frames where a gated constant rises through half its peak, after the gate's first closing.
std::vector<size_t> rising_edges(const std::vector<float>& out) {
    // For silent output the peak stays 0 and no sample lies below half of it, so the result is
    // empty.
    float peak = 0;
    for (float v : out) peak = std::max(peak, v);
    std::vector<size_t> edges;
    for (size_t n = 1000; n < out.size(); ++n) {
        if (out[n - 1] < 0.5f * peak && out[n] >= 0.5f * peak) edges.push_back(n);
    }
    return edges;
}

// The phase is counted in units of which 2^24 make one full ramp. The exact step lies between 190
// and 191 units, and cutting the fraction toward zero shortens it while the phase is positive but
// lengthens it while it is negative. Silence is enough as input, since the phase runs regardless
// of the signal.
TEST_F(Slice, PhaseStepsTruncateTowardZero) {
    auto flow = configured(slice_params_with({}));
    const std::vector<float> silence(1000);
    harness_.run(*flow, {silence, silence});
    EXPECT_EQ(flow->state().phase(), 190 * 1000);
    // 44151 steps of 190 pass +1 and wrap; from there each negative sum truncates up, a step of 191.
    const std::vector<float> rest(44151 - 1000);
    harness_.run(*flow, {rest, rest});
    EXPECT_EQ(flow->state().phase(), 190 * 44151 - (1 << 24));
    harness_.run(*flow, {silence, silence});
    EXPECT_EQ(flow->state().phase(), 190 * 44151 - (1 << 24) + 191 * 1000);
}

TEST_F(Slice, SquareGateOpensOncePerRampAndSilenceAdvancesThePattern) {
    const std::vector<float> dc(200000, 0.25f);
    auto flow = configured(slice_params_with({}));
    const std::vector<float> out = harness_.run(*flow, {dc, dc}).left;
    const std::vector<size_t> edges = rising_edges(out);
    // The phase starts at 0, halfway up the ramp, so the gate soon shuts and reopens at the wrap
    // near frame 44151. The next opening comes near 132221, and a third would fall after the
    // 200000 frames.
    ASSERT_EQ(edges.size(), 2u);
    // Half a ramp at 190 units per sample, half at 191: 2^23 / 190 + 2^23 / 191 samples, about 88,070.
    EXPECT_NEAR(double(edges[1] - edges[0]), 8388608.0 / 190 + 8388608.0 / 191, 2.0);
    EXPECT_NEAR(double(edges[0]), 44151.0, 50.0);

    std::vector<float> late = dc;
    // The input starts at frame 30000, while the gate is shut, so its onset makes no edge of its
    // own. An equal first edge then proves that the phase moved on during the silence.
    std::fill(late.begin(), late.begin() + 30000, 0.0f);
    auto quiet_first = configured(slice_params_with({}));
    const std::vector<size_t> late_edges = rising_edges(harness_.run(*quiet_first, {late, late}).left);
    ASSERT_EQ(late_edges.size(), 2u);
    EXPECT_EQ(late_edges[0], edges[0]);
}

TEST_F(Slice, ParameterTwoChoosesTheSignAndOffsetOfTheSecondGateLookup) {
    for (int32_t i = 0; i < 50; ++i) rom_.put_s16(1673932 + 2 * uint32_t(i), static_cast<int16_t>(100 * i));
    struct row {
        uint16_t p2;
        float weight, offset;
    };
    // Below 50 the second lookup is subtracted and the parameter itself picks the offset entry;
    // from 50 on it is added and the entry is the parameter minus 50. Both 10 and 60 therefore
    // take entry 10, which holds 1000.
    for (const row& r : {row{10, -1.0f, 1000 / 32768.0f}, row{49, -1.0f, 4900 / 32768.0f},
                         row{50, 32767 / 32768.0f, 0.0f}, row{60, 32767 / 32768.0f, 1000 / 32768.0f}}) {
        SCOPED_TRACE(r.p2);
        auto flow = configured(slice_params_with({{2, r.p2}}));
        EXPECT_EQ(flow->state().params().gate_weight_2, r.weight);
        EXPECT_EQ(flow->state().params().gate_offset_2, r.offset);
    }
    // With no offset the two lookups agree: subtracted they shut the gate, added they open it.
    rom_.set_mix_curve(1, 0);
    const std::vector<float> dc(4000, 0.25f);
    for (const auto& [p2, open] : {std::pair{uint16_t{0}, false}, {uint16_t{50}, true}}) {
        SCOPED_TRACE(p2);
        auto flow = configured(slice_params_with({{2, p2}}));
        const std::vector<float> out = harness_.run(*flow, {dc, dc}).left;
        if (open) {
            // The frames measured are the first ones, where the phase has hardly left the middle
            // of the ramp and the square has not yet closed.
            EXPECT_GT(rms(out, 20, 100), 0.05);
        } else {
            EXPECT_LT(rms(out, 20, 100), 1e-4);
        }
    }
}

TEST_F(Slice, ParameterFourSplitsTheDepthBetweenBaseAndShape) {
    struct row {
        uint16_t p4;
        float base, scale;
    };
    // Base and scale always share 32767 between them in these rows, with 258 units of base per
    // step: 64 * 258 = 16512 leaves 16255.
    for (const row& r : {row{0, 0.0f, 32767 / 32768.0f}, row{127, 32766 / 32768.0f, 1 / 32768.0f},
                         row{64, 16512 / 32768.0f, 16255 / 32768.0f}}) {
        SCOPED_TRACE(r.p4);
        auto flow = configured(slice_params_with({{4, r.p4}}));
        EXPECT_EQ(flow->state().params().depth_base, r.base);
        EXPECT_EQ(flow->state().params().depth_scale, r.scale);
    }
}

TEST_F(Slice, GateShapeFollowsParameterOneOrTheTypeDefault) {
    // Each entry holds its own index, so a 5 at entry 5 identifies this table, where pattern 5
    // would show 32767.
    for (uint32_t i = 0; i < 513; ++i) rom_.put_s16(gate_pattern_8 + 2 * i, static_cast<int16_t>(i));
    struct row {
        uint16_t p1, fallback;
        bool written;
        int32_t entry_5;
    };
    // Parameter 40 defers to the type default, and a default of 8 takes the same table as
    // parameter 9. A default of 12 or a parameter of 4 uploads no gate shape.
    for (const row& r : {row{5, 0, true, 32767 << 16}, row{9, 0, true, 5 << 16}, row{40, 8, true, 5 << 16},
                         row{40, 12, false, 0}, row{4, 0, false, 0}}) {
        SCOPED_TRACE(r.p1);
        configured(slice_params_with({{1, r.p1}}), slice_variant, r.fallback);
        EXPECT_EQ(gate_area_written(), r.written);
        EXPECT_EQ(harness_.words().upload_value[5], r.entry_5);
        EXPECT_EQ(harness_.words().upload_value[3072 + 5], r.entry_5);
        // Another table goes to entry 1024 in every row, so a missing gate shape does not mean
        // that the conversion was skipped.
        EXPECT_EQ(harness_.words().upload_used[1024], 1);
    }
}

TEST_F(Slice, AnotherVariantWritesNoTablesAndKeepsTheRecord) {
    value(0, 0.25);
    auto flow = configured(slice_params_with({}), 0);
    // The record's 0.25 arrives as 0.25 * 32768 = 8192, untouched by any parameter.
    EXPECT_EQ(flow->state().params().scan_width, 8192.0f);
    const effect_type_words& words = harness_.words();
    for (size_t e = 0; e < words.upload_used.size(); ++e) ASSERT_EQ(words.upload_used[e], 0) << e;
}

}  // namespace
}  // namespace smu2000::native_fx::testing
