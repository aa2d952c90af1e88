#pragma once
// The damage records of a repository, damage/<u>.damage. Each finding is folded as it
// is written: the records standing are read, and one record naming what they named and
// what was found takes their place, so the records stay few however often damage is
// found. Folding removes only the files it read, so a finding another device adds
// meanwhile stays. An opening reads a bounded number of records; whoever is about to
// count on what is stored (the writer lock's claim) reads them all and folds them.

#include "core/util/Date.hpp"
#include "crypto/BlobCipher.hpp"
#include "crypto/RepositoryKeys.hpp"
#include "repository/store/DamageKeptHere.hpp"
#include "repository/store/KnownDamage.hpp"
#include "storage/Destination.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <vector>

namespace tandrel {

class DamageStore {
public:
    struct Loaded {
        KnownDamage damage;
        std::vector<RepoPath> files;  // the records read, for a fold to replace
        // Records kept on this computer because the repository took no writes; used as
        // the written ones are.
        std::vector<DamageKeptHere::Kept> keptHere;
        // Records of the repository a bounded load left unread.
        std::size_t unread = 0;
        // Entries that are no record: told by their name or their size without being
        // read, or read and not opening as one of this repository's. A claim's tidy
        // removes them, so that no later one meets them.
        std::vector<RepoPath> notRecords;
    };

    // Damage found that neither the repository nor this computer could keep: the next
    // opening will not know it. what() is the sentence for the person.
    class NotKept : public std::exception {
    public:
        // `why`: the words that follow "this computer could not keep one either".
        explicit NotKept(const std::string& why);
        const char* what() const noexcept override { return sentence_.c_str(); }

    private:
        std::string sentence_;
    };

    DamageStore(Destination& destination, const RepositoryKeys& keys, const BlobCipher& cipher)
        : destination_(destination), keys_(keys), cipher_(cipher) {}

    // The most blobs one record names: its file stays far below the largest a reader
    // takes (RepositoryFormat::Largest::damage).
    static constexpr std::size_t mostBlobsPerRecord = 50'000;
    // The most bytes a record this program writes takes: each blob's pair of
    // identifiers is 86 characters of Base64 at most, and the record's other fields,
    // the sealing and the signature take far less than the room left. Every writer that
    // names its records by the time (DamageRecord::newID) keeps to mostBlobsPerRecord, so
    // an entry so named that is larger is no record and is not read.
    static constexpr std::int64_t largestWritten =
        static_cast<std::int64_t>(mostBlobsPerRecord) * 86 + (64 << 10);
    // The most records an opening reads, of the repository's and of those kept on this
    // computer each: records are folded as they are written, so more stand only where
    // an earlier version left one per finding, or where files were planted.
    static constexpr std::size_t mostRecordsAtOpening = 16;
    static constexpr std::size_t everyRecord = std::numeric_limits<std::size_t>::max();
    // How many entries that are no record a bounded reading passes over for each record
    // it may read, before it stops: planted entries cost an opening little, and only
    // more of them than that, named newer than every record, hide one until a claim
    // removes them.
    static constexpr std::size_t passedOverPerRecord = 2;

    // Up to `mostFiles` records that read, newest by name first (a name dated far past
    // this computer's clock last), several read at once where the storage answers each
    // read a round trip later. An entry that cannot be a record is never read: its name
    // is no record's, or its size (as the listing states it, or else as asked) is
    // larger than any record so named. Any other entry that is no record (not a file,
    // unreadable, not opening as a record) is passed over (what it named is found again
    // by the next check) and does not count: the next entry is read in its place, up to
    // passedOverPerRecord times `mostFiles` passed over.
    // Throws only when the folder cannot be listed, or the storage cannot answer now.
    Loaded load(std::size_t mostFiles = everyRecord);
    // Records newly found damage, folded with the records standing into one. What the
    // repository does not take is kept on this computer (DamageKeptHere), for the next
    // opening that can write; NotKept when it cannot be kept there either.
    void add(const std::vector<DamagedBlob>& blobs, Date now);
    // Writes the records kept on this computer into the repository, each forgotten here
    // once written; one the repository does not take stays. Throws nothing.
    void writeKeptHere(const Loaded& loaded) noexcept;
    // Writes the records of `now` (none when it is empty; kept here what the repository
    // does not take), then removes `replacing` and forgets `keptHere`: a removal that
    // fails leaves a record whose damage the new one names as well. NotKept when the
    // record can be kept nowhere; nothing is removed then.
    void fold(const KnownDamage& now, const std::vector<RepoPath>& replacing, Date at,
              const std::vector<DamageKeptHere::Kept>& keptHere = {});
    // Folds what `loaded` read into one record when it read more than one, and removes
    // the entries it found to be no record, so that the next opening reads one. Throws
    // nothing: the records stay as they were.
    void tidy(const Loaded& loaded, Date at) noexcept;

private:
    // An entry whose name and listed size let it be a record, and the most bytes a
    // record of that name holds.
    struct Candidate {
        RepoPath path;
        std::int64_t largest;
    };
    // Reads `records` into `loaded`, as load does.
    void readRecords(const std::vector<Candidate>& records, Loaded& loaded);
    // Whether the destination says the file is larger than `largest`.
    bool tooLarge(const RepoPath& path, std::int64_t largest) noexcept;
    // Removes each file it can, several at once where removals wait a round trip.
    void removeAll(const std::vector<RepoPath>& paths) noexcept;
    // Writes the records, as many as the blobs' count asks, keeping here each one the
    // repository does not take; NotKept when one can be kept nowhere.
    void write(const std::vector<DamagedBlob>& blobs, Date now);

    Destination& destination_;
    const RepositoryKeys& keys_;
    const BlobCipher& cipher_;
};

}  // namespace tandrel
