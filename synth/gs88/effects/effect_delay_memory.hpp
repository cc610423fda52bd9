#pragma once
// One effect module's delay memory: 15 lines of 65536 words, one write position for all of them, and per line
// the trackers the idle shortcuts rely on: the last value written, when it last changed and when it last held a
// value outside [-63, 63].

#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <memory>

#include "synth/gs88/effects/effect_arithmetic.hpp"

namespace gs88 {

// A read position: a line of a delay memory and a delay in samples (0 stands for 65536 in the quiescence tests,
// and reads the word just written).
struct EffectTap {
    uint8_t line = 0;
    int32_t delay = 0;
    bool operator==(const EffectTap&) const = default;
};

class EffectDelayMemory {
public:
    static constexpr int kLines = 15;
    static constexpr uint32_t kLineWords = 65536;
    static constexpr int32_t kQuietBound = 63;

    EffectDelayMemory();

    // Saturates and stores at the write position, keeping the line's trackers.
    void write(int line, int64_t value) {
        const int32_t v = fx::sat(value);
        store(line, v);
        noteStore(line, v);
    }
    // A program that writes a run of lines once each in a sample stores their words first and then keeps their
    // trackers in one pass: the same words and trackers as a write of each.
    void store(int line, int32_t saturated) { words_[index(line, position_)] = saturated; }
    void noteStores(int firstLine, int count, const int32_t* saturated);
    int32_t read(int line, int32_t delay) const {
        return words_[index(line, position_ - static_cast<uint32_t>(delay))];
    }
    int32_t read(const EffectTap& tap) const { return read(tap.line, tap.delay); }
    void writeZeroAt(int line, int32_t delay);
    // write(line, lastValue(line)) for a run of lines, their trackers kept in one pass.
    void repeatLast(int firstLine, int count);
    // writeZeroAt(line, 0) for a run of lines, their trackers kept in one pass.
    void zeroAtPosition(int firstLine, int count);
    void clearLine(int line);
    void clearAll();

    // Runs over the n samples from the write position on, for a program that handles a block at once.
    // The words a tap reads in those samples before any of them is written: a view of the line when the run does
    // not wrap, else copied into scratch (n words). Either may be read up to 7 words past n.
    const int32_t* run(int line, int32_t delay, int n, int32_t* scratch) const {
        const uint32_t start = (position_ - static_cast<uint32_t>(delay)) & (kLineWords - 1);
        if (start + static_cast<uint32_t>(n) <= kLineWords) return lineWords(line) + start;
        return copiedRun(line, delay, n, scratch);
    }
    // The same words always copied into scratch.
    const int32_t* copiedRun(int line, int32_t delay, int n, int32_t* scratch) const;
    // Stores n saturated words, one a sample, keeping the line's trackers as n writes would.
    void storeRun(int line, const int32_t* saturated, int n);
    // Stores n zeros, one a sample, keeping the line's trackers as n writes of 0 would.
    void storeZeros(int line, int n);
    // A run computed in place: the line's words from the write position on when `words` of them follow it without
    // wrapping (else null), and, once the run's n saturated words are there, the trackers as storeRun keeps them.
    int32_t* runInPlace(int line, int words) {
        const uint32_t start = position_ & (kLineWords - 1);
        return start + static_cast<uint32_t>(words) <= kLineWords ? words_ + index(line, start) : nullptr;
    }
    void noteRun(int line, int n);
    // The line's words, for gathered reads.
    const int32_t* lineWords(int line) const { return words_ + static_cast<size_t>(line) * kLineWords; }

    // True when every word the tap can read is 0.
    bool quietFor(const EffectTap& tap) const { return unchangedFor(tap) && lastValue(tap.line) == 0; }
    // The line has not changed for longer than the tap reaches back.
    bool unchangedFor(const EffectTap& tap) const { return sinceChange(tap.line) > reach(tap.delay); }
    // The line has had no write outside [-63, 63] for longer than the tap reaches back.
    bool softFor(const EffectTap& tap) const { return sinceLoud(tap.line) > reach(tap.delay); }

    uint32_t sinceChange(int line) const { return position_ - changedAt_[static_cast<size_t>(line)]; }
    uint32_t sinceLoud(int line) const { return position_ - loudAt_[static_cast<size_t>(line)]; }
    static uint32_t reach(int32_t delay) {
        const uint32_t d = static_cast<uint32_t>(delay) & 0xFFFF;
        return d == 0 ? kLineWords : d;
    }

    int32_t lastValue(int line) const { return lastValue_[static_cast<size_t>(line)]; }
    void noteChange(int line) { changedAt_[static_cast<size_t>(line)] = position_; }
    uint32_t position() const { return position_; }
    void advance(uint32_t samples = 1) { position_ += samples; }
    bool allZero() const { return allZero_; }

private:
    void noteStore(int line, int32_t v) {
        const size_t l = static_cast<size_t>(line);
        allZero_ = allZero_ && v == 0;
        if (v < -kQuietBound || v > kQuietBound) loudAt_[l] = position_;
        if (v != lastValue_[l]) {
            lastValue_[l] = v;
            changedAt_[l] = position_;
        }
    }
    void noteRunStores(int line, const int32_t* saturated, int n);
    static size_t index(int line, uint32_t at) {
        return static_cast<size_t>(line) * kLineWords + (at & (kLineWords - 1));
    }

    struct AlignedFree {
        void operator()(int32_t* p) const;
    };
    std::unique_ptr<int32_t[], AlignedFree> data_;
    int32_t* words_;
    uint32_t position_ = 0;
    std::array<int32_t, kLines> lastValue_{};
    std::array<uint32_t, kLines> changedAt_{};
    std::array<uint32_t, kLines> loudAt_{};
    bool allZero_ = true;
};

// Defined here so that a program with a fixed run of lines gets it unrolled.
inline void EffectDelayMemory::noteStores(int firstLine, int count, const int32_t* saturated) {
    const __m128i now = _mm_set1_epi32(static_cast<int32_t>(position_));
    const __m128i upper = _mm_set1_epi32(kQuietBound);
    const __m128i lower = _mm_set1_epi32(-kQuietBound);
    __m128i any = _mm_setzero_si128();
    const size_t first = static_cast<size_t>(firstLine);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const size_t l = first + static_cast<size_t>(i);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(saturated + i));
        auto* last = reinterpret_cast<__m128i*>(&lastValue_[l]);
        auto* changed = reinterpret_cast<__m128i*>(&changedAt_[l]);
        auto* loud = reinterpret_cast<__m128i*>(&loudAt_[l]);
        const __m128i same = _mm_cmpeq_epi32(v, _mm_loadu_si128(last));
        const __m128i isLoud = _mm_or_si128(_mm_cmpgt_epi32(v, upper), _mm_cmpgt_epi32(lower, v));
        _mm_storeu_si128(changed,
                         _mm_or_si128(_mm_and_si128(same, _mm_loadu_si128(changed)), _mm_andnot_si128(same, now)));
        _mm_storeu_si128(loud,
                         _mm_or_si128(_mm_andnot_si128(isLoud, _mm_loadu_si128(loud)), _mm_and_si128(isLoud, now)));
        _mm_storeu_si128(last, v);
        any = _mm_or_si128(any, v);
    }
    allZero_ = allZero_ && _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xFFFF;
    for (; i < count; ++i) noteStore(firstLine + i, saturated[i]);
}

// Defined here so that a program keeps its lines' trackers without a call for each.
inline void EffectDelayMemory::noteRun(int line, int n) {
    if (n <= 0) return;
    const size_t l = static_cast<size_t>(line);
    const int32_t* words = words_ + index(line, position_);
    const int32_t last = words[n - 1];
    // A sounding line has changed, and is loud, in its last word: the trackers then take no search.
    if (n >= 2 && last != words[n - 2] && (last < -kQuietBound || last > kQuietBound)) {
        changedAt_[l] = loudAt_[l] = position_ + static_cast<uint32_t>(n - 1);
        lastValue_[l] = last;
        allZero_ = false;
        return;
    }
    noteRunStores(line, words, n);
}

}  // namespace gs88
