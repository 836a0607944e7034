// Small helpers for the file tests: make trees, and take a snapshot of a
// tree (names, kinds, modes, contents, link targets) to prove it unchanged.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "support/tempdir.h"

namespace filestest {

inline void Mkdir(const std::string& p) {
    ::mkdir(p.c_str(), 0755);
}

inline void Put(const std::string& p, const std::string& data) {
    testing_support::WriteFile(p, data);
}

inline bool Exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

inline std::string Read(const std::string& p) {
    return testing_support::ReadFile(p);
}

// Returns once the file system's coarse clock is past the change time of p:
// a change made from then on carries a later time.
inline void WaitPastChange(const std::string& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return;
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > st.st_ctim.tv_sec ||
            (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Everything below dir, one line per entry in name order; a folder that
// cannot be read shows as such.
inline std::string Snapshot(const std::string& dir, const std::string& rel = "") {
    std::string out;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return rel + " <unreadable>\n";
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        const std::string p = dir + "/" + n;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) continue;
        out += rel + "/" + n + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_ino);
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            const ssize_t len = ::readlink(p.c_str(), buf, sizeof buf);
            out += " -> " + std::string(buf, len > 0 ? static_cast<std::size_t>(len) : 0) + "\n";
        } else if (S_ISREG(st.st_mode)) {
            out += " = " + Read(p) + "\n";
        } else if (S_ISDIR(st.st_mode)) {
            out += "\n" + Snapshot(p, rel + "/" + n);
        } else {
            out += "\n";
        }
    }
    return out;
}

// A tree at dir, some of whose names the other computer would split at their
// "\": ok.txt ("ok") beside the file p\q.txt ("new") and the folder d\e
// holding f.txt ("f").
inline void MakeBackslashTree(const std::string& dir) {
    Mkdir(dir);
    Put(dir + "/ok.txt", "ok");
    Put(dir + "/p\\q.txt", "new");
    Mkdir(dir + "/d\\e");
    Put(dir + "/d\\e/f.txt", "f");
}

// A tree at dir, some of whose names are not UTF-8, which the wire carries
// with U+FFFD in place of the bad byte: ok.txt ("ok") beside the files
// caf\xe9.txt ("e9") and caf\xe8.txt ("e8"), both "caf\uFFFD.txt" there,
// and the folder d\xff holding f.txt ("f").
inline void MakeNotUTF8Tree(const std::string& dir) {
    Mkdir(dir);
    Put(dir + "/ok.txt", "ok");
    Put(dir + "/caf\xe9.txt", "e9");
    Put(dir + "/caf\xe8.txt", "e8");
    Mkdir(dir + "/d\xff");
    Put(dir + "/d\xff/f.txt", "f");
}

// The name of both caf\xe9.txt and caf\xe8.txt once the wire carried it.
inline const std::string kGarbledCafe = "caf\uFFFD.txt";

// A small tree outside every root that tests try to reach.
inline void MakeOutside(const std::string& dir) {
    Mkdir(dir);
    Put(dir + "/secret.txt", "secret");
    Mkdir(dir + "/sub");
    Put(dir + "/sub/inner.txt", "inner");
}

}  // namespace filestest
