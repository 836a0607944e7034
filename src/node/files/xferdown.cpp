/*
 * Receives a download's files beneath one destination handle, opened in the constructor. If that
 * open fails, the error stays in opened_ and answers each later MakeDir and CopyFile. A path that
 * leaves the destination is refused before its request is sent.
 */
#include "node/files/xferdown.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "node/files/xferfile.h"
#include "node/files/xfernames.h"

namespace node {
namespace {

base::Error outside() {
    return base::Error("путь вышел бы за папку назначения");
}

}  // namespace

DownloadRun::DownloadRun(const FilesClient& client, const XferPlan& plan)
    : PlanRun(client, false, plan) {
    dst_.reset(::open(plan_.Dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dst_.valid()) opened_ = base::Fail(base::SysError(errno, "open " + plan_.Dst));
}

base::Status DownloadRun::MakeDir(const std::string& dir) {
    if (!opened_) return opened_;
    if (!underDst(plan_.Dst, dir)) return base::Fail(outside());
    auto fd = openDirBeneath(dst_.get(), belowDst(plan_.Dst, dir), true);
    if (!fd) return base::Fail(fd.error());
    return {};
}

XferResult DownloadRun::CopyFile(int i, const ProgressFn& progress) {
    const XferItem& item = plan_.Items[static_cast<std::size_t>(i)];
    if (!opened_) return {0, opened_};
    if (!underDst(plan_.Dst, item.To)) return {0, base::Fail(outside())};
    // The request goes out first, so the target folder is opened while the host works on its
    // answer.
    base::Result<FileCall> call = worker_.StartRecv(item.From);
    dial_.Refill();
    const std::string rel = belowDst(plan_.Dst, item.To);
    auto folder = folderOf(rel);
    if (!folder) return {0, base::Fail(folder.error())};
    return worker_.FinishRecvAt(std::move(call), *folder, lastElement(rel), progress, {}, item.To);
}

// For "a/b/c.txt" the folder is "a/b"; for "c.txt" it is "", the destination itself. The returned
// descriptor still belongs to folder_ and lasts until a file in another folder comes.
base::Result<int> DownloadRun::folderOf(const std::string& rel) {
    const auto slash = rel.rfind('/');
    std::string sub = slash == std::string::npos ? "" : rel.substr(0, slash);
    if (!folder_.valid() || sub != folderRel_) {
        folder_.reset();
        auto dir = openDirBeneath(dst_.get(), sub, true);
        if (!dir) return base::Fail(dir.error());
        folder_ = std::move(*dir);
        folderRel_ = std::move(sub);
    }
    return folder_.get();
}

}  // namespace node
