/*
 * Drives a command host through its port as a viewer would: JSON lines go in, and the tests
 * compare the lines that come back with the calls the fake back-ends recorded. CmdHost holds the
 * fakes and the settings, and Viewer is the client end. A test changes back-ends before Start,
 * dials, and reads the state line that greets a new viewer. After sending, Sync comes first, since
 * it gathers the replies and shows that the host has worked through the lines. Only then does
 * TakeCalls hand over the recorded calls, emptying the record for the next step.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/text.h"
#include "node/cmd/cmdharness.h"
#include "node/echoring.h"
#include "node/logcapture.h"

namespace {

using namespace std::chrono_literals;
using nodetest::CmdHost;
using nodetest::StateLine;
using nodetest::Viewer;
using Lines = std::vector<std::string>;

// One host and one viewer serve the whole table, so the cases run in order within a single session
// and some rely on the one before.
TEST(CmdExec, EveryCommandReachesItsBackEnd) {
    CmdHost host;
    host.Start();
    auto v = Viewer::Dial(host.port);
    ASSERT_TRUE(v);
    // The greeting has to be read here, or it would turn up among the replies of the first case.
    ASSERT_EQ(*v->Line(), StateLine(host.env, 35, true));

    // Out-of-range numbers are brought to the nearest limit, not cut off: volume 500 becomes 100,
    // the lowest 64-bit value becomes 0, and monitor 4294967296 reaches the back-end as
    // 2147483647, where plain truncation to 32 bits would give 0. A missing or unfit button counts
    // as left, and "double" has a meaning only for click, where it gives two press and release
    // pairs.
    struct Case {
        std::string line;
        // Compared whole and in order, so a surplus call fails the case too. The second "blank on"
        // expects none: the screen is already blanked, and only the reply is repeated.
        Lines calls;
        // Empty means that the command must be carried out without any answer.
        Lines replies;
    } cases[] = {
        {R"({"t":"move","x":5,"y":-3})", {"MoveBy 5 -3"}, {}},
        {R"({"t":"moveto","fx":0.5,"fy":0.25,"mon":1})", {"MoveTo 1 0.5 0.25"}, {}},
        {R"({"t":"moveto"})", {"MoveTo 0 0 0"}, {}},
        {R"({"t":"moveto","mon":-1,"fx":1})", {"MoveTo -1 1 0"}, {}},
        {R"({"t":"moveto","mon":4294967296})", {"MoveTo 2147483647 0 0"}, {}},
        {R"({"t":"press","b":"right"})", {"Press right"}, {}},
        {R"({"t":"release","b":"right"})", {"Release right"}, {}},
        {R"({"t":"press"})", {"Press left"}, {}},
        {R"({"t":"release","b":"double"})", {"Release left"}, {}},
        {R"({"t":"click"})", {"Press left", "Release left"}, {}},
        {R"({"t":"click","b":"middle"})", {"Press middle", "Release middle"}, {}},
        {R"({"t":"click","b":"double"})",
         {"Press left", "Release left", "Press left", "Release left"},
         {}},
        {R"({"t":"scroll","d":-3})", {"Scroll -3"}, {}},
        {R"({"t":"key","k":"enter"})", {"KeyTap enter"}, {}},
        {R"({"t":"key","k":"alttab"})", {"Combo alt+tab"}, {}},
        {R"({"t":"keydown","k":"shift"})", {"KeyDown shift"}, {}},
        {R"({"t":"keyup","k":"shift"})", {"KeyUp shift"}, {}},
        {R"({"t":"text","s":"Привет, <мир>"})", {"Type Привет, <мир>"}, {}},
        {R"({"t":"cursor"})", {}, {R"({"t":"cursor","v":0,"cx":640,"cy":400})"}},
        {R"({"t":"state"})", {}, {StateLine(host.env, 35, true)}},
        {R"({"t":"vol","v":20})", {"SetLevel 20"}, {StateLine(host.env, 20, true)}},
        {R"({"t":"vol","v":500})", {"SetLevel 100"}, {StateLine(host.env, 100, true)}},
        {R"({"t":"vol","v":-9223372036854775808})", {"SetLevel 0"}, {StateLine(host.env, 0, true)}},
        {R"({"t":"mute"})", {"SetMuted -1"}, {StateLine(host.env, 35, false)}},
        {R"({"t":"clip","s":"from the viewer"})",
         {"SetText from the viewer", "ClipAccepted from the viewer"},
         {}},
        {R"({"t":"blank","on":true})", {"Blank on"}, {R"({"t":"blank","v":0,"on":true})"}},
        {R"({"t":"blank","on":true})", {}, {R"({"t":"blank","v":0,"on":true})"}},
        {R"({"t":"blank"})", {"Blank off"}, {R"({"t":"blank","v":0})"}},
        {R"({"t":"power","k":"lock"})", {"Lock"}, {}},
        {R"({"t":"power","k":"shutdown"})",
         {"Shutdown"},
         {R"({"t":"power","v":0,"what":"shutdown","by":"remote"})"}},
        {R"({"t":"power","k":"restart"})",
         {"Restart"},
         {R"({"t":"power","v":0,"what":"restart","by":"remote"})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Undoes what the volume cases did to the mixer. The lowest volume case leaves the level
        // at 0, while the mute case after it expects 35 in its state line.
        host.mixer->Set({35, true, true});
        v->Send(c.line + "\n");
        // Must come before TakeCalls: until the host has handled the line, the record of calls may
        // still be incomplete.
        EXPECT_EQ(v->Sync(), c.replies);
        EXPECT_EQ(host.TakeCalls(), c.calls);
    }

    // Each "moveto" was noted for the pointer reporter.
    std::array<node::MoveTo, node::EchoRing::kSize> ring;
    // Only the first n entries were filled in, so the searches below stop there.
    const std::size_t n = host.env.RecentMoves.copyTo(ring);
    // The ring keeps the monitor number as the viewer sent it: 4294967296 is looked up here,
    // although the back-end was given 2147483647.
    for (const node::MoveTo& want : {node::MoveTo{1, 0.5, 0.25}, node::MoveTo{0, 0, 0},
                                     node::MoveTo{-1, 1, 0}, node::MoveTo{4294967296, 0, 0}}) {
        // Searches by value, so the order of the entries in the ring does not matter. Exact
        // comparison works because 0.5 and 0.25 have exact binary forms.
        EXPECT_NE(std::find(ring.begin(), ring.begin() + n, want), ring.begin() + n);
    }
}

// Which back-ends a case leaves out or makes fail.
struct Backends {
    // With all flags false the harness keeps its usual back-ends, so a case names just what
    // differs.
    bool noInput = false, noDisplay = false, noBoard = false, noMixer = false, noPower = false;
    bool noBlank = false, blankFails = false, boardRefuses = false, lockFails = false;
    // clipFilesIn is the odd one out: it turns an ability on, and without it offers of clipboard
    // files are refused.
    bool powerWithoutRestart = false, notDelivered = false, clipFilesIn = false;
};

// Call it before Start, so that the session begins with the altered set. The failing Blank hook
// keeps a reference to h, so the host has to outlive its use.
void apply(CmdHost& h, const Backends& s) {
    if (s.noInput) h.cmds.Input.reset();
    if (s.noDisplay) h.cmds.Display.reset();
    if (s.noBoard) h.clipboard.Board.reset();
    if (s.noMixer) h.cmds.Mixer.reset();
    if (s.noPower) h.cmds.Power.reset();
    // Stands after the noPower step, so if both flags were set, this replacement would win.
    if (s.powerWithoutRestart) h.cmds.Power = std::make_shared<nodetest::FakePower>();
    if (s.noBlank) h.cmds.Blank = nullptr;
    if (s.blankFails) {
        // Records the call like a working hook would, then reports failure, so the error text can
        // be followed into the reply.
        h.cmds.Blank = [&h](bool on) -> base::Status {
            h.hooks.Add(on ? "Blank on" : "Blank off");
            return base::Fail("затемнения здесь нет");
        };
    }
    if (s.boardRefuses) h.board->RefuseWrites(true);
    if (s.lockFails) h.power->failLock = "экран не запирается";
    if (s.notDelivered) h.input->delivered = false;
    // Assigned in both cases, unlike the steps above: a false flag also overrides whatever the
    // harness had set.
    h.clipboard.FilesIn = s.clipFilesIn;
}

// The length of each reply list carries the rule. Three input commands without input give one
// error, and "F5" is refused once although it came as key, key and keydown. Cursor without
// displays and the mixer commands are answered with an error each time.
TEST(CmdExec, RefusalsAndFixedAnswers) {
    const std::string noInput =
        R"({"t":"error","v":0,"error":"этой машиной нельзя управлять: подделка ввода здесь недоступна"})";
    const std::string noMixer =
        R"({"t":"error","v":0,"error":"громкостью этой машины отсюда не распоряжаемся"})";
    // In the last case "off" follows an "on" that failed, and is answered without an error even
    // though this hook fails whenever it is called.
    struct Case {
        const char* name;
        Backends setup;
        // Sent in this order within one session, which is what lets a case show that a refusal is
        // not repeated.
        Lines send;
        Lines replies;
    } cases[] = {
        {"no input: once for every input command",
         {.noInput = true},
         {R"({"t":"move","x":1})", R"({"t":"key","k":"enter"})", R"({"t":"text","s":"a"})"},
         {noInput}},
        {"unknown key once per name",
         {},
         {R"({"t":"key","k":"F5"})", R"({"t":"key","k":"F5"})", R"({"t":"keydown","k":"F5"})",
          R"({"t":"keyup","k":"Ж"})"},
         {R"({"t":"error","v":0,"error":"клавиши \"F5\" на этой машине нет"})",
          R"({"t":"error","v":0,"error":"клавиши \"Ж\" на этой машине нет"})"}},
        {"unsupported command once per name",
         {},
         {R"({"t":"logoff"})", R"({"t":"logoff"})", "{}", R"({"t":"a\"b\\ц\u0001"})"},
         {R"({"t":"error","v":0,"error":"команда \"logoff\" на этой машине не поддержана"})",
          R"({"t":"error","v":0,"error":"команда \"\" на этой машине не поддержана"})",
          R"({"t":"error","v":0,"error":"команда \"a\\\"b\\\\ц\\x01\" на этой машине не поддержана"})"}},
        {"cursor without displays, every time",
         {.noDisplay = true},
         {R"({"t":"cursor"})", R"({"t":"cursor"})"},
         {R"({"t":"error","v":0,"error":"мониторы этой машины недоступны"})",
          R"({"t":"error","v":0,"error":"мониторы этой машины недоступны"})"}},
        {"cursor while input does not arrive",
         {.notDelivered = true},
         {R"({"t":"cursor"})"},
         {R"({"t":"cursor","v":0,"blocked":true,"cx":640,"cy":400})"}},
        {"clipboard absent",
         {.noBoard = true},
         {R"({"t":"clip","s":"x"})"},
         {R"({"t":"error","v":0,"error":"буфер обмена этой машины недоступен"})"}},
        {"empty clipboard text does nothing", {}, {R"({"t":"clip","s":""})"}, {}},
        {"clipboard refuses",
         {.boardRefuses = true},
         {R"({"t":"clip","s":"x"})"},
         {R"({"t":"error","v":0,"error":"буфер обмена занят — вставить не удалось"})"}},
        {"no mixer",
         {.noMixer = true},
         {R"({"t":"vol","v":3})", R"({"t":"mute"})"},
         {noMixer, noMixer}},
        {"no power",
         {.noPower = true},
         {R"({"t":"power","k":"lock"})"},
         {R"({"t":"error","v":0,"error":"питанием этой машины отсюда не распоряжаемся"})"}},
        {"no restart",
         {.powerWithoutRestart = true},
         {R"({"t":"power","k":"restart"})"},
         {R"({"t":"error","v":0,"error":"перезагрузка на этой машине отсюда пока не поддержана"})"}},
        {"unknown power word",
         {},
         {R"({"t":"power","k":"logoff"})"},
         {R"({"t":"error","v":0,"error":"непонятная команда питания: \"logoff\""})"}},
        {"failed lock",
         {.lockFails = true},
         {R"({"t":"power","k":"lock"})"},
         {R"({"t":"error","v":0,"error":"не вышло (lock): экран не запирается"})"}},
        {"clipboard files not taken, once",
         {},
         {R"({"t":"clipfiles","o":"1","f":[{"n":"a","s":1}]})", R"({"t":"clipfiles","o":"2"})"},
         {R"({"t":"error","v":0,"error":"файлы из буфера обмена того компьютера эта машина не принимает"})"}},
        {"clipboard files without a label are ignored",
         {.clipFilesIn = true},
         {R"({"t":"clipfiles","f":[{"n":"a","s":1}]})", R"({"t":"clipdone","o":"x"})"},
         {}},
        {"no blanking",
         {.noBlank = true},
         {R"({"t":"blank","on":true})"},
         {R"({"t":"blank","v":0,"error":"затемнение на этом компьютере не поддержано"})"}},
        {"blanking that fails",
         {.blankFails = true},
         {R"({"t":"blank","on":true})", R"({"t":"blank","on":false})"},
         {R"({"t":"blank","v":0,"error":"затемнения здесь нет"})", R"({"t":"blank","v":0})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host and session for each case: names already refused and swapped back-ends must
        // not carry over into the next one.
        CmdHost host;
        apply(host, c.setup);
        host.Start();
        auto v = Viewer::Dial(host.port);
        ASSERT_TRUE(v);
        ASSERT_TRUE(v->Line());  // the state
        for (const auto& l : c.send)
            v->Send(l + "\n");
        // The whole list is compared, so a repeated refusal fails the case just as a missing one
        // does.
        EXPECT_EQ(v->Sync(), c.replies);
    }
}

// Only what is still down at the end may be released: the left button, shift and the blanking. The
// right button and ctrl were let go by the viewer, and "nosuchkey" never went down. The click in
// between presses and releases left, yet the earlier press still counts as held.
TEST(CmdExec, HeldInputIsReleasedWhenTheViewerLeaves) {
    nodetest::LogCapture log;
    CmdHost host;
    host.Start();
    auto v = Viewer::Dial(host.port);
    ASSERT_TRUE(v);
    for (const char* l :
         {R"({"t":"press"})", R"({"t":"keydown","k":"shift"})", R"({"t":"press","b":"right"})",
          R"({"t":"release","b":"right"})", R"({"t":"keydown","k":"ctrl"})",
          R"({"t":"keyup","k":"ctrl"})", R"({"t":"keydown","k":"nosuchkey"})", R"({"t":"click"})",
          R"({"t":"blank","on":true})"}) {
        v->Send(std::string(l) + "\n");
    }
    // Waits until the host has handled the commands, so that the next line drops their calls and
    // only those caused by leaving remain.
    v->Sync();
    host.TakeCalls();
    v->Close();
    // After Close there is no connection left to Sync on, so the test waits for the recorders
    // themselves before taking the calls.
    ASSERT_TRUE(host.input->log.WaitFor({"Release left", "KeyUp shift"}));
    ASSERT_TRUE(host.hooks.WaitFor({"Blank off"}));
    EXPECT_EQ(host.TakeCalls(), (Lines{"Release left", "KeyUp shift", "Blank off"}));
    for (const char* want : {"Пульт: клиент ушёл с зажатой кнопкой (left) — отпускаем",
                             "Пульт: клиент ушёл с зажатой клавишей (shift) — отпускаем",
                             "Пульт: клиент ушёл с затемнённым экраном — отпускаем затемнение"}) {
        EXPECT_TRUE(log.Has(want)) << want;
    }
}

// A viewer that sends ever new long names is answered each time, but the
// session logs only a short part of each, and only for the first names.
TEST(CmdExec, ManyLongUnknownNamesKeepTheLogSmall) {
    nodetest::LogCapture log;
    CmdHost host;
    host.Start();
    auto v = Viewer::Dial(host.port);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->Line());  // the state
    // 65536 bytes of one-byte letters. The Cyrillic name below has 16384 letters of two bytes,
    // 32768 bytes, so a careless cut could split a letter.
    const std::string latin(64 << 10, 'x');
    std::string cyrillic;
    for (int i = 0; i < 16 << 10; ++i)
        cyrillic += "ж";
    // The number in front makes each name new. It also shifts the letters by its own length, so a
    // cut at a fixed byte would fall between letters for some names and inside one for others.
    auto nameOf = [&](int i) { return std::to_string(i) + (i % 2 == 0 ? latin : cyrillic); };
    auto command = [](const std::string& name) { return R"({"t":")" + name + "\"}\n"; };
    auto key = [](const std::string& name) { return R"({"t":"key","k":")" + name + "\"}\n"; };
    // Even numbers go out as unknown commands, odd ones as unknown keys, so both kinds of refusal
    // draw on the same cap.
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        const std::string name = nameOf(i);
        v->Send(i % 2 == 0 ? command(name) : key(name));
        // The viewer still gets the whole name back.
        const std::string reply = v->Next("error");
        ASSERT_NE(reply.find(name), std::string::npos) << reply.substr(0, 80);
    }
    // Names refused before are not refused again; beyond the cap every
    // refusal is sent.
    v->Send(command(nameOf(0)));
    // Names 0 and 1 came first and are remembered, hence the empty Sync.
    v->Send(key(nameOf(1)));
    EXPECT_EQ(v->Sync(), Lines{});
    // Name 299 came after the cap was reached and was not remembered, so it is refused anew.
    v->Send(key(nameOf(299)));
    EXPECT_NE(v->Next("error").find(nameOf(299)), std::string::npos);

    std::size_t bytes = 0;
    for (const std::string& l : log.Lines()) {
        bytes += l.size() + 1;
        // Shortening must not leave half a letter at the end of a log line.
        EXPECT_TRUE(base::ValidUTF8(l));
        EXPECT_LE(l.size(), 300u) << l.substr(0, 80);
    }
    // Logged in full, the 300 names would take over 14 million bytes: 150 × 65536 + 150 × 32768.
    EXPECT_LT(bytes, 1'000'000u);
    // The phrase occurs in the messages for commands and for keys, so this counts both together.
    EXPECT_EQ(log.With("на этой машине").size(), node::kRefusedNamesMax);
    // The name is quoted first and shortened afterwards, so the limit of 200 applies to the quoted
    // form.
    EXPECT_TRUE(log.Has("Пульт: команда " + base::Abbrev(base::Quote(nameOf(0)), 200) +
                        " на этой машине не поддержана"));
    EXPECT_TRUE(log.Has("Пульт: клавиши " + base::Abbrev(base::Quote(nameOf(1)), 200) +
                        " на этой машине нет"));
}

TEST(CmdExec, VolumeKeyPushesTheStateSoonAfter) {
    CmdHost host;
    host.Start();
    auto v = Viewer::Dial(host.port);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->Line());
    // The state watcher is asleep for the whole test, so a state line can
    // only come from the key.
    host.mixer->Set({40, false, true});
    // An ordinary key goes first, to be told apart from the volume key that follows.
    v->Send(R"({"t":"key","k":"enter"})"
            "\n");
    v->Send(R"({"t":"key","k":"volup"})"
            "\n");
    // Level 40 and muted differ from the greeting's 35 and unmuted, so this line was made from the
    // mixer after the change above.
    EXPECT_EQ(v->Next("state"), StateLine(host.env, 40, false));
    EXPECT_EQ(host.TakeCalls(), (Lines{"KeyTap enter", "KeyTap volup"}));
}

// The notice goes out before the sleep is tried, so a failure has to be taken back with "cancel".
// Both viewers get the notice and the cancel, but only the one that asked gets the error.
TEST(CmdExec, FailedSleepIsAnnouncedThenCancelled) {
    CmdHost host;
    host.power->failSleep = "pmset: нет";
    host.Start();
    auto a = Viewer::Dial(host.port);
    auto b = Viewer::Dial(host.port);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->Line());
    ASSERT_TRUE(b->Line());
    // Without this, b could miss the notice that a's command is about to cause.
    b->Sync();  // b's session has started
    a->Send(R"({"t":"power","k":"sleep"})"
            "\n");
    EXPECT_EQ(a->Sync(), (Lines{R"({"t":"power","v":0,"what":"sleep","by":"remote"})",
                                R"({"t":"power","v":0,"what":"cancel","by":"remote"})",
                                R"({"t":"error","v":0,"error":"не вышло (sleep): pmset: нет"})"}));
    EXPECT_EQ(b->Sync(), (Lines{R"({"t":"power","v":0,"what":"sleep","by":"remote"})",
                                R"({"t":"power","v":0,"what":"cancel","by":"remote"})"}));
    // The cancel cleared the notice: a new viewer hears nothing of it.
    auto c = Viewer::Dial(host.port);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c->Line(), StateLine(host.env, 35, true));
    // A notice still pending would show up here, after the state line.
    EXPECT_EQ(c->Sync(), Lines{});
}

}  // namespace
