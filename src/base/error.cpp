/*
 * Builds error values and searches their cause chains. The With functions copy the error and
 * change one field, leaving the original as it was. SysError uses them to attach the errno to its
 * text, and the searches go from the outermost error inwards until there is no further cause.
 */
#include "base/error.h"

#include <cstring>

namespace base {

Error Error::WithCode(std::string code) const {
    Error e = *this;
    e.code_ = std::move(code);
    return e;
}

Error Error::WithTag(const ErrorTag& tag) const {
    Error e = *this;
    e.tag_ = &tag;
    return e;
}

Error Error::WithSys(int errnum) const {
    Error e = *this;
    e.sys_ = errnum;
    return e;
}

Error Error::WithCause(Error cause) const {
    Error e = *this;
    // Shared and const, so copies of the error refer to one chain instead of duplicating it.
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
}

Error SysError(int errnum, std::string_view what) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    std::string msg;
    if (!what.empty()) {
        msg.append(what);
        msg.append(": ");
    }
    msg.append(text);
    Error e = Error(std::move(msg)).WithSys(errnum);
    // Lets callers find a system time-out with Is(err, kTimeout) as well as by its errno.
    if (errnum == ETIMEDOUT) e = e.WithTag(kTimeout);
    return e;
}

bool Is(const Error& err, const ErrorTag& tag) {
    for (const Error* e = &err; e != nullptr; e = e->Cause()) {
        if (e->Tag() == &tag) return true;
    }
    return false;
}

// Errors without an errno hold 0, so asking for 0 matches any of them.
bool IsSys(const Error& err, int errnum) {
    for (const Error* e = &err; e != nullptr; e = e->Cause()) {
        if (e->Sys() == errnum) return true;
    }
    return false;
}

std::string FirstCodeForTests(const Error& err) {
    for (const Error* e = &err; e != nullptr; e = e->Cause()) {
        if (!e->Code().empty()) return e->Code();
    }
    return {};
}

}  // namespace base
