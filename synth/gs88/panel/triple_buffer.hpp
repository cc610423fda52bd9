#pragma once
// A latest-value triple buffer: one slot owned by the writer, one by the reader, and a control byte naming the
// spare one, with bit 2 set when the spare holds news. Neither side waits, the writer never fills the slot the
// reader holds, and the reader always gets the newest complete value (values in between may be skipped).

#include <array>
#include <atomic>
#include <cstdint>

namespace gs88 {

template <typename T>
class TripleBuffer {
public:
    static constexpr uint8_t kNews = 4;

    TripleBuffer() : slots_{} {}

    // Writer side: fill writable(), then publish() hands it over and takes the spare in its place.
    T& writable() { return slots_[writer_]; }
    void publish() {
        writer_ = control_.exchange(static_cast<uint8_t>(writer_ | kNews), std::memory_order_acq_rel) & 3;
    }

    // Reader side: takes the newest published slot when there is news; readable() is the slot the reader holds.
    bool takeNewest() {
        if ((control_.load(std::memory_order_acquire) & kNews) == 0) return false;
        reader_ = control_.exchange(reader_, std::memory_order_acq_rel) & 3;
        return true;
    }
    const T& readable() const { return slots_[reader_]; }

private:
    std::array<T, 3> slots_;
    std::atomic<uint8_t> control_{1};
    uint8_t writer_ = 0;
    uint8_t reader_ = 2;
};

}  // namespace gs88
