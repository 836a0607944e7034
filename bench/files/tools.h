// The other tools of the files benchmark: a private sshd on a free loopback
// port with fresh keys, scp and rsync through it, and a file that another
// process holds locked.
#pragma once

#include <string>
#include <vector>

#include "base/fd.h"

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

// A new file at path that a child process makes and holds locked (flock),
// as a writer of another process holds its hidden file, until this object
// goes; the file goes with it.
class HeldFile {
  public:
    explicit HeldFile(std::string path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Whether the child holds the file now.
    bool Ok() const { return pid_ > 0; }

  private:
    std::string path_;
    int pid_ = -1;
    base::Fd release_;  // closing it tells the child to let go
};

}  // namespace filesbench
