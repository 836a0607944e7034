// Closing a window ends every dial it started at once: a remote-control
// session and a files window, each with its dial held by a host that
// accepts and never answers the handshake.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/files/fileswindow.h"
#include "app/remote/remote.h"
#include "app/text/uilang.h"
#include "base/done.h"
#include "base/net.h"
#include "lang/lang.h"
#include "node/book/peers.h"
#include "node/dial/hostconn.h"
#include "node/logcapture.h"
#include "remotefakes.h"
#include "support/hostconn.h"
#include "support/tcppair.h"
#include "support/tempdir.h"
#include "view/picture.h"

namespace {

using namespace std::chrono_literals;

// A host on 127.0.0.1 that accepts every connection and never says a word.
class SilentHost {
  public:
    SilentHost() {
        auto ln = base::Listen("tcp4", "127.0.0.1:0");
        EXPECT_TRUE(ln);
        if (!ln) return;
        ln_ = std::move(*ln);
        port_ = ln_->Port();
        thread_ = std::thread([this] {
            for (;;) {
                auto c = ln_->Accept();
                if (!c) return;
                std::lock_guard lock(mu_);
                held_.push_back(std::move(*c));
                cv_.notify_all();
            }
        });
    }
    ~SilentHost() {
        if (ln_) ln_->Close();
        if (thread_.joinable()) thread_.join();
    }
    int Port() const { return port_; }
    // n dials in all have reached the handshake.
    bool WaitAccepted(std::size_t n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, 20s, [&] { return held_.size() >= n; });
    }

  private:
    std::unique_ptr<base::TcpListener> ln_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<base::TcpConn>> held_;
};

// Far beyond the test's 20 s: a dial that ends in time was ended by the close.
constexpr node::LinkTimes kForever{.Dial = 1h, .Handshake = 1h};

int Count(const std::vector<std::string>& lines, std::string_view prefix) {
    int n = 0;
    for (const auto& l : lines)
        n += l.starts_with(prefix) ? 1 : 0;
    return n;
}

// Runs end on a thread of its own; true when it returned within 20 s. One
// that does not is still waited for: the test's own limit then ends it.
bool EndsInTime(const std::function<void()>& end) {
    base::Done done;
    std::thread t([&] {
        end();
        done.Raise();
    });
    const bool ended = done.WaitFor(20s);
    t.join();
    return ended;
}

TEST(WindowClose, EndsTheDialsHeldAtTheHandshake) {
    app::registerLangs();
    lang::Set("en");
    testing_support::TempDir dir;
    nodetest::LogCapture log;
    SilentHost host;
    const node::LinkRoute route{.Host = "127.0.0.1",
                                .Ports = {.Screen = host.Port(), .Files = host.Port()}};

    // The remote window: its command connection is up, its screen stream is
    // dialling.
    auto cmd = testing_support::ConnectLoopback();
    ASSERT_TRUE(cmd.client && cmd.server);
    std::shared_ptr<node::HostConn> conn = node::HostConnForTests::Make(
        route, "127.0.0.1", "0123456789abcdef", 0, "pc", "", std::move(cmd.client), kForever);
    app::RemoteOptions o;
    o.Timers = apptest::StillTimers();
    o.Book = node::LoadPeers(dir.path() + "/peers.json");
    auto session =
        app::newRemote(conn, std::make_shared<view::Screen>(), "Zelmoran — pc", 0, std::move(o));
    session->Start(std::make_shared<apptest::FakeUI>());
    ASSERT_TRUE(host.WaitAccepted(1));
    conn.reset();
    EXPECT_TRUE(EndsInTime([&session] {
        session->close();
        session.reset();
    }));

    // The files window on the same host: its first listing is dialling.
    std::shared_ptr<node::HostConn> files = node::HostConnForTests::Make(
        route, "127.0.0.1", "0123456789abcdef", 0, "pc", "", nullptr, kForever);
    auto window = app::newFilesWindow(files, nullptr);
    window->panes().Start();
    ASSERT_TRUE(host.WaitAccepted(2));
    EXPECT_TRUE(EndsInTime([&window] {
        window->close();
        window.reset();
    }));

    // Quietly: one line each, no error shown anywhere else.
    const auto lines = log.Lines();
    EXPECT_EQ(Count(lines, "Экран: окно закрыто"), 1) << testing::PrintToString(lines);
    EXPECT_EQ(Count(lines, "Файлы: окно закрыто"), 1) << testing::PrintToString(lines);
}

}  // namespace
