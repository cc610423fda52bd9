#include "synth/mu2000/native_fx/wah_stage.hpp"

#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {
namespace {

// The settings come by value: as far as the compiler knows the output might overlap them, which would keep the loop
// from vectorising.
template <class Steps>
void run_wah_stage(const std::array<float, 7> g, const std::array<float, 5> w, const float* input, float* output,
                   int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        float a = Steps::truncate(input[k] * g[0]);
        a = Steps::truncate(a * g[1]);
        a = Steps::truncate(a * g[2]);
        float acc = a * w[0];
        for (size_t j = 1; j < w.size(); ++j) {
            a = Steps::truncate(a * g[j + 2]);
            acc = a * w[j] + acc;
        }
        output[k] = Steps::truncate(acc);
    }
}

}  // namespace

void wah_stage(const std::array<float, 7>& stage_gains, const std::array<float, 5>& tap_weights, const float* input,
               float* output, int32_t n) {
    if (n < packed_min_frames) {
        run_wah_stage<plain_steps>(stage_gains, tap_weights, input, output, n);
    } else {
        run_wah_stage<packed_steps>(stage_gains, tap_weights, input, output, n);
    }
}

}  // namespace smu2000::native_fx
