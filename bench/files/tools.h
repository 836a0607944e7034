// The other tools of the files benchmark: a private sshd on a free loopback
// port with fresh keys, and scp and rsync through it.
#pragma once

#include <string>
#include <vector>

namespace filesbench {

// Runs argv (no shell) and waits; true when it exited with 0.
bool Run(const std::vector<std::string>& argv);

class Sshd {
  public:
    // Keys, configuration and the server itself live under dir.
    explicit Sshd(const std::string& dir);
    ~Sshd();
    Sshd(const Sshd&) = delete;
    Sshd& operator=(const Sshd&) = delete;

    bool Ok() const { return pid_ > 0; }
    // "ssh -p … -i … …": the client command the copies use, words apart.
    std::vector<std::string> Ssh() const;
    // scp of from to to (either may be "127.0.0.1:path"); tree: -r.
    bool Scp(const std::string& from, const std::string& to, bool tree) const;
    // rsync -a of from to to through this server.
    bool Rsync(const std::string& from, const std::string& to) const;

  private:
    std::vector<std::string> options() const;

    std::string dir_;
    int port_ = 0;
    int pid_ = -1;
};

}  // namespace filesbench
