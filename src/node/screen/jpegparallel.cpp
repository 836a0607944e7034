#include "node/screen/jpegparallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/done.h"

namespace node {

base::Status EncodeJPEG(dcjpeg::Sink& w, const dcjpeg::Picture& m, int q) {
    return dcjpeg::Encode(w, m, dcjpeg::Options{q});
}

namespace {

constexpr std::size_t kWorkers = 7;
constexpr std::size_t kQueueCap = 16;
constexpr std::size_t kMaxHelpers = 8;  // offers per job: min(parts, 8) − 1

// One call's worth of work. The caller's picture, parts and buffers are
// reached only by a thread that has claimed a part, and every part is claimed
// before the caller returns; a worker that takes the job later touches only
// next, which the shared ownership keeps alive.
struct jpegJob {
    const dcjpeg::RGBA* img = nullptr;
    const node::Rect* parts = nullptr;
    std::int64_t n = 0;
    int q = 0;
    std::vector<std::uint8_t>* bufs = nullptr;
    std::vector<base::Status> errs;
    std::atomic<std::int64_t> next{0};
    std::atomic<std::int64_t> left{0};
    base::Done done;
};

void encodeSome(jpegJob& j) {
    for (;;) {
        const std::int64_t i = j.next.fetch_add(1);
        if (i >= j.n) return;
        std::vector<std::uint8_t>& buf = j.bufs[i];
        buf.clear();
        dcjpeg::VectorSink sink(buf);
        j.errs[std::size_t(i)] = EncodeJPEG(sink, j.img->SubImage(j.parts[i].Canon()), j.q);
        if (j.left.fetch_sub(1) == 1) j.done.Raise();
    }
}

// The process-wide workers and their bounded queue. Built on first use; its
// destructor (at process exit) stops and joins the workers.
class jpegPool {
  public:
    jpegPool() {
        workers_.reserve(kWorkers);
        for (std::size_t i = 0; i < kWorkers; ++i)
            workers_.emplace_back([this] { run(); });
    }
    ~jpegPool() {
        {
            std::lock_guard<std::mutex> l(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto& t : workers_)
            t.join();
    }
    jpegPool(const jpegPool&) = delete;
    jpegPool& operator=(const jpegPool&) = delete;

    // Queues the job unless the queue is full (then the offer is dropped).
    void offer(const std::shared_ptr<jpegJob>& j) {
        {
            std::lock_guard<std::mutex> l(mu_);
            if (stopping_ || queue_.size() >= kQueueCap) return;
            queue_.push_back(j);
        }
        cv_.notify_one();
    }

  private:
    void run() {
        for (;;) {
            std::shared_ptr<jpegJob> j;
            {
                std::unique_lock<std::mutex> l(mu_);
                cv_.wait(l, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;  // stopping
                j = std::move(queue_.front());
                queue_.pop_front();
            }
            encodeSome(*j);
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<jpegJob>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

jpegPool& startJPEGPool() {
    static jpegPool pool;  // once-only start; joined at exit
    return pool;
}

}  // namespace

base::Status EncodeParts(const dcjpeg::RGBA& img, std::span<const node::Rect> parts, int q,
                         std::vector<std::vector<std::uint8_t>>& bufs) {
    if (parts.empty()) return {};
    if (bufs.size() < parts.size()) bufs.resize(parts.size());
    jpegPool& pool = startJPEGPool();

    auto j = std::make_shared<jpegJob>();
    j->img = &img;
    j->parts = parts.data();
    j->n = std::int64_t(parts.size());
    j->q = q;
    j->bufs = bufs.data();
    j->errs.resize(parts.size());
    j->left.store(j->n);

    const std::size_t helpers = std::min(parts.size(), kMaxHelpers) - 1;
    for (std::size_t i = 0; i < helpers; ++i)
        pool.offer(j);
    encodeSome(*j);
    j->done.Wait();

    for (auto& e : j->errs)
        if (!e) return e;
    return {};
}

}  // namespace node
