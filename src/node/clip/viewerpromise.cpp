#include "node/clip/viewerpromise.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/duration.h"
#include "base/log.h"
#include "node/clip/imagerules.h"
#include "node/clip/offerrules.h"
#include "node/clip/tempdirs.h"
#include "node/clip/transfer.h"
#include "node/files/client.h"
#include "node/files/xfernames.h"
#include "node/humansize.h"

namespace node {

ViewerPromises::ViewerPromises(std::shared_ptr<Board> board, FilesSource files, SharedEnv& env,
                               std::shared_ptr<base::Timers> removals,
                               std::chrono::nanoseconds removeAfter)
    : board_(std::move(board)),
      link_(std::make_shared<Fetching>()),
      env_(env),
      removals_(removals ? std::move(removals)
                         : std::make_shared<base::Timers>(base::Timers::AtEnd::Run)) {
    link_->files = std::move(files);
    link_->removeAfter = removeAfter;
    link_->later = removals_->Ref();
    link_->temp = std::make_shared<KeptFolder>(link_->later, removeAfter);
}

ViewerPromises::~ViewerPromises() {
    {
        std::lock_guard lock(link_->mu);
        link_->files = nullptr;
    }
    // A program handed the folder's paths may still be copying from them:
    // the folder keeps its time. One made for a fetch that failed has no
    // removal of its own yet.
    link_->temp->HandOver();
}

std::shared_ptr<FilesClient> ViewerPromises::Session() {
    return link_->session();
}

std::shared_ptr<FilesClient> ViewerPromises::Fetching::session() {
    // The destructor waits for this, so files() never runs after the
    // session behind it is gone.
    std::lock_guard lock(mu);
    return files ? files() : nullptr;
}

void ViewerPromises::PromiseImage(std::int64_t n) {
    if (!board_) return;
    const std::int64_t limit = ClipImageLimitBytes(env_);
    if (n <= 0 || limit <= 0 || n > limit) {
        NoteClipImageSkipped(env_, n, "не обещаем");
        return;
    }
    link_->forget();
    const bool ok = board_->PromiseImage(
        n, [link = link_, &env = env_, n] { return fetchImage(link, env, n); });
    if (ok) {
        base::Logf("Буфер обмена: обещана картинка %s — поедет при вставке",
                   HumanSize(env_.Translate, n));
    } else {
        base::Logf("Буфер обмена: обещание картинки не легло в буфер");
    }
}

std::vector<std::uint8_t> ViewerPromises::fetchImage(const std::shared_ptr<Fetching>& link,
                                                     SharedEnv& env, std::int64_t n) {
    const std::shared_ptr<FilesClient> session = link->session();
    if (!session) {
        base::Logf("Буфер обмена: за обещанной картинкой некуда идти — управление закрыто");
        return {};
    }
    base::Logf("Буфер обмена: картинку попросили — выкачиваем обещанное (%s)",
               HumanSize(env.Translate, n));
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> png = FetchClipImage(*session, env);
    if (png.empty()) {
        base::Logf("Буфер обмена: обещанную картинку выкачать не удалось");
        return {};
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    base::Logf("Буфер обмена: картинка выкачана (%s, %s) — вставляем",
               HumanSize(env.Translate, static_cast<std::int64_t>(png.size())),
               base::DurationText(took));
    return png;
}

void ViewerPromises::PromiseFiles(const std::vector<PromisedFile>& files) {
    if (!board_ || files.empty()) return;
    // The host's list is checked whole before anything of it is promised:
    // a negative size would hide an oversized rest from the total.
    if (files.size() > kClipOfferMaxFiles) {
        base::Logf(
            "Буфер обмена: обещание файлов того компьютера отвергнуто — слишком много "
            "файлов (%d, предел %d)",
            files.size(), kClipOfferMaxFiles);
        return;
    }
    std::int64_t total = 0;
    for (const auto& f : files) {
        if (f.Size < 0) {
            base::Logf("Буфер обмена: обещание файлов того компьютера отвергнуто — %q: размер %d",
                       f.Name, f.Size);
            return;
        }
        // Held at the largest value rather than wrapping.
        total = f.Size > INT64_MAX - total ? INT64_MAX : total + f.Size;
    }
    if (total > kClipOfferMaxBytes) {
        base::Logf(
            "Буфер обмена: %s не обещаем — вставка замерла бы надолго (предел %s); для такого "
            "объёма есть окно передачи файлов",
            HumanSize(env_.Translate, total), HumanSize(env_.Translate, kClipOfferMaxBytes));
        return;
    }
    link_->forget();
    std::vector<Promised> promised;
    for (const auto& f : files)
        promised.push_back({.Name = f.Name, .Dir = f.Dir, .Size = f.Size});
    {
        std::lock_guard lock(link_->fmu);
        link_->items = files;
    }
    const bool ok = board_->PromiseFiles(
        promised, [link = link_](std::size_t i) { return link->fetchFile(i); });
    if (ok) {
        base::Logf("Буфер обмена: обещано файлов %d (%s) — поедут при вставке", files.size(),
                   HumanSize(env_.Translate, total));
    } else {
        base::Logf("Буфер обмена: обещание файлов не легло в буфер");
    }
}

base::Result<std::string> ViewerPromises::Fetching::fetchFile(std::size_t i) {
    PromisedFile f;
    std::string t;
    {
        std::lock_guard lock(fmu);
        if (i >= items.size()) return base::Fail("этого в обещании не было");
        f = items[i];
        t = temp->Dir();
    }
    // A name that cannot be fetched fails before any folder is made; a
    // garbled one has no file behind it on the host.
    if (auto e = SafeClipName(f.Name)) return base::Fail(*e);
    if (const NameProblem p = downloadNameProblem(f.Name); p.Unsafe) return base::Fail(*p.Err);
    struct stat st {};
    if (!t.empty()) {
        const std::string path = t + "/" + std::to_string(i) + "/" + f.Name;
        if (::lstat(path.c_str(), &st) == 0) {
            // An earlier paste brought it.
            temp->Used();
            return path;
        }
    }
    // Asked before a folder is made: a promise pasted after the window
    // closed leaves nothing behind.
    const std::shared_ptr<FilesClient> s = session();
    if (!s) return base::Fail("управление тем компьютером закрыто");
    auto made = folder(t);
    if (!made) return made;
    auto got = fetchInto(*s, f, *made, i);
    if (!got) return got;
    temp->Used();
    return got;
}

base::Result<std::string> ViewerPromises::Fetching::fetchInto(FilesClient& s, const PromisedFile& f,
                                                              const std::string& folder,
                                                              std::size_t i) {
    const std::string dir = folder + "/" + std::to_string(i);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        return base::Fail(base::SysError(errno, dir));
    }
    // The item arrives in a scratch folder beside and moves into place
    // whole: a fetch cut short must leave nothing that a later paste would
    // hand out as the complete file or folder.
    std::string scratch = folder + "/." + std::to_string(i) + "-XXXXXX";
    if (::mkdtemp(scratch.data()) == nullptr) return base::Fail(base::SysError(errno, scratch));
    base::Result<std::string> out = FetchPromised(s, f, scratch);
    if (out) {
        const std::string path = dir + "/" + f.Name;
        // A paste of the same file at the same time may have placed it
        // first; that copy is as whole as this one.
        if (::renameat2(AT_FDCWD, out->c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0 &&
            errno != EEXIST) {
            out = base::Fail(base::SysError(errno, path));
        } else {
            out = path;
        }
    }
    (void)RemoveTree(scratch);
    return out;
}

base::Result<std::string> ViewerPromises::Fetching::folder(const std::string& seen) {
    struct stat st {};
    // Something else may have removed the folder meanwhile: a new one is
    // made rather than recreated by name, so it stays private.
    if (!seen.empty() && ::lstat(seen.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return seen;
    auto made = MakeClipDir(kClipFetchPrefix);
    if (!made) return base::Fail(made.error());
    std::string t = temp->ReplaceIf(seen, *made);
    // Another paste made one meanwhile: this one is not needed.
    if (t != *made) (void)RemoveTree(*made);
    return t;
}

void ViewerPromises::Fetching::forget() {
    std::string t;
    {
        std::lock_guard lock(fmu);
        t = temp->Replace({});
        items.clear();
    }
    removeLater(t);
}

void ViewerPromises::Fetching::removeLater(const std::string& dir) {
    if (dir.empty()) return;
    later.After(removeAfter, [dir] {
        if (auto st = RemoveTree(dir); !st) {
            base::Logf("Буфер обмена: временную папку не убрать: %v", st.error());
        }
    });
}

}  // namespace node
