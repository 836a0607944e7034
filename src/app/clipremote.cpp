/*
 * Moves single images between the local clipboard and a host's, lazily one way and at once the
 * other. An announced image becomes a promise on the board, whose callback takes a file session at
 * paste time and downloads the bytes. Sending reads the board, checks the size and pushes over a
 * session from the same source. That source sits behind a mutex in an object shared by the bridge
 * and its promises, so a paste after the bridge is destroyed finds the source empty. File lists
 * are logged or ignored.
 */
#include "app/clipremote.h"

#include <chrono>

#include "base/duration.h"
#include "base/log.h"
#include "lang/lang.h"
#include "node/clip/watch.h"
#include "node/files/client.h"
#include "node/humansize.h"

namespace app {

clipRemote::clipRemote(std::shared_ptr<node::Board> board, FilesSource files, node::HostEnv& env)
    : board_(std::move(board)), link_(std::make_shared<Link>()), env_(env) {
    link_->files = std::move(files);
}

// Taking the lock waits for a files() call already under way; a later one sees null. A download
// that has its session is not waited for and goes on with its own shared_ptr.
clipRemote::~clipRemote() {
    std::lock_guard lock(link_->mu);
    link_->files = nullptr;
}

std::shared_ptr<node::FilesSession> clipRemote::session() {
    std::lock_guard lock(link_->mu);
    return link_->files ? link_->files() : nullptr;
}

void clipRemote::promiseImage(std::int64_t n) {
    if (!board_) return;
    const std::int64_t limit = node::ClipImageLimitBytes(env_);
    // The limit itself is allowed: with a limit of 100, n = 100 is promised and 101 is skipped. A
    // limit of zero or less turns every image away.
    if (n <= 0 || limit <= 0 || n > limit) {
        node::NoteClipImageSkipped(env_, n, "не обещаем");
        return;
    }
    // The callback must not capture this, since it may run after the bridge is destroyed. The
    // copied link keeps the mutex alive, while env is held by reference and has to live as long as
    // the promise can be pasted.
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
    std::shared_ptr<node::FilesSession> session;
    {
        // The bridge's destructor waits for this, so files() never runs
        // after the session behind it is gone.
        std::lock_guard lock(link->mu);
        if (link->files) session = link->files();
    }
    if (!session) {
        base::Logf("Буфер обмена: за обещанной картинкой некуда идти — управление закрыто");
        return {};
    }
    base::Logf("Буфер обмена: картинку попросили — выкачиваем обещанное (%s)",
               node::HumanSize(env.Translate, n));
    const auto start = std::chrono::steady_clock::now();
    // Runs outside the lock, so the bridge's destructor never waits for a whole transfer. The
    // announced n serves only the log; the real size is that of the bytes received.
    std::vector<std::uint8_t> png = session->FetchClipImage(env);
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
    base::Logf(
        "Буфер обмена: тот компьютер скопировал файлы (%d) — через буфер обмена их не возим, "
        "для них есть окно передачи файлов",
        files.size());
}

void clipRemote::answerClipNeed(const Notice&) {
    // This viewer offers no files, so no request can name one of its offers.
    base::Logf("Буфер обмена: там вставляют файлы, которые мы не предлагали — пропускаем");
}

void clipRemote::offerFiles(const std::vector<std::string>&) {}

std::string clipRemote::putImage() {
    if (!board_) return lang::T("clip.push.board.none");
    // Asked before Image(), so a picture that is only promised here is not fetched from the host
    // just to be sent back.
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
    // The session is asked for last, so an image refused by the local checks never needs one.
    const std::shared_ptr<node::FilesSession> session = this->session();
    if (!session) return lang::T("clip.push.nolink");
    if (auto st = session->PushClipImage(png); !st) {
        base::Logf("Буфер обмена: картинку туда не отправить: %v", st.error());
        return lang::T("clip.push.rejected", st.error().Message());
    }
    base::Logf("Буфер обмена: картинка (%s) отправлена в буфер того компьютера",
               node::HumanSize(env_.Translate, n));
    return lang::T("clip.push.done", node::HumanSize(env_.Translate, n));
}

std::function<std::unique_ptr<clipBridge>(std::shared_ptr<node::Board>, FilesSource)> clipMaker(
    node::HostEnv& env) {
    return [&env](std::shared_ptr<node::Board> board, FilesSource files) {
        return std::make_unique<clipRemote>(std::move(board), std::move(files), env);
    };
}

}  // namespace app
