#pragma once
// The insertion delay RAM shared by every insertion program, with the bookkeeping that lets the unit tell when
// the memory is empty or has settled.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>

#include "synth/gs88/insertion_types/sample_context.hpp"

namespace gs88 {

struct PendingWindowWords;

struct DelayMemory {
    static constexpr int64_t kNeverChanged = -65536;

    // Words hold signals shifted right by 4 (20 significant bits).
    std::array<int32_t, 65536> ring{};
    int32_t nonZeroCount = 0;
    // Advanced by the unit after every sample; delay addresses are relative to it.
    uint64_t writePosition = 0;
    // Range of the words written since the window last collapsed.
    int32_t windowMin = 0;
    int32_t windowMax = 0;
    int64_t lastChangePosition = kNeverChanged;
    // Set while a program runs a block of samples: the words written are noted there, and the window follows them
    // once the block ends.
    PendingWindowWords* pendingWindow = nullptr;

    // Empties the memory as at creation.
    void clear();
};

// The non-zero words in count slots of the ring from each of the ranges' starts on, going round past its end.
int32_t nonZeroWordsInRanges(const DelayMemory& memory, const uint16_t* starts, int ranges, int count);

// The zero words in the same slots, by the kernel of either instruction set; nonZeroWordsInRanges takes the
// running machine's.
int32_t zeroWordsInRangesSse2(const DelayMemory& memory, const uint16_t* starts, int ranges, int count);
int32_t zeroWordsInRangesAvx2(const DelayMemory& memory, const uint16_t* starts, int ranges, int count);

// The window's rule for one stored word: the range grows to take it in, or, once it spans 16 or more, collapses
// onto the word and records the position as the last change. Whether a write moves the window is as unpredictable
// as the signal, so the window and the change position follow by masks, which the compiler cannot turn into jumps.
inline void followWindow(DelayMemory& memory, int32_t stored, uint64_t position) {
    const int32_t low = std::min(memory.windowMin, stored);
    const int32_t high = std::max(memory.windowMax, stored);
    const int32_t moved = (15 - (high - low)) >> 31;  // all ones for a spread of 16 or more
    const int64_t previousChange = memory.lastChangePosition;
    memory.windowMin = low + ((stored - low) & moved);
    memory.windowMax = high - ((high - stored) & moved);
    memory.lastChangePosition = previousChange + ((static_cast<int64_t>(position) - previousChange) & int64_t{moved});
}

// The words of a run, in the order written, with the write position of each.
struct PendingWindowWords {
    static constexpr int kCapacity = 256;
    int count = 0;
    std::array<int32_t, kCapacity> words;
    std::array<uint64_t, kCapacity> positions;
};

// Brings the window up to date with the noted words and empties the note.
void settleWindow(DelayMemory& memory, PendingWindowWords& pending);

// The same inline, for a run's loop that must make no call: a call could move the memory's note, which the loop
// would then read and test again at every write. A word 16 or more away from the word written before it always
// collapses the window, since the window holds that earlier word: the window after the last such word is known
// without the words before it, and only the words after it need the rule.
[[gnu::always_inline]] inline void settleWindowInline(DelayMemory& memory, PendingWindowWords& pending) {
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

// Notes a word written during a run; a full note is settled first, inline in a run's sample.
template <class Context = SingleSample>
inline void noteWindowWord(DelayMemory& memory, PendingWindowWords& pending, int32_t stored) {
    if (pending.count == PendingWindowWords::kCapacity) [[unlikely]] {
        if constexpr (std::same_as<Context, RunSample>) {
            settleWindowInline(memory, pending);
        } else {
            settleWindow(memory, pending);
        }
    }
    pending.words[static_cast<size_t>(pending.count)] = stored;
    pending.positions[static_cast<size_t>(pending.count)] = memory.writePosition;
    ++pending.count;
}

// For its lifetime the memory's window is followed once, at the end, over every word written meanwhile; nothing
// but the window's fields may be read before then.
class DeferredWindow {
public:
    explicit DeferredWindow(DelayMemory& memory) : memory_(memory) { memory_.pendingWindow = &pending_; }
    ~DeferredWindow() {
        memory_.pendingWindow = nullptr;
        settleWindow(memory_, pending_);
    }
    DeferredWindow(const DeferredWindow&) = delete;
    DeferredWindow& operator=(const DeferredWindow&) = delete;

private:
    DelayMemory& memory_;
    PendingWindowWords pending_;
};

}  // namespace gs88
