// One end of a direct path, as a process of its own:
//
//   directpeer host LISTEN_IP RELAY BYTES SILENCE_MS EXPECT_SILENCE_MS
//   directpeer peer HOST_ADDR RELAY BYTES SILENT(0|1)
//
// RELAY "-" means none. The host prints "listening ADDR" first; each prints
// its report (see support/directpeer.h) when it ends.
#include <cstdio>
#include <iostream>
#include <string>

#include "base/net.h"
#include "support/directpeer.h"

int main(int argc, char** argv) {
    using std::chrono::milliseconds;
    const std::string mode = argc > 1 ? argv[1] : "";
    auto relay = [&](int i) { return std::string(argv[i]) == "-" ? "" : std::string(argv[i]); };
    if (mode == "host" && argc == 7) {
        auto l = base::Listen("tcp4", std::string(argv[2]) + ":0");
        if (!l) {
            std::cerr << "directpeer: " << l.error().Message() << "\n";
            return 1;
        }
        std::cout << "listening " << (*l)->Addr() << std::endl;
        testing_support::DirectHostRun run;
        run.relay = relay(3);
        run.bytes = std::stoull(argv[4]);
        run.opt.Silence = milliseconds(std::stoll(argv[5]));
        run.expectSilence = milliseconds(std::stoll(argv[6]));
        std::cout << testing_support::ServeDirectHost(**l, run) << std::flush;
        return 0;
    }
    if (mode == "peer" && argc == 6) {
        testing_support::DirectPeerRun run;
        run.relay = relay(3);
        run.bytes = std::stoull(argv[4]);
        run.goSilent = std::string(argv[5]) == "1";
        std::cout << testing_support::RunDirectPeer(argv[2], run) << std::flush;
        return 0;
    }
    std::cerr << "usage: directpeer host LISTEN_IP RELAY BYTES SILENCE_MS EXPECT_SILENCE_MS | "
                 "directpeer peer HOST_ADDR RELAY BYTES SILENT\n";
    return 2;
}
