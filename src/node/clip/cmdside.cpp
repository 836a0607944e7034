/*
 * Joins one viewer's session to this computer's clipboard in both directions. Outwards, Watch
 * turns clipboard changes into state messages for the peer; inwards, Text places the viewer's
 * text, and Offer puts a promise on the clipboard whose files are fetched only at a paste. The
 * clipboard may keep a promise after the session is over, so offers are shared objects that reach
 * the peer weakly, and Ended tells those still alive that the session is gone. The mutex covers
 * the record of offers, which Offer, OfferAnswered and Ended share.
 */
#include "node/clip/cmdside.h"

#include <mutex>
#include <utility>
#include <vector>

#include "base/log.h"
#include "node/clip/offerrules.h"
#include "node/clip/watch.h"
#include "node/humansize.h"

namespace node {
namespace {

// Made by CmdClipboard::Maker, which refuses a missing board, so board_ is not null in any method.
// The CmdClipboard is held by reference and must outlive the session.
class HostClipSide final : public ClipSide {
  public:
    HostClipSide(CmdClipboard& host, std::weak_ptr<CmdPeer> peer)
        : host_(host),
          board_(host.Board),
          peer_(std::move(peer)),
          watcher_(*host.Env.Shared(), host.Memory) {
        watcher_.Board = board_;
    }

    bool FilesIn() const override { return host_.FilesIn; }
    void Watch(const base::Done& done) override;
    void Text(const std::string& text) override;
    void Offer(const Cmd& c) override;
    void OfferAnswered(const Cmd& c) override;
    void Ended() override;

  private:
    // The peer is held weakly; once it is gone, messages are dropped silently.
    void push(StateMsg m) {
        if (auto p = peer_.lock()) p->Push(std::move(m));
    }
    void refuse(std::string_view text) {
        if (auto p = peer_.lock()) p->Refuse(text);
    }

    CmdClipboard& host_;
    const std::shared_ptr<Board> board_;
    const std::weak_ptr<CmdPeer> peer_;
    ClipWatcher watcher_;
    std::mutex mu_;                                 // everything below
    std::shared_ptr<ClipOffer> offer_;              // the viewer's current file offer
    // Weak, so this list does not keep a replaced offer alive once the clipboard has let go of it.
    std::vector<std::weak_ptr<ClipOffer>> offers_;  // every offer made, for the session's end
    bool ended_ = false;                            // offers made now are gone at once
};

void HostClipSide::Watch(const base::Done& done) {
    watcher_.Watch(
        done,
        [this](const std::string& text) {
            StateMsg m;
            m.T = "clip";
            m.S = text;
            push(std::move(m));
        },
        [this](std::int64_t n) {
            // Read anew for each image, so a changed limit applies to a running session. Only the
            // size is announced here; ServeClipImage gives the bytes on request.
            const std::int64_t limit = ClipImageLimitBytes(*host_.Env.Shared());
            if (n <= 0 || limit <= 0 || n > limit) {
                NoteClipImageSkipped(*host_.Env.Shared(), n, "не объявляем управляющему");
                return;
            }
            StateMsg m;
            m.T = "clipimg";
            m.N = n;
            push(std::move(m));
        },
        [this](const std::vector<std::string>& paths) {
            // The describer is shared by all sessions of this CmdClipboard, so a second one
            // announcing the same copy can reuse the folder walk of the first.
            auto files = host_.Memory.Files.Describe(board_.get(), paths);
            if (files.empty()) return;
            StateMsg m;
            m.T = "clipfiles";
            m.F = std::move(files);
            push(std::move(m));
        },
        host_.Poll);
}

void HostClipSide::Text(const std::string& text) {
    if (text.empty()) return;
    if (text.size() > kClipTextMax) {
        refuse("текста больше мегабайта — через буфер обмена столько не возим");
        return;
    }
    // Accepted is called only after this succeeds; a refused text never reaches it.
    if (!watcher_.Accept(text)) {
        refuse("буфер обмена занят — вставить не удалось");
        return;
    }
    if (host_.Accepted) host_.Accepted(text);
}

void HostClipSide::Offer(const Cmd& c) {
    // OfferAnswered matches answers by this ID. A bad one is only logged, while a bad file list is
    // also refused to the viewer.
    if (c.O.empty() || c.O.size() > kClipOfferIDMax) {
        base::Logf("Буфер обмена: предложение файлов без метки — не обещаем");
        return;
    }
    if (auto e = ValidateClipOffer(c.F)) {
        base::Logf("Буфер обмена: предложенные тем компьютером файлы не обещаем — %v", *e);
        refuse("файлы из буфера обмена не обещаны: " + e->Message());
        return;
    }
    // The offer may outlive the session (the clipboard keeps its promise):
    // its asks go through a weak reference and stop when the session goes.
    auto made = std::make_shared<ClipOffer>(
        c.O, c.F,
        [peer = peer_](StateMsg m) {
            if (auto p = peer.lock()) p->Push(std::move(m));
        },
        host_.Removals->Ref(), host_.Offers);
    std::shared_ptr<ClipOffer> previous;
    bool ended;
    {
        // Listing the offer and reading ended_ under one lock leaves no gap: either Ended finds
        // the offer in offers_, or ended_ is already true here and Gone is called below.
        std::lock_guard lock(mu_);
        previous = std::exchange(offer_, made);
        // Drops the offers nobody holds any more, so a long session does not pile up dead entries.
        std::erase_if(offers_, [](const auto& w) { return w.expired(); });
        offers_.push_back(made);
        ended = ended_;
    }
    if (ended) made->Gone();
    if (previous) previous->Forget();

    std::vector<node::Promised> promised;
    std::int64_t total = 0;
    for (const PromisedFile& f : made->Files) {
        promised.push_back({.Name = f.Name, .Dir = f.Dir, .Size = f.Size});
        total += f.Size;  // ValidateClipOffer bounds the sum
    }
    // The function owns a reference to the offer, so it lives as long as the clipboard keeps the
    // promise. Index i fits made->Files because promised was filled in the same order.
    const bool ok = board_->PromiseFiles(promised, [made](std::size_t i) { return made->Path(i); });
    if (!ok) {
        base::Logf("Буфер обмена: обещание файлов того компьютера не легло в буфер");
        return;
    }
    base::Logf(
        "Буфер обмена: обещаны файлы того компьютера (%d, первый — %s, %s) — поедут при "
        "вставке",
        made->Files.size(), made->Files.front().Name,
        HumanSize(host_.Env.Shared()->Translate, total));
}

void HostClipSide::OfferAnswered(const Cmd& c) {
    std::shared_ptr<ClipOffer> current;
    {
        std::lock_guard lock(mu_);
        current = offer_;
    }
    // An answer can arrive after a newer offer has replaced the one it belongs to; passing it on
    // would settle the wrong offer.
    if (!current || current->ID != c.O) {
        base::Logf("Буфер обмена: ответ по устаревшему предложению файлов — пропускаем");
        return;
    }
    current->Answer(c.Error);
}

void HostClipSide::Ended() {
    std::vector<std::weak_ptr<ClipOffer>> all;
    {
        std::lock_guard lock(mu_);
        ended_ = true;
        // The list is taken out under the lock and walked outside it, so mu_ is not held while
        // Gone runs. Offers that have already been released fail to lock and are passed over.
        all.swap(offers_);
    }
    for (const auto& w : all) {
        if (auto o = w.lock()) o->Gone();
    }
}

}  // namespace

// Board is looked at as each session starts, not when the maker is created; a null result means a
// session without a clipboard side.
ClipSideMaker CmdClipboard::Maker() {
    return [this](std::weak_ptr<CmdPeer> peer) -> std::unique_ptr<ClipSide> {
        if (!Board) return nullptr;
        return std::make_unique<HostClipSide>(*this, std::move(peer));
    };
}

}  // namespace node
