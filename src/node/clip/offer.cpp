/*
 * Fetches offered files into a fresh folder and hands out their local paths. Path reuses the kept
 * folder if the wanted file is still there; otherwise fetchInto sends the request and waits for
 * Answer, Gone or a timeout, measuring the folder between waits. Only after landed has checked
 * each file does the folder replace the kept one. Answer and Gone pass their news through mu_ and
 * the condition variable, so they can come from other threads while Path is blocked.
 */
#include "node/clip/offer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <cerrno>

#include <chrono>

#include "base/dirnames.h"
#include "base/duration.h"
#include "base/format.h"
#include "base/log.h"
#include "node/clip/offerrules.h"
#include "node/clip/tempdirs.h"
#include "node/files/xfernames.h"
#include "node/humansize.h"

namespace node {
namespace {

using Steady = std::chrono::steady_clock;

void walk(const std::string& dir, std::int64_t& bytes, std::int64_t& entries) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    const std::vector<std::string> names = base::TakeDirNames(d);
    for (const std::string& n : names) {
        const std::string p = dir + "/" + n;
        // Counted before lstat, so an entry that vanishes meanwhile still counts, with no bytes.
        ++entries;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            walk(p, bytes, entries);
        } else {
            bytes += st.st_size;
        }
    }
}

}  // namespace

const base::Error& ErrOfferGone() {
    static const base::Error err("тот, кто предложил файлы, уже отключился");
    return err;
}

std::pair<std::int64_t, std::int64_t> treeSize(const std::string& dir) {
    std::int64_t bytes = 0, entries = 0;
    walk(dir, bytes, entries);
    return {bytes, entries};
}

void removeClipDirLater(const base::TimersRef& later, const std::string& dir,
                        std::chrono::nanoseconds after) {
    if (dir.empty()) return;
    later.After(after, [dir] { (void)RemoveTree(dir); });
}

// fetched_ is built from the member removals_, as the parameter has been moved from by then;
// removals_ must therefore stay declared before fetched_.
ClipOffer::ClipOffer(std::string id, std::vector<PromisedFile> files,
                     std::function<void(StateMsg)> ask, base::TimersRef removals,
                     ClipOfferTimes times)
    : ID(std::move(id)),
      Files(std::move(files)),
      ask_(std::move(ask)),
      removals_(std::move(removals)),
      times_(times),
      fetched_(std::make_shared<KeptFolder>(removals_, times.RemoveAfter)) {}

// The first answer stands until fetchInto takes it or the next fetch clears it.
void ClipOffer::Answer(std::string error) {
    {
        std::lock_guard lock(mu_);
        if (answer_) return;
        answer_ = std::move(error);
    }
    cv_.notify_all();
}

// gone_ is not reset, so it also stops a fetch that has yet to begin.
void ClipOffer::Gone() {
    {
        std::lock_guard lock(mu_);
        gone_ = true;
    }
    cv_.notify_all();
}

void ClipOffer::Forget() {
    removeClipDirLater(removals_, fetched_->Replace({}), times_.RemoveAfter);
}

// The fetch lock is held to the end, so the kept folder cannot be swapped by a second paste
// between the check and the fetch. i must index Files; anything beyond is refused before the lock.
base::Result<std::string> ClipOffer::Path(std::size_t i) {
    if (i >= Files.size()) return base::Fail("этого в обещании не было");
    std::lock_guard fetching(fetching_);
    if (const std::string kept = fetched_->Dir(); !kept.empty()) {
        const std::string p = pathIn(kept, i);
        struct stat st {};
        // If the file has disappeared from the kept folder, the whole offer is fetched again.
        if (::lstat(p.c_str(), &st) == 0) {
            fetched_->Used();
            return p;
        }
    }
    auto dir = MakeClipDir(kClipInPrefix);
    if (!dir) return base::Fail(dir.error());
    auto paths = fetchInto(*dir);
    if (!paths) {
        base::Logf("Буфер обмена: файлы с того компьютера не приехали: %v", paths.error());
        // Only the new folder is dropped; the one kept before stays in place.
        removeClipDirLater(removals_, *dir, times_.RemoveAfter);
        return base::Fail(paths.error());
    }
    const std::string p = (*paths)[i];
    // The replaced folder goes after the delay, since paths into it may have been handed out by
    // earlier pastes.
    removeClipDirLater(removals_, fetched_->Replace(*dir), times_.RemoveAfter);
    fetched_->Used();
    return p;
}

base::Result<std::vector<std::string>> ClipOffer::fetchInto(const std::string& dir) {
    {
        // The old answer is cleared before the request goes out. Clearing it afterwards could lose
        // a quick reply.
        std::lock_guard lock(mu_);
        if (gone_) return base::Fail(ErrOfferGone());
        // An answer left over from an earlier fetch of this offer.
        answer_.reset();
    }
    const auto start = Steady::now();
    StateMsg need;
    need.T = "clipneed";
    need.O = ID;
    need.To = dir;
    for (std::size_t i = 0; i < Files.size(); ++i)
        need.I.push_back(static_cast<std::int64_t>(i));
    // Sent without mu_ held, so an Answer or Gone arriving during the call can take the lock.
    ask_(std::move(need));

    auto deadline = Steady::now() + times_.Answer;
    std::pair<std::int64_t, std::int64_t> last{0, 0};
    auto nextTick = Steady::now() + times_.Poll;
    std::unique_lock lock(mu_);
    for (;;) {
        // The condition is tested before sleeping, so news that came while the folder was being
        // measured is not missed.
        cv_.wait_until(lock, nextTick, [&] { return gone_ || answer_.has_value(); });
        if (gone_) return base::Fail(ErrOfferGone());
        if (answer_) {
            // An empty text is success; the exchange also leaves answer_ free for the next fetch.
            const std::string text = std::exchange(answer_, std::nullopt).value();
            lock.unlock();
            if (!text.empty()) {
                return base::Fail(base::Error("тот компьютер не отдал файлы: " + text));
            }
            auto paths = landed(dir);
            if (!paths) return paths;
            base::Logf("Буфер обмена: файлы с того компьютера приехали (%d, %s)", Files.size(),
                       base::DurationText(std::chrono::duration_cast<std::chrono::milliseconds>(
                           Steady::now() - start)));
            return paths;
        }
        if (Steady::now() < nextTick) continue;
        nextTick = Steady::now() + times_.Poll;
        // The walk touches the disk, so mu_ is released and Answer and Gone need not wait for it.
        lock.unlock();
        const auto now = treeSize(dir);
        lock.lock();
        if (now.first > kClipOfferMaxBytes) {
            return base::Fail(base::Error(base::Format("приехало больше %s — так много не обещали",
                                                       HumanSize({}, kClipOfferMaxBytes))));
        }
        // Bytes and entries are compared together, so a new empty file counts as progress. With
        // the default times, a change seen at 9 s moves the deadline from 10 s to 39 s.
        if (now != last) {
            last = now;
            deadline = Steady::now() + times_.Stall;
        }
        if (Steady::now() > deadline) {
            // Entries seen earlier mean the transfer began and then stalled; with none, the other
            // side never started.
            if (last.second > 0) {
                return base::Fail(base::Error(base::Format("передача встала: %s без единого байта",
                                                           base::DurationText(times_.Stall))));
            }
            return base::Fail(base::Error(
                base::Format("тот компьютер не ответил за %s", base::DurationText(times_.Answer))));
        }
    }
}

base::Result<std::vector<std::string>> ClipOffer::landed(const std::string& dir) const {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < Files.size(); ++i) {
        const PromisedFile& f = Files[i];
        const std::string p = pathIn(dir, i);
        // A NUL would cut the path short in c_str(), so lstat would check another file than the
        // one returned.
        if (!underDst(dir, p) || f.Name.find('\0') != std::string::npos) {
            return base::Fail(base::Error(base::Format("недоброе имя %q", f.Name)));
        }
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) {
            return base::Fail(base::Errorf("%s не приехал: %w", f.Name, base::SysError(errno)));
        }
        const bool isDir = S_ISDIR(st.st_mode);
        // lstat does not follow links, so a symbolic link is neither a folder nor a regular file
        // and is refused.
        if (isDir != f.Dir || (!isDir && !S_ISREG(st.st_mode))) {
            return base::Fail(base::Error(base::Format("%s приехал не тем, что обещали", f.Name)));
        }
        paths.push_back(p);
    }
    return paths;
}

// The numbered subfolder keeps equal names apart: dir/0/a.txt and dir/1/a.txt.
std::string ClipOffer::pathIn(const std::string& dir, std::size_t i) const {
    return dir + "/" + std::to_string(i) + "/" + Files[i].Name;
}

}  // namespace node
