#pragma once
// Hands a path, kept as raw bytes exactly as the file system gave it, to a system
// call as a NUL-terminated C string for the length of one call.

#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tandrel {

// A path with a NUL byte inside cannot reach the system: cutting it short there
// would name another file.
class PathContainsNULError : public std::exception {
public:
    const char* what() const noexcept override {
        return "The path contains a NUL byte, so it cannot be handed to the system.";
    }
};

namespace detail {

// The path's bytes plus a terminating NUL; short paths stay on the stack.
class CPathBuffer {
public:
    explicit CPathBuffer(std::string_view path) {
        if (path.size() < sizeof inline_) {
            std::memcpy(inline_, path.data(), path.size());
            inline_[path.size()] = '\0';
            pointer_ = inline_;
        } else {
            heap_.assign(path);
            pointer_ = heap_.c_str();
        }
    }
    CPathBuffer(const CPathBuffer&) = delete;
    CPathBuffer& operator=(const CPathBuffer&) = delete;
    const char* c_str() const { return pointer_; }

private:
    char inline_[1024];
    std::string heap_;
    const char* pointer_ = nullptr;
};

inline bool containsNUL(std::string_view path) {
    return std::memchr(path.data(), '\0', path.size()) != nullptr;
}

}  // namespace detail

// Calls `body(const char*)` once with the path as a C string and returns its result;
// errors thrown by the body pass through. Throws PathContainsNULError (without calling
// the body) when the path holds a NUL byte.
template <class Body>
decltype(auto) withCPath(std::string_view path, Body&& body) {
    if (detail::containsNUL(path)) throw PathContainsNULError();
    const detail::CPathBuffer buffer(path);
    return std::forward<Body>(body)(buffer.c_str());
}

namespace PosixPath {

// Like withCPath, but a path with a NUL byte gives nothing and the body is not called.
// A body that returns nothing makes the result a bool: whether it was called.
template <class Body>
auto withCString(std::string_view path, Body&& body) {
    using Result = std::invoke_result_t<Body, const char*>;
    if constexpr (std::is_void_v<Result>) {
        if (detail::containsNUL(path)) return false;
        const detail::CPathBuffer buffer(path);
        std::forward<Body>(body)(buffer.c_str());
        return true;
    } else {
        if (detail::containsNUL(path)) return std::optional<Result>();
        const detail::CPathBuffer buffer(path);
        return std::optional<Result>(std::forward<Body>(body)(buffer.c_str()));
    }
}

}  // namespace PosixPath
}  // namespace tandrel
