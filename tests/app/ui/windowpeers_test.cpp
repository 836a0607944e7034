// A test that asks for a window part the window does not have fails alone,
// naming the part, instead of following a null pointer.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "qtapp.h"

namespace {

TEST(WindowParts, AMissingPartFailsTheTestThatAskedNamingIt) {
    uitest::qt();
    QWidget window;
    auto* label = new QLabel(&window);  // owned by the window
    label->setObjectName("statusLine");
    EXPECT_EQ(ui::part<QLabel>(window, "statusLine"), label);
    struct Case {
        const char* what;
        std::function<void()> ask;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"no part of that name", [&] { ui::part<QLabel>(window, "statusLin"); }, "statusLin"},
        {"another type", [&] { ui::part<QPushButton>(window, "statusLine"); }, "statusLine"},
        {"no permission row", [&] { ui::permButton(window, 3); }, "permButton3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.ask();
            ADD_FAILURE() << "found";
        } catch (const ui::MissingPart& e) {
            EXPECT_NE(std::string(e.what()).find("\"" + c.name + "\""), std::string::npos)
                << e.what();
        }
    }
}

}  // namespace
