#include "clip/qtboard.h"

#include <QtGui/qguiapplication_platform.h>
#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <type_traits>

#include "base/log.h"
#include "base/text.h"
#include "clip/mime.h"
#include "clip/png.h"
#include "clip/promise.h"
#include "clip/urilist.h"
#include "clip/xserver.h"

namespace clip {
namespace {

// Change notifications from Qt; shared with the connection's handler,
// which may run after the board is gone.
struct Changes {
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<std::uint64_t> count{0};

    void bump() {
        {
            std::lock_guard lock(mu);
            count.fetch_add(1);
        }
        cv.notify_all();
    }
};

QString marker() {
    return QString::fromUtf8(kPromiseMarker.data(), static_cast<qsizetype>(kPromiseMarker.size()));
}

std::vector<std::uint8_t> bytesOf(const QByteArray& a) {
    return {reinterpret_cast<const std::uint8_t*>(a.constData()),
            reinterpret_cast<const std::uint8_t*>(a.constData()) + a.size()};
}

QByteArray qbytes(const std::vector<std::uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// The text up to an embedded NUL, when it is valid UTF-8.
std::optional<QString> qtext(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    if (!base::ValidUTF8(text)) return std::nullopt;
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool hasXFixes() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr && HasXFixes(x11->display());
}

QClipboard* board() {
    return QGuiApplication::clipboard();
}

const QMimeData* contents() {
    return board()->mimeData(QClipboard::Clipboard);
}

bool ours(const QMimeData* m) {
    return m != nullptr && m->hasFormat(marker());
}

// Hands mime data to the clipboard (which owns it from then on); true when
// this process now owns the selection.
bool place(std::unique_ptr<QMimeData> m) {
    board()->setMimeData(m.release(), QClipboard::Clipboard);
    return board()->ownsClipboard();
}

}  // namespace

struct QtBoard::Impl {
    base::MainThread* main = nullptr;
    std::chrono::nanoseconds hopWait{};
    bool xfixes = false;
    std::shared_ptr<Changes> changes = std::make_shared<Changes>();
    // Shared with the promises on the clipboard, which may be pasted after
    // the board is gone.
    std::shared_ptr<Promises> promises = std::make_shared<Promises>();
    QMetaObject::Connection watch;

    // Runs fn on the Qt thread and returns its result; none when the Qt
    // thread did not take it within hopWait (or its loop has stopped).
    // Once taken, the call runs to its end and is waited for: abandoning it
    // half done would leave the caller not knowing what happened.
    template <class F>
    std::optional<std::invoke_result_t<F&>> onQt(F fn) {
        std::optional<std::invoke_result_t<F&>> out;
        main->Call([&] { out = fn(); }, base::After(hopWait));
        return out;
    }
};

QtBoard::QtBoard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

QtBoard::~QtBoard() {
    QObject::disconnect(impl_->watch);
}

std::shared_ptr<QtBoard> QtBoard::Open(base::MainThread& main, std::chrono::nanoseconds hopWait) {
    if (qGuiApp == nullptr || QGuiApplication::platformName() != QStringLiteral("xcb")) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->main = &main;
    // Setting up waits as long as any caller would; the given wait applies
    // from then on.
    impl->hopWait = std::max<std::chrono::nanoseconds>(hopWait, std::chrono::seconds(5));
    Impl* m = impl.get();
    const auto ok = m->onQt([m] {
        m->xfixes = hasXFixes();
        auto changes = m->changes;
        m->watch = QObject::connect(board(), &QClipboard::changed, qGuiApp,
                                    [changes](QClipboard::Mode mode) {
                                        if (mode == QClipboard::Clipboard) changes->bump();
                                    });
        return true;
    });
    if (!ok) return nullptr;
    m->hopWait = hopWait;
    if (!m->xfixes) {
        base::Logf(
            "Буфер обмена: у X-сервера нет XFIXES — о копировании в других программах узнаём "
            "только опросом");
    }
    return std::shared_ptr<QtBoard>(new QtBoard(std::move(impl)));
}

std::uint64_t QtBoard::Seq() {
    if (!impl_->xfixes) return 0;
    return 1 + impl_->changes->count.load();
}

void QtBoard::WaitSeq(std::uint64_t seen, const base::Done& done, std::chrono::nanoseconds max) {
    if (!impl_->xfixes) return Board::WaitSeq(seen, done, max);
    // The stop signal has no way to wake this wait, so it is checked often.
    constexpr auto kSlice = std::chrono::milliseconds(100);
    const auto until = std::chrono::steady_clock::now() + max;
    Changes& c = *impl_->changes;
    std::unique_lock lock(c.mu);
    while (Seq() == seen && !done.Raised()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) break;
        c.cv.wait_for(lock, std::min<std::chrono::nanoseconds>(until - now, kSlice));
    }
}

std::optional<std::string> QtBoard::Text() {
    auto r = impl_->onQt([]() -> std::optional<std::string> {
        const QMimeData* m = contents();
        if (m == nullptr || !m->hasText()) return std::nullopt;
        return m->text().toStdString();
    });
    return r ? *r : std::nullopt;
}

bool QtBoard::SetText(std::string_view text) {
    const std::optional<QString> t = qtext(text);
    if (!t) return false;
    return impl_
        ->onQt([&t] {
            auto m = std::make_unique<QMimeData>();
            m->setText(*t);
            return place(std::move(m));
        })
        .value_or(false);
}

bool QtBoard::HasImage() {
    return impl_
        ->onQt([] {
            const QMimeData* m = contents();
            return m != nullptr && (m->hasFormat(kPng) || m->hasFormat(kTiff));
        })
        .value_or(false);
}

std::vector<std::uint8_t> QtBoard::Image() {
    auto r = impl_->onQt([]() -> std::vector<std::uint8_t> {
        const QMimeData* m = contents();
        // Reading this program's own promise would ask its own provider.
        if (m == nullptr || ours(m)) return {};
        QByteArray png;
        if (m->hasFormat(kPng)) png = m->data(kPng);
        const auto* p = reinterpret_cast<const std::uint8_t*>(png.constData());
        if (!HasPngSignature({p, static_cast<std::size_t>(png.size())})) {
            png = m->hasFormat(kTiff) ? PngFromTiff(m->data(kTiff)) : QByteArray();
        }
        if (png.isEmpty() || png.size() > std::numeric_limits<std::int32_t>::max()) return {};
        return bytesOf(png);
    });
    return r ? std::move(*r) : std::vector<std::uint8_t>{};
}

bool QtBoard::SetImage(const std::vector<std::uint8_t>& png) {
    if (png.empty() || !PngHeaderOK(png)) return false;
    const QByteArray bytes = qbytes(png);
    return impl_->onQt([&] { return place(std::make_unique<ImageMime>(bytes)); }).value_or(false);
}

std::vector<std::string> QtBoard::Files() {
    auto r = impl_->onQt([]() -> std::vector<std::string> {
        const QMimeData* m = contents();
        if (m == nullptr || ours(m)) return {};
        if (m->hasFormat(kUriList)) {
            auto paths = PathsFromUriList(m->data(kUriList).toStdString());
            if (!paths.empty()) return paths;
        }
        if (m->hasFormat(kGnomeFiles))
            return PathsFromGnomeCopied(m->data(kGnomeFiles).toStdString());
        return {};
    });
    return r ? std::move(*r) : std::vector<std::string>{};
}

bool QtBoard::IsOurPromise() {
    return impl_->onQt([] { return ours(contents()); }).value_or(false);
}

bool QtBoard::PromiseImage(std::int64_t size, node::ImageFetch fetch) {
    if (size <= 0 || !fetch) return false;
    const std::uint64_t token = impl_->promises->Begin(std::move(fetch), nullptr)->token;
    return impl_
        ->onQt([promises = impl_->promises, token] {
            return place(std::make_unique<PromiseMime>(promises, token));
        })
        .value_or(false);
}

bool QtBoard::PromiseFiles(const std::vector<node::Promised>& files, node::FileFetch fetch) {
    if (files.empty() || !fetch) return false;
    const std::uint64_t token = impl_->promises->Begin(nullptr, std::move(fetch))->token;
    // A name that is not UTF-8 cannot be offered; the others keep their
    // indexes, so the fetch is asked for the right file.
    std::vector<std::size_t> indexes;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (base::ValidUTF8(files[i].Name)) indexes.push_back(i);
    }
    if (indexes.empty()) return false;
    return impl_
        ->onQt([promises = impl_->promises, token, &indexes] {
            return place(std::make_unique<PromiseMime>(promises, token, indexes));
        })
        .value_or(false);
}

}  // namespace clip
