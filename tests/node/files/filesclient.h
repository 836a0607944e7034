// A test client of the file service: one connection per request, with the
// real handshake or over a plain connection served without one.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/linereader.h"
#include "base/net.h"
#include "node/files/proto.h"
#include "node/files/server.h"
#include "node/hostenv.h"
#include "node/tasks.h"
#include "proto/handshake.h"

namespace filestest {

using namespace std::chrono_literals;

// A request; the fields not given stay zero.
inline node::FileReq Req(std::string op, std::string path = {}, std::int64_t size = 0,
                         std::string name = {}, bool isNew = false) {
    node::FileReq r;
    r.Op = std::move(op);
    r.Path = std::move(path);
    r.Size = size;
    r.Name = std::move(name);
    r.New = isNew;
    return r;
}
inline node::FileReq WithUDP(node::FileReq r, std::vector<std::string> udp) {
    r.UDP = std::move(udp);
    return r;
}
inline node::FileReq WithPw(node::FileReq r, std::string pw) {
    r.Pw = std::move(pw);
    return r;
}

class Call {
  public:
    // Dials port and runs the viewer's handshake.
    static std::unique_ptr<Call> Dial(int port) {
        auto tcp = base::Dial("tcp4", "127.0.0.1:" + std::to_string(port), 5s);
        EXPECT_TRUE(tcp);
        if (!tcp) return nullptr;
        auto c = std::unique_ptr<Call>(new Call);
        c->tcp_ = std::move(*tcp);
        auto sc = proto::ClientHandshakeVia(*c->tcp_, "", "", false);
        EXPECT_TRUE(sc) << sc.error().Message();
        if (!sc) return nullptr;
        c->secure_ = std::move(*sc);
        c->conn_ = c->secure_.get();
        c->reader_.emplace(*c->conn_, std::size_t{1} << 20);
        return c;
    }
    // A call over conn as it is (no handshake).
    static std::unique_ptr<Call> Over(std::unique_ptr<base::Conn> conn) {
        auto c = std::unique_ptr<Call>(new Call);
        c->own_ = std::move(conn);
        c->conn_ = c->own_.get();
        c->reader_.emplace(*c->conn_, std::size_t{1} << 20);
        return c;
    }

    base::Status Send(std::string_view bytes) { return base::WriteText(*conn_, bytes); }
    base::Status Send(const node::FileReq& r) { return Send(node::EncodeFileReq(r)); }
    // The next line, or nothing when the service closed (or failed) first.
    std::optional<std::string> Line() {
        conn_->SetReadDeadline(base::After(20s));
        auto l = reader_->ReadLine();
        if (!l) return std::nullopt;
        return *l;
    }
    // Exactly n content bytes, or nothing.
    std::optional<std::string> Content(std::size_t n) {
        std::string out(n, '\0');
        std::size_t got = 0;
        conn_->SetReadDeadline(base::After(20s));
        while (got < n) {
            auto r = reader_->Read({reinterpret_cast<std::uint8_t*>(out.data()) + got, n - got});
            if (!r) return std::nullopt;
            got += *r;
        }
        return out;
    }
    // What the last read brought beyond the lines and content returned: a
    // record's rest (one read takes at most one record of a secure stream).
    std::string_view Held() const { return reader_->Buffered(); }
    // True when the service closes without sending anything more.
    bool Closed() {
        std::uint8_t b;
        conn_->SetReadDeadline(base::After(20s));
        auto r = reader_->Read({&b, 1});
        return !r && base::Is(r.error(), base::kEOF);
    }
    void Close() { conn_->Close(); }

  private:
    Call() = default;
    std::unique_ptr<base::TcpConn> tcp_;
    std::unique_ptr<base::Conn> secure_;
    std::unique_ptr<base::Conn> own_;
    base::Conn* conn_ = nullptr;
    std::optional<base::LineReader> reader_;
};

// A file service on a loopback port with the given roots.
class FilesHost {
  public:
    explicit FilesHost(std::vector<node::FileEntry> roots) {
        EXPECT_TRUE(env.EnsureIdentity());
        files.Roots = [roots] { return roots; };
        files.Times.Request = 2s;
        auto ln = base::Listen("tcp4", "127.0.0.1:0");
        EXPECT_TRUE(ln);
        port = (*ln)->Port();
        serve_ = std::thread(
            [this, l = std::move(*ln)]() mutable { (void)files.Shell().Serve(std::move(l)); });
    }
    ~FilesHost() {
        files.Stop();
        serve_.join();
        plain_.Wait();
    }

    std::unique_ptr<Call> Dial() { return Call::Dial(port); }

    // A call served without the handshake, over a loopback pair; relayed:
    // served as a connection the relay carries.
    std::unique_ptr<Call> Plain(bool relayed = false) {
        auto ln = base::Listen("tcp4", "127.0.0.1:0");
        EXPECT_TRUE(ln);
        auto a = base::Dial("tcp4", (*ln)->Addr(), 5s);
        auto b = (*ln)->Accept();
        EXPECT_TRUE(a && b);
        std::shared_ptr<base::Conn> host = std::move(*b);
        plain_.Go([this, host, relayed] { (void)files.Shell().ServeSecure(*host, relayed); });
        return Call::Over(std::move(*a));
    }

    node::HostEnv env;
    node::Files files{env};
    int port = 0;

  private:
    std::thread serve_;
    node::TaskGroup plain_;
};

}  // namespace filestest
