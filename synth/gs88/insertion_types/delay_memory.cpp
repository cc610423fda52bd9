#include "synth/gs88/insertion_types/delay_memory.hpp"

namespace gs88 {

void DelayMemory::clear() {
    ring.fill(0);
    nonZeroCount = 0;
    writePosition = 0;
    windowMin = 0;
    windowMax = 0;
    lastChangePosition = kNeverChanged;
}

namespace {

// Counted as the zeros taken from the whole: one comparison a word, the loop unrolled so that each step takes
// two vectors of words.
int32_t nonZeroWords(const int32_t* words, int count) {
    int32_t zeros = 0;
#pragma GCC unroll 2
    for (int i = 0; i < count; ++i) zeros += words[i] == 0 ? 1 : 0;
    return count - zeros;
}

}  // namespace

int32_t nonZeroWordsFrom(const DelayMemory& memory, uint16_t start, int count) {
    const int toEnd = std::min(count, static_cast<int>(memory.ring.size()) - start);
    return nonZeroWords(memory.ring.data() + start, toEnd) + nonZeroWords(memory.ring.data(), count - toEnd);
}

void settleWindow(DelayMemory& memory, PendingWindowWords& pending) {
    settleWindowInline(memory, pending);
}

}  // namespace gs88
