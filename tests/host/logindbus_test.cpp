// The lock state asked over a private system bus, where a stand-in for
// logind answers, and the fallback to loginctl when there is no bus.
#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <atomic>
#include <thread>

#include "host/logindbus.h"
#include "host/x11display.h"
#include "support/dbus.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Xvfb;

constexpr const char* kSessionPath = "/org/freedesktop/login1/session/auto";

// A bus daemon of its own (which lets any client own any name), with a
// logind stand-in on it that serves the "auto" session's LockedHint and
// Active. The test points DBUS_SYSTEM_BUS_ADDRESS at Address().
class FakeLogind {
  public:
    // Without serve, only the bus daemon runs: nobody owns logind's name.
    explicit FakeLogind(bool serve = true) {
        if (!daemon_.Ok()) return;
        sd_bus* raw = nullptr;
        if (sd_bus_new(&raw) < 0) return;
        bus_ = raw;
        if (sd_bus_set_address(bus_, Address().c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
            sd_bus_start(bus_) < 0) {
            return;
        }
        if (serve &&
            (sd_bus_add_object_vtable(bus_, nullptr, kSessionPath, "org.freedesktop.login1.Session",
                                      kVtable, this) < 0 ||
             sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0)) {
            return;
        }
        ok_ = true;
        serve_ = std::thread([this] {
            while (!stop_.load()) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                sd_bus_wait(bus_, 20'000);
            }
        });
    }
    ~FakeLogind() {
        stop_.store(true);
        if (serve_.joinable()) serve_.join();
        if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    }
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    bool ok() const { return ok_; }
    std::string Address() const { return daemon_.Address(); }

    std::atomic<bool> lockedHint{false};
    std::atomic<bool> active{true};
    std::atomic<int> asked{0};

  private:
    static int get(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                   void* self, sd_bus_error*) {
        auto* f = static_cast<FakeLogind*>(self);
        f->asked.fetch_add(1);
        const bool v =
            std::string_view(property) == "LockedHint" ? f->lockedHint.load() : f->active.load();
        return sd_bus_message_append(reply, "b", v ? 1 : 0);
    }
    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("LockedHint", "b", get, 0, 0),
        SD_BUS_PROPERTY("Active", "b", get, 0, 0),
        SD_BUS_VTABLE_END,
    };

    testing_support::DbusDaemon daemon_;
    sd_bus* bus_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread serve_;
};

TEST(LogindBus, LockedFollowsTheSessionsProperties) {
    FakeLogind logind;
    ASSERT_TRUE(logind.ok());
    testing_support::EnvVar bus("DBUS_SYSTEM_BUS_ADDRESS", logind.Address());
    Xvfb server;
    ASSERT_TRUE(server.ok());
    int runs = 0;
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    auto d = host::X11Display::Open({
        .DisplayName = server.name(),
        .Run =
            [&](const std::vector<std::string>&, std::chrono::milliseconds) {
                ++runs;
                return base::Result<std::string>(std::string("LockedHint=yes\n"));
            },
        .LockQueryLimit = 20s,
        .Now = [&] { return now; },
    });
    ASSERT_TRUE(d) << d.error().Message();
    const struct {
        bool hint, active, locked;
    } cases[] = {
        {false, true, false}, {true, true, true},   {false, false, true},
        {true, false, true},  {false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "LockedHint " << c.hint << ", Active " << c.active);
        logind.lockedHint = c.hint;
        logind.active = c.active;
        now += 1s;
        const int before = logind.asked.load();
        EXPECT_EQ((*d)->Locked(), c.locked);
        EXPECT_GT(logind.asked.load(), before);
        // Kept for the cache age: logind is not asked again.
        const int after = logind.asked.load();
        EXPECT_EQ((*d)->Locked(), c.locked);
        EXPECT_EQ(logind.asked.load(), after);
    }
    // With a bus to ask, loginctl never runs.
    EXPECT_EQ(runs, 0);
}

TEST(LogindBus, OpenFailsWithoutABus) {
    testing_support::TempDir dir;
    testing_support::EnvVar bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir / "nobus");
    EXPECT_FALSE(host::LogindBus::Open(2s));
}

// A bus without logind: the bus answers the question with an error, and
// loginctl would reach nobody either.
TEST(LogindBus, NoLogindOnTheBusMeansNotLocked) {
    FakeLogind daemonOnly(false);
    ASSERT_TRUE(daemonOnly.ok());
    testing_support::EnvVar bus("DBUS_SYSTEM_BUS_ADDRESS", daemonOnly.Address());
    auto b = host::LogindBus::Open(20s);
    ASSERT_TRUE(b) << b.error().Message();
    EXPECT_FALSE((*b)->Locked());
    EXPECT_TRUE((*b)->Connected());

    Xvfb server;
    ASSERT_TRUE(server.ok());
    int runs = 0;
    auto d = host::X11Display::Open({
        .DisplayName = server.name(),
        .Run =
            [&](const std::vector<std::string>&, std::chrono::milliseconds) {
                ++runs;
                return base::Result<std::string>(std::string("LockedHint=yes\n"));
            },
        .LockQueryLimit = 20s,
    });
    ASSERT_TRUE(d) << d.error().Message();
    EXPECT_FALSE((*d)->Locked());
    EXPECT_EQ(runs, 0);
}

}  // namespace
