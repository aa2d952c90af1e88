/*
 * Turns mountinfo text into entries, picks the entry that holds a path, and works out a volume's
 * identity from an entry. Text flows from read to parse, which splits each line into fields and
 * undoes the octal escapes; holding then returns a pointer into that vector, and identity takes a
 * single entry. To describe the device, identity finds its sysfs folder, whose last component is
 * the name that the UUID and label links are matched against. No mount data is kept between calls.
 */
#include "storage/MountTable.hpp"

#include "platform/files/SystemCalls.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <set>

namespace tandrel {

const MountSources& MountSources::system() {
    // Built on the first call and kept until the program ends, so the returned reference may be
    // held.
    static const MountSources sources;
    return sources;
}

namespace MountTable {
namespace {

// Far more than any real table or sysfs attribute holds; a larger one is not read.
constexpr std::size_t mountInfoLimit = 64 << 20;
constexpr std::size_t smallFileLimit = 64 << 10;

// The views point into `line`, so its text must outlive them. Runs of spaces give no empty fields.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (start < line.size()) {
        // At the last field find returns npos, which min turns into the end of the line.
        const std::size_t end = std::min(line.find(' ', start), line.size());
        if (end > start) result.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// mountinfo writes space, tab, newline and backslash as "\ooo".
std::string unescapeOctal(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // All three digits must be present; otherwise the backslash is copied as an ordinary
        // character.
        if (text[i] == '\\' && i + 3 < text.size() && isOctal(text[i + 1]) &&
            isOctal(text[i + 2]) && isOctal(text[i + 3])) {
            // For "\040" this is 0 << 6 | 4 << 3 | 0 = 32, a space.
            result += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) |
                                        (text[i + 3] - '0'));
            i += 3;
        } else {
            result += text[i];
        }
    }
    return result;
}

// udev writes unsafe bytes of link names as "\xHH".
std::string unescapeHex(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            hexValue(text[i + 2]) >= 0 && hexValue(text[i + 3]) >= 0) {
            // For "\x20" this is 2 * 16 + 0 = 32, a space.
            result += static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
            i += 3;
        } else {
            result += text[i];
        }
    }
    return result;
}

std::optional<unsigned> number(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "8a" stops early and is refused, as are empty text and a
    // value too large for unsigned.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<Entry> parseLine(std::string_view line) {
    const std::vector<std::string_view> parts = fields(line);
    // id parent major:minor root mount-point options [optional…] - type source super-options
    if (parts.size() < 9) return std::nullopt;
    // The six fixed fields fill indexes 0 to 5, so "-" stands at 6 when there are no optional
    // fields and one further for each that is present.
    std::size_t separator = 6;
    while (separator < parts.size() && parts[separator] != "-")
        ++separator;
    // Type and source follow the separator, so both indexes must exist before they are read below.
    if (separator + 2 >= parts.size()) return std::nullopt;
    const std::string_view device = parts[2];
    const std::size_t colon = device.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto major = number(device.substr(0, colon));
    const auto minor = number(device.substr(colon + 1));
    if (!major || !minor) return std::nullopt;
    return Entry{*major,
                 *minor,
                 unescapeOctal(parts[3]),
                 unescapeOctal(parts[4]),
                 std::string(parts[separator + 1]),
                 unescapeOctal(parts[separator + 2])};
}

bool isWithin(std::string_view path, std::string_view folder) {
    // The root needs its own case: for "/home" the general test would look for a slash at index 1
    // and find 'h'.
    if (folder == "/") return path.starts_with('/');
    // The character after the prefix must be a slash, so "/media/ab" is not taken to be within
    // "/media/a".
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string lastComponent(std::string_view path) {
    // "/media/disk/" gives "disk". The size check stops at "/", for which the result is empty.
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The last component of a path free of trailing slashes (what a resolved path is).
std::string_view fileName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string parentFolder(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    // Keeps at least one character, so the parent of "/sda" is "/" and not an empty string.
    return std::string(path.substr(0, std::max<std::size_t>(slash, 1)));
}

// The first line of a small file of the kernel's; empty when it cannot be read.
std::string firstLine(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    SystemCalls::readFile(path.c_str(), bytes, smallFileLimit);
    const std::string text(bytes.begin(), bytes.end());
    return text.substr(0, text.find('\n'));
}

std::optional<std::string> resolved(const std::string& path) {
    std::string real;
    if (SystemCalls::resolvedPath(path.c_str(), real) != 0) return std::nullopt;
    return real;
}

// The sysfs folder of the entry's block device, resolved; empty when it has none.
std::string deviceFolder(const Entry& entry, const MountSources& sources) {
    // Major 0 marks a mount without a block device number of its own, so the lookup by number is
    // skipped. A failed lookup also falls through to the source name.
    if (entry.major != 0) {
        const std::string link = sources.sysDevBlock + "/" + std::to_string(entry.major) + ":" +
                                 std::to_string(entry.minor);
        if (auto folder = resolved(link)) return *folder;
    }
    // Some file systems (btrfs) give their files an anonymous device number: the
    // source names the block device.
    if (entry.source.starts_with("/dev/")) {
        // A source such as a /dev/mapper name can be a link; sysfs lists the device under the name
        // it leads to. If resolving fails, the source is used as written.
        const std::string device = resolved(entry.source).value_or(entry.source);
        if (auto folder = resolved(sources.sysClassBlock + "/" + std::string(fileName(device))))
            return *folder;
    }
    return {};
}

// The name of the link in `folder` that points at the device named `kernelName`.
std::optional<std::string> linkNaming(const std::string& folder, const std::string& kernelName) {
    const FileDescriptor links = SystemCalls::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (!links.isOpen()) return std::nullopt;
    std::vector<std::string> names;
    SystemCalls::folderNames(links.get(), names);
    for (const std::string& name : names) {
        std::string target;
        // Comparing the last component is enough: a target "../../sda1" matches the kernel name
        // "sda1" without being resolved.
        if (SystemCalls::linkTargetAt(links.get(), name.c_str(), target) == 0 &&
            fileName(target) == kernelName)
            return unescapeHex(name);
    }
    return std::nullopt;
}

bool isExternalBus(const std::string& devicePath) {
    for (const char* bus : {"/usb", "/firewire", "/ieee1394", "/thunderbolt"}) {
        // A substring test, so "/usb" also finds a numbered bus such as "/usb1" anywhere in the
        // resolved sysfs path.
        if (devicePath.find(bus) != std::string::npos) return true;
    }
    return false;
}

bool isNetworkFileSystem(std::string_view type) {
    static const std::set<std::string_view> network = {"nfs",   "nfs4",       "cifs",       "smb3",
                                                       "smbfs", "9p",         "afs",        "ceph",
                                                       "davfs", "fuse.sshfs", "fuse.rclone"};
    return network.contains(type);
}

}  // namespace

std::vector<Entry> parse(std::string_view mountInfo) {
    std::vector<Entry> entries;
    std::size_t start = 0;
    while (start < mountInfo.size()) {
        const std::size_t end = std::min(mountInfo.find('\n', start), mountInfo.size());
        if (auto entry = parseLine(mountInfo.substr(start, end - start)))
            entries.push_back(std::move(*entry));
        start = end + 1;
    }
    return entries;
}

std::vector<Entry> read(const MountSources& sources) {
    std::vector<std::uint8_t> bytes;
    if (SystemCalls::readFile(sources.mountInfo.c_str(), bytes, mountInfoLimit) != 0) return {};
    // The entries own copies of their strings, so `bytes` may go once parse returns.
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The result points into `entries` and is valid only while that vector lives unchanged.
const Entry* holding(const std::vector<Entry>& entries, std::string_view resolvedPath) {
    const Entry* best = nullptr;
    for (const Entry& entry : entries) {
        if (!isWithin(resolvedPath, entry.mountPoint)) continue;
        // With >= a later mount on the same point wins, since it covers the earlier one.
        if (best == nullptr || entry.mountPoint.size() >= best->mountPoint.size()) best = &entry;
    }
    return best;
}

bool isHidden(const Entry& entry) {
    // Tested before the type, so a root on overlay or tmpfs still counts as a volume.
    if (entry.mountPoint == "/") return false;
    static const std::set<std::string_view> pseudo = {
        "proc",        "sysfs",           "devtmpfs",   "devpts",     "tmpfs",     "ramfs",
        "cgroup",      "cgroup2",         "securityfs", "pstore",     "bpf",       "debugfs",
        "tracefs",     "configfs",        "fusectl",    "mqueue",     "hugetlbfs", "autofs",
        "binfmt_misc", "efivarfs",        "nsfs",       "rpc_pipefs", "selinuxfs", "squashfs",
        "overlay",     "fuse.gvfsd-fuse", "fuse.portal"};
    if (pseudo.contains(entry.fileSystemType)) return true;
    for (const char* system : {"/proc", "/sys", "/dev", "/run", "/boot", "/snap", "/var/lib"}) {
        // "/run/media/user/disk" lies within "/run" but is let through by the second test.
        if (isWithin(entry.mountPoint, system) && !isWithin(entry.mountPoint, "/run/media"))
            return true;
    }
    return false;
}

VolumeIdentity identity(const Entry& entry, const MountSources& sources,
                        std::string lastKnownPath) {
    VolumeIdentity identity;
    identity.lastKnownPath = std::move(lastKnownPath);
    const std::string device = deviceFolder(entry, sources);
    std::optional<std::string> label;
    if (!device.empty()) {
        const std::string kernelName(fileName(device));
        identity.volumeUUID = linkNaming(sources.diskByUUID, kernelName);
        label = linkNaming(sources.diskByLabel, kernelName);
        struct stat partition {};
        // A partition's folder lies inside its disk's, and "removable" is an attribute of the
        // disk: for ".../sda/sda1" the file read is ".../sda/removable".
        const std::string disk =
            SystemCalls::statusAt(AT_FDCWD, (device + "/partition").c_str(), partition, 0)
                ? parentFolder(device)
                : device;
        // An unreadable attribute gives an empty line and so counts as not removable.
        identity.isRemovable = firstLine(disk + "/removable") == "1";
        identity.isInternal = !identity.isRemovable && !isExternalBus(device);
    } else {
        // Without a block device only the file system type is left to judge by; isRemovable keeps
        // its default.
        identity.isInternal = !isNetworkFileSystem(entry.fileSystemType);
    }
    // The label comes before the mount point's last component. A root without a label gets no
    // volumeName.
    if (label) {
        identity.volumeName = label;
    } else if (entry.mountPoint != "/") {
        identity.volumeName = lastComponent(entry.mountPoint);
    }
    return identity;
}

}  // namespace MountTable
}  // namespace tandrel
