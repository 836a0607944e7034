// A clipboard that holds one image for the image tests: it takes only bytes
// that start like a PNG, counts its image reads and can change while one
// runs.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "node/clip/board.h"

namespace cliptest {

// Usable from several threads at once: mu_ guards the fields, apart from the atomic reads_. Files
// and text are absent, and promises are refused.
class ImageBoard final : public node::Board {
  public:
    // With ourPromise set, HasImage still answers true while Image returns nothing. An empty
    // vector clears the board and moves the counter as well.
    void Put(std::vector<std::uint8_t> png, bool ourPromise = false) {
        std::lock_guard lock(mu_);
        image_ = std::move(png);
        ourPromise_ = ourPromise;
        ++seq_;
    }
    void SetSeqUnknown(bool unknown) {
        std::lock_guard lock(mu_);
        unknown_ = unknown;
    }
    // Runs during the next image read (once).
    void DuringRead(std::function<void()> fn) {
        std::lock_guard lock(mu_);
        duringRead_ = std::move(fn);
    }
    int Reads() const { return reads_.load(); }
    std::vector<std::uint8_t> Held() {
        std::lock_guard lock(mu_);
        return image_;
    }

    std::vector<std::string> Files() override { return {}; }
    bool HasImage() override {
        std::lock_guard lock(mu_);
        return !image_.empty();
    }
    std::vector<std::uint8_t> Image() override {
        ++reads_;
        std::function<void()> during;
        std::vector<std::uint8_t> out;
        {
            std::lock_guard lock(mu_);
            // Taken out under the lock but called after it is released: fn may call Put, which
            // locks the same mutex. The bytes are copied first, so the reader gets the old image
            // although Seq has moved on.
            during = std::exchange(duringRead_, nullptr);
            if (!ourPromise_) out = image_;
        }
        if (during) during();
        return out;
    }
    bool IsOurPromise() override {
        std::lock_guard lock(mu_);
        return ourPromise_;
    }
    bool PromiseFiles(const std::vector<node::Promised>&, node::FileFetch) override {
        return false;
    }
    bool PromiseImage(std::int64_t, node::ImageFetch) override { return false; }
    std::uint64_t Seq() override {
        std::lock_guard lock(mu_);
        // 0 is kept for an unknown counter, so a fresh board with seq_ 0 answers 1.
        return unknown_ ? 0 : seq_ + 1;
    }
    bool SetImage(const std::vector<std::uint8_t>& png) override {
        static constexpr std::uint8_t kSig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        // The size is checked first, as std::equal would read past the end of a shorter vector. A
        // refusal leaves image and counter untouched.
        if (png.size() < sizeof kSig ||
            !std::equal(std::begin(kSig), std::end(kSig), png.begin())) {
            return false;
        }
        // Put takes mu_ itself, so it must not be held here.
        Put(png);
        return true;
    }
    bool SetText(std::string_view) override { return false; }
    std::optional<std::string> Text() override { return std::nullopt; }

  private:
    std::mutex mu_;
    std::vector<std::uint8_t> image_;
    bool ourPromise_ = false;
    bool unknown_ = false;
    std::uint64_t seq_ = 0;
    std::function<void()> duringRead_;
    std::atomic<int> reads_{0};
};

// size bytes that start with the PNG signature.
inline std::vector<std::uint8_t> PngLike(std::size_t size, std::uint8_t fill = 7) {
    std::vector<std::uint8_t> v(size, fill);
    const std::uint8_t sig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // A size under 8 gets just the start of the signature: PngLike(5) holds its first five bytes,
    // which SetImage refuses.
    std::copy(sig, sig + std::min(size, sizeof sig), v.begin());
    return v;
}

}  // namespace cliptest
