#include "host/control_api/job_queue.hpp"

#include <utility>

namespace mac {

void JobQueue::post(std::function<void()> job) {
    std::lock_guard<std::mutex> hold(lock_);
    jobs_.push_back(std::move(job));
    posted_.fetch_add(1);
}

void JobQueue::drain() {
    std::vector<std::function<void()>> taken;
    {
        std::lock_guard<std::mutex> hold(lock_);
        taken.swap(jobs_);
    }
    for (std::function<void()>& job : taken) job();
    executed_.fetch_add(static_cast<uint32_t>(taken.size()));
}

JobQueue& job_queue() {
    static JobQueue queue;
    return queue;
}

void post_job(std::function<void()> job) {
    job_queue().post(std::move(job));
}

void drain_jobs() {
    job_queue().drain();
}

uint32_t jobs_posted() {
    return job_queue().posted();
}

uint32_t jobs_executed() {
    return job_queue().executed();
}

}  // namespace mac
