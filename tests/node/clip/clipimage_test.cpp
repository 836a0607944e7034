// Clipboard images through a real file service on loopback: the host's two
// hooks over a fake clipboard, the viewer's fetch and push.
#include <gtest/gtest.h>

#include "../files/filesclient.h"
#include "../files/sessionfix.h"
#include "imageboard.h"
#include "node/clip/clipimage.h"
#include "node/clip/transfer.h"
#include "node/clip/watch.h"
#include "node/logcapture.h"
#include "node/settings.h"
#include "support/tempdir.h"

namespace {

constexpr std::int64_t kMiB = 1048576;

std::string fp(const std::vector<std::uint8_t>& v) {
    return node::ClipFingerprint({reinterpret_cast<const char*>(v.data()), v.size()});
}

bool logged(const nodetest::LogCapture& log, const std::string& part) {
    for (const auto& l : log.Lines())
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// A host whose file service has the clipboard hooks over a fake board, and
// a viewer session dialling it; both sides read the image limit from
// settings files of their own.
class ClipImageTest : public ::testing::Test {
  protected:
    ClipImageTest() {
        host.env.Shared()->UseSettings(dir / "host.json");
        viewerEnv.Shared()->UseSettings(dir / "viewer.json");
        node::WireClipImage(host.files, board, memory);
        session.Dial = dialler.Link();
    }
    void Limits(std::int64_t hostMB, std::int64_t viewerMB) {
        for (auto [env, mb] : {std::pair{&host.env, hostMB}, std::pair{&viewerEnv, viewerMB}}) {
            node::Settings s = env->Shared()->Settings.Get();
            s.ClipImageMaxMB = mb;
            ASSERT_TRUE(env->Shared()->Settings.Save(s));
        }
    }

    testing_support::TempDir dir;
    std::shared_ptr<cliptest::ImageBoard> board = std::make_shared<cliptest::ImageBoard>();
    node::ClipMemory memory;  // before the host, whose hooks use it
    filestest::FilesHost host{{}};
    filestest::Dialler dialler{host.port};
    node::HostEnv viewerEnv;
    node::FilesClient session;
};

TEST_F(ClipImageTest, PushIsBoundBy24MiBOnBothSides) {
    nodetest::LogCapture log;
    const auto most = cliptest::PngLike(static_cast<std::size_t>(node::kClipImageMax), 3);
    const auto pushed = node::PushClipImage(session, most);
    ASSERT_TRUE(pushed) << pushed.error().Message();
    EXPECT_EQ(board->Held(), most);
    EXPECT_TRUE(memory.Placed.IsOurs(fp(most)));
    // The host logs once its answer is out: the line may come a moment later.
    EXPECT_TRUE(log.Wait("Буфер обмена: принята картинка"));

    // One byte more: the viewer refuses before dialling ...
    const int dials = dialler.dials.load();
    const auto over = node::PushClipImage(session, cliptest::PngLike(most.size() + 1));
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().Message().find("больше предельных"), std::string::npos);
    EXPECT_EQ(dialler.dials.load(), dials);
    EXPECT_FALSE(node::PushClipImage(session, {}));
    // ... and so does the host, before its go-ahead.
    auto call = host.Dial();
    ASSERT_TRUE(call);
    ASSERT_TRUE(call->Send(filestest::Req("clipimgput", "", node::kClipImageMax + 1)));
    EXPECT_EQ(call->Line(), R"({"size":0,"error":"картинка непомерна"})");
    EXPECT_EQ(board->Held(), most);
}

TEST_F(ClipImageTest, HostRefusesWhatIsNoPngOrArrivesCut) {
    const auto old = cliptest::PngLike(50, 1);
    board->Put(old);
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
    const auto bad = node::PushClipImage(session, jpeg);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), "картинку не разобрать: это не PNG");
    // Noted before the clipboard refused it.
    EXPECT_TRUE(memory.Placed.IsOurs(fp(jpeg)));
    EXPECT_EQ(board->Held(), old);

    // The viewer's sending side ends in the middle of the bytes: the host
    // answers the read error and leaves its clipboard alone.
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln);
    auto viewer = base::Dial("tcp4", (*ln)->Addr(), std::chrono::seconds(5));
    auto served = (*ln)->Accept();
    ASSERT_TRUE(viewer && served);
    std::thread serving([&] { (void)host.files.Shell().ServeSecure(**served, false); });
    base::LineReader in(**viewer, 4096);
    ASSERT_TRUE(
        base::WriteText(**viewer, node::EncodeFileReq(filestest::Req("clipimgput", "", 1000))));
    (*viewer)->SetReadDeadline(base::After(std::chrono::seconds(20)));
    EXPECT_EQ(in.ReadLine().value_or(""), R"({"size":0})");
    ASSERT_TRUE(base::WriteText(**viewer, std::string(400, 'x')));
    (*viewer)->CloseWriteForTests();
    const auto reply = in.ReadLine();
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find(R"({"error":)"), std::string::npos) << *reply;
    serving.join();
    EXPECT_EQ(board->Held(), old);

    // A closing answer without "ok" still counts as taken.
    filestest::Scripted peer({{R"({"size":0})"
                               "\n"
                               R"({})"
                               "\n"}});
    node::FilesClient quiet;
    quiet.Dial = peer.Link();
    EXPECT_TRUE(node::PushClipImage(quiet, cliptest::PngLike(5)));
}

TEST_F(ClipImageTest, FetchGivesTheImageOnlyWithinBothLimits) {
    nodetest::LogCapture log;
    // Nothing there, then this program's own promise: size 0, no image.
    EXPECT_TRUE(node::FetchClipImage(session, *viewerEnv.Shared()).empty());
    board->Put(cliptest::PngLike(100), true);
    EXPECT_TRUE(node::FetchClipImage(session, *viewerEnv.Shared()).empty());

    const auto img = cliptest::PngLike(3 * kMiB, 9);
    board->Put(img);
    EXPECT_EQ(node::FetchClipImage(session, *viewerEnv.Shared()), img);
    // The host logs once the image is out: the line may come a moment later.
    EXPECT_TRUE(log.Wait("Буфер обмена: отдана картинка"));

    // Limits of 30 MiB on both sides still bring nothing over 24 MiB.
    Limits(30, 30);
    board->Put(cliptest::PngLike(static_cast<std::size_t>(node::kClipImageMax) + 1));
    EXPECT_TRUE(node::FetchClipImage(session, *viewerEnv.Shared()).empty());
    EXPECT_TRUE(logged(log, "приехало не то, что обещали"));

    // The host's own limit: it gives nothing and says why.
    Limits(2, 0);
    board->Put(img);
    EXPECT_TRUE(node::FetchClipImage(session, *viewerEnv.Shared()).empty());
    EXPECT_TRUE(logged(log, "у нас не берите"));
    // Switched off on the viewer: nothing taken.
    Limits(0, -1);
    EXPECT_TRUE(node::FetchClipImage(session, *viewerEnv.Shared()).empty());
    EXPECT_TRUE(logged(log, "передача картинок выключена"));
    Limits(0, 0);
    EXPECT_EQ(node::FetchClipImage(session, *viewerEnv.Shared()), img);
}

TEST_F(ClipImageTest, FetchCutShortIsLoggedAndGivesNothing) {
    nodetest::LogCapture log;
    filestest::Scripted peer({{R"({"size":1000})"
                               "\n" +
                               std::string(10, 'x')}});
    node::FilesClient s;
    s.Dial = peer.Link();
    EXPECT_TRUE(node::FetchClipImage(s, *viewerEnv.Shared()).empty());
    EXPECT_TRUE(logged(log, "Буфер обмена: картинка приехала не целиком"));
}

TEST(ClipImage, HooksWithoutABoardRefuse) {
    node::ClipMemory memory;
    filestest::FilesHost host{{}};
    node::WireClipImage(host.files, nullptr, memory);
    auto call = host.Dial();
    ASSERT_TRUE(call);
    ASSERT_TRUE(call->Send(filestest::Req("clipimgput", "", 10)));
    EXPECT_EQ(call->Line(),
              R"({"size":0,"error":"картинки из буфера обмена этот компьютер пока не передаёт"})");
    auto get = host.Dial();
    ASSERT_TRUE(get);
    ASSERT_TRUE(get->Send(filestest::Req("clipimg")));
    EXPECT_EQ(get->Line(), R"({"size":0})");
}

}  // namespace
