/*
 * Turns the type bits of a raw mode into the engine's own file type, and hashes an extended
 * attribute over its name and its value bytes.
 */
#include "engine/fs/FileMetadata.hpp"

#include "platform/hashing/FastHash.hpp"

#include <sys/stat.h>

namespace tandrel {

std::optional<FileMetadata::FileType> FileMetadata::fileTypeFrom(std::uint16_t posixMode) {
    // The mask drops the permission bits: 0100644 leaves 0100000, a regular file.
    switch (posixMode & S_IFMT) {
        case S_IFREG:
            return FileType::regular;
        case S_IFDIR:
            return FileType::directory;
        case S_IFLNK:
            return FileType::symlink;
        case S_IFIFO:
            return FileType::fifo;
        case S_IFSOCK:
            return FileType::socket;
        case S_IFCHR:
            return FileType::characterDevice;
        case S_IFBLK:
            return FileType::blockDevice;
        default:
            return std::nullopt;
    }
}

}  // namespace tandrel

std::size_t std::hash<tandrel::FileMetadata::ExtendedAttribute>::operator()(
    const tandrel::FileMetadata::ExtendedAttribute& a) const noexcept {
    const auto name =
        tandrel::fastHash(reinterpret_cast<const std::uint8_t*>(a.name.data()), a.name.size());
    // The factor keeps a name and a value of equal bytes from cancelling out in the XOR.
    return name * 31u ^ tandrel::fastHash(a.value.data(), a.value.size());
}
