/*
 * Answers where a path leads and whether a folder can be listed by trying it through SystemCalls
 * rather than by examining permissions. Failures come back as an empty optional or false.
 */
#include "platform/files/FileSystemQueries.hpp"

#include "platform/files/SystemCalls.hpp"

#include <cerrno>
#include <utility>

namespace tandrel::FileSystemQueries {
namespace {

bool holdsNUL(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

std::optional<std::string> realPath(const std::string& path) {
    std::string resolved;
    if (SystemCalls::resolvedPath(path.c_str(), resolved) != 0) return std::nullopt;
    return resolved;
}

}  // namespace

std::optional<std::string> resolvingSymbolicLinks(std::string_view path) {
    if (path.empty() || path.front() != '/' || holdsNUL(path)) return std::nullopt;
    std::string existing(path);
    std::string rest;
    // Moves one component from `existing` to the front of `rest` until the remainder resolves.
    // With "/a" a link to "/x" and no "b" in it, "/a/b/c" fails, "/a/b" fails, "/a" gives "/x",
    // and the result is "/x/b/c". Any failure to resolve moves up, not just a missing item.
    for (;;) {
        if (auto resolved = realPath(existing)) {
            if (!rest.empty()) {
                if (resolved->back() != '/') resolved->push_back('/');
                resolved->append(rest);
            }
            return resolved;
        }
        // With a trailing slash left on, the component cut off below would be empty.
        while (existing.size() > 1 && existing.back() == '/')
            existing.pop_back();
        if (existing == "/") return std::nullopt;
        const std::size_t slash = existing.rfind('/');
        std::string component = existing.substr(slash + 1);
        if (!rest.empty()) component.append("/").append(rest);
        rest = std::move(component);
        // Keeps the slash when the parent is the root, so the last try is "/" and not an empty
        // path.
        existing.resize(slash == 0 ? 1 : slash);
    }
}

bool canList(std::string_view folder) {
    if (holdsNUL(folder)) return false;
    const std::string path(folder);
    const FileDescriptor directory = SystemCalls::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (!directory.isOpen()) return false;
    std::vector<std::string> names;
    // Opening is not enough: reading the entries can still fail, so the names are gathered just
    // for the result.
    const bool complete = SystemCalls::folderNames(directory.get(), names) == 0;
    return complete;
}

}  // namespace tandrel::FileSystemQueries
