#include "node/files/client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fd.h"
#include "base/format.h"
#include "base/promptwait.h"
#include "node/files/actions.h"
#include "node/files/errors.h"
#include "node/files/incoming.h"
#include "node/files/localpaths.h"
#include "node/files/xferfile.h"
#include "node/humansize.h"

namespace node {
namespace {

constexpr std::size_t kCopyBuffer = 64 * 1024;
// A host's reason for ending an upload is already here when the pipe breaks
// behind it; this only covers the rest of its line.
constexpr auto kReasonWait = std::chrono::seconds(2);

base::Error replyError(const std::string& text) {
    return base::Error(text);
}

std::string_view trimSpace(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(kSpace);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(kSpace);
    return s.substr(b, e - b + 1);
}

// Reads from a file descriptor; 0 bytes is the end of the file.
base::Result<std::size_t> readFd(int fd, std::span<std::uint8_t> buf) {
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) return base::Fail(base::Error("EOF").WithTag(base::kEOF));
        if (errno == EINTR) continue;
        return base::Fail(base::SysError(errno, "read"));
    }
}

std::chrono::nanoseconds sinceEpoch(const timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// what: the file as the error names it.
base::Status writeFd(int fd, std::span<const std::uint8_t> buf, const std::string& what) {
    std::size_t off = 0;
    while (off < buf.size()) {
        const ssize_t n = ::write(fd, buf.data() + off, buf.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::Fail(base::SysError(errno, "write " + what));
        off += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

FileCall::FileCall(std::unique_ptr<base::Conn> conn, std::size_t maxReply, RetireFn retire)
    : conn_(std::move(conn)), retire_(std::move(retire)) {
    base::LineOptions lo;
    lo.maxLine = maxReply;
    lo.eofEndsLine = true;
    lo.tooLong = base::Format("ответ длиннее %d байт", maxReply);
    in_ = std::make_unique<base::LineReader>(*conn_, lo);
}

FileCall::~FileCall() {
    if (!conn_) return;
    in_.reset();
    if (retire_) {
        retire_(std::move(conn_));
    } else {
        conn_->Close();
    }
}

base::Result<std::string> readReplyLine(base::LineReader& in) {
    auto line = in.Next();
    if (!line) return base::Fail(line.error());
    const std::string_view t = trimSpace(*line);
    if (t.empty()) return base::Fail(base::Error("unexpected EOF").WithTag(base::kEOF));
    return std::string(t);
}

base::Result<ListReply> readListReply(base::LineReader& in) {
    auto line = readReplyLine(in);
    if (!line) return base::Fail(line.error());
    return DecodeListReply(*line);
}

base::Result<GetReply> readGetReply(base::LineReader& in) {
    auto line = readReplyLine(in);
    if (!line) return base::Fail(line.error());
    return DecodeGetReply(*line);
}

base::Result<OpReply> readOpReply(base::LineReader& in) {
    auto line = readReplyLine(in);
    if (!line) return base::Fail(line.error());
    return DecodeOpReply(*line);
}

namespace {

// After a write that broke: a host that refuses what it is sent (its disk is
// full, say) writes its reason and closes. When the request and its content
// went in that one write, the host's go-ahead may come first: the reason is
// on the line after it. That reason, when it came in time, is the failure;
// otherwise the write's own error is.
base::Error hostReasonOr(FileCall& call, base::Error broken) {
    call.Conn().SetReadDeadline(base::After(kReasonWait));
    for (int line = 0; line < 2; ++line) {
        auto why = readOpReply(call.In());
        if (!why) break;
        if (!why->Error.empty()) return replyError(why->Error);
    }
    return broken;
}

}  // namespace

CopyResult copyWithProgress(const WriteFn& write, const ReadFn& read, std::int64_t size,
                            const ProgressFn& progress, const ClientLimits& limits,
                            const Translator& translate) {
    CopyResult r;
    // A small file needs no bigger buffer than itself.
    std::vector<std::uint8_t> buf(
        size > 0 ? static_cast<std::size_t>(std::min<std::int64_t>(kCopyBuffer, size))
                 : kCopyBuffer);
    Time last = limits.Now();
    while (r.Done < size) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(buf.size()), size - r.Done));
        auto n = read({buf.data(), want});
        if (!n) {
            if (base::Is(n.error(), base::kEOF)) {
                r.Err = base::Fail(
                    base::Error(Say(translate, "files.err.cut", "связь оборвалась на %s из %s",
                                    HumanSize(translate, r.Done), HumanSize(translate, size))));
            } else {
                r.Err = base::Fail(n.error());
            }
            return r;
        }
        if (auto w = write({buf.data(), *n}); !w) {
            r.Err = base::Fail(w.error());
            return r;
        }
        r.Done += static_cast<std::int64_t>(*n);
        if (progress) {
            const Time now = limits.Now();
            if (now - last > limits.ProgressEvery) {
                last = now;
                progress(r.Done);
            }
        }
    }
    return r;
}

base::Result<FileCall> FilesClient::request(const FileReq& req,
                                            std::span<const std::uint8_t> content) const {
    if (!Dial) return base::Fail(base::Error("нет адреса"));
    auto conn = Dial();
    if (!conn) return base::Fail(conn.error());
    FileCall call(std::move(*conn), Limits.MaxReply, Retire);
    call.Conn().SetWriteDeadline(base::After(Limits.RequestWrite));
    std::string line = EncodeFileReq(req);
    line.append(reinterpret_cast<const char*>(content.data()), content.size());
    const base::Status sent = base::WriteText(call.Conn(), line);
    if (!sent) {
        // The other computer may have refused the request and closed before
        // taking the content behind it.
        if (!content.empty()) return base::Fail(hostReasonOr(call, sent.error()));
        return base::Fail(sent.error());
    }
    call.Conn().SetReadDeadline(base::After(Limits.Reply));
    return call;
}

base::Result<std::vector<FileEntry>> FilesClient::ListOnce(std::string_view path) const {
    FileReq req;
    req.Op = "list";
    req.Path = std::string(path);
    auto call = request(req);
    if (!call) return base::Fail(call.error());
    auto reply = readListReply(call->In());
    if (!reply) return base::Fail(reply.error());
    if (!reply->Error.empty()) return base::Fail(replyError(reply->Error));
    std::vector<FileEntry> entries = reply->Entries.value_or(std::vector<FileEntry>{});
    std::stable_partition(entries.begin(), entries.end(), [](const FileEntry& e) { return e.Dir; });
    return entries;
}

base::Status FilesClient::Mkdir(std::string_view path) const {
    FileReq req;
    req.Op = "mkdir";
    req.Path = std::string(path);
    auto call = request(req);
    if (!call) return base::Fail(call.error());
    auto reply = readOpReply(call->In());
    if (!reply) return base::Fail(reply.error());
    if (!reply->Error.empty()) return base::Fail(replyError(reply->Error));
    return {};
}

XferResult FilesClient::recvAt(std::string_view remote, int dirfd, const std::string& name,
                               const ProgressFn& progress, std::chrono::nanoseconds idle) const {
    return FinishRecvAt(StartRecv(remote), dirfd, name, progress, idle);
}

base::Result<FileCall> FilesClient::StartRecv(std::string_view remote) const {
    FileReq req;
    req.Op = "get";
    req.Path = std::string(remote);
    return request(req);
}

XferResult FilesClient::FinishRecvAt(base::Result<FileCall> call, int dirfd,
                                     const std::string& name, const ProgressFn& progress,
                                     std::chrono::nanoseconds idle,
                                     const std::string& shown) const {
    if (!call) return {0, base::Fail(call.error())};
    // The file is made while the answer may still travel; a refusal drops
    // it again.
    const std::string& what = shown.empty() ? name : shown;
    auto temp = IncomingFile::Create(dirfd, name, ".zm-download-", 0666, what);
    auto reply = [&] {
        base::PromptReplies prompt;
        return readGetReply(call->In());
    }();
    if (!reply) return {0, base::Fail(reply.error())};
    if (!reply->Error.empty()) return {0, base::Fail(replyError(reply->Error))};
    if (reply->Size < 0) return {0, base::Fail(base::Error("отрицательный размер в ответе"))};
    if (!temp) return {0, base::Fail(temp.error())};

    base::Conn& conn = call->Conn();
    base::LineReader& in = call->In();
    conn.SetReadDeadline(base::kNoDeadline);
    ReadFn read = [&](std::span<std::uint8_t> b) {
        if (idle > std::chrono::nanoseconds::zero()) conn.SetReadDeadline(base::After(idle));
        return in.Read(b);
    };
    WriteFn write = [&](std::span<const std::uint8_t> b) { return writeFd(temp->Fd(), b, what); };
    CopyResult c = copyWithProgress(write, read, reply->Size, progress, Limits, Translate);
    if (!c.Err) return {c.Done, c.Err};
    if (auto st = temp->Commit(); !st) return {c.Done, base::Fail(st.error())};
    return {c.Done, {}};
}

base::Result<Outgoing> FilesClient::OpenToSend(const std::string& local) const {
    // Non-blocking, so that a pipe without a writer cannot hold the open;
    // only regular files are sent, which never block on reads anyway.
    Outgoing out;
    // The file system's coarse clock, which its change times come from,
    // before the file is looked at: a change made after this look carries
    // a later time than this.
    timespec before{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &before);
    out.File.reset(::open(local.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!out.File.valid()) return base::Fail(base::SysError(errno, "open " + local));
    struct stat st {};
    if (::fstat(out.File.get(), &st) != 0)
        return base::Fail(base::SysError(errno, "stat " + local));
    if (S_ISDIR(st.st_mode)) return base::Fail(base::Error("это папка"));
    if (!S_ISREG(st.st_mode)) {
        return base::Fail(base::Error(base::Format("%s: не обычный файл", local)));
    }
    out.Size = st.st_size;
    out.Stamp = {st.st_dev, st.st_ino, st.st_ctim,
                 sinceEpoch(st.st_ctim) + Limits.Settle < sinceEpoch(before)};
    // A small file is read whole before anything is sent: one that shrank
    // meanwhile fails here, and the other computer sees nothing of it.
    out.Whole = out.Size <= static_cast<std::int64_t>(kCopyBuffer);
    if (out.Whole) {
        const int fd = out.File.get();
        ReadFn read = [fd](std::span<std::uint8_t> b) { return readFd(fd, b); };
        out.Content.reserve(static_cast<std::size_t>(out.Size));
        WriteFn keep = [&out](std::span<const std::uint8_t> b) {
            out.Content.insert(out.Content.end(), b.begin(), b.end());
            return base::Status{};
        };
        if (CopyResult c = copyWithProgress(keep, read, out.Size, nullptr, Limits, Translate);
            !c.Err) {
            return base::Fail(c.Err.error());
        }
    }
    return out;
}

XferResult FilesClient::Send(const std::string& local, std::string_view remote,
                             const ProgressFn& progress) const {
    auto src = OpenToSend(local);
    if (!src) return {0, base::Fail(src.error())};
    return FinishSend(StartSend(*src, remote), *src, progress);
}

base::Result<FileCall> FilesClient::StartSend(const Outgoing& src, std::string_view remote) const {
    FileReq req;
    req.Op = "put";
    req.Path = std::string(remote);
    req.Size = src.Size;
    auto call = request(req, src.Content);
    if (!call) return base::Fail(call.error());
    // With the whole content sent, the go-ahead comes with the final answer,
    // once the other computer has the file: it gets the final answer's time.
    if (src.Whole) call->Conn().SetReadDeadline(base::After(Limits.Final));
    return call;
}

XferResult FilesClient::FinishSend(base::Result<FileCall> call, const Outgoing& src,
                                   const ProgressFn& progress) const {
    if (!call) return {0, base::Fail(call.error())};
    // The go-ahead and the final answer follow at once on a fast link.
    base::PromptReplies prompt;
    auto go = readGetReply(call->In());
    if (!go) return {0, base::Fail(go.error())};
    if (!go->Error.empty()) return {0, base::Fail(replyError(go->Error))};

    base::Conn& conn = call->Conn();
    std::int64_t sent = src.Size;
    if (!src.Whole) {
        const int fd = src.File.get();
        ReadFn read = [fd](std::span<std::uint8_t> b) { return readFd(fd, b); };
        conn.SetWriteDeadline(base::kNoDeadline);
        bool cut = false;
        WriteFn write = [&conn, &cut](std::span<const std::uint8_t> b) {
            auto w = conn.Write(b);
            cut = !w;
            return w;
        };
        CopyResult c = copyWithProgress(write, read, src.Size, progress, Limits, Translate);
        if (!c.Err) {
            if (cut) return {c.Done, base::Fail(hostReasonOr(*call, c.Err.error()))};
            return {c.Done, c.Err};
        }
        sent = c.Done;
    }

    conn.SetReadDeadline(base::After(Limits.Final));
    auto fin = readOpReply(call->In());
    if (!fin) return {sent, base::Fail(fin.error())};
    if (!fin->Error.empty()) return {sent, base::Fail(replyError(fin->Error))};
    return {sent, {}};
}

bool StillAsOpened(const Outgoing& src, const std::string& local) {
    const FileStamp& was = src.Stamp;
    struct stat st {};
    return was.Settled && ::stat(local.c_str(), &st) == 0 && st.st_dev == was.Dev &&
           st.st_ino == was.Ino && st.st_size == src.Size &&
           st.st_ctim.tv_sec == was.Changed.tv_sec && st.st_ctim.tv_nsec == was.Changed.tv_nsec;
}

base::Result<OpReply> FilesClient::op(const FileReq& req, std::chrono::nanoseconds wait) const {
    auto call = request(req);
    if (!call) return base::Fail(call.error());
    if (wait > std::chrono::nanoseconds::zero()) call->Conn().SetReadDeadline(base::After(wait));
    auto reply = readOpReply(call->In());
    if (reply) {
        if (reply->Code == "unknown") return base::Fail(OldServer(Translate));
        if (!reply->Error.empty()) return base::Fail(RemoteError(reply->Code, reply->Error));
        return reply;
    }
    if (base::Is(reply.error(), base::kEOF)) {
        // An old service closes on an operation it does not know; one that
        // still lists its top level is alive, only old.
        if (ListOnce("")) return base::Fail(OldServer(Translate));
    }
    return base::Fail(reply.error());
}

base::Result<std::string> FilesClient::RenameRemote(const std::string& path,
                                                    const std::string& name) const {
    FileReq req;
    req.Op = "rename";
    req.Path = path;
    req.Name = name;
    auto r = op(req, {});
    if (!r) return base::Fail(r.error());
    return r->Path;
}

}  // namespace node
