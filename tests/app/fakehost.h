// A host for viewer tests: loopback listeners for the command and screen
// services that run the real host side of the handshake, then hand the
// secure stream to the test's function. Every thread is joined by the
// destructor, which first closes what is still open.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/conn.h"
#include "base/net.h"
#include "proto/handshake.h"
#include "proto/identity.h"
#include "proto/password.h"

namespace apptest {

class FakeHost {
  public:
    using Serve = std::function<void(base::Conn& secure)>;

    explicit FakeHost(const std::string& password = {}) {
        auto id = proto::LoadIdentity();
        EXPECT_TRUE(id);
        creds_.HostIdentity = std::make_shared<const proto::Identity>(std::move(*id));
        if (!password.empty()) {
            creds_.PasswordSalt = base::Bytes(16, 7);
            creds_.StoredPasswordKey = proto::PasswordKey(password, creds_.PasswordSalt);
        }
    }
    ~FakeHost() {
        for (auto& [port, ln] : listeners_)
            ln->Close();
        {
            std::lock_guard lock(mu_);
            for (auto* c : open_)
                c->Close();
        }
        for (auto& t : threads_)
            t.join();
    }

    const std::string& ID() const { return creds_.HostIdentity->ID; }

    // Listens for the service at its designed port (8889, 8890, ...); each
    // accepted connection is served by serve after the handshake.
    // port 0: any free port.
    void Listen(int service, Serve serve, int port = 0) {
        auto ln = base::Listen("tcp4", "127.0.0.1:" + std::to_string(port));
        ASSERT_TRUE(ln);
        ports_[service] = (*ln)->Port();
        base::TcpListener* l = ln->get();
        listeners_[service] = std::move(*ln);
        threads_.emplace_back([this, l, serve = std::move(serve)] {
            std::vector<std::thread> sessions;
            for (;;) {
                auto c = l->Accept();
                if (!c) break;
                sessions.emplace_back(
                    [this, raw = std::shared_ptr<base::TcpConn>(std::move(*c)), serve] {
                        track(raw.get(), true);
                        auto s = proto::ServerHandshake(*raw, false, creds_);
                        if (s) serve(**s);
                        raw->Close();
                        track(raw.get(), false);
                    });
            }
            for (auto& t : sessions)
                t.join();
        });
    }

    // Where the viewer dials: the route "127.0.0.1:8889" with the ports
    // mapped to the listeners.
    app::OpenOptions Open() const {
        app::OpenOptions o;
        for (auto& [service, port] : ports_)
            o.Ports[service] = port;
        return o;
    }

  private:
    void track(base::Conn* c, bool add) {
        std::lock_guard lock(mu_);
        if (add) {
            open_.push_back(c);
        } else {
            std::erase(open_, c);
        }
    }

    proto::Credentials creds_;
    std::map<int, int> ports_;
    std::map<int, std::unique_ptr<base::TcpListener>> listeners_;
    std::mutex mu_;
    std::vector<base::Conn*> open_;
    std::vector<std::thread> threads_;
};

// An entry for a host at 127.0.0.1 known by address alone.
inline node::ListEntry LoopbackEntry() {
    node::ListEntry e;
    e.Addr = "127.0.0.1";
    e.OnLAN = true;
    e.Checked = true;
    e.Peer.Name = "127.0.0.1";
    return e;
}

}  // namespace apptest
