#include "synth/mu2000/native_fx/wah_stage.hpp"

#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {

void wah_stage(const std::array<float, 7>& g, const std::array<float, 5>& w, const float* input, float* output,
               int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        float a = truncate_24(input[k] * g[0]);
        a = truncate_24(a * g[1]);
        a = truncate_24(a * g[2]);
        float acc = a * w[0];
        for (size_t j = 1; j < w.size(); ++j) {
            a = truncate_24(a * g[j + 2]);
            acc = a * w[j] + acc;
        }
        output[k] = truncate_24(acc);
    }
}

}  // namespace smu2000::native_fx
