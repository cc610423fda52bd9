#pragma once
// A short queue from the emulation thread to the UI thread for things the user must be told. When the UI falls
// behind, the oldest entries are dropped: by then they are old news, and the queue never grows without bound.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace mac {

template <typename Entry, std::size_t Capacity>
class HandoffQueue {
public:
    void post(Entry entry) {
        std::lock_guard<std::mutex> hold(lock_);
        if (waiting_.size() >= Capacity) waiting_.pop_front();
        waiting_.push_back(std::move(entry));
    }

    // The oldest entry not taken yet; none when there is none.
    std::optional<Entry> take() {
        std::lock_guard<std::mutex> hold(lock_);
        if (waiting_.empty()) return std::nullopt;
        Entry entry = std::move(waiting_.front());
        waiting_.pop_front();
        return entry;
    }

private:
    std::mutex lock_;
    std::deque<Entry> waiting_;
};

}  // namespace mac
