// The flow runner: the silence skip around a flow's process call and the six control waveforms it hands over.
#include "synth/mu2000/effect_bus/flow_runner.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "synth/mu2000/native_fx/block_lanes_wide.hpp"

namespace smu2000 {
namespace {

// Writes a fixed output value and counts its calls.
class constant_flow final : public native_fx::effect_flow {
public:
    explicit constant_flow(float value) : value_(value) {}
    void process(const float*, const float*, const native_fx::effect_lfo_set& lfo, native_fx::shared_memory_view,
                 float* out_left, float* out_right, int32_t frames) override {
        ++calls;
        for (int32_t i = 0; i < frames; ++i) {
            out_left[i] = value_;
            out_right[i] = i == 0 ? right_first : value_;
        }
        last_wave = lfo.wave[5][0];
    }
    void reset() override {}

    int32_t calls = 0;
    float right_first = 0.0f;
    float last_wave = -1.0f;

private:
    float value_;
};

struct runner {
    lfo_bank bank{};
    std::array<float, 32> in_left{}, in_right{}, out_left{}, out_right{};
    uint32_t silent = 0;

    void run(native_fx::effect_flow& flow, int32_t frames = 32) {
        const flow_place place{&bank, 8, {}, {}};
        out_left.fill(7.0f);
        out_right.fill(7.0f);
        run_flow(flow, silent, block_silence_limit, place, in_left.data(), in_right.data(), out_left.data(),
                 out_right.data(), frames);
    }
};

TEST(FlowRunner, AnyNonZeroInputSampleRunsTheFlowAndClearsTheCount) {
    for (bool right : {false, true}) {
        SCOPED_TRACE(right);
        runner r;
        constant_flow flow(0.0f);
        r.silent = block_silence_limit;
        (right ? r.in_right : r.in_left)[17] = 1e-30f;
        r.run(flow);
        EXPECT_EQ(flow.calls, 1);
        EXPECT_EQ(r.silent, 0u);
    }
}

TEST(FlowRunner, ASilentInputCountsOnOnlyWhileTheOutputStaysBelowOneStep) {
    const struct {
        float out;
        float right_first;
        uint32_t count_after;
    } cases[] = {
        {0.0f, 0.0f, 132},    {0x1p-24f, -0x1p-24f, 132},
        {0.0f, 0x1p-23f, 0},  // a peak of exactly 2^-23 is not below it
        {-0x1p-23f, 0.0f, 0}, {0.25f, 0.0f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        runner r;
        constant_flow flow(c.out);
        flow.right_first = c.right_first;
        r.silent = 100;
        r.run(flow);
        EXPECT_EQ(r.silent, c.count_after);
    }
}

TEST(FlowRunner, TheFlowStopsRunningOnceItsSilenceReachesTheLimit) {
    // 2,185 sub-blocks count 69,920 samples, below the limit of 69,946; 2,186 count 69,952.
    for (int32_t blocks : {2185, 2186}) {
        SCOPED_TRACE(blocks);
        runner r;
        constant_flow flow(0.0f);
        for (int32_t b = 0; b < blocks; ++b) r.run(flow);
        EXPECT_EQ(flow.calls, blocks);
        r.run(flow);
        const bool skipped = blocks == 2186;
        EXPECT_EQ(flow.calls, skipped ? blocks : blocks + 1);
        for (float v : r.out_left) ASSERT_EQ(v, 0.0f);
        EXPECT_EQ(r.silent, 69952u) << "a skipped call keeps the count";
        r.in_left[0] = 0.5f;
        r.run(flow);
        EXPECT_EQ(r.silent, 0u) << "input brings it back";
    }
}

TEST(FlowRunner, HandsTheFlowTheSixWaveformsOfItsChannels) {
    runner r;
    r.bank.channels[13] = {0x0800, 0, 0, 0, 0};  // first channel 8: waveform 5 is channel 13, a rising ramp
    r.bank.channels[13].phase = 65536 << 5;      // x = 65536
    constant_flow flow(0.0f);
    r.in_left[0] = 1.0f;
    r.run(flow);
    EXPECT_EQ(flow.last_wave, 0.5f);
}

// Whatever the length of the call and wherever in it a sample stands, a negative zero is silent and the smallest
// denormal or a NaN is not; below one step means a magnitude under 2^-23, which neither 2^-23 itself, an infinity nor
// a NaN has.
TEST(FlowRunner, SilenceAndTheOneStepTestHoldForEverySamplePosition) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct {
        float sample;
        bool silent, below;
    } cases[] = {
        {-0.0f, true, true},       {1e-45f, false, true}, {-0x1p-24f, false, true}, {0x1p-23f, false, false},
        {-0x1p-23f, false, false}, {nan, false, false},   {-inf, false, false},
    };
    for (const auto& c : cases) {
        for (int32_t frames = 1; frames <= 32; ++frames) {
            for (int32_t at = 0; at < frames; ++at) {
                SCOPED_TRACE(::testing::Message() << "sample " << c.sample << " frames " << frames << " at " << at);
                std::array<float, 33> row{};
                row[size_t(at)] = c.sample;
                row[size_t(frames)] = 1.0f;  // just past the call
                ASSERT_EQ(exactly_silent(row.data(), frames), c.silent);
                ASSERT_EQ(below_lsb(row.data(), frames), c.below);
            }
        }
    }
}

// Both rows of a signal pass only where each row passes: the sample of the cases above in the left or the right row
// at every place of calls of every length, beside a row that is silent or only below one step, with a loud sample
// just past the call in both.
TEST(FlowRunner, BothRowsPassTheSilenceAndOneStepTestsOnlyWhereEachRowDoes) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float samples[] = {-0.0f, 1e-45f, -0x1p-24f, 0x1p-23f, -0x1p-23f, nan, -inf, 0x1.fffffep-24f};
    for (const float sample : samples) {
        for (const float other : {0.0f, -0x1p-30f}) {
            for (int32_t frames = 1; frames <= 32; ++frames) {
                for (int32_t at = 0; at < 2 * frames; ++at) {
                    SCOPED_TRACE(::testing::Message()
                                 << "sample " << sample << " beside " << other << " frames " << frames << " at " << at);
                    std::array<float, 33> left{}, right{};
                    right[size_t((at + 5) % frames)] = left[size_t((at + 3) % frames)] = other;
                    (at < frames ? left : right)[size_t(at % frames)] = sample;
                    left[size_t(frames)] = right[size_t(frames)] = 1.0f;
                    ASSERT_EQ(exactly_silent(left.data(), right.data(), frames),
                              exactly_silent(left.data(), frames) && exactly_silent(right.data(), frames));
                    ASSERT_EQ(below_lsb(left.data(), right.data(), frames),
                              below_lsb(left.data(), frames) && below_lsb(right.data(), frames));
                }
            }
        }
    }
}

std::vector<float> waveform(uint16_t code, uint32_t phase, uint32_t increment, int32_t frames,
                            const std::vector<uint16_t>& table = {}) {
    lfo_bank bank{};
    bank.channels[0] = {code, 0, phase, increment, 0};
    std::vector<float> out(size_t(frames), -1.0f);
    render_effect_lfo(bank, 0, frames, table, out.data());
    return out;
}

TEST(EffectLfo, ShapesTakeTheirValuesAtTheEndsOfTheCycle) {
    constexpr uint32_t x_last = 131071u << 5;
    const struct {
        uint16_t code;
        uint32_t phase;
        float value;
    } cases[] = {
        {0x0800, 0, 0.0f},                        // rising ramp at x = 0
        {0x0800, x_last, 65535.0f / 65536.0f},    // and at x = 131,071
        {0x0C00, 0, 65535.0f / 65536.0f},         // falling ramp at x = 0
        {0x0400, 0, 0.5f},                        // triangle starts at mid level
        {0x0400, 32768u << 5, 65535.0f / 65536},  // and peaks a quarter cycle on
        {0x0800 | 0x4000, 0, 0.25f},              // start phase 90 degrees on the ramp
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        SCOPED_TRACE(c.phase);
        EXPECT_EQ(waveform(c.code, c.phase, 0, 1)[0], c.value);
    }
}

TEST(EffectLfo, AChannelThatDoesNotMoveGivesAConstantBlock) {
    const std::vector<float> w = waveform(0x0800, 12345u << 5, 0, 32);
    for (float v : w) ASSERT_EQ(v, w[0]);
    EXPECT_EQ(w[0], float(12345 >> 1) / 65536.0f);
}

TEST(EffectLfo, TheMultiplierRunsTheWaveFasterAndKeepsTheStartAngle) {
    // 1,024 frames of 4,096 steps are one cycle of the phase accumulator.
    for (uint16_t m : {0, 1, 2, 3}) {
        SCOPED_TRACE(m);
        const uint16_t code = uint16_t(0x0800 | m << 8 | 0x4000);
        const std::vector<float> w = waveform(code, 0, 4096, 1024);
        int32_t wraps = 0;
        for (size_t i = 1; i < w.size(); ++i) wraps += w[i] < w[i - 1] ? 1 : 0;
        EXPECT_EQ(wraps, 1 << m);
        EXPECT_EQ(w[0], 0.25f) << "the start offset is a fixed angle";
    }
}

TEST(EffectLfo, APhaseThatWrapsWithinACallCarriesOnFromZero) {
    // Three steps of 4,096 before the end of the accumulator: x = 130,688, 130,816, 130,944, then 0, 128, 256, 384.
    std::vector<uint16_t> linear(32768);
    for (size_t i = 0; i < linear.size(); ++i) linear[i] = uint16_t(32768 + i);
    const struct {
        const char* shape;
        uint16_t code;
        std::array<uint32_t, 7> values;
    } cases[] = {
        {"rising", 0x0800, {65344, 65408, 65472, 0, 64, 128, 192}},
        {"falling", 0x0C00, {191, 127, 63, 65535, 65471, 65407, 65343}},
        {"triangle", 0x0400, {32384, 32512, 32640, 32768, 32896, 33024, 33152}},
        {"sine", 0x0000, {32384, 32512, 32640, 32768, 32896, 33024, 33152}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        const std::vector<float> w = waveform(c.code, (1u << 22) - 3 * 4096, 4096, 7, linear);
        for (size_t k = 0; k < w.size(); ++k) EXPECT_EQ(w[k], float(c.values[k]) / 65536.0f) << "frame " << k;
    }
}

// Eight frames at a time where AVX2 is there, or four: every shape, multiplier and start phase gives the same
// values both ways, for calls that end inside a group of either size, across the accumulator's wrap and with a
// stored phase beyond the mask.
TEST(EffectLfo, EightFramesAtATimeGiveTheValuesOfFour) {
    std::vector<uint16_t> table(32768);
    for (size_t i = 0; i < table.size(); ++i) table[i] = uint16_t((i * 40503u) >> 3);
    const auto in_fours = [&](uint16_t code, uint32_t phase, int32_t frames) {
        native_fx::baseline_block_lanes = true;
        const std::vector<float> w = waveform(code, phase, 3001, frames, table);
        native_fx::baseline_block_lanes = false;
        return w;
    };
    for (uint16_t shape = 0; shape < 4; ++shape) {
        for (uint16_t m = 0; m < 4; ++m) {
            const auto code = uint16_t(shape << 10 | m << 8 | (shape * 5 + m) << 12);
            for (const uint32_t phase : {(1u << 22) - 9 * 3001, 0xFFC00000u | 12345u}) {
                for (const int32_t frames : {1, 5, 8, 13, 32}) {
                    SCOPED_TRACE(::testing::Message() << "code " << code << " phase " << phase << " frames " << frames);
                    EXPECT_EQ(waveform(code, phase, 3001, frames, table), in_fours(code, phase, frames));
                }
            }
        }
    }
}

// A flow that reads only the last frame of a waveform gets that frame alone: the same value as the whole call's
// last, for every shape and multiplier, with the quarter table and with a table of another size, across the
// accumulator's wrap, from a stored phase beyond the mask and at the quadrant edges.
TEST(EffectLfo, TheLastFrameAloneIsTheWholeCallsLast) {
    std::vector<uint16_t> table(32768);
    for (size_t i = 0; i < table.size(); ++i) table[i] = uint16_t((i * 40503u) >> 3);
    const std::vector<uint16_t> other_size(100, 7);
    for (const std::vector<uint16_t>* t : std::array<const std::vector<uint16_t>*, 2>{&table, &other_size}) {
        for (uint16_t shape = 0; shape < 4; ++shape) {
            for (uint16_t m = 0; m < 4; ++m) {
                const auto code = uint16_t(shape << 10 | m << 8 | (shape * 5 + m) << 12);
                for (const uint32_t phase :
                     {(1u << 22) - 9 * 3001, 0xFFC00000u | 12345u, 77u << 5, 32767u << 5, 65535u << 5, 98304u << 5}) {
                    for (const int32_t frames : {1, 2, 7, 32}) {
                        SCOPED_TRACE(::testing::Message() << "table " << t->size() << " code " << code << " phase "
                                                          << phase << " frames " << frames);
                        lfo_bank bank{};
                        bank.channels[3] = {code, 0, phase, 3001, 0};
                        const float last = effect_lfo_last_frame(bank, 3, frames, *t);
                        EXPECT_EQ(last, waveform(code, phase, 3001, frames, *t).back());
                    }
                }
            }
        }
    }
}

TEST(EffectLfo, TheSineReadsTheQuarterTableInFourQuadrants) {
    std::vector<uint16_t> table(32768);
    for (size_t i = 0; i < table.size(); ++i) table[i] = uint16_t(32768 + i);
    const struct {
        uint32_t x;
        uint32_t value;
    } cases[] = {{0, 32768},     {32767, 65535}, {32768, 65535}, {65535, 32768},
                 {65536, 32767}, {98303, 0},     {98304, 0},     {131071, 32767}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(waveform(0x0000, c.x << 5, 0, 1, table)[0], float(c.value) / 65536.0f);
    }
}

// Records the first frames of the six waveforms it is handed.
class wave_recording_flow final : public native_fx::effect_flow {
public:
    void process(const float*, const float*, const native_fx::effect_lfo_set& lfo, native_fx::shared_memory_view,
                 float* out_left, float* out_right, int32_t frames) override {
        for (const float* wave : lfo.wave) heard.insert(heard.end(), wave, wave + frames);
        std::fill_n(out_left, frames, 0.0f);
        std::fill_n(out_right, frames, 0.0f);
    }
    void reset() override {}

    std::vector<float> heard;
};

// A block's six waveforms rendered in one pass eight frames at a time: for every shape, with calls that end inside a
// group, across the accumulator's wrap and from a stored phase beyond the mask, the flow hears the values each
// channel gives alone four frames at a time.
TEST(EffectLfo, TheSixWaveformsOfABlockRenderedTogetherAreThoseOfEachChannelAlone) {
    std::vector<uint16_t> table(32768);
    for (size_t i = 0; i < table.size(); ++i) table[i] = uint16_t((i * 40503u) >> 3);
    lfo_bank bank{};
    const std::array<uint16_t, 6> codes = {0x0000, 0x1500, 0x2A00, 0x3F00, 0x4100, 0xF200};
    const std::array<uint32_t, 6> phases = {0, (1u << 22) - 9 * 3001, 0xFFC00000u | 12345u, 77u << 5, 98304u << 5, 5};
    const std::array<uint32_t, 6> increments = {3001, 3001, 0, 40000, 1, 4000000};
    for (size_t i = 0; i < 6; ++i) bank.channels[8 + i] = {codes[i], 0, phases[i], increments[i], 0};
    const std::vector<uint16_t> other_size(100, 7);
    std::array<float, 32> in{}, out_left{}, out_right{};
    in[0] = 1.0f;
    for (const std::vector<uint16_t>* t : std::array<const std::vector<uint16_t>*, 2>{&table, &other_size}) {
        for (const int32_t frames : {1, 5, 8, 13, 24, 31, 32}) {
            SCOPED_TRACE(::testing::Message() << "table " << t->size() << " frames " << frames);
            const flow_place place{&bank, 8, {}, *t};
            wave_recording_flow together;
            uint32_t silent = 0;
            run_flow(together, silent, block_silence_limit, place, in.data(), in.data(), out_left.data(),
                     out_right.data(), frames);
            std::vector<float> alone;
            native_fx::baseline_block_lanes = true;
            for (int32_t i = 0; i < 6; ++i) {
                std::vector<float> wave(static_cast<size_t>(frames));
                render_effect_lfo(bank, 8 + i, frames, *t, wave.data());
                alone.insert(alone.end(), wave.begin(), wave.end());
            }
            native_fx::baseline_block_lanes = false;
            EXPECT_EQ(together.heard, alone);
        }
    }
}

// Reads only the last frame of the waveforms whose bits are set in last_only, and records those values.
class last_frame_flow final : public native_fx::effect_flow {
public:
    explicit last_frame_flow(uint32_t last_only) : last_only_(last_only) {}
    void process(const float*, const float*, const native_fx::effect_lfo_set& lfo, native_fx::shared_memory_view,
                 float* out_left, float* out_right, int32_t frames) override {
        for (size_t i = 0; i < lfo.wave.size(); ++i) {
            if ((last_only_ >> i & 1) != 0) heard.push_back(lfo.wave[i][size_t(frames - 1)]);
        }
        std::fill_n(out_left, frames, 0.0f);
        std::fill_n(out_right, frames, 0.0f);
    }
    void reset() override {}
    uint32_t lfo_last_frame_only(int32_t) const override { return last_only_; }

    std::vector<float> heard;

private:
    uint32_t last_only_;
};

// A flow that reads the last frame alone of some of its waveforms hears, with or without AVX2, the last values of
// those channels rendered whole: six channels of every shape, multiplier and start phase, from stored phases beyond
// the mask and across the accumulator's wrap, for blocks at the lowest and the highest first channel.
TEST(EffectLfo, TheLastFramesAloneOfABlockAreThoseOfEachChannelRenderedWhole) {
    std::vector<uint16_t> table(32768);
    for (size_t i = 0; i < table.size(); ++i) table[i] = uint16_t((i * 40503u) >> 3);
    const std::vector<uint16_t> other_size(100, 7);
    const std::array<uint32_t, 6> phases = {0,           (1u << 22) - 9 * 3001, 0xFFC00000u | 12345u,
                                            32767u << 5, 98304u << 5,           5};
    const std::array<uint32_t, 6> increments = {3001, 3001, 0, 40000, 1, 4000000};
    std::array<float, 32> in{}, out_left{}, out_right{};
    in[0] = 1.0f;
    for (const bool baseline : {false, true}) {
        for (const std::vector<uint16_t>* t : std::array<const std::vector<uint16_t>*, 2>{&table, &other_size}) {
            for (const int32_t first : {0, 18}) {
                for (const uint32_t last_only : {0x3Fu, 0x25u, 0x1Au}) {
                    for (uint16_t round = 0; round < 4; ++round) {
                        for (const int32_t frames : {1, 2, 7, 32}) {
                            SCOPED_TRACE(::testing::Message()
                                         << "baseline " << baseline << " table " << t->size() << " first " << first
                                         << " bits " << last_only << " round " << round << " frames " << frames);
                            lfo_bank bank{};
                            std::vector<float> whole;
                            for (uint16_t k = 0; k < 6; ++k) {
                                const auto shape = uint16_t((k + round) % 4), m = uint16_t((k + 2 * round) % 4);
                                const auto code = uint16_t(shape << 10 | m << 8 | ((5 * k + 3 * round) % 16) << 12);
                                bank.channels[size_t(first + k)] = {code, 0, phases[k], increments[k], 0};
                                if ((last_only >> k & 1) == 0) continue;
                                whole.push_back(waveform(code, phases[k], increments[k], frames, *t).back());
                            }
                            last_frame_flow flow(last_only);
                            uint32_t silent = 0;
                            native_fx::baseline_block_lanes = baseline;
                            run_flow(flow, silent, block_silence_limit, {&bank, first, {}, *t}, in.data(), in.data(),
                                     out_left.data(), out_right.data(), frames);
                            native_fx::baseline_block_lanes = false;
                            EXPECT_EQ(flow.heard, whole);
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace smu2000
