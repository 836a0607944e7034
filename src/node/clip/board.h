// The host's clipboard as the core sees it: text, images (always PNG), file
// lists as paths, a change counter for cheap polling, and lazily provided
// ("promised") images and files. Any thread may call; the back-end serialises
// its calls and runs them where its toolkit requires.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/done.h"
#include "base/error.h"

namespace node {

// One promised file or folder.
struct Promised {
    std::string Name;
    bool Dir = false;
    std::int64_t Size = 0;
};

// Fetches the promised image when someone pastes it: the PNG bytes, empty
// on failure.
using ImageFetch = std::function<std::vector<std::uint8_t>()>;
// Fetches promised file index when someone pastes it: its local path.
using FileFetch = std::function<base::Result<std::string>(std::size_t index)>;

class Board {
  public:
    virtual ~Board() = default;

    // Paths of the files on the clipboard; empty when none, or when the
    // clipboard holds this program's own promise.
    virtual std::vector<std::string> Files() = 0;
    // The clipboard offers an image.
    virtual bool HasImage() = 0;
    // The image as PNG; empty when none, when it cannot be converted, or
    // when the clipboard holds this program's own promise.
    virtual std::vector<std::uint8_t> Image() = 0;
    // The clipboard holds this program's own promise (its marker type).
    virtual bool IsOurPromise() = 0;
    // Promises files; fetch runs when they are pasted. True when the
    // promise is on the clipboard.
    virtual bool PromiseFiles(const std::vector<Promised>& files, FileFetch fetch) = 0;
    // Promises an image of about size bytes.
    virtual bool PromiseImage(std::int64_t size, ImageFetch fetch) = 0;
    // The change counter plus one; 0 when unknown, so it never equals a
    // real reading.
    virtual std::uint64_t Seq() = 0;
    // Sleeps until Seq may differ from seen, done is raised or max has
    // passed. Boards that are told of changes wake as soon as one happens;
    // the default simply waits max.
    virtual void WaitSeq(std::uint64_t seen, const base::Done& done, std::chrono::nanoseconds max) {
        (void)seen;
        done.WaitFor(max);
    }
    virtual bool SetImage(const std::vector<std::uint8_t>& png) = 0;
    // True when the text is now on the clipboard.
    virtual bool SetText(std::string_view text) = 0;
    // The clipboard's text; none when it holds no text at all.
    virtual std::optional<std::string> Text() = 0;
};

}  // namespace node
