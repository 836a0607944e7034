/*
 * Offers files copied on this computer to the host and uploads them when the host asks. Offer
 * describes the paths, checks the limits, remembers the local paths under a new id and posts the
 * list without them; no file content moves yet. AnswerNeed later matches the host's id against the
 * remembered offer, uploads through a session from files_ and posts the outcome. mu_ guards
 * clipIn_ and offer_ and is held just to copy or set them, so a long upload blocks neither a new
 * offer nor a state change.
 */
#include "node/clip/vieweroffer.h"

#include <chrono>
#include <filesystem>

#include "base/duration.h"
#include "base/log.h"
#include "node/clip/files.h"
#include "node/clip/offerrules.h"
#include "node/files/client.h"
#include "node/humansize.h"

namespace node {

ViewerOffers::ViewerOffers(ClipPost post, FilesSource files, SharedEnv* env)
    : post_(std::move(post)), files_(std::move(files)), env_(env) {}

void ViewerOffers::HostTakesFiles(bool on) {
    std::lock_guard lock(mu_);
    clipIn_ = on;
}

void ViewerOffers::Offer(const std::vector<std::string>& paths) {
    bool clipIn = false;
    {
        std::lock_guard lock(mu_);
        clipIn = clipIn_;
    }
    if (!clipIn) {
        // exchange returns the earlier value, so just the first refused call logs, even when
        // several threads get here together.
        if (!clipInNoted_.exchange(true)) {
            base::Logf(
                "Буфер обмена: тот компьютер не принимает файлы из нашего буфера (у него старая "
                "версия) — скопированные здесь файлы туда не поедут");
        }
        return;
    }
    const std::vector<PromisedFile> described = DescribeLocalFiles(paths);
    if (described.empty()) return;
    // The conditional yields a temporary, which the reference keeps alive to the end of the
    // method.
    const Translator& tr = env_ ? env_->Translate : Translator{};
    std::int64_t total = 0;
    // A sum past the limit is held at the limit plus one. What is left is then -1, which a further
    // size of 0 or more exceeds, so the total stays there and cannot wrap.
    for (const auto& f : described)
        total = f.Size > kClipOfferMaxBytes - total ? kClipOfferMaxBytes + 1 : total + f.Size;
    if (total > kClipOfferMaxBytes) {
        base::Logf(
            "Буфер обмена: %s файлов тому компьютеру не предлагаем — вставка там замерла бы "
            "надолго (предел %s); для такого объёма есть окно передачи файлов",
            HumanSize(tr, total), HumanSize(tr, kClipOfferMaxBytes));
        return;
    }
    // The host never learns this computer's paths: it has no use for them.
    std::vector<PromisedFile> wire;
    // made.paths and wire grow in step, so index i in the host's request picks the local path of
    // entry i in the list it was sent.
    offer made;
    for (const auto& f : described) {
        wire.push_back({.Path = "", .Name = f.Name, .Size = f.Size, .Dir = f.Dir});
        made.paths.push_back(f.Path);
    }
    if (auto e = ValidateClipOffer(wire)) {
        base::Logf("Буфер обмена: файлы тому компьютеру не предлагаем — %v", *e);
        return;
    }
    made.id = NewClipOfferID();
    const std::string id = made.id;
    {
        // Stored before the post, because the host may ask at once and must find this id. The
        // returns above leave the previous offer in place.
        std::lock_guard lock(mu_);
        offer_ = std::move(made);
    }
    post_(CmdClipFiles{"clipfiles", id, wire});
    base::Logf(
        "Буфер обмена: предложили тому компьютеру файлы (%d, первый — %s, %s) — поедут, "
        "если там вставят",
        wire.size(), wire.front().Name, HumanSize(tr, total));
}

void ViewerOffers::AnswerNeed(const Notice& need) {
    // A copy, so an offer made during the upload cannot change the paths being sent.
    std::optional<offer> current;
    {
        std::lock_guard lock(mu_);
        current = offer_;
    }
    // Each way out of this method calls this once. need.O tells the host which offer is meant, and
    // an empty error means success.
    auto answer = [&](std::string error) {
        post_(CmdClipDone{"clipdone", need.O, std::move(error)});
    };
    // The id must match, since the host's indices would otherwise pick files from a different
    // list.
    if (!current || current->id != need.O) {
        base::Logf(
            "Буфер обмена: там вставляют файлы, которые мы больше не предлагаем — отказываем");
        return answer("это предложение уже не действует");
    }
    const std::shared_ptr<FilesClient> session = files_ ? files_() : nullptr;
    if (!session) {
        base::Logf("Буфер обмена: там вставляют наши файлы, а окно управления уже закрыто");
        return answer("окно управления уже закрыто");
    }
    base::Logf("Буфер обмена: на том компьютере вставляют наши файлы (%d) — отправляем в %s",
               need.I.size(), need.To);
    const auto start = std::chrono::steady_clock::now();
    StateMsg m;
    m.T = need.T;
    m.O = need.O;
    m.To = need.To;
    m.I = need.I;
    if (auto st = UploadClipOffer(*session, current->paths, m); !st) {
        base::Logf("Буфер обмена: наши файлы туда не ушли: %v", st.error());
        return answer(st.error().Message());
    }
    const std::string first =
        current->paths.empty() ? ""
                               : std::filesystem::path(current->paths.front()).filename().string();
    base::Logf("Буфер обмена: наши файлы ушли туда (%d, первый — %s, %s)", need.I.size(), first,
               base::DurationText(std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)));
    answer("");
}

}  // namespace node
