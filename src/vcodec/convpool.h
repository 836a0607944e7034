// One process-wide pool of worker threads for the picture conversions: stream
// loops and viewer windows split large pictures by rows over it at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vcodec {

class ConvPool {
  public:
    explicit ConvPool(int workers);
    ~ConvPool();
    ConvPool(const ConvPool&) = delete;
    ConvPool& operator=(const ConvPool&) = delete;

    int Workers() const { return static_cast<int>(threads_.size()); }

    // Runs every job, on the workers, and returns when all of them are done.
    // Submitting blocks while the queue holds as many jobs as there are
    // workers; each call waits only for its own jobs.
    void RunAll(std::vector<std::function<void()>> jobs);

  private:
    void work();

    std::mutex mu_;
    std::condition_variable ready_;  // a job was queued, or the pool stops
    std::condition_variable room_;   // a job left the queue
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The processors this process may run on, from its affinity mask, at least 1.
int UsableCPUs();

// The pool, started on first use with UsableCPUs() workers, 1 to 8; it lives
// until the process ends.
ConvPool& convPool();

// Row ranges [first, second) of one conversion: NV12 output splits in row
// pairs (rows 2k and 2k+1 share chroma), 4-byte output in single rows. One
// range means the calling thread converts the whole picture.
using RowRange = std::pair<int, int>;
std::vector<RowRange> PairJobs(int h, int workers);
std::vector<RowRange> RowJobs(int h, int workers);

}  // namespace vcodec
