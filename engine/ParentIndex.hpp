#pragma once
// The previous snapshot's files by path, so an unchanged file (same size,
// modification time and change time) takes over the parent's content without being
// opened. Keyed by a 128-bit digest of the path, so memory per file does not grow
// with the path's length.

#include "engine/BackupRepository.hpp"
#include "engine/fs/FileMetadata.hpp"
#include "repository/format/TreeObject.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tandrel {

class ParentIndex {
public:
    // A path: names from the snapshot's root tree down, outermost first, raw bytes.
    using Path = std::vector<std::string>;

    struct PathDigest {
        std::uint64_t high = 0;
        std::uint64_t low = 0;

        // SHA-256 of every name followed by one zero byte; the first 16 bytes, big-endian.
        explicit PathDigest(std::span<const std::string> path);
        PathDigest(std::uint64_t high, std::uint64_t low) : high(high), low(low) {}
        friend bool operator==(const PathDigest&, const PathDigest&) = default;
    };

    // What the parent recorded of one file.
    struct Known {
        std::uint64_t size = 0;
        TreeObject::Timestamp modificationTime;
        TreeObject::Timestamp changeTime;
        std::vector<BlobID> contentBlobs;
        std::optional<std::uint64_t> hardlinkGroup;
        // The holes the parent recorded; content is reused only for the same holes.
        std::optional<std::vector<TreeObject::SparseRange>> sparseRanges;
        friend bool operator==(const Known&, const Known&) = default;
    };

    struct DigestHash {
        std::size_t operator()(const PathDigest& digest) const noexcept {
            return static_cast<std::size_t>(digest.high ^ (digest.low * 0x9E3779B97F4A7C15ULL));
        }
    };

    ParentIndex() = default;

    // Every regular file with status ok and a content list in the snapshot's trees.
    // Throws what reading the record or a tree, or decoding a tree, throws; a root
    // tree that is not a valid identifier gives an empty index.
    static ParentIndex build(const SnapshotID& from, BackupRepository& in);

    // The parent's content for this path when size, both times and the holes are
    // unchanged.
    std::optional<std::vector<BlobID>> reusableContent(std::span<const std::string> path,
                                                       const FileMetadata& metadata) const;

    bool isEmpty() const { return byPath_.empty(); }
    std::size_t count() const { return byPath_.size(); }
    const std::unordered_map<PathDigest, Known, DigestHash>& byPath() const { return byPath_; }

private:
    // A folder's place: its name and the place of the folder above (none at the top).
    // Folders share the places above them, so a level of folders costs its own names,
    // not each path again, and any depth costs memory in proportion to it.
    struct Place {
        Place(std::string name, std::shared_ptr<Place> above)
            : name(std::move(name)), above(std::move(above)) {}
        // Lets go of the places above one at a time, not one call within another.
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        std::string name;
        std::shared_ptr<Place> above;
    };
    using PlaceRef = std::shared_ptr<Place>;

    // Takes in one tree's entries found at `at`; its folders go to `folders`.
    void absorb(const std::vector<TreeObject::Entry>& entries, const PlaceRef& at,
                std::vector<std::pair<BlobID, PlaceRef>>& folders);

    std::unordered_map<PathDigest, Known, DigestHash> byPath_;
};

}  // namespace tandrel
