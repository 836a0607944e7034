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
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return base::ValidUTF8(s);
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

base::Status makeDirs(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto r = makeDirs(dir.parent_path()); !r) return r;
    }
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return base::Fail(base::SysError(errno, "mkdir " + dir.string()));
    return {};
}

base::Status writeUnit(const std::string& path, const std::string& text) {
    base::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return base::Fail(base::SysError(errno, "open " + path));
    // An older file keeps its mode through O_TRUNC.
    if (::fchmod(fd.get(), 0644) != 0) return base::Fail(base::SysError(errno, "chmod " + path));
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::Fail(base::SysError(errno, "write " + path));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd.release()) != 0) return base::Fail(base::SysError(errno, "close " + path));
    return {};
}

}  // namespace

std::string agentUnitPath() {
    return (fs::path(ConfigHome()) / "systemd" / "user" / unitName()).string();
}

base::Result<std::string> bundleProgram() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return base::Fail(base::SysError(ec.value(), "readlink /proc/self/exe"));
    // The kernel's link is already resolved; a deleted file's name does not
    // resolve and is kept as it is.
    fs::path resolved = fs::canonical(exe, ec);
    return bundleProgramAt(ec ? exe.string() : resolved.string());
}

base::Result<std::string> bundleProgramAt(const std::string& path) {
    const fs::path p(path);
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

std::optional<std::string> unitProgram(std::string_view unit) {
    while (!unit.empty()) {
        const auto eol = unit.find('\n');
        std::string_view line = unit.substr(0, eol);
        unit = eol == std::string_view::npos ? std::string_view() : unit.substr(eol + 1);
        constexpr std::string_view kKey = "ExecStart=\"";
        if (!line.starts_with(kKey)) continue;
        line.remove_prefix(kKey.size());
        std::string program;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"') return program.empty() ? std::nullopt : std::optional(program);
            if (line[i] == '%') {
                if (i + 1 >= line.size() || line[i + 1] != '%') return std::nullopt;
                ++i;
            }
            program.push_back(line[i]);
        }
        return std::nullopt;  // no closing quote
    }
    return std::nullopt;
}

bool supervisedIn(const std::string& cgroupFile) {
    const char* flag = std::getenv("ZELMORAN_SUPERVISED");
    if (flag != nullptr && std::string_view(flag) == "1") return true;
    const char* invocation = std::getenv("INVOCATION_ID");
    if (invocation == nullptr || *invocation == '\0') return false;
    const auto groups = readFile(cgroupFile);
    if (!groups) return false;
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
    const auto text = readFile(agentUnitPath());
    if (!text) return false;
    const auto program = unitProgram(*text);
    struct stat st {};
    return program && ::stat(program->c_str(), &st) == 0;
}

base::Status launchAgent::Install() const {
    auto program = Program();
    if (!program) return base::Fail(program.error());
    auto unit = agentUnit(*program, LogPath());
    if (!unit) return base::Fail(unit.error());
    const std::string path = agentUnitPath();
    if (auto made = makeDirs(fs::path(path).parent_path()); !made) return made;
    if (auto written = writeUnit(path, *unit); !written) return written;
    return activate();
}

base::Status launchAgent::Uninstall() const {
    (void)bootout();  // a service that is not there is no failure here
    if (::unlink(agentUnitPath().c_str()) != 0 && errno != ENOENT)
        return base::Fail(base::SysError(errno, "remove " + agentUnitPath()));
    (void)systemctl({"daemon-reload"});
    return {};
}

bool launchAgent::Supervised() const {
    return supervisedIn("/proc/self/cgroup");
}

base::Status launchAgent::activate() const {
    if (Supervised()) return {};
    // The service runs outside the session's environment and would not find
    // the X display without these two.
    if (auto r = systemctl({"import-environment", "DISPLAY", "XAUTHORITY"}); !r) return r;
    if (auto r = systemctl({"daemon-reload"}); !r) return r;
    (void)bootout();  // a service not yet known is no failure here
    return bootstrap();
}

base::Status launchAgent::bootstrap() const {
    return systemctl({"enable", "--now", unitName()});
}

base::Status launchAgent::bootout() const {
    return systemctl({"disable", "--now", unitName()});
}

base::Status launchAgent::systemctl(std::initializer_list<std::string_view> args) const {
    std::vector<std::string> argv = {"systemctl", "--user"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = Run(argv, Limit);
    if (r) return {};
    std::string step;
    for (std::string_view a : args) {
        if (!step.empty()) step += ' ';
        step += a;
    }
    return base::Fail(base::Errorf("systemd не взял службу: %w (%s)", r.error(), step));
}

}  // namespace desk
