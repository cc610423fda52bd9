/*
 * Checks a fixed-size queue that passes values from a posting thread to a taking thread and gives
 * up the oldest ones when it is full.
 */
#include "host/control_api/handoff_queue.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace mac {
namespace {

TEST(HandoffQueue, AFullQueueDropsItsOldestEntries) {
    HandoffQueue<int, 4> queue;
    for (int n = 1; n <= 6; ++n) queue.post(n);
    for (int expected : {3, 4, 5, 6}) EXPECT_EQ(queue.take(), expected);
    EXPECT_EQ(queue.take(), std::nullopt);
}

TEST(HandoffQueue, ATakerOnAnotherThreadSeesEntriesInPostingOrder) {
    HandoffQueue<int, 8> queue;
    constexpr int kLast = 20000;
    std::thread poster([&] {
        for (int n = 1; n <= kLast; ++n) queue.post(n);
    });
    int seen = 0;
    while (seen != kLast) {
        if (std::optional<int> entry = queue.take()) {
            // Overflow leaves gaps, so values need only rise; kLast has nothing after it to push
            // it out.
            ASSERT_GT(*entry, seen);
            seen = *entry;
        }
    }
    poster.join();
    EXPECT_EQ(queue.take(), std::nullopt);
}

}  // namespace
}  // namespace mac
