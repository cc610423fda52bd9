#include "synth/mu2000/native_fx/chorus_core.hpp"

#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {

chorus_core::chorus_core() : memory_left_(memory_words), memory_right_(memory_words) {}

void chorus_core::apply_settings(const std::array<int32_t, 4>& tap_memory_setting) {
    tap_memory = {0, 0, uint8_t(tap_memory_setting[2] != 0), uint8_t(tap_memory_setting[3] != 0)};
    block_size_ = max_block_frames;
    for (size_t tap = 0; tap < 4; ++tap) {
        tap_feeds_back_[tap] = tap_feedback[tap] != 0.0f;
        if (tap_feeds_back_[tap] && tap_delay[tap] < block_size_) block_size_ = tap_delay[tap];
    }
    block_size_ = std::max(block_size_, 1);
}

void chorus_core::reset() {
    memory_left_.zero();
    memory_right_.zero();
    write_pos_ = 0;
    for (filter_chain& c : chain) c.clear_history();
    tap3_delay_sample_ = 0.0f;
}

void chorus_core::read_tap(size_t tap, const float* control, float* out, int32_t frames) const {
    const aligned_buffer& m = tap_memory[tap] ? memory_right_ : memory_left_;
    const uint32_t start = write_pos_ - static_cast<uint32_t>(tap_delay[tap]);
    const float depth = tap_depth[tap];
    if (depth == 0.0f) {
        for (int32_t j = 0; j < frames; ++j) out[j] = m[(start + uint32_t(j)) & memory_mask];
        return;
    }
    for (int32_t j = 0; j < frames; ++j) {
        const float f = control[j] * depth;
        const int32_t k = saturating_int32(f);
        const uint32_t p = start + uint32_t(j) - static_cast<uint32_t>(k);
        const float newer = m[p & memory_mask];
        const float older = m[(p - 1) & memory_mask];
        out[j] = truncate_24((older - newer) * (f - static_cast<float>(k)) + newer);
    }
}

void chorus_core::run(const float* in_left, const float* in_right, const std::array<const float*, 4>& control,
                      float* out_left, float* out_right, int32_t frames, bool delay_tap3) {
    float fl[max_block_frames];
    float fr[max_block_frames];
    float taps[4][max_block_frames] = {};
    run_filter_chain_pair(chain, input_gain, in_left, in_right, fl, fr, frames);
    auto read = [&](size_t tap) {
        read_tap(tap, control[tap], taps[tap], frames);
        if (tap != 3 || !delay_tap3) return;
        float* t = taps[3];
        const float last = t[frames - 1];
        for (int32_t j = frames - 1; j > 0; --j) t[j] = t[j - 1];
        t[0] = tap3_delay_sample_;
        tap3_delay_sample_ = last;
    };
    for (size_t tap = 0; tap < 4; ++tap) {
        if (tap_feeds_back_[tap]) read(tap);
    }
    for (int32_t j = 0; j < frames; ++j) {
        const float wl = ((fl[j] * left_to_memory_left + fr[j] * right_to_memory_left) + taps[0][j] * tap_feedback[0]) +
                         taps[1][j] * tap_feedback[1];
        const float wr = (fr[j] * right_to_memory_right + taps[2][j] * tap_feedback[2]) + taps[3][j] * tap_feedback[3];
        const uint32_t at = (write_pos_ + uint32_t(j)) & memory_mask;
        memory_left_[at] = round_delay_word(truncate_24(wl));
        memory_right_[at] = round_delay_word(truncate_24(wr));
    }
    for (size_t tap = 0; tap < 4; ++tap) {
        if (!tap_feeds_back_[tap]) read(tap);
    }
    for (int32_t j = 0; j < frames; ++j) {
        out_left[j] = truncate_24(fl[j] * dry_gain[0] +
                                  (taps[0][j] * tap_out_gain[0] + taps[1][j] * tap_out_gain[1]) * wet_gain[0]);
        out_right[j] = truncate_24(fr[j] * dry_gain[1] +
                                   (taps[2][j] * tap_out_gain[2] + taps[3][j] * tap_out_gain[3]) * wet_gain[1]);
    }
    write_pos_ += static_cast<uint32_t>(frames);
}

}  // namespace smu2000::native_fx
