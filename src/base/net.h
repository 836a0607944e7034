// Sockets with Go-like semantics: blocking calls with per-direction deadlines,
// and Close from any thread waking whoever is blocked. Deadlines use the
// steady clock; kNoDeadline waits for ever.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fd.h"

namespace base {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

inline Deadline After(std::chrono::nanoseconds d) {
    return Clock::now() + d;
}

// A socket address; String() gives "1.2.3.4:80" or "[::1]:80".
struct SockAddr {
    sockaddr_storage ss{};
    socklen_t len = 0;

    std::string String() const;
    std::string Host() const;  // the IP text without port
    int Port() const;
    bool Valid() const { return len > 0; }
};

// Splits "host:port", "[v6]:port" or ":port"; fails on anything else.
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view addr);
std::string JoinHostPort(std::string_view host, int port);

// Resolves host:port for a network ("tcp", "tcp4", "tcp6", "udp", "udp4", "udp6").
Result<SockAddr> ResolveAddr(std::string_view network, std::string_view addr);

class TcpConn;

// A byte stream connection: TCP, a relay tunnel or a stream over UDP.
class Conn {
  public:
    virtual ~Conn() = default;

    // Reads at least one byte. End of stream fails with kEOF, an expired
    // deadline with kTimeout, a closed connection with kClosed.
    virtual Result<std::size_t> Read(std::span<std::uint8_t> buf) = 0;
    // Writes all of buf or fails.
    virtual Status Write(std::span<const std::uint8_t> buf) = 0;
    // Thread-safe and idempotent; wakes blocked reads and writes.
    virtual void Close() = 0;
    virtual void SetReadDeadline(Deadline d) = 0;
    virtual void SetWriteDeadline(Deadline d) = 0;
    void SetDeadline(Deadline d) {
        SetReadDeadline(d);
        SetWriteDeadline(d);
    }
    virtual std::string RemoteAddr() const = 0;
    virtual std::string LocalAddr() const = 0;
    // The TCP connection underneath, when there is one.
    virtual TcpConn* TCP() { return nullptr; }
};

// A connection that stands in for the one beneath it: every member goes
// there, and a decorator overrides only what it changes. The connection
// beneath is shared, as a relay tunnel's socket is also held by the relay
// that closes it on stop.
class ForwardConn : public Conn {
  public:
    explicit ForwardConn(std::shared_ptr<Conn> inner) : inner_(std::move(inner)) {}

    Result<std::size_t> Read(std::span<std::uint8_t> buf) override { return inner_->Read(buf); }
    Status Write(std::span<const std::uint8_t> buf) override { return inner_->Write(buf); }
    void Close() override { inner_->Close(); }
    void SetReadDeadline(Deadline d) override { inner_->SetReadDeadline(d); }
    void SetWriteDeadline(Deadline d) override { inner_->SetWriteDeadline(d); }
    std::string RemoteAddr() const override { return inner_->RemoteAddr(); }
    std::string LocalAddr() const override { return inner_->LocalAddr(); }
    TcpConn* TCP() override { return inner_->TCP(); }

  protected:
    Conn& Inner() const { return *inner_; }

  private:
    std::shared_ptr<Conn> inner_;
};

// Fills buf completely or fails (kEOF when the stream ended first).
Status ReadFull(Conn& c, std::span<std::uint8_t> buf);

inline Status WriteText(Conn& c, std::string_view s) {
    return c.Write({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// Waits on one socket with a deadline that may change, and a close flag.
// Shared by the TCP, listener and UDP types. A waiting thread is woken
// through an eventfd of its own, made once per thread, and only while it
// waits: a socket costs no descriptor of its own, and moving a deadline
// while nobody waits costs no system call.
class SocketWaiter {
  public:
    SocketWaiter() = default;
    SocketWaiter(const SocketWaiter&) = delete;
    SocketWaiter& operator=(const SocketWaiter&) = delete;
    // Waits until fd is ready for events; fails with kTimeout or kClosed.
    // wakeIndex names the direction (0 reading, 1 writing) that Wake wakes.
    Status Wait(int fd, short events, const std::atomic<Deadline::rep>& deadline, int wakeIndex);
    // Wakes the threads waiting in that direction, so that they look at
    // their deadline again.
    void Wake(int wakeIndex);
    // Marks closed and wakes every waiter; false when it was closed already.
    bool Close();
    bool Closed() const { return closed_.load(); }

  private:
    struct Sleeper {
        int wakeFd;
        int index;
        Sleeper* next;
    };
    void wake(bool all, int index);

    std::mutex mu_;
    Sleeper* sleepers_ = nullptr;  // the threads in Wait; guarded by mu_
    std::atomic<bool> closed_{false};
};

// Marks a descriptor that is non-blocking already (made with SOCK_NONBLOCK).
struct NonBlockingFd {};

class TcpConn final : public Conn {
  public:
    explicit TcpConn(Fd fd);
    TcpConn(Fd fd, NonBlockingFd);
    ~TcpConn() override;

    Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
    Status Write(std::span<const std::uint8_t> buf) override;
    void Close() override;
    void SetReadDeadline(Deadline d) override;
    void SetWriteDeadline(Deadline d) override;
    std::string RemoteAddr() const override;
    std::string LocalAddr() const override;
    TcpConn* TCP() override { return this; }

    // Half-close of the sending side.
    void CloseWriteForTests();
    Status SetNoDelayForTests(bool on);
    int NativeHandle() const { return fd_.get(); }

  private:
    Fd fd_;
    SocketWaiter waiter_;
    std::atomic<Deadline::rep> readDeadline_;
    std::atomic<Deadline::rep> writeDeadline_;
};

// Looks up the addresses of host for a TCP network ("tcp", "tcp4", "tcp6"),
// with port, in the order to try them. It may block as long as the system's
// resolver takes; Dial bounds the wait, not the lookup.
using LookupFunc = std::function<Result<std::vector<SockAddr>>(
    std::string_view network, const std::string& host, const std::string& port)>;

// The system's resolver (getaddrinfo), IPv4 addresses first: most of our
// peers listen on IPv4 only.
Result<std::vector<SockAddr>> LookupAddrs(std::string_view network, const std::string& host,
                                          const std::string& port);

// Connects with a time limit (zero: the system's own) that covers the whole
// dial: a host name is looked up on a helper thread while the caller waits
// no longer than the limit, then each address found is tried in turn, each
// attempt given an even share of the time left (at least 2 s of it), until
// one connects. On failure the first address's error is returned.
//
// A stop requested on stop ends the dial at once, in the lookup or in a
// connect, with an error tagged kClosed ("dial ...: отменено").
Result<std::unique_ptr<TcpConn>> Dial(std::string_view network, std::string_view addr,
                                      std::chrono::nanoseconds timeout = {},
                                      std::stop_token stop = {});

// Dial with lookup in place of the system's resolver. A literal IP address
// (or an empty host, this machine) is never looked up.
Result<std::unique_ptr<TcpConn>> DialVia(const LookupFunc& lookup, std::string_view network,
                                         std::string_view addr,
                                         std::chrono::nanoseconds timeout = {},
                                         std::stop_token stop = {});

// Connects to the local (Unix) stream socket at path, or to the abstract one
// named by the rest of path when it starts with '@', within timeout (zero:
// no limit). A server with no room left for a pending connection is waited
// for, as a blocking connect waits, up to the limit. The connection is a
// TcpConn for what it shares with one (reads, writes, deadlines, Close);
// it has no TCP options. A missing socket fails with ENOENT, one nobody
// listens on with ECONNREFUSED (IsSys tells them).
Result<std::unique_ptr<TcpConn>> DialUnix(std::string_view path,
                                          std::chrono::nanoseconds timeout = {});

class TcpListener {
  public:
    explicit TcpListener(Fd fd);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Fails with kClosed after Close.
    Result<std::unique_ptr<TcpConn>> Accept();
    void Close();
    std::string Addr() const;
    int Port() const;
    int NativeHandle() const { return fd_.get(); }

  private:
    Fd fd_;
    SocketWaiter waiter_;
    std::atomic<Deadline::rep> noDeadline_;
};

// SO_REUSEADDR only: a port held by another live socket stays busy.
Result<std::unique_ptr<TcpListener>> Listen(std::string_view network, std::string_view addr);

class UdpConn {
  public:
    explicit UdpConn(Fd fd);
    ~UdpConn();
    UdpConn(const UdpConn&) = delete;
    UdpConn& operator=(const UdpConn&) = delete;

    struct Packet {
        std::size_t size;
        SockAddr from;
    };
    Result<Packet> ReadFrom(std::span<std::uint8_t> buf);
    Status WriteTo(std::span<const std::uint8_t> buf, const SockAddr& to);
    void SetReadDeadline(Deadline d);
    Status SetBroadcast(bool on);
    void Close();
    std::string Addr() const;
    int Port() const;

  private:
    Fd fd_;
    SocketWaiter waiter_;
    std::atomic<Deadline::rep> readDeadline_;
    std::atomic<Deadline::rep> noDeadline_;
};

Result<std::unique_ptr<UdpConn>> ListenPacket(std::string_view network, std::string_view addr);

}  // namespace base
