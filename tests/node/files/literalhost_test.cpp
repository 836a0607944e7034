// Transfers against a host that does exactly what the file protocol says: it
// creates (or empties) a file when its "put" arrives and deletes it when the
// content ends early. A run stopped by a failure at its third file must leave
// every later file on the receiving side as it was, and the host must never
// have seen a later file's "put".
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/fd.h"
#include "node/clip/transfer.h"
#include "node/files/filesfix.h"
#include "node/files/localpaths.h"
#include "node/files/panel.h"
#include "node/files/panes.h"
#include "support/literalhost.h"

namespace {

using filestest::Mkdir;
using filestest::Put;
using Fault = testing_support::LiteralHost::Fault;

// Every folder ("/" at the end) and file below dir with its content.
using Tree = std::map<std::string, std::string>;
void walk(const std::string& dir, const std::string& rel, Tree& out) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    for (const std::string& n : names) {
        struct stat st {};
        if (::lstat((dir + "/" + n).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out[rel + n + "/"] = "";
            walk(dir + "/" + n, rel + n + "/", out);
        } else {
            out[rel + n] = filestest::Read(dir + "/" + n);
        }
    }
}
Tree TreeOf(const std::string& dir) {
    Tree t;
    walk(dir, "", t);
    return t;
}

void Make(const std::string& root, const Tree& tree) {
    for (const auto& [rel, content] : tree) {
        if (rel.ends_with("/")) {
            Mkdir(root + "/" + rel);
        } else {
            Put(root + "/" + rel, content);
        }
    }
}

// The later files: new there, there with other content, an empty one among
// them, or in a folder of their own.
enum class Later { New, Existing, Empty, Nested };

struct Trees {
    Tree sent;          // the tree t on the sending side
    Tree there;         // the receiving side before the run
    Tree arrived;       // what the run adds there before it stops
    std::string third;  // the failing file below the root
};

Trees TreesFor(Later later) {
    const std::string early = later == Later::Nested ? "t/a/" : "t/";
    const std::string late = later == Later::Nested ? "t/b/" : "t/";
    Trees t;
    t.sent = {{"t/", ""},
              {early + "f1", "one"},
              {early + "f2", "two"},
              {early + "f3", std::string(40000, '3')},
              {late + "f4", later == Later::Empty ? "" : "four"},
              {late + "f5", "five"}};
    if (later == Later::Nested) {
        t.sent["t/a/"] = "";
        t.sent["t/b/"] = "";
    }
    if (later != Later::New) {
        t.there = {{"t/", ""}, {late + "f4", "old four"}, {late + "f5", "old five"}};
        if (later == Later::Nested) t.there["t/b/"] = "";
    }
    t.arrived = {{"t/", ""}, {early + "f1", "one"}, {early + "f2", "two"}};
    if (later == Later::Nested) {
        t.arrived["t/a/"] = "";
        t.arrived["t/b/"] = "";
    }
    t.third = early + "f3";
    return t;
}

class LiteralHostTest : public ::testing::Test {
  protected:
    void Show(bool remote, const std::string& path) {
        node::Pane p;
        p.Path = path;
        panel.setPane(remote, p, 0, "");
    }

    testing_support::TempDir here;
    testing_support::TempDir there;
    node::FilesPanel panel;
    node::FilesPanes panes{panel};
};

TEST_F(LiteralHostTest, AFailureAtTheThirdLeavesLaterFilesAsTheyWere) {
    struct FaultCase {
        Fault fault;
        const char* name;
    };
    const std::vector<FaultCase> faults = {{Fault::AfterContent, "fails after its content"},
                                           {Fault::Refuse, "refused"},
                                           {Fault::Cut, "connection cut in its content"}};
    const std::vector<std::pair<Later, const char*>> kinds = {{Later::New, "later files new"},
                                                              {Later::Existing, "existing"},
                                                              {Later::Empty, "an empty one"},
                                                              {Later::Nested, "nested"}};
    int run = 0;
    for (const bool upload : {true, false}) {
        for (const auto& [fault, faultName] : faults) {
            for (const auto& [later, laterName] : kinds) {
                SCOPED_TRACE(std::string(upload ? "upload, " : "download, ") + faultName + ", " +
                             laterName);
                const Trees t = TreesFor(later);
                // Each run in folders of its own on both sides.
                const std::string side = std::to_string(run++);
                const std::string src = (upload ? here : there) / side;
                const std::string dst = (upload ? there : here) / side;
                Mkdir(src);
                Mkdir(dst);
                Make(src, t.sent);
                Make(dst, t.there);
                testing_support::LiteralHost host(there.path());
                host.FailOn(side + "/" + t.third, fault);
                panes.Client.Dial = host.Dial();
                panes.LocalRoots = [this] { return node::rootsFrom(here.path(), {}); };
                Show(!upload, src);
                Show(upload, dst);
                if (upload) {
                    panes.UploadPaths({src + "/t"}, "отправляем");
                } else {
                    panes.Download({{"t", true, 0}});
                }
                panes.Wait();

                Tree want = t.there;
                want.insert(t.arrived.begin(), t.arrived.end());
                EXPECT_EQ(TreeOf(dst), want);
                EXPECT_EQ(TreeOf(src), t.sent);
                const std::string note = panel.Note();
                const std::string broke = "прервалось на f3: ";
                EXPECT_TRUE(note.starts_with(broke)) << note;
                if (fault == Fault::Refuse) {
                    EXPECT_EQ(note, broke + testing_support::LiteralHost::kDenied);
                } else if (fault == Fault::AfterContent && upload) {
                    EXPECT_EQ(note, broke + testing_support::LiteralHost::kFullDisk);
                }
                EXPECT_FALSE(panel.Busy());

                // The host saw no later file's request, before the failure or
                // after: its whole view of the run, in order, but for the
                // listings.
                const std::vector<std::string> log = host.Log();
                std::vector<std::string> seen;
                std::ranges::copy_if(log, std::back_inserter(seen),
                                     [](const std::string& l) { return !l.starts_with("list "); });
                const std::string e = side + "/" + t.third.substr(0, t.third.size() - 2);
                std::vector<std::string> order;
                if (upload) {
                    order.push_back("mkdir " + side + "/t");
                    if (later == Later::Nested) {
                        order.push_back("mkdir " + side + "/t/a");
                        order.push_back("mkdir " + side + "/t/b");
                    }
                }
                for (const char* f : {"f1", "f2", "f3"})
                    order.push_back((upload ? "put " : "get ") + e + f);
                order.push_back("failed " + e + "f3");
                if (upload && fault != Fault::Refuse) order.push_back("deleted " + e + "f3");
                EXPECT_EQ(seen, order);
            }
        }
    }
}

// Tells when a file is next opened (by anyone).
class OpenWatch {
  public:
    explicit OpenWatch(const std::string& path) : fd_(::inotify_init1(IN_CLOEXEC)) {
        EXPECT_GE(::inotify_add_watch(fd_.get(), path.c_str(), IN_OPEN), 0);
    }
    // Whether it was opened, waiting for it at most wait.
    bool Wait(std::chrono::milliseconds wait) {
        pollfd p{fd_.get(), POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
    }

  private:
    base::Fd fd_;
};

// A file changed on the sending side while the run waits, before the file's
// turn: while the answer to the file before it is awaited (the run reads a
// file ahead then), or while the folders are made. Whatever the change, the
// file goes out as it is at its turn.
TEST_F(LiteralHostTest, AFileGoesOutAsItIsAtItsTurn) {
    const std::string large(100000, 'L');
    struct Change {
        const char* name;
        std::string before;
        std::string after;
        bool renamed;  // a new file renamed over it, else rewritten in place
    };
    const std::vector<Change> changes = {
        {"rewritten, same size", "before", "after!", false},
        {"replaced by rename", "before", "the other file", true},
        {"grown", "small", large, false},
        {"shrunk", large, std::string(32, 's'), false},
    };
    int run = 0;
    for (const bool whileFolders : {false, true}) {
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(whileFolders ? "while the folders are made, "
                                                  : "while the answer before is awaited, ") +
                         c.name);
            const std::string side = "turn" + std::to_string(run++);
            const std::string src = here / side;
            const std::string dst = there / side;
            // The changed file is the first when the folders are made, else
            // the one after a small one.
            const std::string changed = whileFolders ? "t/f1" : "t/f2";
            Tree sent = {{"t/", ""}, {"t/f1", "one"}, {"t/f2", "two"}};
            sent[changed] = c.before;
            Mkdir(src);
            Mkdir(dst);
            Make(src, sent);
            const std::string file = src + "/" + changed;
            filestest::WaitPastChange(file);

            testing_support::LiteralHost host(there.path());
            OpenWatch opened(file);
            bool readAhead = false;
            host.Hold(side + (whileFolders ? "/t" : "/t/f1"), [&] {
                if (!whileFolders) readAhead = opened.Wait(std::chrono::seconds(30));
                if (c.renamed) {
                    Put(file + ".new", c.after);
                    ASSERT_EQ(std::rename((file + ".new").c_str(), file.c_str()), 0);
                } else {
                    Put(file, c.after);
                }
            });
            panes.Client.Dial = host.Dial();
            // Trust a look at a file as soon as the clock has moved past its
            // change, so that what the run read ahead is checked, not just
            // read again.
            panes.Client.Limits.Settle = {};
            Show(false, src);
            Show(true, dst);
            panes.UploadPaths({src + "/t"}, "отправляем");
            panes.Wait();

            sent[changed] = c.after;
            EXPECT_EQ(TreeOf(dst), sent);
            EXPECT_TRUE(panel.Note().starts_with("отправлено ")) << panel.Note();
            // The file was read ahead before it changed, and that read was
            // not what went.
            if (!whileFolders) {
                EXPECT_TRUE(readAhead);
            }
        }
    }
}

// Files copied here and pasted there go one at a time: a refused third file
// stops the paste before any later file is asked for.
TEST_F(LiteralHostTest, ClipboardOfferStopsAtTheRefusal) {
    const Trees t = TreesFor(Later::Existing);
    Make(here.path(), t.sent);
    Mkdir(there / "drop");
    Mkdir(there / "drop/0");
    Make(there / "drop/0", t.there);
    const Tree before = TreeOf(there.path());
    testing_support::LiteralHost host(there.path());
    host.FailOn("drop/0/t/f3", Fault::Refuse);
    node::FilesClient files;
    files.Dial = host.Dial();
    node::StateMsg need;
    need.To = there / "drop";
    need.I = {0};
    const base::Status st = node::UploadClipOffer(files, {here / "t"}, need);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), std::string("f3: ") + testing_support::LiteralHost::kDenied);
    Tree want = before;
    want["drop/0/t/f1"] = "one";
    want["drop/0/t/f2"] = "two";
    EXPECT_EQ(TreeOf(there.path()), want);
    EXPECT_EQ(host.Log(),
              (std::vector<std::string>{"mkdir drop/0/t", "put drop/0/t/f1", "put drop/0/t/f2",
                                        "put drop/0/t/f3", "failed drop/0/t/f3"}));
}

// A host that fails while a small file's content is still on its way (its
// disk full half-way, on small socket buffers): the one write of request and
// content breaks behind the host's go-ahead, and the host's reason, on the
// line after that go-ahead, is what the upload fails with.
TEST_F(LiteralHostTest, ASmallFileFailsWithTheHostsReason) {
    const std::string content(60000, 's');
    Put(here / "f", content);
    testing_support::LiteralHost host(there.path());
    host.SmallBuffers();
    host.FailOn("f", Fault::MidContent);
    node::FilesClient files;
    files.Dial = host.Dial();
    const node::XferResult r = files.Send(here / "f", there / "f", nullptr);
    ASSERT_FALSE(r.Err);
    EXPECT_EQ(r.Err.error().Message(), testing_support::LiteralHost::kFullDisk);
    EXPECT_EQ(TreeOf(there.path()), Tree{});
    EXPECT_EQ(host.Log(), (std::vector<std::string>{"put f", "failed f", "deleted f"}));
}

}  // namespace
