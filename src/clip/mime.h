// Private to src/clip: the clipboard contents this program offers, as Qt
// mime data that produces each type only when a reader asks for it. Qt
// thread only (Qt's X11 clipboard calls retrieveData there).
#pragma once

#include <QMimeData>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace clip {

class Promises;

inline const QString kPng = QStringLiteral("image/png");
inline const QString kTiff = QStringLiteral("image/tiff");
inline const QString kUriList = QStringLiteral("text/uri-list");
inline const QString kGnomeFiles = QStringLiteral("x-special/gnome-copied-files");

// The image as TIFF, or empty when the PNG does not decode.
QByteArray TiffFromPng(const QByteArray& png);
// The image as PNG, or empty when the TIFF does not decode.
QByteArray PngFromTiff(const QByteArray& tiff);

// PNG bytes as one item: image/png as given; the TIFF
// copy is made only when someone asks for it, since for a large image it is
// many times the PNG's size.
class ImageMime final : public QMimeData {
  public:
    explicit ImageMime(QByteArray png);
    QStringList formats() const override;

  protected:
    QVariant retrieveData(const QString& type, QMetaType preferred) const override;

  private:
    QByteArray png_;
    mutable QByteArray tiff_;
};

// A promise: the marker, and either the image types or the file-list types.
// Asking for the data fetches it through the board's promises, blocking the
// Qt thread until it arrives.
class PromiseMime final : public QMimeData {
  public:
    // An image promise.
    PromiseMime(std::shared_ptr<Promises> promises, std::uint64_t token);
    // A file promise over the given indexes of the promised list (names that
    // could not be offered leave gaps).
    PromiseMime(std::shared_ptr<Promises> promises, std::uint64_t token,
                std::vector<std::size_t> indexes);
    QStringList formats() const override;

  protected:
    QVariant retrieveData(const QString& type, QMetaType preferred) const override;

  private:
    QByteArray imageAs(const QString& type) const;
    QByteArray filesAs(const QString& type) const;

    std::shared_ptr<Promises> promises_;
    std::uint64_t token_;
    bool image_;
    std::vector<std::size_t> indexes_;
};

}  // namespace clip
