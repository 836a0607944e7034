#include "node/files/xfercopy.h"

#include <fcntl.h>

#include <cerrno>

#include "node/files/xferahead.h"
#include "node/files/xferfile.h"
#include "node/files/xfernames.h"

namespace node {
namespace {

base::Status outside() {
    return base::Fail(base::Error("путь вышел бы за папку назначения"));
}

}  // namespace

PlanCopier::PlanCopier(const FilesClient& client, bool upload, const XferPlan& plan)
    : upload_(upload), plan_(plan), ahead_(client.Dial, Exchanges(upload, plan)) {
    ahead_.GrowTo(kHandshakesAhead);
    worker_.Dial = [this] { return ahead_.TakeRefillLater(); };
    worker_.Requested = [this] {
        ahead_.Refill();
        if (upload_ && !streams_) openNext();
    };
    worker_.Retire = ahead_.Retirer();
    worker_.Limits = client.Limits;
    worker_.Translate = client.Translate;
    if (!upload_) {
        dst_.reset(::open(plan_.Dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dst_.valid()) opened_ = base::Fail(base::SysError(errno, "open " + plan_.Dst));
    }
}

base::Status PlanCopier::MakeDir(const std::string& dir) {
    if (upload_) return worker_.Mkdir(dir);
    if (!opened_) return opened_;
    if (!underDst(plan_.Dst, dir)) return outside();
    auto fd = openDirBeneath(dst_.get(), belowDst(plan_.Dst, dir), true);
    if (!fd) return base::Fail(fd.error());
    return {};
}

XferResult PlanCopier::CopyFile(int i, const ProgressFn& progress) {
    const XferItem& item = plan_.Items[static_cast<std::size_t>(i)];
    // This file's request, and those the policy (xferahead.h) lets go ahead
    // of their turn: none for an upload, whose "put" creates its file at once.
    const int upto = i + RequestsAhead(upload_, plan_, i);
    if (upload_) {
        base::Result<Outgoing> src =
            openedAhead_ == i ? std::move(nextFile_) : worker_.OpenToSend(item.From);
        openedAhead_ = -1;
        next_ = i + 1;
        streams_ = src && !src->Whole;
        return worker_.SendOpened(std::move(src), item.To, progress);
    }
    return receive(i, upto, progress);
}

void PlanCopier::openNext() {
    if (openedAhead_ == next_ || next_ >= static_cast<int>(plan_.Items.size())) return;
    nextFile_ = worker_.OpenToSend(plan_.Items[static_cast<std::size_t>(next_)].From);
    openedAhead_ = next_;
}

XferResult PlanCopier::receive(int i, int upto, const ProgressFn& progress) {
    const XferItem& item = plan_.Items[static_cast<std::size_t>(i)];
    if (!opened_) return {0, opened_};
    if (!underDst(plan_.Dst, item.To)) return {0, outside()};
    while (asked_ <= upto) {
        gets_.push_back(worker_.StartRecv(plan_.Items[static_cast<std::size_t>(asked_)].From));
        ++asked_;
    }
    base::Result<FileCall> call = std::move(gets_.front());
    gets_.pop_front();

    const std::string rel = belowDst(plan_.Dst, item.To);
    const auto slash = rel.rfind('/');
    std::string sub = slash == std::string::npos ? "" : rel.substr(0, slash);
    if (!folder_.valid() || sub != folderRel_) {
        folder_.reset();
        auto dir = openDirBeneath(dst_.get(), sub, true);
        if (!dir) return {0, base::Fail(dir.error())};
        folder_ = std::move(*dir);
        folderRel_ = std::move(sub);
    }
    return worker_.FinishRecvAt(std::move(call), folder_.get(), lastElement(rel), progress, {});
}

}  // namespace node
