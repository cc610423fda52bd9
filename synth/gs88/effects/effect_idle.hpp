#pragma once
// Silence tracking: a kernel whose output has stayed within a window of 64 for 4096 samples while it had no input
// counts as settled, and may then flush its memory to exact silence. The processor's idle test and silent skip
// (canSkip, skipSilent, idleBlockers) are members of EffectProcessor and live in effect_idle.cpp.

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>

namespace gs88 {

class SilenceTracker {
public:
    static constexpr uint32_t kSettledCount = 4096;
    static constexpr int32_t kWindow = 64;

    // One sample: true when the window has held for kSettledCount samples of no input.
    bool update(bool active, int32_t left, int32_t right) {
        if (active && count_ > 0 && fits(left, minLeft_, maxLeft_) && fits(right, minRight_, maxRight_)) {
            widen(left, right);
            const bool settled = count_ + 1 >= kSettledCount;
            count_ = std::min(count_ + 1, kSettledCount);
            return settled;
        }
        count_ = active ? 1 : 0;
        minLeft_ = maxLeft_ = left;
        minRight_ = maxRight_ = right;
        return false;
    }

    // n silent samples at once (n >= 1), as n updates with no input and zero output would leave it.
    void skip(uint64_t n) {
        if (count_ != 0 && fits(0, minLeft_, maxLeft_) && fits(0, minRight_, maxRight_)) {
            widen(0, 0);
            count_ = std::min(count_ + 1, kSettledCount);
        } else {
            minLeft_ = maxLeft_ = minRight_ = maxRight_ = 0;
            count_ = 1;
        }
        count_ = static_cast<uint32_t>(std::min<uint64_t>(count_ + n - 1, kSettledCount));
    }

    // n updates at once, inputs[t] == 0 meaning no input, with each sample's outputs before it. An update with
    // input restarts the window, so only the last of those and the ones after it matter. Reports no settling: the
    // caller makes sure none can come within the run.
    void updateRun(const int32_t* inputs, int n, const int32_t* leftBefore, const int32_t* rightBefore) {
        int t = lastInput(inputs, n);
        if (t >= 0) update(false, leftBefore[t], rightBefore[t]);
        ++t;
        if (t < n && count_ == 0) {
            update(true, leftBefore[t], rightBefore[t]);
            ++t;
        }
        if (t < n && holdAll(leftBefore + t, rightBefore + t, n - t)) return;
        for (; t < n; ++t) update(true, leftBefore[t], rightBefore[t]);
    }

    uint32_t count() const { return count_; }
    // How many updates can certainly pass with none reporting settled: the count grows by at most one a sample.
    int updatesBeforeSettled() const { return static_cast<int>(kSettledCount) - 1 - static_cast<int>(count_); }

private:
    // The last of n samples with input, -1 for none: four at a time from the end while none of them has any, as in
    // a silent run.
    static int lastInput(const int32_t* inputs, int n) {
        // A sounding run has input in its last sample.
        if (n >= 1 && inputs[n - 1] != 0) return n - 1;
        int end = n;
        for (; end >= 4; end -= 4) {
            const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inputs + end - 4));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(words, _mm_setzero_si128())) != 0xFFFF) break;
        }
        while (end > 0 && inputs[end - 1] == 0) --end;
        return end - 1;
    }
    // n updates with no input at once, for a tracker counting, where the window holds through them all: it holds
    // through each when it holds with all of them in it, as each update only widens it. False, changing nothing,
    // when it does not.
    bool holdAll(const int32_t* left, const int32_t* right, int n) {
        int32_t minLeft = minLeft_, maxLeft = maxLeft_, minRight = minRight_, maxRight = maxRight_;
        for (int t = 0; t < n; ++t) {
            minLeft = std::min(minLeft, left[t]);
            maxLeft = std::max(maxLeft, left[t]);
            minRight = std::min(minRight, right[t]);
            maxRight = std::max(maxRight, right[t]);
        }
        if (int64_t{maxLeft} - minLeft >= kWindow || int64_t{maxRight} - minRight >= kWindow) return false;
        minLeft_ = minLeft;
        maxLeft_ = maxLeft;
        minRight_ = minRight;
        maxRight_ = maxRight;
        count_ = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{count_} + static_cast<uint64_t>(n), kSettledCount));
        return true;
    }
    static bool fits(int32_t x, int32_t low, int32_t high) {
        return int64_t{std::max(high, x)} - std::min(low, x) < kWindow;
    }
    void widen(int32_t left, int32_t right) {
        minLeft_ = std::min(minLeft_, left);
        maxLeft_ = std::max(maxLeft_, left);
        minRight_ = std::min(minRight_, right);
        maxRight_ = std::max(maxRight_, right);
    }

    uint32_t count_ = 0;
    int32_t minLeft_ = 0;
    int32_t minRight_ = 0;
    int32_t maxLeft_ = 0;
    int32_t maxRight_ = 0;
};

}  // namespace gs88
