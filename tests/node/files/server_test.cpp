// The file service over loopback with the real handshake: every operation's
// answers, the edge cases of requests, uploads that break, and the log.
#include "node/files/server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/fd.h"
#include "base/json.h"
#include "base/scopeexit.h"
#include "node/files/filesclient.h"
#include "node/files/filesfix.h"
#include "node/files/localpaths.h"
#include "node/logcapture.h"

namespace {

using namespace std::chrono_literals;
using filestest::Exists;
using filestest::Mkdir;
using filestest::Put;
using filestest::Read;
using filestest::Req;
using filestest::WithPw;
using filestest::WithUDP;

class FilesServerTest : public ::testing::Test {
  protected:
    FilesServerTest() {
        Mkdir(H("dir"));
        Put(H("dir/b"), "bb");
        Put(H("dir/A"), "a");
        Mkdir(H("dir/z"));
        Mkdir(H("empty"));
        Put(H("file.txt"), "hello");
        Put(H("zero"), "");
        EXPECT_EQ(::symlink(H("nowhere").c_str(), H("dangling").c_str()), 0);
    }
    std::string H(const std::string& rel) const { return home / rel; }

    // One request, its first answer line (empty when none came).
    std::string Ask(const node::FileReq& r) {
        auto c = host.Dial();
        if (!c) return "";
        EXPECT_TRUE(c->Send(r));
        return c->Line().value_or("");
    }
    node::ListReply List(const std::string& path) {
        auto line = Ask(Req("list", path));
        auto r = node::DecodeListReply(line);
        EXPECT_TRUE(r) << line;
        return r.value_or(node::ListReply{});
    }

    testing_support::TempDir home;
    std::vector<node::FileEntry> roots = node::rootsFrom(home.path(), {});
    filestest::FilesHost host{roots};
};

std::vector<std::string> Names(const node::ListReply& r) {
    std::vector<std::string> out;
    if (r.Entries) {
        for (const auto& e : *r.Entries)
            out.push_back(e.Name + (e.Dir ? "/" : ""));
    }
    return out;
}

TEST_F(FilesServerTest, List) {
    const struct {
        std::string path;
        std::string wantPath, wantUp;
        bool null;
        std::vector<std::string> names;
        std::string error;  // a prefix
    } cases[] = {
        {"", "", "", false, {home.path() + "/", "//"}, ""},
        {H("dir"), H("dir"), home.path(), false, {"z/", "A", "b"}, ""},
        {node::CleanPath(H("dir")).replace(0, 1, "\\") + "\\",
         H("dir"),
         home.path(),
         false,
         {"z/", "A", "b"},
         ""},
        {H("empty"), H("empty"), home.path(), false, {}, ""},
        {H("missing"), H("missing"), home.path(), true, {}, "open " + H("missing") + ": "},
        {"rel/x", "rel/x", "rel", true, {}, "путь не полный: rel/x"},
        {"/", "/", "", false, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const node::ListReply r = List(c.path);
        EXPECT_EQ(r.Path, c.wantPath);
        EXPECT_EQ(r.Up, c.wantUp);
        EXPECT_EQ(!r.Entries, c.null);
        if (c.path != "/") {
            EXPECT_EQ(Names(r), c.names);
        }
        if (c.error.empty()) {
            EXPECT_EQ(r.Error, "");
        } else {
            EXPECT_TRUE(r.Error.starts_with(c.error)) << r.Error;
        }
    }
    // A dangling link is listed from its own status, as a non-folder.
    const node::ListReply top = List(home.path());
    ASSERT_TRUE(top.Entries);
    bool seen = false;
    for (const auto& e : *top.Entries) {
        if (e.Name == "dangling") {
            seen = true;
            EXPECT_FALSE(e.Dir);
        }
    }
    EXPECT_TRUE(seen);
    // The exact line of an empty folder: an empty list, not null.
    EXPECT_EQ(Ask(Req("list", H("empty"))),
              R"({"path":")" + H("empty") + R"(","up":")" + home.path() + R"(","entries":[]})");
}

TEST_F(FilesServerTest, ListNamesThatAreNotUTF8) {
    Put(H("empty/bad\xff.txt"), "x");
    const std::string line = Ask(Req("list", H("empty")));
    EXPECT_NE(line.find("bad\xEF\xBF\xBD.txt"), std::string::npos) << line;
    EXPECT_TRUE(base::ParseObject(line));
}

// Candidates nobody may be sent to (here: none left after the unusable
// ones are dropped) give no path: the answer offers none, and the content
// follows on the secure connection.
TEST_F(FilesServerTest, UdpIsIgnoredOnListAndAnsweredNullOnGet) {
    auto list = host.Dial();
    ASSERT_TRUE(list->Send(WithUDP(Req("list", H("empty")), {"1.2.3.4:5"})));
    EXPECT_TRUE(list->Line().value_or("").starts_with(R"({"path":)"));

    auto get = host.Dial();
    ASSERT_TRUE(get->Send(WithUDP(Req("get", H("file.txt")), {"0.0.0.0:5", "224.0.0.1:5"})));
    EXPECT_EQ(get->Line(), R"({"udp":null})");
    EXPECT_EQ(get->Line(), R"({"size":5})");
    EXPECT_EQ(get->Content(5), "hello");
}

TEST_F(FilesServerTest, Get) {
    ASSERT_EQ(::mkfifo(H("fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string line;  // the whole first line, or its start when prefix
        bool prefix;
        std::string content;
    } cases[] = {
        {H("file.txt"), R"({"size":5})", false, "hello"},
        {H("zero"), R"({"size":0})", false, ""},
        {H("dir"), R"({"error":"это папка или файл недоступен"})", false, ""},
        {H("fifo"), R"({"error":"это папка или файл недоступен"})", false, ""},
        {"/dev/zero", R"({"error":"это папка или файл недоступен"})", false, ""},
        {H("missing"), R"({"error":"open )" + H("missing") + ": ", true, ""},
        {"file.txt", R"({"error":"путь не полный: file.txt"})", false, ""},
        {"", R"({"error":"путь не полный: "})", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto call = host.Dial();
        ASSERT_TRUE(call->Send(Req("get", c.path)));
        const std::string line = call->Line().value_or("");
        if (c.prefix) {
            EXPECT_TRUE(line.starts_with(c.line)) << line;
        } else {
            EXPECT_EQ(line, c.line);
        }
        EXPECT_EQ(call->Content(c.content.size()), c.content);
        EXPECT_TRUE(call->Closed());
    }
}

TEST_F(FilesServerTest, Put) {
    nodetest::LogCapture log;
    Put(H("old.txt"), "old content");
    ASSERT_EQ(::chmod(H("old.txt").c_str(), 0640), 0);
    const std::string notAFile = R"({"error":"open )" + H("dir") + R"(: не обычный файл"})";
    const struct {
        std::string path;
        std::string sent;   // after the request line, at once
        std::string later;  // once the go-ahead came
        std::int64_t size;
        std::string goAhead, final;  // empty: none
        // The final answer came in the go-ahead's record: the whole
        // content was there with the request.
        bool together;
        std::optional<std::string> file;  // the file after, none: absent
    } cases[] = {
        {H("new/deeper/zero"), "", "", 0, R"({"size":0})", R"({"ok":true})", true, ""},
        {H("neg"), "", "", -1, "", "", false, std::nullopt},
        {H("early"), "abc", "", 3, R"({"size":0})", R"({"ok":true})", true, "abc"},
        {H("old.txt"), "new", "", 3, R"({"size":0})", R"({"ok":true})", true, "new"},
        // Larger than a first read of the usual size, still one record.
        {H("sixty"), std::string(60000, 's'), "", 60000, R"({"size":0})", R"({"ok":true})", true,
         std::string(60000, 's')},
        // A client that waits for the go-ahead before its content gets it
        // at once, alone; so does one whose content is still on its way.
        {H("waits"), "", "abc", 3, R"({"size":0})", R"({"ok":true})", false, "abc"},
        {H("partly"), "ab", "c", 3, R"({"size":0})", R"({"ok":true})", false, "abc"},
        // With the content there, what is in the way is the first answer;
        // a small file's place is made while its content travels, so then
        // it shows in the final answer.
        {H("dir"), "x", "", 1, notAFile, "", false, std::nullopt},
        {H("dir"), "", "x", 1, R"({"size":0})", notAFile, false, std::nullopt},
        {"rel", "x", "", 1, R"({"error":"путь не полный: rel"})", "", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.sent.substr(0, 8) + "|" + c.later);
        auto call = host.Dial();
        node::FileReq req = Req("put", c.path, c.size, "", false);
        ASSERT_TRUE(call->Send(node::EncodeFileReq(req) + c.sent));
        if (c.goAhead.empty()) {
            EXPECT_TRUE(call->Closed());
        } else {
            EXPECT_EQ(call->Line(), c.goAhead);
            EXPECT_EQ(call->Held(), c.together ? c.final + "\n" : "");
            if (!c.later.empty()) {
                ASSERT_TRUE(call->Send(c.later));
            }
            if (!c.final.empty()) {
                EXPECT_EQ(call->Line(), c.final);
            }
            EXPECT_TRUE(call->Closed());
        }
        if (!c.file) {
            if (c.path != H("dir")) {
                EXPECT_FALSE(Exists(c.path));
            }
        } else {
            EXPECT_EQ(Read(c.path), *c.file);
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat(H("old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_TRUE(log.Has("Файлы: принят " + H("early") + " (3 Б)"));
    // The folder in the way is in the log with its reason, whether the
    // content came with the request or after the go-ahead.
    const std::vector<std::string> refused = log.With("Файлы: приём " + H("dir") + " прерван на ");
    ASSERT_EQ(refused.size(), 2u);
    for (const std::string& line : refused)
        EXPECT_TRUE(line.ends_with(": open " + H("dir") + ": не обычный файл")) << line;
    EXPECT_TRUE(S_ISDIR([&] {
        struct stat d {};
        ::stat(H("dir").c_str(), &d);
        return d.st_mode;
    }()));
}

// The client goes away after half the content: an old file keeps its
// content, a new one is not left behind, and no temporary file remains.
TEST_F(FilesServerTest, BrokenUploadCostsNothing) {
    nodetest::LogCapture log;
    Put(H("empty/kept"), "old content");
    const std::string listing = filestest::Snapshot(H("empty"));
    for (const std::string& path : {H("empty/kept"), H("empty/fresh"), H("empty/a/b/fresh")}) {
        SCOPED_TRACE(path);
        auto call = host.Dial();
        ASSERT_TRUE(call->Send(node::EncodeFileReq(Req("put", path, 10))));
        EXPECT_EQ(call->Line(), R"({"size":0})");
        ASSERT_TRUE(call->Send("hello"));
        call->Close();
        // With the reason it answered, which no one reads now.
        ASSERT_TRUE(log.Wait("Файлы: приём " + path + " прерван на 5 Б: EOF"));
        EXPECT_EQ(filestest::Snapshot(H("empty")), listing);
    }
    EXPECT_EQ(Read(H("empty/kept")), "old content");
}

// Two uploads of one new name side by side: the one cut off half-way does
// not take the other's finished file with it.
TEST_F(FilesServerTest, ACutUploadLeavesTheOtherUploadsFile) {
    nodetest::LogCapture log;
    auto cut = host.Dial();
    ASSERT_TRUE(cut->Send(node::EncodeFileReq(Req("put", H("both"), 10)) + "hello"));
    EXPECT_EQ(cut->Line(), R"({"size":0})");
    auto whole = host.Dial();
    ASSERT_TRUE(whole->Send(node::EncodeFileReq(Req("put", H("both"), 3)) + "abc"));
    EXPECT_EQ(whole->Line(), R"({"size":0})");
    EXPECT_EQ(whole->Line(), R"({"ok":true})");
    cut->Close();
    ASSERT_TRUE(log.Wait("Файлы: приём " + H("both") + " прерван на "));
    EXPECT_EQ(Read(H("both")), "abc");
}

// A folder nothing can be made in (immutable, which binds root too): a
// small file has its go-ahead at once and its content is read, then the
// error is the final answer; a larger one is refused before any content.
// Nothing is left behind either way.
TEST_F(FilesServerTest, AFolderThatTakesNothing) {
    nodetest::LogCapture log;
    Mkdir(H("frozen"));
    base::Fd dir(::open(H("frozen").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir.valid());
    int flags = 0;
    if (::ioctl(dir.get(), FS_IOC_GETFLAGS, &flags) != 0 ||
        ::ioctl(dir.get(), FS_IOC_SETFLAGS, &(flags |= FS_IMMUTABLE_FL)) != 0) {
        GTEST_SKIP() << "no immutable folders here: " << std::strerror(errno);
    }
    base::ScopeExit thaw([&] {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(dir.get(), FS_IOC_SETFLAGS, &flags);
    });
    const std::int64_t large = 64 * 1024 + 1;
    for (const std::int64_t size : {std::int64_t{3}, large}) {
        SCOPED_TRACE(size);
        const std::string path = H("frozen/f" + std::to_string(size));
        auto call = host.Dial();
        ASSERT_TRUE(call->Send(node::EncodeFileReq(Req("put", path, size))));
        if (size == 3) {
            EXPECT_EQ(call->Line(), R"({"size":0})");
            ASSERT_TRUE(call->Send("abc"));
        }
        const std::string answer = call->Line().value_or("");
        EXPECT_TRUE(answer.starts_with(R"({"error":"open )" + path + ": ")) << answer;
        if (size == 3) {
            // Every byte came: the log says why it was not taken, as the
            // client was told.
            auto told = node::DecodeOpReply(answer);
            ASSERT_TRUE(told);
            EXPECT_TRUE(log.Wait("Файлы: приём " + path + " прерван на 3 Б: " + told->Error));
        }
        EXPECT_TRUE(call->Closed());
    }
    EXPECT_EQ(filestest::Snapshot(H("frozen")), "");
}

TEST_F(FilesServerTest, OperationsAnswer) {
    Mkdir(H("have"));
    const struct {
        node::FileReq req;
        std::string line;
    } cases[] = {
        {Req("mkdir", H("have")), R"({"ok":true})"},
        {Req("mkdir", H("have"), 0, "", true),
         R"({"error":"mkdir )" + H("have") + R"(: File exists","code":"exists"})"},
        {Req("mkdir", H("made"), 0, "", true), R"({"ok":true})"},
        {Req("mkdir", H("x/y/z")), R"({"ok":true})"},
        {Req("mkdir", H(std::string(256, 'n')), 0, "", true),
         R"({"error":"имя слишком длинное","code":"badname"})"},
        {Req("mkdir", H("x:y"), 0, "", true), R"({"ok":true})"},
        {Req("mkdir", "rel", 0, "", true), R"({"error":"путь не полный: rel","code":"badpath"})"},
        {Req("remove", ""), R"({"error":"это корень — его не трогаем","code":"root"})"},
        {Req("remove", node::CleanPath(home.path()) + "/"),
         R"({"error":"это корень — его не трогаем","code":"root"})"},
        {Req("remove", H("x")), R"({"ok":true})"},
        {Req("rename", H("file.txt"), 0, "file.txt", false),
         R"({"ok":true,"path":")" + H("file.txt") + R"("})"},
        {Req("rename", H("file.txt"), 0, "f2", false),
         R"({"ok":true,"path":")" + H("f2") + R"("})"},
        {Req("rename", H("f2"), 0, "zero", false),
         R"({"error":"rename )" + H("f2") + " " + H("zero") +
             R"(: file already exists","code":"exists"})"},
        {Req("rename", H("f2"), 0, "a:b.txt", false),
         R"({"ok":true,"path":")" + H("a:b.txt") + R"("})"},
        {Req("frob\"\n\\Ж", ""),
         R"({"error":"неизвестная операция \"frob\\\"\\n\\\\Ж\"","code":"unknown"})"},
        {Req("", ""), R"({"error":"неизвестная операция \"\"","code":"unknown"})"},
        {Req("clipimg", ""),
         R"({"size":0,"error":"картинки из буфера обмена этот компьютер пока не передаёт"})"},
        {Req("clipimgput", "", 5),
         R"({"size":0,"error":"картинки из буфера обмена этот компьютер пока не передаёт"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.req.Op + " " + c.req.Path);
        EXPECT_EQ(Ask(c.req), c.line);
    }
    EXPECT_TRUE(Exists(H("made")));
    EXPECT_TRUE(Exists(H("x:y")));
    EXPECT_TRUE(Exists(H("a:b.txt")));
    EXPECT_FALSE(Exists(H("x")));
    EXPECT_TRUE(Exists(H("have")));
}

// The home folder written in another letter case is still a root.
TEST(FilesServerRoots, RemoveHomeInOtherCase) {
    testing_support::TempDir tmp;
    const std::string home = tmp / "Home";
    Mkdir(home);
    filestest::FilesHost host(node::rootsFrom(home, {}));
    auto c = host.Dial();
    ASSERT_TRUE(c->Send(Req("remove", tmp / "HOME")));
    EXPECT_EQ(c->Line(), R"({"error":"это корень — его не трогаем","code":"root"})");
    EXPECT_TRUE(Exists(home));
}

// Requests that are not requests get no answer at all.
TEST_F(FilesServerTest, UnreadableRequestsCloseSilently) {
    host.files.Times.Request = 200ms;
    const std::string cases[] = {
        R"({"op":"list","path":")" + home.path() + R"("})",  // no newline: waits, then closes
        "not json\n",
        "[1,2]\n",
        R"({"op":"list","path":"/a\xff"})"
        "\n",
        R"({"op":"list","size":"big"})"
        "\n",
        R"({"op":"list","udp":"x"})"
        "\n",
        std::string(70 * 1024, ' ') + "{}\n",
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.substr(0, 40));
        auto c = host.Dial();
        ASSERT_TRUE(c->Send(bytes));
        EXPECT_TRUE(c->Closed());
    }
    // The service goes on serving.
    EXPECT_EQ(List(H("empty")).Error, "");
}

TEST_F(FilesServerTest, LogLines) {
    nodetest::LogCapture log;
    auto get = host.Dial();
    ASSERT_TRUE(get->Send(WithPw(Req("get", H("file.txt")), "secret-pw-value")));
    EXPECT_EQ(get->Line(), R"({"size":5})");
    EXPECT_EQ(get->Content(5), "hello");
    // Straight over TCP, then carried by the relay.
    ASSERT_TRUE(log.Wait("Файлы: отдан " + H("file.txt") + " (5 Б, по TCP)"));
    auto relayed = host.Plain(true);
    ASSERT_TRUE(relayed->Send(Req("get", H("zero"))));
    EXPECT_EQ(relayed->Line(), R"({"size":0})");
    ASSERT_TRUE(log.Wait("Файлы: отдан " + H("zero") + " (0 Б, через посредника)"));

    Mkdir(H("gone"));
    EXPECT_EQ(Ask(Req("remove", H("gone"))), R"({"ok":true})");
    EXPECT_EQ(Ask(Req("mkdir", H("m"), 0, "", true)), R"({"ok":true})");
    EXPECT_EQ(Ask(Req("rename", H("m"), 0, "n", false)).substr(0, 11), R"({"ok":true,)");
    EXPECT_EQ(Ask(Req("what", "")).substr(0, 9), R"({"error":)");
    EXPECT_TRUE(log.Contains("Файлы: удалён " + H("gone") + " ("));
    EXPECT_TRUE(log.Has("Файлы: создана папка " + H("m")));
    EXPECT_TRUE(log.Has("Файлы: переименован " + H("m") + " → " + H("n")));
    EXPECT_TRUE(log.Has("Файлы: неизвестная операция \"what\""));
    for (const std::string& l : log.Lines()) {
        EXPECT_EQ(l.find("secret-pw-value"), std::string::npos) << l;
    }
}

TEST_F(FilesServerTest, ClipboardHooks) {
    std::string seen;
    host.files.ClipImage = [&](node::ReplyWriter& w, base::Conn& c) {
        (void)w.Line(node::EncodeGetReply({3, false, ""}));
        (void)base::WriteText(c, "PNG");
    };
    host.files.ClipImagePut = [&](node::ReplyWriter& w, base::LineReader& r, std::int64_t size) {
        std::string buf(static_cast<std::size_t>(size), '\0');
        std::size_t got = 0;
        while (got < buf.size()) {
            auto n = r.Read({reinterpret_cast<std::uint8_t*>(buf.data()) + got, buf.size() - got});
            if (!n) break;
            got += *n;
        }
        seen = buf.substr(0, got);
        (void)w.Line(node::EncodeOpReply({true, "", "", ""}));
    };
    auto get = host.Dial();
    ASSERT_TRUE(get->Send(Req("clipimg", "")));
    EXPECT_EQ(get->Line(), R"({"size":3})");
    EXPECT_EQ(get->Content(3), "PNG");

    auto put = host.Dial();
    ASSERT_TRUE(put->Send(node::EncodeFileReq(Req("clipimgput", "", 4)) + "IMG!"));
    EXPECT_EQ(put->Line(), R"({"ok":true})");
    EXPECT_EQ(seen, "IMG!");
}

}  // namespace
