/*
 * Pins down the text format of the command channel, the splitting of its byte stream into lines,
 * and the time allowed for writing a line. Host messages are encoded, compared byte for byte and
 * decoded again, while viewer commands are only decoded. The message tests walk tables whose
 * expected values come from make(), and the line tests run text through readAll(), which collects
 * lines until the reader reports an error. The tests share no mutable state, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include "node/cmd/cmdfakes.h"
#include "node/cmd/proto.h"

namespace {

using node::Cmd;
using node::StateMsg;

// Builds a value from its type name and a few field settings.
template <typename T, typename F>
T make(std::string t, F&& set) {
    // Fields that set does not touch keep the type's defaults. The tables depend on this, both for
    // what an unset field encodes to and for what an absent one decodes to.
    T v;
    v.T = std::move(t);
    set(v);
    return v;
}

TEST(CmdProto, HostLinesAreByteExact) {
    struct Case {
        StateMsg m;
        std::string want;
    } cases[] = {
        {make<StateMsg>("state",
                        [](StateMsg& m) {
                            m.V = 35;
                            m.M = true;
                            m.Name = "Mac";
                            m.Num = 123456789;
                            m.ClipIn = true;
                        }),
         R"({"t":"state","v":35,"m":true,"name":"Mac","num":123456789,"clipin":true})"},
        {make<StateMsg>("state", [](StateMsg&) {}), R"({"t":"state","v":0})"},
        {make<StateMsg>("power",
                        [](StateMsg& m) {
                            m.What = "restart";
                            m.By = "remote";
                        }),
         R"({"t":"power","v":0,"what":"restart","by":"remote"})"},
        {make<StateMsg>("cursor",
                        [](StateMsg& m) {
                            m.Blocked = true;
                            m.CX = 640;
                            m.CY = 400;
                        }),
         R"({"t":"cursor","v":0,"blocked":true,"cx":640,"cy":400})"},
        {make<StateMsg>("error", [](StateMsg& m) { m.Error = "a<b & \"c\""; }),
         R"({"t":"error","v":0,"error":"a\u003cb \u0026 \"c\""})"},
        {make<StateMsg>("clipfiles",
                        [](StateMsg& m) {
                            // A size of 0 is still written as "s":0, but a false last field leaves
                            // out "d". The next entry shows the opposite case, with "d":true
                            // present.
                            m.F.push_back({"/h/a.txt", "a.txt", 0, false});
                            m.F.push_back({"/h/d", "d", 7, true});
                        }),
         R"({"t":"clipfiles","v":0,"f":[{"p":"/h/a.txt","n":"a.txt","s":0},{"p":"/h/d","n":"d","s":7,"d":true}]})"},
        {make<StateMsg>("clipneed",
                        [](StateMsg& m) {
                            m.O = "0123456789abcdef";
                            m.To = "/tmp/x";
                            // Index 0 is a real entry and must survive in the list.
                            m.I = {0, 1};
                        }),
         R"({"t":"clipneed","v":0,"o":"0123456789abcdef","to":"/tmp/x","i":[0,1]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        // The encoder adds the newline that ends a line. The decoder below gets the text without
        // it, which is how the line reader hands lines over.
        EXPECT_EQ(node::EncodeStateMsg(c.m), c.want + "\n");
        auto back = node::DecodeStateMsg(c.want);
        ASSERT_TRUE(back);
        // Decoding back catches a field that is written correctly but ignored or misread on the
        // way in.
        EXPECT_EQ(*back, c.m);
    }
}

// Lines of any viewer, as the host reads them.
TEST(CmdProto, ViewerLinesRead) {
    struct Case {
        Cmd c;
        std::string want;
    } cases[] = {
        {make<Cmd>("moveto",
                   [](Cmd& c) {
                       // Both fractions are exact in binary, so comparing the doubles with == is
                       // sound.
                       c.FX = 0.5;
                       c.FY = 0.25;
                       c.Mon = 1;
                   }),
         R"({"t":"moveto","fx":0.5,"fy":0.25,"mon":1})"},
        {make<Cmd>("moveto", [](Cmd&) {}), R"({"t":"moveto"})"},
        {make<Cmd>("moveto",
                   [](Cmd& c) {
                       // A number field must accept exponent form and a whole number alike. The
                       // comparison is exact, so 1e-7 has to parse to the same double the compiler
                       // produces.
                       c.FX = 1e-7;
                       c.FY = 1;
                   }),
         R"({"t":"moveto","fx":1e-7,"fy":1})"},
        {make<Cmd>("key", [](Cmd& c) { c.K = "enter"; }), R"({"t":"key","k":"enter"})"},
        {make<Cmd>("clipdone", [](Cmd& c) { c.O = "0123456789abcdef"; }),
         R"({"t":"clipdone","o":"0123456789abcdef"})"},
        {make<Cmd>("move",
                   [](Cmd& c) {
                       c.X = -5;
                       c.Y = 7;
                   }),
         R"({"t":"move","x":-5,"y":7})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        auto back = node::DecodeCmd(c.want);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.c);
    }
}

// Accepted input: member names in either case (the value "Move" keeps its own), unknown members,
// and null, which leaves the default. Rejected: wrong types, fractions for integers, anything but
// an object at the top level, and text after the object. 9007199254740993 is 2^53 + 1, which a
// double cannot hold, so "v" must be parsed as an integer.
TEST(CmdProto, DecodingCommands) {
    auto none = [](Cmd&) {};
    struct Case {
        std::string line;
        bool ok;
        Cmd want;
    } cases[] = {
        {"{}", true, make<Cmd>("", none)},
        {R"({"T":"Move","X":3})", true, make<Cmd>("Move", [](Cmd& c) { c.X = 3; })},
        {R"({"t":"move","x":2147483647,"y":-2147483648})", true,
         make<Cmd>("move",
                   [](Cmd& c) {
                       c.X = 2147483647;
                       // Written as a subtraction because 2147483648 does not fit an int, so the
                       // plain literal would have a wider type. These two values are the ends of
                       // the range; 4294967296 further down must be refused, not wrapped to 0.
                       c.Y = -2147483647 - 1;
                   })},
        {R"({"t":"vol","v":9007199254740993,"extra":[1,{"a":2}]})", true,
         make<Cmd>("vol", [](Cmd& c) { c.V = 9007199254740993; })},
        {R"({"t":"blank","on":true,"udp":["a","b"]})", true,
         make<Cmd>("blank",
                   [](Cmd& c) {
                       c.On = true;
                       c.UDP = {"a", "b"};
                   })},
        {R"({"t":"clipfiles","o":"x","f":[{"n":"a","s":5,"d":true}]})", true,
         make<Cmd>("clipfiles",
                   [](Cmd& c) {
                       c.O = "x";
                       // The line has no "p", so the first field stays empty.
                       c.F.push_back({"", "a", 5, true});
                   })},
        {R"({"t":"x","k":null})", true, make<Cmd>("x", none)},
        {R"({"t":"move","x":"5"})", false, {}},
        {R"({"t":"move","x":4294967296})", false, {}},
        {R"({"t":"move","x":1.5})", false, {}},
        {R"({"t":"blank","on":1})", false, {}},
        {R"({"t":"moveto","fx":"half"})", false, {}},
        {R"({"t":5})", false, {}},
        {R"({"t":"clipfiles","f":[{"s":"big"}]})", false, {}},
        {R"([1,2])", false, {}},
        {R"("state")", false, {}},
        {"null", false, {}},
        {"not json", false, {}},
        {R"({"t":"key"} x)", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto got = node::DecodeCmd(c.line);
        // An assertion that stops the test, because reading *got below needs a value. Rows with ok
        // false never use want.
        ASSERT_EQ(got.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*got, c.want);
        }
    }
}

// Returns the lines read before the first error and stores that error in *err. The end of the data
// also arrives as an error, so callers check for kEOF to tell a normal end from a failure.
std::vector<std::string> readAll(std::string data, std::size_t chunk, std::size_t maxLine,
                                 base::Error* err) {
    nodetest::TextConn conn(std::move(data), chunk);
    base::LineReader r(conn, node::CmdLines(maxLine));
    std::vector<std::string> lines;
    for (;;) {
        auto l = r.Next();
        if (!l) {
            *err = l.error();
            return lines;
        }
        lines.emplace_back(*l);
    }
}

TEST(CmdLines, SplitsLines) {
    // The result must not depend on how the bytes are cut up, even when "\r" and "\n" arrive
    // separately.
    for (std::size_t chunk : {1, 3, 4096}) {
        SCOPED_TRACE(chunk);
        base::Error err;
        auto lines = readAll("a\r\n\nb\r\rc\nlast", chunk, node::kMaxCmdLine, &err);
        // One "\r" before the newline is dropped, an empty line is kept, and "\r" inside a line
        // stays. The unfinished "last" is still delivered before the end is reported.
        EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b\r\rc", "last"}));
        EXPECT_TRUE(base::Is(err, base::kEOF));
    }
}

TEST(CmdLines, LongestLineFitsAndOneMoreByteFails) {
    const std::string longest(node::kMaxCmdLine, 'x');
    base::Error err;
    // The newline does not count towards the limit, and the line after the longest one must still
    // come out whole.
    auto lines = readAll(longest + "\nok\n", 65536, node::kMaxCmdLine, &err);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), node::kMaxCmdLine);
    EXPECT_EQ(lines[1], "ok");
    EXPECT_TRUE(base::Is(err, base::kEOF));

    lines = readAll("first\n" + longest + "y\nnext\n", 65536, node::kMaxCmdLine, &err);
    // The line before the oversized one is still delivered. readAll stops at the error, so "next"
    // is not reached.
    EXPECT_EQ(lines, std::vector<std::string>{"first"});
    EXPECT_FALSE(base::Is(err, base::kEOF));
    EXPECT_EQ(err.Message(), "строка длиннее 4194303 байт");

    // A carriage return counts against the limit.
    lines = readAll(longest + "\r\n", 65536, node::kMaxCmdLine, &err);
    // With the "\r" the line is one byte over, although dropping it would have brought the text
    // back to the limit.
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(base::Is(err, base::kEOF));
}

TEST(LineWriteWait, GrowsPerThirtyTwoKiB) {
    using namespace std::chrono;
    EXPECT_EQ(node::LineWriteWait(0), seconds(15));
    EXPECT_EQ(node::LineWriteWait(32768), seconds(16));
    EXPECT_EQ(node::LineWriteWait(16384), milliseconds(15500));
    // The wait is 15 s plus 1 s per 32768 bytes, in proportion. For 3 bytes that is 3 * 10^9 /
    // 32768 = 91552.7 ns, rounded down.
    EXPECT_EQ(node::LineWriteWait(3), seconds(15) + nanoseconds(91552));
}

}  // namespace
