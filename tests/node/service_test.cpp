// The service shell on its own, with a trivial session: the listening rules
// its owners rely on.
#include "node/service.h"

#include <gtest/gtest.h>

#include <thread>

#include "node/logcapture.h"

namespace {

using namespace std::chrono_literals;

node::ServiceSpec EchoSpec() {
    node::ServiceSpec spec;
    spec.Name = "Проба";
    spec.Session = [](base::Conn&, bool) { return base::Status{}; };
    return spec;
}

// The port stays busy and the pause between attempts is a minute: the call
// returns only because Stop wakes the wait.
TEST(Service, StopEndsBusyPortRetry) {
    auto holder = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(holder);
    nodetest::LogCapture log;
    node::HostEnv env;
    node::Service svc(env, EchoSpec());
    base::Status result = base::Fail("not returned");
    std::thread serve([&] { result = svc.ListenAndServe((*holder)->Addr(), {60s, 60s, 60s}); });
    ASSERT_TRUE(log.Wait("Проба: порт занят ("));
    svc.Stop();
    serve.join();
    EXPECT_TRUE(result) << result.error().Message();
    EXPECT_FALSE(log.Contains("слушает TCP-порт"));
}

// A failure that waiting cannot heal ends ListenAndServe at once, with the
// error, however long the pauses.
TEST(Service, UnhealableListenErrorIsReturned) {
    nodetest::LogCapture log;
    node::HostEnv env;
    node::Service svc(env, EchoSpec());
    // 192.0.2.1 (TEST-NET-1) is on no interface of this machine.
    auto result = svc.ListenAndServe("192.0.2.1:0", {60s, 60s, 60s});
    ASSERT_FALSE(result);
    EXPECT_TRUE(base::IsSys(result.error(), EADDRNOTAVAIL)) << result.error().Message();
    EXPECT_FALSE(log.Contains("порт занят"));
}

}  // namespace
