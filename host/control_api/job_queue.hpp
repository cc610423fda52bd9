#pragma once
// Every change from outside reaches the machine as a job: a function that the emulation thread runs between
// frames, so that the machine itself stays single-threaded. Any thread may post; the lock is held only to append
// one job or to take jobs out, never while a job runs.
//
// Input jobs (keys, mouse, pads, touch) may also run inside a frame, between two of the machine's sound blocks,
// so that a key reaches the frame in progress. Only those at the front of the queue are taken there: an input
// job posted after any other job waits for the drain between frames, which keeps every job's order of effects.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace mac {

class JobQueue {
public:
    void post(std::function<void()> job);
    void postInput(std::function<void()> job);
    // Runs the jobs posted so far, in posting order; a job posted meanwhile, also by a running job, waits for
    // the next drain.
    void drain();
    // Runs the input jobs at the front of the queue, in posting order; without any it takes no lock.
    void drainInput();
    // Returns once an input job waits at the front of the queue, or after the timeout.
    void waitForInput(std::chrono::microseconds timeout);
    bool inputWaiting() const { return leadingInput_.load(std::memory_order_acquire) != 0; }
    uint32_t posted() const { return posted_.load(); }
    uint32_t executed() const { return executed_.load(); }

private:
    struct Job {
        std::function<void()> run;
        bool input;
    };

    std::mutex lock_;
    std::condition_variable inputPosted_;
    std::vector<Job> jobs_;
    uint32_t othersQueued_ = 0;              // jobs other than input in jobs_ (under the lock)
    std::atomic<uint32_t> leadingInput_{0};  // input jobs before the first other one (written under the lock)
    std::vector<Job> inputTaken_;            // the emulation thread's, kept for its storage
    std::atomic<uint32_t> posted_{0};
    std::atomic<uint32_t> executed_{0};
};

// The one queue between the control API and the emulation thread.
JobQueue& job_queue();
void post_job(std::function<void()> job);
void post_input_job(std::function<void()> job);
void drain_jobs();
void drain_input_jobs();
uint32_t jobs_posted();
uint32_t jobs_executed();

}  // namespace mac
