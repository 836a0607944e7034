/*
 * Runs a test body on a second thread while the calling thread runs Qt's event loop over a private
 * display, and makes and decodes test images. The body's end posts the quit that ends the loop,
 * and the thread is joined before the board goes. The images are seeded noise, so equal arguments
 * give equal pixels.
 */
#include "qtrun.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <thread>

#include "app/ui/qtmainthread.h"

#include <gtest/gtest.h>

namespace cliptest {
namespace {

base::MainThread* running = nullptr;  // set while RunOnBoard runs

QImage picture(int w, int h, int seed) {
    QImage img(w, h, QImage::Format_ARGB32);
    // Xorshift never leaves zero, hence the + 1: seed 0 starts at 1 and its first pixel is
    // 0xFF042021.
    std::uint32_t x = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            img.setPixel(c, r, 0xFF000000u | (x & 0xFFFFFF));
        }
    }
    return img;
}

std::string encode(const QImage& img, const char* format) {
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter w(&buf, format);
    EXPECT_TRUE(w.write(img)) << format;
    return out.toStdString();
}

}  // namespace

void RunOnBoard(const std::function<void(std::shared_ptr<clip::QtBoard>, const std::string&)>& body,
                const std::function<void()>& onQtThread) {
    testing_support::Xvfb x;
    ASSERT_TRUE(x.ok());
    // Qt reads both variables when the application is constructed, so they are set first.
    testing_support::DisplayEnv display(x.name());
    testing_support::EnvVar platform("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "clip_test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    ui::QtMainThread qtThread;
    std::shared_ptr<clip::QtBoard> board = clip::QtBoard::Open(qtThread);
    ASSERT_NE(board, nullptr);
    if (onQtThread) onQtThread();
    // Set before the body's thread starts and cleared after the join, so the body reads it without
    // a lock; onQtThread runs too early to use it.
    running = &qtThread;
    std::thread t([&] {
        body(board, x.name());
        // A failed ASSERT only returns from body, so the loop still ends.
        qtThread.Post([] { QCoreApplication::quit(); });
    });
    app.exec();
    t.join();
    running = nullptr;
    board.reset();
}

base::MainThread& QtThread() {
    return *running;
}

std::string TestPng(int w, int h, int seed) {
    return encode(picture(w, h, seed), "png");
}

std::string TestTiff(int w, int h, int seed) {
    return encode(picture(w, h, seed), "tiff");
}

std::string TestJpeg(int w, int h, int seed) {
    return encode(picture(w, h, seed), "jpeg");
}

std::vector<std::uint32_t> Pixels(const std::string& image) {
    QImage img = QImage::fromData(QByteArray::fromStdString(image));
    if (img.isNull()) return {};
    // One format lets PNG and TIFF pixels compare equal.
    img = img.convertToFormat(QImage::Format_ARGB32);
    std::vector<std::uint32_t> px;
    for (int r = 0; r < img.height(); ++r)
        for (int c = 0; c < img.width(); ++c)
            px.push_back(img.pixel(c, r));
    return px;
}

}  // namespace cliptest
