// Every command the viewer writes, read by the host: each record is encoded
// with the viewer's encoder, goes over a socket, is framed by the host's line
// reader and decoded by the host's decoder, and must arrive with exactly the
// fields the viewer set.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/linereader.h"
#include "base/net.h"
#include "node/cmd/proto.h"
#include "node/cmd/viewerlines.h"

namespace {

// The viewer's bytes for one record.
std::string marshal(const node::CmdRecord& rec) {
    // The encoder hands out a buffer that has to be given back, so the line is copied out before
    // PutCmdBuf takes the buffer.
    auto b = node::MarshalCmd(rec);
    // An ASSERT cannot be used in a function that returns a value. A failed encoding yields an
    // empty string instead, which the test loop rejects.
    EXPECT_TRUE(b);
    if (!b) return {};
    std::string line = (*b)->line;
    node::PutCmdBuf(std::move(*b));
    return line;
}

// The viewer's bytes for a wheel turn the feed merged.
std::string scroll(std::int64_t d) {
    // Merged turns have an encoder of their own that writes into a caller's buffer, so the table
    // checks it beside the CmdScroll record.
    node::CmdBuf b;
    node::EncodeScroll(b, d);
    return b.line;
}

// The command the host should read: its type plus the fields set.
node::Cmd cmd(std::string t, const std::function<void(node::Cmd&)>& set = {}) {
    // Starts from a default Cmd, so the comparison also fails when the host reads a field the
    // viewer never set.
    node::Cmd c;
    c.T = std::move(t);
    if (set) set(c);
    return c;
}

TEST(ViewerLines, TheHostReadsEveryCommandAsTheViewerWroteIt) {
    // Mixes what an encoder must escape or pass through intact: quotes, a line feed, a tab, a
    // backslash, a control byte, markup signs, Cyrillic and a character beyond the basic plane.
    const std::string text = "Привет \"мир\"\n\t<&>\\ \x01 😀";
    const std::string longClip(200 * 1024, 'z');
    struct Case {
        const char* name;
        std::string bytes;
        node::Cmd want;
    } cases[] = {
        {"pointer move", marshal(node::CmdMoveTo{"moveto", 0.5, 0.25, 1}),
         cmd("moveto",
             [](node::Cmd& c) {
                 c.FX = 0.5;
                 c.FY = 0.25;
                 c.Mon = 1;
             })},
        {"pointer move on every monitor, odd fractions",
         marshal(node::CmdMoveTo{"moveto", 1.0 / 3, 1e-7, -1}),
         cmd("moveto",
             [](node::Cmd& c) {
                 // Fractions are compared exactly, so the encoder must write enough digits for the
                 // same double to be read back, however small the value.
                 c.FX = 1.0 / 3;
                 c.FY = 1e-7;
                 c.Mon = -1;
             })},
        {"pointer move to the corners", marshal(node::CmdMoveTo{"moveto", 0, 1, 0}),
         cmd("moveto", [](node::Cmd& c) { c.FY = 1; })},
        {"button down", marshal(node::CmdButton{"press", "left"}),
         cmd("press", [](node::Cmd& c) { c.B = "left"; })},
        {"button up", marshal(node::CmdButton{"release", "right"}),
         cmd("release", [](node::Cmd& c) { c.B = "right"; })},
        {"key down", marshal(node::CmdKey{"keydown", "shift"}),
         cmd("keydown", [](node::Cmd& c) { c.K = "shift"; })},
        {"key up", marshal(node::CmdKey{"keyup", "F12"}),
         cmd("keyup", [](node::Cmd& c) { c.K = "F12"; })},
        {"wheel", marshal(node::CmdScroll{"scroll", -3}),
         cmd("scroll", [](node::Cmd& c) { c.D = -3; })},
        {"merged wheel", scroll(120), cmd("scroll", [](node::Cmd& c) { c.D = 120; })},
        {"merged wheel back", scroll(-7), cmd("scroll", [](node::Cmd& c) { c.D = -7; })},
        {"typed text", marshal(node::CmdText{"text", text}),
         cmd("text", [&](node::Cmd& c) { c.S = text; })},
        {"clipboard text", marshal(node::CmdText{"clip", text}),
         cmd("clip", [&](node::Cmd& c) { c.S = text; })},
        {"empty clipboard", marshal(node::CmdText{"clip", ""}), cmd("clip")},
        {"long clipboard text", marshal(node::CmdText{"clip", longClip}),
         cmd("clip", [&](node::Cmd& c) { c.S = longClip; })},
        {"state request", marshal(node::CmdPlain{"state"}), cmd("state")},
        {"clipboard files",
         marshal(node::CmdClipFiles{"clipfiles",
                                    "0123456789abcdef",
                                    {{"/home/u/отчёт.txt", "отчёт.txt", 5'000'000'000, false},
                                     {"/home/u/d", "d", 9, true}}}),
         cmd("clipfiles",
             [](node::Cmd& c) {
                 c.O = "0123456789abcdef";
                 // The size is above 4,294,967,296, so it survives only if both sides keep it in
                 // more than 32 bits.
                 c.F = {{"/home/u/отчёт.txt", "отчёт.txt", 5'000'000'000, false},
                        {"/home/u/d", "d", 9, true}};
             })},
        {"no clipboard files", marshal(node::CmdClipFiles{"clipfiles", "o2", {}}),
         cmd("clipfiles", [](node::Cmd& c) { c.O = "o2"; })},
        {"clipboard files delivered", marshal(node::CmdClipDone{"clipdone", "o1", ""}),
         cmd("clipdone", [](node::Cmd& c) { c.O = "o1"; })},
        {"clipboard files failed", marshal(node::CmdClipDone{"clipdone", "o1", "нет места"}),
         cmd("clipdone",
             [](node::Cmd& c) {
                 c.O = "o1";
                 c.Error = "нет места";
             })},
    };

    int fds[2];
    // A stream socket keeps no message boundaries, so the line feed alone tells the host where a
    // command ends.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    base::TcpConn viewer{base::Fd(fds[0])};
    base::TcpConn host{base::Fd(fds[1])};
    // One reader serves every case: bytes left over from one command would show up in the next.
    base::LineReader lines(host, node::CmdLines());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One line each: a line feed inside a text is escaped.
        ASSERT_FALSE(c.bytes.empty());
        // For an empty string both sides would be npos and compare equal, which is why emptiness
        // is ruled out first.
        EXPECT_EQ(c.bytes.find('\n'), c.bytes.size() - 1);
        // Writing and reading share one thread, so a whole line has to fit in the socket's buffer
        // before ReadLine drains it. The 200 KiB clipboard case is the largest; a much longer one
        // would leave this write waiting.
        ASSERT_TRUE(base::WriteText(viewer, c.bytes));
        auto line = lines.ReadLine();
        // Stops the whole test, since after a failed read the later cases could no longer trust
        // their place in the stream.
        ASSERT_TRUE(line) << line.error().Message();
        auto got = node::DecodeCmd(*line);
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(*got, c.want) << "read: " << *line;
    }
}

}  // namespace
