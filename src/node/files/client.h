// The viewer's side of the file protocol: one other computer's file service
// as a session. Every operation opens a fresh connection through Dial,
// writes one request line, reads the reply and any content, and closes the
// connection again; nothing stays open between operations and the session
// holds no connection. Operations block on the network: call them on
// background threads. Several may run at once on one session.
//
// With a Panel, the session also drives the two-pane model: listings,
// transfers and file actions run on background tasks the session owns and
// joins when it goes (so the panel must outlive the session).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/fd.h"
#include "base/linereader.h"
#include "base/net.h"
#include "node/clock.h"
#include "node/files/actions.h"
#include "node/files/proto.h"
#include "node/say.h"
#include "node/tasks.h"

namespace node {

class FilesPanel;
struct Pane;
struct XferPlan;

// Opens a new authenticated connection to the other computer's file service.
using FilesLink = std::function<base::Result<std::unique_ptr<base::Conn>>()>;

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

// A local file opened for an upload, with its size and mode at that moment;
// Err when it could not be opened or looked at.
struct SendSource {
    base::Fd File;
    std::int64_t Size = 0;
    unsigned Mode = 0;  // st_mode
    base::Status Err;
};
// Opens local for an upload without blocking on a pipe or a device.
SendSource OpenForSend(const std::string& local);

class FilesSession {
  public:
    FilesSession() = default;
    FilesSession(const FilesSession&) = delete;
    FilesSession& operator=(const FilesSession&) = delete;

    // The two-pane model the listings and actions report to; absent in a
    // session that serves only the clipboard exchange. Not owned.
    FilesPanel* Panel = nullptr;
    // Opens each exchange's connection; absent: every operation fails with
    // "нет адреса".
    FilesLink Dial;
    // Takes each finished exchange's connection and closes it elsewhere;
    // absent: it is closed where the exchange ends.
    RetireFn Retire;
    // Called right after each request line is written (whether or not that
    // worked), before the answer is read; may be absent.
    std::function<void()> Requested;
    // The other computer's display name; may be empty.
    std::string Name;
    // The least time between two re-listings of the target pane while many
    // items are copied; 0: one second.
    std::chrono::nanoseconds RelistEvery{};
    ClientLimits Limits;
    Translator Translate;

    // Opens a connection, writes req as one line and arms the reply's read
    // deadline (Limits.Reply). The write deadline stays armed.
    base::Result<FileCall> request(const FileReq& req) const;

    // The folder's entries, folders first, the service's order otherwise.
    // The empty path lists the top level.
    base::Result<std::vector<FileEntry>> ListOnce(std::string_view path) const;

    // Makes the folder and every missing one above it; an existing folder
    // is no error.
    base::Status Mkdir(std::string_view path) const;

    // Downloads one remote file to the local path, making missing folders
    // above it (0755). The content goes to a temporary file beside the
    // target, which replaces the target only when every announced byte
    // arrived, so a failure leaves no new file and an old one intact. idle
    // > 0 bounds each read; 0 waits for ever.
    XferResult recv(std::string_view remote, const std::string& local, const ProgressFn& progress,
                    std::chrono::nanoseconds idle) const;
    // The same into the folder handle dirfd under name (a single component),
    // never following a link there.
    XferResult recvAt(std::string_view remote, int dirfd, const std::string& name,
                      const ProgressFn& progress, std::chrono::nanoseconds idle) const;

    // Uploads one local regular file. Anything else (a folder: "это папка";
    // a pipe, device or socket) fails before a connection is opened. The
    // size read before the request is what is sent.
    XferResult Send(const std::string& local, std::string_view remote,
                    const ProgressFn& progress) const;
    // The same for local opened ahead as src. Once the content is out,
    // while the final answer is on its way, calls whileWaiting (may be
    // empty): a run prepares its next file there.
    XferResult Send(SendSource src, const std::string& local, std::string_view remote,
                    const ProgressFn& progress, const std::function<void()>& whileWaiting) const;

    // The two-pane model; Panel must be set. Each returns at once unless
    // said otherwise; the listing runs on a background task.

    // This computer's home folder for the first listing; empty: none.
    std::function<std::string()> Home;
    // This computer's top-level places.
    std::function<std::vector<FileEntry>()> LocalRoots;

    // Lists path into one pane on the calling thread; sel: names to select.
    // quiet: a failure changes nothing and sets no note.
    void relist(bool remote, const std::string& path, std::vector<std::string> sel, bool quiet);
    // First listings: the home folder on the left, the top level on the right.
    void Start();
    // Both panes again where they are.
    void RefreshBoth();
    // Into the child name of one pane, or to its parent for "..".
    void Enter(bool remote, const std::string& name);

    // Transfers between the panes; one at a time (the panel's busy mark).
    // Opening rows: a single folder is entered, anything else copied.
    void Activate(bool remote, const std::vector<FileEntry>& entries);
    // Copies entries of the left pane into the right pane's folder.
    void Upload(const std::vector<FileEntry>& entries);
    // Copies local paths into the right pane's folder; lead starts the note.
    void UploadPaths(const std::vector<std::string>& paths, const std::string& lead);
    // Copies entries of the right pane into the left pane's folder.
    void Download(const std::vector<FileEntry>& entries);
    // Runs a plan on the calling thread: folders, then items in order,
    // stopping at the first failure. The caller holds the busy mark; it is
    // released on every way out.
    void RunPlan(bool upload, const XferPlan& plan);

    // File actions on either pane (Panel must be set). The preparations
    // touch no network; the actions return at once and run in a background
    // task that holds the panel's busy mark, reports in the note and lists
    // the pane again with the right names selected.

    // An action may start on that side now; else the note says why.
    bool Ready(bool remote);
    AskWords NewFolderWords(bool remote) const;
    // The one selected entry, or an empty entry and the reason.
    std::pair<FileEntry, std::string> PickOne(const std::vector<FileEntry>& selected) const;
    AskWords RenameWords(bool remote, const FileEntry& entry) const;
    AskWords DeleteWords(bool remote, const std::vector<FileEntry>& selected) const;
    // The typed name against the side's name rules and the pane's names;
    // current is the entry's own name when renaming (empty for a new folder).
    base::Status CheckNewName(bool remote, std::string_view name, std::string_view current) const;
    void NewFolder(bool remote, const std::string& name);
    void RenameEntry(bool remote, const FileEntry& entry, const std::string& newName);
    void Delete(bool remote, const std::vector<FileEntry>& selected);

    // One operation with a plain answer; wait > 0 replaces the reply's
    // read deadline. An old service (code "unknown", or a close without an
    // answer while it still lists the top level) fails with OldServer.
    base::Result<OpReply> op(const FileReq& req, std::chrono::nanoseconds wait) const;
    // Renames a remote entry; returns its new path.
    base::Result<std::string> RenameRemote(const std::string& path, const std::string& name) const;

    // Waits for every background task started so far (and those they start).
    void Wait() { tasks_.Wait(); }

  private:
    void go(std::function<void()> fn) { tasks_.Go(std::move(fn)); }
    // Replaces the panel's note with text as it is.
    void note(const std::string& text);
    std::string where(bool remote) const;
    std::string inFolder(bool remote) const;
    int rulesFor(bool remote) const;
    std::string join(bool remote, const std::string& folder, const std::string& name) const;
    // Takes the busy mark for an action on pane; false (noted) when refused.
    bool startOp(const Pane& pane);
    void showResult(bool remote, const std::string& folder, std::vector<std::string> sel);
    std::vector<FileEntry> localRoots() const;

    // Last: its threads are joined before the fields they use go.
    TaskGroup tasks_;
};

}  // namespace node
