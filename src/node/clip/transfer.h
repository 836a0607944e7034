// The clipboard's uses of the file client: images fetched and pushed, items
// the other computer promised fetched into a local folder, and offered files
// uploaded where the other computer asks for them. Each blocks on the
// network for its whole exchange.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "node/cmd/proto.h"
#include "node/files/client.h"
#include "node/sharedenv.h"

namespace node {

// The file-client session of the other computer, asked afresh for each
// exchange; null when none can be made (its window is closing).
using FilesSource = std::function<std::shared_ptr<FilesClient>()>;

// The other computer's clipboard image ("clipimg"), within 1 byte, 24
// MiB and this computer's own limit from env; empty when it could not
// be had (every failure is logged, none returned).
std::vector<std::uint8_t> FetchClipImage(const FilesClient& files, SharedEnv& env);
// Puts PNG bytes on the other computer's clipboard ("clipimgput"); the
// other side's refusal comes back as the error's text unchanged.
base::Status PushClipImage(const FilesClient& files, const std::vector<std::uint8_t>& png);

// Downloads one item the other computer promised on its clipboard (a
// file, or a folder with its whole tree) into the local folder dir;
// returns dir joined with the item's name. Unsafe names, garbled ones
// (garbledName) among them, fail before any connection; names inside a
// folder that are unsafe or may not be created here are left out and
// logged. Blocks for the whole download; a file whose data stalls for
// idle fails.
base::Result<std::string> FetchPromised(const FilesClient& files, const PromisedFile& f,
                                        const std::string& dir,
                                        std::chrono::nanoseconds idle = std::chrono::seconds(30));
// Uploads the offered local paths the other computer asked for in need
// ("clipneed"): path i goes into need.To, a backslash and i, as a folder with
// its tree or as one file; names in the tree holding a "\" or not valid
// UTF-8, and what the walk cannot read, are left out and logged, as
// PlanUpload does. The first failure ends the upload; what went before
// stays there.
base::Status UploadClipOffer(const FilesClient& files, const std::vector<std::string>& paths,
                             const StateMsg& need);

}  // namespace node
