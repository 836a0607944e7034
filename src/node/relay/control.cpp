#include "node/relay/control.h"

#include "node/relay/wire.h"

namespace node {

void relayControl::set(std::shared_ptr<base::TcpConn> conn) {
    std::lock_guard lock(mu_);
    conn_ = std::move(conn);
}

base::Status relayControl::tell(const base::Json& msg) {
    std::lock_guard lock(mu_);
    if (!conn_) return base::Fail("связи с посредником нет");
    conn_->SetWriteDeadline(base::After(write_));
    auto r = base::WriteText(*conn_, relayLine(msg));
    // Half a line may have gone out; the relay could not read what follows,
    // so the session ends here and starts afresh.
    if (!r) conn_->Close();
    return r;
}

}  // namespace node
