#pragma once
// The latest-value triple buffer's hand-over: three slots, one owned by the writer, one by the reader, and a
// control word naming the spare one with a "new" bit. The writer fills its slot and swaps it for the spare; the
// reader, when it sees "new", swaps its own slot for the spare. Neither side waits, no slot is written while the
// reader holds it, and the reader always gets the newest complete value (values in between may be skipped).

#include <atomic>
#include <cstdint>

namespace mac {

class LatestValueExchange {
public:
    static constexpr uint32_t kNew = 4;

    // Writer side: the slot to fill, then publish to hand it over and receive the next one.
    int writerSlot() const { return writer_; }
    void publish() {
        writer_ =
            static_cast<int>(control_.exchange(static_cast<uint32_t>(writer_) | kNew, std::memory_order_acq_rel) & 3);
    }

    // Reader side: takes the newest published slot when there is one; readerSlot is the slot it holds.
    bool takeNewest() {
        if (!newWaiting()) return false;
        reader_ = static_cast<int>(control_.exchange(static_cast<uint32_t>(reader_), std::memory_order_acq_rel) & 3);
        return true;
    }
    int readerSlot() const { return reader_; }
    // Reader side: a value was published since the reader last took one.
    bool newWaiting() const { return (control_.load(std::memory_order_acquire) & kNew) != 0; }

private:
    std::atomic<uint32_t> control_{1};
    int writer_ = 0;
    int reader_ = 2;
};

}  // namespace mac
