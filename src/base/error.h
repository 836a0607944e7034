// Error values: a Russian message for people, an optional short ASCII code for
// peers and the UI, and an optional cause kept reachable through wrapping.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace base {

// Identity of a kind of failure that callers test for (time-out, closed, end of
// stream). Compared by address, so each tag is one constant object.
struct ErrorTag {
    const char* name;
};

inline constexpr ErrorTag kTimeout{"timeout"};
inline constexpr ErrorTag kClosed{"closed"};
inline constexpr ErrorTag kEOF{"eof"};

class Error {
  public:
    Error() = default;
    explicit Error(std::string message) : msg_(std::move(message)) {}

    const std::string& Message() const { return msg_; }
    const std::string& Code() const { return code_; }
    const ErrorTag* Tag() const { return tag_; }
    int Sys() const { return sys_; }
    const Error* Cause() const { return cause_.get(); }

    // Builders; each returns a copy so errors stay plain values.
    Error WithCode(std::string code) const;
    Error WithTag(const ErrorTag& tag) const;
    Error WithSys(int errnum) const;
    Error WithCause(Error cause) const;

  private:
    std::string msg_;
    std::string code_;
    const ErrorTag* tag_ = nullptr;
    int sys_ = 0;
    std::shared_ptr<const Error> cause_;
};

// An error from errno: the system's text, the errno value kept for tests.
Error SysError(int errnum, std::string_view what = {});

// True when the error or any of its causes carries the tag.
bool Is(const Error& err, const ErrorTag& tag);

// True when the error or any of its causes carries this errno value.
bool IsSys(const Error& err, int errnum);

// The first non-empty code along the cause chain, or empty.
std::string FirstCodeForTests(const Error& err);

template <typename T>
using Result = std::expected<T, Error>;

// For operations that only succeed or fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error err) {
    return std::unexpected<Error>(std::move(err));
}
inline std::unexpected<Error> Fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace base
