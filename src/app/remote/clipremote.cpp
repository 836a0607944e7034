/*
 * Puts promises for the host's image or files on the local board and downloads the content only
 * when a paste calls back. The callbacks hold the shared Link rather than the bridge, so they stay
 * valid after the bridge is destroyed and then find no session. Each new promise first passes its
 * checks, then forget() retires the previous file promise and its folder, and only then does the
 * board get the new one. Delayed tasks delete the folders. putImage works the other way and sends
 * at once.
 */
#include "app/remote/clipremote.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "base/duration.h"
#include "base/log.h"
#include "lang/lang.h"
#include "node/clip/offerrules.h"
#include "node/clip/tempdirs.h"
#include "node/clip/transfer.h"
#include "node/clip/watch.h"
#include "node/files/client.h"
#include "node/files/xfernames.h"
#include "node/humansize.h"

namespace app {

clipRemote::clipRemote(std::shared_ptr<node::Board> board, FilesSource files, node::HostEnv& env,
                       std::chrono::nanoseconds removeAfter)
    : board_(std::move(board)), link_(std::make_shared<Link>()), env_(env) {
    link_->files = std::move(files);
    link_->removeAfter = removeAfter;
}

// Taking mu waits out a files() call in progress. A transfer already running holds its own
// reference to the session and is not stopped here.
clipRemote::~clipRemote() {
    std::lock_guard lock(link_->mu);
    link_->files = nullptr;
}

std::shared_ptr<node::FilesClient> clipRemote::session() {
    return link_->session();
}

std::shared_ptr<node::FilesClient> clipRemote::Link::session() {
    // The bridge's destructor waits for this, so files() never runs after
    // the session behind it is gone.
    std::lock_guard lock(mu);
    return files ? files() : nullptr;
}

void clipRemote::promiseImage(std::int64_t n) {
    if (!board_) return;
    const std::int64_t limit = node::ClipImageLimitBytes(env_);
    // A limit of zero or less refuses every image. The refusal comes before forget(), which is
    // what leaves the earlier promise intact.
    if (n <= 0 || limit <= 0 || n > limit) {
        node::NoteClipImageSkipped(env_, n, "не обещаем");
        return;
    }
    link_->forget();
    // Captures link by value and env by reference, never this, since the paste may come after the
    // bridge is gone.
    const bool ok = board_->PromiseImage(
        n, [link = link_, &env = env_, n] { return fetchImage(link, env, n); });
    if (ok) {
        base::Logf("Буфер обмена: обещана картинка %s — поедет при вставке",
                   node::HumanSize(env_.Translate, n));
    } else {
        base::Logf("Буфер обмена: обещание картинки не легло в буфер");
    }
}

std::vector<std::uint8_t> clipRemote::fetchImage(const std::shared_ptr<Link>& link,
                                                 node::HostEnv& env, std::int64_t n) {
    // The session is asked for at paste time, not when the promise was made, so a reconnected one
    // can serve an old promise.
    const std::shared_ptr<node::FilesClient> session = link->session();
    if (!session) {
        base::Logf("Буфер обмена: за обещанной картинкой некуда идти — управление закрыто");
        return {};
    }
    base::Logf("Буфер обмена: картинку попросили — выкачиваем обещанное (%s)",
               node::HumanSize(env.Translate, n));
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> png = node::FetchClipImage(*session, env);
    if (png.empty()) {
        base::Logf("Буфер обмена: обещанную картинку выкачать не удалось");
        return {};
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    base::Logf("Буфер обмена: картинка выкачана (%s, %s) — вставляем",
               node::HumanSize(env.Translate, static_cast<std::int64_t>(png.size())),
               base::DurationText(took));
    return png;
}

void clipRemote::promiseFiles(const std::vector<node::PromisedFile>& files) {
    if (!board_ || files.empty()) return;
    // The host's list is checked whole before anything of it is promised:
    // a negative size would hide an oversized rest from the total.
    if (files.size() > node::kClipOfferMaxFiles) {
        base::Logf(
            "Буфер обмена: обещание файлов того компьютера отвергнуто — слишком много "
            "файлов (%d, предел %d)",
            files.size(), node::kClipOfferMaxFiles);
        return;
    }
    std::int64_t total = 0;
    for (const auto& f : files) {
        // For example, sizes of -5 GiB and 5.5 GiB would add up to 0.5 GiB and slip under the
        // limit.
        if (f.Size < 0) {
            base::Logf("Буфер обмена: обещание файлов того компьютера отвергнуто — %q: размер %d",
                       f.Name, f.Size);
            return;
        }
        // Held at the largest value rather than wrapping.
        total = f.Size > INT64_MAX - total ? INT64_MAX : total + f.Size;
    }
    if (total > node::kClipOfferMaxBytes) {
        base::Logf(
            "Буфер обмена: %s не обещаем — вставка замерла бы надолго (предел %s); для такого "
            "объёма есть окно передачи файлов",
            node::HumanSize(env_.Translate, total),
            node::HumanSize(env_.Translate, node::kClipOfferMaxBytes));
        return;
    }
    link_->forget();
    std::vector<node::Promised> promised;
    for (const auto& f : files)
        promised.push_back({.Name = f.Name, .Dir = f.Dir, .Size = f.Size});
    {
        // Stored before the board learns of the promise, because its callback passes only an index
        // into this list. promised is built in the same order, so the indexes agree.
        std::lock_guard lock(link_->fmu);
        link_->items = files;
    }
    const bool ok = board_->PromiseFiles(
        promised, [link = link_](std::size_t i) { return link->fetchFile(i); });
    if (ok) {
        base::Logf("Буфер обмена: обещано файлов %d (%s) — поедут при вставке", files.size(),
                   node::HumanSize(env_.Translate, total));
    } else {
        base::Logf("Буфер обмена: обещание файлов не легло в буфер");
    }
}

// Copies the item and folder under fmu, then works unlocked so that a slow download does not block
// forget() or another paste.
base::Result<std::string> clipRemote::Link::fetchFile(std::size_t i) {
    node::PromisedFile f;
    std::string t;
    {
        std::lock_guard lock(fmu);
        // Also the answer for a callback of a promise that forget() has since cleared.
        if (i >= items.size()) return base::Fail("этого в обещании не было");
        f = items[i];
        t = temp;
    }
    // The name comes from the other computer and becomes part of a local path, so it is checked
    // before any folder is made or path joined.
    if (auto e = node::SafeClipName(f.Name)) return base::Fail(*e);
    // The folder is created by the first file fetched. It is made outside the lock, so two pastes
    // may both get here; the first to store its folder wins.
    if (t.empty()) {
        auto made = node::MakeClipDir(kTempPrefix);
        if (!made) return base::Fail(made.error());
        bool raced = false;
        {
            std::lock_guard lock(fmu);
            if (temp.empty()) {
                temp = *made;
            } else {
                raced = true;
            }
            t = temp;
        }
        // Another paste made one meanwhile: this one is not needed.
        if (raced) (void)node::RemoveTree(*made);
    }
    // A subfolder per index keeps equal names apart: items 0 and 3, both a.txt, become 0/a.txt and
    // 3/a.txt.
    const std::string dir = t + "/" + std::to_string(i);
    const std::string path = dir + "/" + f.Name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        keepTemp();
        return path;
    }
    // EEXIST is normal: an earlier attempt may have made the subfolder and then failed to fetch
    // the file.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        return base::Fail(base::SysError(errno, dir));
    }
    auto got = fetch(f, dir);
    if (!got) return got;
    // Reached only on success, so a failed fetch does not postpone the folder's removal.
    keepTemp();
    return got;
}

base::Result<std::string> clipRemote::Link::fetch(const node::PromisedFile& f,
                                                  const std::string& dir) {
    const std::shared_ptr<node::FilesClient> s = session();
    if (!s) return base::Fail("управление тем компьютером закрыто");
    return node::FetchPromised(*s, f, dir);
}

// Detaches the folder under the lock, so later fetches cannot pick it up, yet leaves it on disk
// for the delay because a program may still be reading pasted files.
void clipRemote::Link::forget() {
    std::string t;
    {
        std::lock_guard lock(fmu);
        t = std::exchange(temp, {});
        items.clear();
    }
    removeLater(t);
}

// Each paste takes a new number, and a timer acts only if its number is still the latest. With a
// 120 s delay and pastes at 0 s and 50 s, the timer at 120 s does nothing and the one at 170 s
// removes the folder.
void clipRemote::Link::keepTemp() {
    std::uint64_t k;
    std::string t;
    {
        std::lock_guard lock(fmu);
        k = ++pastes;
        t = temp;
    }
    if (t.empty()) return;
    // The captured self keeps the Link alive until the timer fires; shared_from_this needs the
    // Link to be owned by a shared_ptr, as the constructor arranges.
    node::RunLater(removeAfter, [self = shared_from_this(), k, t] {
        {
            std::lock_guard lock(self->fmu);
            if (self->pastes != k || self->temp != t) return;
            // Cleared before the tree is deleted, so the next fetch makes a new folder instead of
            // using one that is vanishing.
            self->temp.clear();
        }
        (void)node::RemoveTree(t);
    });
}

// Needs only the path and has no paste check: forget() has already detached this folder.
void clipRemote::Link::removeLater(const std::string& dir) {
    if (dir.empty()) return;
    node::RunLater(removeAfter, [dir] {
        if (auto st = node::RemoveTree(dir); !st) {
            base::Logf("Буфер обмена: временную папку не убрать: %v", st.error());
        }
    });
}

std::string clipRemote::putImage() {
    if (!board_) return lang::T("clip.push.board.none");
    // Our own promise stands for content that is still on the host, so there is nothing local to
    // send.
    if (board_->IsOurPromise()) return lang::T("clip.push.ours");
    if (!board_->HasImage()) return lang::T("clip.push.empty");
    const std::vector<std::uint8_t> png = board_->Image();
    if (png.empty()) return lang::T("clip.push.unreadable");
    const auto n = static_cast<std::int64_t>(png.size());
    const std::int64_t limit = node::ClipImageLimitBytes(env_);
    if (limit <= 0 || n > limit) {
        node::NoteClipImageSkipped(env_, n, "своё не отправляем");
        return lang::T("clip.push.toobig", node::HumanSize(env_.Translate, n),
                       node::HumanSize(env_.Translate, limit));
    }
    // this-> is required: the local variable hides the method of the same name even in its own
    // initializer.
    const std::shared_ptr<node::FilesClient> session = this->session();
    if (!session) return lang::T("clip.push.nolink");
    if (auto st = node::PushClipImage(*session, png); !st) {
        base::Logf("Буфер обмена: картинку туда не отправить: %v", st.error());
        return lang::T("clip.push.rejected", st.error().Message());
    }
    base::Logf("Буфер обмена: картинка (%s) отправлена в буфер того компьютера",
               node::HumanSize(env_.Translate, n));
    return lang::T("clip.push.done", node::HumanSize(env_.Translate, n));
}

// The returned function and the bridges it makes keep a reference to env, which must outlive them
// all.
std::function<std::unique_ptr<clipBridge>(std::shared_ptr<node::Board>, FilesSource)> clipMaker(
    node::HostEnv& env, std::chrono::nanoseconds removeAfter) {
    return [&env, removeAfter](std::shared_ptr<node::Board> board, FilesSource files) {
        return std::make_unique<clipRemote>(std::move(board), std::move(files), env, removeAfter);
    };
}

}  // namespace app
