#include "node/files/waiters.h"

#include <algorithm>

namespace node {

RequestWaiters::Entry::Entry(RequestWaiters& all, base::TcpConn* conn) : all_(all), conn_(conn) {
    if (conn_ == nullptr) return;
    std::lock_guard lock(all_.mu_);
    all_.waiting_.push_back(conn_);
}

RequestWaiters::Entry::~Entry() {
    if (conn_ == nullptr) return;
    std::lock_guard lock(all_.mu_);
    const auto it = std::find(all_.waiting_.begin(), all_.waiting_.end(), conn_);
    if (it != all_.waiting_.end()) all_.waiting_.erase(it);
}

void RequestWaiters::NudgeOldest() {
    // Under the lock: an entry leaves only through it, so the connection
    // outlives the nudge.
    std::lock_guard lock(mu_);
    if (!waiting_.empty()) waiting_.front()->Nudge();
}

}  // namespace node
