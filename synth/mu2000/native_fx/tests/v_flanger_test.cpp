#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"
#include "synth/mu2000/native_fx/tests/kit/variation_records.hpp"
#include "synth/mu2000/native_fx/v_flanger_flow.hpp"

namespace smu2000::native_fx::testing {
namespace {

using v_flanger_effect = effect_flow_of<v_flanger_flow, v_flanger_params>;
constexpr int32_t kind = v_flanger_kind;
constexpr size_t frames = 16384;
constexpr size_t spacing = 128;
// Rate 64, table scale 400, smoothing off (0x7fff), no feedback, fully wet.
constexpr params_t centred = {64, 100, 0, 0, 100, 64, 64, 64, 64, 127, 30, 64, 10, 0, 0, 0};

class VFlanger : public ::testing::Test {
protected:
    VFlanger() {
        for (int32_t type : {0, 1}) prepare_variation_type(rom_, kind, type);
        write_v_flanger_record(rom_);
        fill_v_flanger_tables(rom_);
    }

    // Configures a flow directly through the converter with the given dump-only values, as the engine would
    // with a table that knew the sweep table's offset.
    void configure(const params_t& params, const dump_only_values& dump, int32_t variant = 51) {
        flow_.reset();
        effect_type_words& words = harness_.words();
        words = effect_type_words{};
        v_flanger_params converted{};
        make_v_flanger_params(variation_context(harness_, kind, 1, variant, params), converted, words, dump);
        harness_.store_uploads(words);
        flow_.take_params(converted);
    }

    // The delay of each impulse's echo, from the centroid around its strongest sample.
    std::vector<double> echo_delays() {
        std::vector<float> in(frames, 0.0f);
        for (size_t t = 0; t < frames; t += spacing) in[t] = 0.5f;
        std::vector<float> out_left(frames), out_right(frames);
        for (size_t done = 0; done < frames; done += 32) {
            flow_.process(in.data() + done, in.data() + done, harness_.lfo_at(0), harness_.shared_memory(),
                          out_left.data() + done, out_right.data() + done, 32);
        }
        std::vector<double> delays;
        for (size_t t = 0; t + spacing <= frames; t += spacing) {
            size_t peak = t + 1;
            for (size_t n = t + 1; n < t + 100; ++n) {
                if (std::abs(out_left[n]) > std::abs(out_left[peak])) peak = n;
            }
            delays.push_back(centroid(out_left, peak - 2, peak + 3) - double(t));
        }
        return delays;
    }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
    v_flanger_flow flow_;
};

// The lag, in impulses, at which the delay curve best repeats.
size_t repeat_lag(const std::vector<double>& d) {
    size_t best = 0;
    double best_error = 1e30;
    for (size_t lag = 4; lag < d.size() / 2; ++lag) {
        double error = 0;
        for (size_t i = 0; i + lag < d.size(); ++i) error += std::abs(d[i + lag] - d[i]);
        error /= double(d.size() - lag);
        if (error < best_error) best_error = error, best = lag;
    }
    return best;
}

TEST_F(VFlanger, TheSweepMovesTheTapWithThePeriodTheRateGives) {
    const dump_only_values dump{test_sweep_table};
    // Rate word 256 p: the 24-bit phase advances p / 128 x 2^-6 x 2^23 per frame, a cycle of 2^24 over that.
    for (const auto& [rate, period] : {std::pair<uint16_t, size_t>{64, 2048}, {32, 4096}}) {
        SCOPED_TRACE(rate);
        configure(with_params(centred, {{1, rate}}), dump);
        const std::vector<double> d = echo_delays();
        EXPECT_EQ(repeat_lag(d), period / spacing);
        const auto [low, high] = std::minmax_element(d.begin(), d.end());
        // Table values 8 i / 32768 for positions 0 to 800, times the record's delay scale of 327.68 samples.
        EXPECT_LT(*low, 4.0);
        EXPECT_GT(*high, 50.0);
    }
}

TEST_F(VFlanger, WithoutTheTablesOffsetTheUploadIsZeroAndTheTapStandsStill) {
    configure(centred, shipped_dump_only_values);
    const effect_type_words& words = harness_.words();
    for (int32_t i = 0; i < v_flanger_sweep_entries; ++i) {
        ASSERT_EQ(words.upload_used[size_t(i)], 1) << i;
        ASSERT_EQ(words.upload_value[size_t(i)], 0) << i;
    }
    EXPECT_EQ(words.upload_used[size_t(v_flanger_sweep_entries)], 0);
    EXPECT_EQ(words.upload_overflow, 0);
    // A table value of 0 is a delay of 0: the tap reads the word a whole memory (8192 frames) back, so from then
    // on every impulse comes back at the same place.
    const std::vector<double> d = echo_delays();
    const size_t settled = v_flanger_flow::memory_words / spacing + 1;
    for (size_t i = settled; i < d.size(); ++i) ASSERT_NEAR(d[i], d[settled], 1e-3) << i;
    EXPECT_GT(d[settled], 0.5);
}

TEST_F(VFlanger, ConvertedParametersFollowTheTablesAndTheRecord) {
    const dump_only_values dump{test_sweep_table};
    configure(with_params(centred, {{3, 0}}), dump);
    EXPECT_EQ(flow_.params().sweep_smoothing, 0x7fff / 32768.0f);
    EXPECT_EQ(flow_.params().table_base, (std::array<int32_t, 2>{16384, 16384}));
    configure(with_params(centred, {{1, 127}, {3, 2}}), dump);
    EXPECT_EQ(flow_.params().sweep_smoothing, 412 / 32768.0f);
    EXPECT_EQ(flow_.params().lfo_rate_scale, 512 / 32768.0f);
    EXPECT_EQ(flow_.params().sweep_scale[0], 0.0f);
    // Parameter 1 beyond its 7-bit range keeps the smoothing table's shift at 0: 20000 x 412 / 32768.
    configure(with_params(centred, {{1, 300}, {3, 2}}), dump);
    EXPECT_EQ(flow_.params().sweep_smoothing, float(int32_t(20000.0 / 32768.0 * 412.0)) / 32768.0f);
    // Another variant reads its table where the record's words 20 and 23 say and uploads nothing.
    configure(centred, dump, 0);
    EXPECT_EQ(flow_.params().table_base, (std::array<int32_t, 2>{100, 200}));
    EXPECT_EQ(harness_.words().upload_used[0], 0);
}

TEST(VFlangerWrite, TheWriteShapingInvertsSmallValuesTwice) {
    EXPECT_EQ(shape_flanger_write(0.0f), 0.0f);
    for (float w : {1e-3f, -1e-3f, 0.01f}) EXPECT_NEAR(shape_flanger_write(w), -2.0f * w, 1.1f * w * w) << w;
    EXPECT_EQ(shape_flanger_write(0.5f), 0.25f - 1.0f);
}

// The sweep's folding and targets run four frames at a time in calls of four frames and more, frame by frame below:
// calls of 32 frames and calls of every length from 1 to 7 must give the same samples, with the channels on their
// own offsets and scales, the shifted phase folding from below -1 and above 1, and a rate fast enough for the phase
// to wrap within a call.
TEST(VFlangerSweep, EveryCallLengthGivesTheSamplesOfWholeSubBlocks) {
    std::vector<float> table(shared_memory_floats);
    for (size_t i = 0; i < table.size(); ++i) table[i] = float(0.3 + 0.25 * std::sin(double(i) * 0.003));
    const shared_memory_view memory(table);
    v_flanger_params p{};
    p.input_gain = {0.5f, 0.5f};
    p.stage_a_b0 = p.biquad_in0 = p.stage_c_b0 = {0.9f, 0.9f};
    p.lfo_rate = 0.03f, p.lfo_rate_scale = 1.0f;
    p.sweep_smoothing = 0.25f;
    p.sweep_offset = {-0.3f, 0.1f};
    p.sweep_scale = {0.9f, 0.55f};
    p.table_scale = 30000.0f, p.table_offset = 16384.0f;
    p.table_base = {1000, 9000};
    p.delay_scale = {900.0f, 600.0f};
    p.allpass_scale = {0.5f, 0.25f};
    p.damping_gain = {0.7f, 0.6f}, p.damping_coef = {0.5f, 0.4f};
    p.post_b0 = {0.5f, 0.5f}, p.post_b1 = {0.25f, 0.25f};
    p.feedback = {0.5f, -0.4f}, p.send_gain = {0.5f, 0.5f};
    p.dry_gain = 0.5f, p.wet_gain = 0.5f;
    const std::vector<float> left = white_noise(4000, 3), right = white_noise(4000, 4);
    for (const float phase : {-1.75f, 0.6f, 1.9f}) {
        SCOPED_TRACE(phase);
        p.sweep_phase = phase;
        const auto run = [&](const std::vector<int32_t>& sizes) {
            v_flanger_flow flow;
            flow.take_params(p);
            std::vector<float> out_left(left.size()), out_right(left.size());
            for (size_t done = 0, call = 0; done < left.size(); ++call) {
                const auto n = int32_t(std::min<size_t>(size_t(sizes[call % sizes.size()]), left.size() - done));
                flow.process(left.data() + done, right.data() + done, effect_lfo_set{}, memory, out_left.data() + done,
                             out_right.data() + done, n);
                done += size_t(n);
            }
            return std::pair{out_left, out_right};
        };
        const auto whole = run({32});
        const auto mixed = run({1, 2, 3, 4, 5, 6, 7});
        double energy = 0;
        for (size_t i = 0; i < left.size(); ++i) {
            ASSERT_EQ(mixed.first[i], whole.first[i]) << "left frame " << i;
            ASSERT_EQ(mixed.second[i], whole.second[i]) << "right frame " << i;
            energy += whole.first[i] * whole.first[i];
        }
        EXPECT_GT(energy, 1.0);
    }
}

}  // namespace
}  // namespace smu2000::native_fx::testing
