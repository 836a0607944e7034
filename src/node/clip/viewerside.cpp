/*
 * Routes clipboard traffic between the local board and one host. Local text and file copies come
 * out of the watcher's loop; the host's notices come in through Notice, which places text at once
 * and hands image and file promises to tasks_. The watcher and the promises exist together or not
 * at all, so a null pointer to either stands for having no clipboard. PushImage runs on its
 * caller's thread and borrows the promises' file session.
 */
#include "node/clip/viewerside.h"

#include "base/log.h"
#include "node/clip/imagerules.h"
#include "node/humansize.h"

namespace node {
namespace {

// Characters of UTF-8 text: bytes that do not continue a sequence.
std::size_t charCount(std::string_view s) {
    std::size_t n = 0;
    // Continuation bytes have the form 10xxxxxx. The two Cyrillic letters D0 B4 D0 B0 are four
    // bytes, of which B4 and B0 are skipped, giving 2.
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

ViewerClip::ViewerClip(ClipPost post, FilesSource files, std::shared_ptr<Board> board,
                       SharedEnv* env, std::shared_ptr<base::Timers> removals,
                       std::chrono::nanoseconds removeAfter)
    : env_(env), offers_(post, files, env), post_(std::move(post)) {
    // watcher_ and promises_ stay null here, and the other methods test them before touching the
    // clipboard.
    if (!board || !env) return;
    board_ = std::move(board);
    watcher_ = std::make_unique<ClipWatcher>(*env, memory_);
    watcher_->Board = board_;
    promises_ = std::make_unique<ViewerPromises>(board_, std::move(files), *env,
                                                 std::move(removals), removeAfter);
}

ViewerClip::~ViewerClip() {
    // The tasks capture this and use promises_, so they must finish before any member is
    // destroyed.
    tasks_.Wait();
}

void ViewerClip::Wait() {
    tasks_.Wait();
}

void ViewerClip::Watch(const base::Done& stop, ClipWatcher::FilesFunc onFiles) {
    if (!watcher_) return;
    // Local images go to the host only through PushImage.
    watcher_->Watch(
        stop,
        [this](const std::string& text) {
            post_(CmdText{"clip", text});
        },
        nullptr, std::move(onFiles));
}

void ViewerClip::Notice(const node::Notice& n) {
    if (n.T == "state") {
        offers_.HostTakesFiles(n.ClipIn);
    } else if (n.T == "clip") {
        if (!watcher_) {
            base::Logf(
                "Буфер обмена: текст с того компьютера (%d знаков) пропущен: буфера обмена нет",
                charCount(n.S));
        } else if (!watcher_->Accept(n.S)) {
            base::Logf("Буфер обмена: текст с того компьютера (%d знаков) не лёг в наш буфер",
                       charCount(n.S));
        }
    } else if (n.T == "clipimg" || n.T == "clipfiles") {
        if (!promises_) {
            base::Logf("Буфер обмена: извещение %q пропущено: буфера обмена нет", n.T);
        } else if (n.T == "clipimg") {
            // The size, like the file list below, is captured by value, because the notice is only
            // a reference and the task may run after this call has returned.
            tasks_.Go([this, size = n.N] { promises_->PromiseImage(size); });
        } else {
            tasks_.Go([this, files = n.F] { promises_->PromiseFiles(files); });
        }
    }
}

void ViewerClip::Offer(const std::vector<std::string>& paths) {
    offers_.Offer(paths);
}

void ViewerClip::AnswerNeed(const node::Notice& need) {
    offers_.AnswerNeed(need);
}

ClipPush ViewerClip::PushImage() {
    using Outcome = ClipPush::Outcome;
    const auto out = [](Outcome what, std::int64_t size = 0, std::int64_t limit = 0,
                        std::string error = {}) {
        ClipPush r;
        r.What = what;
        r.Size = size;
        r.Limit = limit;
        r.Error = std::move(error);
        return r;
    };
    if (!board_ || !promises_) return out(Outcome::NoBoard);
    // Asked before the image is read: reading our own promise would mean fetching the host's image
    // just to send it back.
    if (board_->IsOurPromise()) return out(Outcome::Ours);
    if (!board_->HasImage()) return out(Outcome::Empty);
    const std::vector<std::uint8_t> png = board_->Image();
    if (png.empty()) return out(Outcome::Unreadable);
    const auto n = static_cast<std::int64_t>(png.size());
    const std::int64_t limit = ClipImageLimitBytes(*env_);
    // A limit of zero or less refuses an image of any size. This comes before a session is asked
    // for, so an oversized image costs no exchange with the host.
    if (limit <= 0 || n > limit) {
        NoteClipImageSkipped(*env_, n, "своё не отправляем");
        return out(Outcome::TooBig, n, limit);
    }
    const std::shared_ptr<FilesClient> session = promises_->Session();
    if (!session) return out(Outcome::NoLink, n);
    if (auto st = PushClipImage(*session, png); !st) {
        base::Logf("Буфер обмена: картинку туда не отправить: %v", st.error());
        return out(Outcome::Refused, n, limit, st.error().Message());
    }
    base::Logf("Буфер обмена: картинка (%s) отправлена в буфер того компьютера",
               HumanSize(env_->Translate, n));
    return out(Outcome::Sent, n, limit);
}

}  // namespace node
