// The file service: the host's end of file transfer. It accepts clients on
// TCP port 8891 (and relayed "files" tunnels through ServeConn), runs the
// handshake, then serves exactly one request per connection: list a folder
// or the roots, send or receive a file, make, remove or rename an entry, or
// hand a clipboard image operation to its hook. Every path is cleaned and
// must lie beneath the roots; what is opened is opened beneath them
// (confine.h). An upload goes into a file without a name in its target's
// folder (incoming.h), which takes the target's name only once complete, so
// a broken upload costs nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/linereader.h"
#include "base/net.h"
#include "node/files/proto.h"
#include "node/hostenv.h"
#include "node/service.h"
#include "node/services.h"
#include "node/udp/direct.h"

namespace node {

// The longest request line, its line feed not counted.
inline constexpr std::size_t kMaxFileReqLine = 64 * 1024;
// The longest path a request may name.
inline constexpr std::size_t kMaxRequestPath = 4096;

// Waiting times of the service; tests shorten them.
struct FilesTimes {
    std::chrono::nanoseconds Request = std::chrono::seconds(30);  // the request line
    std::chrono::nanoseconds Reply = std::chrono::seconds(30);    // an answer line
    std::chrono::nanoseconds Offer = std::chrono::seconds(10);    // the direct path offer
    std::chrono::nanoseconds Punched = std::chrono::seconds(12);  // waiting for the path
    std::chrono::nanoseconds Acked = std::chrono::seconds(60);    // content sent over it
    std::chrono::nanoseconds Clip = std::chrono::seconds(60);     // a clipboard hook
};

// Writes reply lines to the secure stream of one request.
class ReplyWriter {
  public:
    explicit ReplyWriter(base::Conn& conn) : conn_(conn) {}
    // Writes one encoded line (line feed included).
    base::Status Line(std::string_view line) { return base::WriteText(conn_, line); }

  private:
    base::Conn& conn_;
};

// "clipimg": writes its own reply line and data to the stream.
using ClipImageHook = std::function<void(ReplyWriter& replies, base::Conn& stream)>;
// "clipimgput": reads size announced bytes from reader (just after the
// request line) and writes its own replies.
using ClipImagePutHook =
    std::function<void(ReplyWriter& replies, base::LineReader& reader, std::int64_t size)>;

// One per host process, on the host's context env (which must outlive it).
// Fill the fields before serving. Serve, ListenAndServe and ServeConn may
// run on any threads; Stop makes them all return (the destructor runs it).
class Files {
  public:
    explicit Files(HostEnv& env);
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;
    ~Files() { Stop(); }

    HostEnv& Env;
    // The clipboard image operations; either may be absent.
    ClipImageHook ClipImage;
    ClipImagePutHook ClipImagePut;
    // The places requests may reach, asked afresh for each request.
    std::function<std::vector<FileEntry>()> Roots;
    FilesTimes Times;
    // How a direct path for "get" and "put" punches, remembering in the
    // service's own memory; tests shorten it and give their own.
    DirectOptions Direct;

    // The service shell, for dispatchers that hold services by channel.
    Service& Shell() { return svc_; }

    // Listens on address (TCP over IPv4) and serves, through the shell.
    base::Status ListenAndServe(std::string_view address = ListenAddr(HostService::Files)) {
        return svc_.ListenAndServe(address);
    }

    void Stop() { svc_.Stop(); }

  private:
    base::Status session(base::Conn& conn, bool relayed);

    // The addresses direct paths failed to reach lately (Direct.Memory).
    PunchMemory punches_;
    // Last: destroyed (and so stopped) before what its sessions use.
    Service svc_;
};

}  // namespace node
