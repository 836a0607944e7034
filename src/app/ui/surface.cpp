/*
 * Keeps one pixel buffer that is written between begin and end and read by paint, with a
 * generation number deciding whether it may still be used. A new buffer or a drop raises the
 * number, so a begin with an old one fails and paint shows nothing until requestPresent has marked
 * the new one. Requests made meanwhile merge their parts into one waiting present, which
 * takePresent collects.
 */
#include "app/ui/surface.h"

#include <QList>
#include <QPainter>
#include <QRectF>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace ui {
namespace {

constexpr int kRowAlign = 64;
constexpr std::size_t kPageAlign = 4096;

// ITU-R BT.709 decoding: the inverse of its camera curve, a linear part near
// black and a power of 1/0.45 above.
QColorSpace bt709() {
    QList<std::uint16_t> table(1024);
    for (int i = 0; i < table.size(); ++i) {
        const double v = static_cast<double>(i) / (table.size() - 1);
        // An encoded 0.5 takes the power branch: (0.599 / 1.099) to the power 1/0.45 is about 0.26
        // of full light.
        const double l = v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1.0 / 0.45);
        table[i] = static_cast<std::uint16_t>(std::lround(l * 65535.0));
    }
    QColorSpace cs(QColorSpace::Primaries::SRgb, table);
    cs.setDescription(QStringLiteral("ITU-R BT.709"));
    return cs;
}

}  // namespace

ColourTag colourTagFrom(const char* value) {
    const std::string_view v = value != nullptr ? value : "";
    if (v == "709") return ColourTag::BT709;
    if (v == "off") return ColourTag::Off;
    return ColourTag::SRGB;
}

ColourTag colourTag() {
    static const ColourTag tag = colourTagFrom(std::getenv("ZELMORAN_COLOUR"));
    return tag;
}

QColorSpace colourSpaceOf(ColourTag t) {
    switch (t) {
        case ColourTag::SRGB: {
            static const QColorSpace srgb(QColorSpace::SRgb);
            return srgb;
        }
        case ColourTag::BT709: {
            static const QColorSpace cs = bt709();
            return cs;
        }
        case ColourTag::Off:
            break;
    }
    return {};
}

int surfaceStride(int w) {
    // Rounds up: 100 pixels are 400 bytes, which become 7 blocks of 64, or 448.
    return (w * 4 + kRowAlign - 1) / kRowAlign * kRowAlign;
}

view::Canvas::Buffer Surface::buffer(int w, int h) {
    if (w <= 0 || h <= 0) return {};
    std::lock_guard lock(mu_);
    if (pix_ && img_.width() == w && img_.height() == h) return {pix_, stride_, gen_};

    // The image goes before the memory it only points into. The generation rises before the
    // allocation, so a failure still leaves old writers locked out.
    img_ = QImage();
    pix_ = {};
    stride_ = 0;
    current_.store(++gen_);
    setSize({});

    const int stride = surfaceStride(w);
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(h);
    // aligned_alloc wants a multiple of the alignment: 100 by 10 pixels need 4480 bytes and get
    // 8192.
    const std::size_t alloc = (bytes + kPageAlign - 1) / kPageAlign * kPageAlign;
    void* mem = std::aligned_alloc(kPageAlign, alloc);
    if (mem == nullptr) return {};
    std::memset(mem, 0, alloc);
    pix_.data = std::shared_ptr<std::uint8_t[]>(static_cast<std::uint8_t*>(mem), std::free);
    pix_.size = bytes;
    stride_ = stride;
    img_ = QImage(pix_.data.get(), w, h, stride, QImage::Format_RGB32);
    if (tag_ != ColourTag::Off) img_.setColorSpace(colourSpaceOf(tag_));
    setSize(img_.size());
    return {pix_, stride_, gen_};
}

// Success leaves the mutex locked past the return, so end must follow on the same thread; after
// false it must not be called.
bool Surface::begin(std::uint64_t gen) {
    mu_.lock();
    if (pix_ && gen == gen_) return true;
    mu_.unlock();
    return false;
}

void Surface::end() {
    mu_.unlock();
}

void Surface::setSize(QSize size) {
    std::lock_guard lock(partMu_);
    size_ = size;
    part_ = {};
}

bool Surface::requestPresent(const QRect& part) {
    std::lock_guard lock(partMu_);
    // Reads the atomic copy rather than gen_: the caller may already hold mu_ between begin and
    // end, and locking it twice would deadlock.
    presented_.store(current_.load());
    part_ |= part;
    if (pending_) return false;
    pending_ = true;
    return true;
}

Surface::Shown Surface::takePresent() {
    std::lock_guard lock(partMu_);
    pending_ = false;
    // Clipped to the surface, as requested parts are joined unchecked.
    Shown s{part_ & QRect(QPoint(0, 0), size_), size_};
    part_ = {};
    // A surface shown for the first time shows whole: none of it is on the
    // screen yet.
    const std::uint64_t gen = presented_.load();
    if (gen != takenGen_) {
        takenGen_ = gen;
        s.part = QRect(QPoint(0, 0), size_);
    }
    return s;
}

void Surface::drop() {
    std::lock_guard lock(mu_);
    img_ = QImage();
    pix_ = {};
    stride_ = 0;
    current_.store(++gen_);
    setSize({});
}

std::uint64_t Surface::generationForTests() const {
    return current_.load();
}

QSize Surface::size() const {
    std::lock_guard lock(mu_);
    return img_.size();
}

bool Surface::paint(QPainter& p, const QRectF& target) const {
    std::lock_guard lock(mu_);
    if (img_.isNull() || presented_.load() != gen_) return false;
    p.drawImage(target, img_);
    return true;
}

QImage Surface::snapshotForTests() const {
    std::lock_guard lock(mu_);
    return img_.copy();
}

}  // namespace ui
