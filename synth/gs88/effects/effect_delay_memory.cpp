#include "synth/gs88/effects/effect_delay_memory.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace gs88 {

namespace {

constexpr size_t kWords = static_cast<size_t>(EffectDelayMemory::kLines) * EffectDelayMemory::kLineWords;
constexpr std::align_val_t kAlignment{32};

}  // namespace

void EffectDelayMemory::AlignedFree::operator()(int32_t* p) const {
    ::operator delete[](p, kAlignment);
}

EffectDelayMemory::EffectDelayMemory()
    : data_(static_cast<int32_t*>(::operator new[](kWords * sizeof(int32_t), kAlignment))), words_(data_.get()) {
    clearAll();
}

void EffectDelayMemory::writeZeroAt(int line, int32_t delay) {
    words_[index(line, position_ - static_cast<uint32_t>(delay))] = 0;
    if (lastValue_[static_cast<size_t>(line)] != 0) noteChange(line);
}

void EffectDelayMemory::repeatLast(int firstLine, int count) {
    for (int i = 0; i < count; ++i) store(firstLine + i, lastValue_[static_cast<size_t>(firstLine + i)]);
    noteStores(firstLine, count, &lastValue_[static_cast<size_t>(firstLine)]);
}

void EffectDelayMemory::zeroAtPosition(int firstLine, int count) {
    const __m128i now = _mm_set1_epi32(static_cast<int32_t>(position_));
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const size_t l = static_cast<size_t>(firstLine + i);
        for (int k = 0; k < 4; ++k) store(firstLine + i + k, 0);
        auto* changed = reinterpret_cast<__m128i*>(&changedAt_[l]);
        const __m128i silent =
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&lastValue_[l])), _mm_setzero_si128());
        _mm_storeu_si128(changed,
                         _mm_or_si128(_mm_and_si128(silent, _mm_loadu_si128(changed)), _mm_andnot_si128(silent, now)));
    }
    for (; i < count; ++i) writeZeroAt(firstLine + i, 0);
}

void EffectDelayMemory::clearLine(int line) {
    const size_t l = static_cast<size_t>(line);
    std::fill_n(words_ + l * kLineWords, kLineWords, 0);
    lastValue_[l] = 0;
    // As if the last change lay one sample further back than any tap reaches.
    changedAt_[l] = loudAt_[l] = position_ - (kLineWords + 1);
}

void EffectDelayMemory::clearAll() {
    for (int line = 0; line < kLines; ++line) clearLine(line);
    allZero_ = true;
}

}  // namespace gs88
