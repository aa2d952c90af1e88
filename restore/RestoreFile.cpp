// One regular file: created exclusively, truncated to its size so that what no
// content reaches stays a hole, filled with positional writes, given its metadata.

#include "restore/RestoreWalk.hpp"

#include "core/model/SparseLayout.hpp"
#include "core/wording/LocalizedText.hpp"
#include "platform/files/SystemCalls.hpp"
#include "restore/RestoreRows.hpp"

#include <sys/stat.h>

#include <limits>

namespace tandrel::restore_detail {

namespace {

using Error = RestoreCoordinator::Error;

constexpr std::uint64_t largestOffset =
    static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

Error systemError(int errorNumber) {
    return Error::destinationNotUsable(SystemCalls::errorText(errorNumber));
}

Error tooLarge() {
    return Error::destinationNotUsable(localized("this file is too large to be written here"));
}

void writeAll(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    if (offset > largestOffset || bytes.size() > largestOffset - offset) throw tooLarge();
    if (const int error = SystemCalls::writeAllAt(fd, bytes, offset); error != 0)
        throw systemError(error);
}

// Writes blob after blob: back to back, or into the data regions of a sparse file.
class ContentWriter {
public:
    ContentWriter(int fd, std::optional<std::vector<SparseLayout::Region>> regions)
        : fd_(fd), regions_(std::move(regions)) {}

    void write(std::span<const std::uint8_t> bytes) {
        if (!regions_) {
            writeAll(fd_, bytes, offset_);
            offset_ += bytes.size();
            return;
        }
        while (!bytes.empty()) {
            if (region_ == regions_->size())
                throw Error::destinationNotUsable(
                    localized("the backup holds more content than this file's recorded shape"));
            const auto& region = (*regions_)[region_];
            const auto count = static_cast<std::size_t>(
                std::min<std::uint64_t>(region.length - offset_, bytes.size()));
            writeAll(fd_, bytes.first(count), region.offset + offset_);
            bytes = bytes.subspan(count);
            offset_ += count;
            if (offset_ == region.length) {
                ++region_;
                offset_ = 0;
            }
        }
    }

private:
    int fd_;
    std::optional<std::vector<SparseLayout::Region>> regions_;
    std::size_t region_ = 0;
    std::uint64_t offset_ = 0;
};

// Removes the half-written file only while its name in the folder still leads to the
// open file: by the folder's descriptor and the raw name, never recursively.
void removePartial(int directory, const SafeName& name, int fd) {
    struct stat opened {
    }, named{};
    const std::string raw(name.raw());
    if (!SystemCalls::status(fd, opened)) return;
    if (!SystemCalls::statusAt(directory, raw.c_str(), named)) return;
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return;
    SystemCalls::removeAt(directory, raw.c_str());
}

}  // namespace

void RestoreWalk::restoreFile(const TreeObject::Entry& entry, const TreeObject::Entry& content,
                              const RestorePath& at, const Folder& folder,
                              const std::string& display) {
    auto file = root_.createFileIn(folder, at, static_cast<std::uint16_t>(entry.mode & 0777));
    try {
        std::optional<std::vector<SparseLayout::Region>> regions;
        if (content.size) {
            const std::uint64_t size = *content.size;
            if (size > largestOffset) throw tooLarge();
            if (size > 0)
                if (const int error = SystemCalls::setSize(file.get(), size); error != 0)
                    throw systemError(error);
            if (content.sparseRanges && !content.sparseRanges->empty()) {
                std::vector<SparseLayout::Region> holes;
                for (const auto& hole : *content.sparseRanges)
                    holes.push_back({hole.offset, hole.length});
                regions = SparseLayout::dataRegions(size, holes);
            }
        }
        ContentWriter writer(file.get(), std::move(regions));
        if (content.contentBlobs)
            for (const auto& blob : *content.contentBlobs) {
                std::vector<std::uint8_t> plaintext = readAhead_.blob(blob);
                writer.write(plaintext);
                readAhead_.recycle(std::move(plaintext));
            }
    } catch (...) {
        removePartial(folder.get(), at.back(), file.get());
        throw;
    }
    recordOutcomes(MetadataApply::apply(metadata(entry), file.get()), display, result);
}

}  // namespace tandrel::restore_detail
