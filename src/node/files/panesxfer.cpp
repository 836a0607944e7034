// The pane controller's transfers between the two panes: checks on the main
// thread, planning and copying on one background task per transfer.
#include <fcntl.h>

#include <cerrno>
#include <deque>
#include <optional>

#include "base/fd.h"
#include "base/scopeexit.h"
#include "node/files/panel.h"
#include "node/files/panes.h"
#include "node/files/relister.h"
#include "node/files/xferdial.h"
#include "node/files/xferfile.h"
#include "node/files/xfernames.h"
#include "node/files/xferplan.h"
#include "node/humansize.h"

namespace node {
namespace {

// Requests a run sends ahead of their turn: an upload's next two files (their
// content waits for its turn), a download's next eight if each is at most
// kSmallFile long (their content waits in their connections).
constexpr int kSendsAhead = 2;
constexpr int kGetsAhead = 8;
constexpr std::int64_t kSmallFile = 64 * 1024;
// Handshakes a run may have under way side by side when it needs them.
constexpr int kMostAhead = 16;

// The last element of a path of either computer.
std::string lastOfEither(std::string_view path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
        path.remove_suffix(1);
    const auto cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// path below dst ("a/b"), for a path underDst accepts; "" for dst itself.
std::string below(const std::string& dst, const std::string& path) {
    const std::string d = cleanLocal(dst);
    const std::string p = cleanLocal(path);
    if (p == d) return {};
    if (d == "/") return p.substr(1);
    if (d == ".") return p;
    return p.substr(d.size() + 1);
}

}  // namespace

void FilesPanes::Activate(bool remote, const std::vector<FileEntry>& entries) {
    if (entries.size() == 1 && entries[0].Dir) return Enter(remote, entries[0].Name);
    if (entries.empty()) return;
    if (remote) return Download(entries);
    Upload(entries);
}

void FilesPanes::Upload(const std::vector<FileEntry>& entries) {
    const Pane left = panel_.Snapshot(false);
    if (entries.empty()) {
        return note(Say(tr(), "files.pick.left", "слева не выбрано ни одного файла"));
    }
    std::vector<std::string> paths;
    for (const FileEntry& e : entries) {
        paths.push_back(left.Path.empty() ? e.Name : joinLocal(left.Path, e.Name));
    }
    UploadPaths(paths, Say(tr(), "files.sending", "отправляем"));
}

void FilesPanes::UploadPaths(const std::vector<std::string>& paths, const std::string& lead) {
    if (paths.empty()) return;
    const Pane right = panel_.Snapshot(true);
    if (right.Path.empty()) {
        return note(Say(tr(), "files.open.right",
                        "справа откройте папку — в верхний уровень класть некуда"));
    }
    if (!panel_.Begin()) {
        return note(Say(tr(), "files.busy", "дождитесь конца текущей передачи"));
    }
    go([this, paths, lead, dst = right.Path] {
        auto plan = PlanUpload(paths, dst);
        if (!plan) {
            panel_.Done();
            return note(Say(tr(), "files.err.plan", "не собрать список: %v", plan.error()));
        }
        note(SendingNote(lead, *plan, tr()));
        RunPlan(true, *plan);
    });
}

void FilesPanes::Download(const std::vector<FileEntry>& entries) {
    const Pane left = panel_.Snapshot(false);
    const Pane right = panel_.Snapshot(true);
    if (entries.empty()) {
        return note(Say(tr(), "files.pick.right", "справа не выбрано ни одного файла"));
    }
    if (left.Path.empty()) {
        return note(
            Say(tr(), "files.open.left", "слева откройте папку — в верхний уровень класть некуда"));
    }
    if (!panel_.Begin()) {
        return note(Say(tr(), "files.busy", "дождитесь конца текущей передачи"));
    }
    go([this, entries, from = right.Path, dst = left.Path] {
        auto plan = PlanDownload([this](std::string_view p) { return Client.ListOnce(p); }, entries,
                                 from, dst, tr());
        if (!plan) {
            panel_.Done();
            return note(Say(tr(), "files.err.plan", "не собрать список: %v", plan.error()));
        }
        note(GettingNote(*plan, tr()));
        RunPlan(false, *plan);
    });
}

void FilesPanes::RunPlan(bool upload, const XferPlan& plan) {
    base::ScopeExit release([this] { panel_.Done(); });
    if (plan.Items.empty() && plan.Dirs.empty()) return note(plan.String(tr()));

    // One connection per exchange, handshakes done ahead of their turn.
    const std::size_t exchanges = plan.Items.size() + (upload ? plan.Dirs.size() : 0);
    LookaheadDial ahead(Client.Dial, static_cast<int>(exchanges));
    ahead.GrowTo(kMostAhead);
    // The run's own client over those connections, with the limits and
    // texts of the panes' client.
    FilesClient worker;
    worker.Dial = [&ahead] { return ahead.TakeRefillLater(); };
    worker.Requested = [&ahead] { ahead.Refill(); };
    worker.Retire = ahead.Retirer();
    worker.Limits = Client.Limits;
    worker.Translate = Client.Translate;

    // A download creates everything beneath the destination's handle.
    base::Fd dst;
    if (!upload) {
        dst.reset(::open(plan.Dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dst.valid()) {
            return note(Say(tr(), "files.err.mkdir", "не создать папку %s: %v",
                            lastOfEither(plan.Dst), base::SysError(errno, "open " + plan.Dst)));
        }
    }
    for (const std::string& d : plan.Dirs) {
        base::Status st;
        if (upload) {
            st = worker.Mkdir(d);
        } else if (!underDst(plan.Dst, d)) {
            st = base::Fail(base::Error("путь вышел бы за папку назначения"));
        } else if (auto fd = openDirBeneath(dst.get(), below(plan.Dst, d), true); !fd) {
            st = base::Fail(fd.error());
        }
        if (!st) {
            return note(Say(tr(), "files.err.mkdir", "не создать папку %s: %v", lastOfEither(d),
                            st.error()));
        }
    }

    const std::string verb = XferVerb(upload, tr());
    const bool target = upload;  // the pane that receives: right for uploads
    auto relistTarget = [this, target] { relist(target, panel_.Snapshot(target).Path, {}, true); };
    Relister relister(
        RelistEvery > std::chrono::nanoseconds::zero() ? RelistEvery : std::chrono::seconds(1),
        relistTarget);

    // Successive files of a download mostly share their folder: its handle
    // is kept from one to the next.
    std::string folderRel;
    base::Fd folder;

    // Files are copied one after the other, but the exchanges of the next
    // ones start ahead of their turn, so that the other computer's answers
    // are under way while this one is copied. An upload sends its next
    // files' requests while the current file's final answer travels, and a
    // file's content only once the answer said the one before arrived. A
    // download asks for the next few small files at once. A failure drops
    // whatever started ahead unfinished, which leaves nothing of a later
    // file on either side: a download writes nothing before its turn, and
    // the other computer names no upload before all its content came. An
    // empty file is complete with its request, so that request waits for
    // its turn.
    std::int64_t done = 0;
    const int count = static_cast<int>(plan.Items.size());
    std::deque<SendStart> sends;              // upload: items i, i + 1, ... started
    std::optional<SendSource> held;           // upload: the next empty file, not yet asked for
    int heldAt = -1;                          // its item
    std::deque<base::Result<FileCall>> gets;  // download: items i, i + 1, ... asked for
    int asked = 0;                            // items asked for (or held) so far
    auto startSend = [&](int k, SendSource src) {
        const XferItem& a = plan.Items[static_cast<std::size_t>(k)];
        sends.push_back(worker.StartSend(std::move(src), a.From, a.To));
    };
    auto sendAhead = [&](int turn, int upto) {
        if (held && heldAt == turn) {
            startSend(turn, std::move(*held));
            held.reset();
        }
        while (!held && asked < count && asked <= upto) {
            const int k = asked++;
            SendSource src = OpenForSend(plan.Items[static_cast<std::size_t>(k)].From);
            if (k > turn && src.Err && src.Size == 0) {
                held = std::move(src);
                heldAt = k;
            } else {
                startSend(k, std::move(src));
            }
        }
    };
    auto askAhead = [&](int i) {
        while (asked < count && asked - i <= kGetsAhead) {
            const XferItem& a = plan.Items[static_cast<std::size_t>(asked)];
            // A larger file is asked for in its turn, a file that would
            // stop the run not at all.
            if (asked > i && a.Size > kSmallFile) break;
            if (!underDst(plan.Dst, a.To)) break;
            gets.push_back(worker.StartRecv(a.From));
            ++asked;
        }
    };
    for (int i = 0; i < count; ++i) {
        const XferItem& item = plan.Items[static_cast<std::size_t>(i)];
        const std::string what =
            Say(tr(), "files.of", "%d из %d · %s", i + 1, count, lastOfEither(item.From));
        panel_.SetProgress(done, plan.Bytes, verb, what);
        ProgressFn progress = [&](std::int64_t n) {
            panel_.SetProgress(addSize(done, n), plan.Bytes, verb, what);
        };
        XferResult r;
        if (upload) {
            sendAhead(i, i);
            SendStart cur = std::move(sends.front());
            sends.pop_front();
            r = worker.FinishSend(std::move(cur), progress,
                                  [&, i] { sendAhead(i, i + kSendsAhead); });
        } else if (!underDst(plan.Dst, item.To)) {
            r.Err = base::Fail(base::Error("путь вышел бы за папку назначения"));
        } else {
            askAhead(i);
            base::Result<FileCall> call = std::move(gets.front());
            gets.pop_front();
            const std::string rel = below(plan.Dst, item.To);
            const auto slash = rel.rfind('/');
            std::string sub = slash == std::string::npos ? "" : rel.substr(0, slash);
            if (!folder.valid() || sub != folderRel) {
                folder.reset();
                if (auto dir = openDirBeneath(dst.get(), sub, true); !dir) {
                    r.Err = base::Fail(dir.error());
                } else {
                    folder = std::move(*dir);
                    folderRel = std::move(sub);
                }
            }
            if (folder.valid()) {
                r = worker.FinishRecvAt(std::move(call), folder.get(), lastElement(rel), progress,
                                        {});
            }
        }
        if (!r.Err) {
            note(Say(tr(), "files.err.broke", "прервалось на %s: %v", lastOfEither(item.From),
                     r.Err.error()));
            relister.stop();
            go(relistTarget);
            return;
        }
        done = addSize(done, r.Bytes);
        relister.itemDone();
    }
    relister.stop();
    note(DoneNote(upload, done, count, plan, tr()));
    RefreshBoth();
}

}  // namespace node
