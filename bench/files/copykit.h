// What the folder copies of the files benchmarks share: the source files,
// the checks of a copy, and both ends of the file service on loopback: the
// host's service with a password and the viewer's pane controller, driven
// without a window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "node/dial/link.h"
#include "node/files/panel.h"
#include "node/files/panes.h"
#include "node/files/server.h"
#include "node/hostenv.h"
#include "proto/keymemory.h"

namespace filesbench {

inline constexpr char kPassword[] = "bench-password-42";

// Incompressible bytes, quickly; seed moves on.
void Fill(std::vector<char>& buf, std::uint64_t& seed);

// count files of 4 KiB ("f0", "f1", …) in the new folder dir.
void MakeTree(const std::string& dir, int count, std::uint64_t& seed);

// Bytes and regular files below path (or of path itself).
std::pair<std::int64_t, int> Measure(const std::string& path);

// Reads everything below path once, so every copy starts from a warm cache.
void ReadAll(const std::string& path);

double Median(std::vector<double> v);

// The host: a file service on a loopback port, with kPassword; its roots
// are those of the home folder root.
struct Host {
    explicit Host(const std::string& root);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    node::HostEnv env;
    node::Files files{env};
    int port = 0;  // 0: not serving
    std::thread serve;
};

// The viewer's two panes and their controller, talking to the host.
struct Viewer {
    Viewer(int port, const std::string& root);

    void show(bool remote, const std::string& path);
    // Copies name from the folder from into the folder to; returns once the
    // controller's work is done.
    void copy(bool upload, const std::string& from, const std::string& name, bool dir,
              const std::string& to);

    node::LinkRoute route;
    // Remembers the password key as the viewer's windows do: each file is a
    // connection of its own, and deriving the key anew for each would
    // measure the derivation instead of the copy.
    node::Link link{{}, std::make_shared<proto::KeyMemory>()};
    node::FilesPanel panel;
    node::FilesPanes panes{panel};
};

}  // namespace filesbench
