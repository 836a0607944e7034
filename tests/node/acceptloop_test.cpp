/*
 * Checks small helpers of the node: whether an accept loop goes on after a failure, which
 * addresses count as local, how messages are translated and formatted, and how trace switches and
 * trace lines work. The tests that collect log lines swap in a sink that writes to a vector on
 * their own stack, so the old sink has to be back before that vector is gone. The accept tests
 * pass 0ms so that retrying costs no time.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "base/log.h"
#include "node/acceptloop.h"
#include "node/say.h"
#include "node/sharedenv.h"

namespace {

using namespace std::chrono_literals;

TEST(AcceptAgain, TenInARowStop) {
    std::vector<std::string> log;
    auto old = base::SetLogSink([&](std::string_view l) { log.emplace_back(l); });
    const base::Error err("too many open files");
    // Nothing signals this, so each answer depends on the error and the counter alone.
    const base::Done never;
    // The caller owns the count; acceptAgain updates it through the reference, which is how a run
    // of failures is remembered between calls.
    int failures = 0;
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(node::acceptAgain(err, failures, "Файлы", never, 0ms));
    failures = 0;  // a successful accept resets the counter
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(node::acceptAgain(err, failures, "Файлы", never, 0ms));
    EXPECT_FALSE(node::acceptAgain(err, failures, "Файлы", never, 0ms));
    // Restored ahead of the assertions: a failed ASSERT returns at once and would leave the sink
    // pointing at the destroyed vector.
    base::SetLogSink(std::move(old));
    // One line per call: 9 before the reset, 9 after it and the refusal make 19, so the stop
    // message is at index 18.
    ASSERT_EQ(log.size(), 19u);
    EXPECT_NE(log[0].find("Файлы: соединение не принято (too many open files) — ждём и продолжаем"),
              std::string::npos);
    EXPECT_NE(
        log[18].find(
            "Файлы: приём не удался 10 раз подряд, служба останавливается: too many open files"),
        std::string::npos);
}

// Running out of descriptors, buffers or memory heals as connections end:
// the loop pauses and tries again however often it happens, while any other
// failure still counts towards the limit.
TEST(AcceptAgain, ScarceResourcesNeverStop) {
    std::vector<std::string> log;
    auto old = base::SetLogSink([&](std::string_view l) { log.emplace_back(l); });
    const base::Done never;
    for (const int e : {EMFILE, ENFILE, ENOBUFS, ENOMEM}) {
        // The error code sits in the cause, so ScarceResource has to look beneath the outer error.
        const base::Error err = base::Error("приём").WithCause(base::SysError(e, "accept"));
        EXPECT_TRUE(node::ScarceResource(err)) << e;
        int failures = 0;
        for (int i = 0; i < 3 * node::kAcceptFailLimit; ++i)
            EXPECT_TRUE(node::acceptAgain(err, failures, "Пульт", never, 0ms)) << e;
        // These failures never enter the count, so they cannot use up the limit for a later one of
        // another kind.
        EXPECT_EQ(failures, 0) << e;
    }
    const base::Error other = base::SysError(EPROTO, "accept");
    EXPECT_FALSE(node::ScarceResource(other));
    int failures = 0;
    // One short of the limit still continues; the next call reaches it and stops.
    for (int i = 0; i < node::kAcceptFailLimit - 1; ++i)
        EXPECT_TRUE(node::acceptAgain(other, failures, "Пульт", never, 0ms));
    EXPECT_FALSE(node::acceptAgain(other, failures, "Пульт", never, 0ms));
    base::SetLogSink(std::move(old));
}

// The port may be absent. A relayed connection is not local whatever its address, and an IPv4
// address mapped into IPv6 is judged by the IPv4 part. Host names, "localhost" among them, give
// false.
TEST(LocalNetwork, Table) {
    struct Case {
        const char* addr;
        bool relayed;
        bool want;
    };
    const Case cases[] = {
        {"172.32.0.1:5", false, false},     {"172.31.255.255:5", false, true},
        {"172.16.0.1", false, true},        {"10.1.2.3:80", false, true},
        {"192.168.1.1:1", false, true},     {"192.169.1.1:1", false, false},
        {"127.0.0.1:9", false, true},       {"169.254.3.4:9", false, true},
        {"8.8.8.8:53", false, false},       {"[::1]:80", false, true},
        {"[fd00::1]:80", false, true},      {"[fe80::1]:80", false, true},
        {"[2001:db8::1]:80", false, false}, {"[::ffff:10.0.0.1]:1", false, true},
        {"10.0.0.1:80", true, false},       {"", false, false},
        {"myhost.local:80", false, false},  {"localhost", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(node::LocalNetwork(c.addr, c.relayed), c.want) << c.addr;
}

TEST(Say, TranslationAndFormatting) {
    node::SharedEnv env;
    // Without arguments the text is returned unformatted, so "%d" stays.
    EXPECT_EQ(env.SayForTests("k", "по умолчанию %d"), "по умолчанию %d");
    EXPECT_EQ(env.SayForTests("k", "сделано %d из %d", 1, 2), "сделано 1 из 2");
    // An empty result means no translation, and the default text is used. A translated text takes
    // over as the format: 3 and 4 turn "done %d of %d" into "done 3 of 4".
    env.Translate = [](std::string_view key) {
        return key == "known" ? std::string("done %d of %d") : std::string();
    };
    EXPECT_EQ(env.SayForTests("known", "сделано %d из %d", 3, 4), "done 3 of 4");
    EXPECT_EQ(env.SayForTests("unknown", "по умолчанию"), "по умолчанию");
}

TEST(Trace, SwitchesAndLine) {
    ::setenv("ZELMORAN_TRACE_X", "", 1);
    // Set but empty counts as off, whereas "0" just below counts as on: the value is not read as a
    // number.
    EXPECT_FALSE(node::traceSwitch("ZELMORAN_TRACE_X"));
    ::setenv("ZELMORAN_TRACE_X", "0", 1);
    EXPECT_TRUE(node::traceSwitch("ZELMORAN_TRACE_X"));
    ::unsetenv("ZELMORAN_TRACE_X");
    EXPECT_FALSE(node::traceSwitch("ZELMORAN_TRACE_X"));

    std::vector<std::string> log;
    auto old = base::SetLogSink([&](std::string_view l) { log.emplace_back(l); });
    node::traceTmp("кадр %d", 7);
    base::SetLogSink(std::move(old));
    ASSERT_EQ(log.size(), 1u);
    // "ТРАССА 15:04:05.000 кадр 7"
    const auto at = log[0].find("ТРАССА ");
    ASSERT_NE(at, std::string::npos);
    // Sizes and offsets are in bytes, so the length of the Cyrillic prefix is taken from the
    // string and not counted in letters.
    const std::string rest = log[0].substr(at + std::string("ТРАССА ").size());
    // The time takes 12 bytes, as in "15:04:05.000", with the colon at 2 and the dot at 8. The
    // length check keeps those indexes and substr(12) within the string.
    ASSERT_GE(rest.size(), 13u);
    EXPECT_EQ(rest[2], ':');
    EXPECT_EQ(rest[8], '.');
    EXPECT_EQ(rest.substr(12), " кадр 7\n");
}

}  // namespace
