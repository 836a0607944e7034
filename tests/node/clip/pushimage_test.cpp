// The viewer's "Send image" and its image promises against the local image
// limit: every outcome short of a transfer, over a fake clipboard and a
// fake link to the host.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "node/clip/viewerside.h"
#include "node/files/client.h"
#include "node/logcapture.h"
#include "node/settings.h"
#include "support/tempdir.h"

namespace {

constexpr std::int64_t kMiB = 1048576;

// A clipboard whose image state the test sets outright.
class PushBoard final : public node::Board {
  public:
    bool ours = false;
    bool has = false;
    std::vector<std::uint8_t> image;  // what Image reads
    std::mutex mu;
    std::vector<std::int64_t> promised;  // sizes of the image promises made

    std::vector<std::string> Files() override { return {}; }
    bool HasImage() override { return has; }
    std::vector<std::uint8_t> Image() override { return image; }
    bool IsOurPromise() override { return ours; }
    bool PromiseFiles(const std::vector<node::Promised>&, node::FileFetch) override {
        return false;
    }
    bool PromiseImage(std::int64_t size, node::ImageFetch) override {
        std::lock_guard lock(mu);
        promised.push_back(size);
        return true;
    }
    std::uint64_t Seq() override { return 1; }
    bool SetImage(const std::vector<std::uint8_t>&) override { return false; }
    bool SetText(std::string_view) override { return false; }
    std::optional<std::string> Text() override { return std::nullopt; }
};

class PushImage : public ::testing::Test {
  protected:
    PushImage() { env.UseSettings(dir / "settings.json"); }

    void LimitMB(std::int64_t mb) {
        node::Settings s = env.Settings.Get();
        s.ClipImageMaxMB = mb;
        ASSERT_TRUE(env.Settings.Save(s));
    }

    // A link to the host that cannot be dialled, counting the attempts.
    node::FilesSource Link() {
        return [this] {
            auto s = std::make_shared<node::FilesClient>();
            s->Dial = [this]() -> base::Result<std::unique_ptr<base::Conn>> {
                ++dials;
                return base::Fail("связь оборвалась");
            };
            return s;
        };
    }

    testing_support::TempDir dir;
    node::SharedEnv env;
    std::atomic<int> dials{0};
};

TEST_F(PushImage, OutcomesShortOfTheHostsClipboard) {
    using Outcome = node::ClipPush::Outcome;
    const std::vector<std::uint8_t> png(1000, 7);
    struct Case {
        const char* what;
        bool board = true;  // a clipboard here
        bool ours = false;  // it holds our own promise
        bool has = true;    // it offers an image
        std::vector<std::uint8_t> image;
        std::int64_t limitMB = 1;  // in the settings (negative: image exchange off)
        bool link = true;          // a file session to the host
        Outcome want;
        std::int64_t size = 0;
        std::int64_t limit = 0;
        bool dialled = false;
    } cases[] = {
        {"no clipboard", false, false, true, png, 1, true, Outcome::NoBoard},
        {"our own promise", true, true, true, png, 1, true, Outcome::Ours},
        {"no image", true, false, false, {}, 1, true, Outcome::Empty},
        {"an image that does not read", true, false, true, {}, 1, true, Outcome::Unreadable},
        {"over the limit", true, false, true, std::vector<std::uint8_t>(kMiB + 1, 7), 1, true,
         Outcome::TooBig, kMiB + 1, kMiB},
        {"image exchange off here", true, false, true, png, -1, true, Outcome::TooBig, 1000, 0},
        {"no link to the host", true, false, true, png, 1, false, Outcome::NoLink, 1000},
        {"the transfer fails", true, false, true, png, 1, true, Outcome::Refused, 1000, kMiB, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LimitMB(c.limitMB);
        auto board = std::make_shared<PushBoard>();
        board->ours = c.ours;
        board->has = c.has;
        board->image = c.image;
        dials = 0;
        node::FilesSource link =
            c.link ? Link() : [] { return std::shared_ptr<node::FilesClient>(); };
        node::ViewerClip clip([](const node::CmdRecord&) {}, link,
                              c.board ? board : std::shared_ptr<PushBoard>(), &env);
        const node::ClipPush got = clip.PushImage();
        EXPECT_EQ(got.What, c.want);
        EXPECT_EQ(got.Size, c.size);
        if (c.want == Outcome::TooBig) {
            EXPECT_EQ(got.Limit, c.limit);
        }
        EXPECT_EQ(dials.load() > 0, c.dialled);
        if (c.want == Outcome::Refused) {
            EXPECT_NE(got.Error.find("связь оборвалась"), std::string::npos) << got.Error;
        } else {
            EXPECT_EQ(got.Error, "");
        }
    }
}

// The host's image is promised here only within the local limit; one over
// it leaves the clipboard alone and says why in the log.
TEST_F(PushImage, ImagePromisesKeepTheLimit) {
    LimitMB(1);
    nodetest::LogCapture log;
    auto board = std::make_shared<PushBoard>();
    node::ViewerClip clip([](const node::CmdRecord&) {}, Link(), board, &env);
    node::Notice n;
    n.T = "clipimg";
    n.N = kMiB + 1;
    clip.Notice(n);
    clip.Wait();
    EXPECT_EQ(board->promised, std::vector<std::int64_t>{});
    EXPECT_TRUE(log.Contains("больше разрешённых")) << testing::PrintToString(log.Lines());
    n.N = kMiB;
    clip.Notice(n);
    clip.Wait();
    EXPECT_EQ(board->promised, std::vector<std::int64_t>{kMiB});
    EXPECT_EQ(dials.load(), 0) << "nothing travels before a paste";
}

}  // namespace
