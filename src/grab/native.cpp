/*
 * Thin functions between the capturer and the ZMCapture object. They turn the NV12 flag into a
 * pixel code, cut error texts to the length limit and move ownership into a handle whose closer
 * shuts the capture down.
 */
#include "grab/native.h"

#include "base/text.h"
#include "grab/handover.h"
#include "grab/zmcapture.h"

namespace grab {

namespace {

// Messages keep to what the boundary's 256-byte buffer held.
std::string message(std::string text) {
    // Gives an empty error text a generic wording, so a failure never reaches the user blank.
    if (text.empty()) return "неизвестная ошибка";
    return std::string(base::CutUTF8(text, 255));
}

std::uint32_t fourcc(bool nv12) {
    return nv12 ? kFourcc420v : kFourccBGRA;
}

}  // namespace

void CaptureCloser::operator()(ZMCapture* c) const {
    zmCaptureClose(c);
}

std::expected<CaptureOpened, CaptureOpenError> zmCaptureOpen(int display, int w, int h, int fps,
                                                             bool nv12, bool cursor) {
    auto c = ZMCapture::Open(display, w, h, fps, nv12, cursor);
    if (!c) {
        return std::unexpected(CaptureOpenError{message(c.error().message), c.error().denied});
    }
    CaptureOpened out;
    // The size is read before release, which leaves c without the object. From then on the handle
    // alone owns it.
    out.w = (*c)->Width();
    out.h = (*c)->Height();
    out.handle.reset(c->release());
    return out;
}

std::expected<CaptureNextResult, std::string> zmCaptureNext(ZMCapture& c, int timeoutMs,
                                                            std::span<std::uint8_t> dst, int w,
                                                            int h, bool nv12,
                                                            std::span<std::int32_t> rects) {
    // The code derived from nv12, with w and h, must match the configuration last applied, or the
    // take fails.
    auto r = c.NextInto(dst, w, h, fourcc(nv12), timeoutMs, rects);
    if (!r) return std::unexpected(message(r.error()));
    return *r;
}

std::expected<void, std::string> zmCaptureApply(ZMCapture& c, int w, int h, bool nv12) {
    auto r = c.Apply(w, h, fourcc(nv12));
    if (!r) return std::unexpected(message(r.error()));
    return {};
}

void zmCaptureClose(ZMCapture* c) {
    // CaptureCloser ends here too, so calling this on a pointer that a handle still owns would
    // free it twice.
    if (c == nullptr) return;
    c->Shutdown();
    delete c;
}

int zmCaptureMaxRects() {
    return Handover::kMaxRects;
}

}  // namespace grab
