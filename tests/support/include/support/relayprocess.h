// Runs the test relay (tests/support/testrelay) as a child process: its events
// are collected from its standard output, commands go to its standard input.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

class RelayProcess {
  public:
    struct Options {
        int port = 0;            // 0: a free port
        std::string state = {};  // file keeping the numbers across restarts
        bool challenge = false;
        int tunnelWaitMs = 0;              // 0: the relay's default
        std::string listen = "127.0.0.1";  // the IPv4 address of both sockets
    };

    RelayProcess(const std::string& exe, Options opt);
    ~RelayProcess() { Stop(); }
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    // The relay listens (false when it could not start).
    bool Ok() const { return port_ != 0; }
    int Port() const { return port_; }
    std::string Addr() const { return listen_ + ":" + std::to_string(port_); }

    // Sends one control command and waits until the relay has applied it.
    bool Command(const std::string& line);

    // The n-th event (from 1) that starts with prefix, waiting for it.
    std::optional<std::string> Wait(std::string_view prefix, std::size_t n = 1,
                                    std::chrono::milliseconds limit = std::chrono::seconds(20));

    std::vector<std::string> Events(std::string_view prefix = {}) const;
    std::size_t Count(std::string_view prefix) const { return Events(prefix).size(); }

    // Ends the relay (closing its standard input; killed if it lingers) and
    // waits for it.
    void Stop();

  private:
    void ReadEvents(int fd);

    pid_t pid_ = -1;
    int in_ = -1;
    int port_ = 0;
    std::string listen_;
    std::thread reader_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};

}  // namespace testing_support
