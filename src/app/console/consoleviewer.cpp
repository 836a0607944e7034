/*
 * Runs one job against one host from the command line. Control goes straight down: choose the
 * mode, connect, record the host in the book, then call a window hook, send a text or watch the
 * screen. Watching uses two threads, one painting the stream into a Screen and one printing
 * notices, while the calling thread polls that Screen and learns through StreamEnd that the stream
 * is over. Scope guards join the threads on the early returns too.
 */
#include "app/console/consoleviewer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/console/pngfile.h"
#include "app/output.h"
#include "app/text/uilang.h"
#include "base/format.h"
#include "base/scopeexit.h"
#include "base/text.h"
#include "lang/lang.h"
#include "node/book/peers.h"
#include "node/dial/remember.h"
#include "node/dial/target.h"
#include "node/screen/streamclient.h"
#include "view/picture.h"
#include "view/streampainter.h"

namespace app {

namespace {

using namespace std::chrono_literals;

// The one-slot queue on which the stream thread leaves why the stream ended.
class StreamEnd {
  public:
    // The first reason wins and later ones are dropped. The slot is never emptied, so once it is
    // filled every WaitFor returns at once.
    void Put(base::Error e) {
        std::lock_guard lock(mu_);
        if (err_) return;
        err_ = std::move(e);
        cv_.notify_all();
    }
    // Waits until the stream ended or the time passed; the error when ended.
    std::optional<base::Error> WaitFor(std::chrono::milliseconds d) {
        std::unique_lock lock(mu_);
        // The predicate catches an error put before the wait began and ignores spurious wakeups; a
        // zero duration makes this a plain poll.
        cv_.wait_for(lock, d, [this] { return err_.has_value(); });
        return err_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<base::Error> err_;
};

void printHeader(const node::StreamHdr& h) {
    outf("Кадр %dx%d, чужой экран %dx%d, мониторов %d, кодек %s\n", h.W, h.H, h.NW, h.NH, h.Mons,
         h.Codec);
}

// Called on the notice thread. Clipboard text is reported by its length, not its content, and
// notices that match no branch print nothing.
void printNotice(const node::Notice& n) {
    if (n.T == "clip") {
        outf("буфер обмена с ПК: %d знаков\n", base::RuneCount(n.S));
    } else if (n.T == "blank") {
        outf("затемнение: %v %s\n", n.On ? "true" : "false", n.Error);
    } else if (n.T == "state" && n.Blocked) {
        printOut("ВНИМАНИЕ: ввод не проходит — на ПК открыт запрос прав администратора\n");
    }
}

// Waits for a picture that was sized and drawn into all over, then saves it:
// the first picture may come in bands, and the first band alone is not the
// screen.
int savePNG(const std::string& path, view::Screen& screen, StreamEnd& end) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    view::FrameView f;
    for (;;) {
        f = screen.Frame();
        // Tested before the deadline and the stream's end, so a complete picture is saved even if
        // the stream broke right after it.
        if (f.Pix && f.Stamp > 1 && f.Whole && f.W > 0 && f.H > 0) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            printOut("Кадр так и не пришёл за десять секунд\n");
            return 1;
        }
        // A new picture does not wake this wait, only the stream's end does, hence the short
        // slices. With 30 ms left it waits 30 ms, not 100.
        if (auto e = end.WaitFor(std::min<std::chrono::milliseconds>(100ms, left))) {
            outf("Трансляция оборвалась: %v\n", *e);
            return 1;
        }
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
    if (file == nullptr) {
        // Saved before close, which may overwrite errno. When fdopen fails the descriptor still
        // belongs to this function and has to be closed here.
        const int err = errno;
        if (fd >= 0) ::close(fd);
        outf("Файл не создался: %v\n", base::SysError(err, "open " + path));
        return 1;
    }
    const auto written = writePNG(file, screen.Image());
    // fclose writes out what is still buffered, so a full disk may show only here. It runs even
    // after a failed write, to release the file.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        outf("Снимок не записался: %v\n",
             written ? base::Error("ошибка при закрытии файла") : written.error());
        return 1;
    }
    outf("Снимок сохранён: %s (%dx%d)\n", path, f.W, f.H);
    return 0;
}

// Prints the number of changes each second until the stream ends.
void printStats(view::Screen& screen, StreamEnd& end) {
    std::uint64_t last = 0;
    auto next = std::chrono::steady_clock::now() + 1s;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            next - std::chrono::steady_clock::now());
        if (auto e = end.WaitFor(std::max(left, 0ms))) {
            outf("Трансляция оборвалась: %v\n", *e);
            return;
        }
        // The cast to milliseconds rounds down, so the wait can end slightly early; looping again
        // keeps a short second from being counted.
        if (std::chrono::steady_clock::now() < next) continue;
        // Advanced from the planned time, not from now, so delays do not add up: a line printed at
        // 1.2 s is followed by one at 2 s.
        next += 1s;
        const view::FrameView f = screen.Frame();
        // Stamp is a running count, so the difference is the second's share: stamps 12 and then 30
        // print 12 and 18.
        outf("кадр %dx%d, кусков за секунду: %d\n", f.W, f.H, f.Stamp - last);
        last = f.Stamp;
    }
}

}  // namespace

std::unique_ptr<node::HostConn> connectPlain(const std::string& target, const std::string& password,
                                             const ConsoleDeps& deps) {
    std::string to = target;
    std::optional<std::vector<proto::Discovered>> found;
    if (to.empty()) {
        printOut("Ищу компьютеры в локальной сети…\n");
        found = deps.Discover ? deps.Discover() : proto::DiscoverPeers(2s);
        if (found->empty()) {
            printOut("Никого не нашёл. Укажите адрес или номер: -addr 192.168.1.100\n");
            return nullptr;
        }
        const proto::Discovered* chosen = nullptr;
        for (const auto& d : *found) {
            outf("  %s — %s, номер %s%s\n", d.Name, d.Addr, d.ID, d.Auth ? " (нужен пароль)" : "");
            // Takes the first computer that can be entered with what is known. If the first needs
            // a password and the second does not, the second is chosen without a password and the
            // first with one. The loop goes on so that all are listed.
            if (chosen == nullptr && (!d.Auth || !password.empty())) chosen = &d;
        }
        if (chosen == nullptr) {
            printOut("Все найденные компьютеры просят пароль. Укажите его: -pass ПАРОЛЬ\n");
            return nullptr;
        }
        outf("Подключаюсь: %s (%s)\n", chosen->Name, chosen->Addr);
        to = chosen->Addr;
    }
    // found stays unset when a target was given, and otherwise carries the search results, so the
    // chosen address can be matched to its computer.
    const node::Target t = node::ResolveTarget(to, found, *deps.Book, {}, catalogueTranslator());
    if (!t.Ok) {
        printOut(t.Message + "\n");
        return nullptr;
    }
    node::Dialled d = node::DialEntry(t.Entry, password, deps.Dial);
    if (!d.C) {
        outf("Подключиться не вышло: %v\n", *d.Err);
        return nullptr;
    }
    outf("Соединение установлено %s: %s\n", d.Caption, d.C->Title());
    // A member is not moved implicitly on return, and a unique_ptr cannot be copied.
    return std::move(d.C);
}

int runConsoleViewer(const Options& o, const ConsoleDeps& deps) {
    // A window the program cannot open is said before any connection is
    // made for nothing.
    const bool pictureRun = !o.Shot.empty() || o.NoWindow;
    // Type takes precedence: with both Type and Shot set, the text is sent and the run returns
    // before any picture is taken.
    const bool windowRun = o.Type.empty() && !pictureRun;
    if (windowRun && (o.Files ? !deps.RunFiles : !deps.RunWindow)) {
        printOut(o.Files ? "Окно файлов в консольном режиме не открывается: нужна оконная версия.\n"
                         : "Окно пульта в консольном режиме не открывается: используйте -shot, "
                           "-type или -nowindow.\n");
        return 1;
    }
    std::unique_ptr<node::HostConn> c = connectPlain(o.Addr, o.Pass, deps);
    if (!c) return 1;
    // The card's address is learnt on a thread of its own: it waits on the
    // network.
    std::thread learning;
    if (std::string host = node::Remember(*c, *deps.Book); !host.empty()) {
        // The thread holds its own copies and a shared book, so it does not depend on c, which may
        // be moved from below.
        learning =
            std::thread([book = deps.Book, id = c->ID(), host] { book->RememberMAC(id, host); });
    }
    // Destroying a joinable std::thread terminates the program, so this covers every return below;
    // after the window branch's own join it finds nothing to do.
    base::ScopeExit joinLearning([&learning] {
        if (learning.joinable()) learning.join();
    });

    if (windowRun) {
        const std::shared_ptr<node::HostConn> shared(std::move(c));
        const int code =
            o.Files ? deps.RunFiles(shared)
                    : deps.RunWindow(shared, node::ConnTitle(shared.get(), catalogueTranslator()),
                                     o.Mon);
        if (learning.joinable()) learning.join();
        shared->Close();
        return code;
    }
    if (!o.Type.empty()) {
        if (auto s = c->send(node::CmdText{"text", o.Type}); !s) {
            outf("Напечатать не вышло: %v\n", s.error());
            return 1;
        }
        printOut("Напечатано.\n");
        c->Close();
        return 0;
    }

    // The threads use these by reference, so they are declared before the threads and before the
    // guard that joins them, and are destroyed after both.
    view::Screen screen;
    StreamEnd end;
    // The stream's link: stopping it ends the stream wherever it is, in the
    // dial, the handshake or the pictures.
    node::Link link(c->Times(), c->Keys());
    std::thread streamer([&] {
        auto s = view::PaintStream(*c, link, screen, printHeader, {o.W, o.Q, 25, 70, o.Mon});
        // An ordinary end is also stored as an error, so the waiting side is woken whichever way
        // the stream finishes.
        end.Put(s ? base::Error("поток закончился") : s.error());
    });
    std::thread notices([&] { (void)c->Listen(printNotice); });
    // Whatever the outcome, both threads end before what they use does:
    // closing the connections wakes their reads.
    base::ScopeExit stop([&] {
        link.Stop();
        c->Close();
        streamer.join();
        notices.join();
    });

    if (!o.Shot.empty()) return savePNG(o.Shot, screen, end);
    // Returns only once the stream is over. That counts as a normal end with code 0, whereas a
    // stream lost before the picture makes savePNG return 1.
    printStats(screen, end);
    return 0;
}

}  // namespace app
