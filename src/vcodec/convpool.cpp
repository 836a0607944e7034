/*
 * Runs batches of jobs on a fixed set of threads and cuts picture heights into row ranges for such
 * batches. RunAll feeds a bounded queue guarded by mu_; workers take jobs from its front and run
 * them unlocked. A latch per call tells the caller when its own batch is finished.
 */
#include "vcodec/convpool.h"

#include <sched.h>

#include <algorithm>
#include <latch>

namespace vcodec {

ConvPool::ConvPool(int workers) {
    threads_.reserve(static_cast<std::size_t>(std::max(workers, 1)));
    for (int i = 0; i < std::max(workers, 1); ++i)
        threads_.emplace_back([this] { work(); });
}

ConvPool::~ConvPool() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_)
        t.join();
}

void ConvPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mu_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // An empty queue here means stopping_ is set, so jobs still queued at shutdown are run
            // first.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        room_.notify_one();
        job();
    }
}

// Must not be called from inside a job: with one worker, that worker would wait for itself
// forever.
void ConvPool::RunAll(std::vector<std::function<void()>> jobs) {
    std::latch done(static_cast<std::ptrdiff_t>(jobs.size()));
    for (auto& job : jobs) {
        {
            std::unique_lock lock(mu_);
            room_.wait(lock, [this] { return queue_.size() < threads_.size(); });
            // Capturing done by reference works because this call cannot return before each job
            // has counted down.
            queue_.push_back([&done, fn = std::move(job)] {
                fn();
                done.count_down();
            });
        }
        ready_.notify_one();
    }
    done.wait();
}

int UsableCPUs() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(CPU_COUNT(&set), 1);
}

ConvPool& convPool() {
    // Started once even when several threads ask first; joined at exit.
    static ConvPool pool(std::clamp(UsableCPUs(), 1, 8));
    return pool;
}

std::vector<RowRange> PairJobs(int h, int workers) {
    const int pairs = h / 2;
    workers = std::min(workers, pairs);
    if (workers < 2 || pairs < 8) return {{0, h}};
    // Rounded up, so the last range may be shorter: h = 1080 with 8 workers gives 68 pairs, seven
    // ranges of 136 rows and one of 128.
    const int perJob = (pairs + workers - 1) / workers;
    std::vector<RowRange> jobs;
    for (int y = 0; y < h; y += 2 * perJob)
        jobs.emplace_back(y, std::min(y + 2 * perJob, h));
    return jobs;
}

std::vector<RowRange> RowJobs(int h, int workers) {
    workers = std::min(workers, h);
    if (workers < 2 || h < 8) return {{0, h}};
    // Rounding up can also leave fewer ranges than workers: h = 9 with 8 workers gives 2 rows
    // each, so five ranges.
    const int perJob = (h + workers - 1) / workers;
    std::vector<RowRange> jobs;
    for (int y = 0; y < h; y += perJob)
        jobs.emplace_back(y, std::min(y + perJob, h));
    return jobs;
}

}  // namespace vcodec
