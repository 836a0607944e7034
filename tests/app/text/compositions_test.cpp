// Messages put together from several catalogue texts, read as the user reads
// them, in both languages: the notes of a transfer, the side prefix of a
// listing error, the questions and hints of the file prompts, and the notes
// of sending a clipboard image.
#include <gtest/gtest.h>

#include "app/remote/remoteclip.h"
#include "app/text/uilang.h"
#include "lang/lang.h"
#include "node/files/panel.h"
#include "node/files/panes.h"
#include "node/files/xferplan.h"

namespace {

// Each test body runs once per language code: the code is the parameter, SetUp() makes it the
// current language and pick() chooses the sentence to expect. A new text needs both sentences,
// English first and Russian second.
class Compositions : public ::testing::TestWithParam<const char*> {
  protected:
    // The catalogues are registered once for the whole suite, before the first SetUp(), which can
    // then switch between them.
    static void SetUpTestSuite() { app::registerLangs(); }
    void SetUp() override { lang::Set(GetParam()); }
    // The language is one setting for the whole process, so English is put back for whatever test
    // runs next.
    void TearDown() override { lang::Set("en"); }
    bool en() const { return std::string(GetParam()) == "en"; }
    // The English or the Russian sentence, whichever language is on.
    std::string pick(const char* e, const char* r) const { return en() ? e : r; }
};

// Three files of 1.2 MB in all; one name of the listing was left out.
node::XferPlan plan(int skipped) {
    node::XferPlan p;
    p.Items = {{"C:\\P\\a.odt", "/home/a/P/a.odt", 48213},
               {"C:\\P\\b.zip", "/home/a/P/b.zip", 1210000},
               {"C:\\P\\c.txt", "/home/a/P/c.txt", 612}};
    // The total is written out by hand to match the third fields above: 1258825 bytes, which at
    // 1048576 to the megabyte is 1.2005 and reads as 1.2 MB.
    p.Bytes = 48213 + 1210000 + 612;
    p.Skipped = skipped;
    return p;
}

TEST_P(Compositions, TransferNotes) {
    const node::Translator tr = app::catalogueTranslator();
    EXPECT_EQ(node::GettingNote(plan(1), tr),
              pick("downloading: 3 files, 1.2 MB · unsafe names skipped: 1",
                   "скачиваем: 3 файлов, 1.2 МБ · пропущено недобрых имён: 1"));
    // The flag picks the verb: false gives "downloaded", true in the call further down gives
    // "sent".
    EXPECT_EQ(node::DoneNote(false, plan(1).Bytes, 3, plan(1), tr),
              pick("downloaded 1.2 MB (3) · unsafe names skipped: 1",
                   "скачано 1.2 МБ (3) · пропущено недобрых имён: 1"));
    node::XferPlan one;
    one.Items = {{"/home/a/n.txt", "C:\\n.txt", 612}};
    one.Bytes = 612;
    EXPECT_EQ(node::SendingNote(lang::T("files.sending"), one, tr),
              pick("sending: 1 file, 612 B", "отправляем: 1 файл, 612 Б"));
    EXPECT_EQ(node::DoneNote(true, 612, 1, one, tr),
              pick("sent 612 B (1)", "отправлено 612 Б (1)"));
    // Everything picked was left out.
    node::XferPlan none;
    // With no items the note gives no file count or size, but it still tells how many names were
    // skipped.
    none.Skipped = 2;
    EXPECT_EQ(none.String(tr), pick("nothing to transfer · unsafe names skipped: 2",
                                    "нечего передавать · пропущено недобрых имён: 2"));

    node::FilesPanel panel(tr);
    // 13002342 / 1048576 is 12.4, and 73400320 is exactly 70 MB. The share is 17.71 percent and
    // the note says 17.
    panel.SetProgress(13002342, 73400320, node::XferVerb(false, tr),
                      lang::T("files.of", 2, 3, "setup.exe"));
    EXPECT_EQ(panel.Note(), pick("downloaded 12.4 MB of 70.0 MB (17%) · 2 of 3 · setup.exe",
                                 "скачано 12.4 МБ из 70.0 МБ (17%) · 2 из 3 · setup.exe"));
}

TEST_P(Compositions, ListingErrorCarriesTheSide) {
    node::FilesPanel panel(app::catalogueTranslator());
    node::Pane p;
    p.Path = "C:\\Windows\\System32\\config";
    p.Up = "C:\\Windows\\System32";
    // The flag is the side, true for right. Only the prefix is translated: the error text comes
    // out as it was given, in Russian even under English.
    panel.setPane(true, p, 0, "отказано в доступе");
    EXPECT_EQ(panel.Note(), pick("right: отказано в доступе", "справа: отказано в доступе"));
    panel.setPane(false, {}, 0, "нет такой папки");
    EXPECT_EQ(panel.Note(), pick("left: нет такой папки", "слева: нет такой папки"));
}

TEST_P(Compositions, FilePrompts) {
    node::FilesPanel panel(app::catalogueTranslator());
    node::FilesPanes panes(panel);
    panes.Client.Translate = app::catalogueTranslator();
    node::Pane left;
    left.Path = "/home/alice/Documents";
    left.Entries = {{"a", false, 1}, {"b", false, 1}, {"c", false, 1}, {"d", false, 1}};
    // Filled after panes was built on the panel. The hints below name this folder, so panes reads
    // the panel's present state and the panel must outlive it.
    panel.setPane(false, left, 0, "");
    node::Pane right;
    right.Path = "C:\\Users\\Bob";
    right.Remote = true;
    right.Entries = {{"X", true, 0}, {"f", false, 1}};
    panel.setPane(true, right, 0, "");
    panes.Name = "Office";

    // Four items are counted, while the two in the next question are named one by one, so the
    // wording depends on the size of the selection.
    node::AskWords w = panes.DeleteWords(false, left.Entries);
    EXPECT_EQ(w.Label, pick("Delete all 4 selected items on this computer?",
                            "Удалить всё отмеченное (4) на этом компьютере?"));
    EXPECT_EQ(w.Hint, pick("This is permanent: there is no Recycle Bin here, it cannot be undone.",
                           "Это навсегда: корзины здесь нет, вернуть будет нельзя."));
    EXPECT_EQ(w.OK, pick("Delete", "Удалить"));

    // One folder among the entries (the second field is true for X) is enough to add the sentence
    // about contents to the hint.
    w = panes.DeleteWords(true, right.Entries);
    EXPECT_EQ(w.Label,
              pick("Delete “X”, “f” on Office?", "Удалить «X», «f» на компьютере Office?"));
    EXPECT_EQ(w.Hint, pick("Folders go with everything in them. This is permanent: there is no "
                           "Recycle Bin here, it cannot be undone.",
                           "Папки — со всем содержимым. Это навсегда: корзины здесь нет, вернуть "
                           "будет нельзя."));

    w = panes.DeleteWords(true, {right.Entries[0]});
    EXPECT_EQ(w.Label, pick("Delete the folder “X” and everything in it on Office?",
                            "Удалить папку «X» со всем, что в ней, на компьютере Office?"));

    // The hint shows only the last part of the folder's path, with either separator:
    // /home/alice/Documents gives Documents, and C:\Users\Bob further down gives Bob.
    w = panes.RenameWords(false, left.Entries[0]);
    EXPECT_EQ(w.Label, pick("New name for “a”", "Новое имя для «a»"));
    EXPECT_EQ(w.Hint,
              pick("In “Documents” on this computer", "В папке «Documents» на этом компьютере"));

    panes.Name.clear();
    w = panes.NewFolderWords(true);
    EXPECT_EQ(w.Label, pick("Name of the new folder", "Имя новой папки"));
    EXPECT_EQ(w.Hint, pick("In “Bob” on that computer", "В папке «Bob» на том компьютере"));
    EXPECT_EQ(w.OK, pick("Create", "Создать"));
}

TEST_P(Compositions, ClipboardImageNotes) {
    const node::Translator tr = app::catalogueTranslator();
    using Outcome = node::ClipPush::Outcome;
    // The numbers are the image size and the limit: 12582912 is 12 * 1048576 and 10485760 is 10 *
    // 1048576.
    node::ClipPush big{Outcome::TooBig, 12582912, 10485760, ""};
    EXPECT_EQ(app::clipPushText(big, tr), pick("Image 12.0 MB is larger than the allowed 10.0 MB",
                                               "Картинка 12.0 МБ больше допустимых 10.0 МБ"));
    node::ClipPush sent{Outcome::Sent, 1572864, 0, ""};
    EXPECT_EQ(app::clipPushText(sent, tr), pick("Image 1.5 MB is now in that computer's clipboard",
                                                "Картинка 1.5 МБ теперь в буфере обмена того "
                                                "компьютера"));
    node::ClipPush refused{Outcome::Refused, 0, 0, "нет места"};
    EXPECT_EQ(app::clipPushText(refused, tr),
              pick("The image was not accepted: нет места", "Картинку не приняли: нет места"));
}

// Four tests by two languages make eight runs. A third code would get the Russian sentences from
// pick().
INSTANTIATE_TEST_SUITE_P(Languages, Compositions, ::testing::Values("en", "ru"));

}  // namespace
