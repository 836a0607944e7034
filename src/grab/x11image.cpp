/*
 * Creates an XImage with pixel memory behind it and fills it from a drawable, either through a
 * segment shared with the X server or through the connection itself. One of two factories sets the
 * object up, Read overwrites the same pixels on every call, and the destructor releases what was
 * acquired. Two flags record how far the shared setup got, and Read picks its request by one of
 * them.
 */
#include "grab/x11image.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdlib>

#include "base/error.h"
#include "x11/trap.h"

namespace grab {

// The unique_ptr owns the half-built object from the start, so an early return runs the
// destructor, which undoes just the steps whose flags are set.
std::expected<std::unique_ptr<ScreenImage>, std::string> ScreenImage::Shared(Display* dpy,
                                                                             Visual* visual,
                                                                             int depth, int w,
                                                                             int h) {
    std::unique_ptr<ScreenImage> im(new ScreenImage(dpy));
    im->shm_.shmid = -1;
    im->img_ = XShmCreateImage(dpy, visual, depth, ZPixmap, nullptr, &im->shm_, w, h);
    if (im->img_ == nullptr) return std::unexpected(std::string("XShmCreateImage не удался"));
    // Rows may be padded, so the size comes from bytes_per_line and not from w: 1920 x 1080 at 32
    // bits per pixel takes 7680 * 1080 = 8294400 bytes.
    const std::size_t size =
        static_cast<std::size_t>(im->img_->bytes_per_line) * static_cast<std::size_t>(h);
    im->shm_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (im->shm_.shmid < 0) return std::unexpected(base::SysError(errno, "shmget").Message());
    void* addr = shmat(im->shm_.shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        // shmctl may overwrite errno, so it is saved first. The destructor does not remove
        // segments, hence the removal here.
        const int err = errno;
        shmctl(im->shm_.shmid, IPC_RMID, nullptr);
        return std::unexpected(base::SysError(err, "shmat").Message());
    }
    im->shmMapped_ = true;
    im->shm_.shmaddr = im->img_->data = static_cast<char*>(addr);
    im->shm_.readOnly = False;

    // A server in another machine or container cannot attach the segment.
    x11::XErrorTrap trap(dpy);
    // A nonzero result only says the request was sent. The server's refusal comes later as an X
    // error, so the trap's code is checked as well.
    const Bool sent = XShmAttach(dpy, &im->shm_);
    const int code = trap.Finish();
    // Once the server holds it, the segment can be marked for removal: it then
    // goes away with the last detach, even if this process crashes.
    shmctl(im->shm_.shmid, IPC_RMID, nullptr);
    if (!sent || code != 0) {
        return std::unexpected("XShmAttach: " +
                               (code != 0 ? x11::XErrorText(dpy, code) : std::string("отказ")));
    }
    im->shmAttached_ = true;
    return im;
}

std::expected<std::unique_ptr<ScreenImage>, std::string> ScreenImage::Plain(Display* dpy,
                                                                            Visual* visual,
                                                                            int depth, int w,
                                                                            int h) {
    std::unique_ptr<ScreenImage> im(new ScreenImage(dpy));
    // The data pointer starts as null because the buffer size depends on bytes_per_line, which
    // Xlib works out here from the 32-bit row padding.
    im->img_ = XCreateImage(dpy, visual, depth, ZPixmap, 0, nullptr, w, h, 32, 0);
    if (im->img_ == nullptr) return std::unexpected(std::string("XCreateImage не удался"));
    // XDestroyImage frees the data with free().
    im->img_->data = static_cast<char*>(std::calloc(
        static_cast<std::size_t>(im->img_->bytes_per_line), static_cast<std::size_t>(h)));
    if (im->img_->data == nullptr) return std::unexpected(std::string("нет памяти под кадр"));
    return im;
}

ScreenImage::~ScreenImage() {
    if (shmAttached_) XShmDetach(dpy_, &shm_);
    if (img_ != nullptr) {
        // A shared image's data is the segment, which XDestroyImage leaves alone.
        XDestroyImage(img_);
    }
    // Unmapped last, since the image's data pointer refers to this memory until the image is gone.
    if (shmMapped_) shmdt(shm_.shmaddr);
}

std::expected<void, std::string> ScreenImage::Read(Drawable d, int x, int y) {
    x11::XErrorTrap trap(dpy_);
    bool ok;
    if (shmAttached_) {
        ok = XShmGetImage(dpy_, d, img_, x, y, AllPlanes) != 0;
    } else {
        // XGetSubImage writes into the existing image at 0, 0 and returns null on failure, so no
        // new image needs freeing.
        ok = XGetSubImage(dpy_, d, x, y, static_cast<unsigned>(img_->width),
                          static_cast<unsigned>(img_->height), AllPlanes, ZPixmap, img_, 0,
                          0) != nullptr;
    }
    const int code = trap.Finish();
    if (ok && code == 0) return {};
    const char* what = shmAttached_ ? "XShmGetImage: " : "XGetImage: ";
    return std::unexpected(std::string(what) +
                           (code != 0 ? x11::XErrorText(dpy_, code) : std::string("отказ")));
}

}  // namespace grab
