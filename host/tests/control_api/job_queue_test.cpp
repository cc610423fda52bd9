/*
 * Exercises a queue of callbacks that other threads post and one thread runs when it chooses to
 * drain. Ordinary and input jobs share a single order: drain runs the jobs waiting when it starts,
 * while drainInput runs input jobs from the front and stops at the first ordinary one. The posted
 * and executed counters let a caller tell whether work is outstanding. The later tests use real
 * threads, to check that an input post wakes a sleeper and that nothing is lost between posters
 * and a drainer.
 */
#include "host/control_api/job_queue.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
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
    // The inner post happens while the drain is running this job. Deferring it to the following
    // drain keeps a job that reposts itself from holding a drain forever.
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
    // The shared queue outlives a single test, so its counters may already be above zero; only the
    // differences are compared.
    const uint32_t posted = jobs_posted();
    const uint32_t executed = jobs_executed();
    int runs = 0;
    post_job([&] { ++runs; });
    EXPECT_EQ(jobs_posted(), posted + 1);
    drain_jobs();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(jobs_executed(), executed + 1);
}

// A script of posts: 'I' an input job, 'O' any other; each job appends its letter and number when it runs.
struct InsideFrameCase {
    const char* posts;
    const char* insideFrame;    // what drainInput runs
    const char* betweenFrames;  // what the drain after it runs
};

class InputInsideTheFrame : public ::testing::TestWithParam<InsideFrameCase> {};

TEST_P(InputInsideTheFrame, OnlyTheInputJobsAtTheFrontRunAndEveryJobKeepsItsPlace) {
    const InsideFrameCase c = GetParam();
    JobQueue queue;
    std::string ran;
    std::string script = c.posts;
    for (std::size_t i = 0; i < script.size(); ++i) {
        std::string mark = script[i] + std::to_string(i);
        if (script[i] == 'I') {
            // The mark is captured by value because the loop's string is gone by the time the job
            // runs.
            queue.postInput([&ran, mark] { ran += mark; });
        } else {
            queue.post([&ran, mark] { ran += mark; });
        }
    }
    queue.drainInput();
    EXPECT_EQ(ran, c.insideFrame);
    // Each mark is a letter and a one-digit index, so "I0I1" has 4 characters and stands for 2
    // jobs. A script of more than ten posts would break this count.
    EXPECT_EQ(queue.executed(), std::string(c.insideFrame).size() / 2);
    ran.clear();
    queue.drain();
    EXPECT_EQ(ran, c.betweenFrames);
    EXPECT_EQ(queue.executed(), queue.posted());
}

INSTANTIATE_TEST_SUITE_P(JobQueue, InputInsideTheFrame,
                         ::testing::Values(InsideFrameCase{"III", "I0I1I2", ""},
                                           InsideFrameCase{"IIOI", "I0I1", "O2I3"}, InsideFrameCase{"OI", "", "O0I1"},
                                           InsideFrameCase{"O", "", "O0"}, InsideFrameCase{"", "", ""}),
                         [](const ::testing::TestParamInfo<InsideFrameCase>& info) {
                             // GoogleTest needs a non-empty name for each case, so the empty
                             // script gets a word of its own.
                             return info.param.posts[0] ? std::string(info.param.posts) : std::string("Nothing");
                         });

TEST(JobQueue, InputPostedAfterTheQueueEmptiedRunsInsideTheFrameAgain) {
    JobQueue queue;
    std::string ran;
    queue.post([&] { ran += 'O'; });
    queue.postInput([&] { ran += 'a'; });
    // The ordinary job is at the front, so 'a' may not overtake it and nothing runs here.
    queue.drainInput();
    EXPECT_EQ(ran, "");
    queue.drain();
    queue.postInput([&] { ran += 'b'; });
    EXPECT_TRUE(queue.inputWaiting());
    queue.drainInput();
    EXPECT_EQ(ran, "Oab");
    EXPECT_FALSE(queue.inputWaiting());
}

TEST(JobQueue, AnInputJobPostedByAnInputJobRunsAtTheNextTake) {
    JobQueue queue;
    std::string ran;
    queue.postInput([&] {
        ran += 'a';
        queue.postInput([&] { ran += 'b'; });
    });
    queue.drainInput();
    EXPECT_EQ(ran, "a");
    queue.drainInput();
    EXPECT_EQ(ran, "ab");
}

// The emulation thread sleeps in waitForInput while it waits for its pace: a key posted meanwhile ends the
// sleep (without the wake the test would hang for an hour, past its time limit).
TEST(JobQueueThreaded, AnInputPostEndsTheWaitForInput) {
    JobQueue queue;
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        // The flag is set before the wait begins, so the post can land just before the sleep or
        // during it. Either way the wait must end.
        waiting.store(true);
        queue.waitForInput(std::chrono::hours(1));
    });
    while (!waiting.load()) std::this_thread::yield();
    int ran = 0;
    queue.postInput([&] { ++ran; });
    waiter.join();
    // The wait only reports that input is there; the job stays queued until drainInput runs it.
    EXPECT_TRUE(queue.inputWaiting());
    queue.drainInput();
    EXPECT_EQ(ran, 1);
}

// Several posting threads and one draining thread: every job runs once, and each poster's jobs run in the
// order it posted them.
TEST(JobQueueThreaded, PostersAndADrainerLoseNothingAndKeepEachPostersOrder) {
    constexpr int kPosters = 4;
    constexpr int kJobsEach = 2000;
    JobQueue queue;
    // Only the draining thread appends to these vectors, and the test reads them after joining it,
    // so they need no lock.
    std::array<std::vector<int>, kPosters> seen;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&queue, &seen, p] {
            // p and i are copied into the job, since it may run after the loop has moved on.
            for (int i = 0; i < kJobsEach; ++i) queue.post([&seen, p, i] { seen[p].push_back(i); });
        });
    }
    std::thread drainer([&queue] {
        while (queue.executed() < kPosters * kJobsEach) queue.drain();
    });
    for (std::thread& poster : posters) poster.join();
    // The drainer leaves its loop only after 8,000 jobs (4 posters of 2,000 each), so a lost job
    // shows up as a hang here.
    drainer.join();
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kJobsEach));
        for (int i = 0; i < kJobsEach; ++i) ASSERT_EQ(seen[p][i], i);
    }
    EXPECT_EQ(queue.posted(), static_cast<uint32_t>(kPosters * kJobsEach));
}

}  // namespace
}  // namespace mac
