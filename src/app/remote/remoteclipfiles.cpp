// The session's offers of files copied on this computer to the host's
// clipboard, and the uploads when the host pastes them.
#include <chrono>
#include <filesystem>

#include "app/conn.h"
#include "app/remote/remote.h"
#include "base/duration.h"
#include "base/log.h"
#include "node/clip/files.h"
#include "node/clip/offerrules.h"
#include "node/clip/transfer.h"
#include "node/files/client.h"
#include "node/hostenv.h"
#include "node/humansize.h"

namespace app {

// Checks the copied files, stores them as the current offer and announces it to the host; no file
// content is sent until answerClipNeed. Each early return leaves the previous offer in place.
void remote::offerClipFiles(const std::vector<std::string>& paths) {
    bool clipIn = false;
    {
        std::lock_guard lock(mu_);
        clipIn = clipIn_;
    }
    if (!conn_) return;
    if (!clipIn) {
        // exchange returns the old value, so only the first refused copy writes this line to the
        // log.
        if (!clipInNoted_.exchange(true)) {
            base::Logf(
                "Буфер обмена: тот компьютер не принимает файлы из нашего буфера (у него старая "
                "версия) — скопированные здесь файлы туда не поедут");
        }
        return;
    }
    const std::vector<node::PromisedFile> described = node::DescribeLocalFiles(paths);
    if (described.empty()) return;
    // One branch is a temporary, so the result is a copy whose life the reference extends to the
    // end of the function.
    const node::Translator& tr = opt_.Env ? opt_.Env->Translate : node::Translator{};
    std::int64_t total = 0;
    // The sum sticks at one past the limit and cannot overflow. With a limit of 100 and a total of
    // 60, a file of 50 exceeds the remaining 40 and gives 101; the remainder is then -1, so every
    // later size keeps it at 101.
    for (const auto& f : described)
        total = f.Size > node::kClipOfferMaxBytes - total ? node::kClipOfferMaxBytes + 1
                                                          : total + f.Size;
    if (total > node::kClipOfferMaxBytes) {
        base::Logf(
            "Буфер обмена: %s файлов тому компьютеру не предлагаем — вставка там замерла бы "
            "надолго (предел %s); для такого объёма есть окно передачи файлов",
            node::HumanSize(tr, total), node::HumanSize(tr, node::kClipOfferMaxBytes));
        return;
    }
    // The host never learns this computer's paths: it has no use for them.
    std::vector<node::PromisedFile> wire;
    viewerOffer offer;
    // Both lists are filled in step, so a position means the same file in each.
    for (const auto& f : described) {
        wire.push_back({.Path = "", .Name = f.Name, .Size = f.Size, .Dir = f.Dir});
        offer.paths.push_back(f.Path);
    }
    if (auto e = node::ValidateClipOffer(wire)) {
        base::Logf("Буфер обмена: файлы тому компьютеру не предлагаем — %v", *e);
        return;
    }
    offer.id = node::NewClipOfferID();
    const std::string id = offer.id;
    {
        // Stored before the event is posted, so a paste that follows at once already finds the
        // offer.
        std::lock_guard lock(mu_);
        offer_ = std::move(offer);
    }
    conn_->postEvent(node::CmdClipFiles{"clipfiles", id, wire});
    base::Logf(
        "Буфер обмена: предложили тому компьютеру файлы (%d, первый — %s, %s) — поедут, "
        "если там вставят",
        wire.size(), wire.front().Name, node::HumanSize(tr, total));
}

void remote::answerClipNeed(const node::Notice& need) {
    std::optional<viewerOffer> offer;
    {
        std::lock_guard lock(mu_);
        // A copy, so that files copied here during a long upload can replace offer_ without
        // disturbing it.
        offer = offer_;
    }
    if (!conn_) return;
    // Repeats the offer's ID to the host; an empty error means success. With a connection, every
    // path below answers exactly once.
    auto answer = [&](std::string error) {
        conn_->postEvent(node::CmdClipDone{"clipdone", need.O, std::move(error)});
    };
    // Only the latest offer is kept: after offers A and B, a request for A is refused.
    if (!offer || offer->id != need.O) {
        base::Logf(
            "Буфер обмена: там вставляют файлы, которые мы больше не предлагаем — отказываем");
        return answer("это предложение уже не действует");
    }
    const std::shared_ptr<node::FilesClient> session = filesSession();
    if (!session) {
        base::Logf("Буфер обмена: там вставляют наши файлы, а окно управления уже закрыто");
        return answer("окно управления уже закрыто");
    }
    base::Logf("Буфер обмена: на том компьютере вставляют наши файлы (%d) — отправляем в %s",
               need.I.size(), need.To);
    const auto start = std::chrono::steady_clock::now();
    node::StateMsg m;
    m.T = need.T;
    m.O = need.O;
    m.To = need.To;
    m.I = need.I;
    // Blocks until the upload ends, which is why this runs on a thread of its own.
    if (auto st = node::UploadClipOffer(*session, offer->paths, m); !st) {
        base::Logf("Буфер обмена: наши файлы туда не ушли: %v", st.error());
        return answer(st.error().Message());
    }
    const std::string first =
        offer->paths.empty() ? "" : std::filesystem::path(offer->paths.front()).filename().string();
    base::Logf("Буфер обмена: наши файлы ушли туда (%d, первый — %s, %s)", need.I.size(), first,
               base::DurationText(std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)));
    answer("");
}

}  // namespace app
