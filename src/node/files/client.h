// The viewer's side of the file protocol: the client of one other
// computer's file service. Every operation opens a fresh connection through
// Dial, writes one request line, reads the reply and any content, and closes
// the connection again; nothing stays open between operations and the client
// holds no connection. Operations block on the network: call them on
// background threads. Several may run at once on one client. The two-pane
// model drives one (panes.h); the clipboard exchange uses one alone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fd.h"
#include "base/linereader.h"
#include "base/net.h"
#include "node/clock.h"
#include "node/files/proto.h"
#include "node/say.h"

namespace node {

// Opens a new authenticated connection to the other computer's file service.
using FilesDial = std::function<base::Result<std::unique_ptr<base::Conn>>()>;

// Told the running byte count of one file; at most once per
// ClientLimits::ProgressEvery, never at the end (the caller shows that).
using ProgressFn = std::function<void(std::int64_t done)>;

// The longest reply line the client reads (a listing of a huge folder).
inline constexpr std::size_t kMaxReplyLine = std::size_t{64} << 20;

// Limits and waiting times of the client; tests shorten them.
struct ClientLimits {
    std::size_t MaxReply = kMaxReplyLine;
    std::chrono::nanoseconds RequestWrite = std::chrono::seconds(10);  // the request line
    std::chrono::nanoseconds Reply = std::chrono::seconds(30);         // the first reply line
    std::chrono::nanoseconds Final = std::chrono::seconds(60);         // an upload's closing reply
    std::chrono::nanoseconds ProgressEvery = std::chrono::milliseconds(200);
    // How far back a local file's last change must lie for an upload to
    // trust a look at it taken earlier (FileStamp): beyond the coarsest
    // clock a file system keeps change times by (FAT's two seconds).
    std::chrono::nanoseconds Settle = std::chrono::seconds(2);
    // The time source of progress throttling.
    Clock Now = SteadyNow;
};

// One exchange after its request line went out: the connection and the one
// reader of it (which may already hold bytes read ahead, so content must be
// read through it, never from the connection directly). Closes the
// connection when destroyed, or hands it to retire to be closed there.
using RetireFn = std::function<void(std::unique_ptr<base::Conn>)>;
class FileCall {
  public:
    FileCall(std::unique_ptr<base::Conn> conn, std::size_t maxReply, RetireFn retire = {});
    FileCall(FileCall&&) noexcept = default;
    FileCall& operator=(FileCall&&) noexcept = default;
    ~FileCall();

    base::Conn& Conn() { return *conn_; }
    base::LineReader& In() { return *in_; }

  private:
    std::unique_ptr<base::Conn> conn_;
    std::unique_ptr<base::LineReader> in_;
    RetireFn retire_;
};

// Reads one reply line and trims white space (a CR included) around it. A
// connection that ends before any text gives its error; a blank line gives
// "unexpected EOF"; a last line without its line feed still counts.
base::Result<std::string> readReplyLine(base::LineReader& in);
// readReplyLine and the record's decoder.
base::Result<ListReply> readListReply(base::LineReader& in);
base::Result<GetReply> readGetReply(base::LineReader& in);
base::Result<OpReply> readOpReply(base::LineReader& in);

// Byte source and sink of copyWithProgress. A source reports the end with
// an error tagged base::kEOF.
using ReadFn = std::function<base::Result<std::size_t>(std::span<std::uint8_t>)>;
using WriteFn = std::function<base::Status(std::span<const std::uint8_t>)>;

// Copies exactly size bytes from read to write through one 64 KiB buffer,
// never asking the source for more than is still due, so a source that grew
// gives only size bytes. A source that ends early fails with "связь
// оборвалась на <copied> из <size>". Returns the bytes written, also with an
// error. progress (may be empty) is told the count when more than
// limits.ProgressEvery passed since the last report (or the start).
struct CopyResult {
    std::int64_t Done = 0;
    base::Status Err;
};
CopyResult copyWithProgress(const WriteFn& write, const ReadFn& read, std::int64_t size,
                            const ProgressFn& progress, const ClientLimits& limits,
                            const Translator& translate = {});

// A transfer's outcome: the bytes moved, also when it failed.
struct XferResult {
    std::int64_t Bytes = 0;
    base::Status Err;
};

// What a local file's name led to when it was opened for an upload (its size
// is the Outgoing's). A later look that finds the same file there, of the
// same size and change time, finds it unchanged, but only when it was settled: its last change lay
// further back than the file system's clock may blur (ClientLimits::Settle),
// so that a change after the opening cannot carry the same time.
struct FileStamp {
    dev_t Dev = 0;
    ino_t Ino = 0;
    timespec Changed{};
    bool Settled = false;
};

// A local regular file opened for an upload, and read whole when it is
// small (then its content goes right behind the request line).
struct Outgoing {
    base::Fd File;
    std::int64_t Size = 0;
    bool Whole = false;  // Content holds all of it
    std::vector<std::uint8_t> Content;
    FileStamp Stamp;
};

// Whether local still names the file src was opened from, as it was then.
bool StillAsOpened(const Outgoing& src, const std::string& local);

class FilesClient {
  public:
    // Opens each exchange's connection; absent: every operation fails with
    // "нет адреса".
    FilesDial Dial;
    // Takes each finished exchange's connection and closes it elsewhere;
    // absent: it is closed where the exchange ends.
    RetireFn Retire;
    ClientLimits Limits;
    Translator Translate;

    // Opens a connection, writes req as one line, with content right behind
    // it in the same write, and arms the reply's read deadline
    // (Limits.Reply). The write deadline stays armed.
    base::Result<FileCall> request(const FileReq& req,
                                   std::span<const std::uint8_t> content = {}) const;

    // The folder's entries, folders first, the service's order otherwise.
    // The empty path lists the top level.
    base::Result<std::vector<FileEntry>> ListOnce(std::string_view path) const;

    // Makes the folder and every missing one above it; an existing folder
    // is no error.
    base::Status Mkdir(std::string_view path) const;

    // Downloads one remote file into the folder handle dirfd under name (a
    // single component), never following a link there. The content goes to
    // a file without a name, which takes the target's name only when every
    // announced byte arrived, so a failure, a crash or a kill leaves no new
    // file and an old one intact. idle > 0 bounds each read; 0 waits for
    // ever.
    XferResult recvAt(std::string_view remote, int dirfd, const std::string& name,
                      const ProgressFn& progress, std::chrono::nanoseconds idle) const;
    // recvAt in two halves, so that a run can do its own work (wake the
    // helper that dials its next connection) while the answer travels: the
    // request, and the rest. A started download dropped unfinished writes
    // nothing here. Errors name the file as shown (name when empty).
    base::Result<FileCall> StartRecv(std::string_view remote) const;
    XferResult FinishRecvAt(base::Result<FileCall> call, int dirfd, const std::string& name,
                            const ProgressFn& progress, std::chrono::nanoseconds idle,
                            const std::string& shown = {}) const;

    // Uploads one local regular file. Anything else (a folder: "это папка";
    // a pipe, device or socket) fails before a connection is opened. The
    // size read before the request is what is sent. A small file's content
    // is read first and goes right behind the request line, in the same
    // write (a service takes bytes after the request line as content). Our
    // service then writes the go-ahead together with the final answer, once
    // the file is in place; one that writes its go-ahead at once and the
    // final answer later is read the same way.
    XferResult Send(const std::string& local, std::string_view remote,
                    const ProgressFn& progress) const;
    // Send in three steps, so that a run can open and read its next file
    // while it waits for this one's answer: the local side, which sends
    // nothing; the request, with a small file's whole content behind it;
    // and the rest (the go-ahead, a larger file's content, the final
    // answer).
    base::Result<Outgoing> OpenToSend(const std::string& local) const;
    base::Result<FileCall> StartSend(const Outgoing& src, std::string_view remote) const;
    XferResult FinishSend(base::Result<FileCall> call, const Outgoing& src,
                          const ProgressFn& progress) const;

    // One operation with a plain answer; wait > 0 replaces the reply's
    // read deadline. An old service (code "unknown", or a close without an
    // answer while it still lists the top level) fails with OldServer.
    base::Result<OpReply> op(const FileReq& req, std::chrono::nanoseconds wait) const;
    // Renames a remote entry; returns its new path.
    base::Result<std::string> RenameRemote(const std::string& path, const std::string& name) const;
};

}  // namespace node
