#include "synth/mu2000/effect_bus/flow_runner.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace smu2000 {
namespace {

constexpr size_t quarter_wave = 32768;
constexpr uint32_t cycle = 131072;  // 17 bits: one waveform cycle

// Start phases in 2^-17 cycles: 0, 30, 45, 60, 90 ... 330 degrees, fractions cut off.
constexpr std::array<uint32_t, 16> phase_offsets = {0,     10922, 16384, 21845, 32768, 43690,  49152,  54613,
                                                    65536, 76458, 81920, 87381, 98304, 109226, 114688, 120149};

uint32_t quarter(std::span<const uint16_t> table, uint32_t i) {
    return table.size() == quarter_wave ? table[i] : 32768u;
}

uint32_t sine(std::span<const uint16_t> table, uint32_t x) {
    if (x < 32768) return quarter(table, x);
    if (x < 65536) return quarter(table, 65535 - x);
    if (x < 98304) return 65535 - quarter(table, x - 65536);
    return 65535 - quarter(table, 131071 - x);
}

struct sine_shape {
    std::span<const uint16_t> table;
    uint32_t operator()(uint32_t pos) const { return sine(table, pos % cycle); }
};

// Starts at mid level, rising.
struct triangle_shape {
    uint32_t operator()(uint32_t pos) const {
        const uint32_t t = pos + 32768;
        const uint32_t e = t % cycle;
        return (t & 0x10000) == 0 ? e : 131071 - e;
    }
};

struct rising_shape {
    uint32_t operator()(uint32_t pos) const { return (pos % cycle) >> 1; }
};

struct falling_shape {
    uint32_t operator()(uint32_t pos) const { return 65535 - ((pos % cycle) >> 1); }
};

// The start phase is added after the multiplication, so it stays a fixed angle.
template <class Shape>
void render_shape(const Shape& shape, uint32_t phase, uint32_t increment, uint32_t multiplier, uint32_t offset,
                  int32_t frames, float* out) {
    for (int32_t k = 0; k < frames; ++k) {
        out[k] = float(shape(((phase >> 5) << multiplier) + offset)) * (1.0f / 65536.0f);
        phase = (phase + increment) & lfo_phase_mask;
    }
}

}  // namespace

void render_effect_lfo(const lfo_bank& bank, int32_t channel, int32_t frames, std::span<const uint16_t> quarter_sine,
                       float* out) {
    const lfo_bank::channel& c = bank.channels[size_t(channel)];
    const uint32_t code = c.live_word;
    const uint32_t multiplier = (code >> 8) & 3;
    const uint32_t offset = phase_offsets[code >> 12];
    switch ((code >> 10) & 3) {
        case 0:
            return render_shape(sine_shape{quarter_sine}, c.phase, c.increment, multiplier, offset, frames, out);
        case 1:
            return render_shape(triangle_shape{}, c.phase, c.increment, multiplier, offset, frames, out);
        case 2:
            return render_shape(rising_shape{}, c.phase, c.increment, multiplier, offset, frames, out);
        default:
            return render_shape(falling_shape{}, c.phase, c.increment, multiplier, offset, frames, out);
    }
}

bool exactly_silent(const float* samples, int32_t frames) {
    return std::all_of(samples, samples + frames, [](float x) { return x == 0.0f; });
}

bool below_lsb(const float* samples, int32_t frames) {
    return std::all_of(samples, samples + frames, [](float x) { return std::fabs(x) < 0x1p-23f; });
}

void process_flow(native_fx::effect_flow& flow, const flow_place& place, const float* in_left, const float* in_right,
                  float* out_left, float* out_right, int32_t frames) {
    alignas(32) std::array<std::array<float, native_fx::max_block_frames>, 6> waves;
    native_fx::effect_lfo_set lfo;
    if (flow.reads_lfo()) {
        for (size_t i = 0; i < waves.size(); ++i) {
            render_effect_lfo(*place.bank, place.first_channel + int32_t(i), frames, place.quarter_sine,
                              waves[i].data());
            lfo.wave[i] = waves[i].data();
        }
    }
    flow.process(in_left, in_right, lfo, place.memory, out_left, out_right, frames);
}

void count_silence(uint32_t& silent_samples, bool input_silent, const float* out_left, const float* out_right,
                   int32_t frames) {
    if (input_silent && below_lsb(out_left, frames) && below_lsb(out_right, frames)) {
        silent_samples += uint32_t(frames);
    } else {
        silent_samples = 0;
    }
}

void run_flow(native_fx::effect_flow& flow, uint32_t& silent_samples, uint32_t silence_limit, const flow_place& place,
              const float* in_left, const float* in_right, float* out_left, float* out_right, int32_t frames) {
    const bool silent = exactly_silent(in_left, frames) && exactly_silent(in_right, frames);
    if (flow_skipped(silent, silent_samples, silence_limit)) {
        std::fill_n(out_left, frames, 0.0f);
        std::fill_n(out_right, frames, 0.0f);
        return;
    }
    process_flow(flow, place, in_left, in_right, out_left, out_right, frames);
    count_silence(silent_samples, silent, out_left, out_right, frames);
}

}  // namespace smu2000
