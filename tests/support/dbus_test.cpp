/*
 * Tests the D-Bus fixture itself by starting a bus, putting a mock login service on it, making a
 * call and stopping the bus.
 */
#include "support/dbus.h"

#include <gtest/gtest.h>

namespace {

// A mock service on the private bus answers calls made through the fixture,
// and the bus is gone once stopped.
TEST(DbusDaemon, CarriesCallsToAMockAndEnds) {
    testing_support::DbusDaemon bus;
    ASSERT_TRUE(bus.Ok());
    EXPECT_TRUE(bus.Address().starts_with("unix:path=/"));
    // A zero limit makes a single query, showing that the name is free before the mock starts.
    EXPECT_FALSE(bus.WaitName("org.freedesktop.login1", std::chrono::milliseconds(0)));

    testing_support::BusProcess mock(
        bus, {"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"},
        "logind.log");
    ASSERT_TRUE(mock.Started());
    // Started says nothing about readiness; the mock can be called only once it owns its name.
    ASSERT_TRUE(bus.WaitName("org.freedesktop.login1")) << mock.Output();
    auto reply =
        bus.Call({"--dest", "org.freedesktop.login1", "--object-path", "/org/freedesktop/login1",
                  "--method", "org.freedesktop.login1.Manager.CanSuspend"});
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find("'yes'"), std::string::npos) << *reply;

    bus.Stop();
    // The same call as before must now fail, while the mock process may still be running.
    EXPECT_FALSE(bus.Ok());
    EXPECT_FALSE(
        bus.Call({"--dest", "org.freedesktop.login1", "--object-path", "/org/freedesktop/login1",
                  "--method", "org.freedesktop.login1.Manager.CanSuspend"}));
}

}  // namespace
