// Directory listings, read-only opens and holes.
#include "engine/fs/RawPOSIX.hpp"
#include "engine/fs/RawPOSIXDetail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace tandrel::RawPOSIX {

using namespace detail;

namespace {

// A listing's buffer: as large as the C library's own.
constexpr std::size_t listingBuffer = 32 * 1024;

}  // namespace

// Follows a final link, unlike openDirectory. Failure comes back as an empty optional with the
// reason in errno.
std::optional<DirectoryStream> opendir(std::string_view path) {
    FileDescriptor folder;
    const bool named = PosixPath::withCString(path, [&](const char* cPath) {
        folder = SystemCalls::open(cPath, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    });
    // The lambda has not run for a path with a NUL byte, so errno would otherwise hold some
    // earlier call's value.
    if (!named) errno = EINVAL;
    if (!folder.isOpen()) return std::nullopt;
    return DirectoryStream(std::move(folder), std::string(path));
}

// Opens name relative to parent and accepts it only if it is still the folder with the given
// device and inode.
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
    // The name may have passed to another folder since the caller learned these numbers. The check
    // is made on the open descriptor, so a later rename cannot undo it.
    if (status.st_dev != device || status.st_ino != inode) {
        // Closed before errno is set, because closing may change errno.
        folder.reset();
        errno = ESTALE;
        return std::nullopt;
    }
    return DirectoryStream(std::move(folder), std::move(path));
}

// Hands out one name per call and refills the stream's buffer once its records are used up. An
// empty optional means the listing ended; a failed read throws, so the two cannot be confused.
std::optional<std::string> readNextName(DirectoryStream& stream) {
    for (;;) {
        if (stream.next_ == stream.end_) {
            if (stream.buffer_.empty()) stream.buffer_.resize(listingBuffer);
            const ssize_t read = SystemCalls::readFolderEntries(stream.fd(), stream.buffer_.data(),
                                                                stream.buffer_.size());
            if (read < 0) throwForPath("readdir", stream.path());
            if (read == 0) return std::nullopt;
            stream.next_ = 0;
            stream.end_ = static_cast<std::size_t>(read);
        }
        const char* record = stream.buffer_.data() + stream.next_;
        unsigned short length = 0;
        // Copied out bytewise, so the read does not depend on the alignment of the char buffer.
        std::memcpy(&length, record + offsetof(struct dirent64, d_reclen), sizeof length);
        const std::size_t nameOffset = offsetof(struct dirent64, d_name);
        // A record must reach past its name's offset and end within the bytes read. A length of 0
        // would otherwise repeat the same record forever.
        if (length <= nameOffset || length > stream.end_ - stream.next_) {
            errno = EIO;
            throwForPath("readdir", stream.path());
        }
        stream.next_ += length;
        const std::string_view field(record + nameOffset, length - nameOffset);
        // Records are padded: with d_name at offset 19, "ab" and its NUL end at 22, and a record
        // of 24 leaves a 5-byte field that is cut to 2.
        const std::string_view name = field.substr(0, field.find('\0'));
        if (name.empty() || name == "." || name == "..") continue;
        return std::string(name);
    }
}

// On success, opened, if not null, receives the very status that was checked, so the caller need
// not examine the path again.
std::optional<FileDescriptor> openReadNoFollow(const Place& place, Status* opened) {
    // Never blocks on a pipe swapped in, and hands out only a regular file.
    const int fd = onPlace(place, -1, [](int directory, const char* name) {
        return SystemCalls::openAt(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)
            .release();
    });
    if (fd < 0) return std::nullopt;
    FileDescriptor descriptor(fd);
    Status status;
    // fstat throws, while this function reports through errno, so the error number is carried
    // over.
    try {
        status = fstat(fd);
    } catch (const POSIXError& error) {
        errno = error.errorNumber();
        return std::nullopt;
    }
    if (!S_ISREG(status.mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    if (opened != nullptr) *opened = status;
    return descriptor;
}

// A length of 0 covers everything to the end of the file. The result is ignored, as this is only a
// hint.
void adviseSequential(int fd) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// Returns pairs of offset and length, and moves the descriptor's file position. For 12288 bytes
// with data only from 4096 to 8192, it gives (0, 4096) and (8192, 4096).
std::vector<std::pair<std::uint64_t, std::uint64_t>> holeRanges(int fd, std::int64_t fileSize) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> holes;
    off_t offset = 0;
    const auto size = static_cast<off_t>(fileSize);
    while (offset < size) {
        const off_t dataStart = ::lseek(fd, offset, SEEK_DATA);
        if (dataStart < 0) {
            // ENXIO means no data follows, so the rest is one hole. Other errors end the search
            // with the holes found so far.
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
        // The file's end counts as a hole, so trailing data brings offset to size. Without
        // progress the loop must stop.
        if (holeStart < 0 || holeStart <= offset) break;
        offset = holeStart;
    }
    return holes;
}

}  // namespace tandrel::RawPOSIX
