// Extended attributes, never following a final link.
#include "engine/fs/RawPOSIX.hpp"
#include "engine/fs/RawPOSIXDetail.hpp"

#include <sys/xattr.h>

#include <cerrno>

namespace tandrel::RawPOSIX {

using namespace detail;

// Each NUL closes the name begun at start. For "a\0\0b", the first NUL yields "a", the second
// finds i equal to start and adds nothing, and "b" is never closed.
std::vector<std::string> detail::attributeNames(std::string_view list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] != '\0') continue;
        if (i > start) names.emplace_back(list.substr(start, i - start));
        start = i + 1;
    }
    return names;
}

std::vector<std::string> listxattr(const Place& place) {
    const auto path = place.path;
    // A zero size makes the call report the bytes needed without writing any.
    const ssize_t size = onPlacePath(
        place, ssize_t{-1}, [](const char* cPath) { return ::llistxattr(cPath, nullptr, 0); });
    if (size < 0) throwForPath("listxattr", path);
    // An empty buffer would turn the next call into a second size query, whose answer could exceed
    // the buffer if an attribute had just been added.
    if (size == 0) return {};
    std::vector<char> buffer(static_cast<std::size_t>(size), '\0');
    // The list may have grown since: then this fails, as it should.
    const ssize_t count = onPlacePath(place, ssize_t{-1}, [&](const char* cPath) {
        return ::llistxattr(cPath, buffer.data(), buffer.size());
    });
    if (count < 0) throwForPath("listxattr", path);

    // The list may have shrunk since it was sized, so only count bytes are split.
    return attributeNames(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
}

namespace {

// A name with a NUL byte would reach the system cut short, naming another attribute.
bool refuseName(std::string_view name) {
    // Sets errno itself, so callers report a refused name the same way as a failed system call.
    if (name.find('\0') == std::string_view::npos) return false;
    errno = EINVAL;
    return true;
}

}  // namespace

// Values of up to 1024 bytes take one call. One of 3000 bytes fails with ERANGE, is sized by a
// second call and read by a third; if it grows again in between, that read throws.
std::vector<std::uint8_t> getxattr(const Place& place, std::string_view name) {
    const auto path = place.path;
    const std::string cName(name);
    const auto fail = [&]() { throwForPath("getxattr(" + pathText(name) + ")", path); };
    if (refuseName(name)) fail();
    // An empty buffer is passed as null with size 0, which asks for the value's length.
    const auto read = [&](std::vector<std::uint8_t>& buffer) {
        return onPlacePath(place, ssize_t{-1}, [&](const char* cPath) {
            return ::lgetxattr(cPath, cName.c_str(), buffer.empty() ? nullptr : buffer.data(),
                               buffer.size());
        });
    };

    std::vector<std::uint8_t> value(1024, 0);
    ssize_t count = read(value);
    if (count >= 0) {
        value.resize(static_cast<std::size_t>(count));
        return value;
    }
    if (errno != ERANGE) fail();

    std::vector<std::uint8_t> none;
    const ssize_t size = read(none);
    if (size < 0) fail();
    // Reading into an empty vector would be another size query, and its count would be taken for
    // bytes read.
    if (size == 0) return {};
    value.assign(static_cast<std::size_t>(size), 0);
    count = read(value);
    if (count < 0) fail();
    value.resize(static_cast<std::size_t>(count));
    return value;
}

// Flags of 0 create the attribute or replace an existing one.
void setxattr(std::string_view path, std::string_view name, std::span<const std::uint8_t> value) {
    const std::string cName(name);
    if (refuseName(name)) throwForPath("setxattr(" + pathText(name) + ")", path);
    const int result = onPath(path, -1, [&](const char* cPath) {
        return ::lsetxattr(cPath, cName.c_str(), value.data(), value.size(), 0);
    });
    if (result != 0) throwForPath("setxattr(" + pathText(name) + ")", path);
}

void fsetxattr(int fd, std::string_view name, std::span<const std::uint8_t> value) {
    const std::string cName(name);
    // The refusal comes first, so the system never sees a shortened name.
    if (refuseName(name) || ::fsetxattr(fd, cName.c_str(), value.data(), value.size(), 0) != 0) {
        throw captureFD("fsetxattr(" + pathText(name) + ")", fd);
    }
}

}  // namespace tandrel::RawPOSIX
