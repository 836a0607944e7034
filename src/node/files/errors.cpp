/*
 * Builds errors that carry a short code and a tag, and finds that code again by walking an error's
 * chain of causes. opFail ties both together: it derives a code through ErrCode and wraps the
 * error once.
 */
#include "node/files/errors.h"

#include <cerrno>

#include "node/files/names.h"

namespace node {
base::Error OpError(std::string code, const base::Error& err) {
    return base::Error(err.Message()).WithCode(std::move(code)).WithTag(kOpErrorTag).WithCause(err);
}

base::Error OpError(std::string code, std::string text) {
    return base::Error(std::move(text)).WithCode(std::move(code)).WithTag(kOpErrorTag);
}

base::Error RemoteError(std::string code, std::string text) {
    return base::Error(std::move(text)).WithCode(std::move(code)).WithTag(kRemoteErrorTag);
}

bool isBusy(const base::Error& err) {
    return base::IsSys(err, EBUSY) || base::IsSys(err, ETXTBSY);
}

// Tags are compared by address, not by text. The result points into err's own chain, so it must
// not outlive err.
const base::Error* findTag(const base::Error& err, const base::ErrorTag& tag) {
    for (const base::Error* e = &err; e != nullptr; e = e->Cause()) {
        if (e->Tag() == &tag) return e;
    }
    return nullptr;
}

// The order decides: a remote code wins even beneath an OpError, and a tagged error's empty code
// is returned without trying the system errors.
std::string ErrCode(const base::Error& err) {
    if (const base::Error* r = findTag(err, kRemoteErrorTag)) return r->Code();
    if (const base::Error* o = findTag(err, kOpErrorTag)) return o->Code();
    if (base::Is(err, kNameErrorTag)) return "badname";
    if (base::IsSys(err, EEXIST) || base::IsSys(err, ENOTEMPTY)) return "exists";
    if (base::IsSys(err, ENOENT)) return "missing";
    if (isBusy(err)) return "busy";
    if (base::IsSys(err, EACCES) || base::IsSys(err, EPERM)) return "denied";
    return "";
}

base::Error opFail(const base::Error& err) {
    if (base::Is(err, kOpErrorTag)) return err;
    return OpError(ErrCode(err), err);
}

base::Status opFail(const base::Status& st) {
    if (st) return st;
    return base::Fail(opFail(st.error()));
}

}  // namespace node
