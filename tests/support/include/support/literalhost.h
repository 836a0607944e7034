// A file service that does what the file protocol says and nothing more: a
// "put" creates its file when the request arrives (emptying one of that
// name), writes the go-ahead, copies the content into it and deletes the
// file again when the content ends early; a "get" answers the size and
// copies the file; "list" and "mkdir" (parents made, an existing folder is
// fine) answer as the protocol's records say. It listens on 127.0.0.1 without
// a handshake, takes paths as they come ("\" read as "/"), and logs each
// request as it arrives and each failure it causes, in the order it saw
// them, with paths relative to its root. One file (by path below the root)
// can be made to fail in one of four ways, and one request's answer can be
// held while the test acts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/linereader.h"
#include "base/net.h"
#include "node/files/client.h"
#include "node/tasks.h"

namespace testing_support {

class LiteralHost {
  public:
    enum class Fault {
        None,
        // "put": every byte came, then writing fails (a full disk): the file
        // is deleted and the error answered. "get": the content ends one
        // byte early.
        AfterContent,
        // The file cannot be opened: the error is answered at once.
        Refuse,
        // Half the content has passed when the connection breaks.
        Cut,
        // "put": half the content has come when writing fails (a full
        // disk): the file is deleted, the error answered and the connection
        // closed with the rest unread. "get": as Cut.
        MidContent,
    };
    // The texts of the errors it answers.
    static constexpr const char* kFullDisk = "write: No space left on device";
    static constexpr const char* kDenied = "open: Permission denied";

    explicit LiteralHost(std::string root);
    ~LiteralHost();
    LiteralHost(const LiteralHost&) = delete;
    LiteralHost& operator=(const LiteralHost&) = delete;

    // rel: the file's path below the root, "/" between its elements.
    void FailOn(std::string rel, Fault fault);
    // Small socket buffers on both sides from now on: a file of some ten
    // kilobytes no longer fits into them whole, so the sender's one write of
    // it is still under way when this host fails.
    void SmallBuffers();
    // The answer to the request for rel ("mkdir": its one answer; "put": the
    // final answer, after all the content came) waits until meanwhile,
    // called on the host's thread, returns. Once.
    void Hold(std::string rel, std::function<void()> meanwhile);
    node::FilesDial Dial();
    // "put a/b", "get a/b", "list a", "mkdir a"; "failed a/b" where a fault
    // struck, "deleted a/b" where a "put" deleted its file.
    std::vector<std::string> Log();

  private:
    void loop();
    void serve(base::TcpConn& conn);
    void list(base::TcpConn& conn, const std::string& path);
    void put(base::TcpConn& conn, base::LineReader& in, const std::string& path, std::int64_t size);
    void get(base::TcpConn& conn, base::LineReader& in, const std::string& path);
    std::string rel(const std::string& path) const;
    void note(std::string line);
    Fault faultFor(const std::string& path);
    // Runs what Hold gave for path, if anything.
    void holdFor(const std::string& path);

    const std::string root_;
    std::unique_ptr<base::TcpListener> ln_;
    std::thread accept_;
    std::mutex mu_;
    std::vector<std::shared_ptr<base::TcpConn>> open_;
    std::vector<std::string> log_;
    std::string faultAt_;
    Fault fault_ = Fault::None;
    bool small_ = false;
    std::string holdAt_;
    std::function<void()> meanwhile_;
    node::TaskGroup tasks_;
};

}  // namespace testing_support
