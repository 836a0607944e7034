// Takes pictures of the files window on the X display, in English and in
// Russian: files-<lang>.png with both panes filled (an up row, folders, files
// of several sizes, a name written in markup), a selection on each side and a
// progress note; filesxfer-<lang>.png as a download starts whose plan left an
// unsafe name out. The rows, titles and notes come from the real logic. And
// files-switched-ru.png: the one window of the process built in English,
// then opened again after a switch to Russian, every caption checked.
// Usage: filesshots <folder>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <cstdio>

#include "app/files/fileswindow.h"
#include "app/text/uilang.h"
#include "app/ui/filesnative.h"
#include "app/ui/fileswindow.h"
#include "app/ui/qtmainthread.h"
#include "lang/lang.h"
#include "node/files/xferplan.h"
#include "shots.h"

namespace {

struct Quiet final : app::FilesCallbacks {
    std::optional<std::string> goFilesCheck(int, const std::string&) override { return {}; }
    void goFilesAnswer(int, bool, const std::string&) override {}
    void goFilesSelect(int, const std::vector<int>&) override {}
    void goFilesActivate(int, int) override {}
    void goFilesSend() override {}
    void goFilesRecv() override {}
    void goFilesRefresh() override {}
    void goFilesNewFolder(int) override {}
    void goFilesRename(int) override {}
    void goFilesDelete(int) override {}
    void goFilesDrop(const std::vector<std::string>&) override {}
    void goFilesClosed() override {}
};

node::Pane localPane() {
    node::Pane p;
    p.Path = "/home/alice/Documents";
    p.Up = "/home/alice";
    p.Entries = {{"Invoices", true, 0},
                 {"Photos 2024", true, 0},
                 {"budget.ods", false, 48213},
                 {"holiday-video.mkv", false, 1825361920},
                 {"notes.txt", false, 612},
                 {"report with a very long name that does not fit the column.pdf", false, 3481190}};
    return p;
}

// Three files of the other computer's Projects folder, and one name of its
// listing left out as unsafe.
node::XferPlan skippingPlan() {
    node::XferPlan plan;
    plan.Items = {{"C:\\Users\\Bob\\Desktop\\Projects\\plan.odt",
                   "/home/alice/Documents/Projects/plan.odt", 48213},
                  {"C:\\Users\\Bob\\Desktop\\Projects\\site.zip",
                   "/home/alice/Documents/Projects/site.zip", 1210000},
                  {"C:\\Users\\Bob\\Desktop\\Projects\\todo.txt",
                   "/home/alice/Documents/Projects/todo.txt", 612}};
    plan.Dirs = {"/home/alice/Documents/Projects"};
    for (const auto& i : plan.Items)
        plan.Bytes += i.Size;
    plan.Skipped = 1;
    plan.Dst = "/home/alice/Documents";
    return plan;
}

node::Pane remotePane() {
    node::Pane p;
    p.Path = "C:\\Users\\Bob\\Desktop";
    p.Up = "C:\\Users\\Bob";
    p.Remote = true;
    p.Entries = {{"Projects", true, 0},
                 {"<b>x</b>", false, 17},
                 {"setup.exe", false, 73400320},
                 {"todo.docx", false, 20480}};
    return p;
}

// What the core hands over at each opening, in the current language.
app::FilesOpenArgs openArgs() {
    return {lang::T("files.title", "Bob's PC"),
            lang::T("files.note.reading"),
            lang::T("files.refresh"),
            lang::T("files.send"),
            lang::T("files.recv"),
            lang::T("menu.quit"),
            lang::T("files.btn.mkdir"),
            lang::T("files.btn.rename"),
            lang::T("files.btn.delete")};
}

// Every button caption of w is the current language's text of its key.
bool captionsInCurrentLanguage(const ui::FilesWindow& w) {
    const std::pair<const char*, const char*> buttons[] = {
        {"mkdir0", "files.btn.mkdir"},   {"rename0", "files.btn.rename"},
        {"delete0", "files.btn.delete"}, {"mkdir1", "files.btn.mkdir"},
        {"rename1", "files.btn.rename"}, {"delete1", "files.btn.delete"},
        {"refresh", "files.refresh"},    {"send", "files.send"},
        {"recv", "files.recv"}};
    bool ok = true;
    for (const auto& [name, key] : buttons) {
        const auto* b = w.findChild<QPushButton*>(name);
        const QString want = QString::fromStdString(lang::T(key));
        if (b == nullptr || b->text() != want) {
            std::fprintf(stderr, "button %s reads \"%s\", not \"%s\"\n", name,
                         b == nullptr ? "" : b->text().toUtf8().constData(),
                         want.toUtf8().constData());
            ok = false;
        }
    }
    return ok;
}

void push(ui::FilesNativeQt& native, int side, const std::string& title, const node::Pane& p,
          std::vector<int> sel) {
    std::vector<std::string> names, sizes;
    std::vector<int> kinds;
    for (const auto& r : app::filesRows(p)) {
        names.push_back(r.Name);
        sizes.push_back(r.Size);
        kinds.push_back(r.Up ? app::kRowUp : r.Dir ? app::kRowFolder : app::kRowFile);
    }
    native.uiFilesSide(side, app::sideTitle(title, p), names, kinds, sizes, sel, true);
}

}  // namespace

int main(int argc, char** argv) {
    return shots::Main(argc, argv, "filesshots", [](const QString& dir) {
        ui::QtMainThread mainThread;
        Quiet cb;
        for (const char* code : {"en", "ru"}) {
            lang::Set(code);
            ui::FilesNativeQt native(mainThread, cb, "");
            native.uiFilesOpen(openArgs());
            push(native, 0, lang::T("files.side.local"), localPane(), {4});
            push(native, 1, "Bob's PC", remotePane(), {3, 4});
            native.uiFilesNote(lang::T("files.progress", lang::T("files.verb.got"), "12.4 MB",
                                       "70.0 MB", 17, "setup.exe"));
            QApplication::processEvents();
            ui::FilesWindow* w = native.windowForTests();
            if (w == nullptr || !QTest::qWaitForWindowExposed(w)) {
                std::fprintf(stderr, "the window did not show\n");
                return false;
            }
            QTest::qWait(200);
            if (!shots::Save(w->grab(), QString("%1/files-%2.png").arg(dir, code))) return false;

            native.uiFilesNote(node::GettingNote(skippingPlan(), app::catalogueTranslator()));
            QApplication::processEvents();
            QTest::qWait(200);
            if (!shots::Save(w->grab(), QString("%1/filesxfer-%2.png").arg(dir, code)))
                return false;
        }

        // Built in English, opened again after the switch.
        lang::Set("en");
        ui::FilesNativeQt native(mainThread, cb, "");
        native.uiFilesOpen(openArgs());
        QApplication::processEvents();
        ui::FilesWindow* w = native.windowForTests();
        if (w == nullptr || !QTest::qWaitForWindowExposed(w)) {
            std::fprintf(stderr, "the window did not show\n");
            return false;
        }
        w->close();
        lang::Set("ru");
        native.uiFilesOpen(openArgs());
        push(native, 0, lang::T("files.side.local"), localPane(), {});
        push(native, 1, "Bob's PC", remotePane(), {});
        QApplication::processEvents();
        if (native.windowForTests() != w || !QTest::qWaitForWindowExposed(w)) {
            std::fprintf(stderr, "the window was not opened again\n");
            return false;
        }
        QTest::qWait(200);
        if (!captionsInCurrentLanguage(*w)) return false;
        return shots::Save(w->grab(), QString("%1/files-switched-ru.png").arg(dir));
    });
}
