/*
 * Serves file requests on a loopback port against the real file system, with faults and pauses
 * that a test sets per path. One thread accepts, and each connection runs as its own task: it
 * reads one request line, logs it, and goes to put, get, list or mkdir, after which the connection
 * is closed. FailOn, Hold and SmallBuffers steer requests from the test's thread, and Log gives
 * back what happened in order. The mutex guards those settings, the log and the list of open
 * connections, while file and network transfers run outside it.
 */
#include "support/literalhost.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <tuple>
#include <utility>

#include "node/files/proto.h"

namespace testing_support {
namespace {

// Writes a reply line; a peer gone is not this service's problem.
void answer(base::Conn& conn, const std::string& line) {
    (void)base::WriteText(conn, line);
}

// The least the kernel allows is about this.
constexpr int kSmallBuffer = 4096;

void shrink(int fd, int which) {
    (void)::setsockopt(fd, SOL_SOCKET, which, &kSmallBuffer, sizeof kSmallBuffer);
}

std::string errorLine(const std::string& text) {
    node::OpReply r;
    r.Error = text;
    return node::EncodeOpReply(r);
}

}  // namespace

// Port 0 lets the kernel pick a free port, so several hosts can run side by side. If listening
// fails, ln_ stays null, no thread starts, and the function from Dial returns an error.
LiteralHost::LiteralHost(std::string root) : root_(std::move(root)) {
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    if (ln) ln_ = std::move(*ln);
    if (ln_) accept_ = std::thread([this] { loop(); });
}

// The order matters: closing the listener ends the accept loop, and joining it means no connection
// or task can be added afterwards. Closing the remaining connections then wakes tasks blocked in a
// read, so that the wait can finish.
LiteralHost::~LiteralHost() {
    if (ln_) ln_->Close();
    if (accept_.joinable()) accept_.join();
    {
        std::lock_guard lock(mu_);
        for (auto& c : open_)
            c->Close();
    }
    tasks_.Wait();
}

// Holds one fault at a time, so a second call replaces the first. It applies to every later put or
// get of that path, not just the next one; list and mkdir don't look at it.
void LiteralHost::FailOn(std::string rel, Fault fault) {
    std::lock_guard lock(mu_);
    faultAt_ = std::move(rel);
    fault_ = fault;
}

void LiteralHost::SmallBuffers() {
    // The connections it accepts take the listener's receive buffer from
    // their start, before any window is offered.
    if (ln_) shrink(ln_->NativeHandle(), SO_RCVBUF);
    std::lock_guard lock(mu_);
    small_ = true;
}

// Runs meanwhile once, at the first put or mkdir of rel that gets as far as its final reply, just
// before that reply is sent.
void LiteralHost::Hold(std::string rel, std::function<void()> meanwhile) {
    std::lock_guard lock(mu_);
    holdAt_ = std::move(rel);
    meanwhile_ = std::move(meanwhile);
}

void LiteralHost::holdFor(const std::string& path) {
    std::function<void()> meanwhile;
    {
        std::lock_guard lock(mu_);
        if (rel(path) != holdAt_) return;
        // Taking the function out under the lock makes it run only once even if two requests reach
        // the path together. It is called after the lock is released, so it may itself use Log or
        // FailOn without a deadlock.
        meanwhile = std::exchange(meanwhile_, nullptr);
    }
    if (meanwhile) meanwhile();
}

node::FilesDial LiteralHost::Dial() {
    // The returned function keeps a pointer to this host, so it must not be called after the host
    // is gone.
    return [this]() -> base::Result<std::unique_ptr<base::Conn>> {
        if (!ln_) return base::Fail(base::Error("no listener"));
        auto c = base::Dial("tcp4", ln_->Addr(), std::chrono::seconds(5));
        if (!c) return base::Fail(c.error());
        std::lock_guard lock(mu_);
        if (small_) shrink((*c)->NativeHandle(), SO_SNDBUF);
        return std::unique_ptr<base::Conn>(std::move(*c));
    };
}

std::vector<std::string> LiteralHost::Log() {
    std::lock_guard lock(mu_);
    return log_;
}

void LiteralHost::loop() {
    for (;;) {
        auto c = ln_->Accept();
        if (!c) return;
        std::shared_ptr<base::TcpConn> conn = std::move(*c);
        {
            std::lock_guard lock(mu_);
            // Listed before its task starts, so the destructor finds every connection that a task
            // may be blocked on.
            open_.push_back(conn);
        }
        tasks_.Go([this, conn]() mutable {
            serve(*conn);
            conn->Close();
            // Its socket goes now, as a real host's does: content still
            // unread then resets the sender's connection.
            {
                std::lock_guard lock(mu_);
                std::erase(open_, conn);
            }
            conn.reset();
        });
    }
}

// Takes no lock, since holdFor and faultFor call it with mu_ held. With root "/tmp/a",
// "/tmp/a/b/c" gives "b/c", while "/tmp/ab/c" and the root itself come back whole.
std::string LiteralHost::rel(const std::string& path) const {
    std::string p = path.starts_with(root_ + "/") ? path.substr(root_.size() + 1) : path;
    return p;
}

void LiteralHost::note(std::string line) {
    std::lock_guard lock(mu_);
    log_.push_back(std::move(line));
}

LiteralHost::Fault LiteralHost::faultFor(const std::string& path) {
    std::lock_guard lock(mu_);
    return rel(path) == faultAt_ ? fault_ : Fault::None;
}

void LiteralHost::serve(base::TcpConn& conn) {
    base::LineReader in(conn, std::size_t{1} << 20);
    // A connection dialled ahead that never brings a request is dropped by
    // its client; one that stays silent this long is a fault of the test.
    conn.SetReadDeadline(base::After(std::chrono::seconds(30)));
    auto line = in.ReadLine();
    if (!line) return;
    auto req = node::DecodeFileReq(*line);
    if (!req) return;
    std::string path = req->Path;
    // Backslashes become slashes before anything compares or logs the path, so names given to
    // FailOn and Hold need forward slashes.
    std::replace(path.begin(), path.end(), '\\', '/');
    note(req->Op + " " + rel(path));
    if (req->Op == "put") return put(conn, in, path, req->Size);
    if (req->Op == "get") return get(conn, in, path);
    if (req->Op == "list") return list(conn, path);
    if (req->Op == "mkdir") {
        std::error_code ec;
        // A folder that already exists sets no error, so making it again is answered with Ok.
        std::filesystem::create_directories(path, ec);
        node::OpReply r;
        r.Ok = !ec;
        if (ec) r.Error = ec.message();
        holdFor(path);
        return answer(conn, node::EncodeOpReply(r));
    }
    answer(conn, errorLine("неизвестная операция"));
}

void LiteralHost::list(base::TcpConn& conn, const std::string& path) {
    node::ListReply reply;
    reply.Path = path;
    std::vector<node::FileEntry> entries;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path, ec)) {
        const bool dir = e.is_directory();
        entries.push_back({e.path().filename().string(), dir,
                           dir ? 0 : static_cast<std::int64_t>(e.file_size())});
    }
    if (ec) {
        reply.Error = ec.message();
    } else {
        std::ranges::sort(entries, [](const node::FileEntry& a, const node::FileEntry& b) {
            // Dir is compared crosswise, which puts folders before files; within each group names
            // ascend.
            return std::tie(b.Dir, a.Name) < std::tie(a.Dir, b.Name);
        });
        reply.Entries = std::move(entries);
    }
    answer(conn, node::EncodeListReply(reply));
}

void LiteralHost::put(base::TcpConn& conn, base::LineReader& in, const std::string& path,
                      std::int64_t size) {
    if (size < 0) return;
    const Fault fault = faultFor(path);
    std::error_code ec;
    // The parent folders are made before the fault is applied, so even a refused upload leaves
    // them behind. An error here is not reported by itself: opening the file then fails.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (fault == Fault::Refuse) {
        note("failed " + rel(path));
        return answer(conn, errorLine(kDenied));
    }
    // Created, or emptied, when the request arrives.
    base::Fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.valid()) return answer(conn, errorLine("open " + path + ": failed"));
    node::GetReply go;
    answer(conn, node::EncodeGetReply(go));
    conn.SetReadDeadline(base::kNoDeadline);

    const bool half = fault == Fault::Cut || fault == Fault::MidContent;
    // With size 10, Cut and MidContent stop after 5 bytes, while the other cases read all 10.
    const std::int64_t stopAt = half ? size / 2 : size;
    std::int64_t got = 0;
    std::uint8_t buf[16384];
    while (got < stopAt) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(sizeof buf), stopAt - got));
        // Content is read through the line reader, not the connection, because the reader may
        // already hold bytes that arrived along with the request line.
        auto n = in.Read({buf, want});
        if (!n) break;
        if (::write(file.get(), buf, *n) != static_cast<ssize_t>(*n)) break;
        got += static_cast<std::int64_t>(*n);
    }
    // Closed before the hold and the final reply, so whoever looks at the file from then on finds
    // it no longer being written.
    file.reset();
    if (fault == Fault::Cut) {
        note("failed " + rel(path));
        conn.Close();
    }
    // Covers content that ended early, a failed write and the injected faults; AfterContent gets
    // here with got equal to size. The partial file is removed before the error is sent, and after
    // Cut that reply goes to a connection already closed.
    if (got < size || fault == Fault::AfterContent) {
        const bool full = fault == Fault::AfterContent || fault == Fault::MidContent;
        if (full) note("failed " + rel(path));
        ::unlink(path.c_str());
        note("deleted " + rel(path));
        return answer(conn, errorLine(full ? kFullDisk : "EOF"));
    }
    holdFor(path);
    node::OpReply ok;
    ok.Ok = true;
    answer(conn, node::EncodeOpReply(ok));
}

void LiteralHost::get(base::TcpConn& conn, base::LineReader&, const std::string& path) {
    const Fault fault = faultFor(path);
    if (fault == Fault::Refuse) {
        note("failed " + rel(path));
        return answer(conn, errorLine(kDenied));
    }
    base::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // Opening a folder for reading succeeds, so the type has to be checked separately.
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return answer(conn, errorLine("это папка или файл недоступен"));
    }
    node::GetReply reply;
    reply.Size = st.st_size;
    answer(conn, node::EncodeGetReply(reply));
    std::int64_t left = st.st_size;
    // The full size has already been announced, so the client can tell that content is lacking: of
    // 10 bytes, AfterContent sends 9, Cut and MidContent 5.
    if (fault == Fault::AfterContent) left -= 1;
    if (fault == Fault::Cut || fault == Fault::MidContent) left /= 2;
    std::uint8_t buf[16384];
    while (left > 0) {
        const ssize_t n = ::read(file.get(), buf,
                                 static_cast<std::size_t>(std::min<std::int64_t>(
                                     static_cast<std::int64_t>(sizeof buf), left)));
        if (n <= 0 || !conn.Write({buf, static_cast<std::size_t>(n)})) break;
        left -= n;
    }
    if (fault != Fault::None) note("failed " + rel(path));
}

}  // namespace testing_support
