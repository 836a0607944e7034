#include "node/files/xferplan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

#include "base/dirnames.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "node/files/xferfile.h"
#include "node/files/xfernames.h"
#include "node/humansize.h"

namespace node {
namespace {

constexpr std::string_view kOutside = "путь вышел бы за папку назначения";

// The names in folder path, sorted. A folder that cannot be opened gives
// none; one whose read fails midway gives the names read before it. Either
// way the error comes back with them.
base::Status sortedNames(const std::string& path, std::vector<std::string>& names) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return base::Fail(base::SysError(errno));
    base::Status st = base::TakeDirNames(d, names);
    std::sort(names.begin(), names.end());
    return st;
}

// An upload leaves out what it cannot read, but never silently: the user
// would take a folder that arrives empty for a copy of it. Each such entry is
// counted, apart from the names left out, and logged once.
void unreadable(XferPlan& plan, const std::string& path, bool dir, const base::Error& err) {
    ++plan.Unreadable;
    if (dir) {
        base::Logf("Передача файлов: папку %q не прочитать — её содержимое пропущено: %v", path,
                   err);
    } else {
        base::Logf("Передача файлов: %q не прочитать — пропущено: %v", path, err);
    }
}

// The size to send for an entry that is not a folder, given its own status:
// a regular file's, or the file's a link leads to. Nothing for special files,
// links to folders and links that lead nowhere, which are left out silently;
// an error when what the link leads to cannot be looked at.
base::Result<std::optional<std::int64_t>> sendSize(const std::string& path,
                                                   const struct stat& own) {
    if (S_ISREG(own.st_mode)) return static_cast<std::int64_t>(own.st_size);
    if (!S_ISLNK(own.st_mode)) return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::nullopt;
        return base::Fail(base::SysError(errno));
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

void addItem(XferPlan& plan, XferItem item) {
    plan.Bytes = addSize(plan.Bytes, item.Size);
    plan.Items.push_back(std::move(item));
}

// Whether the local entry path, named name, can be sent under that name.
// The other computer's file service reads "\" as a separator, so "p\q.txt"
// would land as q.txt in a folder p, over whatever is there; and the request
// line is JSON, which carries bytes that are not UTF-8 as U+FFFD, so
// "caf\xe9.txt" and "caf\xe8.txt" would both land as "caf\uFFFD.txt", the
// second over the first. Such an entry (a folder with all it holds) is left
// out, counted among the unsafe names and logged.
bool sendable(XferPlan& plan, const std::string& path, std::string_view name, bool dir) {
    std::string_view why;
    if (name.find('\\') != std::string_view::npos) {
        why = "«\\» в имени тот компьютер прочёл бы как разделитель папок";
    } else if (!base::ValidUTF8(name)) {
        why = "имя не в UTF-8, и к тому компьютеру оно пришло бы другим";
    } else {
        return true;
    }
    ++plan.Skipped;
    if (dir) {
        base::Logf("Передача файлов: папка %q пропущена вместе со всем, что в ней — %s", path, why);
    } else {
        base::Logf("Передача файлов: файл %q пропущен — %s", path, why);
    }
    return false;
}

// Plans the entry path, named name, that is not a folder: an item when it
// can be sent, else nothing.
void planFile(XferPlan& plan, const std::string& path, std::string_view name,
              const struct stat& own, const std::string& to) {
    auto size = sendSize(path, own);
    if (!size) {
        unreadable(plan, path, false, size.error());
    } else if (*size && sendable(plan, path, name, false)) {
        addItem(plan, {path, to, **size});
    }
}

// Walks the folder path (known to be one, not a link) whose target on the
// other computer is target; a child's target is the remote join of its
// folder's, so a path below the top keeps its components, backslashed. The
// folder is made even when it cannot be listed, as the user picked it.
void walkUp(XferPlan& plan, const std::string& path, const std::string& target) {
    plan.Dirs.push_back(target);
    std::vector<std::string> names;
    if (auto st = sortedNames(path, names); !st) unreadable(plan, path, true, st.error());
    for (const std::string& n : names) {
        const std::string child = path + "/" + n;
        const std::string to = joinRemote(target, n);
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0) {
            unreadable(plan, child, false, base::SysError(errno));
        } else if (S_ISDIR(st.st_mode)) {
            if (sendable(plan, child, n, true)) walkUp(plan, child, to);
        } else {
            planFile(plan, child, n, st, to);
        }
    }
}

struct DownloadWalk {
    const Lister& list;
    const Translator& translate;
    int rules;
    std::string dst;
    XferPlan plan;

    void unsafe(std::string_view name, const std::string& why) {
        ++plan.Skipped;
        base::Logf("Передача файлов: запись %q из ответа того компьютера пропущена — %s", name,
                   why);
    }
    // A garbled name (garbledName) is left out with the others unsafe; its
    // line names the folder of the other computer it was listed in, since
    // the name alone no longer tells which file it was.
    bool garbled(std::string_view name, std::string_view folder) {
        if (!garbledName(name)) return false;
        ++plan.Skipped;
        base::Logf("Передача файлов: запись из папки %q того компьютера пропущена — %v", folder,
                   *downloadNameProblem(name, rules).Err);
        return true;
    }
    void refused(const FileEntry& e, const base::Error& err) {
        ++plan.Skipped;
        ++plan.SkippedByName;
        if (e.Dir) {
            base::Logf(
                "Передача файлов: имя %q не годится %s — папка пропущена вместе со всем, что в "
                "ней (%v)",
                e.Name, refusedFor(rules), err);
        } else {
            base::Logf("Передача файлов: имя %q не годится %s — файл пропущен (%v)", e.Name,
                       refusedFor(rules), err);
        }
    }

    base::Status entry(const FileEntry& e, const std::string& remote, const std::string& local) {
        if (e.Dir) return walk(remote, local);
        addItem(plan, {remote, local, e.Size});
        return {};
    }

    base::Status walk(const std::string& remote, const std::string& local) {
        if (plan.Items.size() + plan.Dirs.size() > static_cast<std::size_t>(kMaxDownloadPlan)) {
            return base::Fail(base::Error(Say(
                translate, "files.err.toomany",
                "слишком много файлов (больше %d) — выберите папку поменьше", kMaxDownloadPlan)));
        }
        auto entries = list(remote);
        if (!entries) return base::Fail(entries.error());
        plan.Dirs.push_back(local);
        for (const FileEntry& e : *entries) {
            if (garbled(e.Name, remote)) continue;
            const NameProblem p = downloadNameProblem(e.Name, rules);
            if (p.Unsafe) {
                unsafe(e.Name, p.Err ? p.Err->Message() : std::string());
                continue;
            }
            if (p.Err) {
                refused(e, *p.Err);
                continue;
            }
            const std::string target = joinLocal(local, e.Name);
            if (!underDst(dst, target)) {
                unsafe(e.Name, std::string(kOutside));
                continue;
            }
            if (auto st = entry(e, joinRemote(remote, e.Name), target); !st) return st;
        }
        return {};
    }
};

}  // namespace

std::int64_t addSize(std::int64_t a, std::int64_t b) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    a = std::max<std::int64_t>(a, 0);
    b = std::max<std::int64_t>(b, 0);
    return a > kMax - b ? kMax : a + b;
}

base::Result<XferPlan> PlanUpload(const std::vector<std::string>& paths, std::string_view dst) {
    XferPlan plan;
    for (const std::string& path : paths) {
        struct stat st {};
        const std::string last = lastElement(path);
        if (::lstat(path.c_str(), &st) != 0) {
            return base::Fail(
                base::Error(last + ": " + base::SysError(errno, "lstat " + path).Message()));
        }
        const std::string top = joinRemote(dst, last);
        if (S_ISDIR(st.st_mode)) {
            if (sendable(plan, path, last, true)) walkUp(plan, path, top);
        } else {
            planFile(plan, path, last, st, top);
        }
    }
    return plan;
}

base::Result<XferPlan> PlanDownload(const Lister& list, const std::vector<FileEntry>& entries,
                                    std::string_view from, std::string_view dst,
                                    const Translator& translate, int rules) {
    DownloadWalk w{list, translate, rules, std::string(dst), {}};
    w.plan.Dst = std::string(dst);
    w.plan.Rules = rules;
    for (const FileEntry& e : entries) {
        if (w.garbled(e.Name, from)) continue;
        const std::string target = joinLocal(dst, e.Name);
        if (!underDst(dst, target)) {
            w.unsafe(e.Name, std::string(kOutside));
            continue;
        }
        if (auto p = localNameProblem(e.Name, rules)) {
            w.refused(e, p->Err(translate));
            continue;
        }
        if (auto st = w.entry(e, joinRemote(from, e.Name), target); !st) {
            return base::Fail(st.error());
        }
    }
    return std::move(w.plan);
}

std::string XferPlan::SkippedNote(const Translator& translate) const {
    std::string out;
    if (Skipped - SkippedByName > 0) {
        out += Say(translate, "files.plan.skipped", " · пропущено недобрых имён: %d",
                   Skipped - SkippedByName);
    }
    if (SkippedByName > 0 && Rules == kHereRules) {
        out += Say(translate, "files.plan.skipped.here",
                   " · пропущено, имя недопустимо на этом компьютере: %d", SkippedByName);
    } else if (SkippedByName > 0) {
        out += Say(translate, "files.plan.skipped.win",
                   " · пропущено, имя недопустимо в Windows: %d", SkippedByName);
    }
    return out;
}

std::string XferPlan::UnreadableNote(const Translator& translate) const {
    if (Unreadable <= 0) return {};
    return Say(translate, "files.plan.unreadable", " · не прочитать, пропущено: %d", Unreadable);
}

std::string XferPlan::LeftOutNote(const Translator& translate) const {
    return SkippedNote(translate) + UnreadableNote(translate);
}

std::string XferPlan::String(const Translator& translate) const {
    std::string s;
    if (Items.empty() && Dirs.empty()) {
        s = Say(translate, "files.plan.empty", "нечего передавать");
    } else if (Items.size() == 1) {
        s = Say(translate, "files.plan.one", "1 файл, %s", HumanSize(translate, Bytes));
    } else {
        s = Say(translate, "files.plan.many", "%d файлов, %s", Items.size(),
                HumanSize(translate, Bytes));
    }
    return s + LeftOutNote(translate);
}

std::string GettingNote(const XferPlan& plan, const Translator& translate) {
    return Say(translate, "files.getting", "скачиваем: %s", plan.String(translate));
}

std::string SendingNote(std::string_view lead, const XferPlan& plan, const Translator& translate) {
    return base::Format("%s: %s", lead, plan.String(translate));
}

std::string XferVerb(bool upload, const Translator& translate) {
    return upload ? Say(translate, "files.verb.sent", "отправлено")
                  : Say(translate, "files.verb.got", "скачано");
}

std::string DoneNote(bool upload, std::int64_t bytes, int count, const XferPlan& plan,
                     const Translator& translate) {
    return base::Format("%s%s",
                        Say(translate, "files.done", "%s %s (%d)", XferVerb(upload, translate),
                            HumanSize(translate, bytes), count),
                        plan.LeftOutNote(translate));
}

}  // namespace node
