#include "machine/sound/opm_resampler.hpp"

#include <algorithm>
#include <cmath>

#include "machine/sample_rate/src_design.hpp"
#include "machine/sample_rate/src_escape.hpp"

namespace tavro {

bool OpmResampler::design(char (&error)[160]) {
    SrcTable table;
    const bool designed = src_run_setup(error, [&] { src_design(table, static_cast<double>(kUp) / kDown); });
    if (!designed) {
        taps_ = 0;
        rows_.clear();
        clear();
        return false;
    }
    taps_ = table.taps;
    rows_.assign(static_cast<size_t>(kDown) * taps_, 0.0f);
    // Output phase i lies i / 96 of an input frame after the newest one: between table rows l and l + 1.
    for (int32_t i = 0; i < kDown; ++i) {
        const double h = static_cast<double>(i) / kDown * kSrcPhases;
        const int32_t l = std::min(static_cast<int32_t>(std::floor(h)), kSrcPhases - 1);
        const float blend = static_cast<float>(h - l);
        const float* lower = table.row(l);
        const float* upper = table.row(l + 1);
        float* row = rows_.data() + static_cast<size_t>(i) * taps_;
        for (int32_t j = 0; j < taps_; ++j) row[j] = lower[j] + (upper[j] - lower[j]) * blend;
    }
    clear();
    return true;
}

void OpmResampler::clear() {
    left_.assign(2 * static_cast<size_t>(taps_), 0.0f);
    right_.assign(2 * static_cast<size_t>(taps_), 0.0f);
    writePosition_ = 0;
    inputFrames_ = 0;
    neededFrame_ = 0;
    phase_ = 0;
}

void OpmResampler::push(float left, float right) {
    ++inputFrames_;
    if (taps_ == 0) return;
    writePosition_ = writePosition_ == 0 ? taps_ - 1 : writePosition_ - 1;
    const auto at = static_cast<size_t>(writePosition_);
    left_[at] = left_[at + static_cast<size_t>(taps_)] = left;
    right_[at] = right_[at + static_cast<size_t>(taps_)] = right;
}

OpmResampler::Frame OpmResampler::output() {
    Frame frame{0.0f, 0.0f};
    if (taps_ != 0) {
        const float* row = rows_.data() + static_cast<size_t>(phase_) * taps_;
        const float* left = left_.data() + writePosition_;
        const float* right = right_.data() + writePosition_;
        for (int32_t j = 0; j < taps_; ++j) {
            frame.left += row[j] * left[j];
            frame.right += row[j] * right[j];
        }
    }
    phase_ += kUp;
    neededFrame_ += static_cast<uint64_t>(phase_ / kDown);
    phase_ %= kDown;
    return frame;
}

}  // namespace tavro
