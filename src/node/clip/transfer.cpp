/*
 * Moves clipboard images and files between the two computers over a FilesClient the caller
 * supplies. An image takes one request: its size is settled first, then the raw PNG bytes follow
 * under a deadline. Files go through a plan: PlanDownload or PlanUpload turns an item into folders
 * and files, the folders are made first, and the files are then transferred one by one until the
 * first failure. The functions share no state and do not remove what they have written, so
 * cleaning up after a failed download is left to the caller, as ViewerPromises does with its
 * scratch folder.
 */
#include "node/clip/transfer.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>

#include "base/duration.h"
#include "base/fd.h"
#include "base/format.h"
#include "base/log.h"
#include "node/clip/imagerules.h"
#include "node/files/xferfile.h"
#include "node/files/xfernames.h"
#include "node/files/xferplan.h"
#include "node/humansize.h"

namespace node {
namespace {

// The other computer's folder of a promised item: its path up to the last
// "/" or backslash; an item at the root ("/name") comes from "/", a bare name from
// the top level ("").
std::string promisedFolder(const std::string& path) {
    const auto cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return {};
    // With the cut at 0 the separator itself is kept, since "" would mean the top level and not
    // the root. A deeper path loses it: "/home/u/a.txt" gives "/home/u".
    if (cut == 0) return path.substr(0, 1);
    return path.substr(0, cut);
}

// Shortens a path for error texts. Just "/" cuts: "docs/a.txt" gives "a.txt", while a path without
// one comes back whole.
std::string afterSlash(std::string_view path) {
    const auto cut = path.rfind('/');
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

std::vector<std::uint8_t> FetchClipImage(const FilesClient& files, SharedEnv& env) {
    FileReq req;
    req.Op = "clipimg";
    auto call = files.request(req);
    if (!call) {
        base::Logf("Буфер обмена: за картинкой не сходить: %v", call.error());
        return {};
    }
    auto reply = readGetReply(call->In());
    if (!reply) {
        base::Logf("Буфер обмена: за картинку не ответили: %v", reply.error());
        return {};
    }
    if (!reply->Error.empty()) {
        base::Logf("Буфер обмена: картинку не отдали: %s", reply->Error);
        return {};
    }
    // The limit is taken from env at fetch time, not from when the image was promised. The size
    // comes from the other side, so it is checked before the buffer below is allocated from it.
    const std::int64_t limit = ClipImageLimitBytes(env);
    if (reply->Size < 1 || reply->Size > kClipImageMax || limit < reply->Size) {
        NoteClipImageSkipped(env, reply->Size, "приехало не то, что обещали");
        return {};
    }
    call->Conn().SetReadDeadline(base::After(std::chrono::seconds(60)));
    std::vector<std::uint8_t> png(static_cast<std::size_t>(reply->Size));
    // A partial image is dropped whole: the caller knows failure by an empty result and must not
    // get a truncated PNG.
    if (auto r = call->In().ReadFull(png); !r) {
        base::Logf("Буфер обмена: картинка приехала не целиком: %v", r.error());
        return {};
    }
    return png;
}

base::Status PushClipImage(const FilesClient& files, const std::vector<std::uint8_t>& png) {
    if (png.empty()) return base::Fail(base::Error("картинки нет"));
    const auto n = static_cast<std::int64_t>(png.size());
    if (n > kClipImageMax) {
        return base::Fail(base::Error(base::Format("картинка %s больше предельных %s",
                                                   HumanSize(files.Translate, n),
                                                   HumanSize(files.Translate, kClipImageMax))));
    }
    // The size goes ahead of the bytes, so the other side can refuse before the image is sent; an
    // empty Error in its first reply is the go-ahead.
    FileReq req;
    req.Op = "clipimgput";
    req.Size = n;
    auto call = files.request(req);
    if (!call) return base::Fail(call.error());
    auto go = readGetReply(call->In());
    if (!go) return base::Fail(go.error());
    if (!go->Error.empty()) return base::Fail(base::Error(go->Error));
    call->Conn().SetWriteDeadline(base::After(std::chrono::seconds(60)));
    if (auto w = call->Conn().Write(png); !w) return base::Fail(w.error());
    call->Conn().SetReadDeadline(base::After(std::chrono::seconds(30)));
    // A finished write is not yet success: this second reply says whether the other side took the
    // image, and it has its own 30 seconds.
    auto done = readOpReply(call->In());
    if (!done) return base::Fail(done.error());
    if (!done->Error.empty()) return base::Fail(base::Error(done->Error));
    return {};
}

base::Result<std::string> FetchPromised(const FilesClient& files, const PromisedFile& f,
                                        const std::string& dir, std::chrono::nanoseconds idle) {
    const NameProblem problem = downloadNameProblem(f.Name);
    // Both kinds of problem end the fetch here. An unsafe name returns its error as it is; a name
    // that merely may not be created on this computer is also logged, with the rules that refuse
    // it.
    if (problem.Err) {
        if (problem.Unsafe) return base::Fail(*problem.Err);
        base::Logf("Буфер обмена: обещанное %q не выкачано — имя не годится %s (%v)", f.Name,
                   refusedFor(HereRules()), *problem.Err);
        return base::Fail(base::Errorf("%q: %w", f.Name, *problem.Err));
    }
    const auto start = std::chrono::steady_clock::now();
    // Planning comes before the local folder is opened, so a plan that fails leaves nothing
    // created by this function. The promised item is the single entry to plan.
    auto plan = PlanDownload([&files](std::string_view p) { return files.ListOnce(p); },
                             {FileEntry{.Name = f.Name, .Dir = f.Dir, .Size = f.Size}},
                             promisedFolder(f.Path), dir, files.Translate);
    if (!plan) return base::Fail(plan.error());

    // Everything is created beneath the folder's handle, never through a link.
    base::Fd dst(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dst.valid()) return base::Fail(base::SysError(errno, dir));
    const std::string target = joinLocal(dir, f.Name);
    // The item's own folder is made whatever the plan holds, so the returned target exists even
    // when the folder is empty.
    if (f.Dir) {
        if (auto top = openDirBeneath(dst.get(), f.Name, true); !top) {
            return base::Fail(top.error());
        }
    }
    for (const std::string& d : plan->Dirs) {
        // Planned paths include dir. Each must prove to lie under it before belowDst cuts it down
        // to a path relative to the open handle.
        if (!underDst(dir, d)) return base::Fail("путь вышел бы за папку назначения");
        if (auto fd = openDirBeneath(dst.get(), belowDst(dir, d), true); !fd) {
            return base::Fail(fd.error());
        }
    }
    std::int64_t total = 0;
    for (const XferItem& item : plan->Items) {
        XferResult r;
        if (!underDst(dir, item.To)) {
            r.Err = base::Fail(base::Error("путь вышел бы за папку назначения"));
        } else {
            const std::string rel = belowDst(dir, item.To);
            // For rel "a/b.txt" the parent is "a" and the file "b.txt"; a rel without a slash gets
            // the parent "", which is dir itself.
            const auto slash = rel.rfind('/');
            auto parent = openDirBeneath(
                dst.get(), slash == std::string::npos ? "" : rel.substr(0, slash), true);
            if (!parent) {
                r.Err = base::Fail(parent.error());
            } else {
                r = files.recvAt(item.From, parent->get(), lastElement(rel), nullptr, idle);
            }
        }
        // Err tests true on success, so this branch is the failure. Files fetched before it stay
        // in dir.
        if (!r.Err) {
            return base::Fail(base::Errorf("%s: %w", afterSlash(item.From), r.Err.error()));
        }
        total = addSize(total, r.Bytes);
    }
    base::Logf("Буфер обмена: обещанное выкачано — %s (%s, %s)", f.Name,
               HumanSize(files.Translate, total),
               base::DurationText(std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)));
    return target;
}

base::Status UploadClipOffer(const FilesClient& files, const std::vector<std::string>& paths,
                             const StateMsg& need) {
    if (need.To.empty()) return base::Fail("не сказано, куда класть");
    // Indices are checked as they are reached, and an empty list succeeds with nothing sent. The
    // sign is tested first because the cast would turn -1 into a huge number; with 3 paths, 0 to 2
    // pass.
    for (const std::int64_t i : need.I) {
        if (i < 0 || static_cast<std::uint64_t>(i) >= paths.size()) {
            return base::Fail(base::Error(base::Format("просят %d-й из %d", i, paths.size())));
        }
        // With need.To "D:\in" and i = 2 the item goes to "D:\in\2"; a To that already ends in a
        // backslash gets no second one.
        const std::string remote =
            need.To + (need.To.back() == '\\' ? "" : "\\") + std::to_string(i);
        auto plan = PlanUpload({paths[static_cast<std::size_t>(i)]}, remote);
        if (!plan) return base::Fail(plan.error());
        // Folders go first, so that a file's parent exists by the time the file is sent.
        for (const std::string& d : plan->Dirs) {
            if (auto st = files.Mkdir(d); !st) {
                return base::Fail(base::Errorf("%s: %w", afterSlash(d), st.error()));
            }
        }
        for (const XferItem& item : plan->Items) {
            if (auto r = files.Send(item.From, item.To, nullptr); !r.Err) {
                return base::Fail(base::Errorf("%s: %w", lastElement(item.From), r.Err.error()));
            }
        }
    }
    return {};
}

}  // namespace node
