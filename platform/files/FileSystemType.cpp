/*
 * Tells file systems apart by the magic number that statfs reports. Naming a path and testing for
 * btrfs share one lookup by path, while the question of folded names works on an open descriptor
 * and looks at the folder's own flags first.
 */
#include "platform/files/FileSystemType.hpp"

#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

#include <cstdint>
#include <string>

namespace tandrel::FileSystemType {
namespace {

struct Known {
    std::uint64_t magic;
    const char* name;
};

// The magic numbers of <linux/magic.h> for the file systems people install on.
constexpr Known known[] = {
    {0x9123683E, "btrfs"}, {0xEF53, "ext4"},        {0x58465342, "xfs"},       {0x2FC12FC1, "zfs"},
    {0xF2F52010, "f2fs"},  {0x01021994, "tmpfs"},   {0x794C7630, "overlayfs"}, {0x4D44, "FAT"},
    {0x2011BAB0, "exFAT"}, {0x5346544E, "NTFS"},    {0x65735546, "FUSE"},      {0x6969, "NFS"},
    {0xFE534D42, "SMB"},   {0xCAFE4A11, "bcachefs"}};

std::optional<std::uint64_t> magicOf(std::string_view path) {
    // A NUL byte inside would make the system examine another, shorter path.
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string cPath(path);
    struct statfs status {};
    if (::statfs(cPath.c_str(), &status) != 0) return std::nullopt;
    // The type field can be a signed 32-bit number, where 0x9123683E is negative and would widen
    // to 0xFFFFFFFF9123683E, matching no entry. Passing through 32 unsigned bits keeps the number
    // as the table writes it.
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(status.f_type));
}

}  // namespace

std::optional<std::string> nameOf(std::string_view path) {
    const auto magic = magicOf(path);
    if (!magic) return std::nullopt;
    for (const Known& entry : known)
        if (entry.magic == *magic) return std::string(entry.name);
    // Reached only when statfs succeeded, so an unlisted type stays distinct from a path that
    // could not be examined.
    return std::string("an unknown file system");
}

bool foldsNames(int folder) {
    int flags = 0;
    // Folding can be set folder by folder, so the type alone cannot rule it out. A file system
    // that does not support this request fails it, and the type then decides.
    if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0) return true;
    struct statfs info {};
    if (::fstatfs(folder, &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
        case MSDOS_SUPER_MAGIC:
        case 0x2011BAB0UL:  // exfat
        case 0x7366746EUL:  // ntfs3
        case 0x5346544EUL:  // ntfs
        case 0xFF534D42UL:  // cifs
        case 0xFE534D42UL:  // smb2
        case 0x65735546UL:  // fuse (may front any of the above)
            return true;
        default:
            return false;
    }
}

bool isBTRFS(std::string_view path) {
    const auto magic = magicOf(path);
    // Tests for a value first, so a path that cannot be examined counts as not btrfs.
    return magic && *magic == 0x9123683E;
}

}  // namespace tandrel::FileSystemType
