/*
 * Compares the English and Russian text catalogues with lists written out by hand. kKeys fixes
 * which keys exist, kQuoted fixes the wording of the rows it names, and the conventions test goes
 * over the rows for key form, matching printf verbs and words of another desktop, with verbs,
 * hasMacWord and keyForm as its helpers. The tests change no shared state, so their order does not
 * matter. A new text needs its key in kKeys, a catalogue row with both languages and both counts
 * of 328 raised; rewording a quoted text means changing its kQuoted row too.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "app/text/catalogue.h"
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
    "files.plan.skipped.here",
    "files.plan.skipped.win",
    "files.plan.unreadable",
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

// One expected row: a key and its text in each language. Rows are filled by position and the three
// members have the same type, so an English and a Russian text written in the wrong order still
// compile. QuotedTextsWordForWord then fails, except where both texts are equal, as in
// app.title.peer. The pointers refer to string literals, which live as long as the program, so a
// row owns nothing.
struct Quoted {
    // Looked up in both tables, so each of them must hold it, and it may stand in kQuoted only
    // once. Some keys of kKeys have no row here: main.status.nofiles and files.err.cut, for
    // example, are checked for presence and conventions but not for wording.
    const char* key;
    // Compared exactly, so spaces at either end count: files.side.left ends with one and
    // files.plan.skipped begins with one. An ellipsis written as one character does not equal
    // three dots.
    const char* en;
    // Has the same verbs in the same order as en, and quotes with « », since the conventions test
    // refuses the straight mark in Russian. A Latin letter typed for a Cyrillic one that looks the
    // same has other bytes and fails the comparison.
    const char* ru;
};

// Every text that is quoted for a catalogue key, word for word in both
// languages. Where only one language is quoted, the other is written in the
// same sense. Texts that state a fact of macOS are worded for this system's
// X11 session and systemd user service; the comment above such a row names
// the words it replaces, and nothing else of the sentence changes.
const Quoted kQuoted[] = {
    // app
    {"app.back", "Back", "Назад"},
    {"app.cancel", "Cancel", "Отмена"},
    {"app.connect", "Connect", "Подключиться"},
    {"app.copy", "Copy", "Скопировать"},
    {"app.done", "Done", "Готово"},
    {"app.grant", "Grant", "Разрешить"},
    {"app.next", "Next", "Далее"},
    {"app.ok", "OK", "ОК"},
    {"app.open", "Open", "Открыть"},
    {"app.save", "Save", "Сохранить"},
    {"app.title.peer", "Zelmoran — %s", "Zelmoran — %s"},
    {"app.yes", "Yes", "Да"},
    // menu
    {"menu.control", "Control", "Управлять"},
    {"menu.copy", "Copy", "Копировать"},
    {"menu.cut", "Cut", "Вырезать"},
    {"menu.edit", "Edit", "Правка"},
    {"menu.fav", "Add to favorites", "Добавить в избранное"},
    {"menu.files", "File transfer", "Передача файлов"},
    {"menu.forget", "Forget", "Забыть"},
    {"menu.hide", "Hide Zelmoran", "Скрыть Zelmoran"},
    {"menu.openapp", "Open Zelmoran", "Открыть Zelmoran"},
    {"menu.paste", "Paste", "Вставить"},
    {"menu.quit", "Quit Zelmoran", "Завершить Zelmoran"},
    {"menu.rename", "Rename…", "Переименовать…"},
    {"menu.selectall", "Select all", "Выделить всё"},
    {"menu.settings", "Settings…", "Настройки…"},
    {"menu.undo", "Undo", "Отменить"},
    {"menu.unfav", "Remove from favorites", "Убрать из избранного"},
    {"menu.wake", "Wake", "Разбудить"},
    {"menu.wizard", "Setup assistant…", "Помощник настройки…"},
    // main
    {"main.ago.date", "Jan 2, 2006", "02.01.2006"},
    {"main.ago.day", "%d d ago", "%d дн. назад"},
    {"main.ago.hour", "%d h ago", "%d ч назад"},
    {"main.ago.min", "%d min ago", "%d мин назад"},
    {"main.ago.now", "just now", "только что"},
    {"main.ago.yesterday", "yesterday", "вчера"},
    {"main.control", "Control", "Управлять"},
    {"main.copy.done", "Copied: %s", "Скопировано: %s"},
    {"main.copy.failed", "The clipboard did not take the text — try again",
     "Буфер обмена не принял текст — попробуйте ещё раз"},
    {"main.copy.nothing", "Nothing to copy yet: no identifier has been created",
     "Копировать пока нечего: код ещё не создан"},
    {"main.detail.password", "needs password", "нужен пароль"},
    {"main.dial.nowhere",
     "no idea where to look for this computer: it is not on the local network, and we know neither "
     "its number nor its key fingerprint",
     "непонятно, где искать этот компьютер: его нет в локальной сети, и неизвестны ни его номер, "
     "ни отпечаток ключа"},
    {"main.fav.off", "Removed from favorites: %s", "Убран из избранного: %s"},
    {"main.fav.on", "Now a favorite: %s", "Теперь в избранном: %s"},
    {"main.files", "Files", "Файлы"},
    {"main.forget.done", "Forgotten: %s", "Забыт: %s"},
    // For Linux, in place of This Mac's.
    {"main.mine.id", "This computer's identifier: %s", "Код этого компьютера: %s"},
    {"main.mine.none", "No identifier yet — it appears the first time sharing starts",
     "Кода пока нет — он появится при первом запуске доступа"},
    {"main.mine.number", "Your number: %s", "Ваш номер: %s"},
    {"main.number.hint", "123 456 789 or 192.168.1.100", "123 456 789 или 192.168.1.100"},
    {"main.pick", "Select a computer in the list or enter a number",
     "Выберите компьютер в списке или введите номер"},
    {"main.reach.checking", "checking…", "проверяем…"},
    {"main.reach.nearby", "nearby", "рядом"},
    {"main.reach.offline", "offline", "не на связи"},
    {"main.reach.online", "online", "на связи"},
    {"main.rename.cleared", "The name you gave it is gone: back to %s",
     "Данное вами имя убрано: снова %s"},
    {"main.rename.done", "Now it's \"%s\"", "Теперь это «%s»"},
    {"main.settings", "Settings", "Настройки"},
    {"main.status.cancelled", "Connection canceled", "Подключение отменено"},
    {"main.status.connect.failed", "Could not connect: %v", "Не удалось подключиться: %v"},
    {"main.status.connecting", "Connecting: %s", "Подключаемся: %s"},
    {"main.status.controlling", "Controlling: %s", "Управляем: %s"},
    {"main.status.count", "Known computers: %d, of them nearby: %d",
     "Известно компьютеров: %d, из них рядом: %d"},
    {"main.status.empty",
     "Nobody here yet. Start Zelmoran on another computer — it will show up here on its own.",
     "Здесь пока никого. Запустите Zelmoran на другом компьютере — он появится здесь сам."},
    {"main.status.files", "Files: %s", "Файлы: %s"},
    {"main.status.files.opening", "Opening files: %s", "Открываем файлы: %s"},
    {"main.status.noconnect", "Nothing to connect with yet: the handler is not set",
     "Подключаться пока нечем: обработчик не задан"},
    {"main.status.nosettings", "The settings window is not hooked up yet",
     "Окно настроек пока не подключено"},
    {"main.status.settings.failed", "Settings did not open: %v", "Настройки не открылись: %v"},
    {"main.target.bad", "Looks like neither a number (nine digits) nor an address",
     "Не похоже ни на номер (девять цифр), ни на адрес"},
    {"main.target.digits", "A computer number is nine digits",
     "Номер компьютера — это девять цифр"},
    {"main.target.empty", "Type the computer's number or its network address",
     "Введите номер компьютера или его сетевой адрес"},
    {"main.wake.badmac", "The remembered network card address is broken: %s",
     "Запомненный адрес сетевой карты испорчен: %s"},
    {"main.wake.failed", "The wake packet did not go out: %v", "Пакет пробуждения не ушёл: %v"},
    {"main.wake.nomac", "The network card address is unknown — nothing to wake it with",
     "Адрес сетевой карты неизвестен — будить нечем"},
    {"main.wake.sent", "Wake packet sent — the computer will come up in half a minute",
     "Пакет пробуждения отправлен — компьютер поднимется через полминуты"},
    // For Linux, in place of this Mac.
    {"main.warn.nopassword",
     "No connection password is set: anyone on the network can connect to this computer, and "
     "through remote control they can type a password on its lock screen. Set one in settings.",
     "Пароль для подключения не задан: к этому компьютеру может подключиться любой в сети и через "
     "удалённое управление набрать пароль на его экране блокировки. Задайте пароль в настройках."},
    // ask
    {"ask.connect.failed", "Could not connect", "Не удалось подключиться"},
    {"ask.forget.loss", "The name you gave it and the favorite mark go with the record.",
     "Данное вами имя и отметка избранного уйдут вместе с записью."},
    {"ask.forget.loss.password",
     "The saved password, the name you gave it and the favorite mark go with the record.",
     "Сохранённый пароль, данное вами имя и отметка избранного уйдут вместе с записью."},
    {"ask.forget.note",
     "This does not touch the computer itself: it stays on the network, and you can connect to it "
     "again.",
     "Самого компьютера это не касается: он остаётся в сети, и к нему можно подключиться снова."},
    {"ask.forget.title", "Forget \"%s\"?", "Забыть «%s»?"},
    {"ask.password.note", "This computer asks for a password to connect.",
     "Этот компьютер просит пароль для подключения."},
    {"ask.password.remember", "Remember password", "Запомнить пароль"},
    {"ask.rename.note",
     "What to call this computer here, on your side. An empty field brings back its own name.",
     "Как называть этот компьютер здесь, у вас. Пустое поле вернёт его собственное имя."},
    {"ask.rename.own", "It calls itself \"%s\".", "Сам он называет себя «%s»."},
    {"ask.rename.title", "Computer name", "Имя компьютера"},
    // remote
    {"remote.clipimage", "Send image", "Отправить картинку"},
    {"remote.control.lost", "Control lost, restoring…", "Управление потеряно, восстанавливаем…"},
    {"remote.control.restored", "Control restored", "Управление восстановлено"},
    {"remote.files", "Files", "Файлы"},
    {"remote.mon.all", "all screens at once", "все экраны сразу"},
    {"remote.mon.main", "Display %d (main)", "Монитор %d (основной)"},
    {"remote.mon.n", "Display %d", "Монитор %d"},
    {"remote.mon.of", "monitor %d of %d", "монитор %d из %d"},
    {"remote.mon.stitched", "All screens at once", "Все экраны сразу"},
    {"remote.power.asleep",
     "The computer is asleep. Wake it from the computer list and connect again",
     "Компьютер спит. Разбудите его из списка компьютеров и подключитесь снова"},
    {"remote.power.goingdown",
     "The computer is shutting down or restarting — reconnecting if it comes back",
     "Компьютер выключается или перезагружается — подключимся, если он вернётся"},
    {"remote.power.logoff", "Signing out — reconnecting in the new session",
     "Выход из сеанса — подключимся в новом сеансе"},
    {"remote.power.noreturn",
     "The computer has not come back. Try connecting again from the computer list",
     "Компьютер не вернулся. Попробуйте подключиться снова из списка компьютеров"},
    {"remote.power.off",
     "The computer is switched off. Wake it from the computer list and connect again",
     "Компьютер выключен. Разбудите его из списка компьютеров и подключитесь снова"},
    {"remote.power.restarting", "The computer is restarting — reconnecting when it is back",
     "Компьютер перезагружается — подключимся, когда он вернётся"},
    {"remote.quality.max", "Maximum", "Максимум"},
    {"remote.quality.sharp", "Sharp", "Чётко"},
    {"remote.quality.thrifty", "Thrifty", "Экономно"},
    {"remote.quality.usual", "Usual", "Обычно"},
    {"remote.sound.failed", "Sound did not start: %v", "Звук не запустился: %v"},
    {"remote.sound.muted", "Sound turned off", "Звук выключен"},
    {"remote.sound.noconn", "no connection to that computer", "нет соединения с тем компьютером"},
    {"remote.sound.off", "Sound off", "Звук выкл."},
    {"remote.sound.on", "Sound on", "Звук вкл."},
    {"remote.status.blocked",
     "That computer takes no input: an administrator window or a password field is in front",
     "Тот компьютер не принимает ввод: впереди окно администратора или поле пароля"},
    {"remote.status.connected", "Connected", "Подключено"},
    {"remote.status.connecting", "Connecting…", "Подключаемся…"},
    {"remote.status.desc", "%s · %d×%d · %s", "%s · %d×%d · %s"},
    {"remote.stream.lost", "The stream stopped, reconnecting…",
     "Трансляция прервалась, переподключаемся…"},
    // For Linux, in place of ⌘Tab.
    {"remote.syskeys.here", "Alt+Tab here", "Alt+Tab здесь"},
    // For Linux, in place of "Accessibility" is not granted in macOS settings.
    {"remote.syskeys.refused",
     "System shortcuts cannot be taken: another program holds the keyboard",
     "Системные сочетания не перехватить: клавиатуру держит другая программа"},
    // For Linux, in place of ⌘Tab, ⌘Space, ⌃arrows, this Mac.
    {"remote.syskeys.said.here", "Alt+Tab, Super and Ctrl+Alt+arrows stay with this computer",
     "Alt+Tab, Super и Ctrl+Alt+стрелки остаются этому компьютеру"},
    // For Linux, in place of ⌘Tab, ⌘Space, ⌃arrows.
    {"remote.syskeys.said.there", "Alt+Tab, Super and Ctrl+Alt+arrows go to that computer",
     "Alt+Tab, Super и Ctrl+Alt+стрелки уходят на тот компьютер"},
    // For Linux, in place of ⌘Tab.
    {"remote.syskeys.there", "Alt+Tab there", "Alt+Tab туда"},
    // For Linux, in place of ⌘Tab, ⌘Space, ⌃arrows, this Mac.
    {"remote.syskeys.tip",
     "Alt+Tab, Super and Ctrl+Alt+arrows: go to that computer or stay on this computer",
     "Alt+Tab, Super и Ctrl+Alt+стрелки: уходят на тот компьютер или остаются на этом"},
    {"remote.zoom.fit", "Fit window", "По окну"},
    // clip
    // For Linux, in place of This Mac's.
    {"clip.push.board.none", "This computer's clipboard is unavailable",
     "Буфер обмена этого компьютера недоступен"},
    {"clip.push.done", "Image %s is now in that computer's clipboard",
     "Картинка %s теперь в буфере обмена того компьютера"},
    {"clip.push.empty", "There is no image in the clipboard", "В буфере обмена нет картинки"},
    {"clip.push.nolink", "No connection to that computer", "Нет соединения с тем компьютером"},
    {"clip.push.ours", "The clipboard image came from that computer — no point sending it back",
     "Картинка в буфере пришла с того компьютера — отправлять её обратно незачем"},
    {"clip.push.rejected", "The image was not accepted: %v", "Картинку не приняли: %v"},
    {"clip.push.toobig", "Image %s is larger than the allowed %s",
     "Картинка %s больше допустимых %s"},
    {"clip.push.unreadable", "Could not read the image from the clipboard",
     "Не удалось прочитать картинку из буфера обмена"},
    // files
    {"files.ask.in", "In “%s” %s", "В папке «%s» %s"},
    {"files.btn.delete", "Delete", "Удалить"},
    {"files.btn.mkdir", "New folder", "Новая папка"},
    {"files.btn.rename", "Rename", "Переименовать"},
    {"files.busy", "wait for the current transfer to finish", "дождитесь конца текущей передачи"},
    {"files.del.dir", "Delete the folder “%s” and everything in it %s?",
     "Удалить папку «%s» со всем, что в ней, %s?"},
    {"files.del.done.many", "deleted: %d", "удалено: %d"},
    {"files.del.done.one", "deleted “%s”", "удалено: «%s»"},
    {"files.del.failed", "could not delete “%s”: %s", "не удалить «%s»: %s"},
    {"files.del.failed.after", "could not delete “%s”: %s · deleted before it: %d",
     "не удалить «%s»: %s · до этого удалено: %d"},
    {"files.del.few", "Delete %s %s?", "Удалить %s %s?"},
    {"files.del.file", "Delete “%s” %s?", "Удалить «%s» %s?"},
    {"files.del.forever", "This is permanent: there is no Recycle Bin here, it cannot be undone.",
     "Это навсегда: корзины здесь нет, вернуть будет нельзя."},
    {"files.del.forever.dirs",
     "Folders go with everything in them. This is permanent: there is no Recycle Bin here, it "
     "cannot be undone.",
     "Папки — со всем содержимым. Это навсегда: корзины здесь нет, вернуть будет нельзя."},
    {"files.del.going.many", "deleting %d items…", "удаляем отмеченное (%d)…"},
    {"files.del.going.one", "deleting “%s”…", "удаляем «%s»…"},
    {"files.del.many", "Delete all %d selected items %s?", "Удалить всё отмеченное (%d) %s?"},
    {"files.del.ok", "Delete", "Удалить"},
    {"files.del.quoted", "“%s”", "«%s»"},
    {"files.del.title", "Delete", "Удалить"},
    {"files.done", "%s %s (%d)", "%s %s (%d)"},
    {"files.drop.lead", "sending dropped files", "отправляем перетащенные файлы"},
    {"files.err.broke", "stopped at %s: %v", "прервалось на %s: %v"},
    {"files.err.list", "could not read the listing: %v", "не удалось прочитать список: %v"},
    {"files.err.mkdir", "cannot create folder %s: %v", "не создать папку %s: %v"},
    {"files.err.old", "That computer runs an older Zelmoran — update it to delete and rename",
     "На том компьютере старая версия Zelmoran — обновите её, чтобы удалять и переименовывать"},
    {"files.err.open", "could not open the folder: %v", "не удалось открыть папку: %v"},
    {"files.err.plan", "could not build the list: %v", "не собрать список: %v"},
    {"files.err.toomany", "too many files (over %d) — pick a smaller folder",
     "слишком много файлов (больше %d) — выберите папку поменьше"},
    {"files.getting", "downloading: %s", "скачиваем: %s"},
    {"files.mkdir.default", "New folder", "Новая папка"},
    {"files.mkdir.done", "created the folder “%s”", "создана папка «%s»"},
    {"files.mkdir.failed", "could not create the folder “%s”: %s", "не создать папку «%s»: %s"},
    {"files.mkdir.label", "Name of the new folder", "Имя новой папки"},
    {"files.mkdir.ok", "Create", "Создать"},
    {"files.mkdir.title", "New folder", "Новая папка"},
    {"files.name.char", "a name cannot contain “%s”", "в имени нельзя знак «%s»"},
    {"files.name.control", "a name cannot contain control characters",
     "в имени нельзя управляющие знаки"},
    {"files.name.device", "“%s” is a Windows device name, a file cannot be called that",
     "«%s» — имя устройства Windows, так файл не назвать"},
    {"files.name.dots", "a name cannot be “.” or “..”", "имя не может быть «.» или «..»"},
    {"files.name.empty", "the name is empty", "имя пустое"},
    {"files.name.end", "a name cannot end with a dot or a space",
     "имя не может кончаться точкой или пробелом"},
    {"files.name.long", "the name is too long", "имя слишком длинное"},
    {"files.name.taken", "“%s” is already here", "«%s» здесь уже есть"},
    {"files.note.reading", "Reading folders…", "Читаем папки…"},
    {"files.of", "%d of %d · %s", "%d из %d · %s"},
    {"files.op.none", "nothing is selected", "ничего не выбрано"},
    {"files.op.top", "open a folder first — drives are not created, renamed or deleted here",
     "сначала откройте папку — диски здесь не создаются, не переименовываются и не удаляются"},
    {"files.open.left", "open a folder on the left — the top level takes nothing",
     "слева откройте папку — в верхний уровень класть некуда"},
    {"files.open.right", "open a folder on the right — the top level takes nothing",
     "справа откройте папку — в верхний уровень класть некуда"},
    {"files.pick.left", "nothing selected on the left", "слева не выбрано ни одного файла"},
    {"files.pick.right", "nothing selected on the right", "справа не выбрано ни одного файла"},
    {"files.plan.empty", "nothing to transfer", "нечего передавать"},
    {"files.plan.many", "%d files, %s", "%d файлов, %s"},
    {"files.plan.one", "1 file, %s", "1 файл, %s"},
    {"files.plan.skipped", " · unsafe names skipped: %d", " · пропущено недобрых имён: %d"},
    // Names this computer's own rules refuse; the next row is for Windows rules.
    {"files.plan.skipped.here", " · skipped, name not allowed on this computer: %d",
     " · пропущено, имя недопустимо на этом компьютере: %d"},
    {"files.plan.skipped.win", " · skipped, name not allowed on Windows: %d",
     " · пропущено, имя недопустимо в Windows: %d"},
    {"files.plan.unreadable", " · could not be read, left out: %d",
     " · не прочитать, пропущено: %d"},
    {"files.progress", "%s %s of %s (%d%%) · %s", "%s %s из %s (%d%%) · %s"},
    {"files.recv", "←  Download", "←  Скачать"},
    {"files.refresh", "Refresh", "Обновить"},
    {"files.rename.done", "“%s” is now “%s”", "«%s» теперь «%s»"},
    {"files.rename.failed", "could not rename “%s”: %s", "не переименовать «%s»: %s"},
    {"files.rename.label", "New name for “%s”", "Новое имя для «%s»"},
    {"files.rename.ok", "Rename", "Переименовать"},
    {"files.rename.one", "rename works on one item — select a single row",
     "переименовать можно что-то одно — отметьте одну строку"},
    {"files.rename.title", "Rename", "Переименовать"},
    {"files.root.drives", "Drives", "Диски"},
    {"files.root.top", "Top level", "Верхний уровень"},
    {"files.send", "Send  →", "Отправить  →"},
    {"files.sending", "sending", "отправляем"},
    {"files.side.left", "left: ", "слева: "},
    {"files.side.local", "This computer", "Этот компьютер"},
    {"files.side.right", "right: ", "справа: "},
    {"files.side.that", "That computer", "Тот компьютер"},
    {"files.title", "Files — %s", "Файлы — %s"},
    {"files.up", ".. up", ".. наверх"},
    {"files.verb.got", "downloaded", "скачано"},
    {"files.verb.sent", "sent", "отправлено"},
    {"files.where.here", "on this computer", "на этом компьютере"},
    {"files.where.named", "on %s", "на компьютере %s"},
    {"files.where.there", "on that computer", "на том компьютере"},
    {"files.why.busy", "in use by another program", "занято другой программой"},
    {"files.why.denied", "access denied", "нет прав"},
    {"files.why.exists", "that name is already taken there", "это имя там уже занято"},
    {"files.why.missing", "it is no longer there", "этого там уже нет"},
    {"files.why.root", "drives and roots are left alone", "диск и корень не трогаем"},
    // settings
    {"settings.autostart", "Start at login", "Запускать при входе в систему"},
    // For Linux, in place of this Mac.
    {"settings.autostart.off",
     "Right now this computer is visible on the network only while the program is running, started "
     "by hand.",
     "Сейчас этот компьютер виден в сети, только пока программа запущена вручную."},
    {"settings.autostart.off.failed", "Could not turn it off: %v", "Не удалось выключить: %v"},
    {"settings.autostart.on.failed", "Could not turn it on: %v", "Не удалось включить: %v"},
    // For Linux, in place of macOS.
    {"settings.lang.hint",
     "The chosen language is remembered. \"Same as the system\" means the language you read your "
     "desktop in; a language we do not have means English.",
     "Выбранный язык запоминается. «Как в системе» — язык, на котором вы читаете свой рабочий "
     "стол; незнакомый нам язык означает английский."},
    {"settings.lang.label", "Interface language", "Язык интерфейса"},
    {"settings.lang.system", "Same as the system", "Как в системе"},
    {"settings.name.hint", "Leave it as is — the name will follow the system one",
     "Оставьте как есть — имя будет следовать системному"},
    {"settings.name.label", "This computer's name on the network", "Имя этого компьютера в сети"},
    {"settings.pass.label", "Connection password", "Пароль для подключения"},
    {"settings.pass.ok",
     "The password is asked for on every connection. Through the relay, no password means no "
     "connection at all.",
     "Пароль спрашивается при каждом подключении. Через посредник без пароля не подключиться "
     "вовсе."},
    {"settings.pass.placeholder", "no password", "без пароля"},
    // For Linux, in place of The macOS lock screen, this Mac.
    {"settings.pass.warn",
     "There is no password, and that is not a small thing. The desktop's lock screen accepts our "
     "input, so anyone who can reach this computer over the network can unlock it with the account "
     "password.",
     "Пароля нет, и это не мелочь. Экран блокировки рабочего стола принимает наш ввод, так что "
     "любой, кто доберётся до этого компьютера по сети, откроет его паролем учётной записи."},
    {"settings.perms.checking", "checking permissions…", "проверяем разрешения…"},
    // For Linux, in place of the app's signature, after an update.
    {"settings.perms.ok",
     "The screen goes out, the mouse and keyboard get through. Permissions are tied to the access "
     "to the X display (DISPLAY, xauth or xhost) and are lost when that access changes — then you "
     "will have to come back here.",
     "Экран уходит, мышь и клавиатура доходят. Разрешения привязаны к доступу к X-дисплею "
     "(DISPLAY, xauth или xhost) и слетают, когда этот доступ меняется — тогда придётся вернуться "
     "сюда."},
    {"settings.perms.screen",
     "Without screen recording, a line of text goes out instead of the picture.",
     "Без записи экрана вместо картинки уходит строка текста."},
    // For Linux, in place of macOS permissions.
    {"settings.perms.title", "X11 permissions", "Разрешения X11"},
    {"settings.relay.hint", "Through the relay, connecting is allowed only with a password",
     "Через посредник подключаться можно только с паролем"},
    {"settings.relay.label", "Relay server for connecting over the internet",
     "Сервер-посредник для подключения через интернет"},
    {"settings.relay.placeholder", "empty — local network only", "пусто — только локальная сеть"},
    {"settings.save.failed", "Not saved: %v", "Не сохранилось: %v"},
    {"settings.title", "Zelmoran — settings", "Zelmoran — настройки"},
    // wizard
    // For Linux, in place of the Mac.
    {"wizard.auto.off",
     "Off: the computer is visible on the network only while you run the app by hand.",
     "Выключено: компьютер виден в сети, только пока вы запускаете программу вручную."},
    {"wizard.auto.off.failed", "Could not turn it off: %v", "Не удалось выключить: %v"},
    // For Linux, in place of launchd.
    {"wizard.auto.on",
     "On: your desktop session starts Zelmoran at your next login, with no window.",
     "Включено: сеанс рабочего стола запустит Zelmoran при вашем следующем входе, без окна."},
    {"wizard.auto.on.failed", "Could not turn it on: %v", "Не удалось включить: %v"},
    {"wizard.autostart.check", "Open at login", "Открывать при входе"},
    {"wizard.done.name", "Name on the network: %s", "Имя в сети: %s"},
    // For Linux, in place of this Mac.
    {"wizard.done.nopassword",
     "The connection password is still not set: anyone on the network can connect to this "
     "computer, and through remote control type the password on its lock screen. Go back one step.",
     "Пароль для подключения всё ещё не задан: к этому компьютеру может подключиться любой в сети "
     "и через удалённое управление набрать пароль на его экране блокировки. Вернитесь на шаг "
     "назад."},
    {"wizard.pass.again", "again", "ещё раз"},
    {"wizard.pass.done",
     "The password is set. From now on it is asked at every connection, and through the relay no "
     "one is let in without a password at all.",
     "Пароль задан. Теперь он спрашивается при каждом подключении, а через посредник без пароля не "
     "пускают вовсе."},
    // For Linux, in place of a locked Mac.
    {"wizard.pass.empty",
     "An empty password is no password. Set a real one: without it a locked computer is opened by "
     "anyone who can reach it over the network.",
     "Пустой пароль — не пароль. Задайте настоящий: без него запертый компьютер откроет любой, кто "
     "доберётся до него по сети."},
    {"wizard.pass.failed", "Could not save the password: %v", "Не удалось сохранить пароль: %v"},
    {"wizard.pass.mismatch",
     "The passwords do not match — nothing has changed. Type both fields again.",
     "Пароли не совпадают — ничего не изменилось. Наберите оба поля заново."},
    {"wizard.pass.new", "new password", "новый пароль"},
    {"wizard.pass.set", "Set password", "Задать пароль"},
    // For Linux, in place of asked automatically.
    {"wizard.perm.asks", "up to the firewall", "зависит от брандмауэра"},
    {"wizard.perm.checking", "checking…", "проверяем…"},
    {"wizard.perm.failed", "Could not open: %v", "Не удалось открыть: %v"},
    {"wizard.perm.granted", "granted", "выдано"},
    {"wizard.perm.missing", "not granted", "не выдано"},
    {"wizard.perm.note.checking", "checking permissions…", "проверяем разрешения…"},
    // For Linux, in place of the app's signature, after every update.
    {"wizard.perm.note.ok",
     "The screen is being shared, the mouse and keyboard get through. Permissions are tied to the "
     "access to the X display (DISPLAY, xauth or xhost) and fall off whenever that access changes "
     "— then the assistant opens by itself.",
     "Экран показывается, мышь и клавиатура доходят. Разрешения привязаны к доступу к X-дисплею "
     "(DISPLAY, xauth или xhost) и слетают, как только этот доступ меняется — тогда помощник "
     "откроется сам."},
    // For Linux, in place of in System Settings.
    {"wizard.perm.note.restart",
     "What you grant is picked up at startup: after turning a permission on for the X display "
     "(xhost or xauth), restart the app with the button below.",
     "Выданное подхватывается при запуске: включив разрешение для X-дисплея (xhost или xauth), "
     "перезапустите программу кнопкой ниже."},
    // For Linux, in place of Screen Recording.
    {"wizard.perm.note.screen", "Without screen capture a message goes out instead of the picture.",
     "Без съёмки экрана вместо картинки уходит сообщение."},
    {"wizard.perm.restart", "Restart Zelmoran", "Перезапустить Zelmoran"},
    // For Linux, in place of Finder.
    {"wizard.place.reveal", "Show in the file manager", "Показать в файловом менеджере"},
    {"wizard.restart.failed", "Could not restart: %v", "Не удалось перезапустить: %v"},
    // For Linux, in place of Finder.
    {"wizard.reveal.failed", "The file manager did not open: %v",
     "Файловый менеджер не открылся: %v"},
    {"wizard.title.autostart", "Start at login", "Запуск при входе"},
    {"wizard.title.done", "All set", "Всё готово"},
    {"wizard.title.password", "Connection password", "Пароль для подключения"},
    // For Linux, in place of macOS permissions.
    {"wizard.title.perms", "X11 permissions", "Разрешения X11"},
    {"wizard.title.place", "Where the app lives", "Где живёт программа"},
    // For Linux, in place of this Mac, the menu bar.
    {"wizard.why.done",
     "Sharing is already up: this computer is visible on the network right now, as long as the app "
     "is running. Closing the window does not turn it off — the app stays as an icon in the system "
     "tray, or as a minimised window where there is no tray.",
     "Доступ уже включён: этот компьютер виден в сети прямо сейчас, пока программа работает. "
     "Закрытие окна его не выключает — программа остаётся значком в системном лотке, а где лотка "
     "нет — свёрнутым окном."},
    {"wizard.why.password.set",
     "The password is set. There is no need to type it again — unless you want to change it.",
     "Пароль задан. Набирать его снова не нужно — разве что захотите сменить."},
    {"wizard.window.title", "Zelmoran setup", "Настройка Zelmoran"},
    // perm
    // For Linux, in place of asks on its own.
    {"perm.asks", "the firewall decides", "решает брандмауэр"},
    {"perm.checking", "checking…", "проверяем…"},
    {"perm.granted", "granted", "выдано"},
    // For Linux, in place of System Settings → Privacy & Security → Accessibility.
    {"perm.input.fix",
     "X display access with XTEST (DISPLAY, xauth or xhost): the app must run in an "
     "X11 session with DISPLAY set, on an X server that lets it connect and offers "
     "XTEST. Without it the mouse and keyboard do not move, even though the system "
     "reports success.",
     "Доступ к X-дисплею с XTEST (DISPLAY, xauth или xhost): программа должна работать "
     "в сеансе X11 с заданным DISPLAY, на X-сервере, который её пускает и знает XTEST. "
     "Без него мышь и клавиатура не двигаются, хотя система отвечает «успешно»."},
    // For Linux, in place of Accessibility.
    {"perm.input.title", "Mouse and keyboard", "Мышь и клавиатура"},
    {"perm.missing", "not granted", "не выдано"},
    // For Linux, in place of macOS asks for this one by itself the first time we look for
    // computers, If you refused then, System Settings → Privacy & Security → Local Network.
    {"perm.network.fix",
     "The system does not ask for this one here; the app cannot request it. If a firewall is on, "
     "let these through by hand: UDP 8888 and TCP 8889–8892.",
     "Система её здесь не спрашивает, из программы её не запросить. Если включён брандмауэр, "
     "пропустите вручную: UDP 8888 и TCP 8889–8892."},
    {"perm.network.title", "Local Network", "Локальная сеть"},
    // For Linux, in place of System Settings → Privacy & Security → Screen Recording.
    {"perm.screen.fix",
     "X display access with DAMAGE and XFIXES (DISPLAY, xauth or xhost): the app must "
     "run in an X11 session with DISPLAY set, on an X server that lets it connect and "
     "offers both extensions; then restart the app — the permission is picked up only "
     "at startup.",
     "Доступ к X-дисплею с DAMAGE и XFIXES (DISPLAY, xauth или xhost): программа "
     "должна работать в сеансе X11 с заданным DISPLAY, на X-сервере, который её "
     "пускает и знает оба расширения; затем перезапустите программу — разрешение "
     "подхватывается только при запуске."},
    // For Linux, in place of Screen Recording.
    {"perm.screen.title", "Screen capture", "Съёмка экрана"},
    // refuse
    {"refuse.bad-key", "The other side's key cannot be read", "Ключ собеседника не разобрать"},
    {"refuse.bad-password", "The password did not match", "Пароль не подошёл"},
    {"refuse.bad-request", "The relay server did not understand the request",
     "Сервер-посредник не понял запрос"},
    {"refuse.banned", "Too many failed password attempts from this address — wait an hour",
     "Слишком много неудачных попыток пароля с этого адреса — подождите час"},
    {"refuse.impostor",
     "Someone is impersonating this computer: it must ask for a password, and it does not",
     "Кто-то выдаёт себя за этот компьютер: он обязан просить пароль, а не просит"},
    {"refuse.need-password", "This computer is password-protected",
     "Этот компьютер защищён паролем"},
    {"refuse.no-key-proof", "Key ownership was not confirmed", "Не подтвердилось владение ключом"},
    {"refuse.no-numbers", "The relay server has no free numbers left",
     "У сервера-посредника не осталось свободных номеров"},
    {"refuse.no-proof", "The password was not confirmed", "Пароль не подтверждён"},
    {"refuse.no-tunnel", "The computer did not open the return connection",
     "Компьютер не открыл встречное соединение"},
    {"refuse.old-client", "Different releases: update Zelmoran on both computers",
     "Программы разных выпусков: обновите Zelmoran на обоих компьютерах"},
    {"refuse.password-broken",
     "That computer's password settings are damaged: set the password again on it",
     "На том компьютере испорчены настройки пароля: задайте пароль заново на нём"},
    {"refuse.password-required",
     "That computer only accepts connections with a password, and none is set on it",
     "Тот компьютер пускает только с паролем, а пароль на нём не задан"},
    {"refuse.peer-offline", "The computer is not connected", "Компьютер не на связи"},
    {"refuse.peer-silent", "The computer does not answer", "Компьютер не отвечает"},
    {"refuse.relay-full", "The relay server is overloaded, try later",
     "Сервер-посредник перегружен, попробуйте позже"},
    {"refuse.too-many", "Too many requests — wait a moment",
     "Слишком много запросов — подождите немного"},
    {"refuse.unknown-role", "The relay server is outdated — update it",
     "Сервер-посредник устарел — обновите его"},
    {"refuse.unreadable", "The computer did not answer", "Компьютер не ответил"},
    {"refuse.wrong-peer", "This is a different computer: the key fingerprint does not match",
     "Это не тот компьютер: отпечаток ключа не совпал"},
    // size
    {"size.b", "%d B", "%d Б"},
    {"size.gb", "%.1f GB", "%.1f ГБ"},
    {"size.kb", "%.1f KB", "%.1f КБ"},
    {"size.mb", "%.1f MB", "%.1f МБ"},
};

// The printf verbs of a text, in order: "%" and what follows up to the
// first letter or "%".
std::vector<std::string> verbs(const std::string& text) {
    // Keeps the verbs in reading order, repeats included, because arguments are matched by
    // position: "%d of %d · %s" gives three entries, "%d", "%d" and "%s". A set or a sorted list
    // would hide a swapped pair.
    std::vector<std::string> out;
    // The loop step does not add to i itself: the body first moves i past the verb just taken, and
    // the step then looks for the next "%" from there. A text without "%" gives an empty list.
    // Starting beyond the end is allowed too, as find returns npos for such a position and the
    // loop ends.
    for (std::size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i)) {
        // end starts on the character after the "%" and is moved to the one that closes the verb.
        // In "%.1f GB" i is 0 and end goes from 1 over "." and "1" to 3, where the "f" stands.
        std::size_t end = i + 1;
        // Only dots and digits are passed over. A flag or a length letter ends the scan at once,
        // so "%ld" would come out as "%l" and be refused as not allowed. The bounds test comes
        // first so that text[end] is read only inside the text. The cast matters because isdigit
        // needs a value that fits unsigned char or EOF, and a byte of UTF-8 Russian text can be a
        // negative char.
        while (end < text.size() &&
               (text[end] == '.' || std::isdigit(static_cast<unsigned char>(text[end]))))
            ++end;
        // The length counts both ends: with i at 0 and end at 3 it is 4, giving "%.1f". For "%%"
        // end stays on the second "%", so the pair is taken whole. When a text ends in a lone "%",
        // end equals the size and substr cuts the request to what is left, so "%" alone is
        // recorded and later refused.
        out.push_back(text.substr(i, end + 1 - i));
        // Resuming behind the verb keeps the second half of "%%" from being read as the start of
        // another. "(%d%%)" gives "%d" and "%%"; resuming at i + 1 would add a false "%)".
        i = end + 1;
    }
    // Callers compare the whole vector with ==, so the number of verbs and their order must both
    // agree.
    return out;
}

// "Mac" as a word of its own (not "MAC-адрес", not "Machine").
bool hasMacWord(const std::string& text) {
    // In the C locale the bytes of UTF-8 Cyrillic are not letters, so "Mac" written directly
    // against a Russian word still counts as a word of its own. The cast is needed because isalpha
    // has undefined behaviour for a negative value other than EOF, and the byte next to "Mac" may
    // belong to a Russian letter or a dash.
    auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    // Goes on to later occurrences, since an early one may be part of a longer word: in "Machine
    // or Mac" the first is passed over and the second reported. The search respects case, so "MAC"
    // and "macOS" do not come up here; the latter is in macWords.
    for (std::size_t i = text.find("Mac"); i != std::string::npos; i = text.find("Mac", i + 1)) {
        // True when a letter stands directly in front, as in "iMac". Testing i > 0 first keeps the
        // unsigned i - 1 from wrapping around when the text begins with "Mac".
        const bool before = i > 0 && letter(text[i - 1]);
        // i + 3 is the position after the "c". At the end of the text there is no such character,
        // which counts as a word end, so "this Mac" is found. An apostrophe is no letter, so "This
        // Mac's" is found as well, while "Machine" has an "h" there and is not.
        const bool after = i + 3 < text.size() && letter(text[i + 3]);
        // Both sides must be free of letters. One hit settles the answer, as the caller asks only
        // whether the word occurs.
        if (!before && !after) return true;
    }
    return false;
}

// Dotted lower-case words with hyphens: "refuse.need-password".
bool keyForm(const std::string& key) {
    // The empty test has to come first: front and back on an empty string are undefined behaviour,
    // and || stops before reaching them. The other conditions require at least two parts and no
    // empty one, so "title", ".title", "app." and "app..title" are refused, while "app.title.peer"
    // goes on to the character check.
    if (key.empty() || key.front() == '.' || key.back() == '.' ||
        key.find('.') == std::string::npos || key.find("..") != std::string::npos)
        return false;
    // Looks at single characters only, as the dots are already settled above. A hyphen is accepted
    // wherever it stands.
    for (char c : key) {
        // Range comparisons do not depend on the locale and need no cast. Capitals, digits,
        // underscores, spaces and the bytes of non-ASCII letters fail: "main.ago.day2" would be
        // refused for its digit and "refuse.bad_key" for its underscore.
        if (!((c >= 'a' && c <= 'z') || c == '.' || c == '-')) return false;
    }
    // This says only that the key is well formed. Whether it is one of the expected keys is left
    // to the comparison with kKeys.
    return true;
}

// Compares whole key sets, so it catches missing keys as well as extra ones. It first makes sure
// that its own list is sound, with ASSERT because a faulty list would make the later comparisons
// meaningless, then goes through the table of each language, and at the end counts the catalogue
// rows.
TEST(Catalogue, BothLanguagesHoldExactlyTheKeys) {
    // Fixes the size of the hand-written list, so a line dropped from kKeys is noticed even when
    // the same key has vanished from the catalogue and the sets below would agree. Change it
    // together with kKeys and with the row count at the end of this test. The u keeps the
    // comparison with size() between unsigned values.
    ASSERT_EQ(kKeys.size(), 328u);
    // As a set, the list can stay grouped by area without its order affecting the comparison with
    // the tables.
    const std::set<std::string> want(kKeys.begin(), kKeys.end());
    // A repeated key collapses in the set: 328 lines with one key written twice give 327 members.
    // Without this check a repeat could stand in for a forgotten key and keep the total right.
    ASSERT_EQ(want.size(), kKeys.size()) << "a key is listed twice";
    // The list holds pointers, so the tables are not copied; taking the address works because both
    // functions return references. The same key set is required of each, so a text added in one
    // language alone fails for the other.
    for (const lang::Table* table : {&app::EnglishCatalogue(), &app::RussianCatalogue()}) {
        // Declared inside the loop so that each language starts empty. If it were shared, keys
        // from the English table would cover gaps in the Russian one.
        std::set<std::string> have;
        for (const auto& [key, text] : *table) {
            // The key is collected whether or not its text is empty, so an empty text is reported
            // as empty and not as a missing key.
            have.insert(key);
            // An empty text would satisfy the key comparison and, if it were empty in both
            // languages, the verb comparison too, so it has to be refused here. EXPECT lets the
            // loop go on, and one run names all such keys. The key is in the message because no
            // SCOPED_TRACE is active in this test.
            EXPECT_FALSE(text.empty()) << key;
        }
        // Works in both directions: a misspelt key shows as one key too many and one too few. Sets
        // compare in sorted order, so the order in which a table yields its keys does not matter.
        EXPECT_EQ(have, want);
    }
    // Counts rows instead of distinct keys. have is a set and hides a repeat, but one key entered
    // in a second row makes this 329. It also guards the conventions test, which walks the same
    // rows and would pass without checking anything if there were none.
    EXPECT_EQ(app::CatalogueRowsForTests().size(), 328u);
}

// Works on rows rather than on the tables, because a row has the key and both texts together, so
// the two languages can be compared directly. The checks are all EXPECT: one row may report
// several broken rules, and the rows after it are still examined.
TEST(Catalogue, TextsFollowTheConventions) {
    // Matched against the whole strings that verbs returns, so the precision is part of an entry:
    // "%.1f" is accepted, "%f" and "%.2f" are not. "%%" stands for a literal percent sign and
    // takes no argument. "%v" is not a conversion of standard printf, so a text such as "Not
    // saved: %v" cannot be handed to printf as it is. A verb added here must also be understood by
    // the code that formats the texts.
    static const std::set<std::string> allowed = {"%s", "%d", "%v", "%.1f", "%%"};
    // Searched as plain substrings with case respected. Hence "Finder" also hits "Finder's" and
    // "Dock" also hits "Docker", while "dock" passes, and "signature" is refused whatever the
    // sentence is about. "Mac" by itself is not in the list because a substring search would stop
    // at "Machine"; hasMacWord looks for that word.
    static const char* const macWords[] = {"macOS",
                                           "System Settings",
                                           "Системные настройки",
                                           "Finder",
                                           "Dock",
                                           "⌘",
                                           "⌃",
                                           "launchd",
                                           ".app",
                                           "menu bar",
                                           "signature",
                                           "подписи программы"};
    // Includes the rows whose keys have no line in kQuoted. For those, this loop is the only check
    // here on what the text contains beyond its not being empty.
    for (const app::CatalogueRow& r : app::CatalogueRowsForTests()) {
        // Held as std::string because keyForm, verbs and hasMacWord take that type, and so that en
        // and ru can share the loop over pointers below.
        const std::string key(r.Key), en(r.En), ru(r.Ru);
        // Adds the key to each failure reported during this pass, since several checks below have
        // no message of their own or name only the text. The trace goes away at the end of the
        // scope, before the next row.
        SCOPED_TRACE(key);
        // keyForm gives a bare yes or no, so a failure here does not say which character or dot is
        // wrong.
        EXPECT_TRUE(keyForm(key));
        // Number, kind and order must agree, so that one list of arguments fits either language.
        // files.progress gives "%s", "%s", "%s", "%d", "%%", "%s" on both sides. A translation
        // that would like another word order has to be phrased so that the arguments keep theirs.
        // Two verbs of one kind look alike here: in files.rename.done the comparison cannot tell
        // the old name from the new.
        EXPECT_EQ(verbs(en), verbs(ru));
        // Looking at English is enough: if the Russian verbs differ, the comparison above has
        // already failed. A text without verbs, such as "Back", has nothing to check. A bare
        // percent sign is caught as well, since "50% off" gives "% ", which is not in the set.
        for (const std::string& v : verbs(en))
            EXPECT_TRUE(allowed.contains(v)) << v;
        // Both texts are searched for the full list, so an English name left standing in a Russian
        // text is found, and so is a Russian phrase that strays into an English one.
        for (const std::string* text : {&en, &ru}) {
            // The key is not searched, only the texts. The message carries the word and the whole
            // text because the trace names just the row, not the language or the word that was
            // met.
            for (const char* w : macWords)
                EXPECT_EQ(text->find(w), std::string::npos) << w << " in: " << *text;
            // Separate from the list above because it depends on word boundaries: "Machine" and
            // "MAC" stay usable in a text, "this Mac" does not.
            EXPECT_FALSE(hasMacWord(*text)) << *text;
        }
        // Only Russian is held to this. English rows use both the straight mark, as in
        // ask.forget.title, and the curly ones, as in files.del.file. The search is for the one
        // ASCII character, so it does not react to curly marks in a Russian text.
        EXPECT_EQ(ru.find('"'), std::string::npos) << "Russian texts quote with « »";
    }
}

// Fixes the exact wording, so an edit to a quoted text has to be made in the catalogue and in
// kQuoted alike. The check goes one way: each quoted row must be in the tables, but a table key
// without a quoted row is not reported here.
TEST(Catalogue, QuotedTextsWordForWord) {
    // Holds the keys met so far as std::string, so repeats are found by content. A set of const
    // char* would compare addresses, and equal literals may or may not share one.
    std::set<std::string> seen;
    for (const Quoted& q : kQuoted) {
        // insert returns a pair whose second member is false when the key was already there. If
        // two rows for one key disagreed, at least one would fail below with no hint of the cause,
        // so the repeat itself is reported. The message names the key because the trace begins
        // only on the next line.
        EXPECT_TRUE(seen.insert(q.key).second) << "listed twice: " << q.key;
        // Names the row for both comparisons. Several keys share a short text, such as "Delete" in
        // files.btn.delete, files.del.ok and files.del.title, so the printed texts alone would not
        // say which key is wrong.
        SCOPED_TRACE(q.key);
        // The table's value is a string class, so comparing it with a const char* compares
        // characters, not addresses. With a standard map, at throws std::out_of_range for a
        // missing key, which ends this test at that row instead of going on to the next.
        EXPECT_EQ(app::EnglishCatalogue().at(q.key), q.en);
        // Still runs when the English text has just failed, because EXPECT does not leave the
        // loop, so one run shows both languages. Rows whose two texts are equal, such as
        // remote.status.desc, need both checks as well, since they read two different tables.
        EXPECT_EQ(app::RussianCatalogue().at(q.key), q.ru);
    }
}

}  // namespace
