#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"

namespace smu2000::native_fx {

// Left and right values of a per-channel coefficient.
using stereo_value = std::array<float, 2>;

struct system_chorus_params {
    stereo_value input_gain{};
    stereo_value stage1_b1{}, stage1_a1{}, stage1_b0{};
    stereo_value stage2_b1{}, stage2_a1{}, stage2_b0{};
    float send_a_left = 0;
    float send_a_right = 0;
    float feedback_a = 0;
    float send_b_right = 0;
    float feedback_b = 0;
    std::array<float, 4> depth{};  // in samples
    int32_t stereo = 0;            // memory B in use
    std::array<int32_t, 4> tap_delay{};
    float out_l_tap0 = 0, out_l_tap1 = 0, out_l_tap2 = 0;
    float out_r_tap3 = 0, out_r_tap2 = 0, out_r_tap1 = 0;
};
static_assert(sizeof(system_chorus_params) == 34 * 4);

// The chorus block's chorus and flanger: two 16384-word memories, four modulated taps, feedback from tap 0 into
// memory A and from tap 3 into memory B, and a two-stage input filter per channel. There is no dry path.
class system_chorus_flow final : public effect_flow {
public:
    static constexpr uint32_t memory_words = 16384;
    static constexpr uint32_t memory_mask = memory_words - 1;

    system_chorus_flow();

    static void convert(const system_block_context& context, system_chorus_params& params, effect_type_words& words);

    void configure_system(const system_block_context& context, effect_type_words& words) override;
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                 shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames) override;
    void reset() override;
    // Its taps read the first four waveforms.
    int32_t lfo_waves() const override { return 4; }

    int32_t block_size() const { return block_size_; }
    bool writes_first() const { return write_first_; }

private:
    struct input_filter {
        float a = 0, b = 0, c = 0;  // the previous sample's scaled input and stage outputs
    };

    void take_params(const system_chorus_params& params);
    void run_block(const float* in_left, const float* in_right, const effect_lfo_set& lfo, float* out_left,
                   float* out_right, int32_t frames);
    float filter_input(input_filter& state, size_t ch, float x) const;
    void write_sub_block(const float* sum_a, const float* sum_b, const float* tap0, const float* tap3_delayed,
                         int32_t start, int32_t frames);
    void read_taps(const effect_lfo_set& lfo, float (*taps)[max_block_frames + 1], int32_t start, int32_t frames);

    system_chorus_params params_{};
    bool stereo_ = false;
    bool tap0_on_ = true;  // taps 0 and 3 always count for the block size
    bool tap3_on_ = true;
    bool tap1_on_ = false;
    bool tap2_on_ = false;
    bool write_first_ = false;
    int32_t block_size_ = max_block_frames;
    uint32_t write_position_ = 0;
    float last_tap3_ = 0;
    std::array<input_filter, 2> filter_{};
    aligned_buffer memory_a_;
    aligned_buffer memory_b_;
};

}  // namespace smu2000::native_fx
