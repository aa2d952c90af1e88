#pragma once
// Pruning in two phases with a week between them: mark records what no retained
// snapshot needs, and only a later sweep deletes it, after checking the repository
// still agrees with the mark. A fresh Pruner serves one call and keeps nothing.

#include "core/Date.hpp"
#include "core/Identifiers.hpp"
#include "core/JSONCoding.hpp"
#include "platform/uuid/UUID.hpp"

#include <cstdint>
#include <exception>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

namespace tandrel {

class Pruner {
public:
    using Bytes = std::vector<std::uint8_t>;

    // One planned prune, stored signed in gc/<runID>.mark. Lists have no set order.
    struct Mark {
        std::int64_t v = 2;  // never compared on reading
        UUID runID{UUID::Bytes{}};
        Date markedAt;
        std::vector<Bytes> candidates;  // 32-byte pack identifiers
        Bytes reachableDigest;          // digest(of:) of what the retained snapshots reach
        std::vector<UUID> retainedSnapshots;
        std::vector<UUID> prunableSnapshots;

        // Every key is written, empty lists too.
        JSON encode(const JSONEncoding& encoding) const;
        // Needs all seven keys; ignores others.
        static Mark decode(const JSONDecoding& decoding);
        friend bool operator==(const Mark&, const Mark&) = default;
    };

    // What a mark found.
    struct MarkReport {
        UUID runID{UUID::Bytes{}};
        std::int64_t candidatePacks = 0;
        std::int64_t candidateBytes = 0;  // sizes the destination gave; an unknown size counts 0
        std::int64_t retainedSnapshots = 0;
        std::int64_t prunableSnapshots = 0;
        Date sweepAllowedFrom;  // markedAt plus the cooling period of a week
        friend bool operator==(const MarkReport&, const MarkReport&) = default;
    };

    // What a sweep did.
    struct SweepReport {
        std::int64_t packsDeleted = 0;
        // Every pack chosen for removal, those the storage kept included.
        std::int64_t bytesReclaimed = 0;
        std::int64_t snapshotsDeleted = 0;
        std::int64_t packsSpared = 0;  // candidates a snapshot still needs
        std::int64_t packsHeld = 0;    // removals the storage's retention period refused
        friend bool operator==(const SweepReport&, const SweepReport&) = default;
    };

    // Why pruning stopped. Only protectionRecordDamaged has a sentence of its own;
    // the application words the others.
    class Error : public std::exception {
    public:
        enum class Kind {
            stillCooling,  // until
            noMark,
            reachableSetChanged,      // the retained snapshots reach other blobs than at the mark
            markUnreadable,           // a record or tree the reachable set needs does not read
            protectionRecordDamaged,  // a hold file does not read, so what it protects is unknown
        };

        static Error stillCooling(Date until);
        static Error noMark();
        static Error reachableSetChanged();
        static Error markUnreadable();
        static Error protectionRecordDamaged();

        Kind kind() const { return kind_; }
        Date until() const { return until_; }  // stillCooling

        // protectionRecordDamaged: the user's sentence; otherwise the case, for logs.
        const std::string& description() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }

        friend bool operator==(const Error& left, const Error& right) {
            return left.kind_ == right.kind_ && left.until_ == right.until_;
        }

    private:
        Error(Kind kind, Date until);

        Kind kind_;
        Date until_;
        std::string description_;
    };

    // SHA-256 over the 32 bytes of each identifier in ascending byte order, with
    // nothing in between: the same set always gives the same 32 bytes.
    static Bytes digest(const std::unordered_set<BlobID>& of);
};

std::ostream& operator<<(std::ostream& stream, const Pruner::Error& error);

}  // namespace tandrel
