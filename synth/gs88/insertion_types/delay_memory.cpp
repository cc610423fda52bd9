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

// A word 16 or more away from the word written before it always collapses the window, since the window holds
// that earlier word: the window after the last such word is known without the words before it, and only the words
// after it need the rule.
void settleWindow(DelayMemory& memory, PendingWindowWords& pending) {
    const int count = pending.count;
    pending.count = 0;
    int first = 0;
    for (int k = count - 1; k > 0; --k) {
        const int32_t word = pending.words[static_cast<size_t>(k)];
        const int32_t before = pending.words[static_cast<size_t>(k - 1)];
        if (word - before >= 16 || before - word >= 16) {
            memory.windowMin = word;
            memory.windowMax = word;
            memory.lastChangePosition = static_cast<int64_t>(pending.positions[static_cast<size_t>(k)]);
            first = k + 1;
            break;
        }
    }
    for (int i = first; i < count; ++i)
        followWindow(memory, pending.words[static_cast<size_t>(i)], pending.positions[static_cast<size_t>(i)]);
}

}  // namespace gs88
