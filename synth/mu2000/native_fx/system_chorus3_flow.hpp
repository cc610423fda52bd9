#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/filter_chain.hpp"

namespace smu2000::native_fx {

struct system_chorus3_params {
    std::array<float, 2> input_gain{};  // left, right
    std::array<float, 2> stage_a_b1{}, stage_a_a1{}, stage_a_b0{};
    std::array<float, 2> stage_c_b1{}, stage_c_a1{}, stage_c_b0{};
    std::array<int32_t, 4> tap_delay{};
    std::array<int32_t, 4> tap_memory{};  // 0 reads the left memory, else the right
    std::array<float, 4> tap_depth{};     // in samples; 0 leaves the tap unmodulated
    float left_to_memory_left = 0;
    float right_to_memory_left = 0;
    float right_to_memory_right = 0;
    std::array<float, 4> tap_feedback{};  // taps 0 and 1 into the left memory, 2 and 3 into the right
    std::array<float, 4> tap_out_gain{};  // taps 0 and 1 to the left output, 2 and 3 to the right
    std::array<float, 2> wet_gain{};
};

// The four-tap chorus core: two 4096-word delay memories with feedback behind a filter chain per input. Tap i is
// modulated by wave[i].
class system_chorus3_flow {
public:
    static constexpr process_form form = process_form::split;
    static constexpr uint32_t memory_words = 4096;
    static constexpr uint32_t memory_mask = memory_words - 1;

    system_chorus3_flow();

    static void convert(const system_block_context& context, system_chorus3_params& params, effect_type_words& words);
    void take_params(const system_chorus3_params& params);
    // One sub-block of at most block_size() frames.
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset();
    int32_t block_size() const { return block_size_; }

private:
    void read_chorus_tap(size_t tap, const float* wave, float* out, int32_t frames);
    const aligned_buffer& memory_of(size_t tap) const { return tap_memory_[tap] ? memory_right_ : memory_left_; }

    aligned_buffer memory_left_;
    aligned_buffer memory_right_;
    uint32_t write_pos_ = 0;
    filter_chain chain_left_;
    filter_chain chain_right_;
    std::array<float, 2> input_gain_{};
    std::array<int32_t, 4> tap_delay_{};
    std::array<uint8_t, 4> tap_memory_{};
    std::array<float, 4> tap_depth_{};
    float left_to_memory_left_ = 0;
    float right_to_memory_left_ = 0;
    float right_to_memory_right_ = 0;
    std::array<float, 4> tap_feedback_{};
    std::array<bool, 4> tap_feeds_back_{};
    std::array<float, 4> tap_out_gain_{};
    std::array<float, 2> dry_gain_{};
    std::array<float, 2> wet_gain_{};
    int32_t block_size_ = max_block_frames;
    float tap3_delay_sample_ = 0;
};

}  // namespace smu2000::native_fx
