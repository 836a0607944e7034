// A file being received: its content goes into a file that has no name yet
// (O_TMPFILE in the target folder), which takes its name only once every
// byte has arrived. A crash or a kill of the receiving process meanwhile
// leaves nothing behind: neither a partial file under the name nor a hidden
// one beside it. Where the file system refuses unnamed files, the content
// goes to a hidden temporary name beside the target instead, for a new name
// as for a replaced one, so a name never holds a partial file either way.
// Where it makes unnamed files but does not link one (a sandbox that forbids
// links), the finished content is copied to such a hidden name; when the
// link was refused, not merely failed (a full disk), later files on that
// file system take one from the start. A writer never waits for another
// process: a new file whose lock is taken fails, or takes another name.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fd.h"

namespace node {

class IncomingFile {
  public:
    // A file for name in the folder handle dirfd, with permissions mode
    // before the umask; tempPrefix starts the hidden name of the fallback
    // and of a replace. name must be one plain component. Errors name the
    // file as shown (name when empty).
    static base::Result<IncomingFile> Create(int dirfd, std::string name,
                                             std::string_view tempPrefix, mode_t mode,
                                             std::string shown = {});
    IncomingFile(IncomingFile&& o) noexcept;
    IncomingFile& operator=(IncomingFile&&) = delete;
    IncomingFile(const IncomingFile&) = delete;
    // Without Commit the content goes away.
    ~IncomingFile();

    int Fd() const { return fd_.get(); }
    // Closes the file and gives it its name in one step, replacing whatever
    // held the name (a link there is replaced, not followed).
    base::Status Commit();

  private:
    IncomingFile(int dirfd, std::string name, std::string prefix, std::string shown, mode_t mode,
                 std::string temp, base::Fd fd);
    // Links the unnamed file under name in the folder.
    bool linkAs(const std::string& name) const;
    // Copies the unnamed file's content, owner and mode to a new file under
    // a hidden name, which becomes the file from then on.
    base::Status copyToHidden();

    int dirfd_;
    std::string name_;
    std::string prefix_;
    std::string shown_;
    mode_t mode_;
    std::string temp_;  // the hidden name while it has one
    base::Fd fd_;
    bool done_ = false;
};

// Whether c is one path component that names an entry of its folder: not
// empty, not "." or "..", no "/".
bool plainComponent(std::string_view c);

}  // namespace node
