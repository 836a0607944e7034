// Command lines executed as a host session executes them: each line that
// decodes is handed to Session::Do on back-ends that check what the service
// guarantees (the pointer stays on the screen, the volume in range, clipboard
// text within its limit, log lines short), and when the lines end nothing
// the viewer pressed is left down.
#include <cstdlib>
#include <memory>

#include "base/log.h"
#include "cmdfakes.h"
#include "memconn.h"
#include "node/clip/cmdside.h"
#include "node/cmd/proto.h"
#include "node/cmd/server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The log is kept out of the output, but a line that repeats megabytes
    // of what the viewer sent is a fault.
    static const bool quiet = [] {
        base::SetLogSink([](std::string_view line) {
            if (line.size() > 1024) std::abort();
        });
        return true;
    }();
    (void)quiet;

    auto input = std::make_shared<fuzz::Input>();
    node::HostEnv env;
    node::CmdClipboard clipboard(env);
    clipboard.Board = std::make_shared<fuzz::Board>();
    clipboard.FilesIn = true;
    node::Commands cmds(env);
    cmds.Clip = clipboard.Maker();
    cmds.Input = input;
    cmds.Display = std::make_shared<fuzz::Display>();
    cmds.Mixer = std::make_shared<fuzz::Mixer>();
    cmds.Power = std::make_shared<fuzz::Power>();
    cmds.Blank = [](bool on) -> base::Status {
        if (on) return base::Fail(base::Error("no"));
        return {};
    };
    cmds.Times.KeyState = {};  // the re-push after a volume key at once

    fuzz::MemConn conn({data, size}, size);
    {
        auto s = std::make_shared<node::Session>(cmds, conn);
        base::LineReader lines(conn, node::CmdLines());
        for (;;) {
            auto line = lines.Next();
            if (!line) break;
            if (auto c = node::DecodeCmd(*line)) s->Do(*c);
        }
        s->ReleaseHeld();
        if (input->AnyDown()) std::abort();
    }
    return 0;
}
