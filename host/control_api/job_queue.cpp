/*
 * Keeps jobs in one vector in posting order, with counts that tell how many input jobs lead it.
 * Draining moves jobs out under the lock and runs them after releasing it, so a running job may
 * post again without deadlock. The free functions forward to one shared queue.
 */
#include "host/control_api/job_queue.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace mac {

void JobQueue::post(std::function<void()> job) {
    std::lock_guard<std::mutex> hold(lock_);
    jobs_.push_back(Job{std::move(job), false});
    ++othersQueued_;
    posted_.fetch_add(1);
}

void JobQueue::postInput(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        jobs_.push_back(Job{std::move(job), true});
        // Counts only while no other job is queued: input, input, other, input gives 2, and the
        // last one waits for drain().
        if (othersQueued_ == 0) leadingInput_.fetch_add(1, std::memory_order_release);
        posted_.fetch_add(1);
    }
    inputPosted_.notify_one();
}

void JobQueue::drain() {
    std::vector<Job> taken;
    {
        std::lock_guard<std::mutex> hold(lock_);
        taken.swap(jobs_);
        othersQueued_ = 0;
        leadingInput_.store(0, std::memory_order_relaxed);
    }
    for (Job& job : taken) job.run();
    executed_.fetch_add(static_cast<uint32_t>(taken.size()));
}

void JobQueue::drainInput() {
    if (!inputWaiting()) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        const auto count = static_cast<std::ptrdiff_t>(leadingInput_.load(std::memory_order_relaxed));
        // The count cannot exceed the vector's size, since both change under the lock.
        std::move(jobs_.begin(), jobs_.begin() + count, std::back_inserter(inputTaken_));
        jobs_.erase(jobs_.begin(), jobs_.begin() + count);
        // What is left starts with another job, or is empty.
        leadingInput_.store(0, std::memory_order_relaxed);
    }
    for (Job& job : inputTaken_) job.run();
    executed_.fetch_add(static_cast<uint32_t>(inputTaken_.size()));
    inputTaken_.clear();
}

void JobQueue::waitForInput(std::chrono::microseconds timeout) {
    std::unique_lock<std::mutex> hold(lock_);
    // The predicate is tested again at each wake, so input queued behind another job does not end
    // the wait.
    inputPosted_.wait_for(hold, timeout, [this] { return inputWaiting(); });
}

JobQueue& job_queue() {
    static JobQueue queue;
    return queue;
}

void post_job(std::function<void()> job) {
    job_queue().post(std::move(job));
}

void post_input_job(std::function<void()> job) {
    job_queue().postInput(std::move(job));
}

void drain_jobs() {
    job_queue().drain();
}

void drain_input_jobs() {
    job_queue().drainInput();
}

uint32_t jobs_posted() {
    return job_queue().posted();
}

uint32_t jobs_executed() {
    return job_queue().executed();
}

}  // namespace mac
