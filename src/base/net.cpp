#include "base/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>

#include "base/format.h"
#include "base/promptwait.h"

namespace base {
namespace {

Error TimeoutError() {
    return Error("i/o timeout").WithTag(kTimeout);
}
Error ClosedError() {
    return Error("use of closed network connection").WithTag(kClosed);
}
Error CancelledError() {
    return Error("отменено").WithTag(kClosed);
}
Error EofError() {
    return Error("EOF").WithTag(kEOF);
}

Deadline::rep Rep(Deadline d) {
    return d.time_since_epoch().count();
}

int FamilyOf(std::string_view network) {
    if (network.ends_with('4')) return AF_INET;
    if (network.ends_with('6')) return AF_INET6;
    return AF_UNSPEC;
}

bool IsStream(std::string_view network) {
    return network.starts_with("tcp");
}

SockAddr AddrOf(int fd, bool peer) {
    SockAddr a;
    a.len = sizeof a.ss;
    const int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a.ss), &a.len)
                       : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a.ss), &a.len);
    if (r != 0) a.len = 0;
    return a;
}

}  // namespace

std::string SockAddr::Host() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
        ::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    } else if (ss.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        // An IPv4 peer on a dual-stack socket reads as its IPv4 text.
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            ::inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], buf, sizeof buf);
        } else {
            ::inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
        }
    }
    return buf;
}

int SockAddr::Port() const {
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
    }
    return 0;
}

std::string SockAddr::String() const {
    if (len == 0) return "";
    return JoinHostPort(Host(), Port());
}

Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view addr) {
    const auto bad = [&](std::string_view why) {
        return Fail(Format("address %s: %s", std::string(addr), std::string(why)));
    };
    if (!addr.empty() && addr.front() == '[') {
        const auto close = addr.find(']');
        if (close == std::string_view::npos) return bad("missing ']' in address");
        if (close + 1 >= addr.size() || addr[close + 1] != ':')
            return bad("missing port in address");
        return std::pair{std::string(addr.substr(1, close - 1)),
                         std::string(addr.substr(close + 2))};
    }
    const auto colon = addr.rfind(':');
    if (colon == std::string_view::npos) return bad("missing port in address");
    const auto host = addr.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return bad("too many colons in address");
    return std::pair{std::string(host), std::string(addr.substr(colon + 1))};
}

std::string JoinHostPort(std::string_view host, int port) {
    if (host.find(':') != std::string_view::npos) return Format("[%s]:%d", host, port);
    return Format("%s:%d", host, port);
}

namespace {

// Every address getaddrinfo gives for node and service, IPv4 ones first.
Result<std::vector<SockAddr>> AddrInfo(std::string_view network, const char* node,
                                       const std::string& service, int flags,
                                       std::string_view host) {
    addrinfo hints{};
    hints.ai_family = FamilyOf(network);
    hints.ai_socktype = IsStream(network) ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_flags = flags;
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(node, service.empty() ? "0" : service.c_str(), &hints, &res);
    if (rc != 0) {
        return Fail(Format("lookup %s: %s", host, std::string(::gai_strerror(rc))));
    }
    std::vector<SockAddr> out;
    for (const addrinfo* p = res; p != nullptr; p = p->ai_next) {
        SockAddr a;
        std::memcpy(&a.ss, p->ai_addr, p->ai_addrlen);
        a.len = p->ai_addrlen;
        out.push_back(a);
    }
    ::freeaddrinfo(res);
    std::stable_partition(out.begin(), out.end(),
                          [](const SockAddr& a) { return a.ss.ss_family == AF_INET; });
    return out;
}

// The empty host: every address when listening, this machine when dialling.
const char* EmptyHostNode(std::string_view network, bool passive) {
    if (passive) return nullptr;
    return FamilyOf(network) == AF_INET ? "127.0.0.1" : "::1";
}

Result<SockAddr> Resolve(std::string_view network, std::string_view addr, bool passive) {
    auto hp = SplitHostPort(addr);
    if (!hp) return Fail(hp.error());
    auto [host, port] = *hp;
    // An empty host with no family given means IPv6, which on a dual-stack
    // socket also covers IPv4.
    std::string net(network);
    if (host.empty() && FamilyOf(network) == AF_UNSPEC) net += '6';
    const char* node = host.empty() ? EmptyHostNode(net, passive) : host.c_str();
    auto all = AddrInfo(net, node, port, passive ? AI_PASSIVE : 0, host);
    if (!all) return Fail(all.error());
    return all->front();
}

}  // namespace

Result<SockAddr> ResolveAddr(std::string_view network, std::string_view addr) {
    return Resolve(network, addr, false);
}

Status ReadFull(Conn& c, std::span<std::uint8_t> buf) {
    std::size_t got = 0;
    while (got < buf.size()) {
        auto n = c.Read(buf.subspan(got));
        if (!n) {
            if (got > 0 && Is(n.error(), kEOF)) {
                return Fail(Error("unexpected EOF").WithTag(kEOF));
            }
            return Fail(n.error());
        }
        got += *n;
    }
    return {};
}

// ---- SocketWaiter ----

namespace {

// The calling thread's wake-up eventfd, made on first use and closed when
// the thread ends; -1 when none could be made (poll skips it, and only the
// deadline a wait started with ends it then).
int ThreadWakeFd() {
    struct Holder {
        Fd fd{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
    };
    thread_local const Holder holder;
    return holder.fd.get();
}

void Signal(int fd) {
    if (fd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

}  // namespace

Status SocketWaiter::Wait(int fd, short events, const std::atomic<Deadline::rep>& deadline,
                          int wakeIndex) {
    Sleeper me{ThreadWakeFd(), wakeIndex, nullptr};
    {
        std::lock_guard lock(mu_);
        me.next = sleepers_;
        sleepers_ = &me;
    }
    // Whoever moves the deadline or closes after this point finds us in the
    // list and signals; whoever did so before, we see in the checks below.
    Status result;
    for (;;) {
        if (closed_.load()) {
            result = Fail(ClosedError());
            break;
        }
        const Deadline d{Deadline::duration(deadline.load())};
        int timeoutMs = -1;
        if (d != kNoDeadline) {
            const auto now = Clock::now();
            if (now >= d) {
                result = Fail(TimeoutError());
                break;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(d - now).count();
            timeoutMs = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        pollfd fds[2] = {{fd, events, 0}, {me.wakeFd, POLLIN, 0}};
        const int r = ::poll(fds, 2, timeoutMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            result = Fail(SysError(errno, "poll"));
            break;
        }
        if (fds[1].revents != 0) {
            // A signal may also be left over from an earlier wait of this
            // thread: it only costs one more look.
            std::uint64_t v;
            [[maybe_unused]] auto n = ::read(me.wakeFd, &v, sizeof v);
            continue;
        }
        if (fds[0].revents != 0) break;
    }
    std::lock_guard lock(mu_);
    for (Sleeper** p = &sleepers_; *p != nullptr; p = &(*p)->next) {
        if (*p == &me) {
            *p = me.next;
            break;
        }
    }
    return result;
}

void SocketWaiter::wake(bool all, int index) {
    std::lock_guard lock(mu_);
    for (const Sleeper* s = sleepers_; s != nullptr; s = s->next) {
        if (all || s->index == index) Signal(s->wakeFd);
    }
}

void SocketWaiter::Wake(int wakeIndex) {
    wake(false, wakeIndex);
}

bool SocketWaiter::Close() {
    if (closed_.exchange(true)) return false;
    wake(true, 0);
    return true;
}

// ---- TcpConn ----

TcpConn::TcpConn(Fd fd, NonBlockingFd)
    : fd_(std::move(fd)), readDeadline_(Rep(kNoDeadline)), writeDeadline_(Rep(kNoDeadline)) {}

TcpConn::TcpConn(Fd fd) : TcpConn(std::move(fd), NonBlockingFd{}) {
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
}

TcpConn::~TcpConn() = default;

Result<std::size_t> TcpConn::Read(std::span<std::uint8_t> buf) {
    if (buf.empty()) return 0;
    for (;;) {
        if (waiter_.Closed()) return Fail(ClosedError());
        const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) {
            if (waiter_.Closed()) return Fail(ClosedError());
            return Fail(EofError());
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(SysError(errno, "read"));
        // An answer expected at once: poll briefly before sleeping.
        const bool prompt = PromptActive();
        const auto start = prompt ? Clock::now() : Clock::time_point{};
        if (prompt && SpinUntilReady(fd_.get(), POLLIN)) continue;
        auto w = waiter_.Wait(fd_.get(), POLLIN, readDeadline_, 0);
        if (prompt) NoteWait(Clock::now() - start);
        if (!w) return Fail(w.error());
    }
}

Status TcpConn::Write(std::span<const std::uint8_t> buf) {
    std::size_t sent = 0;
    while (sent < buf.size()) {
        if (waiter_.Closed()) return Fail(ClosedError());
        const ssize_t n = ::send(fd_.get(), buf.data() + sent, buf.size() - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(SysError(errno, "write"));
        if (auto w = waiter_.Wait(fd_.get(), POLLOUT, writeDeadline_, 1); !w)
            return Fail(w.error());
    }
    return {};
}

void TcpConn::Close() {
    // The flag goes first: a reader woken by the shutdown must see "closed",
    // not the end of the stream.
    if (!waiter_.Close()) return;
    // shutdown wakes a peer and our own pollers; the descriptor itself is closed
    // only in the destructor so a racing call never touches a reused number.
    ::shutdown(fd_.get(), SHUT_RDWR);
}

void TcpConn::CloseWriteForTests() {
    ::shutdown(fd_.get(), SHUT_WR);
}

void TcpConn::SetReadDeadline(Deadline d) {
    readDeadline_.store(Rep(d));
    waiter_.Wake(0);
}

void TcpConn::SetWriteDeadline(Deadline d) {
    writeDeadline_.store(Rep(d));
    waiter_.Wake(1);
}

std::string TcpConn::RemoteAddr() const {
    return AddrOf(fd_.get(), true).String();
}
std::string TcpConn::LocalAddr() const {
    return AddrOf(fd_.get(), false).String();
}

Status TcpConn::SetNoDelayForTests(bool on) {
    const int v = on ? 1 : 0;
    if (::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0) {
        return Fail(SysError(errno, "setsockopt"));
    }
    return {};
}

namespace {

// Name lookups a caller may stop waiting for. Each runs on a thread of its
// own that shares ownership of everything it touches, so a caller past its
// deadline just leaves. A finished thread is joined by the next lookup to
// start; those still running when the process ends are joined then, bounded
// by the system resolver's own time limit.
class LookupThreads {
  public:
    LookupThreads() = default;
    LookupThreads(const LookupThreads&) = delete;
    LookupThreads& operator=(const LookupThreads&) = delete;

    ~LookupThreads() {
        std::list<std::thread> all;
        {
            std::lock_guard lock(mu_);
            all.swap(running_);
            finished_.clear();
        }
        for (auto& t : all)
            t.join();
    }

    // False when no thread could be started.
    bool Start(std::function<void()> fn) {
        std::list<std::thread> done;
        bool started = true;
        {
            std::lock_guard lock(mu_);
            for (auto it : finished_)
                done.splice(done.end(), running_, it);
            finished_.clear();
            running_.emplace_back();
            const auto self = std::prev(running_.end());
            try {
                *self = std::thread([this, self, fn = std::move(fn)] {
                    fn();
                    std::lock_guard ended(mu_);
                    finished_.push_back(self);
                });
            } catch (const std::system_error&) {
                running_.erase(self);
                started = false;
            }
        }
        for (auto& t : done)
            t.join();
        return started;
    }

  private:
    std::mutex mu_;
    std::list<std::thread> running_;
    std::vector<std::list<std::thread>::iterator> finished_;  // in running_, about to end
};

LookupThreads& Lookups() {
    static LookupThreads threads;
    return threads;
}

// Looks host up, waiting until deadline at the most, or until a stop is
// requested.
Result<std::vector<SockAddr>> LookupBy(const LookupFunc& lookup, std::string_view network,
                                       const std::string& host, const std::string& port,
                                       Deadline deadline, const std::stop_token& stop) {
    if (deadline == kNoDeadline && !stop.stop_possible()) return lookup(network, host, port);
    struct Pending {
        std::mutex mu;
        std::condition_variable_any cv;
        std::optional<Result<std::vector<SockAddr>>> result;
    };
    auto pending = std::make_shared<Pending>();
    const bool started = Lookups().Start([pending, lookup, net = std::string(network), host, port] {
        auto r = lookup(net, host, port);
        std::lock_guard lock(pending->mu);
        pending->result = std::move(r);
        pending->cv.notify_all();
    });
    if (!started) return Fail(Format("lookup %s: no thread to run it", host));
    std::unique_lock lock(pending->mu);
    const auto ready = [&] { return pending->result.has_value(); };
    const bool got = deadline == kNoDeadline ? pending->cv.wait(lock, stop, ready)
                                             : pending->cv.wait_until(lock, stop, deadline, ready);
    if (!got) {
        return Fail(Errorf("lookup %s: %w", host,
                           stop.stop_requested() ? CancelledError() : TimeoutError()));
    }
    return std::move(*pending->result);
}

// The addresses to try for addr: a literal one as it is, a name through lookup.
Result<std::vector<SockAddr>> DialAddrs(const LookupFunc& lookup, std::string_view network,
                                        std::string_view addr, Deadline deadline,
                                        const std::stop_token& stop) {
    auto hp = SplitHostPort(addr);
    if (!hp) return Fail(hp.error());
    auto [host, port] = *hp;
    if (host.empty()) {
        std::string net(network);
        if (FamilyOf(network) == AF_UNSPEC) net += '6';
        return AddrInfo(net, EmptyHostNode(net, false), port, 0, host);
    }
    if (auto literal = AddrInfo(network, host.c_str(), port, AI_NUMERICHOST, host)) return literal;
    auto found = LookupBy(lookup, network, host, port, deadline, stop);
    if (found && found->empty()) return Fail(Format("lookup %s: no such host", host));
    return found;
}

// One attempt's deadline when left addresses remain to try: an even share of
// the time left, but at least 2 s of it, so that an address that never
// answers leaves time for the next one.
Deadline AttemptDeadline(Deadline deadline, std::size_t left) {
    if (deadline == kNoDeadline) return kNoDeadline;
    using namespace std::chrono_literals;
    const auto now = Clock::now();
    if (now >= deadline) return deadline;
    const auto remaining = deadline - now;
    const auto share = remaining / static_cast<long>(left);
    return now + std::max<Clock::duration>(share, std::min<Clock::duration>(2s, remaining));
}

// Wakes a connect waiting in poll when a stop is requested: the stop signals
// the waiting thread's own wake-up eventfd, which the wait watches beside the
// socket.
class StopWake {
  public:
    explicit StopWake(const std::stop_token& stop)
        : fd_(stop.stop_possible() ? ThreadWakeFd() : -1), onStop_(stop, [this] { Signal(fd_); }) {}

    // -1 when nothing can stop the wait (or the thread has no eventfd: the
    // wait then ends by its deadline only).
    int fd() const { return fd_; }
    // Empties the eventfd after poll found it readable.
    void Drain() const {
        std::uint64_t v;
        [[maybe_unused]] const ssize_t n = ::read(fd_, &v, sizeof v);
    }

  private:
    const int fd_;
    std::stop_callback<std::function<void()>> onStop_;
};

Result<std::unique_ptr<TcpConn>> ConnectTo(const SockAddr& sa, Deadline deadline,
                                           const std::stop_token& stop) {
    if (stop.stop_requested()) return Fail(CancelledError());
    Fd fd(::socket(sa.ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return Fail(SysError(errno, "socket"));
    int rc = 0;
    while ((rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa.ss), sa.len)) != 0 &&
           errno == EAGAIN && sa.ss.ss_family == AF_UNIX) {
        // A local server with no room for another pending connection: a
        // blocking connect would wait for room, so this one does, in short
        // steps (such a socket says nothing when room appears), up to the
        // deadline.
        if (stop.stop_requested()) return Fail(CancelledError());
        const auto now = Clock::now();
        if (deadline != kNoDeadline && now >= deadline) return Fail(TimeoutError());
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(10), deadline - now));
    }
    if (rc != 0) {
        if (errno != EINPROGRESS) return Fail(SysError(errno, "connect"));
        const StopWake wake(stop);
        for (;;) {
            if (stop.stop_requested()) return Fail(CancelledError());
            int ms = -1;
            if (deadline != kNoDeadline) {
                const auto now = Clock::now();
                if (now >= deadline) return Fail(TimeoutError());
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
                ms = left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
            }
            pollfd p[2] = {{fd.get(), POLLOUT, 0}, {wake.fd(), POLLIN, 0}};
            const int r = ::poll(p, 2, ms);
            if (r > 0 && p[0].revents != 0) break;
            if (r < 0 && errno != EINTR) return Fail(SysError(errno, "poll"));
            // The stop's signal, or one left over from an earlier wait.
            if (r > 0 && p[1].revents != 0) wake.Drain();
        }
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) return Fail(SysError(err, "connect"));
    }
    return std::make_unique<TcpConn>(std::move(fd), NonBlockingFd{});
}

}  // namespace

Result<std::vector<SockAddr>> LookupAddrs(std::string_view network, const std::string& host,
                                          const std::string& port) {
    return AddrInfo(network, host.c_str(), port, 0, host);
}

Result<std::unique_ptr<TcpConn>> DialUnix(std::string_view path, std::chrono::nanoseconds timeout) {
    const auto fail = [&](const Error& why) {
        return Fail(Errorf("dial unix %s: %w", std::string(path), why));
    };
    SockAddr sa;
    auto& un = reinterpret_cast<sockaddr_un&>(sa.ss);
    un.sun_family = AF_UNIX;
    // An abstract name starts with a NUL in place of the '@' and has no
    // terminating one; a path has.
    const bool abstract = path.starts_with('@');
    if (path.empty() || path.size() + (abstract ? 0 : 1) > sizeof un.sun_path)
        return fail(SysError(ENAMETOOLONG));
    std::memcpy(un.sun_path, path.data(), path.size());
    if (abstract) un.sun_path[0] = '\0';
    sa.len =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 0 : 1));
    auto conn = ConnectTo(sa, timeout.count() > 0 ? After(timeout) : kNoDeadline, {});
    if (!conn) return fail(conn.error());
    return conn;
}

Result<std::unique_ptr<TcpConn>> Dial(std::string_view network, std::string_view addr,
                                      std::chrono::nanoseconds timeout, std::stop_token stop) {
    return DialVia(LookupAddrs, network, addr, timeout, std::move(stop));
}

Result<std::unique_ptr<TcpConn>> DialVia(const LookupFunc& lookup, std::string_view network,
                                         std::string_view addr, std::chrono::nanoseconds timeout,
                                         std::stop_token stop) {
    const auto fail = [&](const Error& why) {
        return Fail(Errorf("dial %s %s: %w", network, addr, why));
    };
    const Deadline deadline = timeout.count() > 0 ? After(timeout) : kNoDeadline;
    if (stop.stop_requested()) return fail(CancelledError());
    auto addrs = DialAddrs(lookup, network, addr, deadline, stop);
    if (!addrs) return fail(addrs.error());
    std::optional<Error> first;
    for (std::size_t i = 0; i < addrs->size(); ++i) {
        auto conn = ConnectTo((*addrs)[i], AttemptDeadline(deadline, addrs->size() - i), stop);
        if (conn) return conn;
        if (stop.stop_requested()) return fail(CancelledError());
        if (!first) first = conn.error();
        if (deadline != kNoDeadline && Clock::now() >= deadline) break;
    }
    return fail(*first);
}

// ---- TcpListener ----

TcpListener::TcpListener(Fd fd) : fd_(std::move(fd)), noDeadline_(Rep(kNoDeadline)) {}
TcpListener::~TcpListener() = default;

Result<std::unique_ptr<TcpConn>> TcpListener::Accept() {
    for (;;) {
        if (waiter_.Closed()) return Fail(ClosedError());
        const int c = ::accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c >= 0) return std::make_unique<TcpConn>(Fd(c), NonBlockingFd{});
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(SysError(errno, "accept"));
        if (auto w = waiter_.Wait(fd_.get(), POLLIN, noDeadline_, 0); !w) return Fail(w.error());
    }
}

void TcpListener::Close() {
    waiter_.Close();
}
std::string TcpListener::Addr() const {
    return AddrOf(fd_.get(), false).String();
}
int TcpListener::Port() const {
    return AddrOf(fd_.get(), false).Port();
}

namespace {

Result<Fd> BoundSocket(std::string_view network, std::string_view addr, int type) {
    auto sa = Resolve(network, addr, true);
    if (!sa) return Fail(sa.error());
    Fd fd(::socket(sa->ss.ss_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return Fail(SysError(errno, "socket"));
    const int one = 1;
    // Lets a restarted host rebind at once past TIME_WAIT; never SO_REUSEPORT,
    // so a second live instance still finds the port busy.
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (sa->ss.ss_family == AF_INET6 && FamilyOf(network) == AF_UNSPEC) {
        const int zero = 0;
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa->ss), sa->len) != 0) {
        return Fail(SysError(errno, "bind"));
    }
    return fd;
}

}  // namespace

Result<std::unique_ptr<TcpListener>> Listen(std::string_view network, std::string_view addr) {
    auto fd = BoundSocket(network, addr, SOCK_STREAM);
    if (!fd) return Fail(Errorf("listen %s %s: %w", network, addr, fd.error()));
    // The system's largest backlog: a burst of connections waits in the
    // queue instead of being refused before the accept loop reaches it.
    if (::listen(fd->get(), SOMAXCONN) != 0) {
        return Fail(Errorf("listen %s %s: %w", network, addr, SysError(errno, "listen")));
    }
    return std::make_unique<TcpListener>(std::move(*fd));
}

// ---- UdpConn ----

UdpConn::UdpConn(Fd fd)
    : fd_(std::move(fd)), readDeadline_(Rep(kNoDeadline)), noDeadline_(Rep(kNoDeadline)) {}
UdpConn::~UdpConn() = default;

Result<UdpConn::Packet> UdpConn::ReadFrom(std::span<std::uint8_t> buf) {
    for (;;) {
        if (waiter_.Closed()) return Fail(ClosedError());
        Packet p{0, {}};
        p.from.len = sizeof p.from.ss;
        const ssize_t n = ::recvfrom(fd_.get(), buf.data(), buf.size(), 0,
                                     reinterpret_cast<sockaddr*>(&p.from.ss), &p.from.len);
        if (n >= 0) {
            p.size = static_cast<std::size_t>(n);
            return p;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(SysError(errno, "read"));
        if (auto w = waiter_.Wait(fd_.get(), POLLIN, readDeadline_, 0); !w) return Fail(w.error());
    }
}

Status UdpConn::WriteTo(std::span<const std::uint8_t> buf, const SockAddr& to) {
    for (;;) {
        if (waiter_.Closed()) return Fail(ClosedError());
        const ssize_t n = ::sendto(fd_.get(), buf.data(), buf.size(), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&to.ss), to.len);
        if (n >= 0) return {};
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(SysError(errno, "write"));
        if (auto w = waiter_.Wait(fd_.get(), POLLOUT, noDeadline_, 1); !w) return Fail(w.error());
    }
}

void UdpConn::SetReadDeadline(Deadline d) {
    readDeadline_.store(Rep(d));
    waiter_.Wake(0);
}

Status UdpConn::SetBroadcast(bool on) {
    const int v = on ? 1 : 0;
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_BROADCAST, &v, sizeof v) != 0) {
        return Fail(SysError(errno, "setsockopt"));
    }
    return {};
}

void UdpConn::Close() {
    waiter_.Close();
}
std::string UdpConn::Addr() const {
    return AddrOf(fd_.get(), false).String();
}
int UdpConn::Port() const {
    return AddrOf(fd_.get(), false).Port();
}

Result<std::unique_ptr<UdpConn>> ListenPacket(std::string_view network, std::string_view addr) {
    auto fd = BoundSocket(network, addr, SOCK_DGRAM);
    if (!fd) return Fail(Errorf("listen %s %s: %w", network, addr, fd.error()));
    return std::make_unique<UdpConn>(std::move(*fd));
}

}  // namespace base
