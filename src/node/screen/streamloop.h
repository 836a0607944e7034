// The loop of one screen stream, after its set-up: each cycle waits for the
// viewer's acknowledgements, captures at most one frame, sends what the viewer
// needs (a whole picture, bands of it, the changed regions, a refinement of
// blurred cells, an H.264 access unit, or a heartbeat), and sleeps to stay within the stream's
// share of a core. Internal to the screen service (server.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/done.h"
#include "base/error.h"
#include "dcjpeg/image.h"
#include "node/displayctl.h"
#include "node/screen/ackflow.h"
#include "node/screen/codecpick.h"
#include "node/screen/congestion.h"
#include "node/screen/dirty.h"
#include "node/screen/frame.h"
#include "node/screen/framesource.h"
#include "node/screen/lockwatch.h"
#include "node/screen/noticepicture.h"
#include "node/screen/pointer.h"
#include "node/screen/refine.h"
#include "node/screen/sender.h"
#include "node/screen/videoencoder.h"
#include "node/screen/videopath.h"

namespace node {

// Waiting times of the screen service. The defaults are the ones to run with;
// tests shorten them.
struct ScreenTimes {
    std::chrono::nanoseconds Handshake = std::chrono::seconds(20);      // the secure handshake
    std::chrono::nanoseconds Request = std::chrono::seconds(5);         // the request line
    std::chrono::nanoseconds Header = std::chrono::seconds(5);          // writing the header
    std::chrono::nanoseconds Send = kSendTimeout;                       // writing one packet
    std::chrono::nanoseconds Capture = std::chrono::milliseconds(700);  // wait for a frame
    // The frame wait while blurred cells are waiting to be refined.
    std::chrono::nanoseconds RefineCapture = std::chrono::milliseconds(50);
    std::chrono::nanoseconds Stats = std::chrono::seconds(10);  // statistics period
    // Pause between attempts to open a capture that lacks permission.
    std::chrono::nanoseconds NoticeRetry = std::chrono::seconds(1);
    std::chrono::nanoseconds PointerTick = kPointerTick;  // pointer position checks
    AckTimes Ack;
};

// What set-up decided; fixed for the life of the stream.
struct streamSettings {
    std::string remote;  // the viewer's address, for log lines
    int w = 0, h = 0;    // picture size
    int q = 60;          // the quality asked for
    int fps = 15;
    int cpu = 40;
    std::chrono::nanoseconds interval{0};  // 1 s / fps
    bool ack = false;
    bool parts = false;
    bool nocur = false;
    bool lan = false;
    std::string codec = "jpeg";  // "jpeg", "h264" or "auto"
    bool surfaces = true;        // frames may reach the encoder as picture surfaces
    node::CaptureOptions opts;   // to reopen the capture
};

// The H.264 side as set-up left it.
struct streamVideo {
    EncoderOpener open;                  // for an "auto" stream's switches
    std::unique_ptr<node::Encoder> enc;  // kept for an "h264" stream
    std::int64_t bitrate = 0;            // the first bit rate
    ColdStart cold{false};               // started at set-up
};

class streamLoop {
  public:
    // capture may be null when capErr holds the missing-permission error.
    // stop ends the loop: raised when the service stops or the sender's
    // write fails. Every reference must outlive the loop.
    streamLoop(streamSettings s, node::Display& display, Sender& sender, AckFlow& flow,
               std::unique_ptr<node::Capturer>& capture, std::optional<base::Error> capErr,
               CaptureOpener open, streamVideo video, const base::Done& stop,
               const ScreenTimes& times);

    // Runs until the first error, which it returns.
    base::Status Run();

    // Writes the statistics line of the period so far under label; nothing
    // when the period holds no picture.
    void WriteStats(std::string_view label);

  private:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::steady_clock::time_point;

    // The figures of one cycle.
    struct cycleFigures {
        Duration capture{0}, convert{0}, encode{0}, engine{0}, build{0}, queue{0}, send{0};
        std::int64_t bytes = 0;
    };
    // Sums over the picture cycles of one statistics period.
    struct periodFigures {
        TimePoint start;
        std::int64_t pictures = 0;
        Duration work{0}, capture{0}, convert{0}, encode{0}, engine{0}, build{0}, queue{0}, send{0},
            sleep{0};
        std::int64_t bytes = 0;
    };

    base::Status cycle();
    // Why stop was raised: the sender's failed write, else the service
    // stopping.
    base::Error ended();
    base::Status noticeCycle();
    base::Status heartbeat();
    // A cycle in which no frame came: the screen stands still. An open
    // encoder's stream may go back to JPEG; a whole JPEG picture still owed
    // goes out (picture is then true); else blurred cells are refined or a
    // heartbeat goes.
    base::Status stillCycle(bool& picture);
    // Forgets the kept BGRA picture once the capture has been asked for NV12.
    void keepShown();
    // Re-sends blurred cells when the path is calm; sent is true when
    // anything went out.
    base::Status refine(bool& sent);
    base::Status sendJPEG(const node::CaptureFrame& f, const node::RectList& rects, bool whole);
    // Encodes the frame as H.264 and sends what comes out; picture is false
    // when the frame could not be encoded and a heartbeat went instead.
    base::Status sendH264(const node::CaptureFrame& f, bool& picture);
    // Builds a part packet of jpeg at (x, y) (x < 0: a whole picture) and
    // queues it.
    base::Status sendPart(std::span<const std::uint8_t> jpeg, int x, int y);
    // Encodes the part r of the picture (whole when x < 0) and sends it.
    base::Status sendPicture(const node::Rect& r, int x, int y);
    // The same from another picture of the stream's size.
    base::Status sendImage(const dcjpeg::RGBA& src, const node::Rect& r, int x, int y);
    // Hands a picture packet to the sender and counts it for flow control.
    base::Status queue(base::Bytes packet, std::size_t payload);
    void convertRect(const node::CaptureFrame& f, const node::Rect& r);
    dcjpeg::RGBA picture() const;

    const streamSettings s_;
    node::Display& display_;
    Sender& sender_;
    AckFlow& flow_;
    std::unique_ptr<node::Capturer>& capture_;
    std::optional<base::Error> capErr_;  // the last capture open or Next error
    CaptureOpener open_;
    const base::Done& stop_;
    const ScreenTimes& times_;
    const PacketAlloc alloc_;

    LockWatch lock_;  // the display's Locked, asked off this thread
    Congestion cong_;
    Refiner refiner_;
    ScreenLoad load_;
    ColdStart cold_;
    videoPath video_;
    std::vector<std::uint8_t> pix_;  // the viewer's picture, RGBA w×h
    std::vector<std::uint8_t> jpeg_;
    std::vector<std::vector<std::uint8_t>> bands_;
    NoticePicture notice_;  // drawn at the first notice cycle
    // The notice in BGRA, for an encoder (which takes BGRA through the same
    // conversion as captured frames); made when first needed.
    std::vector<std::uint8_t> noticeBGRA_;

    // The capture's buffer behind the last BGRA frame: it holds the complete
    // current picture until the next frame, for a switch back to JPEG while
    // the screen stands still. Empty after an NV12 frame.
    std::span<const std::uint8_t> shown_;
    int shownStride_ = 0;

    bool needWhole_ = true;
    std::uint16_t lastCursor_ = 0;
    std::optional<TimePoint> lockedAt_;

    cycleFigures c_;
    periodFigures period_;
};

}  // namespace node
