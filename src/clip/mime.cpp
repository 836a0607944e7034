#include "clip/mime.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QVariant>

#include "base/log.h"
#include "clip/promise.h"
#include "clip/urilist.h"

namespace clip {
namespace {

QByteArray convert(const QByteArray& in, const char* from, const char* to) {
    QBuffer src;
    src.setData(in);
    QImageReader reader(&src, from);
    // Clipboard images may be large; Qt's default cap of 256 MB of pixels
    // would refuse a screenshot of a big desktop.
    reader.setAllocationLimit(0);
    const QImage img = reader.read();
    if (img.isNull()) return {};
    QByteArray out;
    QBuffer dst(&out);
    dst.open(QIODevice::WriteOnly);
    QImageWriter writer(&dst, to);
    if (!writer.write(img)) return {};
    return out;
}

}  // namespace

QByteArray TiffFromPng(const QByteArray& png) {
    return convert(png, "png", "tiff");
}

QByteArray PngFromTiff(const QByteArray& tiff) {
    return convert(tiff, "tiff", "png");
}

ImageMime::ImageMime(QByteArray png) : png_(std::move(png)) {}

QStringList ImageMime::formats() const {
    QStringList f = QMimeData::formats();
    f << kPng << kTiff;
    return f;
}

QVariant ImageMime::retrieveData(const QString& type, QMetaType preferred) const {
    if (type == kPng) return png_;
    if (type == kTiff) {
        if (tiff_.isEmpty()) tiff_ = TiffFromPng(png_);
        return tiff_;
    }
    return QMimeData::retrieveData(type, preferred);
}

PromiseMime::PromiseMime(std::shared_ptr<Promises> promises, std::uint64_t token)
    : promises_(std::move(promises)), token_(token), image_(true) {}

PromiseMime::PromiseMime(std::shared_ptr<Promises> promises, std::uint64_t token,
                         std::vector<std::size_t> indexes)
    : promises_(std::move(promises)), token_(token), image_(false), indexes_(std::move(indexes)) {}

QStringList PromiseMime::formats() const {
    QStringList f{QString::fromUtf8(kPromiseMarker.data(), kPromiseMarker.size())};
    if (image_) {
        f << kPng << kTiff;
    } else {
        f << kUriList << kGnomeFiles;
    }
    return f;
}

QVariant PromiseMime::retrieveData(const QString& type, QMetaType) const {
    if (type == QString::fromUtf8(kPromiseMarker.data(), kPromiseMarker.size())) {
        return QByteArray("1");
    }
    const QByteArray data = image_ ? imageAs(type) : filesAs(type);
    if (data.isEmpty()) return {};
    return data;
}

QByteArray PromiseMime::imageAs(const QString& type) const {
    if (type != kPng && type != kTiff) return {};
    const std::vector<std::uint8_t> png = promises_->Image(token_);
    if (png.empty()) return {};
    QByteArray bytes(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size()));
    return type == kTiff ? TiffFromPng(bytes) : bytes;
}

QByteArray PromiseMime::filesAs(const QString& type) const {
    if (type != kUriList && type != kGnomeFiles) return {};
    // X11 asks for the whole list at once: every file is fetched, and the
    // list is given only when all of them arrived. Nothing is kept here:
    // each request asks again, so that the callbacks' own caches decide
    // (and a folder removed since the last paste is fetched anew).
    std::vector<std::string> paths;
    for (const std::size_t i : indexes_) {
        auto path = promises_->File(token_, i);
        if (!path) {
            base::Logf("Zelmoran: обещанный файл не выкачан: %s", path.error().Message());
            return {};
        }
        paths.push_back(std::move(*path));
    }
    std::string out = type == kGnomeFiles ? "copy" : "";
    for (const std::string& p : paths) {
        if (type == kGnomeFiles) {
            out += '\n';
            out += FileUri(p);
        } else {
            out += FileUri(p);
            out += "\r\n";
        }
    }
    return QByteArray::fromStdString(out);
}

}  // namespace clip
