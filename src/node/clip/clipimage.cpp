/*
 * Serves the two clipboard image requests of the file service, mixing reply lines and raw PNG
 * bytes on one connection. Giving an image sends a line with its size and then the bytes; taking
 * one sends a go-ahead line, reads the bytes and sends a closing line. WireClipImage ties both to
 * one board and one ClipMemory.
 */
#include "node/clip/clipimage.h"

#include "base/log.h"
#include "node/files/proto.h"
#include "node/humansize.h"

namespace node {
namespace {

constexpr std::string_view kNoClip = "картинки из буфера обмена этот компьютер пока не передаёт";

}  // namespace

void ServeClipImage(HostEnv& env, const std::shared_ptr<Board>& board, ImageCache& images,
                    ReplyWriter& replies, base::Conn& stream) {
    const auto nothing = [&replies] { (void)replies.Line(EncodeGetReply({})); };
    // This program's own promise holds the other side's content.
    if (!board || board->IsOurPromise()) return nothing();
    const std::int64_t limit = ClipImageLimitBytes(*env.Shared());
    const CachedImage img = images.Get(board, limit);
    if (!img.Ok) return nothing();
    // A limit of 0 turns giving images off altogether, whatever the size.
    if (limit == 0 || img.Size > limit) {
        NoteClipImageSkipped(*env.Shared(), img.Size, "у нас не берите");
        return nothing();
    }
    // The size can be known without the bytes being held. Announcing it then would leave the
    // reader waiting for bytes that do not follow.
    if (static_cast<std::int64_t>(img.Data.size()) != img.Size) return nothing();
    if (!replies.Line(EncodeGetReply({img.Size, false, {}}))) return;
    // The size line has gone out by now, so a failure can only be logged: another reply line would
    // be read as image bytes.
    if (auto w = stream.Write(img.Data); !w) {
        base::Logf("Буфер обмена: картинку отдать не удалось: %v", w.error());
        return;
    }
    base::Logf("Буфер обмена: отдана картинка (%s)", HumanSize(env.Shared()->Translate, img.Size));
}

void AcceptClipImage(const std::shared_ptr<Board>& board, PlacedImage& placed, ReplyWriter& replies,
                     base::LineReader& in, std::int64_t size, const Translator& translate) {
    // Checked before the buffer is allocated, since size comes with the request and a negative one
    // would turn into a huge size_t.
    if (size < 1 || size > kClipImageMax) {
        (void)replies.Line(EncodeGetReply({0, false, "картинка непомерна"}));
        return;
    }
    if (!board) {
        (void)replies.Line(EncodeGetReply({0, false, std::string(kNoClip)}));
        return;
    }
    // The same empty reply that means "nothing to give" in ServeClipImage is the go-ahead here.
    if (!replies.Line(EncodeGetReply({}))) return;
    std::vector<std::uint8_t> png(static_cast<std::size_t>(size));
    // On a short read neither placed nor the clipboard has been touched.
    if (auto r = in.ReadFull(png); !r) {
        OpReply bad;
        bad.Error = r.error().Message();
        (void)replies.Line(EncodeOpReply(bad));
        return;
    }
    // Noted before the clipboard changes, so the watcher polling on its own
    // thread already knows the image when it sees it.
    placed.Note(png);
    if (!board->SetImage(png)) {
        OpReply bad;
        bad.Error = "картинку не разобрать: это не PNG";
        (void)replies.Line(EncodeOpReply(bad));
        return;
    }
    OpReply ok;
    ok.Ok = true;
    (void)replies.Line(EncodeOpReply(ok));
    base::Logf("Буфер обмена: принята картинка (%s)", HumanSize(translate, size));
}

// The hooks hold board themselves but env and memory by reference. The translator is fetched at
// each request, not once here.
void WireClipImage(Files& files, std::shared_ptr<Board> board, ClipMemory& memory) {
    HostEnv& env = files.Env;
    files.ClipImage = [&env, &memory, board](ReplyWriter& replies, base::Conn& stream) {
        ServeClipImage(env, board, memory.Images, replies, stream);
    };
    files.ClipImagePut = [&env, &memory, board](ReplyWriter& replies, base::LineReader& in,
                                                std::int64_t size) {
        AcceptClipImage(board, memory.Placed, replies, in, size, env.Shared()->Translate);
    };
}

}  // namespace node
