// Text and an image through the clipboard between two displays:
// `zelmoran -serve` on display A (network namespace A), a viewer session of
// this program on display B (namespace B), xclip as the other applications.
//
//   text:  copied on A until B's clipboard has it, and from B to A;
//   image: a 20 MB PNG copied on A, `xclip -o -t image/png` on B, from the
//          request to the last byte.
//
// The anchor, same run and same displays, is xclip piped through a private
// sshd, `ssh 127.0.0.1 "DISPLAY=A xclip -o …" | DISPLAY=B xclip -i`: for text
// timed from the copy until B has it (both ways), for the image from the
// request until B's xclip has the last byte. The session is closed before
// the anchor runs, so that the program does not carry the text first.
// Ratios are our time over the anchor's (goals: text at most 0.5, image 1).
//
//   clipboard_bench [--quick]     --quick: fewer rounds
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/remote/remote.h"
#include "base/log.h"
#include "clip/qtboard.h"
#include "node/hostenv.h"
#include "support/netns.h"
#include "support/tempdir.h"
#include "support/viewersession.h"
#include "support/xvfb.h"
#include "tools.h"
#include "viewerqt.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::NetnsPair;
using Clock = std::chrono::steady_clock;

namespace {

const char kPromise[] = "com.brasken.zelmoran.promise";

// A noisy picture (so that PNG cannot shrink it) of about w·h·3 bytes.
std::string noisyPng(int w, int h, std::uint64_t seed) {
    QImage img(w, h, QImage::Format_RGB888);
    std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    for (int y = 0; y < h; ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < w * 3; ++x) {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            row[x] = static_cast<uchar>(s);
        }
    }
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    if (!img.save(&buf, "PNG")) return {};
    return bytes.toStdString();
}

// A child process on display with its standard input and output as given
// (-1: inherited) and its standard error silenced; ended and reaped when the
// object goes.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::string& display, int in = -1,
          int out = -1) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (!std::string_view(*e).starts_with("DISPLAY=")) env.emplace_back(*e);
        }
        env.push_back("DISPLAY=" + display);
        std::vector<char*> args, envp;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        ::posix_spawn_file_actions_init(&fa);
        if (in >= 0) ::posix_spawn_file_actions_adddup2(&fa, in, 0);
        if (out >= 0) ::posix_spawn_file_actions_adddup2(&fa, out, 1);
        // xclip tells on standard error of every request it serves and of
        // every type the clipboard lacks while this waits for it.
        ::posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        ::posix_spawn_file_actions_destroy(&fa);
    }
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Ok() const { return pid_ > 0; }
    // Waits for the end; true when it exited with 0.
    bool Wait() {
        if (pid_ <= 0) return false;
        int status = 0;
        const bool ended = ::waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    pid_t pid_ = -1;
};

// xclip copying data as type on display; it serves until another owner
// takes the clipboard or the object goes.
std::unique_ptr<Child> copyOn(const std::string& display, const std::string& type,
                              const std::string& file) {
    return std::make_unique<Child>(std::vector<std::string>{"xclip", "-quiet", "-selection",
                                                            "clipboard", "-t", type, "-i", file},
                                   display);
}

// What xclip reads from display's clipboard as type; nullopt when it fails
// or takes longer than limit.
std::optional<std::string> clipOf(const std::string& display, const std::string& type,
                                  std::chrono::seconds limit = 60s) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    Child xclip({"xclip", "-selection", "clipboard", "-o", "-t", type}, display, -1, fds[1]);
    ::close(fds[1]);
    // An owner that never answers would keep xclip waiting for ever.
    const auto end = Clock::now() + limit;
    std::string out;
    char buf[65536];
    bool complete = false;
    while (Clock::now() < end) {
        pollfd p{fds[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) == 0) break;
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            complete = n == 0;
            break;
        }
    }
    ::close(fds[0]);
    // Ended by the destructor when it did not finish.
    if (!complete || !xclip.Wait()) return std::nullopt;
    return out;
}

// Asks display's clipboard again and again, with no pause, until pred holds
// for what it gives as type; false after limit.
bool until(const std::string& display, const std::string& type,
           const std::function<bool(const std::optional<std::string>&)>& pred,
           std::chrono::seconds limit = 60s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        // xclip as the owner ignores other requests while it hands out a
        // large copy piece by piece: such a request is asked again.
        if (pred(clipOf(display, type, 2s))) return true;
    }
    return false;
}

// Data copied as type on display by xclip, once the clipboard lists the
// type; null when it does not within a minute.
std::unique_ptr<Child> offer(const std::string& display, const std::string& type,
                             const std::string& file) {
    auto copy = copyOn(display, type, file);
    const bool listed = copy->Ok() && until(display, "TARGETS", [&](const auto& t) {
                            return t && t->find(type) != std::string::npos;
                        });
    return listed ? std::move(copy) : nullptr;
}

bool textIs(const std::string& display, const std::string& text) {
    return until(display, "UTF8_STRING", [&](const auto& got) { return got == text; });
}

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The anchor's pipe: ssh runs `xclip -o` on from, xclip -i on to copies what
// arrives. The copying xclip goes back to the caller, who ends it.
struct SshPipe {
    std::unique_ptr<Child> ssh, copy;
};

SshPipe sshPipe(const filesbench::Sshd& sshd, const std::string& from, const std::string& to,
                const std::string& type) {
    SshPipe p;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return p;
    std::vector<std::string> ssh = sshd.Ssh();
    ssh.push_back("127.0.0.1");
    // One word for the remote shell; every part of it is this program's own.
    ssh.push_back("DISPLAY=" + from + " xclip -selection clipboard -o -t " + type);
    p.ssh = std::make_unique<Child>(ssh, from, -1, fds[1]);
    p.copy = std::make_unique<Child>(
        std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i"},
        to, fds[0], -1);
    ::close(fds[0]);
    ::close(fds[1]);
    return p;
}

struct Figures {
    std::vector<double> textAB, textBA, sshAB, sshBA, image, sshImage;
    bool ok = true;
};

// Our text rounds: copied on one display until the other one has it.
void ourText(Figures& f, const std::string& a, const std::string& b, const std::string& dir,
             int rounds) {
    for (int i = -1; i < rounds; ++i) {  // round -1 warms up
        for (const bool toB : {true, false}) {
            const std::string text = "скопировано " + std::to_string(i) + (toB ? " на A" : " на B");
            const std::string file = dir + "/text";
            std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
            const auto t0 = Clock::now();
            auto copy = copyOn(toB ? a : b, "UTF8_STRING", file);
            const bool got = copy->Ok() && textIs(toB ? b : a, text);
            const double ms = msSince(t0);
            f.ok = f.ok && got;
            if (i >= 0) (toB ? f.textAB : f.textBA).push_back(ms);
        }
    }
}

// The anchor's text rounds, timed alike.
void sshText(Figures& f, const filesbench::Sshd& sshd, const std::string& a, const std::string& b,
             const std::string& dir, int rounds) {
    for (int i = -1; i < rounds; ++i) {
        for (const bool toB : {true, false}) {
            const std::string& from = toB ? a : b;
            const std::string& to = toB ? b : a;
            const std::string text = "по ssh " + std::to_string(i) + (toB ? " с A" : " с B");
            const std::string file = dir + "/text";
            std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
            const auto t0 = Clock::now();
            auto copy = copyOn(from, "UTF8_STRING", file);
            bool got = copy->Ok() && textIs(from, text);
            SshPipe p = sshPipe(sshd, from, to, "UTF8_STRING");
            got = got && p.ssh->Ok() && p.copy->Ok() && textIs(to, text);
            const double ms = msSince(t0);
            got = p.ssh->Wait() && got;
            f.ok = f.ok && got;
            if (i >= 0) (toB ? f.sshAB : f.sshBA).push_back(ms);
        }
    }
}

// A test picture: its bytes, and the file xclip copies them from.
struct Picture {
    std::string png, file;
};

// Our image rounds: a fresh image copied on A each time, promised on B, then
// pasted there.
void ourImage(Figures& f, const std::vector<Picture>& pictures, const std::string& a,
              const std::string& b, const std::string& dir) {
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        // Text first, so that B's promise of the last image is gone.
        const std::string text = "перед картинкой " + std::to_string(i);
        const std::string file = dir + "/text";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        auto copy = copyOn(a, "UTF8_STRING", file);
        f.ok = f.ok && copy->Ok() && textIs(b, text);
        auto onA = offer(a, "image/png", pictures[i].file);
        f.ok = f.ok && onA && until(b, "TARGETS", [](const auto& t) {
                   return t && t->find("image/png") != std::string::npos &&
                          t->find(kPromise) != std::string::npos;
               });
        const auto t0 = Clock::now();
        const auto got = clipOf(b, "image/png");
        f.image.push_back(msSince(t0));
        if (got != pictures[i].png) {
            std::fprintf(stderr, "image %zu: %zu bytes pasted on B\n", i, got ? got->size() : 0);
            f.ok = false;
        }
    }
}

// The anchor's image rounds: from ssh's request until B's xclip has read
// the last byte and holds the clipboard.
void sshImage(Figures& f, const filesbench::Sshd& sshd, const std::vector<Picture>& pictures,
              const std::string& a, const std::string& b) {
    for (const Picture& p : pictures) {
        auto onA = offer(a, "image/png", p.file);
        f.ok = f.ok && onA;
        const auto t0 = Clock::now();
        SshPipe pipe = sshPipe(sshd, a, b, "image/png");
        bool got = pipe.ssh->Ok() && pipe.copy->Ok() && pipe.ssh->Wait() &&
                   until(b, "TARGETS", [](const auto& t) {
                       return t && t->find("image/png") != std::string::npos &&
                              t->find(kPromise) == std::string::npos;
                   });
        f.sshImage.push_back(msSince(t0));
        got = got && clipOf(b, "image/png") == p.png;
        f.ok = f.ok && got;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const int textRounds = quick ? 3 : 10;
    const int imageRounds = quick ? 2 : 4;
    base::SetLogSink([](std::string_view) {});
    NetnsPair ns;
    if (!ns.Ok()) {
        std::fprintf(stderr, "no network namespaces: %s\n", ns.Error().c_str());
        return 1;
    }
    testing_support::TempDir work;
    for (const char* d : {"hosttmp", "viewertmp", "home", "viewerhome", "ssh", "texts"})
        fs::create_directory(work / d);

    std::vector<Picture> pictures;
    for (int i = 0; i < imageRounds; ++i) {
        Picture p{noisyPng(2600, 2600, i + 1), work / ("picture" + std::to_string(i) + ".png")};
        if (p.png.size() < (19u << 20) || p.png.size() > (24u << 20)) {
            std::fprintf(stderr, "test picture of %zu bytes\n", p.png.size());
            return 1;
        }
        std::ofstream(p.file, std::ios::binary) << p.png;
        pictures.push_back(std::move(p));
    }

    testing_support::Xvfb displayA({}, "640x480x24");
    testing_support::Xvfb displayB({}, "640x480x24");
    if (!displayA.ok() || !displayB.ok()) return 1;
    const std::string a = displayA.name(), b = displayB.name();
    {
        node::HostEnv env;
        env.Shared()->UseSettings(work / "home/.config/Zelmoran/zelmoran.json");
        if (!env.EnsureIdentity()) return 1;
    }
    const pid_t host =
        ns.Spawn(NetnsPair::A, {ZELMORAN, "-serve"},
                 {"HOME=" + work / "home", "XDG_CONFIG_HOME=" + work / "home/.config",
                  "XDG_STATE_HOME=" + work / "home/.state", "DISPLAY=" + a, "QT_QPA_PLATFORM=xcb",
                  "TMPDIR=" + work / "hosttmp"});
    if (host <= 0) return 1;
    ::setenv("TMPDIR", (work / "viewertmp").c_str(), 1);
    // Pastes on B fetch on the Qt thread: the whole viewer lives in B, and
    // so do the sshd and its client (on B's loopback).
    if (!ns.EnterThread(NetnsPair::B)) return 1;
    filesbench::Sshd sshd(work / "ssh");
    if (!sshd.Ok()) {
        std::fprintf(stderr, "no sshd: install openssh-server\n");
        return 1;
    }
    clipbench::ViewerQt viewer(b, work / "viewerhome/settings.json", "clipboard_bench");
    if (!viewer.Ok()) return 1;
    QGuiApplication& qapp = viewer.Qt();
    std::shared_ptr<clip::QtBoard>& board = viewer.Board();
    node::HostEnv& viewerEnv = viewer.Env();

    Figures f;
    const std::string texts = work / "texts";
    std::thread body([&] {
        auto v = testing_support::OpenViewerSession({.Peers = work / "viewerhome/peers.json",
                                                     .Board = board,
                                                     .Env = viewerEnv.Shared().get()});
        if (v.Session) {
            auto ui = std::make_shared<testing_support::StatusOnlyUI>();
            v.Session->resized(640, 480);
            v.Session->Start(ui);
            // The host watches its clipboard from the moment the session
            // has described it.
            f.ok = ui->WaitDescribed("A", 60s);
            ourText(f, a, b, texts, textRounds);
            ourImage(f, pictures, a, b, texts);
            v.Session->close();
            v.Session.reset();
            sshText(f, sshd, a, b, texts, textRounds);
            sshImage(f, sshd, pictures, a, b);
        } else {
            std::fprintf(stderr, "no session: %s\n", v.Error.c_str());
            f.ok = false;
        }
        QMetaObject::invokeMethod(&qapp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    qapp.exec();
    body.join();
    board.reset();
    ::kill(host, SIGTERM);

    std::vector<double> text = f.textAB, ssh = f.sshAB;
    text.insert(text.end(), f.textBA.begin(), f.textBA.end());
    ssh.insert(ssh.end(), f.sshBA.begin(), f.sshBA.end());
    const double textMs = median(text), sshMs = median(ssh);
    const double imageMs = median(f.image), sshImageMs = median(f.sshImage);
    std::printf("text A→B %.1f ms (ssh %.1f), B→A %.1f ms (ssh %.1f); medians of %d rounds\n",
                median(f.textAB), median(f.sshAB), median(f.textBA), median(f.sshBA), textRounds);
    std::printf("image %.1f ms, ssh %.1f ms (%zu bytes; medians of %d rounds)%s\n", imageMs,
                sshImageMs, pictures.front().png.size(), imageRounds,
                f.ok ? "" : " — a copy failed");
    std::printf("summary: text_ms=%.1f text_vs_ssh=%.2f image_ms=%.1f image_vs_ssh=%.2f\n", textMs,
                textMs / sshMs, imageMs, imageMs / sshImageMs);
    return f.ok ? 0 : 1;
}
