// The file protocol's records byte for byte, and reading them back.
#include "node/files/proto.h"

#include <gtest/gtest.h>

#include "node/files/errors.h"

namespace {

// Each encoder writes one line of JSON ending in a newline, with its keys in a fixed order. In a
// request op, path, size and pw are written even when empty, while udp, name and new appear only
// when set. A list reply without entries says null, and an empty OpReply is just "{}".
TEST(FilesProto, EncodedLines) {
    const struct {
        std::string got, want;
    } cases[] = {
        {node::EncodeFileReq({"list", "", 0, "", {}, "", false}),
         R"({"op":"list","path":"","size":0,"pw":""})"
         "\n"},
        {node::EncodeFileReq({"put", "C:\\a<b>", -1, "p", {"1.2.3.4:5"}, "n", true}),
         R"({"op":"put","path":"C:\\a\u003cb\u003e","size":-1,"pw":"p","udp":["1.2.3.4:5"],"name":"n","new":true})"
         "\n"},
        {node::EncodeListReply({}), R"({"path":"","up":"","entries":null})"
                                    "\n"},
        {node::EncodeListReply(
             {"/a", "/", std::vector<node::FileEntry>{{"z", true, 4096}, {"Ж & b", false, 0}}, ""}),
         R"({"path":"/a","up":"/","entries":[{"name":"z","dir":true,"size":4096},{"name":"Ж \u0026 b","dir":false,"size":0}]})"
         "\n"},
        {node::EncodeListReply({"/x", "/", std::nullopt, "нет"}),
         R"({"path":"/x","up":"/","entries":null,"error":"нет"})"
         "\n"},
        {node::EncodeGetReply({}), "{\"size\":0}\n"},
        {node::EncodeGetReply({9, true, "e"}), R"({"size":9,"direct":true,"error":"e"})"
                                               "\n"},
        {node::EncodeOpReply({}), "{}\n"},
        {node::EncodeOpReply({true, "/p", "", ""}), R"({"ok":true,"path":"/p"})"
                                                    "\n"},
        {node::EncodeOpReply({false, "", "e", "root"}), R"({"error":"e","code":"root"})"
                                                        "\n"},
        {node::EncodeErrorLine("x\"y"), R"({"error":"x\"y"})"
                                        "\n"},
        {node::EncodeListReply({"/", "", std::vector<node::FileEntry>{{"a\xff", false, 1}}, ""}),
         "{\"path\":\"/"
         "\",\"up\":\"\",\"entries\":[{\"name\":\"a\xEF\xBF\xBD\",\"dir\":false,\"size\":1}]}\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(FilesProto, Decoding) {
    // Keys match in any letter case ("PATH" fills Path), unknown keys are skipped, and a null list
    // reads as an empty one.
    auto req = node::DecodeFileReq(R"({"op":"get","PATH":"/a","size":3,"extra":[1],"udp":null})");
    ASSERT_TRUE(req);
    EXPECT_EQ(*req, (node::FileReq{"get", "/a", 3, "", {}, "", false}));
    // A value of the wrong type fails the whole record: 1.5 is not rounded and "1" is not read as
    // a number. Broken UTF-8 is refused here, though the encoders replace it.
    for (const char* bad :
         {"", "[]", "null", R"({"op":1})", R"({"size":"1"})", R"({"size":1.5})", R"({"new":"yes"})",
          R"({"udp":"a"})", R"({"udp":[1]})", "{\"op\":\"a\xff\"}"}) {
        EXPECT_FALSE(node::DecodeFileReq(bad)) << bad;
    }
    // An error object reads as a GetReply of size 0 with the error.
    auto get = node::DecodeGetReply(R"({"error":"нет"})");
    ASSERT_TRUE(get);
    EXPECT_EQ(*get, (node::GetReply{0, false, "нет"}));

    const node::ListReply list{"/a", "/", std::vector<node::FileEntry>{{"x", true, 1}}, ""};
    std::string line = node::EncodeListReply(list);
    // The decoder is given the line without the newline that the encoder adds.
    line.pop_back();
    EXPECT_EQ(node::DecodeListReply(line), list);
    auto nullList = node::DecodeListReply(R"({"path":"/m","up":"/","entries":null,"error":"e"})");
    ASSERT_TRUE(nullList);
    // null reads as no list at all, which is kept apart from an empty one.
    EXPECT_FALSE(nullList->Entries);
    EXPECT_FALSE(node::DecodeListReply(R"({"entries":[1]})"));

    auto op = node::DecodeOpReply(R"({"ok":true,"path":"/b"})");
    ASSERT_TRUE(op);
    EXPECT_TRUE(op->Ok);
    EXPECT_EQ(op->Path, "/b");
}

// A success carries the path and nothing else. A failure drops the path and carries the error's
// text, with a code if one can be found in the error.
TEST(FilesProto, OpReplyOfOutcome) {
    EXPECT_EQ(node::opReply({}, "/p"), (node::OpReply{true, "/p", "", ""}));
    const base::Status failed = base::Fail(node::OpError("root", "это корень — его не трогаем"));
    EXPECT_EQ(
        node::opReply(failed, "/p"),
        (node::OpReply{
            .Ok = false, .Path = "", .Error = "это корень — его не трогаем", .Code = "root"}));
    // An error with no code still gives its text, and the code stays empty.
    const base::Status plain = base::Fail(base::Error("сбой"));
    EXPECT_EQ(node::opReply(plain, ""), (node::OpReply{false, "", "сбой", ""}));
}

}  // namespace
