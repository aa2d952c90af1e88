/*
 * Turns property list bytes into a libplist tree and answers typed questions about its top
 * dictionary. read loads the file through contents and hands the bytes to parse, which picks
 * binary or XML by the leading bytes, runs the matching shape check and only then calls libplist.
 * The dictionary owns the root node; item lends out nodes inside that tree, and string and date
 * copy their values out of them. A failure comes back as an empty optional that does not say why.
 */
#include "platform/plist/PropertyList.hpp"

#include "platform/files/SystemCalls.hpp"
#include "platform/plist/PropertyListShape.hpp"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

namespace tandrel {
namespace {

// The whole file, when it is a regular file of at most `limit` bytes. Opening does
// not wait on a pipe and does not follow a link at the file itself.
std::optional<std::vector<std::uint8_t>> contents(const std::string& path, std::uint64_t limit) {
    // c_str() ends at the first null character, so a path with one inside would open a different,
    // shorter path.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    const FileDescriptor file =
        SystemCalls::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (!file.isOpen()) return std::nullopt;
    struct stat status {};
    // The type and size are taken from the open descriptor, not from the path, so they describe
    // the file that is read even if the path is replaced meanwhile.
    if (!SystemCalls::status(file.get(), status) || !S_ISREG(status.st_mode)) return std::nullopt;
    if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > limit)
        return std::nullopt;
    // The file may grow while it is read: past the limit, it is refused.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    // The limit is a 64-bit number and may be more than a vector can hold, so the smaller of the
    // two is used.
    const auto most = static_cast<std::size_t>(std::min<std::uint64_t>(limit, bytes.max_size()));
    if (SystemCalls::readToEnd(file.get(), bytes, most) != 0) return std::nullopt;
    return bytes;
}

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    // The size is compared first so that the view never reaches past the bytes: three bytes tested
    // against "bplist" give false without being read.
    return bytes.size() >= prefix.size() &&
           std::string_view(reinterpret_cast<const char*>(bytes.data()), prefix.size()) == prefix;
}

}  // namespace

void PropertyListDictionary::Free::operator()(void* node) const noexcept {
    plist_free(static_cast<plist_t>(node));
}

std::optional<PropertyListDictionary> PropertyListDictionary::read(
    const std::string& path, std::uint64_t sizeLimit) noexcept {
    try {
        const auto bytes = contents(path, sizeLimit);
        if (!bytes) return std::nullopt;
        return parse(*bytes);
    } catch (...) {
        return std::nullopt;  // out of memory: absent like any other unreadable file
    }
}

std::optional<PropertyListDictionary> PropertyListDictionary::parse(
    std::span<const std::uint8_t> bytes) noexcept {
    // The length is passed on as 32 bits. Without this test a list of 4 GiB and 10 bytes would be
    // cut to a length of 10 by the cast below.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    const auto length = static_cast<std::uint32_t>(bytes.size());
    plist_t root = nullptr;
    if (startsWith(bytes, "bplist")) {
        // Another version, such as "bplist15", is refused here and not tried as XML, because the
        // shape check reads the layout of version 00.
        if (!startsWith(bytes, "bplist00") ||
            !PropertyListShape::isBoundedBinary(bytes, maximumDepth))
            return std::nullopt;
        plist_from_bin(data, length, &root);
    } else {
        if (!PropertyListShape::isBoundedXML(bytes, maximumDepth)) return std::nullopt;
        plist_from_xml(data, length, &root);
    }
    if (root == nullptr) return std::nullopt;
    // Ownership is taken before the type is tested, so a root that is an array or a string is
    // freed on the early return.
    PropertyListDictionary dictionary(root);
    if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    return dictionary;
}

void* PropertyListDictionary::item(std::string_view key) const {
    // libplist takes the key as a C string, so a key of "a", a null and "b" would otherwise find
    // the value of "a".
    if (key.find('\0') != std::string_view::npos) return nullptr;
    const std::string name(key);
    return plist_dict_get_item(static_cast<plist_t>(root_.get()), name.c_str());
}

std::optional<std::string> PropertyListDictionary::string(std::string_view key) const {
    const plist_t value = item(key);
    if (value == nullptr || plist_get_node_type(value) != PLIST_STRING) return std::nullopt;
    std::uint64_t length = 0;
    const char* characters = plist_get_string_ptr(value, &length);
    if (characters == nullptr) return std::nullopt;
    return std::string(characters, static_cast<std::size_t>(length));
}

std::optional<double> PropertyListDictionary::date(std::string_view key) const {
    const plist_t value = item(key);
    if (value == nullptr || plist_get_node_type(value) != PLIST_DATE) return std::nullopt;
    std::int32_t seconds = 0;
    std::int32_t microseconds = 0;
    plist_get_date_val(value, &seconds, &microseconds);
    // libplist gives whole seconds toward zero and the fraction without its sign.
    const double fraction = static_cast<double>(microseconds) / 1e6;
    return static_cast<double>(seconds) + (seconds < 0 ? -fraction : fraction);
}

}  // namespace tandrel
