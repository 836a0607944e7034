// What a run of a plan starts before a file's turn, and why that is safe.
//
// A run copies its files one after the other, and a failure ends it: the
// files after it are not attempted, and must be on either computer exactly
// as they were. The other computer's file service acts on a request line as
// soon as it arrives, and only a "get" leaves its files alone: a "put"
// creates the file at once (emptying one of that name), and deletes it again
// when the connection ends before all its content came. So only what leaves
// nothing behind if the run ends first may start ahead:
//
// - Both directions: up to kHandshakesAhead connections are dialled ahead,
//   handshake done, no request written. The service waits for a request
//   line and drops a connection that brings none.
// - Upload: nothing of a later file reaches the other computer. A file's
//   "put" goes out only once the file before it was confirmed (its final
//   answer said it arrived). Work on this side is free to start earlier:
//   after a small file, the next one is opened and read while the small
//   one's answer is awaited.
// - Download: the "get" requests of the next few files go out while this one
//   is copied, so that their answers are under way: at most kGetsAhead of
//   them, each at most kSmallGet long (a larger file's content would sit in
//   the connection's buffers, and its transfer gains nothing from an early
//   start), and none whose target would leave the destination (that file
//   stops the run). Their content waits in their connections; nothing here
//   is created before the file's turn, and a request dropped unanswered
//   changes nothing on the other computer either.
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

// While the file plan.Items[turn] is copied, the files turn + 1 up to turn +
// RequestsAhead(...) may have their requests out.
int RequestsAhead(bool upload, const XferPlan& plan, int turn);

}  // namespace node
