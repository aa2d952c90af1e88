#pragma once
// The one object through which everything reads and writes a repository.

#include "core/Identifiers.hpp"
#include "storage/Destination.hpp"
#include "storage/RepoPath.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace tandrel {

class Repository {
public:
    // How an object may treat its repository.
    enum class Access {
        readWrite,  // the repository may be changed through the object
        readOnly,   // every write and removal is refused; opening touches nothing
    };

    // The repository's own failures. No sentence of its own: RepositoryPresentation
    // gives the user's.
    class Error : public std::exception {
    public:
        enum class Kind {
            blobNotFound,
            snapshotNotFound,
            packMissing,
            alreadyExists,
            noPassphraseSet,
            headMissing
        };

        static Error blobNotFound(const BlobID& id);
        static Error snapshotNotFound(const SnapshotID& id);
        static Error packMissing(const PackID& id);
        static Error alreadyExists();
        static Error noPassphraseSet();
        static Error headMissing();

        Kind kind() const { return kind_; }
        // Payloads; each is present only for its case.
        const std::optional<BlobID>& blob() const { return blob_; }
        const std::optional<SnapshotID>& snapshot() const { return snapshot_; }
        const std::optional<PackID>& pack() const { return pack_; }

        // The case and its payload, for logs and technical detail.
        const std::string& description() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }

        friend bool operator==(const Error& left, const Error& right) {
            return left.kind_ == right.kind_ && left.blob_ == right.blob_ &&
                   left.snapshot_ == right.snapshot_ && left.pack_ == right.pack_;
        }

    private:
        explicit Error(Kind kind) : kind_(kind) {}
        Error finished();

        Kind kind_;
        std::optional<BlobID> blob_;
        std::optional<SnapshotID> snapshot_;
        std::optional<PackID> pack_;
        std::string description_;
    };

    // The one way a whole repository file is written: a fresh writer, all the bytes
    // in one write, then commit. Any failure is passed on unchanged; the unfinished
    // writer is then dropped, which discards what it wrote.
    static void write(std::span<const std::uint8_t> bytes, const RepoPath& to, Destination& on);
};

std::ostream& operator<<(std::ostream& stream, const Repository::Error& error);

}  // namespace tandrel
