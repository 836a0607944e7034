// Host mode as a process tells its viewers about this computer's sleep, wake,
// restart and shutdown, taken from logind and systemd on a system bus of the
// test's own (python3-dbusmock's logind template and a systemd mock whose
// ListJobs the test sets); and a terminate lets go of what a viewer held.
// The host runs in namespace A of a NetnsPair on a private X server; the
// test's viewers connect from namespace B.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/linereader.h"
#include "base/net.h"
#include "node/dial/link.h"
#include "support/dbus.h"
#include "support/netns.h"
#include "support/tempdir.h"
#include "support/xvfb.h"
// Xlib last: its macros (Status, Bool) clash with the project headers.
#include "host/xwatch.h"

namespace {

using namespace std::chrono_literals;
using testing_support::NetnsPair;

const std::string kLogind = "org.freedesktop.login1";
const std::string kSystemd = "org.freedesktop.systemd1";

// A viewer's command connection and its one line reader.
struct Viewer {
    std::unique_ptr<base::Conn> conn;
    std::unique_ptr<base::LineReader> lines;

    // The next line, "" when the stream ended (or a minute passed).
    std::string Next() {
        conn->SetReadDeadline(base::After(60s));
        return lines->ReadLine().value_or("");
    }
    // Lines up to and including the first that contains text; "" when the
    // stream ended first. Every line read is added to seen.
    std::string Until(const std::string& text, std::string* seen = nullptr) {
        for (;;) {
            std::string l = Next();
            if (seen != nullptr) *seen += l + "\n";
            if (l.empty() || l.find(text) != std::string::npos) return l;
        }
    }
    bool Send(const std::string& line) { return bool(base::WriteText(*conn, line + "\n")); }
};

class PowerE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
        ASSERT_TRUE(ns.Ok()) << ns.Error();
        ASSERT_TRUE(xvfb.ok());
        ASSERT_TRUE(bus.Ok());
        logind = std::make_unique<testing_support::BusProcess>(
            bus,
            std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
                                     "logind"},
            "logind.log");
        systemd = std::make_unique<testing_support::BusProcess>(
            bus,
            std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", kSystemd,
                                     "/org/freedesktop/systemd1",
                                     "org.freedesktop.systemd1.Manager"},
            "systemd.log");
        ASSERT_TRUE(bus.WaitName(kLogind)) << logind->Output();
        ASSERT_TRUE(bus.WaitName(kSystemd)) << systemd->Output();
        SetJobs("[]");
    }

    // What systemd's ListJobs answers from now on (Python, a list of
    // (id, unit, type, state, job path, unit path)).
    void SetJobs(const std::string& ret) {
        ASSERT_TRUE(
            bus.Call({"--dest", kSystemd, "--object-path", "/org/freedesktop/systemd1", "--method",
                      "org.freedesktop.DBus.Mock.AddMethod", "'org.freedesktop.systemd1.Manager'",
                      "'ListJobs'", "''", "'a(usssoo)'", "'ret = " + ret + "'"}));
    }
    static std::string RebootJob() {
        return "[(7, \"reboot.target\", \"start\", \"waiting\", "
               "\"/org/freedesktop/systemd1/job/7\", "
               "\"/org/freedesktop/systemd1/unit/reboot_2etarget\")]";
    }

    void Emit(const std::string& signal, bool on) {
        ASSERT_TRUE(
            bus.Call({"--dest", kLogind, "--object-path", "/org/freedesktop/login1", "--method",
                      "org.freedesktop.DBus.Mock.EmitSignal", "'org.freedesktop.login1.Manager'",
                      "'" + signal + "'", "'b'", on ? "[<true>]" : "[<false>]"}));
    }

    // Whether the host holds its delay inhibitor, waited for up to a minute.
    bool WaitInhibitor(bool held) {
        for (int i = 0; i < 600; ++i) {
            auto out = bus.Call({"--dest", kLogind, "--object-path", "/org/freedesktop/login1",
                                 "--method", "org.freedesktop.login1.Manager.ListInhibitors"});
            if (out && (out->find("'Zelmoran'") != std::string::npos) == held) {
                if (held) {
                    EXPECT_NE(out->find("'sleep:shutdown'"), std::string::npos) << *out;
                    EXPECT_NE(out->find("'delay'"), std::string::npos) << *out;
                }
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    pid_t StartHost(const std::vector<std::string>& more = {}) {
        std::vector<std::string> env = {"HOME=" + home.path(),
                                        "XDG_CONFIG_HOME=" + home / ".config",
                                        "XDG_STATE_HOME=" + home / ".state",
                                        "XDG_RUNTIME_DIR=" + home.path(),
                                        "DISPLAY=" + xvfb.name(),
                                        "DBUS_SYSTEM_BUS_ADDRESS=" + bus.Address()};
        env.insert(env.end(), more.begin(), more.end());
        host = ns.Spawn(NetnsPair::A, {ZELMORAN, "-serve"}, env);
        return host;
    }

    std::string HostLog() {
        return testing_support::ReadFile(home / ".state/Zelmoran/Zelmoran.log");
    }
    bool WaitLog(const std::string& text) {
        for (int i = 0; i < 600; ++i) {
            if (HostLog().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // A viewer's command connection from namespace B, its first state line
    // read; retried while the host starts.
    Viewer Connect() {
        Viewer v;
        std::thread([&] {
            if (!ns.EnterThread(NetnsPair::B)) return;
            const node::LinkRoute route{.Host = NetnsPair::kAddr[NetnsPair::A]};
            for (int i = 0; i < 300 && !v.conn; ++i) {
                auto c = link.Open(route, node::HostService::Cmd, "");
                if (c) {
                    v.conn = std::move(*c);
                } else {
                    std::this_thread::sleep_for(200ms);
                }
            }
        }).join();
        if (v.conn) v.lines = std::make_unique<base::LineReader>(*v.conn, 64 * 1024);
        return v;
    }

    // The host's exit after a terminate: its status, or -1 when it did not
    // end within a minute (it is then killed).
    int Terminate() {
        ::kill(host, SIGTERM);
        for (int i = 0; i < 600; ++i) {
            int status = 0;
            if (::waitpid(host, &status, WNOHANG) == host) {
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(100ms);
        }
        ::kill(host, SIGKILL);
        return -1;
    }

    NetnsPair ns;
    node::Link link;  // its connections end with it
    testing_support::Xvfb xvfb;
    testing_support::TempDir home;
    testing_support::DbusDaemon bus;
    std::unique_ptr<testing_support::BusProcess> logind, systemd;
    pid_t host = -1;
};

TEST_F(PowerE2E, SleepWakeRestartAndShutdownReachTheViewers) {
    ASSERT_GT(StartHost(), 0);
    ASSERT_TRUE(WaitInhibitor(true)) << HostLog();

    // Sleep: the viewer is told, then let go; so is the system.
    Viewer v = Connect();
    ASSERT_TRUE(v.conn) << HostLog();
    Emit("PrepareForSleep", true);
    const std::string sleep = v.Until("\"power\"");
    EXPECT_NE(sleep.find("\"sleep\""), std::string::npos) << sleep;
    EXPECT_NE(sleep.find("\"local\""), std::string::npos) << sleep;
    EXPECT_EQ(v.Until("never sent"), "");  // the host closed the connection
    EXPECT_TRUE(WaitLog("сказали 1 из 1")) << HostLog();
    EXPECT_TRUE(WaitInhibitor(false));

    // Wake: the notice is gone for a new viewer, and the inhibitor is back.
    Emit("PrepareForSleep", false);
    ASSERT_TRUE(WaitInhibitor(true));
    Viewer w = Connect();
    ASSERT_TRUE(w.conn);
    // A notice would come before the answer to any command.
    ASSERT_TRUE(w.Send("{\"t\":\"nosuch\"}"));
    std::string seen;
    EXPECT_NE(w.Until("\"error\"", &seen), "") << seen;
    EXPECT_EQ(seen.find("\"power\""), std::string::npos) << seen;

    // A shutdown with no job queued to tell why: "unknown" once the wait
    // for a reason is over.
    Emit("PrepareForShutdown", true);
    const std::string unknown = w.Until("\"power\"");
    EXPECT_NE(unknown.find("\"unknown\""), std::string::npos) << unknown;
    EXPECT_TRUE(WaitInhibitor(false));

    // Cancelled; the next one has a reboot job queued: "restart" (which
    // outranks the standing "unknown").
    Emit("PrepareForShutdown", false);
    ASSERT_TRUE(WaitInhibitor(true));
    SetJobs(RebootJob());
    Viewer u = Connect();
    ASSERT_TRUE(u.conn);
    Emit("PrepareForShutdown", true);
    EXPECT_NE(u.Until("\"restart\""), "") << HostLog();
    EXPECT_TRUE(WaitInhibitor(false));

    EXPECT_EQ(Terminate(), 0) << HostLog();
}

// A terminate while logind marks the host's session as closing is a log-out:
// the viewer hears "logoff" before host mode lets it go.
TEST_F(PowerE2E, ATerminateDuringALogOutIsAnnounced) {
    ASSERT_TRUE(bus.Call({"--dest", kLogind, "--object-path", "/org/freedesktop/login1", "--method",
                          "org.freedesktop.DBus.Mock.AddSession", "'c7'", "'seat0'", "uint32 1000",
                          "'someone'", "true"}));
    ASSERT_GT(StartHost({"XDG_SESSION_ID=c7"}), 0);
    ASSERT_TRUE(WaitInhibitor(true)) << HostLog();
    Viewer v = Connect();
    ASSERT_TRUE(v.conn) << HostLog();
    ASSERT_TRUE(bus.Call({"--dest", kLogind, "--object-path", "/org/freedesktop/login1/session/c7",
                          "--method", "org.freedesktop.DBus.Properties.Set",
                          "'org.freedesktop.login1.Session'", "'State'", "<'closing'>"}));
    ::kill(host, SIGTERM);
    const std::string notice = v.Until("\"power\"");
    EXPECT_NE(notice.find("\"logoff\""), std::string::npos) << notice << HostLog();
    EXPECT_EQ(Terminate(), 0) << HostLog();
}

// A terminate stops host mode in order: the key a viewer holds comes up,
// and the process ends with 0.
TEST_F(PowerE2E, TerminateReleasesHeldKeys) {
    hosttest::XWatch watch(xvfb.name());
    ASSERT_TRUE(watch.ok());
    ASSERT_GT(StartHost(), 0);
    Viewer v = Connect();
    ASSERT_TRUE(v.conn) << HostLog();
    ASSERT_TRUE(v.Send("{\"t\":\"keydown\",\"k\":\"shift\"}"));
    bool down = false;
    for (int i = 0; i < 600 && !down; ++i) {
        down = watch.AnyKeyDown();
        if (!down) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(down) << HostLog();
    EXPECT_EQ(Terminate(), 0) << HostLog();
    EXPECT_FALSE(watch.AnyKeyDown());
}

}  // namespace
