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

void settleWindow(DelayMemory& memory, PendingWindowWords& pending) {
    settleWindowInline(memory, pending);
}

}  // namespace gs88
