#pragma once
// Puts one snapshot, or the part of it the user ticked, back into a folder. Everything
// is created through a RestoreRoot below that folder and filled with positional
// writes; recorded metadata is put back with MetadataApply. A problem with one entry
// becomes a row of the result and the walk goes on; only problems with the run as a
// whole are thrown.

#include "core/model/Identifiers.hpp"
#include "core/model/RestoreSelection.hpp"
#include "repository/Repository.hpp"
#include "repository/format/TreeObject.hpp"
#include "restore/RestoreSource.hpp"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace tandrel {

class RestoreCoordinator {
public:
    struct Result {
        // An entry that was not recreated, and why.
        struct Skipped {
            std::string path;
            std::string reason;
            friend bool operator==(const Skipped&, const Skipped&) = default;
        };
        // An entry that should have been restored and was not.
        struct Failure {
            std::string path;
            std::string reason;
            friend bool operator==(const Failure&, const Failure&) = default;
        };
        // Metadata not put back on an object that was restored.
        struct Unpreserved {
            std::string path;
            std::string attribute;
            std::string reason;
            friend bool operator==(const Unpreserved&, const Unpreserved&) = default;
        };

        std::uint64_t filesRestored = 0;
        std::uint64_t directoriesRestored = 0;
        std::uint64_t symlinksRestored = 0;
        std::uint64_t hardLinksRestored = 0;  // links to a file restored earlier in the run
        std::vector<Skipped> skipped;
        std::vector<Failure> failures;
        std::vector<Unpreserved> unpreserved;

        bool isComplete() const { return failures.empty(); }
    };

    // A file step's error becomes a failure row with its text as the reason; a missing
    // root tree is worded by whoever shows it; a restore folder that could not be made
    // carries its whole sentence.
    class Error : public std::exception {
    public:
        enum class Kind {
            destinationNotUsable,
            snapshotHasNoRootTree,
            contentNotStored,
            restoreFolderNotMade
        };
        static Error destinationNotUsable(std::string text) {
            return Error(Kind::destinationNotUsable, std::move(text));
        }
        // A file recorded with a size and not all of its content, as releases before
        // this one could record a file moved or replaced while it was read.
        static Error contentNotStored();
        // The restore folder or one of its missing parents could not be made.
        static Error restoreFolderNotMade(int errorNumber);
        static Error snapshotHasNoRootTree() {
            return Error(Kind::snapshotHasNoRootTree, "snapshotHasNoRootTree");
        }
        Kind kind() const { return kind_; }
        const std::string& text() const { return text_; }
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
        Kind kind_;
        std::string text_;
    };

    // Restores the snapshot into `into` (made with its missing parents). An empty
    // selection means everything. Throws the repository's error when the record
    // cannot be read, Error::snapshotHasNoRootTree (before anything is created),
    // Error::restoreFolderNotMade when the folder cannot be made, PathSafetyViolation when it
    // cannot be opened, and the repository's or the tree's error when the root tree
    // cannot be read.
    Result restore(const SnapshotID& snapshot, const Repository& from, const std::string& into,
                   const RestoreSelection& selecting);
    // The same, reading through any source of snapshots and blobs.
    Result restore(const SnapshotID& snapshot, RestoreSource& from, const std::string& into,
                   const RestoreSelection& selecting);

    // The sentence for what a restore threw: a refusal's or the restore's own, else the
    // repository's.
    static std::string sentence(const std::exception_ptr& error);
};

}  // namespace tandrel
