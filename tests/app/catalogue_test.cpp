/*
 * Checks the English and Russian interface texts against lists written out by hand. One test
 * compares the keys of both tables with kKeys, one walks the catalogue's rows and checks the form
 * of each key and text with the small parsers below, and one compares the texts in kFixed exactly.
 * The tests only read the catalogue and the constant lists, so they can run in any order. A new
 * key must be added to kKeys and both counts of 326 raised, or the first test fails.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "lang/lang.h"

namespace {

// Every key the catalogue must hold, area by area; written out here rather
// than taken from the catalogue, so a lost or misspelt key shows.
const std::vector<std::string> kKeys = {
    // app
    "app.back",
    "app.cancel",
    "app.connect",
    "app.copy",
    "app.done",
    "app.grant",
    "app.next",
    "app.ok",
    "app.open",
    "app.save",
    "app.title.peer",
    "app.yes",
    // menu
    "menu.control",
    "menu.copy",
    "menu.cut",
    "menu.edit",
    "menu.fav",
    "menu.files",
    "menu.forget",
    "menu.hide",
    "menu.openapp",
    "menu.paste",
    "menu.quit",
    "menu.rename",
    "menu.selectall",
    "menu.settings",
    "menu.undo",
    "menu.unfav",
    "menu.wake",
    "menu.wizard",
    // main
    "main.ago.date",
    "main.ago.day",
    "main.ago.hour",
    "main.ago.min",
    "main.ago.now",
    "main.ago.yesterday",
    "main.control",
    "main.copy.done",
    "main.copy.failed",
    "main.copy.nothing",
    "main.detail.password",
    "main.dial.nowhere",
    "main.fav.off",
    "main.fav.on",
    "main.files",
    "main.forget.done",
    "main.mine.id",
    "main.mine.none",
    "main.mine.number",
    "main.number.hint",
    "main.pick",
    "main.reach.checking",
    "main.reach.nearby",
    "main.reach.offline",
    "main.reach.online",
    "main.rename.cleared",
    "main.rename.done",
    "main.settings",
    "main.status.cancelled",
    "main.status.connect.failed",
    "main.status.connecting",
    "main.status.controlling",
    "main.status.count",
    "main.status.empty",
    "main.status.files",
    "main.status.files.opening",
    "main.status.noconnect",
    "main.status.nofiles",
    "main.status.nosettings",
    "main.status.settings.failed",
    "main.target.bad",
    "main.target.digits",
    "main.target.empty",
    "main.wake.badmac",
    "main.wake.failed",
    "main.wake.nomac",
    "main.wake.sent",
    "main.warn.nopassword",
    // ask
    "ask.connect.failed",
    "ask.forget.loss",
    "ask.forget.loss.password",
    "ask.forget.note",
    "ask.forget.title",
    "ask.password.note",
    "ask.password.remember",
    "ask.rename.note",
    "ask.rename.own",
    "ask.rename.title",
    // remote
    "remote.clipimage",
    "remote.control.lost",
    "remote.control.restored",
    "remote.files",
    "remote.mon.all",
    "remote.mon.main",
    "remote.mon.n",
    "remote.mon.of",
    "remote.mon.stitched",
    "remote.power.asleep",
    "remote.power.goingdown",
    "remote.power.logoff",
    "remote.power.noreturn",
    "remote.power.nowake",
    "remote.power.off",
    "remote.power.restarting",
    "remote.power.waking",
    "remote.quality.max",
    "remote.quality.sharp",
    "remote.quality.thrifty",
    "remote.quality.usual",
    "remote.sound.failed",
    "remote.sound.muted",
    "remote.sound.noconn",
    "remote.sound.off",
    "remote.sound.on",
    "remote.sound.unsupported",
    "remote.status.blocked",
    "remote.status.connected",
    "remote.status.connecting",
    "remote.status.desc",
    "remote.stream.lost",
    "remote.syskeys.here",
    "remote.syskeys.refused",
    "remote.syskeys.said.here",
    "remote.syskeys.said.there",
    "remote.syskeys.there",
    "remote.syskeys.tip",
    "remote.zoom.fit",
    // clip
    "clip.push.board.none",
    "clip.push.done",
    "clip.push.empty",
    "clip.push.nolink",
    "clip.push.ours",
    "clip.push.rejected",
    "clip.push.toobig",
    "clip.push.unreadable",
    // files
    "files.ask.in",
    "files.btn.delete",
    "files.btn.mkdir",
    "files.btn.rename",
    "files.busy",
    "files.del.dir",
    "files.del.done.many",
    "files.del.done.one",
    "files.del.failed",
    "files.del.failed.after",
    "files.del.few",
    "files.del.file",
    "files.del.forever",
    "files.del.forever.dirs",
    "files.del.going.many",
    "files.del.going.one",
    "files.del.many",
    "files.del.ok",
    "files.del.quoted",
    "files.del.title",
    "files.done",
    "files.drop.lead",
    "files.err.broke",
    "files.err.cut",
    "files.err.list",
    "files.err.mkdir",
    "files.err.old",
    "files.err.open",
    "files.err.plan",
    "files.err.toomany",
    "files.getting",
    "files.mkdir.default",
    "files.mkdir.done",
    "files.mkdir.failed",
    "files.mkdir.label",
    "files.mkdir.ok",
    "files.mkdir.title",
    "files.name.char",
    "files.name.control",
    "files.name.device",
    "files.name.dots",
    "files.name.empty",
    "files.name.end",
    "files.name.long",
    "files.name.taken",
    "files.note.reading",
    "files.of",
    "files.op.none",
    "files.op.top",
    "files.open.left",
    "files.open.right",
    "files.pick.left",
    "files.pick.right",
    "files.plan.empty",
    "files.plan.many",
    "files.plan.one",
    "files.plan.skipped",
    "files.plan.skipped.win",
    "files.progress",
    "files.recv",
    "files.refresh",
    "files.rename.done",
    "files.rename.failed",
    "files.rename.label",
    "files.rename.ok",
    "files.rename.one",
    "files.rename.title",
    "files.root.drives",
    "files.root.top",
    "files.send",
    "files.sending",
    "files.side.left",
    "files.side.local",
    "files.side.right",
    "files.side.that",
    "files.title",
    "files.up",
    "files.verb.got",
    "files.verb.sent",
    "files.where.here",
    "files.where.named",
    "files.where.there",
    "files.why.busy",
    "files.why.denied",
    "files.why.exists",
    "files.why.missing",
    "files.why.root",
    // settings
    "settings.autostart",
    "settings.autostart.off",
    "settings.autostart.off.failed",
    "settings.autostart.on",
    "settings.autostart.on.failed",
    "settings.lang.hint",
    "settings.lang.label",
    "settings.lang.system",
    "settings.name.hint",
    "settings.name.label",
    "settings.pass.label",
    "settings.pass.ok",
    "settings.pass.placeholder",
    "settings.pass.warn",
    "settings.perms.checking",
    "settings.perms.input",
    "settings.perms.ok",
    "settings.perms.restart",
    "settings.perms.screen",
    "settings.perms.title",
    "settings.relay.hint",
    "settings.relay.label",
    "settings.relay.placeholder",
    "settings.save.failed",
    "settings.title",
    "settings.unavailable",
    // wizard
    "wizard.auto.off",
    "wizard.auto.off.failed",
    "wizard.auto.on",
    "wizard.auto.on.failed",
    "wizard.autostart.check",
    "wizard.done.how",
    "wizard.done.name",
    "wizard.done.nopassword",
    "wizard.pass.again",
    "wizard.pass.done",
    "wizard.pass.empty",
    "wizard.pass.failed",
    "wizard.pass.mismatch",
    "wizard.pass.new",
    "wizard.pass.set",
    "wizard.perm.asks",
    "wizard.perm.checking",
    "wizard.perm.failed",
    "wizard.perm.granted",
    "wizard.perm.missing",
    "wizard.perm.network",
    "wizard.perm.note.checking",
    "wizard.perm.note.input",
    "wizard.perm.note.ok",
    "wizard.perm.note.restart",
    "wizard.perm.note.screen",
    "wizard.perm.restart",
    "wizard.place.bare",
    "wizard.place.elsewhere",
    "wizard.place.reveal",
    "wizard.place.translocated",
    "wizard.restart.failed",
    "wizard.reveal.failed",
    "wizard.title.autostart",
    "wizard.title.done",
    "wizard.title.password",
    "wizard.title.perms",
    "wizard.title.place",
    "wizard.why.autostart",
    "wizard.why.done",
    "wizard.why.password",
    "wizard.why.password.set",
    "wizard.why.perms",
    "wizard.window.title",
    // perm
    "perm.asks",
    "perm.checking",
    "perm.granted",
    "perm.input.fix",
    "perm.input.title",
    "perm.missing",
    "perm.network.fix",
    "perm.network.title",
    "perm.screen.fix",
    "perm.screen.title",
    // refuse
    "refuse.bad-key",
    "refuse.bad-password",
    "refuse.bad-request",
    "refuse.banned",
    "refuse.impostor",
    "refuse.need-password",
    "refuse.no-key-proof",
    "refuse.no-numbers",
    "refuse.no-proof",
    "refuse.no-tunnel",
    "refuse.old-client",
    "refuse.password-broken",
    "refuse.password-required",
    "refuse.peer-offline",
    "refuse.peer-silent",
    "refuse.relay-full",
    "refuse.too-many",
    "refuse.unknown-role",
    "refuse.unreadable",
    "refuse.wrong-peer",
    // size
    "size.b",
    "size.gb",
    "size.kb",
    "size.mb",
};

// One row of kFixed. The rows are filled by position and all three fields have the same type, so a
// row with its languages swapped still compiles and shows only when FixedTextsWordForWord fails.
// The pointers refer to string literals, which live as long as the program, so nothing is owned
// here.
struct Quoted {
    const char* key;
    // Compared as stored, before any formatting: "%d B" must stand in the catalogue with its verb,
    // not with a number in its place.
    const char* en;
    const char* ru;
};

// Texts that are fixed word for word. Rows whose wording states a fact of the
// desktop (permission titles and hints, the language hint, the network row's
// state) are worded for X11 and systemd instead and are checked below.
const Quoted kFixed[] = {
    {"refuse.need-password", "This computer is password-protected",
     "Этот компьютер защищён паролем"},
    {"refuse.bad-password", "The password did not match", "Пароль не подошёл"},
    {"refuse.no-proof", "The password was not confirmed", "Пароль не подтверждён"},
    {"refuse.wrong-peer", "This is a different computer: the key fingerprint does not match",
     "Это не тот компьютер: отпечаток ключа не совпал"},
    {"refuse.impostor",
     "Someone is impersonating this computer: it must ask for a password, and it does not",
     "Кто-то выдаёт себя за этот компьютер: он обязан просить пароль, а не просит"},
    {"refuse.old-client", "Different releases: update Zelmoran on both computers",
     "Программы разных выпусков: обновите Zelmoran на обоих компьютерах"},
    {"refuse.password-broken",
     "That computer's password settings are damaged: set the password again on it",
     "На том компьютере испорчены настройки пароля: задайте пароль заново на нём"},
    {"refuse.password-required",
     "That computer only accepts connections with a password, and none is set on it",
     "Тот компьютер пускает только с паролем, а пароль на нём не задан"},
    {"refuse.bad-key", "The other side's key cannot be read", "Ключ собеседника не разобрать"},
    {"refuse.unreadable", "The computer did not answer", "Компьютер не ответил"},
    {"refuse.peer-offline", "The computer is not connected", "Компьютер не на связи"},
    {"refuse.peer-silent", "The computer does not answer", "Компьютер не отвечает"},
    {"refuse.no-tunnel", "The computer did not open the return connection",
     "Компьютер не открыл встречное соединение"},
    {"refuse.banned", "Too many failed password attempts from this address — wait an hour",
     "Слишком много неудачных попыток пароля с этого адреса — подождите час"},
    {"refuse.too-many", "Too many requests — wait a moment",
     "Слишком много запросов — подождите немного"},
    {"refuse.relay-full", "The relay server is overloaded, try later",
     "Сервер-посредник перегружен, попробуйте позже"},
    {"refuse.no-numbers", "The relay server has no free numbers left",
     "У сервера-посредника не осталось свободных номеров"},
    {"refuse.unknown-role", "The relay server is outdated — update it",
     "Сервер-посредник устарел — обновите его"},
    {"refuse.no-key-proof", "Key ownership was not confirmed", "Не подтвердилось владение ключом"},
    {"refuse.bad-request", "The relay server did not understand the request",
     "Сервер-посредник не понял запрос"},
    {"perm.network.title", "Local Network", "Локальная сеть"},
    {"perm.granted", "granted", "выдано"},
    {"perm.missing", "not granted", "не выдано"},
    {"perm.checking", "checking…", "проверяем…"},
    {"size.b", "%d B", "%d Б"},
    {"size.kb", "%.1f KB", "%.1f КБ"},
    {"size.mb", "%.1f MB", "%.1f МБ"},
    {"size.gb", "%.1f GB", "%.1f ГБ"},
    {"remote.quality.thrifty", "Thrifty", "Экономно"},
    {"remote.quality.usual", "Usual", "Обычно"},
    {"remote.quality.sharp", "Sharp", "Чётко"},
    {"remote.quality.max", "Maximum", "Максимум"},
    {"remote.zoom.fit", "Fit window", "По окну"},
    {"remote.mon.main", "Display %d (main)", "Монитор %d (основной)"},
    {"remote.mon.n", "Display %d", "Монитор %d"},
    {"remote.mon.stitched", "All screens at once", "Все экраны сразу"},
    {"remote.mon.all", "all screens at once", "все экраны сразу"},
    {"remote.mon.of", "monitor %d of %d", "монитор %d из %d"},
    {"settings.lang.system", "Same as the system", "Как в системе"},
    {"settings.lang.label", "Interface language", "Язык интерфейса"},
    {"app.title.peer", "Zelmoran — %s", "Zelmoran — %s"},
    {"menu.quit", "Quit Zelmoran", "Завершить Zelmoran"},
    {"main.ago.date", "Jan 2, 2006", "02.01.2006"},
    {"main.status.count", "Known computers: %d, of them nearby: %d",
     "Известно компьютеров: %d, из них рядом: %d"},
    {"files.progress", "%s %s of %s (%d%%) · %s", "%s %s из %s (%d%%) · %s"},
    {"ask.forget.title", "Forget \"%s\"?", "Забыть «%s»?"},
    {"settings.save.failed", "Not saved: %v", "Не сохранилось: %v"},
};

// The printf verbs of a text, in order: "%" and what follows up to the
// first letter or "%".
std::vector<std::string> verbs(const std::string& text) {
    std::vector<std::string> out;
    // For "%.1f KB" the scan starts at 0, passes "." and "1", stops at "f" and yields "%.1f"; the
    // search then goes on from the space. A text without "%" yields an empty list.
    for (std::size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i)) {
        std::size_t end = i + 1;
        // Only dots and digits are passed over. A flag or a length letter ends the verb early, so
        // "%-5s" yields "%-" and "%ld" yields "%l", and neither is in the allowed set. The cast
        // matters because the texts hold UTF-8 bytes, which may be negative as char, and isdigit
        // is undefined for those.
        while (end < text.size() &&
               (text[end] == '.' || std::isdigit(static_cast<unsigned char>(text[end]))))
            ++end;
        // The length counts the closing character too. When "%" is the last character of the text,
        // end equals the size and substr shortens the piece to a lone "%", which the allowed set
        // rejects.
        out.push_back(text.substr(i, end + 1 - i));
        // Going on behind the closing character keeps the second half of "%%" from starting a verb
        // of its own: "(%d%%)" yields "%d" and "%%". After a trailing "%" this is one past the
        // size, where find returns npos and the loop ends.
        i = end + 1;
    }
    return out;
}

// "Mac" as a word of its own (not "MAC-адрес", not "Machine").
bool hasMacWord(const std::string& text) {
    // In the C locale only ASCII letters count, so the bytes of a Cyrillic letter next to "Mac" do
    // not make it part of a longer word. The cast keeps those bytes in the range isalpha accepts.
    auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    // The search goes on after a rejected match, so "Machine or Mac" is still found by its second
    // occurrence. It is case-sensitive: "MAC" and "macOS" never match here.
    for (std::size_t i = text.find("Mac"); i != std::string::npos; i = text.find("Mac", i + 1)) {
        // The test for i > 0 comes first, as at the start of the text i - 1 would wrap round to a
        // huge index.
        const bool before = i > 0 && letter(text[i - 1]);
        // A text ending in "Mac" has nothing behind it and counts as a whole word. So does "Mac-"
        // or "Mac2", since a hyphen or a digit is no letter, while "MacBook" does not.
        const bool after = i + 3 < text.size() && letter(text[i + 3]);
        if (!before && !after) return true;
    }
    return false;
}

// Dotted lower-case words with hyphens: "refuse.need-password".
bool keyForm(const std::string& key) {
    // The empty test must stay first, because front and back are undefined on an empty string. At
    // least one dot is required, with something on both sides of it: "menu", ".back", "app." and
    // "app..back" all fail.
    if (key.empty() || key.front() == '.' || key.back() == '.' ||
        key.find('.') == std::string::npos || key.find("..") != std::string::npos)
        return false;
    // Plain ranges are used instead of isalpha, so the result does not depend on the locale.
    // Digits, capitals, underscores and non-ASCII bytes fail, including a Cyrillic letter that
    // looks like a Latin one.
    for (char c : key) {
        if (!((c >= 'a' && c <= 'z') || c == '.' || c == '-')) return false;
    }
    return true;
}

// Compares sets instead of looking up each key of kKeys, so a key that the catalogue has and the
// list lacks fails just like a missing one.
TEST(Catalogue, BothLanguagesHoldExactlyTheKeys) {
    // Guards the hand-written list itself: a line lost from kKeys together with its catalogue row
    // would otherwise go unnoticed. ASSERT ends the test here, since comparing against a wrong
    // list would tell nothing.
    ASSERT_EQ(kKeys.size(), 326u);
    const std::set<std::string> want(kKeys.begin(), kKeys.end());
    // The set drops repeats, so one key written twice among 326 lines leaves 325 and fails here;
    // the comparison below could not show it.
    ASSERT_EQ(want.size(), kKeys.size()) << "a key is listed twice";
    // The tables are taken by address, so the loop reads them in place and copies neither.
    for (const lang::Table* table : {&app::EnglishCatalogue(), &app::RussianCatalogue()}) {
        std::set<std::string> have;
        for (const auto& [key, text] : *table) {
            have.insert(key);
            // An empty text still has its key and would pass the set comparison, so it is checked
            // by itself, and the key is printed to find the row.
            EXPECT_FALSE(text.empty()) << key;
        }
        EXPECT_EQ(have, want);
    }
    // The rows are counted apart from the tables: the set built above holds a repeated key once,
    // whereas a repeated row makes this count 327.
    EXPECT_EQ(app::CatalogueRows().size(), 326u);
}

// Walks the rows and not the two tables, because a row holds both languages side by side and their
// verbs must be compared with each other. The checks are EXPECTs, so one run reports every broken
// row.
TEST(Catalogue, TextsFollowTheConventions) {
    // Verbs outside this set fail even where both languages agree on them, so a text that needs,
    // say, "%x" or "%.2f" needs its verb added here first.
    static const std::set<std::string> allowed = {"%s", "%d", "%v", "%.1f", "%%"};
    // These are searched as plain substrings with case respected, so "Dock" also rejects "Docked"
    // and ".app" rejects any name ending that way. A word that may occur inside an innocent one
    // needs a whole-word check like hasMacWord.
    static const char* const macWords[] = {
        "macOS", "System Settings", "Системные настройки", "Finder", "Dock", "⌘", "launchd",
        ".app"};
    for (const app::CatalogueRow& r : app::CatalogueRows()) {
        const std::string key(r.Key), en(r.En), ru(r.Ru);
        // The expectations below are shared by all rows, so a failure's position alone would not
        // tell which text broke; the trace adds the key to each message.
        SCOPED_TRACE(key);
        EXPECT_TRUE(keyForm(key));
        // Order counts as well as kind, because both languages are formatted with the same
        // arguments: "%s of %d" against "%d из %s" fails. A translation that wants another order
        // has to be reworded.
        EXPECT_EQ(verbs(en), verbs(ru));
        // Checking the English verbs is enough: where the Russian ones differ, the comparison
        // above has already failed.
        for (const std::string& v : verbs(en))
            EXPECT_TRUE(allowed.contains(v)) << v;
        for (const std::string* text : {&en, &ru}) {
            for (const char* w : macWords)
                EXPECT_EQ(text->find(w), std::string::npos) << w << " in: " << *text;
            // Kept out of macWords because a substring search for "Mac" would also reject
            // "Machine".
            EXPECT_FALSE(hasMacWord(*text)) << *text;
        }
        // Applies to the Russian side only; English texts do use straight quotes, as
        // "ask.forget.title" in kFixed shows.
        EXPECT_EQ(ru.find('"'), std::string::npos) << "Russian texts quote with « »";
    }
}

// Rewording a text listed in kFixed takes a change in both places. Spaces, punctuation and
// typographic characters such as "…" and "—" count too, so "checking..." does not match
// "checking…".
TEST(Catalogue, FixedTextsWordForWord) {
    for (const Quoted& q : kFixed) {
        // Both comparisons run for each row even if the first fails, and the trace names the key,
        // so a single run shows which language differs.
        SCOPED_TRACE(q.key);
        EXPECT_EQ(app::EnglishCatalogue().at(q.key), q.en);
        EXPECT_EQ(app::RussianCatalogue().at(q.key), q.ru);
    }
}

}  // namespace
