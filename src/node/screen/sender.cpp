/*
 * Passes packets through a single slot to one writer thread, so that slow writes happen off the
 * producer's thread. Send waits for the slot, while Offer gives up at once if it is taken. The
 * thread empties the slot, writes to the direct path or the connection, returns the buffer for
 * reuse by Buffer and queues a timing report for Drain. The first failed write ends the thread for
 * good, and later sends fail. qmu_ guards the slot, the flags, the spare buffers and the reports;
 * mu_ guards only the error.
 */
#include "node/screen/sender.h"

#include <utility>

namespace node {

Sender::Sender(base::Conn& conn, Direct direct, std::chrono::nanoseconds writeTimeout,
               std::function<void()> failed)
    : conn_(conn),
      direct_(std::move(direct)),
      writeTimeout_(writeTimeout),
      failed_(std::move(failed)) {
    // Started in the body, once every member that run uses has been initialised.
    thread_ = std::thread([this] { run(); });
}

Sender::~Sender() {
    Close();
}

std::unique_ptr<Sender> StartSender(base::Conn& conn, Direct direct,
                                    std::chrono::nanoseconds writeTimeout,
                                    std::function<void()> failed) {
    return std::make_unique<Sender>(conn, std::move(direct), writeTimeout, std::move(failed));
}

void Sender::run() {
    for (;;) {
        OutPacket p;
        {
            std::unique_lock lock(qmu_);
            slotFull_.wait(lock, [this] { return slot_.has_value() || closed_; });
            // A packet still in the slot when Close is called is written before the thread ends.
            if (!slot_) break;  // closed and empty
            p = std::move(*slot_);
            slot_.reset();
        }
        // The slot is freed before the write, so one packet can wait while another is being
        // written.
        slotFree_.notify_all();

        const auto start = std::chrono::steady_clock::now();
        base::Status st;
        if (p.UDP) {
            st = direct_ ? direct_(p.Data, p.Key)
                         : base::Status(base::Fail("пакет для прямого пути, а пути нет"));
        } else {
            conn_.SetWriteDeadline(base::After(writeTimeout_));
            st = conn_.Write(p.Data);
        }
        const auto took = std::chrono::steady_clock::now() - start;
        const auto n = static_cast<std::int64_t>(p.Data.size());
        recycle(std::move(p.Data));
        if (!st) {
            // The error is stored before done_ is set, so a Send woken by done_ finds it. failed_
            // runs on this thread and must not call Close, which would make the thread join
            // itself.
            fail(st.error());
            if (failed_) failed_();
            break;
        }
        if (!p.NoReport) {
            std::lock_guard lock(qmu_);
            // When the queue is full, new reports are dropped until Drain empties it.
            if (reports_.size() < kReports) reports_.push_back({took, n});
        }
    }
    {
        std::lock_guard lock(qmu_);
        done_ = true;
    }
    slotFree_.notify_all();
}

base::Status Sender::Send(OutPacket p) {
    if (auto err = Failure()) return base::Fail(*err);
    std::unique_lock lock(qmu_);
    slotFree_.wait(lock, [this] { return !slot_.has_value() || done_; });
    if (done_ || closed_) {
        lock.unlock();
        if (auto err = Failure()) return base::Fail(*err);
        // A packet that will never be written is not a success.
        return base::Fail(base::Error("отправка закрыта").WithTag(base::kClosed));
    }
    slot_ = std::move(p);
    lock.unlock();
    slotFull_.notify_one();
    return {};
}

bool Sender::Offer(OutPacket p) {
    if (Failure()) return false;
    {
        std::lock_guard lock(qmu_);
        if (!slot_ && !closed_ && !done_) {
            slot_ = std::move(p);
            slotFull_.notify_one();
            return true;
        }
    }
    // The refused packet's buffer goes back to the spares.
    recycle(std::move(p.Data));
    return false;
}

base::Bytes Sender::Buffer(std::size_t n) {
    base::Bytes b;
    {
        std::lock_guard lock(qmu_);
        if (!free_.empty()) {
            b = std::move(free_.back());
            free_.pop_back();
        }
    }
    // A spare buffer that is too small is discarded, not grown.
    if (b.capacity() < n) return base::Bytes(n);
    b.resize(n);
    return b;
}

void Sender::recycle(base::Bytes b) {
    b.clear();
    std::lock_guard lock(qmu_);
    if (free_.size() < kFree) free_.push_back(std::move(b));
}

void Sender::Drain(const std::function<void(const SendReport&)>& f) {
    std::deque<SendReport> got;
    {
        std::lock_guard lock(qmu_);
        // Swapping the queue out lets f run without holding the lock.
        got.swap(reports_);
    }
    for (const auto& r : got)
        f(r);
}

void Sender::Close() {
    {
        std::lock_guard lock(qmu_);
        closed_ = true;
    }
    slotFull_.notify_all();
    // The joinable check makes a second Close harmless, such as the destructor's after an explicit
    // one.
    if (thread_.joinable()) thread_.join();
}

void Sender::fail(base::Error err) {
    std::lock_guard lock(mu_);
    if (!err_) err_ = std::move(err);
}

std::optional<base::Error> Sender::Failure() {
    std::lock_guard lock(mu_);
    return err_;
}

}  // namespace node
