#include "engine/fs/DirectoryScanner.hpp"

#include "core/util/UTF8.hpp"
#include "engine/fs/Cancellation.hpp"
#include "engine/fs/MetadataCapture.hpp"
#include "engine/fs/RawPOSIXDetail.hpp"

#include <fcntl.h>

#include <cerrno>

namespace tandrel {

namespace {

using Type = FileMetadata::FileType;
using RawPOSIX::detail::pathText;
using RawPOSIX::detail::systemText;

DirectoryScanner::Status statusForCaptured(const std::optional<FileMetadata>& metadata) {
    return metadata ? DirectoryScanner::Status::ok()
                    : DirectoryScanner::Status::unreadable("metadata capture failed");
}

std::string unrecognisedType(std::uint16_t mode) {
    return "unrecognised file type in st_mode " + std::to_string(mode);
}

// Why a folder that was examined could not be opened for listing.
std::string opendirReason(int error) {
    if (error == ESTALE)
        return "opendir failed: the folder was replaced while it was being scanned";
    return "opendir failed: " + systemText(error);
}

}  // namespace

DirectoryScanner::DirectoryScanner(std::string root, Options options, Excludes excludes)
    : root_(std::move(root)), options_(options), excludes_(std::move(excludes)) {}

DirectoryScanner::Iterator DirectoryScanner::makeIterator() const {
    return Iterator(root_, options_, excludes_);
}

DirectoryScanner::Iterator::Iterator(std::string root, Options options, Excludes excludes)
    : root_(std::move(root)), options_(options), excludes_(std::move(excludes)) {}

std::optional<DirectoryScanner::Entry> DirectoryScanner::Iterator::next(std::stop_token stop) {
    if (finished_) return std::nullopt;
    if (stop.stop_requested()) throw CancellationError();
    if (!started_) {
        started_ = true;
        openRoot();
    }
    while (!stack_.empty()) {
        if (stop.stop_requested()) throw CancellationError();
        Frame& frame = stack_.back();
        std::optional<std::string> name;
        try {
            name = nextName(frame);
        } catch (const RawPOSIX::POSIXError& error) {
            // A listing that broke off is not a complete one: say so, then move on.
            Entry entry{relative_,
                        absolute_,
                        Status::unreadable(error.description(), error.errorNumber()),
                        std::nullopt,
                        {}};
            pop();
            return entry;
        }
        if (!name) {
            if (frame.brokeOff) {
                Entry entry{relative_, absolute_, *frame.brokeOff, std::nullopt, {}};
                pop();
                return entry;
            }
            pop();
            continue;
        }
        RelativePath relativePath = relative_;
        relativePath.push_back(*name);
        if (excludes_ && excludes_(relativePath)) continue;
        std::string absolutePath = absolute_;
        absolutePath += '/';
        absolutePath += *name;
        return visit(frame, *name, std::move(relativePath), std::move(absolutePath));
    }
    finished_ = true;
    return std::nullopt;
}

std::optional<std::string> DirectoryScanner::Iterator::nextName(Frame& frame) {
    if (frame.rest) {
        if (frame.rest->empty()) return std::nullopt;
        std::string name = std::move(frame.rest->front());
        frame.rest->pop_front();
        return name;
    }
    return RawPOSIX::readNextName(*frame.dir);
}

void DirectoryScanner::Iterator::push(Frame frame, const Entry* entry) {
    if (entry != nullptr) {
        relative_.push_back(entry->relativePath.back());
        absolute_ = entry->absolutePath;
    }
    frame.absoluteLength = absolute_.size();
    stack_.push_back(std::move(frame));
    while (stack_.size() - firstOpen_ > mostOpenFolders)
        setAside(stack_[firstOpen_++]);
}

void DirectoryScanner::Iterator::setAside(Frame& frame) {
    if (!frame.rest) {
        // The listing goes on from where the walk left it; names read are kept, and a
        // read error is told after them, as it would have been.
        frame.rest.emplace();
        try {
            while (auto name = RawPOSIX::readNextName(*frame.dir))
                frame.rest->push_back(std::move(*name));
        } catch (const RawPOSIX::POSIXError& error) {
            frame.brokeOff = Status::unreadable(error.description(), error.errorNumber());
        }
    }
    frame.dir.reset();
}

void DirectoryScanner::Iterator::pop() {
    Frame done = std::move(stack_.back());
    stack_.pop_back();
    ancestorIdentities_.erase(done.identity);
    if (stack_.empty()) {
        firstOpen_ = 0;
        return;
    }
    Frame& parent = stack_.back();
    relative_.pop_back();
    absolute_.resize(parent.absoluteLength);
    if (firstOpen_ < stack_.size()) return;
    firstOpen_ = stack_.size() - 1;
    // Through the child's "..": one step, whatever the depth. A child moved elsewhere
    // meanwhile has another parent, so the folder is then looked for by its path; either
    // way only the very folder set aside is taken up again.
    const auto& identity = parent.identity;
    std::optional<RawPOSIX::DirectoryStream> dir;
    int firstError = 0;
    if (done.dir) {
        dir = RawPOSIX::openDirectory(done.dir->fd(), "..", absolute_, identity.device,
                                      identity.inode);
        if (!dir) firstError = errno;
    }
    if (!dir) {
        dir = RawPOSIX::openDirectory(AT_FDCWD, absolute_, absolute_, identity.device,
                                      identity.inode);
    }
    if (dir) {
        parent.dir = std::move(*dir);
        return;
    }
    const int error = errno;
    // Only names left unread make a listing incomplete.
    if (parent.rest->empty() || parent.brokeOff) return;
    parent.rest->clear();
    const bool moved = firstError == ESTALE || error == ESTALE || error == ENOENT;
    parent.brokeOff = moved ? Status::unreadable(std::string(movedReason))
                            : Status::unreadable(opendirReason(error), error);
}

void DirectoryScanner::Iterator::openRoot() {
    RawPOSIX::Status status;
    try {
        status = RawPOSIX::lstat(root_);
    } catch (const RawPOSIX::POSIXError& error) {
        finished_ = true;
        throw ScanError::rootUnavailable(error.path(), error.description());
    }
    if (FileMetadata::fileTypeFrom(status.mode) != Type::directory) {
        finished_ = true;
        throw ScanError::rootUnavailable(pathText(root_), "not a directory");
    }
    auto dir = RawPOSIX::openDirectory(AT_FDCWD, root_, root_, status.device, status.inode);
    if (!dir) {
        const int error = errno;
        finished_ = true;
        throw ScanError::rootUnavailable(pathText(root_), systemText(error));
    }
    rootDevice_ = status.device;
    const FileMetadata::HardLinkIdentity identity{status.device, status.inode};
    ancestorIdentities_.insert(identity);
    absolute_ = root_;
    push(Frame{std::move(*dir), identity, 0, std::nullopt, std::nullopt}, nullptr);
}

DirectoryScanner::Entry DirectoryScanner::Iterator::visit(const Frame& parent,
                                                          const std::string& name,
                                                          RelativePath relativePath,
                                                          std::string absolutePath) {
    Entry entry{std::move(relativePath), std::move(absolutePath), Status::ok(), std::nullopt,
                parent.dir->folder()};
    // Reached through the open parent: no walk of the whole path, and no folder above
    // swapped for a link can lead out of the root.
    const RawPOSIX::Place place{parent.dir->fd(), name, entry.absolutePath};
    RawPOSIX::Status status;
    try {
        status = RawPOSIX::lstat(place);
    } catch (const RawPOSIX::POSIXError& error) {
        entry.status = Status::unreadable(error.description(), error.errorNumber());
        return entry;
    }
    const auto type = FileMetadata::fileTypeFrom(status.mode);
    if (!type) {
        entry.status = Status::unreadable(unrecognisedType(status.mode));
        return entry;
    }
    try {
        entry.metadata = MetadataCapture::capture(place, status, names_);
    } catch (const MetadataCapture::Error&) {
    }
    if (*type != Type::directory) {
        entry.status = statusForCaptured(entry.metadata);
        return entry;
    }

    const FileMetadata::HardLinkIdentity identity{status.device, status.inode};
    if (!options_.crossMountPoints && rootDevice_ && status.device != *rootDevice_) {
        entry.status = Status::ok();
        return entry;
    }
    if (ancestorIdentities_.contains(identity)) {
        entry.status = Status::unreadable(std::string(cycleReason));
        return entry;
    }
    // Not following a link: a folder swapped for one after it was examined is never
    // followed out of the root.
    auto dir = RawPOSIX::openDirectory(parent.dir->fd(), name, entry.absolutePath, status.device,
                                       status.inode);
    if (!dir) {
        const int error = errno;
        entry.status = Status::unreadable(opendirReason(error), error);
        return entry;
    }
    ancestorIdentities_.insert(identity);
    push(Frame{std::move(*dir), identity, 0, std::nullopt, std::nullopt}, &entry);
    entry.status = statusForCaptured(entry.metadata);
    return entry;
}

}  // namespace tandrel
