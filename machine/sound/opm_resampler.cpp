/*
 * Computes each output frame as a dot product of recent input with the coefficient row for its
 * fractional position. design builds the rows and sizes the history, push stores a frame, and
 * output reads the history and advances the position by 125/96 of an input frame. The caller
 * pushes until needsInput is false before each output.
 */
#include "machine/sound/opm_resampler.hpp"

#include <algorithm>
#include <cmath>

#include "synth/common/sample_rate/src_design.hpp"
#include "synth/common/sample_rate/src_escape.hpp"

namespace tavro {
namespace {

// Independent partial sums, one per lane of a block, let the compiler run the products side by side.
template <int32_t Block>
float dot(const float* a, const float* b, int32_t n) {
    // n has to be a multiple of Block, as the inner loop reads whole blocks.
    float partial[Block] = {};
    for (int32_t j = 0; j < n; j += Block) {
        for (int32_t k = 0; k < Block; ++k) partial[k] += a[j + k] * b[j + k];
    }
    float sum = 0.0f;
    for (float p : partial) sum += p;
    return sum;
}

}  // namespace

bool OpmResampler::design(char (&error)[160]) {
    SrcTable table;
    const bool designed = src_run_setup(error, [&] { src_design(table, static_cast<double>(kUp) / kDown); });
    if (!designed) {
        taps_ = span_ = 0;
        rows_.clear();
        clear();
        return false;
    }
    taps_ = table.taps;
    span_ = (taps_ + kBlock - 1) / kBlock * kBlock;
    rows_.assign(static_cast<size_t>(kDown) * span_, 0.0f);
    // Output phase i lies i / 96 of an input frame after the newest one: between table rows l and l + 1.
    for (int32_t i = 0; i < kDown; ++i) {
        const double h = static_cast<double>(i) / kDown * kSrcPhases;
        // The clamp keeps l + 1 within the table even if rounding brought h up to kSrcPhases.
        const int32_t l = std::min(static_cast<int32_t>(std::floor(h)), kSrcPhases - 1);
        const float blend = static_cast<float>(h - l);
        const float* lower = table.row(l);
        const float* upper = table.row(l + 1);
        float* row = rows_.data() + static_cast<size_t>(i) * span_;
        for (int32_t j = 0; j < taps_; ++j) row[j] = lower[j] + (upper[j] - lower[j]) * blend;
    }
    clear();
    return true;
}

void OpmResampler::clear() {
    // A read of span_ values can start as late as taps_ - 1. With 30 taps and a span of 32 it then
    // ends at index 60 of 62 values.
    const size_t history = 2 * static_cast<size_t>(taps_) + static_cast<size_t>(span_ - taps_);
    left_.assign(history, 0.0f);
    right_.assign(history, 0.0f);
    writePosition_ = 0;
    zeroRun_ = taps_;
    inputFrames_ = 0;
    neededFrame_ = 0;
    phase_ = 0;
}

void OpmResampler::push(float left, float right) {
    ++inputFrames_;
    // The frame is counted even without taps, or needsInput would stay true and the renderer's
    // input loop never end.
    if (taps_ == 0) return;
    writePosition_ = writePosition_ == 0 ? taps_ - 1 : writePosition_ - 1;
    const auto at = static_cast<size_t>(writePosition_);
    left_[at] = left_[at + static_cast<size_t>(taps_)] = left;
    right_[at] = right_[at + static_cast<size_t>(taps_)] = right;
    zeroRun_ = left == 0.0f && right == 0.0f ? std::min(zeroRun_ + 1, taps_) : 0;
}

OpmResampler::Frame OpmResampler::output() {
    Frame frame{0.0f, 0.0f};
    if (zeroRun_ < taps_) {
        const float* row = rows_.data() + static_cast<size_t>(phase_) * span_;
        frame.left = dot<kBlock>(row, left_.data() + writePosition_, span_);
        frame.right = dot<kBlock>(row, right_.data() + writePosition_, span_);
    }
    // From phase 87 the sum is 212: the needed frame moves on by two and phase 20 is left.
    phase_ += kUp;
    neededFrame_ += static_cast<uint64_t>(phase_ / kDown);
    phase_ %= kDown;
    return frame;
}

}  // namespace tavro
