/*
 * Drives the capped line reader over connections that live in memory, so the tests decide where
 * each read ends and when the stream stops or fails. The reader gathers bytes from the connection,
 * hands out lines and keeps what follows them in its buffer. Those left-over bytes can be read
 * through the reader, taken out and put in front of the connection again, or looked at and
 * consumed in place. Much of the checking is about boundaries: lines split across reads, a line
 * exactly at the cap or one byte over, and what a failed read leaves behind.
 */
#include "base/linereader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>

#include "base/format.h"

namespace {

// Serves scripted reads (each at most `step` bytes), then end of stream, or
// an endless run of 'x'; counts the bytes handed out.
class ScriptConn final : public base::Conn {
  public:
    explicit ScriptConn(std::deque<std::string> reads, std::size_t step = 1 << 20,
                        bool endless = false)
        : reads_(std::move(reads)), step_(step), endless_(endless) {}

    base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
        ++reads;
        // A finished script answers with an EOF error, not with a count of zero. In endless mode
        // it is refilled to the size of the caller's buffer, so the stream has neither an end nor
        // a line feed.
        if (reads_.empty()) {
            if (!endless_) return base::Fail(base::Error("EOF").WithTag(base::kEOF));
            reads_.push_back(std::string(buf.size(), 'x'));
        }
        std::string& next = reads_.front();
        // A read never joins two scripted pieces, so the pieces mark read boundaries. With step 3,
        // "first\n" comes as "fir" and then "st\n".
        const std::size_t n = std::min({buf.size(), next.size(), step_});
        std::copy_n(next.begin(), n, buf.begin());
        next.erase(0, n);
        // A used-up piece must go, or the following reads would return zero bytes for ever and the
        // end would never come.
        if (next.empty()) reads_.pop_front();
        served += n;
        return n;
    }
    base::Status Write(std::span<const std::uint8_t>) override { return {}; }
    void Close() override { closed = true; }
    void SetReadDeadline(base::Deadline) override {}
    void SetWriteDeadline(base::Deadline) override {}
    std::string RemoteAddr() const override { return "script"; }
    std::string LocalAddr() const override { return "script"; }

    std::size_t served = 0;
    int reads = 0;
    bool closed = false;

  private:
    std::deque<std::string> reads_;
    std::size_t step_;
    bool endless_;
};

base::LineOptions Options(std::size_t max, bool dropCR = false, bool eofEndsLine = false,
                          std::string tooLong = {}) {
    // Options not set here, such as firstRead, keep their defaults.
    base::LineOptions o;
    o.maxLine = max;
    o.dropCR = dropCR;
    o.eofEndsLine = eofEndsLine;
    o.tooLong = std::move(tooLong);
    return o;
}

TEST(LineReader, Lines) {
    struct Case {
        const char* name;
        std::deque<std::string> reads;
        base::LineOptions opt;
        std::vector<std::string> want;
        std::string wantErr;  // the text of the error after the last line
        bool wantEOF;         // that error is the end of the stream
    };
    // Exactly as long as the cap of 10 used in the cases below, so one more byte is too many.
    const std::string ten(10, 'y');
    // The cap counts the bytes before the line feed, carriage return included: ten plus "\r" is 11
    // and fails, though only 10 would be handed out. Only one carriage return is dropped, and only
    // right before the end of the line, so "b\r\rc" stays whole. Lines before an overlong one are
    // still delivered.
    const Case cases[] = {
        {"lines across reads, the longest fits",
         {"{\"a\":1}\n{\"b\"", ":2}\n\n", ten + "\n"},
         Options(10),
         {"{\"a\":1}", "{\"b\":2}", "", ten},
         "EOF",
         true},
        {"carriage returns kept", {"a\r\n\r\n"}, Options(10), {"a\r", "\r"}, "EOF", true},
        {"a partial last line is dropped", {"a\nparti", "al"}, Options(10), {"a"}, "EOF", true},
        {"one carriage return before the line feed dropped, last line counts",
         {"a\r\n\nb\r\rc\nlast"},
         Options(10, true, true),
         {"a", "", "b\r\rc", "last"},
         "конец потока",
         true},
        {"a last carriage return dropped at the end of the stream",
         {"x\r"},
         Options(10, true, true),
         {"x"},
         "конец потока",
         true},
        {"one byte over the cap",
         {"first\n" + ten + "y\nnext\n"},
         Options(10),
         {"first"},
         "строка длиннее 10 байт",
         false},
        {"over the cap with the line feed in the same read",
         {std::string(11, 'z') + "\n{}\n"},
         Options(10, false, false, "строка от посредника длиннее 10 байт"),
         {},
         "строка от посредника длиннее 10 байт",
         false},
        {"a dropped carriage return still counts",
         {ten + "\r\n"},
         Options(10, true, true),
         {},
         "строка длиннее 10 байт",
         false},
        {"over the cap at the end of the stream",
         {"ok\n" + ten + "yy"},
         Options(10, true, true),
         {"ok"},
         "строка длиннее 10 байт",
         false},
        {"empty stream", {}, Options(10, true, true), {}, "конец потока", true},
    };
    for (const Case& c : cases) {
        // A step of 1 splits every line and separates "\r" from "\n", while 4096 hands over a
        // whole piece at once. The results must not depend on it.
        for (std::size_t step : {1, 3, 4096}) {
            SCOPED_TRACE(testing::Message() << c.name << ", reads of " << step);
            ScriptConn conn(c.reads, step);
            base::LineReader r(conn, c.opt);
            std::vector<std::string> got;
            std::optional<base::Error> err;
            // The loop ends only on an error, so each case has to end in one, be it the end of the
            // stream or the cap.
            while (!err) {
                if (auto l = r.Next()) {
                    got.emplace_back(*l);
                } else {
                    err = l.error();
                }
            }
            EXPECT_EQ(got, c.want);
            EXPECT_EQ(err->Message(), c.wantErr);
            EXPECT_EQ(base::Is(*err, base::kEOF), c.wantEOF);
            // The reader stays ended.
            auto again = r.ReadLine();
            ASSERT_FALSE(again);
            EXPECT_EQ(again.error().Message(), c.wantErr);
        }
    }
}

TEST(LineReader, EndlessLineFailsWithoutBufferingItAll) {
    for (std::size_t max : {10, 4096, 65536, 4194303}) {
        SCOPED_TRACE(max);
        ScriptConn endless({}, 1 << 20, true);
        base::LineReader r(endless, max);
        auto l = r.Next();
        ASSERT_FALSE(l);
        EXPECT_EQ(l.error().Message(), base::Format("строка длиннее %d байт", max));
        // More than max bytes are needed to be sure: after exactly 10 bytes under a cap of 10, a
        // line feed could still come and make the line valid.
        EXPECT_GT(endless.served, max);
        // The reader may overshoot by one ordinary read at most. For a cap of 10 that is 4106
        // bytes.
        EXPECT_LE(endless.served, max + 4096);
    }
}

TEST(LineReader, ErrorsOfTheConnectionComeBackAsTheyAre) {
    class Broken final : public base::Conn {
      public:
        base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
            // The first read carries a whole line and the start of another, and every later one
            // times out. The copy relies on the caller's buffer having room for these 6 bytes.
            if (!sent) {
                sent = true;
                const std::string_view s = "one\ntw";
                std::copy(s.begin(), s.end(), buf.begin());
                return s.size();
            }
            return base::Fail(base::Error("i/o timeout").WithTag(base::kTimeout));
        }
        base::Status Write(std::span<const std::uint8_t>) override { return {}; }
        void Close() override {}
        void SetReadDeadline(base::Deadline) override {}
        void SetWriteDeadline(base::Deadline) override {}
        std::string RemoteAddr() const override { return {}; }
        std::string LocalAddr() const override { return {}; }
        bool sent = false;
    } conn;
    // eofEndsLine is on, yet a time-out is not the end of the stream, so "tw" must not come out as
    // a last line.
    base::LineReader r(conn, Options(100, true, true));
    EXPECT_EQ(r.ReadLine().value(), "one");
    auto l = r.Next();
    ASSERT_FALSE(l);
    EXPECT_TRUE(base::Is(l.error(), base::kTimeout));
    // A time-out loses nothing: the partial line is still there.
    EXPECT_EQ(r.Buffered(), "tw");
}

// After the lines the protocol turns binary: every byte after the last line
// comes out exactly once and in order, whichever way it is taken.
TEST(LineReader, HandsOverTheBytesAfterTheLine) {
    // The first line takes 3 bytes, hence substr(3) below. The 5007 bytes after it are more than a
    // step of 4096 brings in, so part of them is in the reader's buffer and part still in the
    // connection when the line is returned.
    const std::string input = "{}\n\x01\x02\x03" + std::string(5000, '\x04') + "tail";
    for (std::size_t step : {1, 2, 7, 4096, 1 << 20}) {
        SCOPED_TRACE(step);
        {
            ScriptConn conn({input}, step);
            base::LineReader r(conn, 100);
            EXPECT_EQ(r.ReadLine().value(), "{}");
            std::string rest;
            std::uint8_t buf[97];
            // Read has to give out the buffered bytes before it turns to the connection. The loop
            // stops at the first error, here the end of the stream.
            while (auto n = r.Read(buf))
                rest.append(reinterpret_cast<const char*>(buf), *n);
            EXPECT_EQ(rest, input.substr(3));
        }
        {
            auto conn = std::make_unique<ScriptConn>(std::deque<std::string>{input}, step);
            base::LineReader r(*conn, 100);
            EXPECT_EQ(r.ReadLine().value(), "{}");
            // The buffered bytes now belong to early, and the reader must hold none of them, or
            // they could be delivered twice.
            base::Bytes early = r.TakeBuffered();
            EXPECT_TRUE(r.Buffered().empty());
            // conn is null after the move below, so the pointer is fetched first. It stays valid
            // while handed owns the connection.
            ScriptConn* raw = conn.get();
            base::PrefixConn handed(std::move(conn), std::move(early));
            std::string rest;
            std::uint8_t buf[97];
            while (auto n = handed.Read(buf))
                rest.append(reinterpret_cast<const char*>(buf), *n);
            EXPECT_EQ(rest, input.substr(3));
            // Closing the wrapper must reach the connection inside it.
            handed.Close();
            EXPECT_TRUE(raw->closed);
        }
    }
}

// A larger first read takes all its room at once, even past a short line's
// cap, and later reads are the usual ones.
TEST(LineReader, TheFirstReadTakesItsWholeRoom) {
    const std::string content(20000, 'c');
    for (std::size_t max : {100, 65536}) {
        SCOPED_TRACE(max);
        ScriptConn conn({"{}\n" + content, "more"});
        base::LineOptions opt = Options(max);
        // The first piece is 3 + 20000 bytes and fits into 32768, so one read can take all of it.
        // With a cap of 100 this also shows that the cap limits lines, not the bytes waiting
        // behind them.
        opt.firstRead = 32768;
        base::LineReader r(conn, opt);
        EXPECT_EQ(r.ReadLine().value(), "{}");
        EXPECT_EQ(conn.reads, 1);
        EXPECT_EQ(r.Buffered(), content);
        // Fill appends behind the unread bytes. It must succeed even with 20000 bytes waiting
        // under a cap of 100.
        ASSERT_TRUE(r.Fill());
        EXPECT_EQ(r.Buffered(), content + "more");
    }
}

// A framing of its own on top: bytes are taken as they come, consumed in
// part, and the rest stays for the next call.
TEST(LineReader, ByteAccessForAnotherFraming) {
    ScriptConn conn({"ab", "cd\nef"}, 1 << 20);
    base::LineReader r(conn, 100);
    ASSERT_TRUE(r.Fill());
    EXPECT_EQ(r.Buffered(), "ab");
    // Only "a" goes. The "b" stays in front of what the next Fill brings.
    r.Consume(1);
    ASSERT_TRUE(r.Fill());
    EXPECT_EQ(r.Buffered(), "bcd\nef");
    // The line starts where Consume stopped, and its line feed is used up with it, leaving "ef".
    EXPECT_EQ(r.ReadLine().value(), "bcd");
    EXPECT_EQ(r.Buffered(), "ef");
    // Consuming 10 when only 2 bytes are left empties the buffer and goes no further.
    r.Consume(10);
    EXPECT_TRUE(r.Buffered().empty());
    EXPECT_TRUE(base::Is(r.Fill().error(), base::kEOF));
}

}  // namespace
