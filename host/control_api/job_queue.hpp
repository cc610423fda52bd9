#pragma once
// Every change from outside reaches the machine as a job: a function that the emulation thread runs between
// frames, so that the machine itself stays single-threaded. Any thread may post; the lock is held only to append
// one job or to take the whole list, never while a job runs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace mac {

class JobQueue {
public:
    void post(std::function<void()> job);
    // Runs the jobs posted so far, in posting order; a job posted meanwhile, also by a running job, waits for
    // the next drain.
    void drain();
    uint32_t posted() const { return posted_.load(); }
    uint32_t executed() const { return executed_.load(); }

private:
    std::mutex lock_;
    std::vector<std::function<void()>> jobs_;
    std::atomic<uint32_t> posted_{0};
    std::atomic<uint32_t> executed_{0};
};

// The one queue between the control API and the emulation thread.
JobQueue& job_queue();
void post_job(std::function<void()> job);
void drain_jobs();
uint32_t jobs_posted();
uint32_t jobs_executed();

}  // namespace mac
