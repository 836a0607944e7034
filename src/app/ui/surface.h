// The picture surface: the BGRA memory the stream thread draws the remote
// screen into and the picture view paints from, without a copy between them.
// The memory is wrapped by a QImage of Format_RGB32 (blue, green, red, x in
// memory order on this little-endian machine).
//
// Threads: buffer, begin and end run on the stream thread; paint and
// takePresent on the Qt thread; requestPresent on any thread, also between
// begin and end. One lock (the picture-buffer lock) guards the record; it is
// held from a successful begin until end, and paint takes it while it reads
// the pixels. The parts waiting to be shown have a lock of their own, taken
// after the picture-buffer lock when both are held.
#pragma once

#include <QColorSpace>
#include <QImage>
#include <QRect>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "view/picture.h"

class QPainter;
class QRectF;

namespace ui {

// The colour space pictures are tagged with.
enum class ColourTag { SRGB, BT709, Off };

// "709" selects ITU-R BT.709, "off" no tag, anything else (or no value) sRGB.
ColourTag colourTagFrom(const char* value);
// ZELMORAN_COLOUR as read once per process.
ColourTag colourTag();
// The colour space of a tag; an invalid (empty) one for Off.
QColorSpace colourSpaceOf(ColourTag t);

// Row bytes of a surface w pixels wide: rows start on 64-byte boundaries so
// that vector code may read whole rows.
int surfaceStride(int w);

class Surface {
  public:
    explicit Surface(ColourTag tag = colourTag()) : tag_(tag) {}
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    // The surface for w×h pixels: the current one when it has that size,
    // otherwise a new zeroed one under a new generation. Empty (and the
    // record left without a surface) when w or h is not positive or memory
    // could not be had; a refused size changes nothing.
    view::Canvas::Buffer buffer(int w, int h);
    // True, with the lock held until end, when a surface exists and gen is
    // its generation.
    bool begin(std::uint64_t gen);
    void end();

    // Marks the current pixels as shown, part (surface pixels) changed
    // since the last present. True for the one caller that must post the
    // present: at most one waits, and the parts of later requests join it.
    bool requestPresent(const QRect& part);
    // What the waiting present shows: the parts requested since the last
    // take, or the whole surface when its pixels were never shown before.
    struct Shown {
        QRect part;  // surface pixels; empty: nothing changed
        QSize size;  // the surface's size
    };
    // Clears the mark: the next request posts again.
    Shown takePresent();

    // Forgets the surface: a write begun for it fails from now on.
    void drop();

    std::uint64_t generationForTests() const;
    QSize size() const;
    // Draws the pixels scaled into target; false when there is no surface or
    // nothing was presented on it yet (a new surface shows nothing).
    bool paint(QPainter& p, const QRectF& target) const;
    // A copy of the pixels as they are (null when there is no surface).
    QImage snapshotForTests() const;

  private:
    // Under mu_: the size of the surface just made or dropped.
    void setSize(QSize size);

    const ColourTag tag_;
    mutable std::mutex mu_;
    view::Pixels pix_;
    QImage img_;  // over pix_
    int stride_ = 0;
    std::uint64_t gen_ = 0;
    std::atomic<std::uint64_t> current_{0};    // gen_, readable without the lock
    std::atomic<std::uint64_t> presented_{0};  // generation last presented

    std::mutex partMu_;
    bool pending_ = false;
    QRect part_;                  // changed since the last take
    QSize size_;                  // of generation current_
    std::uint64_t takenGen_ = 0;  // the generation the last take showed
};

}  // namespace ui
