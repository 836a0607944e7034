/*
 * Lets a second start of the program wake the running one over a Unix socket. activationName
 * derives the name from the configuration folder, ActivationServer listens there, and wakeInstance
 * connects, sends one line and waits for the answer. On the server side Qt notifiers drive
 * everything: accept makes a Peer per connection, which reads the line, answers, runs the callback
 * and deletes itself. Both sides must use the same name and environment, or they resolve different
 * paths.
 */
#include "app/ui/activation.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "base/format.h"

namespace ui {

namespace {

// Requests and answers are short lines; a peer that sends more is cut off.
constexpr std::size_t kMaxMessage = 256;
constexpr std::string_view kActivate = "activate\n";
constexpr std::string_view kDone = "ok\n";

// A name without a folder lives in the temporary folder.
std::string socketPath(const std::string& name) {
    if (name.starts_with('/')) return name;
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    return dir + "/" + name;
}

std::optional<sockaddr_un> address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The size test leaves room for the closing zero, which the zeroed structure supplies: with a
    // 108-byte sun_path the longest path taken is 107 bytes.
    if (path.size() >= sizeof a.sun_path) return std::nullopt;
    std::memcpy(a.sun_path, path.data(), path.size());
    return a;
}

base::Fd unixSocket() {
    return base::Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

// Waits until fd is ready for events or the deadline has passed.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Worked out anew each round, so a wait interrupted by a signal goes on with the time left
        // instead of starting over. Less than a millisecond left rounds down to 0 and counts as
        // passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        // Errors and hang-ups make poll return too, so true only means that the next call on fd
        // will tell how things stand.
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

// One connected start: reads its line, answers "activate" and hangs up.
class Peer final : public QObject {
  public:
    Peer(base::Fd fd, std::function<void()> onActivate, QObject* parent)
        : QObject(parent),
          fd_(std::move(fd)),
          notifier_(fd_.get(), QSocketNotifier::Read),
          onActivate_(std::move(onActivate)) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, this, [this] { read(); });
    }

  private:
    void read() {
        char buf[512];
        for (;;) {
            const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
            if (n > 0) {
                got_.append(buf, static_cast<std::size_t>(n));
                // The extra byte is for the line feed: 257 bytes may still be a full line, 258 end
                // the connection.
                if (got_.size() > kMaxMessage + 1) return end();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            // End of stream closes the connection without looking at what has arrived, so a client
            // has to keep its end open until it is answered, as wakeInstance does.
            return end();  // hung up or failed
        }
        const auto eol = got_.find('\n');
        if (eol == std::string::npos) {
            if (got_.size() > kMaxMessage) end();
            return;
        }
        // The line feed is part of the comparison and bytes after the first line are ignored. The
        // answer goes out before the callback runs, so the waiting start is not held up by it.
        // Another line gets no answer, only the hang-up.
        if (std::string_view(got_).substr(0, eol + 1) == kActivate) {
            (void)::send(fd_.get(), kDone.data(), kDone.size(), MSG_NOSIGNAL);
            if (onActivate_) onActivate_();
        }
        end();
    }

    void end() {
        // The notifier is switched off before its descriptor closes, or it would watch a number
        // that may be reused. Deletion is put off to the event loop because this runs inside the
        // notifier's own signal.
        notifier_.setEnabled(false);
        fd_.reset();
        deleteLater();
    }

    base::Fd fd_;
    // Declared after fd_, so it is destroyed first, while the descriptor it watches is still open.
    QSocketNotifier notifier_;
    std::function<void()> onActivate_;
    std::string got_;
};

}  // namespace

std::string activationName(const std::string& configDir) {
    // The hash covers the string as given, so "/a" and "/a/" lead to different names. Twelve hex
    // digits keep the name short, as a socket path has little room.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(configDir), QCryptographicHash::Sha256)
            .toHex()
            .left(12);
    const std::string name = "zelmoran-" + digest.toStdString();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return name;
    return std::string(runtime) + "/" + name;
}

ActivationServer::ActivationServer(const std::string& name, std::function<void()> onActivate)
    : path_(socketPath(name)), onActivate_(std::move(onActivate)) {
    // Only this user may connect: the socket is made and narrowed in a
    // folder of its own that only this user can enter, then moved to its
    // name. The caller holds the instance lock, so a socket left at the name
    // is a dead instance's, and the move replaces it.
    if (!address(path_)) {
        failure_ = base::Errorf("имя сокета %s длиннее %d байт", path_,
                                static_cast<int>(sizeof(sockaddr_un{}.sun_path) - 1));
        return;
    }
    const auto slash = path_.rfind('/');
    // socketPath always yields a slash. The private folder sits beside the final name, which keeps
    // the rename within one directory tree; mkdtemp replaces the X's in dir itself.
    std::string dir = path_.substr(0, slash) + "/.zelmoran-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
        failure_ = base::SysError(errno, "mkdtemp " + dir);
        return;
    }
    const std::string inner = dir + "/s";
    base::Fd fd = unixSocket();
    const auto a = address(inner);
    if (!fd.valid()) {
        failure_ = base::SysError(errno, "socket");
    } else if (!a) {
        failure_ = base::Errorf("имя сокета %s слишком длинное", inner);
    } else if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*a), sizeof *a) != 0) {
        failure_ = base::SysError(errno, "bind " + inner);
    } else if (::chmod(inner.c_str(), 0600) != 0) {
        failure_ = base::SysError(errno, "chmod " + inner);
    } else if (::listen(fd.get(), 8) != 0) {
        // Listening starts before the rename, so whoever finds the socket under its final name can
        // already connect.
        failure_ = base::SysError(errno, "listen " + inner);
    } else if (::rename(inner.c_str(), path_.c_str()) != 0) {
        failure_ = base::SysError(errno, "rename " + inner + " " + path_);
    }
    ::unlink(inner.c_str());
    ::rmdir(dir.c_str());
    // An empty message means that each step succeeded. Otherwise fd_ stays invalid and listening()
    // is false.
    if (!failure_.Message().empty()) return;
    fd_ = std::move(fd);
    notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { accept(); });
}

ActivationServer::~ActivationServer() {
    // The notifier goes before its descriptor. The name is removed only by a server that got to
    // listen, so a failed one leaves the existing socket alone.
    notifier_.reset();
    if (fd_.valid()) ::unlink(path_.c_str());
}

bool ActivationServer::listening() const {
    return fd_.valid();
}

void ActivationServer::accept() {
    // Takes all waiting connections in one go; the non-blocking accept fails once the queue is
    // empty, which ends the loop.
    for (;;) {
        base::Fd peer(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!peer.valid()) {
            if (errno == EINTR) continue;
            return;
        }
        // Owned by this server as its Qt child until it hangs up.
        new Peer(std::move(peer), onActivate_, this);
    }
}

base::Status wakeInstance(const std::string& name, int timeoutMs) {
    // One deadline covers connecting, sending and reading together, not each step by itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string path = socketPath(name);
    const base::Fd fd = unixSocket();
    const auto a = address(path);
    if (!fd.valid()) return base::Fail(base::SysError(errno, "socket"));
    if (!a) return base::Fail(base::Errorf("имя сокета %s слишком длинное", path));
    const auto noAnswer = [&path] {
        return base::Fail(base::Errorf("сокет %s не ответил вовремя", path));
    };
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*a), sizeof *a) != 0) {
        // A full backlog: the instance takes the start once it is free.
        if (errno != EAGAIN && errno != EINPROGRESS)
            return base::Fail(base::SysError(errno, "connect " + path));
        int err = 0;
        socklen_t len = sizeof err;
        if (!waitFor(fd.get(), POLLOUT, deadline)) return noAnswer();
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            return base::Fail(base::SysError(errno, "connect " + path));
        if (err != 0) return base::Fail(base::SysError(err, "connect " + path));
    }
    std::string_view out = kActivate;
    while (!out.empty()) {
        // A send may take only part of the line, so the rest stays in out. With MSG_NOSIGNAL a
        // vanished instance gives an error here instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd.get(), out.data(), out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            out.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!waitFor(fd.get(), POLLOUT, deadline)) return noAnswer();
        } else {
            return base::Fail(base::SysError(errno, "send " + path));
        }
    }
    std::string got;
    while (got.find('\n') == std::string::npos) {
        // Both an overlong answer without a line feed and a passed deadline are reported as no
        // answer in time.
        if (got.size() > kMaxMessage || !waitFor(fd.get(), POLLIN, deadline)) return noAnswer();
        char buf[64];
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return base::Fail(base::Errorf("сокет %s закрылся без ответа", path));
        } else if (errno != EINTR && errno != EAGAIN) {
            return base::Fail(base::SysError(errno, "read " + path));
        }
    }
    // The whole of what was read must match, so extra bytes after "ok" and its line feed count as
    // a wrong answer.
    if (got != kDone) return base::Fail(base::Errorf("сокет %s ответил не так", path));
    return {};
}

}  // namespace ui
