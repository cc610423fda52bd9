#include "host/control_api/job_queue.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

namespace mac {
namespace {

TEST(JobQueue, JobsRunInPostingOrderAtTheNextDrain) {
    JobQueue queue;
    std::string ran;
    queue.post([&] { ran += 'A'; });
    queue.post([&] { ran += 'B'; });
    queue.post([&] { ran += 'C'; });
    EXPECT_EQ(ran, "");
    EXPECT_EQ(queue.posted(), 3u);
    EXPECT_EQ(queue.executed(), 0u);
    queue.drain();
    EXPECT_EQ(ran, "ABC");
    EXPECT_EQ(queue.executed(), 3u);
}

TEST(JobQueue, AJobPostedByAJobRunsAtTheFollowingDrain) {
    JobQueue queue;
    std::string ran;
    queue.post([&] {
        ran += 'C';
        queue.post([&] { ran += 'D'; });
    });
    queue.drain();
    EXPECT_EQ(ran, "C");
    queue.drain();
    EXPECT_EQ(ran, "CD");
    EXPECT_EQ(queue.posted(), 2u);
    EXPECT_EQ(queue.executed(), 2u);
}

TEST(JobQueue, TheSharedQueueCountsThroughTheFreeFunctions) {
    const uint32_t posted = jobs_posted();
    const uint32_t executed = jobs_executed();
    int runs = 0;
    post_job([&] { ++runs; });
    EXPECT_EQ(jobs_posted(), posted + 1);
    drain_jobs();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(jobs_executed(), executed + 1);
}

// Several posting threads and one draining thread: every job runs once, and each poster's jobs run in the
// order it posted them.
TEST(JobQueueThreaded, PostersAndADrainerLoseNothingAndKeepEachPostersOrder) {
    constexpr int kPosters = 4;
    constexpr int kJobsEach = 2000;
    JobQueue queue;
    std::array<std::vector<int>, kPosters> seen;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&queue, &seen, p] {
            for (int i = 0; i < kJobsEach; ++i) queue.post([&seen, p, i] { seen[p].push_back(i); });
        });
    }
    std::thread drainer([&queue] {
        while (queue.executed() < kPosters * kJobsEach) queue.drain();
    });
    for (std::thread& poster : posters) poster.join();
    drainer.join();
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kJobsEach));
        for (int i = 0; i < kJobsEach; ++i) ASSERT_EQ(seen[p][i], i);
    }
    EXPECT_EQ(queue.posted(), static_cast<uint32_t>(kPosters * kJobsEach));
}

}  // namespace
}  // namespace mac
