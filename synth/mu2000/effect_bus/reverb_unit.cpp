#include "synth/mu2000/effect_bus/reverb_unit.hpp"

#include <algorithm>

#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000 {
namespace {

constexpr int32_t max_frames = 32;
constexpr size_t early_words = 16384;
constexpr size_t allpass_words = 2048;
constexpr size_t line_words = 8192;

uint32_t back(uint32_t position, int32_t delay, int32_t k) {
    return position - static_cast<uint32_t>(delay) + static_cast<uint32_t>(k);
}

inline float q24(float x) {
    return native_fx::truncate_24(x);
}

inline float qmem(float x) {
    return native_fx::round_delay_word(native_fx::truncate_24(x));
}

// The shortest delay that a stage reads before it writes the same sub-block bounds the sub-block.
void bound_by(int32_t& length, int32_t delay) {
    if (delay > 0) length = std::min(length, delay);
}

}  // namespace

float reverb_q24(float x) {
    return q24(x);
}

float reverb_qmem(float x) {
    return qmem(x);
}

reverb_unit::reverb_unit()
    : early_{native_fx::aligned_buffer(early_words), native_fx::aligned_buffer(early_words)},
      diffuser_buffer_{native_fx::aligned_buffer(allpass_words), native_fx::aligned_buffer(allpass_words)} {
    for (auto& line : line_) line = native_fx::aligned_buffer(line_words);
    for (auto& buffer : output_buffer_) buffer = native_fx::aligned_buffer(allpass_words);
}

void reverb_unit::configure(const reverb_setup& setup) {
    setup_ = setup;
    int32_t s = max_frames;
    for (int32_t ch = 0; ch < 2; ++ch) {
        const auto c = size_t(ch);
        if (setup.early_feedback[c] != 0.0f) bound_by(s, setup.early_feed_delay[c]);
        bound_by(s, setup.diffuser_delay[c]);
        bound_by(s, setup.output_delay[2 * c]);
        bound_by(s, setup.output_delay[2 * c + 1]);
        for (size_t i = 0; i < reverb_lines; ++i) {
            if (setup.tank_length[i] != 0 && setup.tank_tap_gain[c][i] != 0.0f) bound_by(s, setup.tank_tap_delay[c][i]);
        }
    }
    for (int32_t length : setup.tank_length) bound_by(s, length);
    sub_block_ = s;
}

void reverb_unit::process(const float* in_left, const float* in_right, float* out_left, float* out_right, int32_t n) {
    std::array<std::array<float, max_frames>, 2> filtered;
    input_stage(in_left, 0, filtered[0].data(), n);
    input_stage(in_right, 1, filtered[1].data(), n);
    for (int32_t done = 0; done < n;) {
        const int32_t b = std::min(sub_block_, n - done);
        std::array<std::array<float, max_frames>, 2> feed, early;
        std::array<float, max_frames> tank_in;
        early_stage(0, filtered[0].data() + done, feed[0].data(), early[0].data(), b);
        early_stage(1, filtered[1].data() + done, feed[1].data(), early[1].data(), b);
        diffuser(feed[0].data(), feed[1].data(), tank_in.data(), b);
        // Both outputs tap the lines before the tank writes this sub-block.
        output_stage(0, early[0].data(), out_left + done, b);
        output_stage(1, early[1].data(), out_right + done, b);
        tank(tank_in.data(), b);
        position_ += uint32_t(b);
        done += b;
    }
}

void reverb_unit::input_stage(const float* in, int32_t ch, float* out, int32_t n) {
    const auto c = size_t(ch);
    const reverb_setup& s = setup_;
    float x1 = filter1_x_[c], y1 = filter1_y_[c], y2 = filter2_y_[c];
    for (int32_t i = 0; i < n; ++i) {
        const float x = q24(in[i] * s.input_gain[c]);
        const float y1_new = q24(s.filter1_feedback[c] * y1 + s.filter1_input[c] * x + s.filter1_previous[c] * x1);
        y2 = q24(s.filter2_feedback[c] * y2 + s.filter2_input[c] * y1_new + s.filter2_previous[c] * y1);
        x1 = x;
        y1 = y1_new;
        out[i] = y2;
    }
    filter1_x_[c] = x1;
    filter1_y_[c] = y1;
    filter2_y_[c] = y2;
}

void reverb_unit::early_stage(int32_t ch, const float* in, float* feed, float* early, int32_t b) {
    const auto c = size_t(ch);
    float* e = early_[c].data();
    const float u = setup_.early_feedback[c];
    const int32_t f = setup_.early_feed_delay[c];
    const uint32_t p = position_;
    const auto read_feed = [&] {
        for (int32_t k = 0; k < b; ++k) feed[k] = e[back(p, f, k) & early_mask];
    };
    if (u != 0.0f) {
        read_feed();
        for (int32_t k = 0; k < b; ++k) e[(p + uint32_t(k)) & early_mask] = qmem(feed[k] * u + in[k]);
    } else {
        for (int32_t k = 0; k < b; ++k) e[(p + uint32_t(k)) & early_mask] = qmem(in[k]);
        read_feed();
    }
    for (int32_t k = 0; k < b; ++k) {
        float acc = 0.0f;
        for (size_t t = 0; t < 4; ++t) {
            const float g = setup_.early_tap_gain[c][t];
            if (g != 0.0f) acc += e[back(p, setup_.early_tap_delay[c][t], k) & early_mask] * g;
        }
        early[k] = q24(acc);
    }
}

void reverb_unit::diffuser(const float* feed_left, const float* feed_right, float* tank_in, int32_t b) {
    const reverb_setup& s = setup_;
    float m1 = diffuser_x_, d1 = diffuser_y_;
    for (int32_t k = 0; k < b; ++k) {
        const float m = q24(s.diffuser_mix[0] * feed_left[k] + s.diffuser_mix[1] * feed_right[k]);
        d1 = q24(s.diffuser_input * m + s.diffuser_previous * m1 + s.diffuser_feedback * d1);
        m1 = m;
        tank_in[k] = d1;
    }
    diffuser_x_ = m1;
    diffuser_y_ = d1;
    run_allpass(diffuser_stage(0), tank_in, b);
    run_allpass(diffuser_stage(1), tank_in, b);
}

reverb_unit::allpass reverb_unit::diffuser_stage(int32_t i) {
    const auto j = size_t(i);
    return {diffuser_buffer_[j].data(),     setup_.diffuser_delay[j],       setup_.diffuser_write_delayed[j],
            setup_.diffuser_write_input[j], setup_.diffuser_out_delayed[j], setup_.diffuser_out_input[j]};
}

reverb_unit::allpass reverb_unit::output_allpass(int32_t i) {
    const auto j = size_t(i);
    return {output_buffer_[j].data(),     setup_.output_delay[j],       setup_.output_write_delayed[j],
            setup_.output_write_input[j], setup_.output_out_delayed[j], setup_.output_out_input[j]};
}

// Reads the whole sub-block's delayed samples before it writes any, so a delay shorter than the sub-block would
// read old words; the sub-block length keeps that from happening.
void reverb_unit::run_allpass(const allpass& stage, float* samples, int32_t b) const {
    std::array<float, max_frames> z;
    const uint32_t p = position_;
    for (int32_t k = 0; k < b; ++k) z[size_t(k)] = stage.buffer[back(p, stage.delay, k) & allpass_mask];
    for (int32_t k = 0; k < b; ++k) {
        const float in = samples[k];
        const float delayed = z[size_t(k)];
        stage.buffer[(p + uint32_t(k)) & allpass_mask] = qmem(stage.write_input * in + stage.write_delayed * delayed);
        samples[k] = q24(stage.out_input * in + stage.out_delayed * delayed);
    }
}

void reverb_unit::output_stage(int32_t ch, const float* early, float* out, int32_t b) {
    const auto c = size_t(ch);
    const reverb_setup& s = setup_;
    const uint32_t p = position_;
    std::array<float, max_frames> acc;
    for (int32_t k = 0; k < b; ++k) acc[size_t(k)] = early[k];
    for (size_t i = 0; i < reverb_lines; ++i) {
        const float g = s.tank_tap_gain[c][i];
        if (g == 0.0f) continue;
        const int32_t d = s.tank_tap_delay[c][i];
        const float* line = nullptr;
        int32_t delay = d;
        if (s.tank_length[i] != 0) {
            line = line_[i].data();
        } else if (d == 0 && i >= 1) {
            // A tap of a line that is off reads the line before it at the shared delay.
            line = line_[i - 1].data();
            delay = s.shared_tap_delay;
        }
        if (line == nullptr) continue;
        for (int32_t k = 0; k < b; ++k) acc[size_t(k)] += g * line[back(p, delay, k) & line_mask];
    }
    for (int32_t k = 0; k < b; ++k) acc[size_t(k)] = q24(acc[size_t(k)]);
    run_allpass(output_allpass(2 * ch), acc.data(), b);
    run_allpass(output_allpass(2 * ch + 1), acc.data(), b);
    for (int32_t k = 0; k < b; ++k) out[k] = q24(acc[size_t(k)] * s.output_gain[c]);
}

void reverb_unit::tank(const float* tank_in, int32_t b) {
    const reverb_setup& s = setup_;
    const uint32_t p = position_;
    std::array<std::array<float, max_frames>, reverb_lines> delayed{};
    for (size_t j = 0; j < reverb_lines; ++j) {
        if (s.tank_length[j] == 0) continue;
        const float* line = line_[j].data();
        for (int32_t k = 0; k < b; ++k) delayed[j][size_t(k)] = line[back(p, s.tank_length[j], k) & line_mask];
    }
    for (int32_t k = 0; k < b; ++k) {
        for (size_t j = 0; j < reverb_lines; ++j) {
            const float o = delayed[j][size_t(k)];
            const float y = q24(s.tank_feedback[j] * tank_filtered_[j] + s.tank_damp_delayed[j] * o +
                                s.tank_damp_previous[j] * tank_previous_[j]);
            tank_previous_[j] = o;
            tank_filtered_[j] = y;
            if (s.tank_length[j] != 0) {
                line_[j][(p + uint32_t(k)) & line_mask] = qmem(s.tank_input_gain[j] * tank_in[k] + y);
            }
        }
    }
}

}  // namespace smu2000
