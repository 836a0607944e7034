/*
 * Registers the installed program to start with the user's graphical session, through a systemd
 * user service, a desktop autostart entry or both, and reads those files back to tell whether that
 * is on. Install builds both texts before it writes either file, activates the unit, then writes
 * the entry, and undoes its work when a later step fails. Installed parses the same two files by
 * reversing the escaping used to write them, so a change on one side must be matched on the other.
 * Nothing is remembered between calls: the files, the environment and systemctl's answers decide.
 */
#include "desk/launchagent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/fd.h"
#include "base/format.h"
#include "base/text.h"
#include "desk/paths.h"

namespace desk {
namespace {

namespace fs = std::filesystem;

std::string unitName() {
    return std::string(kAgentLabel) + ".service";
}

// systemd reads unit files as UTF-8 text, one setting per line.
bool unitSafe(std::string_view s) {
    // Reading bytes as unsigned keeps those from 0x80 up, which belong to multi-byte characters,
    // out of the control range; the UTF-8 check below judges them.
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return base::ValidUTF8(s);
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // An empty file gives an empty string, so nullopt stands for a file that could not be opened.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

base::Status makeDirs(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    // Missing parents are made first by recursion, which ends at a folder that exists or at a path
    // that is its own parent, such as "/".
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto r = makeDirs(dir.parent_path()); !r) return r;
    }
    // EEXIST is accepted because another process may create the folder between the check above and
    // this call.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return base::Fail(base::SysError(errno, "mkdir " + dir.string()));
    return {};
}

base::Status writePublic(const std::string& path, const std::string& text) {
    // The umask can clear bits of the mode given here, so the fchmod below is what settles 0644
    // for a new file too.
    base::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return base::Fail(base::SysError(errno, "open " + path));
    // An older file keeps its mode through O_TRUNC.
    if (::fchmod(fd.get(), 0644) != 0) return base::Fail(base::SysError(errno, "chmod " + path));
    std::string_view rest = text;
    while (!rest.empty()) {
        // write may take fewer bytes than offered; the loop drops what was taken and continues
        // with the rest.
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::Fail(base::SysError(errno, "write " + path));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Closing by hand lets a late write error, which some file systems report here, reach the
    // caller; release keeps the Fd from closing the descriptor again.
    if (::close(fd.release()) != 0) return base::Fail(base::SysError(errno, "close " + path));
    return {};
}

bool exists(const std::string& path) {
    // stat follows symbolic links, so a link whose target is gone counts as missing.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Removes path; a missing file is no error.
base::Status removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return base::Fail(base::SysError(errno, "remove " + path));
    return {};
}

// One argument of an Exec line: quoted, with the characters the format
// reserves inside quotes escaped, "%" doubled (no field code), then every
// backslash escaped as a string value needs.
std::string execArg(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        if (c == '%') quoted.push_back('%');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    // For /opt/a$b the first pass yields "/opt/a\$b", quotes included, and this one turns \$ into
    // \\$. A literal backslash ends up as four. Reading goes the other way round: unescapeValue
    // first, then splitExec.
    std::string out;
    for (char c : quoted) {
        if (c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// A string value of a desktop entry with its escapes undone; nothing for an
// escape the format does not have.
std::optional<std::string> unescapeValue(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\') {
            out.push_back(v[i]);
            continue;
        }
        // A backslash at the very end has nothing to escape, so the whole value is refused.
        if (++i >= v.size()) return std::nullopt;
        switch (v[i]) {
            case 's':
                out.push_back(' ');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '\\':
                out.push_back('\\');
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

// The Exec line split into arguments: "%%" is "%" (any other field code is
// refused), double quotes group, and inside them a backslash escapes one of
// " ` $ \.
std::optional<std::vector<std::string>> splitExec(std::string_view line) {
    // Percent signs are settled over the whole line before quotes are looked at, so they mean the
    // same inside and outside quotes.
    std::string plain;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '%') {
            plain.push_back(line[i]);
            continue;
        }
        if (i + 1 >= line.size() || line[i + 1] != '%') return std::nullopt;
        plain.push_back('%');
        ++i;
    }
    std::vector<std::string> args;
    std::string cur;
    // inArg is tracked apart from cur so that an empty pair of quotes still counts as an argument.
    bool inArg = false, quoted = false;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const char c = plain[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\') {
                if (i + 1 >= plain.size()) return std::nullopt;
                const char n = plain[++i];
                if (n != '"' && n != '`' && n != '$' && n != '\\') return std::nullopt;
                cur.push_back(n);
            } else {
                cur.push_back(c);
            }
        } else if (c == ' ' || c == '\t') {
            if (inArg) args.push_back(std::move(cur));
            // A moved-from string has no specified contents, so it is cleared before the next
            // argument. Further blanks in a row add nothing, since inArg is false by then.
            cur.clear();
            inArg = false;
        } else if (c == '"') {
            // Quotes may open in the middle of an argument: a"b c"d becomes the single argument ab
            // cd.
            quoted = true;
            inArg = true;
        } else {
            cur.push_back(c);
            inArg = true;
        }
    }
    if (quoted) return std::nullopt;
    if (inArg) args.push_back(std::move(cur));
    return args;
}

}  // namespace

std::string agentUnitPath() {
    return (fs::path(ConfigHome()) / "systemd" / "user" / unitName()).string();
}

std::string autostartPath() {
    return (fs::path(ConfigHome()) / "autostart" / (std::string(kAgentLabel) + ".desktop"))
        .string();
}

base::Result<std::string> bundleProgram() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return base::Fail(base::SysError(ec.value(), "readlink /proc/self/exe"));
    // The kernel's link is already resolved; a deleted file's name does not
    // resolve and is kept as it is.
    fs::path resolved = fs::canonical(exe, ec);
    // For a deleted executable the kernel's link text ends in " (deleted)"; translocated finds no
    // such file, and bundleProgramAt answers with the message about a removed or replaced program.
    return bundleProgramAt(ec ? exe.string() : resolved.string());
}

base::Result<std::string> bundleProgramAt(const std::string& path) {
    const fs::path p(path);
    // For /opt/z/bin/app, bin is /opt/z/bin and the desktop file looked for is
    // /opt/z/share/applications/zelmoran.desktop.
    const fs::path bin = p.parent_path();
    const fs::path desktop = bin.parent_path() / "share" / "applications" / "zelmoran.desktop";
    std::error_code ec;
    if (bin.filename() != "bin" || !fs::is_regular_file(desktop, ec)) {
        return base::Fail(base::Errorf(
            "запуск при входе ставится только для установленной программы: %s лежит не в "
            "<prefix>/bin рядом с <prefix>/share/applications/zelmoran.desktop",
            path));
    }
    if (translocated(path)) {
        return base::Fail(base::Errorf(
            "запустите Zelmoran заново из места установки: файл %s, из которого он запущен, "
            "удалён или заменён, и служба systemd указывала бы не туда",
            path));
    }
    return path;
}

bool translocated(const std::string& path) {
    struct stat file {
    }, self{};
    // A failed stat on either side counts as translocated, so doubt leads to a refusal. Otherwise
    // device and inode together identify the file, and another path to the same file, such as a
    // symbolic link, still matches.
    if (::stat(path.c_str(), &file) != 0 || ::stat("/proc/self/exe", &self) != 0) return true;
    return file.st_dev != self.st_dev || file.st_ino != self.st_ino;
}

std::string esc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '%') out.push_back('%');
        out.push_back(c);
    }
    return out;
}

base::Result<std::string> agentUnit(const std::string& program, const std::string& log) {
    // Both paths are checked before either goes into the text, because a newline in one would end
    // its setting and begin another line of the unit.
    for (const std::string* p : {&program, &log}) {
        if (!unitSafe(*p))
            return base::Fail(base::Errorf(
                "путь %q не записать в службу systemd: в нём управляющий символ или не UTF-8", *p));
    }
    // systemd runs no executable whose path holds quotes or a backslash,
    // however they are escaped.
    if (program.find_first_of("\"'\\") != std::string::npos)
        return base::Fail(base::Errorf(
            "systemd не запускает программу из пути с кавычками или обратной косой чертой: %q — "
            "установите Zelmoran в другое место",
            program));
    // Inside the quotes "$" stays literal: the executable's own path is never
    // searched for variables. Only specifiers need doubling.
    return "[Unit]\n"
           "Description=Zelmoran: this computer answers remote connections\n"
           "PartOf=graphical-session.target\n"
           "After=graphical-session.target\n"
           "\n"
           "[Service]\n"
           "ExecStart=\"" +
           esc(program) +
           "\" -serve\n"
           "Environment=ZELMORAN_SUPERVISED=1\n"
           "Restart=on-failure\n"
           "StandardOutput=append:" +
           esc(log) +
           "\n"
           "StandardError=append:" +
           esc(log) +
           "\n"
           "\n"
           "[Install]\n"
           "WantedBy=graphical-session.target\n";
}

// Understands the form agentUnit writes, not unit files in general: the first line beginning with
// ExecStart=" decides the result, and lines with an unquoted command are passed over.
std::optional<std::string> unitProgram(std::string_view unit) {
    while (!unit.empty()) {
        const auto eol = unit.find('\n');
        // With no newline left, eol is npos and substr takes everything, so a last line without a
        // line end is read as well.
        std::string_view line = unit.substr(0, eol);
        unit = eol == std::string_view::npos ? std::string_view() : unit.substr(eol + 1);
        constexpr std::string_view kKey = "ExecStart=\"";
        if (!line.starts_with(kKey)) continue;
        line.remove_prefix(kKey.size());
        std::string program;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // The first quote ends the path. No backslash escapes are handled, since agentUnit
            // refuses programs with quotes or backslashes in their path.
            if (line[i] == '"') return program.empty() ? std::nullopt : std::optional(program);
            if (line[i] == '%') {
                // A single "%" starts a specifier that is not expanded here, so the unit is given
                // up instead of yielding a wrong path; /opt/a%%b gives /opt/a%b.
                if (i + 1 >= line.size() || line[i + 1] != '%') return std::nullopt;
                ++i;
            }
            program.push_back(line[i]);
        }
        return std::nullopt;  // no closing quote
    }
    return std::nullopt;
}

base::Result<std::string> autostartEntry(const std::string& program, bool skipSystemd) {
    if (!unitSafe(program))
        return base::Fail(base::Errorf(
            "путь %q не записать в автозапуск: в нём управляющий символ или не UTF-8", program));
    // "%%" is the format's own escape, but GLib's launcher looks for the
    // program under the escaped name and so never starts it.
    if (program.find('%') != std::string::npos)
        return base::Fail(base::Errorf(
            "рабочий стол не запускает программу из пути со знаком %%: %q — установите Zelmoran в "
            "другое место",
            program));
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Zelmoran\n"
        "Comment=This computer answers remote connections\n"
        "Exec=" +
        execArg(program) +
        " -serve\n"
        "Terminal=false\n"
        "NoDisplay=true\n"
        "X-GNOME-Autostart-enabled=true\n";
    // autostartExec reads this mark back, and Installed then leaves the answer to the state of the
    // service.
    if (skipSystemd) text += "X-systemd-skip=true\n";
    return text;
}

std::optional<AutostartExec> autostartExec(std::string_view entry) {
    // Reading goes on after an Exec line is found, because Hidden or X-systemd-skip may still
    // follow it. A later Exec line replaces an earlier one.
    std::optional<std::vector<std::string>> argv;
    AutostartExec out;
    bool group = false;
    while (!entry.empty()) {
        const auto eol = entry.find('\n');
        std::string_view line = entry.substr(0, eol);
        entry = eol == std::string_view::npos ? std::string_view() : entry.substr(eol + 1);
        if (line.starts_with('[')) {
            // Keys count while this group is open, so the Exec line of an additional action in
            // another group is not mistaken for the entry's own.
            group = line == "[Desktop Entry]";
            continue;
        }
        if (!group) continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        // Spaces around the equals sign are not part of the key or the value, so "Exec = app"
        // reads like "Exec=app".
        while (key.ends_with(' '))
            key.remove_suffix(1);
        while (value.starts_with(' '))
            value.remove_prefix(1);
        if (key == "Hidden" && value == "true") return std::nullopt;
        if (key == "X-systemd-skip") out.SkipSystemd = value == "true";
        if (key != "Exec") continue;
        const auto v = unescapeValue(value);
        if (!v) return std::nullopt;
        argv = splitExec(*v);
        // Refusing an empty list here is what lets Installed use Argv[0] without a check.
        if (!argv || argv->empty()) return std::nullopt;
    }
    if (!argv) return std::nullopt;
    out.Argv = std::move(*argv);
    return out;
}

bool userManagerRuns() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat st {};
    const std::string socket = std::string(runtime) + "/systemd/private";
    // No connection is made; a socket at this path stands for a running manager, and a plain file
    // there does not count.
    return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool supervisedIn(const std::string& cgroupFile) {
    const char* flag = std::getenv("ZELMORAN_SUPERVISED");
    if (flag != nullptr && std::string_view(flag) == "1") return true;
    // systemd sets INVOCATION_ID for other units too, and child processes inherit it, so it proves
    // nothing about this service until the control group confirms it.
    const char* invocation = std::getenv("INVOCATION_ID");
    if (invocation == nullptr || *invocation == '\0') return false;
    return inServiceGroup(cgroupFile);
}

std::string agentUnitName() {
    return unitName();
}

bool inServiceGroup(const std::string& cgroupFile) {
    const auto groups = readFile(cgroupFile);
    if (!groups) return false;
    // The leading slash makes the match cover a whole path component: a line ending in
    // "/app.slice/" plus the unit name matches, while a unit whose longer name merely ends the
    // same way does not.
    std::string suffix = "/";
    suffix += unitName();
    std::string_view rest = *groups;
    while (!rest.empty()) {
        const auto eol = rest.find('\n');
        if (rest.substr(0, eol).ends_with(suffix)) return true;
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    }
    return false;
}

base::Status launchAgent::Set(bool on) const {
    return on ? Install() : Uninstall();
}

bool launchAgent::Installed() const {
    if (const auto entry = readFile(autostartPath())) {
        const auto exec = autostartExec(*entry);
        // An entry of ours left to systemd is on as the service is.
        if (exec && exists(exec->Argv[0]) && !exec->SkipSystemd) return true;
    }
    // Reached when the entry is missing, cannot be parsed, names a program that is gone, or is
    // left to systemd.
    const auto unit = readFile(agentUnitPath());
    if (!unit) return false;
    const auto program = unitProgram(*unit);
    // enabled comes last because it may start a systemctl process, which is pointless once the
    // unit or its program is missing.
    return program && exists(*program) && enabled();
}

base::Status launchAgent::Install() const {
    auto program = Program();
    if (!program) return base::Fail(program.error());
    auto unit = agentUnit(*program, LogPath());
    if (!unit) return base::Fail(unit.error());
    // Settled once, so that the skip mark in the entry and the decision to write the unit agree.
    const bool systemd = Supervised() || userManagerRuns();
    auto entry = autostartEntry(*program, systemd);
    if (!entry) return base::Fail(entry.error());

    // Whatever was written goes again when a later step fails: the state
    // shown afterwards is what the next login does.
    const std::string entryPath = autostartPath(), unitPath = agentUnitPath();
    // The service itself leaves systemd alone: it would stop itself.
    const bool manage = systemd && !Supervised();
    // Clean-up results are dropped and the status passed in is returned, so the caller sees the
    // failure that caused the undo. The service is disabled while its unit file still exists, and
    // the reload follows the removal so that systemd forgets the unit.
    const auto undo = [&](base::Status failed) {
        if (manage) {
            (void)bootout();
            (void)removeFile(unitPath);
            (void)systemctl({"daemon-reload"});
        }
        (void)removeFile(entryPath);
        return failed;
    };
    if (systemd) {
        // This call has written no file yet, so the error is returned without undo.
        if (auto made = makeDirs(fs::path(unitPath).parent_path()); !made) return made;
        if (auto written = writePublic(unitPath, *unit); !written) return undo(written);
        // The service must be accepted before the entry is written, because the entry's skip mark
        // hands the start over to it.
        if (auto on = activate(); !on) return undo(on);
    }
    if (auto made = makeDirs(fs::path(entryPath).parent_path()); !made) return undo(made);
    if (auto written = writePublic(entryPath, *entry); !written) return undo(written);
    return {};
}

base::Status launchAgent::Uninstall() const {
    (void)bootout();  // a service that is not there is no failure here
    // Both removals are tried before either result is examined, so trouble with the unit does not
    // keep the entry in place. If both fail, the unit's error is the one returned.
    auto unit = removeFile(agentUnitPath());
    (void)systemctl({"daemon-reload"});
    auto entry = removeFile(autostartPath());
    if (!unit) return unit;
    return entry;
}

bool launchAgent::Supervised() const {
    return supervisedIn("/proc/self/cgroup");
}

base::Status launchAgent::activate() const {
    if (Supervised()) return {};
    // The service runs outside the session's environment and would not find
    // the X display without these two.
    if (auto r = systemctl({"import-environment", "DISPLAY", "XAUTHORITY"}); !r) return r;
    // The reload has to precede enabling, or systemd could go on using the copy of the unit it
    // loaded earlier.
    if (auto r = systemctl({"daemon-reload"}); !r) return r;
    (void)bootout();  // a service not yet known is no failure here
    // enable --now does not restart a service that is already running; having stopped it just
    // above, this starts the program the new unit names.
    return bootstrap();
}

base::Status launchAgent::bootstrap() const {
    return systemctl({"enable", "--now", unitName()});
}

base::Status launchAgent::bootout() const {
    return systemctl({"disable", "--now", unitName()});
}

bool launchAgent::enabled() const {
    // Without a user manager systemctl has nobody to ask.
    if (!Supervised() && !userManagerRuns()) return false;
    auto r = Run({"systemctl", "--user", "is-enabled", unitName()}, Limit);
    // The answer ends in a newline, hence the trim. Other states systemctl can print, such as
    // static or masked, do not count as on.
    return r && base::TrimSpace(*r) == "enabled";
}

base::Status launchAgent::systemctl(std::initializer_list<std::string_view> args) const {
    std::vector<std::string> argv = {"systemctl", "--user"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = Run(argv, Limit);
    if (r) return {};
    // The arguments are joined to name the failed step in the message, for example
    // "daemon-reload".
    std::string step;
    for (std::string_view a : args) {
        if (!step.empty()) step += ' ';
        step += a;
    }
    return base::Fail(base::Errorf("systemd не взял службу: %w (%s)", r.error(), step));
}

}  // namespace desk
