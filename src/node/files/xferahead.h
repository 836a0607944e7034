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
// only what is checked at the turn may be read ahead:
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
// - Download: the "get" requests of the next few files go out while this one
//   is copied, so that their answers are under way (GetsAhead): at most
//   kGetsAhead of them, each at most kSmallGet long (a larger file's content
//   would sit in the connection's buffers, and its transfer gains nothing
//   from an early start), and none whose target would leave the destination
//   (that file stops the run). Their content waits in their connections;
//   nothing here is created before the file's turn, and a request dropped
//   unanswered changes nothing on the other computer either. A host serves
//   a "get" with the file as it is when the request arrives.
#pragma once

#include <cstdint>

#include "node/files/xferplan.h"

namespace node {

inline constexpr int kHandshakesAhead = 16;
inline constexpr int kGetsAhead = 8;
inline constexpr std::int64_t kSmallGet = 64 * 1024;

// The connections a run of the plan opens: one for each file, and for
// each folder of an upload.
int Exchanges(bool upload, const XferPlan& plan);

// While a download copies plan.Items[turn], the files turn + 1 up to turn +
// GetsAhead(...) may have their requests out.
int GetsAhead(const XferPlan& plan, int turn);

// Whether an upload may open and read plan.Items[turn + 1] while it waits
// for the answer to plan.Items[turn]; wholeSent: that file's whole content
// went out with its request.
bool ReadsAhead(const XferPlan& plan, int turn, bool wholeSent);

}  // namespace node
