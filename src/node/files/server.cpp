#include "node/files/server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <span>
#include <string_view>
#include <utility>

#include "base/duration.h"
#include "base/fd.h"
#include "base/format.h"
#include "base/log.h"
#include "base/promptwait.h"
#include "base/text.h"
#include "node/files/confine.h"
#include "node/files/errors.h"
#include "node/files/incoming.h"
#include "node/files/listdir.h"
#include "node/files/localpaths.h"
#include "node/files/ops.h"
#include "node/humansize.h"
#include "proto/secureconn.h"

namespace node {
namespace {

constexpr std::string_view kNotAFile = "это папка или файл недоступен";
constexpr std::string_view kNoClip = "картинки из буфера обмена этот компьютер пока не передаёт";
constexpr std::size_t kChunk = 64 * 1024;
// A peer's operation name in the log is cut to this many bytes.
constexpr std::size_t kLoggedOpMax = 200;

// Writes all of bytes to the file fd; the error names path.
std::optional<base::Error> writeAll(int fd, std::span<const std::uint8_t> bytes,
                                    const std::string& path) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return base::SysError(errno, "write " + path);
        off += static_cast<std::size_t>(w);
    }
    return std::nullopt;
}

// One request on one connection.
class Request {
  public:
    Request(Files& s, base::Conn& c, bool relayed, base::LineReader& r, FileReq q)
        : svc(s), conn(c), relayed(relayed), reader(r), replies(c), req(std::move(q)) {}

    void Run();

  private:
    // The path's refusal: not absolute, a NUL in it, or too long.
    std::optional<base::Error> refusePath() const;
    std::string size(std::int64_t n) const { return HumanSize(svc.Env.Shared()->Translate, n); }
    void reply(const std::string& line) { (void)replies.Line(line); }
    // Offers a direct path for the content and waits for it; false when
    // the offer could not be written.
    bool offerDirect();
    // Where the content went: over the direct path when one was punched,
    // else over the connection, which the relay carries or which came
    // straight over TCP.
    const char* route() const {
        if (direct) return "напрямую";
        return relayed ? "через посредника" : "по TCP";
    }
    void writeSoon() { conn.SetWriteDeadline(base::After(svc.Times.Reply)); }

    void list();
    void get();
    void put();
    // An upload's final answer behind head (the lines not yet sent before
    // it): the failure, or the confirmation of got bytes in the file; and its
    // log line, with the reason the other side was sent.
    void finishPut(std::string head, const std::optional<base::Error>& failed, std::int64_t got);
    void mkdir();
    void remove();
    void rename();
    void clipImage();
    void clipImagePut();
    void unknown();

    Files& svc;
    base::Conn& conn;
    const bool relayed;  // the relay carries the connection
    base::LineReader& reader;
    ReplyWriter replies;
    FileReq req;
    std::vector<FileEntry> roots;
    // Declared last: its socket is closed before the connection is.
    std::unique_ptr<DirectPath> path;
    RelConn* direct = nullptr;  // the path's stream while it carries the content
};

std::optional<base::Error> Request::refusePath() const {
    const std::string& p = req.Path;
    if (p.find('\0') != std::string::npos || p.size() > kMaxRequestPath) {
        return OpError("badpath", base::Format("недопустимый путь: %q", base::Abbrev(p, 256)));
    }
    if (p.empty() || p.front() != '/') return badPath(p);
    return std::nullopt;
}

void Request::Run() {
    roots = svc.Roots ? svc.Roots() : node::roots();
    if (!req.UDP.empty() && (req.Op == "get" || req.Op == "put") && !offerDirect()) return;
    if (req.Op == "list") return list();
    if (req.Op == "get") return get();
    if (req.Op == "put") return put();
    if (req.Op == "mkdir") return mkdir();
    if (req.Op == "remove") return remove();
    if (req.Op == "rename") return rename();
    if (req.Op == "clipimg") return clipImage();
    if (req.Op == "clipimgput") return clipImagePut();
    unknown();
}

bool Request::offerDirect() {
    // The datagram keys come from the secure connection's export; a
    // connection without one (never the case when served) gets no path.
    const auto* secure = dynamic_cast<const proto::SecureConn*>(&conn);
    auto start = StartDirectStream(
        secure ? std::span<const std::uint8_t>(secure->Export()) : std::span<const std::uint8_t>(),
        req.UDP, svc.Env.Shared()->RelayAddress(), svc.Direct);
    path = std::move(start.Path);
    conn.SetWriteDeadline(base::After(svc.Times.Offer));
    if (!replies.Line(EncodeCandMsgLine({start.Own}))) return false;
    if (path) {
        if (WaitForStream(path.get(), svc.Times.Punched)) {
            direct = path->Stream();
        } else {
            base::LogLine("Файлы: прямой путь не пробился, передаём через посредника");
        }
    }
    writeSoon();
    if (direct) base::LogLine("Файлы: содержимое пойдёт напрямую, мимо посредника");
    return true;
}

void Request::list() {
    writeSoon();
    if (!req.Path.empty()) {
        if (auto bad = refusePath()) {
            ListReply r;
            r.Path = req.Path;
            r.Up = parentOf(req.Path);
            r.Error = bad->Message();
            return reply(EncodeListReply(r));
        }
    }
    reply(EncodeListReply(ListDir(req.Path, roots)));
}

void Request::get() {
    if (auto bad = refusePath()) return reply(EncodeErrorLine(bad->Message()));
    // Looked at before it is opened for reading: a device or a FIFO is
    // never opened at all.
    auto probe = OpenConfined(roots, req.Path, O_PATH);
    if (!probe) return reply(EncodeErrorLine(probe.error().Message()));
    struct stat before {};
    if (::fstat(probe->get(), &before) != 0 || !S_ISREG(before.st_mode)) {
        return reply(EncodeErrorLine(kNotAFile));
    }
    auto file = OpenConfined(roots, req.Path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!file) return reply(EncodeErrorLine(file.error().Message()));
    struct stat st {};
    if (::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != before.st_dev ||
        st.st_ino != before.st_ino) {
        return reply(EncodeErrorLine(kNotAFile));
    }
    GetReply head;
    head.Size = st.st_size;
    head.Direct = direct != nullptr;
    const std::string headLine = EncodeGetReply(head);
    // A small file needs no bigger buffer than itself (and the line).
    const auto least = static_cast<std::int64_t>(headLine.size()) + 1;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::clamp<std::int64_t>(
        least - 1 + head.Size, least,
        std::max<std::int64_t>(least, static_cast<std::int64_t>(kChunk)))));
    // Over the secure stream the reply line and the first piece of content
    // go out in one write, so one record and one wake-up bring both to the
    // client. Over a direct path only the content goes there.
    std::size_t lead = 0;
    if (direct) {
        if (!replies.Line(headLine)) return;
    } else {
        lead = headLine.size();
        std::copy(headLine.begin(), headLine.end(), buf.begin());
    }
    conn.SetWriteDeadline(base::kNoDeadline);

    std::int64_t sent = 0;
    std::optional<base::Error> failed;
    for (;;) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(buf.size() - lead), head.Size - sent));
        const ssize_t n = want > 0 ? ::read(file->get(), buf.data() + lead, want) : 0;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = base::SysError(errno, "read " + req.Path);
        // Nothing more to send (the end, a file that shrank meanwhile, or a
        // failed read): the reply line still goes out if it has not.
        if (n <= 0 && lead == 0) break;
        const std::span<const std::uint8_t> piece(
            buf.data(), lead + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (auto w = direct ? direct->Write(piece) : conn.Write(piece); !w) {
            // A reply line that did not get out ends the request quietly.
            if (lead > 0) return;
            failed = w.error();
            break;
        }
        lead = 0;
        if (n <= 0) break;
        sent += n;
        if (sent >= head.Size) break;
    }
    // The path's socket closes when this request ends: what is still
    // unacknowledged gets its time to arrive first. The outcome changes
    // nothing here, the client counts the bytes.
    if (direct) (void)direct->Flush(svc.Times.Acked);
    base::Logf("Файлы: отдан %s (%s, %s)%s", req.Path, size(sent), route(),
               failed ? base::Format(", прервано: %v", *failed) : std::string());
}

void Request::put() {
    if (req.Size < 0) return;
    if (auto bad = refusePath()) return reply(EncodeErrorLine(bad->Message()));
    const std::string name = req.Path.substr(req.Path.rfind('/') + 1);
    if (name.empty()) {
        return reply(EncodeErrorLine(base::SysError(EISDIR, "open " + req.Path).Message()));
    }

    // What the content needs before it is written: its folder, made as
    // needed, and the file it goes into, which takes the name only once
    // the content is complete. A file that is replaced keeps its content
    // until then; its mode and owner carry over. The error when one of
    // them fails.
    std::vector<std::string> made;
    base::Fd dir;
    std::optional<IncomingFile> out;
    auto prepare = [&]() -> std::optional<base::Error> {
        auto folder = MakeDirsConfined(roots, pathDir(req.Path), &made);
        if (!folder) return folder.error();
        dir = std::move(*folder);
        struct stat old {};
        const bool replace = ::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
        if (!replace && errno != ENOENT) return base::SysError(errno, "open " + req.Path);
        if (replace && !S_ISREG(old.st_mode)) {
            return base::Error(base::Format("open %s: не обычный файл", req.Path));
        }
        // Until it has the old file's mode, a replacement is its owner's alone.
        auto file =
            IncomingFile::Create(dir.get(), name, ".zm-upload-", replace ? 0600 : 0666, req.Path);
        if (!file) return file.error();
        out.emplace(std::move(*file));
        if (replace) {
            (void)::fchown(out->Fd(), old.st_uid, old.st_gid);
            (void)::fchmod(out->Fd(), old.st_mode & 07777);
        }
        return std::nullopt;
    };
    auto drop = [&] {
        out.reset();
        UnmakeDirs(roots, made);
    };

    // A small file's whole content often came with its request. Then nothing
    // waits for the go-ahead: the file is made and written first, and the
    // go-ahead leaves together with the final answer, in one write (the same
    // lines in the same order), so the client wakes once for both.
    if (!direct && std::cmp_greater_equal(reader.Buffered().size(), req.Size)) {
        if (auto err = prepare()) {
            drop();
            return finishPut({}, err, 0);
        }
        const std::string_view content = reader.Buffered().substr(0, req.Size);
        std::optional<base::Error> failed = writeAll(
            out->Fd(), {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()},
            req.Path);
        reader.Consume(content.size());
        // Counted as the streamed pieces are: once in the file.
        const std::int64_t got = failed ? 0 : req.Size;
        if (!failed) {
            if (auto st = out->Commit(); !st) failed = st.error();
        }
        if (failed) drop();
        return finishPut(EncodeGetReply(GetReply{}), failed, got);
    }

    // A small file whose content is still on its way comes in one piece
    // right behind the go-ahead, so its place is prepared while that piece
    // travels; when that fails, the piece is read and dropped and the error
    // is the final answer. A larger file is not sent in vain: its go-ahead
    // waits for its place.
    const bool early = req.Size <= static_cast<std::int64_t>(kChunk);
    if (!early) {
        if (auto err = prepare()) {
            drop();
            return reply(EncodeErrorLine(err->Message()));
        }
    }
    GetReply ahead;
    ahead.Direct = direct != nullptr;
    if (!replies.Line(EncodeGetReply(ahead))) return drop();
    conn.SetDeadline(base::kNoDeadline);
    const std::optional<base::Error> unmade = early ? prepare() : std::nullopt;

    std::int64_t got = 0;
    std::optional<base::Error> failed;
    std::vector<std::uint8_t> buf(
        static_cast<std::size_t>(std::clamp<std::int64_t>(req.Size, 1, kChunk)));
    // The content follows the go-ahead at once on a fast link; later reads
    // of a long file wait as usual.
    std::optional<base::PromptReplies> prompt(std::in_place);
    while (got < req.Size) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(buf.size()), req.Size - got));
        auto n = direct ? direct->Read({buf.data(), want}) : reader.Read({buf.data(), want});
        prompt.reset();
        if (!n) {
            failed = base::Is(n.error(), base::kEOF) ? base::Error("EOF") : n.error();
            break;
        }
        if (out) failed = writeAll(out->Fd(), {buf.data(), *n}, req.Path);
        if (failed) break;
        got += static_cast<std::int64_t>(*n);
    }
    if (!failed && unmade) failed = unmade;
    if (!failed) {
        if (auto st = out->Commit(); !st) failed = st.error();
    }
    if (failed) drop();
    finishPut({}, failed, got);
}

void Request::finishPut(std::string head, const std::optional<base::Error>& failed,
                        std::int64_t got) {
    conn.SetWriteDeadline(base::After(svc.Times.Reply));
    if (failed) {
        reply(head + EncodeErrorLine(failed->Message()));
        // The reason the other side was sent: the count alone looks like a
        // cut connection when the disk was full or the file all there.
        base::Logf("Файлы: приём %s прерван на %s: %v", req.Path, size(got), *failed);
        return;
    }
    OpReply ok;
    ok.Ok = true;
    if (auto written = replies.Line(head + EncodeOpReply(ok)); !written) {
        base::Logf(
            "Файлы: %s принят на диск, но подтверждение не ушло: %v — клиент считает передачу "
            "неудавшейся",
            req.Path, written.error());
        return;
    }
    base::Logf("Файлы: принят %s (%s)", req.Path, size(got));
}

void Request::mkdir() {
    writeSoon();
    base::Status st;
    if (auto bad = req.Path.empty() ? std::nullopt : refusePath()) {
        st = base::Fail(*bad);
    } else if (req.New) {
        st = MakeDir(req.Path, roots, svc.Env.Shared()->Translate);
        if (st) {
            base::Logf("Файлы: создана папка %s", req.Path);
        } else {
            base::Logf("Файлы: папка %s не создана: %v", req.Path, st.error());
        }
    } else {
        st = MakeDirs(req.Path, roots);
    }
    reply(EncodeOpReply(opReply(st, "")));
}

void Request::remove() {
    const auto start = std::chrono::steady_clock::now();
    base::Status st;
    if (auto bad = req.Path.empty() ? std::nullopt : refusePath()) {
        st = base::Fail(*bad);
    } else {
        st = RemovePath(req.Path, roots);
    }
    writeSoon();
    if (st) {
        const auto took =
            std::chrono::round<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        base::Logf("Файлы: удалён %s (%s)", req.Path, base::DurationText(took));
    } else {
        base::Logf("Файлы: %s не удалён: %v", req.Path, st.error());
    }
    reply(EncodeOpReply(opReply(st, "")));
}

void Request::rename() {
    writeSoon();
    base::Result<std::string> to;
    if (auto bad = req.Path.empty() ? std::nullopt : refusePath()) {
        to = base::Fail(*bad);
    } else {
        to = RenameIn(req.Path, req.Name, roots, svc.Env.Shared()->Translate);
    }
    if (to) {
        base::Logf("Файлы: переименован %s → %s", req.Path, *to);
        return reply(EncodeOpReply(opReply({}, *to)));
    }
    base::Logf("Файлы: %s не переименован в %q: %v", req.Path, req.Name, to.error());
    reply(EncodeOpReply(opReply(base::Fail(to.error()), "")));
}

void Request::clipImage() {
    if (!svc.ClipImage) return reply(EncodeGetReply({0, false, std::string(kNoClip)}));
    conn.SetWriteDeadline(base::After(svc.Times.Clip));
    svc.ClipImage(replies, conn);
}

void Request::clipImagePut() {
    if (!svc.ClipImagePut) return reply(EncodeGetReply({0, false, std::string(kNoClip)}));
    conn.SetReadDeadline(base::After(svc.Times.Clip));
    svc.ClipImagePut(replies, reader, req.Size);
}

void Request::unknown() {
    base::Logf("Файлы: неизвестная операция %q", base::Abbrev(req.Op, kLoggedOpMax));
    writeSoon();
    OpReply r;
    r.Error = "неизвестная операция " + base::Quote(req.Op);
    r.Code = "unknown";
    reply(EncodeOpReply(r));
}

}  // namespace

Files::Files(HostEnv& env)
    : Env(env),
      Roots(node::roots),
      svc_(env,
           {.Name = "Файлы",
            // The plural of its own name.
            .ListenLine = "Файлы слушают TCP-порт %d",
            .Session = [this](base::Conn& conn, bool relayed) { return session(conn, relayed); },
            .Tune = {},
            .HandshakeLimit = {}}) {
    Direct.Memory = &punches_;
}

base::Status Files::session(base::Conn& conn, bool relayed) {
    conn.SetReadDeadline(base::After(Times.Request));
    base::LineOptions lines;
    lines.maxLine = kMaxFileReqLine;
    // A small upload's content comes in the record of its request line.
    lines.firstRead = proto::kMaxRecordPlain;
    base::LineReader reader(conn, lines);
    auto line = reader.Next();
    // An incomplete or unreadable request gets no answer.
    if (!line) return {};
    auto req = DecodeFileReq(*line);
    if (!req) return {};
    req->Path = CleanPath(req->Path);
    Request(*this, conn, relayed, reader, std::move(*req)).Run();
    return {};
}

}  // namespace node
