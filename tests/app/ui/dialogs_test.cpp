// The modal dialogs on the offscreen platform, answered the way a user
// would: what each shows, what each answers, from the Qt thread and from a
// worker, and what a call gets once the event loop has ended.
#include "app/ui/dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <future>

#include "app/mainwindow/mainmodel.h"
#include "app/text/dialogs.h"
#include "app/text/uilang.h"
#include "app/ui/qtmainthread.h"
#include "lang/lang.h"
#include "qtapp.h"

namespace {

using namespace std::chrono_literals;

// Calls act with the next modal dialog once it is up, from the Qt thread.
void whenModal(std::function<void(QWidget*)> act) {
    // On the heap because the timer has to outlive this call: whenModal returns at once, and the
    // ticks come later, from the event loop the dialog runs while its caller is blocked. So a test
    // arms it before it opens the dialog.
    auto* t = new QTimer;
    t->setInterval(5);
    QObject::connect(t, &QTimer::timeout, [t, act = std::move(act)] {
        QWidget* w = QApplication::activeModalWidget();
        // Nothing is stopped on this path, so the same check runs again 5 ms later until a dialog
        // is visible.
        if (w == nullptr || !w->isVisible()) return;
        // Stopped before act runs, since act may spin the event loop itself and a further tick
        // would call it a second time. The timer is still emitting its signal here, hence
        // deleteLater and not delete.
        t->stop();
        t->deleteLater();
        act(w);
    });
    t->start();
}

// Matches the exact caption, so the texts asked for must be in the language set by the fixture. A
// caption not found fails the test and gives null, which click then skips.
QPushButton* button(QWidget* dialog, const QString& text) {
    for (auto* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

void click(QWidget* dialog, const QString& text) {
    if (auto* b = button(dialog, text)) QTest::mouseClick(b, Qt::LeftButton);
}

// Sets the field's text as typing would (the text is long: no key clicks).
void fill(QWidget* dialog, const QString& text) {
    auto* f = dialog->findChild<QLineEdit*>("field");
    ASSERT_NE(f, nullptr);
    // insert replaces the selection. Without selectAll the new text would be added to the
    // prefilled one: "Old" would not become "New name" but a mix of both.
    f->selectAll();
    f->insert(text);
}

// Waits for a worker's answer while the Qt thread runs its dialogs.
template <typename T>
T await(std::future<T>& f) {
    // Waiting here runs the event loop. A plain get() would block the Qt thread, which the worker
    // needs to show its dialog, and both would wait forever. The limit is 20 seconds.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return f.wait_for(0s) == std::future_status::ready; }, 20000));
    return f.get();
}

// Builds the whole chain from the Qt thread to the dialogs anew for each test, so a test that
// stops its mainThread leaves the next one unaffected.
class DialogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // SetUp runs before each test, but a static local is initialised once in the process, so
        // the languages are registered a single time.
        static const bool langs = [] {
            app::registerLangs();
            return true;
        }();
        (void)langs;
        // The tests find buttons by their English captions, so the language is set again whatever
        // ran before.
        lang::Set("en");
    }

    QApplication& qt = uitest::qt();  // first: the dialogs need it
    // Members are built in this order and destroyed in reverse, so what is passed to a constructor
    // outlives the object that received it.
    ui::QtMainThread mainThread;
    ui::NativeDialogsQt native{mainThread};
    app::Dialogs dialogs{native};
};

TEST_F(DialogsTest, PasswordPromptIsPrefilledMaskedAndTickedEveryTime) {
    // The unticked round comes first: the second round then shows that the box starts ticked again
    // and the earlier choice did not carry over.
    for (const bool untick : {true, false}) {
        SCOPED_TRACE(untick ? "box unticked" : "box left ticked");
        // The checks sit in a callback, so without this flag a prompt that never appeared would
        // skip them unnoticed.
        bool seen = false;
        whenModal([&](QWidget* d) {
            seen = true;
            auto* field = d->findChild<QLineEdit*>("field");
            auto* box = d->findChild<QCheckBox*>("remember");
            ASSERT_NE(field, nullptr);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(field->text(), "abc");
            EXPECT_EQ(field->echoMode(), QLineEdit::Password);
            EXPECT_EQ(field->width(), 300);
            EXPECT_TRUE(box->isChecked());
            EXPECT_EQ(box->text(), "Remember password");
            EXPECT_TRUE(button(d, "Connect")->isDefault());
            // On the box itself: the row is wider than its label, and a click
            // beside the label toggles nothing.
            if (untick)
                QTest::mouseClick(box, Qt::LeftButton, {},
                                  QPoint(box->height() / 2, box->height() / 2));
            EXPECT_EQ(box->isChecked(), !untick);
            // Return presses the default button.
            QTest::keyClick(field, Qt::Key_Return);
        });
        // Blocks until the callback above has pressed Return, which is why that callback can
        // capture this loop's locals by reference.
        const auto a =
            dialogs.askPassword("Zelmoran — office", "“office” asks for a password", "abc");
        EXPECT_TRUE(seen);
        EXPECT_TRUE(a.OK);
        EXPECT_EQ(a.Password, "abc");
        EXPECT_EQ(a.Remember, !untick);
    }
}

TEST_F(DialogsTest, AnswersAreCutToFiveHundredElevenBytesOnAWholeCharacter) {
    const QString ascii(600, 'a');
    const QString cyrillic(300, QChar(0x416));  // Ж, two bytes each
    struct Case {
        const char* name;
        // Picks the dialog and with it the accept button: Connect for a password, Save for a name.
        bool password;
        QString typed;
        std::string want;
    };
    // The limit is 511 bytes, and 255 letters of two bytes make 510. One more would need 512, and
    // taking just its first byte would leave broken UTF-8, so the answer ends one byte short of
    // the limit.
    std::string zh;
    for (int i = 0; i < 255; ++i)
        zh += "Ж";
    const Case cases[] = {
        {"600 ASCII, name", false, ascii, std::string(511, 'a')},
        {"600 ASCII, password", true, ascii, std::string(511, 'a')},
        {"300 Cyrillic, name", false, cyrillic, zh},
        {"300 Cyrillic, password", true, cyrillic, zh},
        {"short text untouched", false, "Kitchen", "Kitchen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        whenModal([&](QWidget* d) {
            fill(d, c.typed);
            click(d, c.password ? "Connect" : "Save");
        });
        std::string got;
        if (c.password) {
            const auto a = dialogs.askPassword("t", "n", "");
            EXPECT_TRUE(a.OK);
            got = a.Password;
        } else {
            const auto a = dialogs.askName("t", "n", "");
            ASSERT_TRUE(a.has_value());
            got = *a;
        }
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(got.size(), c.want.size());
    }
}

TEST_F(DialogsTest, CancelAnswersNothingEvenAfterAnEdit) {
    whenModal([&](QWidget* d) {
        EXPECT_EQ(d->findChild<QLineEdit*>("field")->text(), "Old");
        EXPECT_EQ(d->findChild<QLineEdit*>("field")->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(d->findChild<QCheckBox*>("remember"), nullptr);
        fill(d, "New name");
        click(d, "Cancel");
    });
    // A cancelled name is nullopt, which differs from an empty string and from the old name.
    EXPECT_EQ(dialogs.askName("Rename", "note", "Old"), std::nullopt);

    whenModal([&](QWidget* d) {
        fill(d, "typed");
        click(d, "Cancel");
    });
    // Neither the saved password nor the typed one comes back, and Remember is false although the
    // box starts ticked.
    const auto p = dialogs.askPassword("t", "n", "saved");
    EXPECT_FALSE(p.OK);
    EXPECT_FALSE(p.Remember);
    EXPECT_EQ(p.Password, "");

    // Escape is Cancel too.
    whenModal([](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); });
    EXPECT_EQ(dialogs.askName("Rename", "note", "Old"), std::nullopt);
}

TEST_F(DialogsTest, ConfirmationAnswersTheButtonChosen) {
    struct Case {
        const char* press;
        bool want;
    };
    for (const Case c : {Case{"Forget", true}, Case{"Cancel", false}}) {
        SCOPED_TRACE(c.press);
        whenModal([&](QWidget* d) { click(d, c.press); });
        // The third argument is the caption of the button that answers true.
        EXPECT_EQ(
            dialogs.confirm("Forget \"Kitchen\"?", "Its saved settings will be lost.", "Forget"),
            c.want);
    }
    whenModal([&](QWidget* d) { click(d, "Yes"); });  // the caption by default
    EXPECT_TRUE(dialogs.confirm("Sure?", "text"));
}

TEST_F(DialogsTest, TextsFromTheOtherComputerAreShownLiterally) {
    const std::string name = "<i>x</i>";
    const QString shown = QString::fromStdString(name);
    // text() returns the raw string whatever the format, so finding the tags proves nothing about
    // how they are drawn; textFormat does. As rich text the name would appear as an italic x. The
    // name may be part of a longer text, hence contains, and found catches a dialog where no label
    // has it.
    auto literal = [&](QWidget* d) {
        bool found = false;
        for (auto* l : d->findChildren<QLabel*>()) {
            if (!l->text().contains(shown)) continue;
            found = true;
            EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
        }
        EXPECT_TRUE(found);
    };
    whenModal([&](QWidget* d) {
        literal(d);
        click(d, "Cancel");
    });
    dialogs.askPassword("Zelmoran — " + name, "“" + name + "” asks for a password", "");
    whenModal([&](QWidget* d) {
        literal(d);
        click(d, "Cancel");
    });
    dialogs.askName("Rename", "A name for " + name, "");
    whenModal([&](QWidget* d) {
        literal(d);
        click(d, "OK");
    });
    dialogs.sayError("Could not connect", "refused by " + name);
    whenModal([&](QWidget* d) {
        literal(d);
        click(d, "Cancel");
    });
    dialogs.confirm("Forget \"" + name + "\"?", "text");
}

TEST_F(DialogsTest, AWorkerWaitsForTheAnswerTheQtThreadGets) {
    whenModal([&](QWidget* d) {
        EXPECT_EQ(d->findChild<QLineEdit*>("field")->text(), "pw");
        fill(d, "from a worker");
        click(d, "Connect");
    });
    // The async policy forces a real second thread. The default one may defer the call to get(),
    // which would run it on the Qt thread and test nothing new.
    auto pw = std::async(std::launch::async, [&] { return dialogs.askPassword("t", "n", "pw"); });
    const auto a = await(pw);
    EXPECT_TRUE(a.OK);
    EXPECT_EQ(a.Password, "from a worker");
    // The callback left the box alone, so its ticked start is the answer.
    EXPECT_TRUE(a.Remember);

    // sayError returns only once OK is pressed.
    std::future<bool> said;
    bool waitedWhileShown = false;
    // Reads said, which is assigned further down. That is in order because the callback runs on
    // this same thread, inside await, after the assignment.
    whenModal([&](QWidget* d) {
        // Gives the worker 50 ms in which a sayError that did not wait would have returned; a
        // future still not ready then shows it is blocked.
        QTest::qWait(50);
        waitedWhileShown = said.wait_for(0s) == std::future_status::timeout;
        click(d, "OK");
    });
    said = std::async(std::launch::async, [&] {
        dialogs.sayError("Could not connect", "why");
        return true;
    });
    EXPECT_TRUE(await(said));
    EXPECT_TRUE(waitedWhileShown);
}

TEST_F(DialogsTest, OnceTheLoopHasEndedEveryCallIsCancel) {
    // A worker waiting for a dialog that has not had its turn is let go.
    auto waiting = std::async(std::launch::async, [&] { return dialogs.askName("t", "n", "x"); });
    // wait_for blocks the Qt thread without running its loop, so the dialog cannot open in these
    // 100 ms and the worker has to be still waiting.
    ASSERT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    mainThread.Stop();
    // A direct get() is fine here, unlike in await: after Stop the answer no longer depends on the
    // event loop.
    EXPECT_EQ(waiting.get(), std::nullopt);
    QTest::qWait(50);  // its queued dialog never shows
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // The application's loop ending is what ends them in the program.
    ui::QtMainThread otherMain;
    // A fresh set, since the fixture's mainThread is already stopped and could not show what the
    // end of the loop does.
    ui::NativeDialogsQt other(otherMain);
    app::Dialogs after{other};
    // Queued so that it fires once exec is running; a quit called before exec would have no effect
    // and the loop would not end.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    qt.exec();
    // Later calls answer at once, on either thread, showing nothing.
    EXPECT_FALSE(after.askPassword("t", "n", "x").OK);
    auto later = std::async(std::launch::async, [&] { return after.confirm("t", "m"); });
    EXPECT_FALSE(later.get());
    EXPECT_EQ(after.askName("t", "n", "x"), std::nullopt);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace

namespace {

// The status lines the list model publishes.
struct StatusSink final : app::MainSink {
    // Kept in order of arrival, so back() is the line for the latest action.
    std::vector<std::string> status;
    void pushRows(const std::vector<app::peerRow>&) override {}
    void pushStatus(const std::string& text) override { status.push_back(text); }
    void pushMine(const std::string&) override {}
    void pushWarning(const std::string&) override {}
};

TEST_F(DialogsTest, RenameAndForgetGoThroughTheRealDialogs) {
    auto book = std::make_shared<node::Book>("");
    book->Remember("aa00000000000001", 123456789, "office-pc", "10.0.0.5");
    // This password is why the forget question further down is expected to include the
    // loss.password text.
    book->SetPassword("aa00000000000001", "secret");
    app::ModelDeps deps;
    deps.Book = book;
    deps.askName = [this](const std::string& t, const std::string& n, const std::string& c) {
        return dialogs.askName(t, n, c);
    };
    // The model's own caption is dropped, so the button has the default one and the test presses
    // Yes, not Forget.
    deps.confirm = [this](const std::string& t, const std::string& m, const std::string&) {
        return dialogs.confirm(t, m);
    };
    // Declared before the model that is given it, so it is destroyed after it.
    StatusSink sink;
    app::mainModel model({}, deps, sink);
    model.showKnown();
    auto row = model.rowAt(0);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->Title, "office-pc");

    whenModal([](QWidget* d) {
        EXPECT_EQ(d->findChild<QLineEdit*>("field")->text(), "");  // no alias yet
        fill(d, "Office");
        click(d, "Save");
    });
    model.rename(*row);
    // Fetched again because the row in hand still has the title from before the rename; the forget
    // question below is expected to say "Office".
    row = model.rowAt(0);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->Title, "Office");
    EXPECT_EQ(sink.status.back(), lang::T("main.rename.done", "Office"));

    // The confirmation names the password that goes with the computer;
    // Cancel keeps it.
    QString asked;
    // Cancel has to come first: it leaves the entry in place for the second round, while Yes
    // removes it.
    for (const char* press : {"Cancel", "Yes"}) {
        whenModal([&, press](QWidget* d) {
            auto* box = qobject_cast<QMessageBox*>(d);
            ASSERT_NE(box, nullptr);
            // Copied out while the box is open, to be compared once forget has returned.
            asked = box->text() + " | " + box->informativeText();
            click(d, press);
        });
        model.forget(*row);
        EXPECT_EQ(asked.toStdString(), lang::T("ask.forget.title", "Office") + " | " +
                                           lang::T("ask.forget.loss.password") + " " +
                                           lang::T("ask.forget.note"));
        // The entry is still in the book after Cancel and gone after Yes.
        EXPECT_EQ(book->Get("aa00000000000001").has_value(), std::string(press) == "Cancel");
    }
    EXPECT_EQ(sink.status.back(), lang::T("main.forget.done", "Office"));
}

}  // namespace
