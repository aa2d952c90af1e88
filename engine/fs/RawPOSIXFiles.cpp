// Directory listings, read-only opens and holes.
#include "engine/fs/RawPOSIX.hpp"
#include "engine/fs/RawPOSIXDetail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tandrel::RawPOSIX {

using namespace detail;

DirectoryStream& DirectoryStream::operator=(DirectoryStream&& other) noexcept {
    if (this != &other) {
        if (stream_ != nullptr) ::closedir(stream_);
        stream_ = std::exchange(other.stream_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

DirectoryStream::~DirectoryStream() {
    if (stream_ != nullptr) ::closedir(stream_);
}

int DirectoryStream::fd() const {
    return ::dirfd(stream_);
}

std::optional<DirectoryStream> opendir(std::string_view path) {
    DIR* stream = onPath(path, static_cast<DIR*>(nullptr),
                         [](const char* cPath) { return ::opendir(cPath); });
    if (stream == nullptr) return std::nullopt;
    return DirectoryStream(stream, std::string(path));
}

std::optional<DirectoryStream> openDirectory(int parent, std::string_view name, std::string path,
                                             std::uint64_t device, std::uint64_t inode) {
    FileDescriptor folder;
    const bool named = PosixPath::withCString(name, [&](const char* cName) {
        folder =
            SystemCalls::openAt(parent, cName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
    });
    if (!named) errno = EINVAL;
    if (!folder.isOpen()) return std::nullopt;
    struct stat status {};
    if (!SystemCalls::status(folder.get(), status)) return std::nullopt;
    if (status.st_dev != device || status.st_ino != inode) {
        folder.reset();
        errno = ESTALE;
        return std::nullopt;
    }
    DIR* stream = ::fdopendir(folder.get());
    if (stream == nullptr) return std::nullopt;
    folder.release();  // the stream closes it now
    return DirectoryStream(stream, std::move(path));
}

std::optional<std::string> readNextName(DirectoryStream& stream) {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) {
            if (errno != 0) throwForPath("readdir", stream.path());
            return std::nullopt;
        }
        const std::size_t length = std::strlen(entry->d_name);
        if (length == 0) continue;
        std::string name(entry->d_name, length);
        if (name == "." || name == "..") continue;
        return name;
    }
}

std::optional<FileDescriptor> openReadNoFollow(const Place& place, Identity* opened) {
    // Never blocks on a pipe swapped in, and hands out only a regular file.
    const int fd = onPlace(place, -1, [](int directory, const char* name) {
        return SystemCalls::openAt(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)
            .release();
    });
    if (fd < 0) return std::nullopt;
    FileDescriptor descriptor(fd);
    struct stat status {};
    if (!SystemCalls::status(fd, status)) return std::nullopt;
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    if (opened != nullptr) {
        opened->device = static_cast<std::uint64_t>(status.st_dev);
        opened->inode = static_cast<std::uint64_t>(status.st_ino);
    }
    return descriptor;
}

void adviseSequential(int fd) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> holeRanges(int fd, std::int64_t fileSize) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> holes;
    off_t offset = 0;
    const auto size = static_cast<off_t>(fileSize);
    while (offset < size) {
        const off_t dataStart = ::lseek(fd, offset, SEEK_DATA);
        if (dataStart < 0) {
            if (errno == ENXIO) {
                holes.emplace_back(static_cast<std::uint64_t>(offset),
                                   static_cast<std::uint64_t>(size - offset));
            }
            break;
        }
        if (dataStart > offset) {
            holes.emplace_back(static_cast<std::uint64_t>(offset),
                               static_cast<std::uint64_t>(dataStart - offset));
        }
        const off_t holeStart = ::lseek(fd, dataStart, SEEK_HOLE);
        if (holeStart < 0 || holeStart <= offset) break;
        offset = holeStart;
    }
    return holes;
}

}  // namespace tandrel::RawPOSIX
