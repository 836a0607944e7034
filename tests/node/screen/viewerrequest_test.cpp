// Every stream request the viewer writes, read by the host: each request
// line is written with the viewer's encoder, goes over a socket, is framed by
// the host's request reader and decoded by the host's decoder, and must
// arrive with exactly the fields the viewer set.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <climits>
#include <cstdint>
#include <string>

#include "base/linereader.h"
#include "base/net.h"
#include "node/screen/frame.h"
#include "node/screen/streamclient.h"

namespace {

// What the host should read: the viewer's values, the codec left to the
// host, the pointer drawn in, pictures acknowledged and parts accepted.
node::StreamReq Read(std::int64_t w, std::int64_t q, std::int64_t fps, std::int64_t cpu,
                     std::int64_t mon) {
    return {.W = w,
            .Q = q,
            .FPS = fps,
            .Mon = mon,
            .CPU = cpu,
            .Codec = "auto",
            .Ack = true,
            .Parts = true,
            .NoCur = false,
            .CurPos = false};
}

TEST(ViewerRequest, EveryRequestArrivesAsSent) {
    const struct Case {
        const char* name;
        node::StreamOpts opts;
        node::StreamReq want;
    } cases[] = {
        {"all left to the host", {}, Read(0, 0, 0, 0, 0)},
        {"one monitor, as the window asks",
         {.W = 1920, .Q = 70, .FPS = 30, .CPU = 50, .Mon = 1},
         Read(1920, 70, 30, 50, 1)},
        {"every monitor at once",
         {.W = 3840, .Q = 40, .FPS = 5, .Mon = -1},
         Read(3840, 40, 5, 0, -1)},
        {"the largest values",
         {.W = INT_MAX, .Q = INT_MAX, .FPS = INT_MAX, .CPU = INT_MAX, .Mon = INT_MAX},
         Read(INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX)},
        {"the smallest values",
         {.W = INT_MIN, .Q = INT_MIN, .FPS = INT_MIN, .CPU = INT_MIN, .Mon = INT_MIN},
         Read(INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN)},
    };

    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    base::TcpConn viewer{base::Fd(fds[0])};
    base::TcpConn host{base::Fd(fds[1])};
    base::LineReader lines(host, node::StreamReqLines());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = node::StreamRequestLine(c.opts);
        // One line each.
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.find('\n'), bytes.size() - 1);
        ASSERT_TRUE(base::WriteText(viewer, bytes));
        auto line = lines.Next();
        ASSERT_TRUE(line) << line.error().Message();
        const node::StreamReq got = node::DecodeStreamReq(*line);
        EXPECT_EQ(got, c.want) << "read: " << *line;
    }
}

}  // namespace
