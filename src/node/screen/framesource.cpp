/*
 * Names the pixel formats and holds the two shared capture errors, each built once on first use
 * and tagged so that callers need not compare message text.
 */
#include "node/screen/framesource.h"

namespace node {

std::string_view FormatName(PixelFormat f) {
    return f == PixelFormat::NV12 ? "NV12" : "BGRA";
}

const base::Error& ErrCaptureTimeout() {
    static const base::Error e =
        base::Error("захват: за отведённое время кадра не было").WithTag(base::kTimeout);
    return e;
}

const base::Error& ErrNoCapturePermission() {
    static const base::Error e =
        base::Error("захват: нет разрешения на запись экрана").WithTag(kNoCapturePermission);
    return e;
}

}  // namespace node
