/*
 * Works out where the program keeps its settings, peers and log, from the XDG variables or
 * fallbacks under the home folder, and writes private files. The path functions also touch the
 * disk: ConfigDir and LogPath try to create their folder and ignore a failure, so a caller learns
 * of it when using the path. WriteSecret fills a temporary file beside the target and renames it
 * into place, so a failed write leaves the earlier contents untouched.
 */
#include "desk/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "base/fd.h"
#include "base/format.h"
#include "base/scopeexit.h"

namespace desk {
namespace {

namespace fs = std::filesystem;

// Joins and cleans: no doubled separators, no trailing separator.
std::string Join(std::string_view a, std::string_view b) {
    // An empty b adds a trailing separator that the loop strips again: "/x" becomes "/x/", then
    // "/x". The size check keeps "/" itself. An absolute b would replace a, so b must be relative.
    std::string p = fs::path(a).append(b).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// mkdir -p with mode 0700 for every folder it creates.
base::Status MakeDirs(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return base::Fail(base::SysError(ENOTDIR, "mkdir " + dir));
    }
    const std::string parent = fs::path(dir).parent_path().string();
    if (!parent.empty() && parent != dir) {
        if (auto r = MakeDirs(parent); !r) return r;
    }
    // Another process may have made the folder since the stat above, so EEXIST is no failure.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return base::Fail(base::SysError(errno, "mkdir " + dir));
    }
    return {};
}

// An XDG base folder from the environment, or home joined with the fallback.
std::string XdgDir(const char* var, std::string_view fallback) {
    const char* v = std::getenv(var);
    // The XDG rules ignore relative values.
    if (v != nullptr && v[0] == '/') return Join(v, "");
    return Join(home(), fallback);
}

std::string Dir(std::string_view path) {
    std::string d = fs::path(path).parent_path().string();
    return d.empty() ? "." : d;
}

}  // namespace

std::string ConfigHome() {
    return XdgDir("XDG_CONFIG_HOME", ".config");
}

std::string home() {
    const char* h = std::getenv("HOME");
    if (h != nullptr && h[0] != '\0') return h;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* res = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res != nullptr &&
        res->pw_dir != nullptr && res->pw_dir[0] != '\0') {
        // pw_dir points into buf, so it is copied into the returned string before buf is freed.
        return res->pw_dir;
    }
    return ".";
}

void tighten(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    // The mask picks the group and other bits: 0755 leaves 055 and is cut to 0700, while 0500
    // leaves 0 and stays as it is.
    if ((st.st_mode & 077) != 0) ::chmod(path.c_str(), 0700);
}

std::string ConfigDir() {
    const std::string dir = Join(ConfigHome(), "Zelmoran");
    (void)MakeDirs(dir);
    tighten(dir);
    return dir;
}

std::string LogPath() {
    const std::string dir = Join(XdgDir("XDG_STATE_HOME", ".local/state"), "Zelmoran");
    (void)MakeDirs(dir);
    return Join(dir, "Zelmoran.log");
}

std::string SettingsPath() {
    return Join(ConfigDir(), "zelmoran.json");
}
std::string PeersPath() {
    return Join(ConfigDir(), "peers.json");
}

base::Status WriteSecret(const std::string& path, std::string_view data) {
    const std::string dir = Dir(path);
    if (auto r = MakeDirs(dir); !r) return r;
    tighten(dir);

    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string tmp;
    base::Fd fd;
    for (int attempt = 0;; ++attempt) {
        // The temporary file shares the target's folder because rename cannot cross file systems.
        tmp = Join(dir, ".zelmoran-" + std::to_string(rng() % 10000000000ULL));
        // O_EXCL refuses a name that already exists, even as a symbolic link, and the loop then
        // draws another number.
        fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.valid()) break;
        if (errno != EEXIST || attempt >= 10000) {
            return base::Fail(base::SysError(errno, "open " + tmp));
        }
    }
    // From here the temporary name goes away whatever happens; after a
    // successful rename the unlink finds nothing.
    base::ScopeExit remove([&tmp] { ::unlink(tmp.c_str()); });

    for (std::size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::Fail(base::SysError(errno, "write " + tmp));
        }
        done += static_cast<std::size_t>(n);
    }
    // Data is flushed before the rename, so that a crash does not leave the final name on contents
    // that never reached the disk.
    if (::fsync(fd.get()) != 0) return base::Fail(base::SysError(errno, "sync " + tmp));
    if (::close(fd.release()) != 0) return base::Fail(base::SysError(errno, "close " + tmp));
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        return base::Fail(base::SysError(errno, "rename " + tmp + " " + path));
    }
    return {};
}

}  // namespace desk
