// The look-ahead policy: what a run of a plan may do before a file's turn.
// The runs (xferup.h, xferdown.h) ask it at every such step and do nothing
// ahead that it does not allow.
//
// The contract. A run copies its files one after the other, and a failure
// ends it: the files after it are not attempted, and must be on either
// computer exactly as they were. What a file's copy sends and writes is that
// file as it is at its turn. The other computer's file service acts on a
// request line as soon as it arrives, and only a "get" leaves its files
// alone: a "put" creates the file at once (emptying one of that name), and
// deletes it again when the connection ends before all its content came. So
// only what leaves nothing behind if the run ends first may start ahead, and
// only what is checked at the turn may be read ahead; no request goes out
// before its turn:
//
// - Both directions: up to kHandshakesAhead connections are dialled ahead,
//   handshake done, no request written (Exchanges). The service waits for a
//   request line and drops a connection that brings none.
// - Upload: no request goes ahead. A file's "put" goes out only once the
//   file before it was confirmed (its final answer said it arrived). While
//   a small file's answer is awaited (its whole content went with its
//   request, ReadsAhead), the next file may be opened and read here. At its
//   turn that read is used only when the name still leads to the same file,
//   of the same size and change time, last changed long enough before it was
//   read that a later change shows (StillAsOpened, client.h); otherwise the
//   file is opened and read again then.
// - Download: no request goes ahead either. A host reads a file when its
//   "get" arrives, so a request sent ahead would bring the file as it was
//   then, not as it is at its turn.
#pragma once

#include "node/files/xferplan.h"

namespace node {

inline constexpr int kHandshakesAhead = 16;

// The connections a run of the plan opens: one for each file, and for
// each folder of an upload.
int Exchanges(bool upload, const XferPlan& plan);

// Whether an upload may open and read plan.Items[turn + 1] while it waits
// for the answer to plan.Items[turn]; wholeSent: that file's whole content
// went out with its request.
bool ReadsAhead(const XferPlan& plan, int turn, bool wholeSent);

}  // namespace node
