#include "synth/gs88/effects/effect_delay_memory.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "synth/common/cpu_features.hpp"

namespace gs88 {

namespace {

constexpr size_t kWords = static_cast<size_t>(EffectDelayMemory::kLines) * EffectDelayMemory::kLineWords;
// A run's view may be read a few words past its end: the last line gets a zeroed margin.
constexpr size_t kMargin = 8;
constexpr std::align_val_t kAlignment{32};

// A run's words are few: inline vector moves, where a library copy would cost more in its call than in its moves.
void copyWords(const int32_t* from, uint32_t count, int32_t* to) {
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    }
    for (; i < count; ++i) to[i] = from[i];
}

__attribute__((target("avx2"))) void copyWordsAvx2(const int32_t* from, uint32_t count, int32_t* to) {
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i)));
    }
    for (; i < count; ++i) to[i] = from[i];
}

void copyRun(const int32_t* from, uint32_t count, int32_t* to) {
    if (synth::hasAvx2()) {
        copyWordsAvx2(from, count, to);
    } else {
        copyWords(from, count, to);
    }
}

__m128i fourWords(const int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The last of n words that differs from the one before it (`before` ahead of the first), -1 for none: four at a
// time from the end while they all repeat, as a silent or held line's do.
int lastChange(const int32_t* words, int n, int32_t before) {
    // A sounding line changes in its last word.
    if (n >= 2 && words[n - 1] != words[n - 2]) return n - 1;
    int end = n;
    for (; end >= 5; end -= 4) {
        const __m128i same = _mm_cmpeq_epi32(fourWords(words + end - 4), fourWords(words + end - 5));
        if (_mm_movemask_epi8(same) != 0xFFFF) break;
    }
    while (end > 0 && words[end - 1] == (end == 1 ? before : words[end - 2])) --end;
    return end - 1;
}

// The last of n words outside [-bound, bound], -1 for none: four at a time from the end while all lie inside.
int lastLoud(const int32_t* words, int n, int32_t bound) {
    const __m128i upper = _mm_set1_epi32(bound);
    const __m128i lower = _mm_set1_epi32(-bound);
    // A sounding line is loud in its last word.
    if (n >= 1 && (words[n - 1] < -bound || words[n - 1] > bound)) return n - 1;
    int end = n;
    for (; end >= 4; end -= 4) {
        const __m128i v = fourWords(words + end - 4);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi32(v, upper), _mm_cmplt_epi32(v, lower))) != 0) break;
    }
    while (end > 0 && words[end - 1] >= -bound && words[end - 1] <= bound) --end;
    return end - 1;
}

}  // namespace

void EffectDelayMemory::AlignedFree::operator()(int32_t* p) const {
    ::operator delete[](p, kAlignment);
}

EffectDelayMemory::EffectDelayMemory()
    : data_(static_cast<int32_t*>(::operator new[]((kWords + kMargin) * sizeof(int32_t), kAlignment))),
      words_(data_.get()) {
    std::fill_n(words_ + kWords, kMargin, 0);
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

const int32_t* EffectDelayMemory::copiedRun(int line, int32_t delay, int n, int32_t* scratch) const {
    const uint32_t start = (position_ - static_cast<uint32_t>(delay)) & (kLineWords - 1);
    const int32_t* words = lineWords(line);
    const uint32_t count = static_cast<uint32_t>(n);
    const uint32_t first = std::min(count, kLineWords - start);
    std::copy_n(words + start, first, scratch);
    std::copy_n(words, count - first, scratch + first);
    return scratch;
}

void EffectDelayMemory::storeRun(int line, const int32_t* saturated, int n) {
    if (n <= 0) return;
    const uint32_t start = position_ & (kLineWords - 1);
    const uint32_t count = static_cast<uint32_t>(n);
    int32_t* words = words_ + static_cast<size_t>(line) * kLineWords;
    const uint32_t first = std::min(count, kLineWords - start);
    copyRun(saturated, first, words + start);
    copyRun(saturated + first, count - first, words);
    noteRunStores(line, saturated, n);
}

void EffectDelayMemory::storeZeros(int line, int n) {
    if (n <= 0) return;
    const uint32_t start = position_ & (kLineWords - 1);
    const uint32_t count = static_cast<uint32_t>(n);
    int32_t* words = words_ + static_cast<size_t>(line) * kLineWords;
    const uint32_t first = std::min(count, kLineWords - start);
    std::fill_n(words + start, first, 0);
    std::fill_n(words, count - first, 0);
    // Only the first zero can change the line, and no zero is loud or ends the memory's silence.
    const size_t l = static_cast<size_t>(line);
    if (lastValue_[l] != 0) {
        lastValue_[l] = 0;
        changedAt_[l] = position_;
    }
}

void EffectDelayMemory::noteRunStores(int line, const int32_t* saturated, int n) {
    const size_t l = static_cast<size_t>(line);
    // The trackers keep the last change and the last loud word: searched from the end, where a sounding line
    // has both.
    const int changed = lastChange(saturated, n, lastValue_[l]);
    if (changed >= 0) changedAt_[l] = position_ + static_cast<uint32_t>(changed);
    const int loud = lastLoud(saturated, n, kQuietBound);
    if (loud >= 0) loudAt_[l] = position_ + static_cast<uint32_t>(loud);
    lastValue_[l] = saturated[n - 1];
    if (allZero_) allZero_ = std::all_of(saturated, saturated + n, [](int32_t v) { return v == 0; });
}

void EffectDelayMemory::clearAll() {
    for (int line = 0; line < kLines; ++line) clearLine(line);
    allZero_ = true;
}

}  // namespace gs88
