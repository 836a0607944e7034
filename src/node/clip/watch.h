// Watching this computer's clipboard for content copied here, and placing
// text received from the other computer without reporting it back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/done.h"
#include "node/clip/board.h"
#include "node/clip/memory.h"
#include "node/sharedenv.h"

namespace node {

// Text travels through the clipboard only up to this many bytes.
inline constexpr std::size_t kClipTextMax = 1048576;

class ClipWatcher {
  public:
    using TextFunc = std::function<void(const std::string& text)>;
    using ImageFunc = std::function<void(std::int64_t size)>;
    using FilesFunc = std::function<void(const std::vector<std::string>& paths)>;

    // Reads the image limit from env's settings, and reads the image and
    // skips the one placed for the other side through memory; both must
    // outlive the watcher.
    ClipWatcher(SharedEnv& env, ClipMemory& memory) : env(env), memory(memory) {}

    // The clipboard watched and written; set before Watch.
    std::shared_ptr<node::Board> Board;

    // Until done is raised, looks at the clipboard every poll and reports
    // content copied since the start: files, else an image (its PNG size),
    // else text. Content this watcher placed, promises of this program and
    // content already reported are not reported. Absent callbacks leave
    // their kind unreported. Callbacks run on the calling thread without
    // the watcher's lock.
    void Watch(const base::Done& done, TextFunc onText, ImageFunc onImage, FilesFunc onFiles,
               std::chrono::nanoseconds poll = std::chrono::milliseconds(250));

    // Puts text from the other computer on the clipboard (1 byte to 1 MiB)
    // and remembers it as placed here. True when the text is on the
    // clipboard afterwards.
    bool Accept(const std::string& text);

  private:
    void startFromNow();
    bool SeqChanged();
    void tick(const TextFunc& onText, const ImageFunc& onImage, const FilesFunc& onFiles);
    bool filesChanged(const std::vector<std::string>& paths);
    bool imageChanged(bool hasImage, std::int64_t& size);
    bool textChanged(bool hasImage, bool hasFiles, std::string& text);

    SharedEnv& env;
    ClipMemory& memory;
    std::mutex mu;
    std::uint64_t seq = 0;
    bool seen = false;
    std::string last;       // the last text reported or placed
    std::string lastImage;  // fingerprint of the last image reported
    std::string lastFiles;  // fingerprint of the last file list reported
    std::uint64_t own = 0;  // the change count right after Accept placed text
};

}  // namespace node
