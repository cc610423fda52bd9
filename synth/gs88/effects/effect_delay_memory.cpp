#include "synth/gs88/effects/effect_delay_memory.hpp"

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
