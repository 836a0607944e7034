// A host for viewer tests: loopback listeners for the host's services that
// run the real host side of the handshake, then hand the secure stream to
// the test's function. Every thread is joined by the destructor, which first
// closes what is still open. Header only: for test programs that link
// zm_node.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/net.h"
#include "node/dial/hostconn.h"
#include "node/dial/link.h"
#include "node/services.h"
#include "proto/handshake.h"
#include "proto/identity.h"
#include "proto/password.h"

namespace testing_support {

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

    // Listens for the service; each accepted connection is served by serve
    // after the handshake. port 0: any free port.
    void Listen(node::HostService service, Serve serve, int port = 0) {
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

    // Where the viewer dials on 127.0.0.1: the listeners' ports.
    node::ServicePorts Ports() const {
        node::ServicePorts p;
        for (auto& [service, port] : ports_) {
            switch (service) {
                case node::HostService::Cmd:
                    p.Cmd = port;
                    break;
                case node::HostService::Screen:
                    p.Screen = port;
                    break;
                case node::HostService::Files:
                    p.Files = port;
                    break;
                case node::HostService::Audio:
                    p.Audio = port;
                    break;
            }
        }
        return p;
    }
    node::LinkRoute Route() const { return {.Host = "127.0.0.1", .Ports = Ports()}; }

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
    std::map<node::HostService, int> ports_;
    std::map<node::HostService, std::unique_ptr<base::TcpListener>> listeners_;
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

}  // namespace testing_support
