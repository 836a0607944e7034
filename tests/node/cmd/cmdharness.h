// A command service with recording fakes on a loopback port, and test
// viewers that speak the command protocol to it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/done.h"
#include "base/json.h"
#include "base/net.h"
#include "node/clip/cmdside.h"
#include "node/cmd/cmdfakes.h"
#include "node/cmd/proto.h"
#include "node/cmd/server.h"
#include "node/dial/link.h"
#include "node/hostenv.h"
#include "node/relay/client.h"
#include "node/settings.h"
#include "node/tasks.h"
#include "proto/handshake.h"
#include "proto/identity.h"

namespace nodetest {

using namespace std::chrono_literals;

// A connection whose writes hang, while stuck, until it is closed: a viewer
// whose line never drains.
class StuckConn final : public base::Conn {
  public:
    StuckConn(std::unique_ptr<base::Conn> inner, bool stuck)
        : inner_(std::move(inner)), stuck_(stuck) {}

    base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
        return inner_->Read(buf);
    }
    base::Status Write(std::span<const std::uint8_t> buf) override {
        if (stuck_) {
            Hanging.Raise();
            closed_.Wait();
            return base::Fail(base::Error("closed").WithTag(base::kClosed));
        }
        return inner_->Write(buf);
    }
    void Close() override {
        closed_.Raise();
        inner_->Close();
    }
    void SetReadDeadline(base::Deadline d) override { inner_->SetReadDeadline(d); }
    void SetWriteDeadline(base::Deadline d) override { inner_->SetWriteDeadline(d); }
    std::string RemoteAddr() const override { return inner_->RemoteAddr(); }
    std::string LocalAddr() const override { return inner_->LocalAddr(); }

    // Raised when a write has started to hang.
    base::Done Hanging;

  private:
    std::unique_ptr<base::Conn> inner_;
    const bool stuck_;
    base::Done closed_;
};

class CmdHost {
  public:
    // The host's context: one of its own, or a test's.
    node::HostEnv ownEnv;
    node::HostEnv& env;
    std::shared_ptr<FakeInput> input = std::make_shared<FakeInput>();
    std::shared_ptr<FakeDisplay> display = std::make_shared<FakeDisplay>();
    std::shared_ptr<FakeBoard> board = std::make_shared<FakeBoard>();
    std::shared_ptr<FakeMixer> mixer = std::make_shared<FakeMixer>();
    std::shared_ptr<FakeRestartPower> power = std::make_shared<FakeRestartPower>();
    CallLog hooks;  // blanking and accepted clipboard text
    node::CmdClipboard clipboard;
    node::Commands cmds;

    // Every back-end present, blanking that works, and times that keep the
    // state watcher quiet unless a test wants it.
    CmdHost() : CmdHost(ownEnv) {}
    // now: the clock of the clipboard's folder removals.
    explicit CmdHost(node::Clock now) : CmdHost(ownEnv, std::move(now)) {}
    explicit CmdHost(node::HostEnv& e, node::Clock now = node::SteadyNow)
        : env(e), clipboard(e, std::move(now)), cmds(e) {
        cmds.Input = input;
        cmds.Display = display;
        clipboard.Board = board;
        cmds.Clip = clipboard.Maker();
        cmds.Mixer = mixer;
        cmds.Power = power;
        cmds.Blank = [this](bool on) -> base::Status {
            hooks.Add(on ? "Blank on" : "Blank off");
            return {};
        };
        clipboard.Accepted = [this](const std::string& s) { hooks.Add("ClipAccepted " + s); };
        cmds.Times.StatePoll = 1h;
        cmds.Times.KeyState = 10ms;
        clipboard.Poll = 5ms;
    }
    ~CmdHost() {
        cmds.Stop();
        if (serve_.joinable()) serve_.join();
        raw_.Wait();
    }

    // Serves with the whole road: accept, handshake, session.
    int Start() {
        // The handshake needs the host's identity.
        EXPECT_TRUE(env.EnsureIdentity());
        auto ln = base::Listen("tcp4", "127.0.0.1:0");
        EXPECT_TRUE(ln);
        port = (*ln)->Port();
        serve_ = std::thread([this, l = std::move(*ln)]() mutable {
            serveResult = cmds.Shell().Serve(std::move(l));
        });
        return port;
    }

    // Stops the service and returns what the accept loop returned.
    base::Status Stop() {
        cmds.Stop();
        if (serve_.joinable()) serve_.join();
        return serveResult;
    }

    // Serves one accepted connection without a handshake, wrapped so that
    // the test can make its writes hang.
    int StartRaw(std::shared_ptr<base::TcpListener>& ln) {
        auto l = base::Listen("tcp4", "127.0.0.1:0");
        EXPECT_TRUE(l);
        ln = std::move(*l);
        return ln->Port();
    }
    std::shared_ptr<StuckConn> AcceptRaw(base::TcpListener& ln, bool stuck = false) {
        auto c = ln.Accept();
        EXPECT_TRUE(c);
        auto conn = std::make_shared<StuckConn>(std::move(*c), stuck);
        raw_.Go([this, conn] { (void)cmds.Shell().ServeSecure(*conn, false); });
        return conn;
    }

    // Lines of every recording fake, in a fixed order of fakes.
    std::vector<std::string> TakeCalls() {
        std::vector<std::string> all;
        for (CallLog* l :
             {&input->log, &display->log, &mixer->log, &power->log, &board->log, &hooks}) {
            for (auto& c : l->Take()) {
                if (c != "Cursor" && c != "Wake") all.push_back(std::move(c));
            }
        }
        return all;
    }

    int port = 0;
    base::Status serveResult;

  private:
    std::thread serve_;
    node::TaskGroup raw_;
};

// The state line a host on env sends for a volume reading.
inline std::string StateLine(node::HostEnv& env, int level, bool muted, bool clipIn = false) {
    std::string s = "{\"t\":\"state\",\"v\":" + std::to_string(level);
    if (muted) s += ",\"m\":true";
    s += ",\"name\":" + base::DumpJson(base::Json(env.DisplayName()));
    if (const std::int64_t num = env.MyNumber(); num != 0) s += ",\"num\":" + std::to_string(num);
    if (clipIn) s += ",\"clipin\":true";
    return s + "}";
}

class Viewer {
  public:
    // Opens the command channel of the host on route through a viewer link,
    // handshake included. Null when that fails; why, in *why when given.
    static std::unique_ptr<Viewer> Open(const node::LinkRoute& route, std::string_view password,
                                        std::optional<base::Error>* why = nullptr) {
        auto v = std::unique_ptr<Viewer>(new Viewer);
        auto c = v->link_.Open(route, node::HostService::Cmd, password);
        if (!c) {
            if (why != nullptr) *why = c.error();
            return nullptr;
        }
        v->linked_ = std::move(*c);
        v->conn_ = v->linked_.get();
        v->reader_.emplace(*v->conn_, node::CmdLines());
        return v;
    }
    // Dials the host on loopback and runs the viewer's side of the handshake.
    static std::unique_ptr<Viewer> Dial(int port) {
        std::optional<base::Error> why;
        auto v = Open({.Host = "127.0.0.1", .Ports = {.Cmd = port}}, "", &why);
        EXPECT_TRUE(v) << (why ? why->Message() : "");
        return v;
    }
    // A viewer over a plain connection (no handshake), or one established
    // elsewhere.
    static std::unique_ptr<Viewer> Over(std::unique_ptr<base::Conn> conn) {
        auto v = std::unique_ptr<Viewer>(new Viewer);
        v->own_ = std::move(conn);
        v->conn_ = v->own_.get();
        v->reader_.emplace(*v->conn_, node::CmdLines());
        return v;
    }
    static std::unique_ptr<Viewer> Plain(int port) {
        auto tcp = base::Dial("tcp4", "127.0.0.1:" + std::to_string(port), 5s);
        EXPECT_TRUE(tcp);
        return tcp ? Over(std::move(*tcp)) : nullptr;
    }

    void Send(std::string_view text) { EXPECT_TRUE(base::WriteText(*conn_, text)); }

    // The next line from the host.
    base::Result<std::string> Line(std::chrono::nanoseconds wait = 10s) {
        conn_->SetReadDeadline(base::After(wait));
        auto l = reader_->Next();
        if (!l) return base::Fail(l.error());
        return std::string(*l);
    }

    // The next line whose type is t, skipping others.
    std::string Next(std::string_view t, std::chrono::nanoseconds wait = 10s) {
        for (;;) {
            auto l = Line(wait);
            if (!l) return "(" + l.error().Message() + ")";
            auto m = node::DecodeStateMsg(*l);
            if (m && m->T == t) return *l;
        }
    }

    // Sends {"t":"udp"} and returns every line that came before its answer:
    // commands run in order, so the ones sent earlier are done by then.
    std::vector<std::string> Sync() {
        Send("{\"t\":\"udp\"}\n");
        std::vector<std::string> lines;
        for (;;) {
            auto l = Line();
            if (!l) {
                lines.push_back("(" + l.error().Message() + ")");
                return lines;
            }
            if (auto m = node::DecodeStateMsg(*l); m && m->T == "udp") return lines;
            lines.push_back(*l);
        }
    }

    // True when the host ends the stream within wait (lines still coming
    // are read and dropped).
    bool Ended(std::chrono::nanoseconds wait = 10s) {
        const auto until = base::After(wait);
        for (;;) {
            conn_->SetReadDeadline(until);
            auto l = reader_->Next();
            if (!l) return !base::Is(l.error(), base::kTimeout);
        }
    }

    void Close() { conn_->Close(); }

  private:
    Viewer() = default;

    node::Link link_;
    std::unique_ptr<node::LinkConn> linked_;  // from link_, which outlives it
    std::unique_ptr<base::Conn> own_;
    base::Conn* conn_ = nullptr;
    std::optional<base::LineReader> reader_;
};

}  // namespace nodetest
