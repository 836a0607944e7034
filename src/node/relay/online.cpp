/*
 * Asks the relay over a short-lived connection which device IDs are online, with one "check" line
 * out and one line back. RequestList builds the list to ask about; RelayOnline sends it, turns the
 * answer into a set and stores this host's number in env on the way.
 */
#include "node/relay/online.h"

#include <algorithm>
#include <atomic>

#include "base/linereader.h"
#include "base/log.h"
#include "base/net.h"
#include "base/text.h"
#include "node/relay/wire.h"
#include "proto/identity.h"
#include "proto/refusal.h"

namespace node {
namespace {

// The outdated-relay notice is written once per process.
std::atomic<bool> outdatedNoted{false};

// The own ID goes in first so that the cap can never push it out. With own "A" and ids "B", "",
// "A", "B", "C" the result is A, B, C. The linear search stays cheap because the list ends at 200.
std::vector<std::string> RequestList(const std::string& own, const std::vector<std::string>& ids) {
    std::vector<std::string> list;
    if (!own.empty()) list.push_back(own);
    for (const std::string& id : ids) {
        if (list.size() == kMaxOnlineCheck) break;
        if (id.empty() || std::find(list.begin(), list.end(), id) != list.end()) continue;
        list.push_back(id);
    }
    return list;
}

}  // namespace

std::set<std::string> RelayOnline(HostEnv& env, const std::vector<std::string>& ids,
                                  std::chrono::nanoseconds limit) {
    const std::shared_ptr<const proto::Identity> identity = env.HostIdentity();
    const std::string own = identity ? identity->ID : std::string();
    const std::vector<std::string> list = RequestList(own, ids);
    if (list.empty()) return {};

    const std::string addr = RelayAddr(env.Shared()->RelayAddress());
    if (addr.empty()) return {};
    // The limit can be used up twice, here and in the exchange, so the default 5 s allows about 10
    // s in all.
    auto conn = base::Dial("tcp", addr, limit);
    if (!conn) return {};
    (*conn)->SetDeadline(base::After(limit));

    relayHello hello;
    hello.Role = "check";
    hello.IDs = list;
    if (!base::WriteText(**conn, relayLine(ToJson(hello)))) return {};
    base::LineReader lines(**conn, RelayLines(kMaxOnlineAnswer));
    auto line = lines.ReadLine();
    if (!line) return {};
    auto reply = parseRelayCheckReply(base::TrimSpace(*line));
    if (!reply) return {};

    if (!reply->OK) {
        bool noted = false;
        // The code is tested first because the exchange sets the flag: another kind of refusal
        // must not use up the single notice.
        if (proto::CodeFromRelay(reply->Code, reply->Error) == "unknown-role" &&
            outdatedNoted.compare_exchange_strong(noted, true)) {
            base::Logf(
                "Посредник %s устарел: не умеет проверять, кто на связи, — плитки будут "
                "показывать «не в сети», пока его не обновят",
                addr);
        }
        return {};
    }

    std::set<std::string> online;
    for (const relayCheckPC& pc : reply->PCs) {
        if (pc.ID.empty() || !pc.Online) continue;
        // A number of 0 means none was given and must not replace the stored one.
        if (pc.ID == own && pc.Num != 0) env.setMyNumber(pc.Num);
        online.insert(pc.ID);
    }
    // When own is empty this removes nothing, since empty IDs were skipped above.
    online.erase(own);
    return online;
}

}  // namespace node
