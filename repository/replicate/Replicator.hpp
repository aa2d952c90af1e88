#pragma once
// Copies of the repository in other places: bringing a copy up to date, repairing
// the primary's damaged packs from a copy, and telling how a copy stands. A fresh
// Replicator is made for each operation; it keeps nothing between calls, and its
// calls are serialised.

#include "core/model/Identifiers.hpp"
#include "crypto/RepositoryKeys.hpp"
#include "repository/format/ReplicaStateRecord.hpp"
#include "repository/replicate/DestinationStatus.hpp"
#include "repository/verify/Verification.hpp"
#include "storage/Destination.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tandrel {

class Repository;

class Replicator {
public:
    // The location already holds a different repository, or a newer state of this one
    // than the primary (the primary was put back to an older state of itself), or
    // another writer of this computer is writing to it now: nothing was written to it.
    // Or the run was asked to stop: the packs it checked stay, and nothing else was
    // written.
    class Error : public std::exception {
    public:
        enum class Kind { foreignRepository, primaryOlder, copyInUse, notExcluded, stopped };

        static Error foreignRepository(const RepositoryID& expected, const RepositoryID& found);
        static Error primaryOlder(const RepositoryID& repository);
        static Error copyInUse(const RepositoryID& repository);
        // No writer of this computer can be kept out, as no folder of the account's
        // alone can be used: `why` says what is wrong with each and how to put it right.
        static Error notExcluded(const RepositoryID& repository, const std::string& why);
        static Error stopped(const RepositoryID& repository);

        Kind kind() const { return kind_; }
        const RepositoryID& expected() const { return expected_; }
        const RepositoryID& found() const { return found_; }

        // The sentence the user reads.
        const char* what() const noexcept override;

        friend bool operator==(const Error& left, const Error& right) {
            return left.kind_ == right.kind_ && left.expected_ == right.expected_ &&
                   left.found_ == right.found_;
        }

    private:
        Error(Kind kind, const RepositoryID& expected, const RepositoryID& found);

        Kind kind_;
        RepositoryID expected_;
        RepositoryID found_;
        std::string sentence_;
    };

    // Which packs a repair wrote into the primary and which it refused, each in the
    // order asked.
    struct RepairResult {
        std::vector<PackID> repaired;
        std::vector<PackID> refused;
        friend bool operator==(const RepairResult&, const RepairResult&) = default;
    };

    Replicator() = default;

    // Replaces each named pack of the primary (`into`) with the copy's pack of the same
    // name from `from`, after checking it. A pack the copy lacks, cannot give or gives
    // damaged is refused and the next one tried; a failed write into the primary is
    // thrown, and the packs repaired before it stay repaired.
    RepairResult repair(const std::vector<PackID>& packs, Destination& from, Destination& into,
                        const RepositoryKeys& keys);

    // What bringing backups back from a copy did.
    struct BroughtBack {
        std::int64_t snapshots = 0;  // backups only the copy named, named by the primary now
        std::int64_t records = 0;    // snapshot records written into the primary
        std::int64_t packs = 0;      // packs they needed, checked and written
        friend bool operator==(const BroughtBack&, const BroughtBack&) = default;
    };

    // Brings into the primary `into`, from the copy at `from`, every backup the copy's
    // head names that the primary's does not, and every snapshot record the primary's
    // head names that does not read there: the records, the packs they reach that the
    // primary does not list (each checked first) and an index file naming those, then a
    // head naming the primary's backups and the copy's in the order they were made,
    // its counter past both heads'. Holds the primary's writer lock meanwhile
    // (WritingRefused while another device writes). Throws Error::foreignRepository for
    // another backup's copy, and the first failure of either side.
    BroughtBack bringBack(Repository& into, std::shared_ptr<Destination> from,
                          std::string_view deviceName, Date now);
    // By the person's choice, the backups only the copy at `copy` names are let go: a
    // removal record on the primary names them, then the primary's head is written again
    // with a counter past the copy's, so that the next update brings the copy in step.
    // Returns how many were let go; throws as bringBack does.
    std::int64_t letGo(Repository& primary, Destination& copy, std::string_view deviceName,
                       Date now);

    // Brings `to` up to date with the primary repository `from`: configuration, keys,
    // packs (each checked once written), index files, snapshot records, holds and the
    // retention setting, then the primary's head when every pack arrived intact, the
    // copy's state record and its read-me. The packs to copy follow from the primary's
    // own index and what the copy lists and has recorded as checked; a listed pack not
    // recorded is read and checked once. Deletes nothing on `to` but the key files the
    // primary no longer has, so a removed key opens no copy either. Throws
    // Error::foreignRepository, before writing anything, when `to` holds another
    // repository, Error::primaryOlder, before writing anything, when the primary's head
    // is older than the copy's or lacks backups the copy holds that no removal of the
    // primary named, Error::copyInUse, before writing anything, while another writer of
    // this computer writes to `to` (see CopyWriting), Error::stopped once `stop` asks it
    // to end before the next pack (the packs checked so far are recorded), and the first
    // failure of either side otherwise.
    ReplicationReport replicate(Repository& from, Destination& to, const RepositoryKeys& keys,
                                std::stop_token stop = {});

    // Only the key files of `to` made those of the primary `from` (added and removed),
    // for a copy that is otherwise up to date; the number removed. Throws, before
    // writing anything, Error::foreignRepository for a copy of another repository and
    // Error::primaryOlder as replicate does (a primary that went back would otherwise
    // remove the copy's newer keys), Error::copyInUse as replicate does, and the first
    // failure of either side.
    std::int64_t updateKeys(Repository& from, Destination& to);
    // How `location` stands against the primary. Never fails: an unavailable location
    // is notReachable, anything unreadable is unreadable with the user's sentence.
    DestinationStatus inspect(Destination& location, Repository& against,
                              const RepositoryKeys& keys);

    // Verifies the copy at `location` deeply, reading every pack its index names, and
    // makes the copy's record of checked packs name exactly the packs found intact, so
    // that the next update copies every damaged or missing one again. Throws
    // Error::copyInUse, before reading, while another writer of this computer writes to
    // the copy (an update's older record would otherwise replace this one), and what
    // opening the copy, verifying it or writing the record throws.
    Verification::Report verifyCopy(std::shared_ptr<Destination> location,
                                    const RepositoryKeys& keys, Date now);

    // SHA-256 over the 32 bytes of each pack identifier in ascending byte order, with
    // nothing in between: the same set always gives the same 32 bytes.
    static std::vector<std::uint8_t> digest(const std::unordered_set<PackID>& of);

private:
    std::mutex mutex_;
};

std::ostream& operator<<(std::ostream& stream, const Replicator::Error& error);

}  // namespace tandrel
