// Throughput of one stream over loopback: raw TCP, the secure record stream
// and OpenSSL TLS 1.3 with AES-256-GCM, the same payload in the same run.
// The last line sums it up for scripts:
//   summary: raw_mbps=... secure_mbps=... tls_mbps=... secure_vs_tls=... secure_vs_raw=...
// Rates are in MB/s (10^6 bytes per second).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/net.h"
#include "proto/handshake.h"
#include "proto/identity.h"

namespace {

// 128 MiB is exactly 512 chunks of 256 KiB. Keep it a multiple of kChunk: the writer sends whole
// chunks only, and Transfer demands that the bytes received equal kTotal.
constexpr std::size_t kTotal = 128u << 20;  // bytes per iteration
constexpr std::size_t kChunk = 256u << 10;  // bytes per write and per read buffer

// Owns both ends of a connection: a is dialled, b accepted. In each benchmark a sends and b
// receives.
struct TcpPair {
    std::unique_ptr<base::TcpConn> a, b;
};

// Port 0 lets the kernel pick a free port. Dialling before accepting works on one thread because
// the kernel completes the connection in the listener's backlog.
TcpPair Connect() {
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    if (!ln) std::abort();
    auto a = base::Dial("tcp4", (*ln)->Addr(), std::chrono::seconds(5));
    auto b = (*ln)->Accept();
    if (!a || !b) std::abort();
    // As every service connection is tuned.
    (void)(*a)->SetNoDelayForTests(true);
    (void)(*b)->SetNoDelayForTests(true);
    return {std::move(*a), std::move(*b)};
}

// Sends kTotal bytes with send on a second thread while recv takes them in;
// both return false on failure.
template <typename Send, typename Recv>
void Transfer(benchmark::State& state, Send send, Recv recv) {
    std::vector<std::uint8_t> out(kChunk, 0xa5);
    std::vector<std::uint8_t> in(kChunk);
    for (auto _ : state) {
        // The writer thread alone changes this while it runs; the benchmark thread looks at it
        // only after the join, so it needs no lock.
        bool sent = true;
        std::thread writer([&] {
            for (std::size_t done = 0; done < kTotal && sent; done += kChunk) {
                sent = send(std::span<const std::uint8_t>(out));
            }
        });
        std::size_t got = 0;
        // One read may return less than a chunk, so progress is counted in bytes, not in calls.
        // Zero or a negative count ends the loop early and fails the total check below.
        while (got < kTotal) {
            const long n = recv(std::span<std::uint8_t>(in));
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // Joining within the iteration counts the sender's whole work in the time and keeps one
        // round's bytes from running into the next.
        writer.join();
        if (!sent || got != kTotal) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    // The library divides this by the elapsed time to make the bytes_per_second counter that
    // SummaryReporter picks up. Ten iterations, for example, count as 1,342,177,280 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

// Folds a Result into the convention SSL_read also follows, a positive count or a value of zero or
// less, so Transfer needs a single test for all three streams.
long ReadConn(base::Conn& c, std::span<std::uint8_t> buf) {
    auto n = c.Read(buf);
    return n ? static_cast<long>(*n) : -1;
}

void BM_RawTCP(benchmark::State& state) {
    TcpPair p = Connect();
    Transfer(
        state, [&](auto buf) { return p.a->Write(buf).has_value(); },
        [&](auto buf) { return ReadConn(*p.b, buf); });
}

void BM_SecureConn(benchmark::State& state) {
    auto id = proto::LoadIdentity();
    if (!id) std::abort();
    proto::Credentials creds;
    creds.HostIdentity = std::make_shared<proto::Identity>(std::move(*id));
    TcpPair p = Connect();
    // Holds a failure until the host thread assigns the real outcome; it is read only after the
    // join.
    base::Result<std::unique_ptr<proto::SecureConn>> host = base::Fail("not run");
    // The two sides of the handshake answer each other, so the host runs on a thread of its own
    // while the viewer runs here. Both take p's connections by reference; p is declared before
    // their results and so is destroyed after them.
    std::thread t([&] { host = proto::ServerHandshake(*p.b, false, creds); });
    auto viewer = proto::ClientHandshakeVia(*p.a, "", "", false);
    t.join();
    if (!viewer || !host) {
        state.SkipWithError("handshake failed");
        return;
    }
    Transfer(
        state, [&](auto buf) { return (*viewer)->Write(buf).has_value(); },
        [&](auto buf) { return ReadConn(**host, buf); });
}

// ---- TLS 1.3 peer ----

template <typename T, void (*F)(T*)>
struct Free {
    // The freeing function is a template argument, so the deleter has no state to store or set up.
    void operator()(T* p) const { F(p); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, Free<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Free<SSL, SSL_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Free<X509, X509_free>>;

// A TLS 1.3 context limited to TLS_AES_256_GCM_SHA384; the server one
// carries a fresh self-signed P-256 certificate.
CtxPtr TlsContext(bool server) {
    CtxPtr ctx(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
    // Equal minimum and maximum versions pin the protocol, and the single suite leaves nothing to
    // negotiate.
    if (!ctx || !SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION) ||
        !SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) ||
        !SSL_CTX_set_ciphersuites(ctx.get(), "TLS_AES_256_GCM_SHA384")) {
        return nullptr;
    }
    if (!server) {
        // The server's certificate is signed by itself and made anew for the run, so the client
        // has no authority to check it against.
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
        return ctx;
    }
    KeyPtr key(EVP_EC_gen("P-256"));
    CertPtr cert(X509_new());
    if (!key || !cert) return nullptr;
    // X.509 versions count from zero: 2 means version 3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    // Offsets are in seconds from now, so the certificate is valid for one hour.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
    // Issuer equal to subject is what makes the certificate self-issued.
    X509_set_issuer_name(cert.get(), name);
    // Signing comes after all fields are set, because the signature covers them. The context takes
    // its own references, so key and cert may be released on return.
    if (!X509_sign(cert.get(), key.get(), EVP_sha256()) ||
        !SSL_CTX_use_certificate(ctx.get(), cert.get()) ||
        !SSL_CTX_use_PrivateKey(ctx.get(), key.get())) {
        return nullptr;
    }
    return ctx;
}

// Clears only O_NONBLOCK and keeps the other flags. On a non-blocking socket SSL_read could return
// a negative value merely for lack of data, which Transfer would take as the end.
void Blocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

void BM_TLS13(benchmark::State& state) {
    TcpPair p = Connect();
    // OpenSSL drives plain blocking sockets, as TLS programs usually do.
    Blocking(p.a->NativeHandle());
    Blocking(p.b->NativeHandle());
    CtxPtr sctx = TlsContext(true);
    CtxPtr cctx = TlsContext(false);
    if (!sctx || !cctx) {
        state.SkipWithError("TLS context failed");
        return;
    }
    SslPtr server(SSL_new(sctx.get()));
    SslPtr client(SSL_new(cctx.get()));
    // SSL_set_fd does not take over the descriptor; p still closes both sockets.
    SSL_set_fd(server.get(), p.b->NativeHandle());
    SSL_set_fd(client.get(), p.a->NativeHandle());
    int accepted = 0;
    // SSL_accept and SSL_connect each block for the other's messages, hence the second thread.
    std::thread t([&] { accepted = SSL_accept(server.get()); });
    const int connected = SSL_connect(client.get());
    t.join();
    // Confirms the suite really in use, so the figure cannot silently stand for another cipher.
    const SSL_CIPHER* cipher = SSL_get_current_cipher(client.get());
    if (accepted != 1 || connected != 1 || cipher == nullptr ||
        std::string(SSL_CIPHER_get_name(cipher)) != "TLS_AES_256_GCM_SHA384") {
        state.SkipWithError("TLS handshake failed");
        return;
    }
    Transfer(
        state,
        [&](auto buf) {
            // With partial writes left off, a blocking SSL_write returns only once the whole
            // buffer is sent. A 256 KiB chunk goes out as 16 records of at most 16 KiB.
            return SSL_write(client.get(), buf.data(), static_cast<int>(buf.size())) ==
                   static_cast<int>(buf.size());
        },
        [&](auto buf) {
            // SSL_read hands back at most one record's data, so it fills no more than 16 KiB of
            // the buffer per call.
            return static_cast<long>(
                SSL_read(server.get(), buf.data(), static_cast<int>(buf.size())));
        });
}

// Wall time is used because the sending runs on another thread, which the benchmark thread's CPU
// time would miss. It also adds "/real_time" to the name, which main relies on.
BENCHMARK(BM_RawTCP)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecureConn)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TLS13)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each benchmark's byte rate for the summary: the median when the run
// was repeated (--benchmark_repetitions), else the single run's.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            // Failed runs leave no entry, so Rate returns 0 for a benchmark that never succeeded.
            if (r.error_occurred || it == r.counters.end()) continue;
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate) {
                // Other aggregates, such as mean and deviation, are passed over. A counter of
                // 2,500,000,000 is stored as 2500 MB/s.
                if (r.aggregate_name == "median") medians_[name] = it->second.value / 1e6;
            } else {
                rates_[name] = it->second.value / 1e6;
            }
        }
        // The base class still prints the usual console table.
        ConsoleReporter::ReportRuns(runs);
    }
    // Prefers the median whenever one was recorded.
    double Rate(const std::string& name) const {
        if (auto it = medians_.find(name); it != medians_.end()) return it->second;
        auto it = rates_.find(name);
        return it == rates_.end() ? 0.0 : it->second;
    }

  private:
    // Keyed by run name, without the aggregate's suffix; a later single run replaces an earlier
    // one.
    std::map<std::string, double> rates_, medians_;
};

}  // namespace

int main(int argc, char** argv) {
    // Loopback throughput swings with the machine's load: by default each
    // benchmark runs several times, interleaved at random with the others, and
    // the medians are compared. Flags given on the command line come later
    // and win.
    std::vector<char*> args = {argv[0]};
    // args keeps pointers into these strings, so they must outlive the call to Initialize.
    std::string defaults[] = {"--benchmark_repetitions=5",
                              "--benchmark_enable_random_interleaving=true",
                              "--benchmark_report_aggregates_only=true"};
    for (auto& d : defaults)
        args.push_back(d.data());
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // These names must match the registered functions plus the suffix, or the rate reads as 0.
    const double raw = reporter.Rate("BM_RawTCP/real_time");
    const double secure = reporter.Rate("BM_SecureConn/real_time");
    const double tls = reporter.Rate("BM_TLS13/real_time");
    std::printf("raw TCP:              %10.1f MB/s\n", raw);
    std::printf("secure record stream: %10.1f MB/s\n", secure);
    std::printf("TLS 1.3 AES-256-GCM:  %10.1f MB/s\n", tls);
    // A zero divisor gives a ratio of 0. Rates of 1500 secure and 2000 TLS would print 0.750.
    std::printf("secure / TLS: %.3f   secure / raw: %.3f\n", tls > 0 ? secure / tls : 0.0,
                raw > 0 ? secure / raw : 0.0);
    std::printf(
        "summary: raw_mbps=%.1f secure_mbps=%.1f tls_mbps=%.1f secure_vs_tls=%.3f "
        "secure_vs_raw=%.3f\n",
        raw, secure, tls, tls > 0 ? secure / tls : 0.0, raw > 0 ? secure / raw : 0.0);
    return 0;
}
