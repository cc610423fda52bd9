#include "synth/mu2000/engine/output_resampler.hpp"

#include <cmath>
#include <numbers>
#include <vector>

namespace smu2000 {
namespace {

constexpr int32_t prototype_taps = resampler_phases * resampler_taps;
constexpr double cutoff_hz = 19000.0;
constexpr double upsampled_rate = 160.0 * 44100.0;

// A 19 kHz low-pass at the upsampled rate, Hamming-windowed; its centre lies between two taps.
std::vector<float> prototype_filter() {
    std::vector<float> h(prototype_taps);
    const double w = 2.0 * std::numbers::pi * cutoff_hz / upsampled_rate;
    for (int32_t n = 0; n < prototype_taps; ++n) {
        const double x = n - (prototype_taps - 1) / 2.0;
        const double window = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * n / (prototype_taps - 1));
        h[size_t(n)] = static_cast<float>(std::sin(w * x) / (std::numbers::pi * x) * window);
    }
    return h;
}

int16_t to_output_sample(float out) {
    const float y = out * 32767.0f;
    if (y >= 32767.0f) return 32767;
    if (y <= -32768.0f) return -32768;
    if (std::isnan(y)) return 0;
    return static_cast<int16_t>(std::nearbyint(y));
}

}  // namespace

// Both channels in one pass; each sum runs in one accumulator from tap 0 (the newest frame) on.
void mu2000_resampler::filter(int16_t* out) const {
    const auto& c = coefficients[size_t(phase)];
    const float* left = left_history.data() + write_index + resampler_taps;
    const float* right = right_history.data() + write_index + resampler_taps;
    float sum_left = 0.0f;
    float sum_right = 0.0f;
    for (int32_t k = 0; k < resampler_taps; ++k) {
        sum_left += c[size_t(k)] * left[-k];
        sum_right += c[size_t(k)] * right[-k];
    }
    out[0] = to_output_sample(sum_left);
    out[1] = to_output_sample(sum_right);
}

void mu2000_resampler_init(mu2000_resampler& resampler) {
    const std::vector<float> h = prototype_filter();
    for (int32_t p = 0; p < resampler_phases; ++p) {
        double sum = 0.0;
        for (int32_t k = 0; k < resampler_taps; ++k) sum += h[size_t(p + resampler_phases * k)];
        for (int32_t k = 0; k < resampler_taps; ++k) {
            resampler.coefficients[size_t(p)][size_t(k)] =
                static_cast<float>(double(h[size_t(p + resampler_phases * k)]) / sum);
        }
    }
    resampler.left_history.fill(0.0f);
    resampler.right_history.fill(0.0f);
    resampler.write_index = 0;
    resampler.phase = 0;
    resampler.pending = 1;
}

}  // namespace smu2000
