#include "node/clip/watch.h"

#include "base/log.h"

namespace node {

void ClipWatcher::Watch(const base::Done& done, TextFunc onText, ImageFunc onImage,
                        FilesFunc onFiles, std::chrono::nanoseconds poll) {
    startFromNow();
    for (;;) {
        std::uint64_t known = 0;
        {
            std::lock_guard lock(mu);
            known = seq;
        }
        // Boards that hear of changes wake this at once; the poll is then
        // only a backstop (and the whole story when the count is unknown).
        Board->WaitSeq(known, done, poll);
        if (done.Raised()) return;
        if (SeqChanged()) tick(onText, onImage, onFiles);
    }
}

void ClipWatcher::startFromNow() {
    std::lock_guard lock(mu);
    seq = Board->Seq();
    seen = true;
    last.clear();
    lastImage.clear();
    lastFiles.clear();
    if (seq != 0) return;
    // Without a change count every poll looks at the content, so what is
    // there now becomes the baseline; it was not copied during the session.
    const std::vector<std::string> paths = Board->Files();
    filesChanged(paths);
    const bool hasImage = Board->HasImage();
    if (hasImage && ClipImageLimitBytes(env) > 0) {
        const CachedImage img = memory.Images.Get(Board, ClipImageLimitBytes(env));
        if (img.Ok) lastImage = img.Fingerprint;
    }
    if (!hasImage && paths.empty()) {
        if (auto t = Board->Text()) last = *t;
    }
}

bool ClipWatcher::SeqChanged() {
    std::lock_guard lock(mu);
    const std::uint64_t s = Board->Seq();
    // An unknown change count: look at the content every time.
    if (s == 0) return true;
    if (seen && s == seq) return false;
    seq = s;
    seen = true;
    return true;
}

void ClipWatcher::tick(const TextFunc& onText, const ImageFunc& onImage, const FilesFunc& onFiles) {
    std::unique_lock lock(mu);
    if (Board->IsOurPromise()) {
        last.clear();
        lastImage.clear();
        lastFiles.clear();
        return;
    }
    std::vector<std::string> paths;
    if (onFiles || onText) paths = Board->Files();
    const bool hasImage = (onImage || onText) && Board->HasImage();
    if (paths.empty()) lastFiles.clear();
    if (!hasImage) lastImage.clear();
    if (!paths.empty() || hasImage) last.clear();

    if (onFiles && filesChanged(paths)) {
        lock.unlock();
        onFiles(paths);
        return;
    }
    std::int64_t size = 0;
    if (onImage && imageChanged(hasImage, size)) {
        lock.unlock();
        onImage(size);
        return;
    }
    std::string text;
    if (onText && textChanged(hasImage, !paths.empty(), text)) {
        lock.unlock();
        onText(text);
    }
}

bool ClipWatcher::filesChanged(const std::vector<std::string>& paths) {
    if (paths.empty()) return false;
    std::string joined;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) joined.push_back('\0');
        joined += paths[i];
    }
    std::string fp = ClipFingerprint(joined);
    if (fp == lastFiles) return false;
    lastFiles = std::move(fp);
    return true;
}

bool ClipWatcher::imageChanged(bool hasImage, std::int64_t& size) {
    if (!hasImage) return false;
    if (ClipImageLimitBytes(env) == 0) {
        NoteClipImageSkipped(env, 0, "не читаем и не объявляем");
        return false;
    }
    // Read once per change for every reader; the bytes are kept only
    // within the limit, and the watcher keeps none of them.
    const CachedImage img = memory.Images.Get(Board, ClipImageLimitBytes(env));
    if (!img.Ok) return false;
    // The image the viewer just sent and this host placed.
    if (memory.Placed.IsOurs(img.Fingerprint)) return false;
    if (img.Fingerprint == lastImage) return false;
    lastImage = img.Fingerprint;
    size = img.Size;
    return true;
}

bool ClipWatcher::textChanged(bool hasImage, bool hasFiles, std::string& text) {
    // Text that comes with an image or files is never reported on its own.
    if (hasImage || hasFiles) return false;
    std::optional<std::string> t = Board->Text();
    if (!t) {
        last.clear();
        return false;
    }
    if (t->empty() || *t == last) return false;
    last = *t;
    if (t->size() > kClipTextMax) {
        base::Logf("Буфер обмена: %d КБ текста — больше предела в %d КБ, не отправляем",
                   t->size() / 1024, kClipTextMax / 1024);
        return false;
    }
    text = std::move(*t);
    return true;
}

bool ClipWatcher::Accept(const std::string& text) {
    if (text.empty() || text.size() > kClipTextMax) return false;
    std::lock_guard lock(mu);
    // The text placed last time is still there: nothing to write.
    if (text == last && own != 0 && Board->Seq() == own) return true;
    // The clipboard already holds it (copied here too): writing it again
    // would only look like a new copy to other programs.
    if (auto cur = Board->Text(); cur && *cur == text) {
        last = text;
        return true;
    }
    if (!Board->SetText(text)) return false;
    const std::uint64_t s = Board->Seq();
    seq = s;
    seen = true;
    last = text;
    own = s;
    lastImage.clear();
    lastFiles.clear();
    return true;
}

}  // namespace node
