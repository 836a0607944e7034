// File offers from the viewer as the host takes them: command lines
// ("clipfiles", "clipdone" and the rest) through a session, then the pastes
// of the promise. What gets promised always passes the offer rules, a paste
// outside the offer is refused, and a paste that nobody answers fails
// without leaving a folder behind once removals have run.
#include <cstdlib>
#include <memory>

#include "base/log.h"
#include "cmdfakes.h"
#include "memconn.h"
#include "node/clip/cmdside.h"
#include "node/clip/offerrules.h"
#include "node/cmd/proto.h"
#include "node/cmd/server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        base::SetLogSink([](std::string_view line) {
            if (line.size() > 4096) std::abort();
        });
        return true;
    }();
    (void)quiet;

    node::HostEnv env;
    node::CmdClipboard clipboard(env);
    node::Commands cmds(env);
    auto board = std::make_shared<fuzz::Board>();
    clipboard.Board = board;
    clipboard.FilesIn = true;
    // No viewer answers here: a paste gives up at the first look.
    clipboard.Offers.Answer = {};
    clipboard.Offers.Poll = std::chrono::microseconds(1);
    clipboard.Offers.RemoveAfter = {};
    cmds.Clip = clipboard.Maker();

    fuzz::MemConn conn({data, size}, size);
    {
        auto s = std::make_shared<node::Session>(cmds, conn);
        base::LineReader lines(conn, node::CmdLines());
        for (;;) {
            auto line = lines.Next();
            if (!line) break;
            if (auto c = node::DecodeCmd(*line)) s->Do(*c);
        }
        auto [promised, fetch] = board->Promise();
        if (!fetch) return 0;
        std::vector<node::PromisedFile> files;
        for (const auto& p : promised)
            files.push_back({.Path = {}, .Name = p.Name, .Size = p.Size, .Dir = p.Dir});
        if (node::ValidateClipOffer(files)) std::abort();
        auto past = fetch(promised.size());
        if (past || past.error().Message() != "этого в обещании не было") std::abort();
        if (fetch(size % promised.size())) std::abort();
    }
    return 0;
}
