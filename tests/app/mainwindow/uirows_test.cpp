/*
 * Checks the list type that carries rows to the user interface, and the bridge that fills it from
 * the main window's rows. Rows go in by add or from a whole vector, and must read back the same
 * through the single getters and as whole rows.
 */
#include "app/mainwindow/uirows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/mainwindow/mainbridge.h"

namespace {

TEST(UiRows, EveryTextComesBackAsAdded) {
    // The rows cover empty texts, a text of 300 characters, multi-byte characters and markup,
    // which must come back byte for byte.
    const std::vector<app::uiRow> rows = {
        {"a", "Alpha", "111 222 333 \u00b7 192.168.1.4", "nearby", 1},
        {"", "", "", "", 0},  // a LAN find without ID, and empty texts
        {"id-\u00e9", "\u2605 Caf\u00e9 \u2014 <b>x</b>", "d", "offline", 3},
        {"long", std::string(300, 'x'), "y", "online", 2},
    };
    app::uiRows list;
    for (const auto& r : rows)
        list.add(r.ID, r.Title, r.Detail, r.State, r.Reach);
    // Stops the test on a wrong size, so that the loop never asks for a row that is not there.
    ASSERT_EQ(list.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list.id(i), rows[i].ID);
        EXPECT_EQ(list.title(i), rows[i].Title);
        EXPECT_EQ(list.detail(i), rows[i].Detail);
        EXPECT_EQ(list.state(i), rows[i].State);
        EXPECT_EQ(list.reach(i), rows[i].Reach);
        EXPECT_EQ(list[i], rows[i]);
    }
    EXPECT_EQ(list, app::uiRows(rows));
    EXPECT_TRUE(app::uiRows().empty());
}

// Both first texts join to "abcde", so comparing the joined characters alone would call the lists
// equal; where each text ends must count too, and so must the reach number.
TEST(UiRows, ListsDifferWhereTheirTextsSplitDifferently) {
    // The same characters in the same order, cut between the texts elsewhere.
    const app::uiRows a = {{"ab", "c", "d", "e", 0}};
    const app::uiRows b = {{"a", "bc", "d", "e", 0}};
    EXPECT_NE(a, b);
    EXPECT_NE(a, (app::uiRows{{"ab", "c", "d", "e", 1}}));
    EXPECT_EQ(a, (app::uiRows{{"ab", "c", "d", "e", 0}}));
}

// The ID comes from the entry inside the row, while title, detail and state are the row's own. The
// reach goes over as a number: nearby is 1, online is 2. A row without an ID is still handed over.
TEST(UiRows, TheBridgeHandsOverEachRowsIDTextsAndReach) {
    app::peerRow fav;
    fav.Entry.Peer.ID = "f";
    fav.Title = "\u2605 Fav";
    fav.Detail = "123 456 789";
    fav.State = "online";
    fav.Reach = app::reach::online;
    app::peerRow lan;
    lan.Entry.Peer.Name = "no id";
    lan.Title = "no id";
    lan.Detail = "10.0.0.2";
    lan.State = "nearby";
    lan.Reach = app::reach::nearby;
    const app::uiRows want = {{"f", "\u2605 Fav", "123 456 789", "online", 2},
                              {"", "no id", "10.0.0.2", "nearby", 1}};
    EXPECT_EQ(app::toUiRows({fav, lan}), want);
    EXPECT_TRUE(app::toUiRows({}).empty());
}

}  // namespace
