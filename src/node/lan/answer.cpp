/*
 * Answers discovery datagrams on one UDP socket. ListenAndServe opens the socket and publishes it
 * for Stop; the serving loop then reads a request, asks the reply source for a fresh answer, packs
 * it to the size limit and sends it back to the sender. Log lines pass a per-source limiter after
 * the send, so limiting never holds back an answer. Stop raises a flag and closes the socket,
 * which the loop takes as a normal end.
 */
#include "node/lan/answer.h"

#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "node/services.h"
#include "proto/listen.h"

namespace node {

namespace {

constexpr auto kLogEvery = std::chrono::minutes(1);

std::string encode(const proto::DiscoverReply& r) {
    base::Json j;
    j["app"] = r.App;
    j["id"] = r.ID;
    j["name"] = r.Name;
    j["host"] = r.Host;
    j["port"] = r.Port;
    j["auth"] = r.Auth;
    j["ver"] = r.Ver;
    if (r.Num != 0) j["num"] = r.Num;
    return base::DumpJson(j);
}

// The first n characters of s.
std::string runes(std::string_view s, std::size_t n) {
    std::size_t pos = 0;
    // Steps by whole decoded characters, so the cut at pos never splits one; an s shorter than n
    // characters is kept whole.
    for (std::size_t i = 0; i < n && pos < s.size(); ++i)
        pos += base::DecodeRune(s, pos).size;
    return std::string(s.substr(0, pos));
}

}  // namespace

std::optional<PackedReply> PackDiscoverReply(proto::DiscoverReply r) {
    if (r.Name.empty()) r.Name = r.Host;
    std::string out = encode(r);
    if (out.size() <= proto::kDiscoverReplyMax) return PackedReply{std::move(out), true};
    if (!r.Host.empty()) {
        r.Host.clear();
        out = encode(r);
        if (out.size() <= proto::kDiscoverReplyMax) return PackedReply{std::move(out), false};
    }
    const std::string name = r.Name;
    const auto fits = [&](std::size_t n) {
        r.Name = runes(name, n);
        return encode(r).size() <= proto::kDiscoverReplyMax;
    };
    // Binary search for the longest prefix that fits, with the answer kept between lo and hi. mid
    // rounds up: with lo = 3 and hi = 4, rounding down would give mid = 3, and a fit would leave
    // lo at 3 for ever.
    std::size_t lo = 0, hi = base::RuneCount(name);
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo + 1) / 2;
        if (fits(mid)) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    r.Name = runes(name, lo);
    return PackedReply{encode(r), false};
}

bool LogLimiter::Allow(const std::string& source, Time now) {
    auto it = last_.find(source);
    if (it != last_.end()) {
        // A refused line leaves the stored time alone, so a source that keeps sending still gets a
        // line once a minute.
        if (now - it->second < kLogEvery) return false;
        it->second = now;
        return true;
    }
    // At the limit, sources last logged a minute or more ago are forgotten. If none is that old, a
    // new source gets no line, while known ones keep their turn.
    if (last_.size() >= kMaxSources) {
        std::erase_if(last_, [&](const auto& e) { return now - e.second >= kLogEvery; });
        if (last_.size() >= kMaxSources) return false;
    }
    last_.emplace(source, now);
    return true;
}

base::Status ServeDiscovery(base::UdpConn& sock, const ReplySource& reply, const Clock& now) {
    std::vector<std::uint8_t> buf(proto::kDiscoverReplyMax);
    bool shortenedLogged = false;
    LogLimiter limit;
    for (;;) {
        auto p = sock.ReadFrom(buf);
        if (!p) {
            if (base::Is(p.error(), base::kTimeout)) continue;
            if (base::Is(p.error(), base::kClosed)) return {};
            return base::Fail(p.error());
        }
        if (!proto::IsDiscoverRequest(
                std::string_view(reinterpret_cast<const char*>(buf.data()), p->size))) {
            continue;
        }
        proto::DiscoverReply r = reply();
        r.App = proto::kDiscoverApp;
        r.Ver = 1;
        if (r.Port == 0) r.Port = PortOf(HostService::Cmd);
        auto packed = PackDiscoverReply(std::move(r));
        if (!packed) continue;
        if (!packed->Whole && !shortenedLogged) {
            shortenedLogged = true;
            base::Logf(
                "Обнаружение: имя компьютера длиннее %d байт вместе с ответом — в списке оно "
                "будет укорочено",
                proto::kDiscoverReplyMax);
        }
        const auto* data = reinterpret_cast<const std::uint8_t*>(packed->Data.data());
        auto sent = sock.WriteTo({data, packed->Data.size()}, p->from);
        if (!sent && base::Is(sent.error(), base::kClosed)) return {};
        if (!limit.Allow(p->from.Host(), now())) continue;
        if (!sent) {
            base::Logf("Обнаружение: ответ %v не ушёл: %v", p->from.String(), sent.error());
        } else {
            base::Logf("Обнаружен клиентом %s", p->from.String());
        }
    }
}

base::Status Discovery::ListenAndServe(const std::string& address) {
    auto sock = proto::ListenPacketRetry("udp4", address, "Обнаружение", stop_);
    if (!sock) {
        if (stop_.Raised()) return {};
        return base::Fail(sock.error());
    }
    {
        std::lock_guard lock(mu_);
        // Checked under the mutex Stop holds: either the stop is seen here, or Stop finds sock_
        // set and closes it.
        if (stop_.Raised()) return {};
        sock_ = sock->get();
    }
    auto result = ServeDiscovery(**sock, reply_);
    // sock_ is cleared under the mutex before the socket is destroyed on return, so Stop cannot
    // reach a dead one.
    std::lock_guard lock(mu_);
    sock_ = nullptr;
    return result;
}

void Discovery::Stop() {
    std::lock_guard lock(mu_);
    stop_.Raise();
    if (sock_ != nullptr) sock_->Close();
}

}  // namespace node
