// Failures of file operations and their short codes, the words the file
// service sends in an answer's "code" and that the files window explains:
// "badname", "badpath", "exists", "missing", "denied", "busy", "root" (and
// "unknown", made by the service for an operation it does not know).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace node {

// Marks an error that carries a file operation's code (OpError), and one
// that the other computer's file service reported (RemoteError).
inline constexpr base::ErrorTag kOpErrorTag{"operror"};
inline constexpr base::ErrorTag kRemoteErrorTag{"remoteerror"};

// A failure with its code: the text of err, err kept as the cause.
base::Error OpError(std::string code, const base::Error& err);
// A failure with its code and a text of its own.
base::Error OpError(std::string code, std::string text);

// A failure the other computer's file service reported with code and text.
base::Error RemoteError(std::string code, std::string text);

// The code of a failure: a RemoteError's or an OpError's anywhere in the
// chain, "badname" for a name rule, then from the system error in the chain
// (EEXIST/ENOTEMPTY "exists", ENOENT "missing", EBUSY/ETXTBSY "busy",
// EACCES/EPERM "denied"); empty when none applies.
std::string ErrCode(const base::Error& err);

// err itself when an OpError is in its chain, else an OpError with
// ErrCode(err) wrapping it.
base::Error opFail(const base::Error& err);
base::Status opFail(const base::Status& st);

// The system reports the resource or an executable file busy.
bool isBusy(const base::Error& err);

// err itself or the first of its causes that carries tag; null when none
// does.
const base::Error* findTag(const base::Error& err, const base::ErrorTag& tag);

}  // namespace node
