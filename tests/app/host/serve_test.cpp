// Host mode's start when another process holds the command port: the port's
// holder is named, the window works as a viewer only, and host mode itself
// refuses to start a second time.
#include "app/host/serve.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/init.h"
#include "base/log.h"
#include "base/net.h"
#include "node/hostenv.h"
#include "platform/x11platform.h"
#include "support/tempdir.h"

namespace {

// The process log's lines while it lives.
class LogLines {
  public:
    LogLines() {
        old_ = base::SetLogSink([this](std::string_view l) {
            std::lock_guard lock(mu_);
            text_ += l;
        });
    }
    ~LogLines() { base::SetLogSink(std::move(old_)); }
    std::string Text() {
        std::lock_guard lock(mu_);
        return text_;
    }

  private:
    std::mutex mu_;
    std::string text_;
    base::LogSink old_;
};

TEST(Serve, APortHeldElsewhereLeavesAViewerOnly) {
    testing_support::TempHome home;
    auto dummy = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(dummy);
    const int port = (*dummy)->Port();

    // No login service is installed in this HOME.
    EXPECT_EQ(app::whoHoldsPort(port),
              (std::pair<std::string, bool>{"другой запущенный Zelmoran", true}));

    node::HostEnv env;
    app::initState(*env.Shared());
    app::ServeDeps deps;
    deps.HeldPort = port;
    deps.Addrs = {"127.0.0.1:0", "127.0.0.1:0", "127.0.0.1:0", "127.0.0.1:0", "127.0.0.1:0"};
    platform::X11Platform platform;
    app::Server server(env, platform, deps);
    {
        LogLines log;
        server.serveAlongside(false);
        EXPECT_NE(log.Text().find("Раздача уже поднята: другой запущенный Zelmoran. Это окно "
                                  "работает только на подключение отсюда.\n"),
                  std::string::npos)
            << log.Text();
        // Nothing listens, nothing else is said.
        EXPECT_EQ(log.Text().find("слушает"), std::string::npos) << log.Text();
        EXPECT_EQ(log.Text().find("Zelmoran на Linux"), std::string::npos) << log.Text();
    }
    EXPECT_FALSE(server.startedForTests());

    const auto second = server.serve(true);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().Message(),
              "раздача уже поднята: другой запущенный Zelmoran. Вторая с тем же ключом "
              "перетягивала бы номер у посредника");
    EXPECT_FALSE(server.startedForTests());

    dummy->reset();  // the listener and its socket are gone
    EXPECT_FALSE(app::whoHoldsPort(port).second);
}

}  // namespace
