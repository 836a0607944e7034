/*
 * Binds a Unix stream socket at systemd/private below the given runtime directory and holds it
 * until destruction, which closes the descriptor but leaves the socket file.
 */
#include "support/usermanager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace testing_support {

FakeUserManager::FakeUserManager(const std::string& runtime)
    : runtime_("XDG_RUNTIME_DIR", runtime) {
    std::error_code ec;
    // bind creates no parent folders, so this comes first; an error dropped here shows later as
    // bound_ being false.
    std::filesystem::create_directories(runtime + "/systemd", ec);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/systemd/private", runtime.c_str());
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

FakeUserManager::~FakeUserManager() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace testing_support
