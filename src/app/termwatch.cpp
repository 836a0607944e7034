#include "app/termwatch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>

#include "base/log.h"

namespace app {

// The self-pipe lives for the whole process: a signal may arrive at any time
// after the handler is installed, so the handler's descriptor is never closed
// or reused.
namespace {

struct SelfPipe {
    int read = -1, write = -1;
};

std::atomic<int> gTermWrite{-1};

void onTerm(int sig) {
    const int saved = errno;
    const char b = static_cast<char>(sig);
    const int fd = gTermWrite.load();
    if (fd >= 0) {
        [[maybe_unused]] const auto n = ::write(fd, &b, 1);  // full: a quit is on its way
    }
    errno = saved;
}

const SelfPipe& termPipe() {
    static const SelfPipe p = [] {
        SelfPipe s;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return s;
        s.read = fds[0];
        s.write = fds[1];
        return s;
    }();
    return p;
}

// Installs the handler that keeps each signal in the self-pipe; false when
// the pipe could not be made (the signals then keep their default action).
bool catchIntoPipe() {
    const SelfPipe& p = termPipe();
    if (p.read < 0) return false;
    gTermWrite.store(p.write);
    struct sigaction sa {};
    sa.sa_handler = onTerm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    return true;
}

}  // namespace

sigset_t QuitSignals() {
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGTERM);
    sigaddset(&both, SIGINT);
    return both;
}

void HoldQuitSignals() {
    if (!catchIntoPipe()) {
        base::Logf("Сигналы выключения не перехватываются: %v", ::strerror(errno));
        return;
    }
    const sigset_t both = QuitSignals();
    ::pthread_sigmask(SIG_BLOCK, &both, nullptr);
}

struct TermWatch::Impl {
    std::function<void()> quit;
    int wake[2] = {-1, -1};  // ends the thread without a signal
    std::thread thread;

    void run(int sigfd) {
        pollfd fds[2] = {{sigfd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            char b = 0;
            if (::read(sigfd, &b, 1) == 1) {
                base::Logf("Пришёл сигнал %v — выключаемся", ::strsignal(b));
                quit();
                return;
            }
        }
    }
};

TermWatch::TermWatch(std::function<void()> quit) : impl_(std::make_unique<Impl>()) {
    impl_->quit = std::move(quit);
    if (::pipe2(impl_->wake, O_CLOEXEC) != 0 || !catchIntoPipe()) {
        base::Logf("Сигналы выключения не перехватываются: %v", ::strerror(errno));
        return;
    }
    // Threads started earlier may block the signals (host mode does); they
    // must reach this process's handler from any thread. One that came while
    // they were held is in the pipe already.
    const sigset_t both = QuitSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
    impl_->thread = std::thread([impl = impl_.get(), fd = termPipe().read] { impl->run(fd); });
}

TermWatch::~TermWatch() {
    if (impl_->thread.joinable()) {
        const char b = 0;
        [[maybe_unused]] auto n = ::write(impl_->wake[1], &b, 1);
        impl_->thread.join();
    }
    for (int fd : impl_->wake)
        if (fd >= 0) ::close(fd);
}

}  // namespace app
