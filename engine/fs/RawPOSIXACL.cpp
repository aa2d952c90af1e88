// Access control lists in text form: the access list, and for a folder its default
// list with every line prefixed "default:". Items are reached through a descriptor
// opened without following a final link, so a link's target is never read or changed.
#include "engine/fs/RawPOSIX.hpp"
#include "engine/fs/RawPOSIXDetail.hpp"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace tandrel::RawPOSIX {

using namespace detail;

namespace {

// One deleter serves both the lists and the text made from them, since libacl releases either with
// acl_free.
struct ACLFree {
    void operator()(void* object) const { ::acl_free(object); }
};
using ACL = std::unique_ptr<std::remove_pointer_t<acl_t>, ACLFree>;
using ACLString = std::unique_ptr<char, ACLFree>;

constexpr std::string_view defaultPrefixes[] = {"default:", "d:"};

// Strips spaces and tabs on the left. A line of nothing else gives an empty view, which is what
// isBlank relies on.
std::string_view trimmedLeft(std::string_view line) {
    const auto start = line.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string_view() : line.substr(start);
}

bool isBlank(std::string_view line) {
    return trimmedLeft(line).empty();
}

// The entry without its "default:" prefix when it belongs to the default list.
std::optional<std::string_view> defaultEntry(std::string_view entry) {
    const std::string_view trimmed = trimmedLeft(entry);
    for (const std::string_view prefix : defaultPrefixes) {
        if (trimmed.starts_with(prefix)) return trimmed.substr(prefix.size());
    }
    return std::nullopt;
}

// Puts the separator before a line, and only once there is text, so an empty header leaves no
// blank first line and nothing trails at the end.
std::string joined(std::string_view header, const std::vector<std::string_view>& lines) {
    std::string text(header);
    for (const auto line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

// The text split into its two lists, each parsed; a list without entries stays null.
struct ParsedACL {
    ACL access;
    ACL defaults;
    bool parsed = false;
};

// Entries may come in any mix: "default:user::rwx" goes to the default list as "user::rwx", and
// "user::rw-" to the access list. The header goes before each list. If either list fails, `parsed`
// stays false for the whole; with no entries at all it is true and both lists are null.
ParsedACL parse(std::string_view header, const std::vector<std::string_view>& entries) {
    std::vector<std::string_view> access;
    std::vector<std::string_view> defaults;
    for (const auto entry : entries) {
        if (const auto stripped = defaultEntry(entry)) {
            defaults.push_back(*stripped);
        } else {
            access.push_back(entry);
        }
    }
    ParsedACL result;
    if (!access.empty()) {
        result.access.reset(::acl_from_text(joined(header, access).c_str()));
        if (!result.access) return result;
    }
    if (!defaults.empty()) {
        result.defaults.reset(::acl_from_text(joined(header, defaults).c_str()));
        if (!result.defaults) return result;
    }
    result.parsed = true;
    return result;
}

bool entryParses(std::string_view header, std::string_view entry) {
    return parse(header, {entry}).parsed;
}

// Sets the parsed lists on an open item; false with errno on failure.
bool setOn(int fd, bool isPathDescriptor, const ParsedACL& acl) {
    const std::string path = descriptorPath(fd);
    if (acl.access) {
        // A descriptor opened with O_PATH cannot be used for acl_set_fd, so such an item is set
        // through its /proc path instead.
        const int result = isPathDescriptor
                               ? ::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl.access.get())
                               : ::acl_set_fd(fd, acl.access.get());
        if (result != 0) return false;
    }
    // acl_set_fd handles the access list alone, so the default list goes through the path for both
    // kinds of descriptor. If this step fails, an access list set above stays in place.
    if (acl.defaults && ::acl_set_file(path.c_str(), ACL_TYPE_DEFAULT, acl.defaults.get()) != 0)
        return false;
    return true;
}

// Tries the whole text first and sets it in one go if it parses. Otherwise it tests the entries
// one by one, sets those that parse together and reports the rest as skipped. Nothing on the item
// changes until parsing is done.
ACLApplication apply(std::string_view text, int fd, bool isPathDescriptor,
                     const std::string& place) {
    std::vector<std::string_view> lines;
    // A text ending in a newline yields a last empty line, and an empty text yields one empty
    // line; both are sorted out as blank below.
    for (std::size_t start = 0;;) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::size_t first = 0;
    // The header is the run of "!#acl" and blank lines at the top. It is kept apart so that it can
    // be put before whichever entries are parsed.
    while (first < lines.size() && (lines[first].starts_with("!#acl") || isBlank(lines[first])))
        ++first;
    std::string header;
    for (std::size_t i = 0; i < first; ++i) {
        if (i > 0) header += '\n';
        header += lines[i];
    }
    std::vector<std::string_view> entries;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (!isBlank(lines[i])) entries.push_back(lines[i]);
    }
    // Reads errno when called, so nothing that could change it may come between the failed call
    // and this.
    const auto fail = [&]() { throw ACLApplyError(place, systemText(errno)); };

    // A text without entries also takes this way: it sets nothing and reports 0 applied.
    if (const ParsedACL whole = parse(header, entries); whole.parsed) {
        if (!setOn(fd, isPathDescriptor, whole)) fail();
        return ACLApplication{static_cast<int>(entries.size()), {}};
    }
    std::vector<std::string_view> accepted;
    ACLApplication result;
    for (const auto entry : entries) {
        if (entryParses(header, entry)) {
            accepted.push_back(entry);
        } else {
            // Kept with its "default:" prefix and leading blanks, because parse works on a view
            // and leaves the entry as it was.
            result.skippedEntries.emplace_back(entry);
        }
    }
    // Without a single usable entry the item is left alone and the result lists everything as
    // skipped.
    if (accepted.empty()) return result;
    const ParsedACL chosen = parse(header, accepted);
    if (!chosen.parsed) {
        // Entries that parse singly could still fail together. Should errno be zero then, EINVAL
        // keeps the message from reporting success as the reason.
        if (errno == 0) errno = EINVAL;
        fail();
    }
    if (!setOn(fd, isPathDescriptor, chosen)) fail();
    result.appliedCount = static_cast<int>(accepted.size());
    return result;
}

std::string text(acl_t acl, const char* prefix) {
    // The prefix is put before every entry and the newline only between entries, so the text has
    // no newline at its end. A failed conversion gives an empty string.
    const ACLString text(::acl_to_any_text(acl, prefix, '\n', 0));
    return text ? std::string(text.get()) : std::string();
}

}  // namespace

std::optional<std::string> aclText(const Place& place) {
    // Cheap for the common item without a list: no open, only the attribute query.
    const int extended = onPlacePath(
        place, -1, [](const char* cPath) { return ::acl_extended_file_nofollow(cPath); });
    // The query gives 1 for a list beyond the mode bits, 0 for none and -1 on error; the last two
    // both count as no list.
    if (extended != 1) return std::nullopt;
    // O_PATH needs no read permission on the item. From here on the descriptor is used, so the
    // type check and both lists concern the same item even if its name is replaced meanwhile.
    const int fd = onPlace(place, -1, [](int directory, const char* name) {
        return ::openat(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    });
    if (fd < 0) return std::nullopt;
    const FileDescriptor descriptor(fd);
    struct stat status {};
    // O_NOFOLLOW together with O_PATH opens a link itself instead of failing, so a link has to be
    // ruled out by its type.
    if (::fstat(fd, &status) != 0 || S_ISLNK(status.st_mode)) return std::nullopt;

    const std::string itself = descriptorPath(fd);
    const ACL access(::acl_get_file(itself.c_str(), ACL_TYPE_ACCESS));
    if (!access) return std::nullopt;
    std::string result = text(access.get(), nullptr);
    if (S_ISDIR(status.st_mode)) {
        const ACL defaults(::acl_get_file(itself.c_str(), ACL_TYPE_DEFAULT));
        // A folder without a default list yields a list of no entries rather than an error, hence
        // the count.
        if (defaults && ::acl_entries(defaults.get()) > 0) {
            // The access text ends without a newline, so one is needed here to keep its last entry
            // and the first "default:" entry on separate lines.
            if (!result.empty()) result += '\n';
            result += text(defaults.get(), "default:");
        }
    }
    if (result.empty()) return std::nullopt;
    return result;
}

ACLApplication setACLText(std::string_view text, std::string_view path) {
    const std::string place = pathText(path);
    const int fd = onPath(
        path, -1, [](const char* cPath) { return ::open(cPath, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) throw ACLApplyError(place, systemText(errno));
    // Owns the descriptor from here, closing it on return and on every throw below.
    const FileDescriptor descriptor(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw ACLApplyError(place, systemText(errno));
    // A link carries no list here; setting one would reach its target.
    if (S_ISLNK(status.st_mode)) throw ACLApplyError(place, systemText(EOPNOTSUPP));
    return apply(text, fd, true, place);
}

ACLApplication fsetACLText(std::string_view text, int fd) {
    // The caller's descriptor stays open and must be a regular one, not opened with O_PATH, since
    // the access list is set straight on it.
    return apply(text, fd, false, descriptorText(fd));
}

}  // namespace tandrel::RawPOSIX
