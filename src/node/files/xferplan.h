// A planned copy between the two computers: the folders to make, parents
// first, and the files to copy, in order. Uploads walk this computer's
// folders and leave out what they cannot read and names the other computer
// would split at a "\" or receive under another name; downloads list the
// other computer's folders one by one, refuse trees of more than
// kMaxDownloadPlan items and folders, and leave out names that would be
// unsafe to create here or that the other computer cannot serve. Both count
// what they leave out. A plan is a plain value built on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "node/files/names.h"
#include "node/files/proto.h"
#include "node/say.h"

namespace node {

// Items and folders a download plan may hold before another folder is listed.
inline constexpr int kMaxDownloadPlan = 5000;

struct XferItem {
    std::string From;       // source path
    std::string To;         // target path
    std::int64_t Size = 0;  // bytes, as known when planning

    friend bool operator==(const XferItem&, const XferItem&) = default;
};

struct XferPlan {
    std::vector<XferItem> Items;
    // Folders to create, each before anything inside it.
    std::vector<std::string> Dirs;
    // The sum of the items' sizes, saturating (sizes come from the other
    // computer).
    std::int64_t Bytes = 0;
    // Names left out, all reasons together; and those of them left out by
    // this computer's name rules.
    int Skipped = 0;
    int SkippedByName = 0;
    // Entries an upload's walk could not read (a folder it could not list,
    // an entry whose status it could not take): left out, and counted apart
    // from the names, as they are no name's fault.
    int Unreadable = 0;
    // The rule set that judged the names, so the summary says whose rules
    // refused them.
    int Rules = HereRules();
    // A download's local destination, under which every To and Dirs entry
    // lies and beneath whose handle they are created; empty for uploads.
    std::string Dst;

    // "nothing to transfer", "1 file, 3 B" or "7 files, 1.2 MB", then
    // LeftOutNote.
    std::string String(const Translator& translate = {}) const;
    // The skipped-names tail of the summary; may be empty.
    std::string SkippedNote(const Translator& translate = {}) const;
    // The tail of what could not be read; may be empty.
    std::string UnreadableNote(const Translator& translate = {}) const;
    // Both tails, as every note quoting the plan ends.
    std::string LeftOutNote(const Translator& translate = {}) const;
};

// The notes of a transfer that quote its plan: "downloading: 3 files, 1.2 MB",
// then the left-out tails, when a download starts; "sending: ..." with lead
// for an upload; "sent 10.0 MB (7)" with the same tails once every item went.
std::string GettingNote(const XferPlan& plan, const Translator& translate = {});
std::string SendingNote(std::string_view lead, const XferPlan& plan,
                        const Translator& translate = {});
std::string DoneNote(bool upload, std::int64_t bytes, int count, const XferPlan& plan,
                     const Translator& translate = {});

// The verb of a transfer's notes: "sent" or "downloaded".
std::string XferVerb(bool upload, const Translator& translate = {});

// a + b, held at the largest value instead of overflowing; negative sizes
// count as 0.
std::int64_t addSize(std::int64_t a, std::int64_t b);

// Plans copying local paths into the folder dst of the other computer.
// Folders are walked in name order (links to folders are not followed);
// regular files and links to them become items; anything else is left out
// silently, at the top as inside. What the walk cannot read (a folder it
// cannot list, which is still made, or an entry whose status it cannot
// take) is left out, counted in Unreadable and logged. A folder or file
// whose name holds a "\", which the other computer would take for a
// separator, or is not valid UTF-8, which the wire would carry with U+FFFD
// in its place, is left out (a folder with all it holds), counted in
// Skipped and logged. A path whose own status cannot be read fails the plan
// with its last element, ": " and the error.
base::Result<XferPlan> PlanUpload(const std::vector<std::string>& paths, std::string_view dst);

// Lists one folder of the other computer (FilesClient::ListOnce).
using Lister = std::function<base::Result<std::vector<FileEntry>>(std::string_view remoteFolder)>;

// Plans copying entries of the remote folder from into the local folder
// dst, listing remote folders depth first with list. More than
// kMaxDownloadPlan items and folders before a folder is listed fails the
// plan; a listing failure fails it too. Unsafe names, and names rules
// refuse, are left out, counted and logged; so are garbled names
// (garbledName), picked or listed, each logged with the remote folder it
// was listed in.
base::Result<XferPlan> PlanDownload(const Lister& list, const std::vector<FileEntry>& entries,
                                    std::string_view from, std::string_view dst,
                                    const Translator& translate = {}, int rules = HereRules());

}  // namespace node
