/*
 * Checks the order in which monitors are shown and the list read from an X server. The ordering
 * tests run on plain vectors, which DisplayOrder rearranges in place, and compare only the names.
 * The last test starts Xvfb servers and reads them through an XClient connection, with and without
 * RandR. X11Monitors returns the server's own order there, so sorting is a separate step for the
 * caller.
 */
#include "x11/monitors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/xclient.h"
#include "support/xvfb.h"

namespace {

using x11::X11Monitor;

std::vector<std::string> Names(const std::vector<X11Monitor>& ms) {
    std::vector<std::string> out;
    for (const X11Monitor& m : ms)
        out.push_back(m.Name);
    return out;
}

TEST(DisplayOrder, PrimaryFirstThenLeftEdgeThenTopEdge) {
    struct Case {
        const char* name;
        std::vector<X11Monitor> in;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"primary first even when not leftmost",
         {{0, 0, 10, 10, "a", false},
          {-1920, 0, 1920, 1080, "b", false},
          {50, 0, 10, 10, "p", true}},
         {"p", "b", "a"}},
        {"same left edge by top edge",
         {{0, 900, 10, 10, "low", false}, {0, 0, 10, 10, "high", false}},
         {"high", "low"}},
        {"equal edges keep RandR's order",
         {{5, 5, 10, 10, "first", false}, {5, 5, 20, 20, "second", false}},
         {"first", "second"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the cases are const and the sort works in place.
        auto ms = c.in;
        x11::DisplayOrder(ms);
        EXPECT_EQ(Names(ms), c.want);
    }
}

TEST(DisplayOrder, OnlyTheFirstSixteenAreSorted) {
    std::vector<X11Monitor> ms;
    for (int i = 0; i < 18; ++i) {
        // Left edges fall from 1000 to 830, so a full sort would reverse the whole list. Entries
        // 16 and 17 have the smallest edges, 840 and 830, yet must stay at the end, while the
        // first sixteen come out reversed.
        ms.push_back(X11Monitor{1000 - 10 * i, 0, 10, 10, std::to_string(i), false});
    }
    x11::DisplayOrder(ms);
    std::vector<std::string> want;
    for (int i = 15; i >= 0; --i)
        want.push_back(std::to_string(i));
    want.push_back("16");
    want.push_back("17");
    EXPECT_EQ(Names(ms), want);
}

TEST(X11Monitors, RandRsListOrTheRootWindowAsOne) {
    {
        testing_support::Xvfb x({}, "800x600x24");
        ASSERT_TRUE(x.ok());
        grabtest::XClient c(x.name());
        ASSERT_TRUE(c.ok());
        auto ms = x11::X11Monitors(c.dpy());
        ASSERT_EQ(ms.size(), 1u);
        EXPECT_EQ(ms[0].W, 800);
        EXPECT_EQ(ms[0].H, 600);

        // A takes over the screen's output and so replaces the automatic monitor, which leaves two
        // entries and not three. B stays first although A lies further left.
        c.SetMonitors({{"B", 400, 0, 400, 600, false}, {"A", 0, 0, 400, 600, true}});
        ms = x11::X11Monitors(c.dpy());
        ASSERT_EQ(ms.size(), 2u);
        EXPECT_EQ(Names(ms), (std::vector<std::string>{"B", "A"}));
        EXPECT_EQ(ms[0].X, 400);
        EXPECT_EQ(ms[0].W, 400);
        EXPECT_EQ(ms[0].H, 600);
    }
    {
        testing_support::Xvfb x({"-extension", "RANDR"}, "640x480x24");
        ASSERT_TRUE(x.ok());
        // Declared after the server, so the connection is closed before the server object is
        // destroyed.
        grabtest::XClient c(x.name());
        ASSERT_TRUE(c.ok());
        auto ms = x11::X11Monitors(c.dpy());
        ASSERT_EQ(ms.size(), 1u);
        EXPECT_EQ(ms[0].X, 0);
        EXPECT_EQ(ms[0].Y, 0);
        EXPECT_EQ(ms[0].W, 640);
        EXPECT_EQ(ms[0].H, 480);
        EXPECT_TRUE(ms[0].Primary);
    }
}

}  // namespace
