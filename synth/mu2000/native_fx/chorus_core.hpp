#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/filter_chain.hpp"

namespace smu2000::native_fx {

// The four-tap chorus of the system chorus 3 and the chorus 3 variation: a filter chain per input, two 4096-word
// memories with feedback from the taps (taps 0 and 1 into the left memory, 2 and 3 into the right) and the taps
// mixed into the outputs. Taps that feed back are read before the sub-block's write, the others after it.
class chorus_core {
public:
    static constexpr uint32_t memory_words = 4096;
    static constexpr uint32_t memory_mask = memory_words - 1;

    chorus_core();

    // The settings a flow takes from its params; apply_settings derives the rest.
    std::array<filter_chain, 2> chain{};
    std::array<float, 2> input_gain{};
    std::array<int32_t, 4> tap_delay{};
    std::array<uint8_t, 4> tap_memory{};  // 0 reads the left memory, else the right
    std::array<float, 4> tap_depth{};     // in samples; exactly 0 leaves the tap unmodulated
    float left_to_memory_left = 0;
    float right_to_memory_left = 0;
    float right_to_memory_right = 0;
    std::array<float, 4> tap_feedback{};
    std::array<float, 4> tap_out_gain{};
    std::array<float, 2> dry_gain{};
    std::array<float, 2> wet_gain{};

    // Taps 0 and 1 always read the left memory; the sub-block is no longer than the shortest tap that feeds back.
    void apply_settings(const std::array<int32_t, 4>& tap_memory_setting);
    int32_t block_size() const { return block_size_; }

    // One sub-block of at most block_size() frames; control[i] modulates tap i. With delay_tap3 tap 3 reaches the
    // output one sample late.
    void run(const float* in_left, const float* in_right, const std::array<const float*, 4>& control, float* out_left,
             float* out_right, int32_t frames, bool delay_tap3);
    void reset();

private:
    void read_tap(size_t tap, const float* control, float* out, int32_t frames) const;
    void write_memories(const float* fl, const float* fr, const float (*taps)[max_block_frames], int32_t frames);
    void mix_outputs(const float* fl, const float* fr, const float (*taps)[max_block_frames], float* out_left,
                     float* out_right, int32_t frames) const;

    aligned_buffer memory_left_;
    aligned_buffer memory_right_;
    uint32_t write_pos_ = 0;
    std::array<bool, 4> tap_feeds_back_{};
    int32_t block_size_ = max_block_frames;
    float tap3_delay_sample_ = 0;
};

}  // namespace smu2000::native_fx
