// The filter chains eight voices to a vector against each voice's chain taken frame by frame: every render class,
// batches of one to eight groups (an odd last group), sub-blocks of every length around the eight-frame steps,
// voices that stop mid-block (and batches whose every voice renders the whole sub-block), held and moving gains (and
// batches whose every gain holds), and the state left for the next sub-block.
#include "synth/mu2000/tone_generator/filter_lanes_wide.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <vector>

namespace smu2000 {
namespace {

constexpr int32_t batch_lanes = batch_groups * 4;
// The lanes' output rows, on 32 bytes as the filter stores them; the last row the spare lanes'.
struct alignas(32) output_rows {
    std::array<std::array<float, tg_max_frames>, batch_lanes + 1> row{};
};

constexpr std::array<int32_t, 12> sub_block_lengths = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 32};

// A voice's chain frame by frame: low-pass, high-pass (classes 1 and 3), both sections (classes 2 and 3), the gain,
// and 0 from the rendered count on.
void filter_alone(int32_t render_class, tg_voice& v, const float* x, const float* g, int32_t rendered, int32_t frames,
                  float* out) {
    const bool high_pass = render_class & 1, sections = render_class & 2;
    float y = 0.0f;
    for (int32_t i = 0; i < frames; ++i) {
        v.lp_band = ((x[i] - v.lp_low) - v.lp_damping * v.lp_band) * v.lp_freq + v.lp_band;
        v.lp_low = v.lp_freq * v.lp_band + v.lp_low;
        if (high_pass) {
            const float h = (v.lp_low - v.hp_low) - v.hp_band;
            y = h * 0.5f;
            v.hp_band = v.hp_freq * h + v.hp_band;
            v.hp_low = v.hp_freq * v.hp_band + v.hp_low;
        } else {
            y = v.lp_low * 0.5f;
        }
        y = std::clamp(y, -0.5f, 0.5f);
        float z = y;
        if (sections) {
            const float s0 =
                std::clamp(v.section_a0[0] * y + v.section_a1[0] * v.section_x1[0] + v.section_b1[0] * v.section_y1[0],
                           -1.0f, 1.0f);
            const float s1 =
                std::clamp(v.section_a0[1] * s0 + v.section_a1[1] * v.section_x1[1] + v.section_b1[1] * v.section_y1[1],
                           -1.0f, 1.0f);
            v.section_x1 = {y, s0};
            v.section_y1 = {s0, s1};
            z = s1;
        }
        out[i] = i < rendered ? g[i] * z : 0.0f;
    }
    if (!sections) {
        v.section_x1 = {y, y};
        v.section_y1 = {y, y};
    }
}

// Lane l's voice: its own coefficients and running state, loud enough inputs that the clamps act.
void set_voice(tg_voice& v, std::mt19937& random) {
    std::uniform_real_distribution<float> freq(0.01f, 0.9f), damping(0.2f, 1.9f), state(-0.6f, 0.6f),
        coefficient(-1.2f, 1.2f);
    v.lp_freq = freq(random);
    v.hp_freq = freq(random);
    v.lp_damping = damping(random);
    for (size_t k = 0; k < 2; ++k) {
        v.section_a0[k] = coefficient(random);
        v.section_a1[k] = coefficient(random);
        v.section_b1[k] = coefficient(random) * 0.5f;
        v.section_x1[k] = state(random);
        v.section_y1[k] = state(random);
    }
    v.lp_low = state(random);
    v.lp_band = state(random);
    v.hp_low = state(random);
    v.hp_band = state(random);
}

TEST(FilterLanesWide, EightLanesToAVectorMatchEachVoiceAlone) {
    if (!filter_lanes_wide_supported()) GTEST_SKIP() << "no AVX2 on this machine";
    std::mt19937 random(71);
    std::uniform_real_distribution<float> sample(-1.5f, 1.5f), level(0.0f, 1.0f);
    for (int32_t render_class = 0; render_class < 4; ++render_class) {
        for (int32_t groups = 1; groups <= batch_groups; ++groups) {
            for (const int32_t frames : sub_block_lengths) {
                for (const int32_t kind : {0, 1, 2}) {
                    const bool all_held = kind != 0, all_whole = kind == 2;
                    SCOPED_TRACE(::testing::Message() << "class " << render_class << ", " << groups << " groups, "
                                                      << frames << " frames" << (all_held ? ", every gain held" : "")
                                                      << (all_whole ? ", every voice whole" : ""));
                    auto voices = std::make_unique<std::array<tg_voice, batch_lanes + 1>>();
                    auto buffers = std::make_unique<batch_buffers>();
                    std::array<tg_voice*, batch_lanes> lanes{};
                    auto out_rows = std::make_unique<output_rows>();
                    std::array<float*, batch_lanes> outs{};
                    std::array<int32_t, batch_lanes> rendered{};
                    const int32_t count = 4 * groups - (groups % 3 == 0 ? 3 : 0);
                    for (int32_t l = 0; l < batch_lanes; ++l) {
                        group_buffer& b = (*buffers)[size_t(l / 4)];
                        const auto lane = size_t(l % 4);
                        for (float& x : b.sample[lane]) x = sample(random);
                        for (float& g : b.gain[lane]) g = level(random);
                        b.held_gain[lane] = level(random);
                        // Every other group holds all its gains, and so does every lane past the voices; or all hold.
                        b.gain_held[lane] = all_held || l >= count || (l / 4) % 2 == 1 || l % 3 == 0;
                        if (l >= count) {
                            lanes[size_t(l)] = &(*voices)[batch_lanes];
                            outs[size_t(l)] = out_rows->row[batch_lanes].data();
                            continue;
                        }
                        outs[size_t(l)] = out_rows->row[size_t(l)].data();
                        set_voice((*voices)[size_t(l)], random);
                        lanes[size_t(l)] = &(*voices)[size_t(l)];
                        // Some lanes stop mid-block, one renders nothing, the rest the whole sub-block; or all do.
                        rendered[size_t(l)] = all_whole ? frames : l % 5 == 1 ? frames / 2 : l % 7 == 3 ? 0 : frames;
                    }
                    std::vector<tg_voice> expected((*voices).begin(), (*voices).begin() + count);
                    std::vector<std::array<float, tg_max_frames>> expected_out(size_t(count),
                                                                               std::array<float, tg_max_frames>{});
                    for (int32_t l = 0; l < count; ++l) {
                        const group_buffer& b = (*buffers)[size_t(l / 4)];
                        const auto lane = size_t(l % 4);
                        std::array<float, tg_max_frames> gains = b.gain[lane];
                        if (b.gain_held[lane]) gains.fill(b.held_gain[lane]);
                        filter_alone(render_class, expected[size_t(l)], b.sample[lane].data(), gains.data(),
                                     rendered[size_t(l)], frames, expected_out[size_t(l)].data());
                    }
                    filter_batch_wide(render_class, lanes.data(), outs.data(), buffers->data(), rendered.data(), groups,
                                      frames);
                    for (int32_t l = 0; l < count; ++l) {
                        SCOPED_TRACE(l);
                        const tg_voice& v = (*voices)[size_t(l)];
                        const tg_voice& e = expected[size_t(l)];
                        EXPECT_TRUE(std::equal(expected_out[size_t(l)].begin(),
                                               expected_out[size_t(l)].begin() + frames,
                                               out_rows->row[size_t(l)].begin()));
                        const std::array<float, 4> state{v.lp_low, v.lp_band, v.hp_low, v.hp_band};
                        EXPECT_EQ(state, (std::array<float, 4>{e.lp_low, e.lp_band, e.hp_low, e.hp_band}));
                        EXPECT_EQ(v.section_x1, e.section_x1);
                        EXPECT_EQ(v.section_y1, e.section_y1);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace smu2000
