// The folder of fetched clipboard files that later pastes are served from:
// the host's fetch of an offer and the viewer's fetches of a promise each
// keep one. A paste served from it keeps it a while longer; once no paste
// has come for that long it goes, and a paste after that fetches anew.
// Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/timers.h"

namespace node {

class KeptFolder : public std::enable_shared_from_this<KeptFolder> {
  public:
    // later: the timer of the folders' owner; after: how long the folder
    // outlives its last use.
    KeptFolder(base::TimersRef later, std::chrono::nanoseconds after)
        : later_(std::move(later)), after_(after) {}
    KeptFolder(const KeptFolder&) = delete;
    KeptFolder& operator=(const KeptFolder&) = delete;

    // The folder; empty: none.
    std::string Dir() const;
    // dir becomes the folder; returns the one it replaces (empty: none), for
    // the caller to remove.
    std::string Replace(std::string dir);
    // dir becomes the folder when the folder is still seen or there is none;
    // returns the folder then in place, which is another paste's when that
    // one was quicker.
    std::string ReplaceIf(const std::string& seen, std::string dir);

    // A paste was served from the folder: it goes after the delay unless
    // another comes.
    void Used();
    // The folder goes after the delay unless a paste comes first.
    void HandOver();

  private:
    // Removes folder d unless a paste came after the one counted k.
    void scheduleRemoval(std::uint64_t k, std::string d);

    const base::TimersRef later_;
    const std::chrono::nanoseconds after_;

    mutable std::mutex mu_;  // guards dir_ and uses_
    std::string dir_;
    std::uint64_t uses_ = 0;  // pastes served from a folder
};

}  // namespace node
