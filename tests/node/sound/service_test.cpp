// The sound service over loopback: plans by where the viewer is and what its
// hello says, refusals, one capture at a time, and the whole protocol with
// the real handshake and the viewer's receiver.
#include "node/sound/server.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>

#include "base/linereader.h"
#include "node/logcapture.h"
#include "node/sound/proto.h"
#include "node/sound/receive.h"
#include "node/sound/soundfakes.h"
#include "node/tasks.h"
#include "proto/handshake.h"

namespace {

using namespace std::chrono_literals;
using soundtest::FakeCapture;

// A loopback pair: the viewer's end and the host's end.
struct Pair {
    std::unique_ptr<base::TcpConn> viewer, host;
};
// Dialing before accepting works on one thread because the system completes the connection in the
// listener's queue. The listener is needed only for this one pair and goes away on return.
Pair loopback() {
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    EXPECT_TRUE(ln);
    auto a = base::Dial("tcp4", (*ln)->Addr(), 5s);
    auto b = (*ln)->Accept();
    EXPECT_TRUE(a && b);
    return {std::move(*a), std::move(*b)};
}

// Reads one chunk's payload; nullopt when the stream ended.
std::optional<base::Bytes> chunk(base::LineReader& r) {
    std::array<std::uint8_t, 4> len{};
    std::size_t got = 0;
    // A read may return fewer bytes than asked for, so the length and the payload are each
    // collected in a loop.
    while (got < 4) {
        auto n = r.Read(std::span(len).subspan(got));
        if (!n) return std::nullopt;
        got += *n;
    }
    // Widening each high byte before the shift keeps a value of 128 or more in the top byte from
    // running into the sign bit of an int.
    base::Bytes b((std::size_t{len[0]} << 24) | (std::size_t{len[1]} << 16) |
                  (std::size_t{len[2]} << 8) | len[3]);
    got = 0;
    while (got < b.size()) {
        auto n = r.Read(std::span(b).subspan(got));
        // A stream that ends or times out inside a payload also gives nullopt, so a cut chunk is
        // never taken for a whole one.
        if (!n) return std::nullopt;
        got += *n;
    }
    return b;
}

class AudioStream : public ::testing::Test {
  protected:
    AudioStream() {
        EXPECT_TRUE(env.EnsureIdentity());
        // The host waits this long for the viewer's hello. It is kept short because the tests that
        // send none sit through it.
        audio.Times.Hello = 300ms;
        // A new capture for each stream, so the ramp starts at frame 0 every time.
        audio.Open = [] {
            return base::Result<std::unique_ptr<node::SoundCapture>>(
                std::make_unique<FakeCapture>());
        };
    }
    ~AudioStream() override {
        // Stop() must come first: it ends the streams still running, and Wait() would otherwise
        // block on them.
        audio.Stop();
        tasks.Wait();
    }
    // Streams over a fresh pair with relayed as given; the viewer's end.
    std::unique_ptr<base::TcpConn> start(bool relayed) {
        Pair p = loopback();
        // The task shares ownership of the connection and so keeps it alive after start() has
        // returned.
        std::shared_ptr<base::Conn> host = std::move(p.host);
        tasks.Go([this, host, relayed] {
            (void)audio.Shell().ServeSecure(*host, relayed);  // closes it
        });
        return std::move(p.viewer);
    }

    node::HostEnv env;
    node::Audio audio{env};
    node::TaskGroup tasks;
};

// A local viewer gets the full stereo PCM whatever it asks for. A relayed one gets mono, and ADPCM
// only if its list holds exactly "adpcm": another case or a trailing blank doesn't match, though
// the key itself may be in any case. A hello that is missing or isn't JSON means PCM, not a
// refusal. Payloads for 960 frames: 960 x 2 x 2 = 3840, 960 x 2 = 1920, and 4 + 960 / 2 = 484 for
// ADPCM.
TEST_F(AudioStream, PlanByPlaceAndHello) {
    const std::string full = R"({"rate":48000,"ch":2,"bits":16,"codec":"pcm","ping":true})";
    const std::string mono = R"({"rate":48000,"ch":1,"bits":16,"codec":"pcm","ping":true})";
    const std::string adpcm = R"({"rate":48000,"ch":1,"bits":16,"codec":"adpcm","ping":true})";
    struct Case {
        std::string name;
        bool relayed;
        // With nullopt nothing is sent, and the host must go on alone once the hello time is over.
        std::optional<std::string> hello;
        std::string header;
        std::size_t chunk;
    } cases[] = {
        {"local, adpcm asked", false, R"({"codecs":["adpcm"]})", full, 3840},
        {"local, no hello", false, std::nullopt, full, 3840},
        {"relayed, adpcm", true, R"({"codecs":["adpcm","pcm"]})", adpcm, 484},
        {"relayed, other case", true, R"({"codecs":["ADPCM"]})", mono, 1920},
        {"relayed, trailing blank", true, R"({"codecs":["adpcm "]})", mono, 1920},
        {"relayed, pcm only", true, R"({"Codecs":["pcm"]})", mono, 1920},
        {"relayed, keys in other case", true, R"( {"CODECS":["adpcm"]} )", adpcm, 484},
        {"relayed, not JSON", true, "adpcm", mono, 1920},
        {"relayed, no hello", true, std::nullopt, mono, 1920},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = start(c.relayed);
        if (c.hello) {
            ASSERT_TRUE(base::WriteText(*v, *c.hello + "\n"));
        }
        // A host that never answers fails the test after 10 s instead of hanging it.
        v->SetReadDeadline(base::After(10s));
        // The header and the chunks must go through the same reader, since it may already have
        // buffered sound that came right behind the header line.
        base::LineReader r(*v, 4096);
        auto line = r.ReadLine();
        ASSERT_TRUE(line);
        EXPECT_EQ(*line, c.header);
        auto first = chunk(r);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->size(), c.chunk);
        v->Close();
    }
}

TEST_F(AudioStream, LocalStreamCarriesTheCaptureUnchanged) {
    auto v = start(false);
    v->SetReadDeadline(base::After(10s));
    base::LineReader r(*v, 4096);
    ASSERT_TRUE(r.ReadLine());
    for (int i = 0; i < 3; ++i) {
        auto c = chunk(r);
        ASSERT_TRUE(c);
        // Read i of the capture starts at frame 960 x i, so equality here shows that the sound is
        // neither changed nor reordered and that nothing is lost from the start.
        EXPECT_EQ(*c, soundtest::Ramp(960, 2, 960 * i)) << i;
    }
}

// The viewer gets a sentence a user can act on, while the host's log keeps the raw error. The
// first case hides the known error as a cause under "x", so it must be found through the chain.
// The last is an error the service doesn't know, and its own message goes to the viewer.
TEST_F(AudioStream, RefusalsSayWhyAndClose) {
    struct Case {
        base::Error err;
        std::string text;
    } cases[] = {
        {base::Error("x").WithCause(node::ErrSoundNoPermissionForTests()),
         "на том компьютере не выдано разрешение «Запись экрана» — звук берётся через него"},
        {node::ErrSoundNoDisplayForTests(),
         "на том компьютере нет экрана: запись звука цепляется к нему и без него не поднимается"},
        {node::ErrSoundUnsupported(), "тот компьютер не умеет отдавать свой звук"},
        {base::Error("захват звука уже идёт"), "захват звука уже идёт"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        nodetest::LogCapture log;
        audio.Open = [err = c.err] {
            return base::Result<std::unique_ptr<node::SoundCapture>>(base::Fail(err));
        };
        auto v = start(true);
        ASSERT_TRUE(base::WriteText(*v, "{\"codecs\":[\"adpcm\",\"pcm\"]}\n"));
        v->SetReadDeadline(base::After(10s));
        base::LineReader r(*v, 4096);
        auto line = r.ReadLine();
        ASSERT_TRUE(line);
        // A refusal has the shape of a normal header with zeros for the format and an extra
        // "error" key, so the viewer reads it with the same code.
        EXPECT_EQ(*line, R"({"rate":0,"ch":0,"bits":0,"codec":"pcm","error":")" + c.text + "\"}");
        std::array<std::uint8_t, 1> b{};
        auto more = r.Read(b);
        ASSERT_FALSE(more);
        // A plain EOF is required. Closing a TCP socket with unread input can reset the connection
        // and lose the reply, so this also covers the host having read the hello before it closes.
        EXPECT_TRUE(base::Is(more.error(), base::kEOF)) << more.error().Message();
        EXPECT_TRUE(log.Has("Звук: захват недоступен (" + c.err.Message() + ")"));
    }
    // Without a capture at all, the host cannot give its sound.
    audio.Open = nullptr;
    auto v = start(false);
    v->SetReadDeadline(base::After(10s));
    base::LineReader r(*v, 4096);
    auto line = r.ReadLine();
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("тот компьютер не умеет отдавать свой звук"), std::string::npos);
}

TEST_F(AudioStream, SecondViewerIsRefusedWhileTheFirstListens) {
    std::atomic<bool> busy{false};
    audio.Open = [&busy]() -> base::Result<std::unique_ptr<node::SoundCapture>> {
        // The flag is never cleared: the first open takes the capture and any later one fails, as
        // with a device that is in use.
        if (busy.exchange(true)) return base::Fail("захват звука уже идёт");
        return std::make_unique<FakeCapture>();
    };
    auto first = start(false);
    first->SetReadDeadline(base::After(10s));
    base::LineReader r1(*first, 4096);
    ASSERT_TRUE(r1.ReadLine());
    // A chunk has arrived, so the first stream holds the capture before the second viewer
    // connects. Without this wait either of them could win.
    ASSERT_TRUE(chunk(r1));

    auto second = start(false);
    second->SetReadDeadline(base::After(10s));
    base::LineReader r2(*second, 4096);
    auto line = r2.ReadLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, R"({"rate":0,"ch":0,"bits":0,"codec":"pcm","error":"захват звука уже идёт"})");
    // The refusal must not disturb the first stream, which goes on delivering.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(chunk(r1)) << i;
}

// Runs ServeSecure on its own thread instead of through start(), because the test needs the host's
// view of the viewer's address and has to see the call return.
TEST_F(AudioStream, ViewerLeavingEndsTheStreamAndClosesTheCapture) {
    nodetest::LogCapture log;
    Pair p = loopback();
    std::shared_ptr<base::Conn> host = std::move(p.host);
    // Taken while the connection is open, for the log lines checked at the end.
    const std::string remote = host->RemoteAddr();
    std::atomic<bool> done{false};
    std::thread t([&] {
        (void)audio.Shell().ServeSecure(*host, false);
        done = true;
    });
    p.viewer->SetReadDeadline(base::After(10s));
    base::LineReader r(*p.viewer, 4096);
    ASSERT_TRUE(r.ReadLine());
    ASSERT_TRUE(chunk(r));
    p.viewer->Close();
    // Returns only if the host notices that the viewer has gone; nothing else here tells the
    // stream to stop.
    t.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(log.Has("Звук: " + remote + " отключился"));
    // 48000 x 2 channels x 2 bytes = 192000 bytes a second, and 192000 / 1024 = 187.5.
    EXPECT_TRUE(log.Has("Звук: " + remote + " слушает (48000 Гц, каналов 2, pcm, 187.5 КБ/с)"))
        << ::testing::PrintToString(log.Lines());
}

// The whole protocol through the listener and the real handshake, into the
// viewer's receiver.
TEST(AudioService, ReceiverHearsTheCaptureThroughTheHandshake) {
    node::HostEnv env;
    ASSERT_TRUE(env.EnsureIdentity());
    node::Audio audio(env);
    audio.Open = [] {
        return base::Result<std::unique_ptr<node::SoundCapture>>(std::make_unique<FakeCapture>());
    };
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln);
    // Read now, because the listener is moved into the serving thread next.
    const int port = (*ln)->Port();
    std::thread serve(
        [&audio, l = std::move(*ln)]() mutable { (void)audio.Shell().Serve(std::move(l)); });

    auto tcp = base::Dial("tcp4", "127.0.0.1:" + std::to_string(port), 5s);
    ASSERT_TRUE(tcp);
    auto sc = proto::ClientHandshakeVia(**tcp, "", "", false);
    ASSERT_TRUE(sc) << sc.error().Message();
    auto log = std::make_shared<soundtest::PlayLog>();
    // ReceiveAudio blocks until the stream ends, so it gets a thread of its own. Closing the TCP
    // connection below is what ends it.
    std::thread viewer([&] {
        (void)node::ReceiveAudio(
            **sc, [] { return 100; }, false, soundtest::Recorder(log));
    });
    // Five chunks are 100 ms of sound; the wait gives up after about 5 s.
    for (int i = 0; i < 500 && log->Played() < 5; ++i)
        std::this_thread::sleep_for(10ms);
    (*tcp)->Close();
    viewer.join();
    // Serve() runs until the service is stopped, so Stop() has to come before the join.
    audio.Stop();
    serve.join();
    std::lock_guard lock(log->mu);
    ASSERT_GE(log->played.size(), 5u);
    EXPECT_EQ(log->format, (node::AudioFormat{48000, 2, 16}));
    EXPECT_EQ(log->slots, 4);
    // The same ramp that the capture produced, from its first read on, must come out at the player
    // after the encrypted connection.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(log->played[i], soundtest::Ramp(960, 2, 960 * static_cast<int>(i))) << i;
    }
}

}  // namespace
