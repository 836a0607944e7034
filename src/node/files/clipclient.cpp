// The viewer's side of the clipboard image operations of the file service.
#include <chrono>

#include "base/format.h"
#include "base/log.h"
#include "node/clip/image.h"
#include "node/clip/watch.h"
#include "node/files/client.h"
#include "node/humansize.h"

namespace node {

// Returns either the whole image or an empty vector: every failure is logged or noted here and the
// caller gets no reason. Success is never empty, because a size below 1 is refused.
std::vector<std::uint8_t> FilesSession::FetchClipImage(HostEnv& env) const {
    FileReq req;
    req.Op = "clipimg";
    auto call = request(req);
    if (!call) {
        base::Logf("Буфер обмена: за картинкой не сходить: %v", call.error());
        return {};
    }
    auto reply = readGetReply(call->In());
    if (!reply) {
        base::Logf("Буфер обмена: за картинку не ответили: %v", reply.error());
        return {};
    }
    if (!reply->Error.empty()) {
        base::Logf("Буфер обмена: картинку не отдали: %s", reply->Error);
        return {};
    }
    const std::int64_t limit = ClipImageLimitBytes(env);
    // The announced size comes from the other computer, so it is bounded before a buffer of that
    // size is allocated. A size equal to the smaller of the two limits still passes.
    if (reply->Size < 1 || reply->Size > kClipImageMax || limit < reply->Size) {
        NoteClipImageSkipped(env, reply->Size, "приехало не то, что обещали");
        return {};
    }
    call->Conn().SetReadDeadline(base::After(std::chrono::seconds(60)));
    std::vector<std::uint8_t> png(static_cast<std::size_t>(reply->Size));
    if (auto r = call->In().ReadFull(png); !r) {
        base::Logf("Буфер обмена: картинка приехала не целиком: %v", r.error());
        return {};
    }
    return png;
}

base::Status FilesSession::PushClipImage(const std::vector<std::uint8_t>& png) const {
    if (png.empty()) return base::Fail(base::Error("картинки нет"));
    const auto n = static_cast<std::int64_t>(png.size());
    if (n > kClipImageMax) {
        return base::Fail(
            base::Error(base::Format("картинка %s больше предельных %s", HumanSize(Translate, n),
                                     HumanSize(Translate, kClipImageMax))));
    }
    // Only the size goes out with the request; the bytes wait for the go-ahead, so a refused image
    // is never sent.
    FileReq req;
    req.Op = "clipimgput";
    req.Size = n;
    auto call = request(req);
    if (!call) return base::Fail(call.error());
    auto go = readGetReply(call->In());
    if (!go) return base::Fail(go.error());
    if (!go->Error.empty()) return base::Fail(base::Error(go->Error));
    // The write deadline that request() armed for the request line is still running; without a new
    // one the image would have to fit into what is left of it.
    call->Conn().SetWriteDeadline(base::After(std::chrono::seconds(60)));
    if (auto w = call->Conn().Write(png); !w) return base::Fail(w.error());
    // Restarted after the write, so that time spent sending does not shorten the wait for the
    // final answer.
    call->Conn().SetReadDeadline(base::After(std::chrono::seconds(30)));
    auto done = readOpReply(call->In());
    if (!done) return base::Fail(done.error());
    if (!done->Error.empty()) return base::Fail(base::Error(done->Error));
    return {};
}

}  // namespace node
