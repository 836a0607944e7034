// Sessions for the file client tests: one that dials a real file service
// through the viewer's link (counting its dials, with a hook run before each),
// and a scripted peer that answers each connection with fixed bytes and keeps
// what the client sent after its request line.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/linereader.h"
#include "base/net.h"
#include "node/dial/link.h"
#include "node/files/client.h"
#include "node/tasks.h"

namespace filestest {

// Dials the service on 127.0.0.1:port with the real handshake.
struct Dialler {
    explicit Dialler(int port) : route{.Host = "127.0.0.1", .Ports = {.Files = port}} {}

    node::FilesDial Link() {
        return [this]() -> base::Result<std::unique_ptr<base::Conn>> {
            ++dials;
            if (before) before();
            auto c = link.Open(route, node::HostService::Files, password);
            if (!c) return base::Fail(c.error());
            return std::unique_ptr<base::Conn>(std::move(*c));
        };
    }

    node::LinkRoute route;
    std::string password;
    node::Link link;
    std::atomic<int> dials{0};
    std::function<void()> before;
};

// A peer on a loopback port. Each connection reads the request line, writes
// the next scripted answer and ends its sending side (unless told to hang,
// silent and open), then reads what follows until the client closes and
// keeps it.
class Scripted {
  public:
    struct Answer {
        std::string bytes;
        bool hang = false;  // keep the connection open, silent, until the client closes
        // Waited before the answer, as by a host whose disk is slow.
        std::chrono::milliseconds delay{0};
    };

    explicit Scripted(std::vector<Answer> answers) : answers_(std::move(answers)) {
        auto ln = base::Listen("tcp4", "127.0.0.1:0");
        EXPECT_TRUE(ln);
        ln_ = std::move(*ln);
        accept_ = std::thread([this] { loop(); });
    }
    ~Scripted() {
        ln_->Close();
        accept_.join();
        {
            std::lock_guard lock(mu_);
            for (auto& c : open_)
                c->Close();
        }
        tasks_.Wait();
    }

    node::FilesDial Link() {
        return [this]() -> base::Result<std::unique_ptr<base::Conn>> {
            auto c = base::Dial("tcp4", ln_->Addr(), std::chrono::seconds(5));
            if (!c) return base::Fail(c.error());
            return std::unique_ptr<base::Conn>(std::move(*c));
        };
    }

    // The request lines and what came after each, in connection order.
    std::vector<std::string> Requests() {
        tasks_.Wait();
        std::lock_guard lock(mu_);
        return requests_;
    }
    std::vector<std::string> After() {
        tasks_.Wait();
        std::lock_guard lock(mu_);
        return after_;
    }

  private:
    void loop() {
        for (std::size_t i = 0;; ++i) {
            auto c = ln_->Accept();
            if (!c) return;
            std::shared_ptr<base::TcpConn> conn = std::move(*c);
            Answer a = i < answers_.size() ? answers_[i] : Answer{};
            {
                std::lock_guard lock(mu_);
                open_.push_back(conn);
            }
            tasks_.Go([this, conn, a, i] { serve(*conn, a, i); });
        }
    }

    // Recorded at the connection's place: connections end in any order.
    void serve(base::TcpConn& conn, const Answer& a, std::size_t place) {
        base::LineReader in(conn, std::size_t{1} << 20);
        conn.SetReadDeadline(base::After(std::chrono::seconds(20)));
        auto line = in.ReadLine();
        std::string rest;
        if (line) {
            std::this_thread::sleep_for(a.delay);
            (void)base::WriteText(conn, a.bytes);
            if (!a.hang) {
                conn.CloseWriteForTests();
                std::uint8_t buf[4096];
                for (;;) {
                    auto n = in.Read(buf);
                    if (!n) break;
                    rest.append(reinterpret_cast<const char*>(buf), *n);
                }
            } else {
                std::uint8_t b;
                conn.SetReadDeadline(base::kNoDeadline);
                while (in.Read({&b, 1})) {
                }
            }
        }
        conn.Close();
        std::lock_guard lock(mu_);
        if (requests_.size() <= place) {
            requests_.resize(place + 1);
            after_.resize(place + 1);
        }
        requests_[place] = line.value_or("");
        after_[place] = rest;
    }

    std::vector<Answer> answers_;
    std::unique_ptr<base::TcpListener> ln_;
    std::thread accept_;
    std::mutex mu_;
    std::vector<std::shared_ptr<base::TcpConn>> open_;
    std::vector<std::string> requests_;
    std::vector<std::string> after_;
    node::TaskGroup tasks_;
};

}  // namespace filestest
