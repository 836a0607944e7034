#include "support/xvfb.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "support/netns.h"

namespace testing_support {
namespace {

ino_t netOf(const std::string& proc) {
    struct stat st {};
    return ::stat(("/proc/" + proc + "/ns/net").c_str(), &st) == 0 ? st.st_ino : 0;
}

// A server started from inside a test's namespace still runs in the
// program's own, where every other test server's abstract socket keeps the
// display numbers apart.
TEST(Xvfb, AServerStartedInsideANamespaceRunsInTheProgramsOwn) {
    NetnsPair ns;
    ASSERT_TRUE(ns.Ok());
    std::optional<Xvfb> inner;
    ino_t thereNet = 0;
    std::thread([&] {
        if (!ns.EnterThread(NetnsPair::A)) return;
        thereNet = netOf("thread-self");
        inner.emplace();
    }).join();
    ASSERT_NE(thereNet, 0u);
    ASSERT_NE(thereNet, netOf("self"));
    ASSERT_TRUE(inner && inner->ok());
    EXPECT_EQ(netOf(std::to_string(inner->pid())), netOf("self"));
}

}  // namespace
}  // namespace testing_support
