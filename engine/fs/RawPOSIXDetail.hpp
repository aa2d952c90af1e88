#pragma once
// Helpers shared by the system-call layer's source files (and the scanner's messages).

#include "core/util/PosixPath.hpp"
#include "engine/fs/RawPOSIX.hpp"

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::RawPOSIX::detail {

using RawPOSIX::systemText;

// Path bytes as text for messages: UTF-8 with U+FFFD for invalid sequences.
std::string pathText(std::string_view path);

// The names in a listing of attribute names: each ends in a NUL byte; empty names
// and a last name without its NUL are dropped.
std::vector<std::string> attributeNames(std::string_view list);

// "file descriptor <n>".
std::string descriptorText(int fd);

// Throws POSIXError for a failed call on a path, from errno.
[[noreturn]] void throwForPath(std::string call, std::string_view path);

// Runs `body` with the path as a C string; a path holding a NUL byte cannot name
// anything, so it fails like a call would, with EINVAL, and the body is not run.
template <class Result, class Body>
Result onPath(std::string_view path, Result failure, Body&& body) {
    auto result = PosixPath::withCString(path, std::forward<Body>(body));
    if (!result) {
        errno = EINVAL;
        return failure;
    }
    return static_cast<Result>(*result);
}

// "/proc/self/fd/<n>": reaches exactly the item an open descriptor names.
std::string descriptorPath(int fd);

// Runs `body(directory, name)` for a call with a descriptor-relative form.
template <class Result, class Body>
Result onPlace(const Place& place, Result failure, Body&& body) {
    return onPath(place.name, failure,
                  [&](const char* cName) { return body(place.directory, cName); });
}

// Runs `body(path)` for a call without a descriptor-relative form, with a path that
// reaches the item through its folder's descriptor and does not follow its name.
template <class Result, class Body>
Result onPlacePath(const Place& place, Result failure, Body&& body) {
    if (place.directory == AT_FDCWD) return onPath(place.name, failure, std::forward<Body>(body));
    if (place.name.find('/') != std::string_view::npos) {
        errno = EINVAL;
        return failure;
    }
    std::string through = descriptorPath(place.directory);
    through += '/';
    through += place.name;
    return onPath(through, failure, std::forward<Body>(body));
}

}  // namespace tandrel::RawPOSIX::detail
