// node::Board over Qt's clipboard: the X11 CLIPBOARD selection under the xcb
// platform. Any thread may call. Calls run on the Qt thread through its
// main-thread seam (directly when made there, else with Call); a caller on
// another thread waits at most the hop wait for the Qt thread to take the
// call (it may be serving a paste, which blocks it for the whole fetch) and
// then fails, and holds no lock of the board meanwhile; once the loop has
// stopped every call fails at once. Seq is read without a hop. The board
// must not outlive the QGuiApplication nor the seam.
#pragma once

#include <chrono>
#include <memory>

#include "base/mainthread.h"
#include "node/clip/board.h"

namespace clip {

class QtBoard final : public node::Board {
  public:
    // Null without a QGuiApplication on the xcb platform (the offscreen
    // platform keeps a clipboard private to the process, which is no
    // clipboard to share). main is the Qt thread's seam.
    static std::shared_ptr<QtBoard> Open(
        base::MainThread& main, std::chrono::nanoseconds hopWait = std::chrono::seconds(5));
    ~QtBoard() override;
    QtBoard(const QtBoard&) = delete;
    QtBoard& operator=(const QtBoard&) = delete;

    std::vector<std::string> Files() override;
    bool HasImage() override;
    std::vector<std::uint8_t> Image() override;
    bool IsOurPromise() override;
    bool PromiseFiles(const std::vector<node::Promised>& files, node::FileFetch fetch) override;
    bool PromiseImage(std::int64_t size, node::ImageFetch fetch) override;
    // 1 + the number of changes Qt reported (X11's XFixes selection
    // events); 0 when the X server lacks XFixes and changes go unheard.
    std::uint64_t Seq() override;
    void WaitSeq(std::uint64_t seen, const base::Done& done, std::chrono::nanoseconds max) override;
    // Offers image/png as given and image/tiff converted when asked for.
    bool SetImage(const std::vector<std::uint8_t>& png) override;
    bool SetText(std::string_view text) override;
    std::optional<std::string> Text() override;

    struct Impl;

  private:
    explicit QtBoard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace clip
