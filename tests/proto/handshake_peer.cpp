// One side of a secure connection in a process of its own, for the
// two-process tests: a host that serves one connection or a viewer that dials
// one. It reports on standard output, one line per step:
//
//   listening <address> <device ID>     (host, once it listens)
//   ok <peer ID> | refused <code>\t<message>
//   data ok <bytes> | data bad <reason> (after ok)
//
// After a successful handshake both sides send the same series of payloads
// at once and check what arrives from the other side.
//
//   handshake_peer host [--password=P] [--broken] [--relayed]
//   handshake_peer viewer ADDRESS [--password=P] [--expect=ID] [--via-relay]
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "base/net.h"
#include "proto/handshake.h"
#include "proto/identity.h"
#include "proto/password.h"
#include "proto/refusal.h"

namespace {

constexpr std::size_t kSizes[] = {0, 1, 65535, 65536, 65537, 5 * 1024 * 1024 + 3};

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

base::Bytes Pattern(std::size_t n, std::uint32_t seed) {
    base::Bytes b(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<std::uint8_t>(x);
    }
    return b;
}

// Sends our series on a second thread while checking the peer's.
void Exchange(proto::SecureConn& s, bool host) {
    const std::uint32_t mine = host ? 100 : 200;
    const std::uint32_t theirs = host ? 200 : 100;
    bool wrote = true;
    std::thread writer([&] {
        for (std::size_t i = 0; i < std::size(kSizes); ++i) {
            if (!s.Write(Pattern(kSizes[i], mine + static_cast<std::uint32_t>(i)))) wrote = false;
        }
    });
    std::string bad;
    std::size_t total = 0;
    for (std::size_t i = 0; i < std::size(kSizes) && bad.empty(); ++i) {
        base::Bytes got(kSizes[i]);
        if (auto r = base::ReadFull(s, got); !r) {
            bad = "read: " + r.error().Message();
        } else if (got != Pattern(kSizes[i], theirs + static_cast<std::uint32_t>(i))) {
            bad = "payload " + std::to_string(i) + " differs";
        }
        total += kSizes[i];
    }
    writer.join();
    if (!wrote && bad.empty()) bad = "write failed";
    Say(bad.empty() ? "data ok " + std::to_string(total) : "data bad " + bad);
}

void Report(base::Result<std::unique_ptr<proto::SecureConn>>& r, base::Conn& conn, bool host) {
    if (!r) {
        Say("refused " + proto::CodeOf(r.error()) + "\t" + r.error().Message());
        conn.Close();
        return;
    }
    Say("ok " + (*r)->PeerID());
    Exchange(**r, host);
    conn.Close();
}

std::string Option(int argc, char** argv, const std::string& name) {
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == name) return "1";
        if (a.starts_with(name + "=")) return a.substr(name.size() + 1);
    }
    return {};
}

int Host(int argc, char** argv) {
    auto id = proto::LoadIdentity();
    if (!id) return 1;
    proto::Credentials creds;
    creds.HostIdentity = std::make_shared<proto::Identity>(std::move(*id));
    if (const std::string pw = Option(argc, argv, "--password"); !pw.empty()) {
        const base::Bytes salt(16, 0x42);
        creds.PasswordSalt = salt;
        creds.StoredPasswordKey = proto::PasswordKey(pw, salt);
    }
    if (!Option(argc, argv, "--broken").empty()) creds.PasswordBroken = true;
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    if (!ln) return 1;
    Say("listening " + (*ln)->Addr() + " " + creds.HostIdentity->ID);
    auto conn = (*ln)->Accept();
    if (!conn) return 1;
    auto s = proto::ServerHandshake(**conn, !Option(argc, argv, "--relayed").empty(), creds);
    Report(s, **conn, true);
    return 0;
}

int Viewer(int argc, char** argv) {
    if (argc < 3) return 2;
    auto conn = base::Dial("tcp4", argv[2], std::chrono::seconds(5));
    if (!conn) return 1;
    auto s = proto::ClientHandshakeVia(**conn, Option(argc, argv, "--expect"),
                                       Option(argc, argv, "--password"),
                                       !Option(argc, argv, "--via-relay").empty());
    Report(s, **conn, false);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "host") == 0) return Host(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "viewer") == 0) return Viewer(argc, argv);
    std::fprintf(stderr, "usage: handshake_peer host|viewer ...\n");
    return 2;
}
