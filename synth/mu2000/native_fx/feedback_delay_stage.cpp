#include "synth/mu2000/native_fx/feedback_delay_stage.hpp"

#include <algorithm>

#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/stereo_lanes.hpp"

namespace smu2000::native_fx {
namespace {

uint32_t usable_delay(int32_t d) {
    return static_cast<uint32_t>(std::clamp(d, 1, feedback_delay_memory::longest_delay));
}

void dry_only(const feedback_delay_settings& s, const float* in_left, const float* in_right, float* out_left,
              float* out_right, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
        out_left[i] = truncate_24(s.dry_left * in_left[i]);
        out_right[i] = truncate_24(s.dry_right * in_right[i]);
    }
}

// The taps from positions p - dl and p - dr on and the dry signal. Where neither tap's run wraps around the memory,
// four frames at a time: the frames are independent, and each lane rounds as the frame alone does.
void read_taps(const float* memory, uint32_t p, uint32_t dl, uint32_t dr, const feedback_delay_settings& s,
               const float* in_left, const float* in_right, float* out_left, float* out_right, int32_t frames) {
    constexpr uint32_t mask = feedback_delay_memory::mask;
    const float tap_left = s.tap_level_left * s.tap_gain_left;
    const float tap_right = s.tap_level_right * s.tap_gain_right;
    const uint32_t left = (p - dl) & mask, right = (p - dr) & mask;
    int32_t i = 0;
    if (left + uint32_t(frames) <= feedback_delay_memory::size &&
        right + uint32_t(frames) <= feedback_delay_memory::size) {
        const __m128 tl = _mm_set1_ps(tap_left), tr = _mm_set1_ps(tap_right);
        const __m128 dry_left = _mm_set1_ps(s.dry_left), dry_right = _mm_set1_ps(s.dry_right);
        for (; i + 4 <= frames; i += 4) {
            const __m128 l = _mm_loadu_ps(memory + left + i) * tl + _mm_loadu_ps(in_left + i) * dry_left;
            const __m128 r = _mm_loadu_ps(memory + right + i) * tr + _mm_loadu_ps(in_right + i) * dry_right;
            _mm_storeu_ps(out_left + i, truncate_24(l));
            _mm_storeu_ps(out_right + i, truncate_24(r));
        }
    }
    for (; i < frames; ++i) {
        const float tl = memory[(p - dl + uint32_t(i)) & mask];
        const float tr = memory[(p - dr + uint32_t(i)) & mask];
        out_left[i] = truncate_24(tl * tap_left + in_left[i] * s.dry_left);
        out_right[i] = truncate_24(tr * tap_right + in_right[i] * s.dry_right);
    }
}

}  // namespace

void feedback_delay_memory::reset() {
    samples.zero();
    write_count = 0;
    filter_x1 = filter_y1 = 0.0f;
}

void feedback_delay_stage(feedback_delay_memory& m, const feedback_delay_settings& s, const float* in_left,
                          const float* in_right, float* out_left, float* out_right, int32_t frames) {
    if (s.feedback_delay < 1 && s.left_delay < 1 && s.right_delay < 1) {
        dry_only(s, in_left, in_right, out_left, out_right, frames);
        m.write_count += static_cast<uint32_t>(frames);
        return;
    }
    const uint32_t df = usable_delay(s.feedback_delay);
    const uint32_t dl = usable_delay(s.left_delay);
    const uint32_t dr = usable_delay(s.right_delay);
    const first_order_stage& f = s.feedback_filter;
    float* memory = m.samples.data();
    constexpr uint32_t mask = feedback_delay_memory::mask;
    const uint32_t p = m.write_count;
    // Every read is at least one sample behind the write, so each word is final when it is read.
    float x1 = m.filter_x1, y1 = m.filter_y1;
    const auto write = [&](int32_t i, float repeat) {
        y1 = truncate_24_serial((f.b0 * repeat + f.b1 * x1) + f.a1 * y1);
        x1 = repeat;
        const float v = truncate_24_serial((s.send_right * in_right[i] + s.feedback * y1) + s.send_left * in_left[i]);
        const float word = round_delay_word(v);
        memory[(p + uint32_t(i)) & mask] = word;
        return word;
    };
    if (df == 1) {
        // The repeat is the word just written: kept in a register, it need not wait for the store.
        float repeat = memory[(p - 1) & mask];
        for (int32_t i = 0; i < frames; ++i) repeat = write(i, repeat);
    } else {
        for (int32_t i = 0; i < frames; ++i) write(i, memory[(p - df + uint32_t(i)) & mask]);
    }
    m.filter_x1 = x1;
    m.filter_y1 = y1;
    read_taps(memory, p, dl, dr, s, in_left, in_right, out_left, out_right, frames);
    m.write_count += static_cast<uint32_t>(frames);
}

}  // namespace smu2000::native_fx
