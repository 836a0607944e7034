// The stream benchmarks' harness: the screen service on a private 1920x1080
// Xvfb with the real capture and display back-ends, a test viewer on loopback
// that decodes every picture (JPEG and H.264), changes drawn by a test X
// client each carrying a colour tag the viewer reads back, and the figures of
// one run: updates per second, bytes per update, latency from the change
// being drawn to the viewer holding it, and the host's CPU share.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "node/hostenv.h"
#include "node/screen/server.h"
#include "support/xclient.h"
#include "support/xvfb.h"

namespace benchstream {

using Steady = std::chrono::steady_clock;

inline constexpr int kW = 1920, kH = 1080;

// A tag is a colour with four levels per channel: 64 values.
std::uint32_t TagColour(int i);
// The tag in the 16x16 at (x, y) of 32-bit pixels, stride bytes a row; redAt
// is the offset of red in a pixel (0 for RGBA, 2 for BGRA).
int ReadTag(const std::uint8_t* px, std::size_t stride, int x, int y, int redAt);
// The tag in the middle 16x16 of a flat block at (x, y) of a kW-wide RGBA
// picture.
int ReadTag(const std::vector<std::uint8_t>& rgba, int x, int y);

// The draw times of the changes, by index.
class Draws {
  public:
    void Add(Steady::time_point t);
    // The newest change with this tag, and when it was drawn.
    std::optional<std::pair<int, Steady::time_point>> Find(int tag);

  private:
    std::mutex mu_;
    std::vector<Steady::time_point> at_;
};

// Full-screen frames: a gradient with noise that moves from frame to frame,
// with the frame's tag in 32x32 squares at the given corners. Drawn off screen
// and copied in one request, so that a capture never catches half a frame.
class NoiseFrames {
  public:
    explicit NoiseFrames(grabtest::XClient& x);
    ~NoiseFrames();
    NoiseFrames(const NoiseFrames&) = delete;
    NoiseFrames& operator=(const NoiseFrames&) = delete;

    // Frame i's pixels, BGRA (alpha 0), with its tags.
    const std::vector<std::uint8_t>& Make(int i, const std::vector<std::pair<int, int>>& tags);
    // Draws frame i.
    void Put(int i, const std::vector<std::pair<int, int>>& tags);
    // Draws any kW x kH BGRA picture the same way.
    void PutPixels(const std::vector<std::uint8_t>& bgra);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The process's CPU time so far (all threads), and the calling thread's.
std::chrono::nanoseconds ProcessCPU();
std::chrono::nanoseconds ThreadCPU();

// Keeps n cores busy with spinning threads until destroyed: other work on a
// shared machine.
class Hog {
  public:
    explicit Hog(int n);
    ~Hog();
    Hog(const Hog&) = delete;
    Hog& operator=(const Hog&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Removes "--hog N" or "--hog=N" from argv; N, or 0 when absent.
int TakeHogOption(int& argc, char** argv);

// The host side: Xvfb, the display back-end and the screen service (with the
// H.264 encoder) listening on loopback.
class Host {
  public:
    Host();
    ~Host();
    bool ok() const { return ok_; }
    const std::string& Display() const { return xvfb_.name(); }
    const std::string& Addr() const { return addr_; }

  private:
    testing_support::Xvfb xvfb_{{}, "1920x1080x24"};
    node::HostEnv env_;
    std::unique_ptr<node::ScreenService> screen_;
    std::thread serving_;
    std::string addr_;
    bool ok_ = false;
};

struct Figures {
    double fps = 0, latencyMs = 0, p90Ms = 0, kbPerUpdate = 0;
    double hostCPU = 0;  // share of one core, percent
    std::int64_t updates = 0;
};

// What one viewer asks for.
struct Ask {
    std::string codec = "jpeg";
    int q = 60;
    int fps = 60;
};

// One packet as the run saw it: its type and when it arrived since the start.
using PacketHook = std::function<void(std::uint8_t type, std::chrono::nanoseconds since)>;

// Draws change i of a scene.
using Drawer = std::function<void(int i)>;
// Makes a scene's drawer on the X connection of the run's drawing thread. The
// drawer may own X resources of that connection: it is destroyed on that
// thread before the connection closes.
using Scene = std::function<Drawer(grabtest::XClient& x)>;

// One run: the scene's drawer every period on its own thread while a viewer
// watches for warmUp + run and reads tags with tag(canvas) (-1: no whole tag
// yet). hook sees every picture packet from the start, warm-up included.
std::optional<Figures> Run(const Host& host, const Ask& ask, std::chrono::nanoseconds period,
                           const Scene& scene,
                           const std::function<int(const std::vector<std::uint8_t>&)>& tag,
                           std::chrono::nanoseconds warmUp, std::chrono::nanoseconds run,
                           std::string& error, const PacketHook& hook = {});

}  // namespace benchstream
