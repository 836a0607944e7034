#include "grab/x11source.h"

#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "base/log.h"
#include "grab/cursor.h"
#include "grab/scale.h"
#include "node/geometry.h"
#include "x11/display.h"
#include "x11/setup.h"

namespace grab {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kServerGone = "поток захвата остановлен: X-сервер пропал";

// The pixel copies read the fourth byte of a 32-bit little-endian word as
// alpha and the others as blue, green, red.
bool bgrx(const XImage& im) {
    return im.bits_per_pixel == 32 && im.byte_order == LSBFirst && im.red_mask == 0xff0000 &&
           im.green_mask == 0xff00 && im.blue_mask == 0xff;
}

// The X server's access control turned the client away: no or a wrong
// authorisation ("Authorization required, but no authorization protocol
// specified", "No protocol specified", "Invalid MIT-MAGIC-COOKIE-1 key") or
// a host list without it ("Client is not authorized to connect to Server").
bool accessRefusal(std::string_view reason) {
    for (std::string_view word : {"uthoriz", "protocol specified", "MAGIC-COOKIE"}) {
        if (reason.find(word) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

std::expected<x11::DisplayPtr, CaptureOpenError> ConnectForCapture() {
    const auto denied = [](std::string message) {
        return std::unexpected(CaptureOpenError{std::move(message), true});
    };
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        return denied("экранов не видно — переменная DISPLAY не задана");
    }
    auto opened = x11::OpenDisplay(name);
    if (!opened) {
        // Xlib does not say why. A server that lets no one in without the
        // right cookie or an xhost entry refuses us access, which the person
        // at the host can grant; one with no client slot left (or none at
        // all) is a fault no permission would cure.
        if (const auto reason = x11::SetupRefusal(name); reason && accessRefusal(*reason)) {
            return denied(
                base::Format("X-дисплей «%s» не пускает эту программу (%s)", name, *reason));
        }
        return std::unexpected(
            CaptureOpenError{base::Format("X-дисплей «%s» не принимает новых клиентов", name)});
    }
    x11::DisplayPtr dpy = std::move(*opened);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XDamageQueryExtension(dpy.get(), &eventBase, &errorBase) ||
        !XDamageQueryVersion(dpy.get(), &major, &minor) ||
        (major < 1 || (major == 1 && minor < 1))) {
        return denied("экранов не видно — у дисплея X11 нет расширения DAMAGE");
    }
    if (!XFixesQueryExtension(dpy.get(), &eventBase, &errorBase) ||
        !XFixesQueryVersion(dpy.get(), &major, &minor) || major < 2) {
        return denied("экранов не видно — у дисплея X11 нет расширения XFIXES");
    }
    return dpy;
}

X11Source::X11Source(x11::DisplayPtr dpy, const x11::X11Monitor& mon, int w, int h, int fps,
                     bool cursor, Handover& out)
    : dpy_(std::move(dpy)), mon_(mon), fps_(fps), cursor_(cursor), out_(out), w_(w), h_(h) {}

std::expected<std::unique_ptr<X11Source>, std::string> X11Source::Start(x11::DisplayPtr dpy,
                                                                        const x11::X11Monitor& mon,
                                                                        int w, int h, int fps,
                                                                        bool cursor,
                                                                        Handover& out) {
    std::unique_ptr<X11Source> s(new X11Source(std::move(dpy), mon, w, h, fps, cursor, out));
    Display* d = s->dpy_.get();
    const int screen = DefaultScreen(d);
    s->root_ = RootWindow(d, screen);
    Visual* visual = DefaultVisual(d, screen);
    const int depth = DefaultDepth(d, screen);
    if (mon.W <= 0 || mon.H <= 0) {
        return std::unexpected(base::Format("у монитора нулевой размер %dx%d", mon.W, mon.H));
    }

    std::string why = "у дисплея нет расширения MIT-SHM";
    bool shared = XShmQueryExtension(d) != 0;
    for (int i = 0; shared && i < kSlots; ++i) {
        auto im = ScreenImage::Shared(d, visual, depth, mon.W, mon.H);
        if (!im) {
            why = im.error();
            shared = false;
            break;
        }
        s->images_[i] = std::move(*im);
    }
    if (!shared) {
        base::Logf("Захват: общая память X недоступна (%s) — кадры читаем через XGetImage", why);
        for (int i = 0; i < kSlots; ++i) {
            auto im = ScreenImage::Plain(d, visual, depth, mon.W, mon.H);
            if (!im) return std::unexpected(im.error());
            s->images_[i] = std::move(*im);
        }
    }
    const XImage& im = s->images_[0]->image();
    if (!bgrx(im)) {
        return std::unexpected(
            base::Format("формат пикселей экрана не поддерживается: глубина %d, %d бит на пиксель",
                         im.depth, im.bits_per_pixel));
    }

    int errorBase = 0;
    XDamageQueryExtension(d, &s->damageEvent_, &errorBase);
    s->damage_ = x11::DamageOwner(d, XDamageCreate(d, s->root_, XDamageReportNonEmpty));
    // A new damage object starts with the whole window damaged. The first frame
    // is whole anyway, so clear it here or it would come again as a second,
    // all-changed frame.
    XDamageSubtract(d, s->damage_.get(), None, None);
    s->region_ = x11::RegionOwner(d, XFixesCreateRegion(d, nullptr, 0));

    s->wakeFd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!s->wakeFd_.valid()) return std::unexpected(base::SysError(errno, "eventfd").Message());
    XSync(d, False);
    s->thread_ = std::thread(&X11Source::run, s.get());
    return s;
}

X11Source::~X11Source() {
    Stop();
}

void X11Source::Reconfigure(int w, int h) {
    {
        std::lock_guard lk(mu_);
        w_ = w;
        h_ = h;
        forced_ = true;
    }
    wake();
}

void X11Source::Stop() {
    if (!thread_.joinable()) return;
    stop_.store(true);
    wake();
    thread_.join();
}

void X11Source::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_.get(), &one, sizeof one);
}

void X11Source::run() {
    Display* d = dpy_.get();
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / fps_);
    // Frames are paced by a budget of one frame per interval that can hold
    // one frame in reserve (and never two within half an interval): a screen
    // that changes at our rate is taken the moment it changes, whatever its
    // phase, while the rate stays at fps on average. Pacing from the last
    // frame instead would lock a steady change a fixed part of an interval
    // late. Looks at the pointer alone keep their own pace.
    Clock::time_point budget = Clock::now();  // when the budget is spent
    Clock::time_point lastFrame = budget - interval;
    Clock::time_point lastLook = lastFrame;
    bool damaged = false;
    const auto dueAt = [&](bool pending) {
        return pending ? std::max(budget - interval, lastFrame + interval / 2)
                       : lastLook + interval;
    };
    for (;;) {
        bool forced;
        {
            std::lock_guard lk(mu_);
            forced = forced_;
        }
        // Events Xlib has already read (along with a reply) do not show on the
        // socket, so look at its queue before sleeping.
        if (XPending(d) == 0) {
            timespec ts{};
            timespec* timeout = nullptr;
            if (forced || damaged || cursor_) {
                const auto wait =
                    std::max(dueAt(forced || damaged) - Clock::now(), Clock::duration::zero());
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
                ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
                ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
                timeout = &ts;
            }
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
            ppoll(fds, 2, timeout, nullptr);
        }
        std::uint64_t drained;
        [[maybe_unused]] const ssize_t n = ::read(wakeFd_.get(), &drained, sizeof drained);
        if (stop_.load()) return;
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == damageEvent_ + XDamageNotify) damaged = true;
        }
        if (x11::Lost(d)) {
            out_.Stop(std::string(kServerGone));
            return;
        }
        {
            std::lock_guard lk(mu_);
            forced = forced_;
        }
        const bool pending = forced || damaged;
        if (!(pending || cursor_)) continue;
        const auto now = Clock::now();
        if (now < dueAt(pending)) continue;
        lastLook = now;
        bool delivered = false;
        if (!frame(damaged, delivered)) return;
        if (delivered) {
            budget = std::max(budget, now) + interval;
            lastFrame = now;
        }
    }
}

bool X11Source::frame(bool& damaged, bool& delivered) {
    int w, h;
    bool forced;
    {
        std::lock_guard lk(mu_);
        w = w_;
        h = h_;
        forced = forced_;
        forced_ = false;
    }
    // Damage is fetched and cleared before the picture is read, so a change
    // made meanwhile shows up again in the next frame rather than never.
    const node::Rect here{0, 0, mon_.W, mon_.H};  // this monitor, in its pixels
    std::vector<node::Rect> changed;
    if (damaged) {
        fetchDamage(changed);
        damaged = false;
    }
    Pointer ptr;
    if (cursor_) {
        ptr = readPointer();
        // The server's picture never holds the pointer, so where it was
        // drawn before and where it goes now both change.
        if (ptr.shown != drawn_.shown || ptr.x != drawn_.x || ptr.y != drawn_.y ||
            ptr.serial != drawn_.serial) {
            // Only the parts on this monitor count: a pointer moving over
            // another monitor changes nothing here.
            const node::Rect was =
                node::Rect{drawn_.x, drawn_.y, drawn_.x + drawn_.w, drawn_.y + drawn_.h}.Intersect(
                    here);
            const node::Rect now =
                node::Rect{ptr.x, ptr.y, ptr.x + ptr.w, ptr.y + ptr.h}.Intersect(here);
            if (drawn_.shown && !was.Empty()) changed.push_back(was);
            if (ptr.shown && !now.Empty()) changed.push_back(now);
        }
    }
    if (!forced && changed.empty()) return true;

    const int slot = out_.FreeSlot(kSlots);
    if (slot < 0) return true;  // cannot happen: at most two slots are busy
    ScreenImage& img = *images_[slot];
    if (auto ok = img.Read(root_, mon_.X, mon_.Y); !ok) {
        out_.Stop(x11::Lost(dpy_.get()) ? std::string(kServerGone)
                                        : "поток захвата остановлен: " + ok.error());
        return false;
    }
    if (cursor_) {
        if (ptr.shown) {
            DrawCursor(img.data(), img.stride(), mon_.W, mon_.H,
                       CursorPicture{ptr.argb, ptr.w, ptr.h, ptr.x, ptr.y});
        }
        drawn_ = std::move(ptr);
    }

    std::vector<node::Rect> rects;
    rects.reserve(changed.size());
    const bool scaled = w != mon_.W || h != mon_.H;
    for (const node::Rect& c : changed) {
        const node::Rect r = c.Intersect(here);
        if (r.Empty()) continue;
        rects.push_back(scaled ? ScaleRectOut(r, mon_.W, mon_.H, w, h) : r);
    }
    out_.Offer(Sample{slot, img.data(), img.stride(), mon_.W, mon_.H, w, h, kFourccBGRA}, rects);
    delivered = true;
    return true;
}

void X11Source::fetchDamage(std::vector<node::Rect>& out) {
    Display* d = dpy_.get();
    XDamageSubtract(d, damage_.get(), None, region_.get());
    int n = 0;
    x11::XPtr<XRectangle> list(XFixesFetchRegion(d, region_.get(), &n));
    for (int i = 0; list != nullptr && i < n; ++i) {
        const XRectangle& x = list.get()[i];
        // Root damage covers every monitor; keep this one's part, in its pixels.
        const node::Rect r =
            node::Rect{x.x - mon_.X, x.y - mon_.Y, x.x + x.width - mon_.X, x.y + x.height - mon_.Y}
                .Intersect({0, 0, mon_.W, mon_.H});
        if (!r.Empty()) out.push_back(r);
    }
}

X11Source::Pointer X11Source::readPointer() {
    Pointer p;
    x11::XPtr<XFixesCursorImage> ci(XFixesGetCursorImage(dpy_.get()));
    if (ci == nullptr) return p;
    p.w = ci->width;
    p.h = ci->height;
    p.x = ci->x - ci->xhot - mon_.X;
    p.y = ci->y - ci->yhot - mon_.Y;
    p.serial = ci->cursor_serial;
    p.shown = true;
    // Xlib widens each ARGB word to an unsigned long.
    const std::size_t n = static_cast<std::size_t>(p.w) * static_cast<std::size_t>(p.h);
    p.argb.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        p.argb[i] = static_cast<std::uint32_t>(ci->pixels[i]);
    return p;
}

}  // namespace grab
