/*
 * Sends files one at a time, using the wait for each answer to read the next file. CopyFile has
 * readAhead fill a single slot, which atTurn takes or drops on the next call.
 */
#include "node/files/xferup.h"

#include <utility>

#include "node/files/xferahead.h"

namespace node {

UploadRun::UploadRun(const FilesClient& client, const XferPlan& plan)
    : PlanRun(client, true, plan) {}

base::Status UploadRun::MakeDir(const std::string& dir) {
    base::Status st = worker_.Mkdir(dir);
    // Folders are few: the next connection is dialled once the answer is in.
    dial_.Refill();
    return st;
}

XferResult UploadRun::CopyFile(int i, const ProgressFn& progress) {
    const XferItem& item = plan_.Items[static_cast<std::size_t>(i)];
    base::Result<Outgoing> src = atTurn(i);
    if (!src) return {0, base::Fail(src.error())};
    base::Result<FileCall> call = worker_.StartSend(*src, item.To);
    dial_.Refill();
    // The read sits between StartSend and FinishSend to overlap the wait; a failed start reads
    // nothing.
    if (call && ReadsAhead(plan_, i, src->Whole)) readAhead(i + 1);
    return worker_.FinishSend(std::move(call), *src, progress);
}

base::Result<Outgoing> UploadRun::atTurn(int i) {
    const std::string& from = plan_.Items[static_cast<std::size_t>(i)].From;
    std::optional<Outgoing> read = std::exchange(ahead_, std::nullopt);
    // Both exchanges empty the slot whatever the outcome, so a read for another file is dropped.
    if (std::exchange(aheadOf_, -1) == i && read && StillAsOpened(*read, from)) {
        return std::move(*read);
    }
    return worker_.OpenToSend(from);
}

void UploadRun::readAhead(int i) {
    auto src = worker_.OpenToSend(plan_.Items[static_cast<std::size_t>(i)].From);
    // An error is dropped here, since atTurn opens the file again and reports its own.
    if (!src || !src->Stamp.Settled) return;
    ahead_ = std::move(*src);
    aheadOf_ = i;
}

}  // namespace node
