/*
 * Checks how the flow templates cut a process call and pass on configuration, using a probe in
 * place of a real effect. The probe makes no sound: it notes the channel, offsets and frame count
 * of each call it gets, and its converters leave marks in the type words. A small runner
 * configures a probe flow with a block size, processes one call and returns the recorded list,
 * which the tests compare with the expected cuts.
 */
#include <gtest/gtest.h>

#include <vector>

#include "synth/mu2000/native_fx/effect_flow.hpp"

namespace smu2000::native_fx {
namespace {

// Offsets are in samples from the start of the buffers given to the flow, so they show how far the
// template moved each pointer.
struct recorded_call {
    int32_t channel;  // -1 for a stereo call
    ptrdiff_t in_offset;
    ptrdiff_t out_offset;
    ptrdiff_t wave_offset;
    int32_t frames;
};

// The zero defaults matter: the converters take a block size and marker of 0 as the sign of fresh
// params.
struct probe_params {
    int32_t block_size = 0;
    int32_t marker = 0;
};

// A family that records how the template cuts its calls.
template <process_form Form>
class probe_flow {
public:
    static constexpr process_form form = Form;
    // The base pointers are static, one set per process form, and must be set before process,
    // since the offsets are measured from them.
    static inline const float* input_base = nullptr;
    static inline float* output_base = nullptr;
    static inline const float* wave_base = nullptr;
    static inline int32_t zeroed_params_seen = 0;

    // Looks at the params before filling them. Were the previous values handed in again, the
    // counter would not rise on a second configure with non-zero parameters.
    static void convert(const effect_block_context& context, probe_params& params, effect_type_words& words) {
        if (params.block_size == 0 && params.marker == 0) ++zeroed_params_seen;
        params.block_size = context.param[0];
        params.marker = context.param[1];
        words.lfo_word[0] = 0x1234;
    }
    static void convert(const system_block_context& context, probe_params& params, effect_type_words& words) {
        if (params.block_size == 0 && params.marker == 0) ++zeroed_params_seen;
        params.block_size = context.param[0];
        // A different word from the other overload, so a test can tell which converter ran.
        words.lfo_word[0] = 0x4321;
    }
    void take_params(const probe_params& params) { params_ = params; }
    // Returned as it came in, without limits, so values such as 0 and 40 reach the template and
    // its own limits are what is tested.
    int32_t block_size() const { return params_.block_size; }
    void process(const float* in_left, const float*, const effect_lfo_set& lfo, shared_memory_view, float* out_left,
                 float*, int32_t frames) {
        // Wave 3 is the one wave measured; the runner points all waves at the same buffer.
        calls.push_back({-1, in_left - input_base, out_left - output_base, lfo.wave[3] - wave_base, frames});
    }
    void process_channel(int32_t channel, const float* in, const effect_lfo_set&, shared_memory_view, float* out,
                         int32_t frames) {
        // No wave offset is measured in this form, so the 0 says nothing about the waves.
        calls.push_back({channel, in - input_base, out - output_base, 0, frames});
    }
    void reset() { resets++; }

    probe_params params_{};
    std::vector<recorded_call> calls;
    int32_t resets = 0;
};

template <process_form Form>
struct probe_run {
    // The buffers hold 64 samples, more than the 32 frames of the longest call in these tests.
    std::vector<float> in = std::vector<float>(64);
    std::vector<float> out = std::vector<float>(64);
    std::vector<float> wave = std::vector<float>(64);

    // Each run uses a new flow, so the list holds the calls of this run alone, and it is returned
    // as a copy because the flow ends here. Both channels share one buffer, which works because
    // the probe neither reads nor writes samples.
    std::vector<recorded_call> run(int32_t block_size, int32_t frames) {
        effect_flow_of<probe_flow<Form>, probe_params> flow;
        effect_block_context context;
        context.param[0] = static_cast<uint16_t>(block_size);
        effect_type_words words;
        flow.configure(context, words);
        probe_flow<Form>::input_base = in.data();
        probe_flow<Form>::output_base = out.data();
        probe_flow<Form>::wave_base = wave.data();
        effect_lfo_set lfo;
        for (auto& w : lfo.wave) w = wave.data();
        flow.process(in.data(), in.data(), lfo, {}, out.data(), out.data(), frames);
        return flow.state().calls;
    }
};

// 32 frames in blocks of 5 make six calls of 5 and one of 2, starting at 0, 5, 10 and so on up to
// 30. Input, output and wave must all move by the same amount.
TEST(FlowInterface, SplitFormCutsCallsIntoBlockSizeSubBlocksWithAdvancedWaveforms) {
    const std::vector<recorded_call> calls = probe_run<process_form::split>().run(5, 32);
    ASSERT_EQ(calls.size(), 7u);
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        const auto start = static_cast<ptrdiff_t>(5 * i);
        EXPECT_EQ(calls[i].frames, i < 6 ? 5 : 2);
        EXPECT_EQ(calls[i].in_offset, start);
        EXPECT_EQ(calls[i].out_offset, start);
        EXPECT_EQ(calls[i].wave_offset, start);
    }
}

TEST(FlowInterface, SplitFormKeepsSubBlocksBetweenOneAndThirtyTwoFrames) {
    struct split_case {
        int32_t block_size, frames;
        std::vector<int32_t> sizes;
    };
    // A block size of 0 is raised to 1 and 40 is lowered to 32. 20 frames in blocks of 7 leave a
    // last call of 6, and a call without frames must not reach the probe at all.
    const split_case cases[] = {
        {1, 3, {1, 1, 1}}, {0, 2, {1, 1}}, {32, 32, {32}}, {40, 32, {32}}, {7, 20, {7, 7, 6}}, {9, 0, {}},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "block " << c.block_size << ", frames " << c.frames);
        std::vector<int32_t> sizes;
        for (const recorded_call& call : probe_run<process_form::split>().run(c.block_size, c.frames)) {
            sizes.push_back(call.frames);
        }
        EXPECT_EQ(sizes, c.sizes);
    }
}

// The block size of 5 must have no effect in these forms. A 32-frame call just fits one 32-frame
// block, and the per-channel form makes one call for channel 0, then one for channel 1, each with
// all 17 frames.
TEST(FlowInterface, OtherFormsPassOrSplitTheWholeCall) {
    {
        SCOPED_TRACE("forward");
        const auto calls = probe_run<process_form::forward>().run(5, 32);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].frames, 32);
    }
    {
        SCOPED_TRACE("split 32");
        const auto calls = probe_run<process_form::split_32>().run(5, 32);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].frames, 32);
    }
    {
        SCOPED_TRACE("per channel");
        const auto calls = probe_run<process_form::per_channel>().run(5, 17);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].channel, 0);
        EXPECT_EQ(calls[1].channel, 1);
        EXPECT_EQ(calls[1].frames, 17);
    }
    {
        SCOPED_TRACE("no frames");
        EXPECT_TRUE(probe_run<process_form::forward>().run(5, 0).empty());
    }
}

TEST(FlowInterface, ConfigureHandsTheConverterZeroedParamsAndKeepsItsWords) {
    effect_flow_of<probe_flow<process_form::forward>, probe_params> flow;
    effect_block_context context;
    context.param = {3, 99};
    effect_type_words words;
    // The counter is static and other tests with the same form raise it too, so only the
    // difference counts.
    const int32_t before = probe_flow<process_form::forward>::zeroed_params_seen;
    flow.configure(context, words);
    // The second call is the real check: the flow already holds 3 and 99 by then, and the
    // converter must still see zeros.
    flow.configure(context, words);
    EXPECT_EQ(probe_flow<process_form::forward>::zeroed_params_seen, before + 2);
    EXPECT_EQ(flow.state().params_.marker, 99);
    EXPECT_EQ(words.lfo_word[0], 0x1234);

    // A variation flow ignores the system block's configure, and a system flow the variation one.
    effect_type_words untouched;
    // The same words go through the two calls that must be ignored and then the one that must act,
    // so the final 0x4321 can come only from the system converter.
    flow.configure_system(system_block_context{}, untouched);
    EXPECT_EQ(untouched.lfo_word[0], 0);
    system_flow_of<probe_flow<process_form::forward>, probe_params> system;
    system.configure(context, untouched);
    EXPECT_EQ(untouched.lfo_word[0], 0);
    system.configure_system(system_block_context{}, untouched);
    EXPECT_EQ(untouched.lfo_word[0], 0x4321);
    system.reset();
    EXPECT_EQ(system.state().resets, 1);
}

}  // namespace
}  // namespace smu2000::native_fx
