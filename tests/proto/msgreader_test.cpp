/*
 * Checks how a MessageReader cuts single JSON objects out of a TCP stream, under a size cap, and
 * what it leaves for the code that reads next. Text is written raw into one end of a socket pair
 * and read as objects from the other. Bytes read past the last object stay buffered and must be
 * handed over, because binary records may follow directly.
 */
#include "proto/msgreader.h"

#include <gtest/gtest.h>

#include <thread>

#include "streams.h"

namespace {

using namespace std::chrono_literals;

// The socket pair must be declared before the reader, which is bound to one of its ends while the
// members are being initialised.
struct Reader {
    proto_test::TcpPair tcp = proto_test::ConnectTcp();
    proto::MessageReader reader;

    explicit Reader(std::size_t max = proto::kMaxHandshakeMessage) : reader(*tcp.b, max) {}
    void Send(std::string_view s) { ASSERT_TRUE(base::WriteText(*tcp.a, s)); }
};

TEST(MessageReader, ObjectsWithWhiteSpaceBetween) {
    Reader r;
    // Braces and an escaped quote inside a string must not end the object. The third object
    // follows the second without a gap, and the final line feed stays in the buffer.
    r.Send(" \r\n{\"a\":\"}{\\\"\"}\t\n {\"b\":[{},2]}{\"c\":3}\n");
    auto a = r.reader.Next();
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["a"], "}{\"");
    auto b = r.reader.Next();
    ASSERT_TRUE(b);
    EXPECT_EQ((*b)["b"][1], 2);
    auto c = r.reader.Next();
    ASSERT_TRUE(c);
    EXPECT_EQ((*c)["c"], 3);
    EXPECT_EQ(base::AsText(r.reader.TakeBuffered()), "\n");
}

TEST(MessageReader, ObjectAcrossReads) {
    Reader r;
    // The first write ends inside a string, so Next has to keep the partial object and go on
    // reading.
    std::thread t([&] {
        r.Send("{\"long\":\"");
        std::this_thread::sleep_for(30ms);
        r.Send(std::string(9000, 'x') + "\"}\n");
    });
    auto m = r.reader.Next();
    // Joined before the assertion, because an early return with a joinable thread would end the
    // process.
    t.join();
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["long"].get<std::string>().size(), 9000u);
}

TEST(MessageReader, BadInput) {
    struct Case {
        const char* name;
        std::string input;
        const char* want;  // part of the error text
    };
    const Case cases[] = {
        {"not an object", "[1,2]\n", "looking for beginning of object"},
        {"number", "123\n", "looking for beginning of object"},
        {"malformed", "{\"v\":1,}\n", "json:"},
        {"object too long", "{\"a\":\"" + std::string(100, 'a') + "\"}\n", "длиннее 64 байт"},
        {"white space too long", std::string(65, ' ') + "{}\n", "длиннее 64 байт"},
        {"endless object", "{\"a\":[" + std::string(5000, '['), "длиннее 64 байт"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own connection, so nothing left over from one can affect the next.
        Reader r(64);
        r.Send(c.input);
        auto m = r.reader.Next();
        ASSERT_FALSE(m);
        EXPECT_NE(m.error().Message().find(c.want), std::string::npos) << m.error().Message();
    }
}

TEST(MessageReader, CapIncludesLeadingSpaceAndAllowsExactSize) {
    // The frame takes 8 bytes and the text 54. Two leading spaces bring the total to exactly 64,
    // which passes; a third makes 65 and fails.
    const std::string obj = "{\"a\":\"" + std::string(54, 'a') + "\"}";  // 62 bytes
    Reader fits(64);
    fits.Send("  " + obj);
    EXPECT_TRUE(fits.reader.Next());
    Reader over(64);
    over.Send("   " + obj);
    EXPECT_FALSE(over.reader.Next());
}

TEST(MessageReader, EndOfStream) {
    Reader before;
    before.Send("  \n");
    // With the sending side closed, the reader meets the end after mere white space. That is a
    // plain EOF, while an end inside an object is reported as unexpected.
    before.tcp.a->CloseWriteForTests();
    auto m = before.reader.Next();
    ASSERT_FALSE(m);
    EXPECT_TRUE(base::Is(m.error(), base::kEOF));
    EXPECT_EQ(m.error().Message(), "EOF");

    Reader inside;
    inside.Send("{\"a\":");
    inside.tcp.a->CloseWriteForTests();
    m = inside.reader.Next();
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().Message(), "unexpected EOF");
}

TEST(MessageReader, HandOverDropsOnlyLeadingLineEnds) {
    struct Case {
        std::string input;
        std::string rest;
    };
    // The first byte that is neither CR nor LF stops the dropping, so a space protects the line
    // feed after it. The last case gives explicit lengths because its text contains a zero byte,
    // which would cut a C string short.
    for (const Case& c :
         {Case{"{}\n", ""}, Case{"{}\r\n\r\n\nRECORD\n", "RECORD\n"}, Case{"{} \nX", " \nX"},
          Case{std::string("{}\x00\x01", 4), std::string("\x00\x01", 2)}}) {
        SCOPED_TRACE(c.input);
        Reader r;
        r.Send(c.input);
        // Let the whole input arrive, so that the reader takes it in one block.
        std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(r.reader.Next());
        EXPECT_EQ(base::AsText(proto::afterHandshake(r.reader)), c.rest);
    }
}

}  // namespace
