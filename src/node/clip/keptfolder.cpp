/*
 * Holds the path of one folder and deletes it once its last scheduled removal still finds it
 * current. Uses are numbered under the lock, and each removal carries the number and path it was
 * scheduled with.
 */
#include "node/clip/keptfolder.h"

#include <utility>

#include "node/clip/tempdirs.h"

namespace node {

std::string KeptFolder::Dir() const {
    std::lock_guard lock(mu_);
    return dir_;
}

std::string KeptFolder::Replace(std::string dir) {
    std::lock_guard lock(mu_);
    return std::exchange(dir_, std::move(dir));
}

std::string KeptFolder::ReplaceIf(const std::string& seen, std::string dir) {
    std::lock_guard lock(mu_);
    if (dir_ == seen || dir_.empty()) dir_ = std::move(dir);
    return dir_;
}

void KeptFolder::Used() {
    std::uint64_t k;
    std::string d;
    {
        std::lock_guard lock(mu_);
        k = ++uses_;
        d = dir_;
    }
    // Called without mu_, which the removal task locks itself.
    scheduleRemoval(k, std::move(d));
}

void KeptFolder::HandOver() {
    std::uint64_t k;
    std::string d;
    {
        std::lock_guard lock(mu_);
        k = uses_;
        d = dir_;
    }
    scheduleRemoval(k, std::move(d));
}

void KeptFolder::scheduleRemoval(std::uint64_t k, std::string d) {
    if (d.empty()) return;
    later_.After(after_, [self = shared_from_this(), k, d = std::move(d)] {
        {
            std::lock_guard lock(self->mu_);
            // After uses 1 and 2, the first task sees 2 and leaves the folder to the second. The
            // path is cleared before deletion, so Dir no longer returns it.
            if (self->uses_ != k || self->dir_ != d) return;
            self->dir_.clear();
        }
        (void)RemoveTree(d);
    });
}

}  // namespace node
