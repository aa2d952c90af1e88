#include "engine/fs/DirectoryScanner.hpp"

#include "core/util/UTF8.hpp"
#include "engine/fs/Cancellation.hpp"
#include "engine/fs/MetadataCapture.hpp"
#include "engine/fs/RawPOSIXDetail.hpp"

#include <fcntl.h>

#include <algorithm>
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

// Whether a folder that was examined could not be opened because another item, or
// none, is at its name now.
bool goneOrReplaced(int error) {
    return error == ENOENT || error == ESTALE || error == ENOTDIR || error == ELOOP;
}

// Why a folder that was examined could not be opened for listing.
std::string opendirReason(int error) {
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
        if (!frame.listingsOver) {
            std::optional<std::string> name;
            try {
                name = nextName(frame);
            } catch (const RawPOSIX::POSIXError& error) {
                // A listing that broke off is not a complete one: said once the rest of
                // the frame is told, and not listed again.
                frame.brokeOff = Status::unreadable(error.description(), error.errorNumber());
            }
            if (name) {
                if (listedBefore(frame, *name)) continue;
                RelativePath relativePath = relative_;
                relativePath.push_back(*name);
                if (excludes_ && excludes_(relativePath)) continue;
                std::string absolutePath = absolute_;
                absolutePath += '/';
                absolutePath += *name;
                auto entry = visit(frame, *name, std::move(relativePath), std::move(absolutePath));
                if (entry) return entry;
                continue;
            }
            if (listAgainIfChanged(frame)) continue;
            frame.listingsOver = true;
        }
        if (auto entry = closingEntry(frame)) return entry;
        pop();
    }
    finished_ = true;
    return std::nullopt;
}

DirectoryScanner::Iterator::Stamp DirectoryScanner::Iterator::Stamp::of(
    const RawPOSIX::Status& status) {
    return Stamp{status.changeTime, status.modificationTime, status.linkCount};
}

bool DirectoryScanner::Iterator::Stamp::operator==(const Stamp& other) const {
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return same(changeTime, other.changeTime) && same(modificationTime, other.modificationTime) &&
           linkCount == other.linkCount;
}

bool DirectoryScanner::Iterator::listedBefore(Frame& frame, std::string_view name) {
    const std::uint64_t hash = std::hash<std::string_view>{}(name);
    // The first listing gives each name once: nothing to look up, and the hashes are
    // sorted only if the folder is listed again.
    if (frame.listings == 1) {
        frame.listed.push_back(hash);
        return false;
    }
    const auto at = std::lower_bound(frame.listed.begin(), frame.listed.end(), hash);
    if (at == frame.listed.end() || *at != hash) {
        frame.listed.insert(at, hash);
        return false;
    }
    // One that was gone when the walk came to it is looked at again.
    const auto gone =
        std::find_if(frame.vanished.begin(), frame.vanished.end(),
                     [&](const Entry& entry) { return entry.relativePath.back() == name; });
    if (gone == frame.vanished.end()) return true;
    frame.vanished.erase(gone);
    return false;
}

bool DirectoryScanner::Iterator::listAgainIfChanged(Frame& frame) {
    if (frame.brokeOff || !frame.dir) return false;
    Stamp now;
    try {
        now = Stamp::of(RawPOSIX::fstat(frame.dir->fd()));
    } catch (const RawPOSIX::POSIXError&) {
        // Whether it changed cannot be told: it is told as changed.
        frame.changed = true;
        return false;
    }
    frame.lastSeen = now;
    if (stack_.size() >= 2) {
        // Its ".." is the folder it now lies in: another one than the walk came from when
        // it was moved elsewhere. Where ".." cannot be examined (a folder that may be
        // listed but not searched, whose children were unreadable anyway), the parent's
        // own stamp still tells a change of its listing.
        Frame& parent = stack_[stack_.size() - 2];
        const std::string upPath = absolute_ + "/..";
        try {
            const RawPOSIX::Status up =
                RawPOSIX::lstat(RawPOSIX::Place{frame.dir->fd(), "..", upPath});
            if (up.device != parent.identity.device || up.inode != parent.identity.inode) {
                frame.changed = true;
            } else {
                const Stamp parentNow = Stamp::of(up);
                if (frame.parentFrom && !(parentNow == *frame.parentFrom)) frame.changed = true;
                parent.lastSeen = parentNow;
            }
        } catch (const RawPOSIX::POSIXError&) {
        }
    }
    if (now == frame.listedFrom) return false;
    frame.changed = true;
    if (frame.listings >= mostListings) return false;
    // Listed again from the start, through the folder itself: what was moved in while
    // the walk read it is visited now, and nothing it already visited is visited again.
    auto again = RawPOSIX::openDirectory(frame.dir->fd(), ".", absolute_, frame.identity.device,
                                         frame.identity.inode);
    if (!again) return false;
    frame.dir = std::move(*again);
    frame.rest.reset();
    if (frame.listings == 1) std::sort(frame.listed.begin(), frame.listed.end());
    ++frame.listings;
    frame.listedFrom = now;
    return true;
}

std::optional<DirectoryScanner::Entry> DirectoryScanner::Iterator::closingEntry(Frame& frame) {
    if (!frame.vanished.empty()) {
        Entry entry = std::move(frame.vanished.front());
        frame.vanished.erase(frame.vanished.begin());
        return entry;
    }
    // One entry tells the folder's own state: a listing that broke off says enough.
    std::optional<Status> status = std::move(frame.brokeOff);
    if (!status && frame.changed) status = Status::changed(changedReason);
    frame.brokeOff.reset();
    frame.changed = false;
    if (!status) return std::nullopt;
    return Entry{relative_, absolute_, std::move(*status), std::nullopt, {}};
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
    // Its unread names cannot be reached. Even with none left, it is no longer where
    // the walk read it, and whether it changed meanwhile cannot be told: it is told.
    parent.rest->clear();
    if (parent.brokeOff) return;
    const bool moved = firstError == ESTALE || error == ESTALE || error == ENOENT;
    parent.brokeOff =
        moved ? Status::changed(movedReason) : Status::unreadable(opendirReason(error), error);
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
    Frame frame;
    frame.dir = std::move(*dir);
    frame.identity = {status.device, status.inode};
    frame.listedFrom = frame.lastSeen = Stamp::of(status);
    ancestorIdentities_.insert(frame.identity);
    absolute_ = root_;
    push(std::move(frame), nullptr);
}

std::optional<DirectoryScanner::Entry> DirectoryScanner::Iterator::visit(Frame& parent,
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
        if (error.errorNumber() == ENOENT) {
            // Gone since its folder was listed: told at the folder's end, unless a
            // listing of the folder again finds it.
            entry.status = Status::changed(vanishedReason);
            parent.vanished.push_back(std::move(entry));
            return std::nullopt;
        }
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
        if (goneOrReplaced(error)) {
            entry.status = Status::changed(vanishedReason);
            parent.vanished.push_back(std::move(entry));
            return std::nullopt;
        }
        entry.status = Status::unreadable(opendirReason(error), error);
        return entry;
    }
    Frame frame;
    frame.dir = std::move(*dir);
    frame.identity = identity;
    frame.listedFrom = frame.lastSeen = Stamp::of(status);
    frame.parentFrom = parent.lastSeen;
    ancestorIdentities_.insert(identity);
    push(std::move(frame), &entry);
    entry.status = statusForCaptured(entry.metadata);
    return entry;
}

}  // namespace tandrel
