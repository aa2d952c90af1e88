/*
 * Builds the values that say how a copy stands against the primary, and prints them. Each factory
 * fixes the kind through the private constructor and then fills only the fields that kind uses;
 * the rest keep the header's defaults of zero, false, empty text or no value. Because equality
 * compares every field, those defaults let two results of the same kind match whenever their
 * payloads do. Readers must look at the kind first, since several kinds share a field.
 */
#include "repository/replicate/DestinationStatus.hpp"

namespace tandrel {

DestinationStatus DestinationStatus::foreign(const RepositoryID& found) {
    DestinationStatus status(Kind::foreign);
    status.found_ = found;
    return status;
}

DestinationStatus DestinationStatus::current(std::int64_t snapshots,
                                             std::optional<Date> lastSnapshotAt) {
    DestinationStatus status(Kind::current);
    // Here the count is the copy's whole list, while behind counts what the copy lacks and ahead
    // what the primary lacks.
    status.snapshots_ = snapshots;
    status.lastSnapshotAt_ = lastSnapshotAt;
    return status;
}

DestinationStatus DestinationStatus::behind(std::int64_t snapshots, std::int64_t bytesPending,
                                            std::optional<Date> lastSnapshotAt) {
    DestinationStatus status(Kind::behind);
    status.snapshots_ = snapshots;
    status.bytesPending_ = bytesPending;
    status.lastSnapshotAt_ = lastSnapshotAt;
    return status;
}

DestinationStatus DestinationStatus::outOfStep(std::int64_t snapshots, std::int64_t bytesPending,
                                               std::optional<Date> lastSnapshotAt,
                                               std::int64_t letGo, bool keysDiffer) {
    // There is no separate kind for this: the result is a behind status with two more fields. With
    // 0 snapshots lacking and letGo 2 it still reports behind, and with letGo 0 and keysDiffer
    // false it equals a plain behind.
    DestinationStatus status = behind(snapshots, bytesPending, lastSnapshotAt);
    status.letGo_ = letGo;
    status.keysDiffer_ = keysDiffer;
    return status;
}

DestinationStatus DestinationStatus::ahead(std::int64_t snapshots) {
    DestinationStatus status(Kind::ahead);
    status.snapshots_ = snapshots;
    return status;
}

DestinationStatus DestinationStatus::notReachable(std::string reason) {
    DestinationStatus status(Kind::notReachable);
    // Shares its field with unreadable, so only the kind tells the two texts apart.
    status.text_ = std::move(reason);
    return status;
}

DestinationStatus DestinationStatus::unreadable(std::string sentence) {
    DestinationStatus status(Kind::unreadable);
    status.text_ = std::move(sentence);
    return status;
}

DestinationStatus DestinationStatus::empty() {
    return DestinationStatus(Kind::empty);
}

std::ostream& operator<<(std::ostream& stream, const DestinationStatus& status) {
    auto date = [](const std::optional<Date>& at) {
        return at ? std::to_string(at->timeIntervalSinceReferenceDate) : std::string("nil");
    };
    switch (status.kind()) {
        case DestinationStatus::Kind::foreign:
            // The identifier is optional for every kind, so it is tested before it is
            // dereferenced.
            return stream << "foreign(found: " << (status.found() ? status.found()->hex() : "")
                          << ")";
        case DestinationStatus::Kind::current:
            return stream << "current(snapshots: " << status.snapshots()
                          << ", lastSnapshotAt: " << date(status.lastSnapshotAt()) << ")";
        case DestinationStatus::Kind::behind:
            // The flag prints as 1 or 0 unless the stream has boolalpha set.
            return stream << "behind(snapshots: " << status.snapshots()
                          << ", bytesPending: " << status.bytesPending()
                          << ", lastSnapshotAt: " << date(status.lastSnapshotAt())
                          << ", letGo: " << status.letGo()
                          << ", keysDiffer: " << status.keysDiffer() << ")";
        case DestinationStatus::Kind::ahead:
            return stream << "ahead(snapshots: " << status.snapshots() << ")";
        case DestinationStatus::Kind::notReachable:
            return stream << "notReachable(" << status.text() << ")";
        case DestinationStatus::Kind::unreadable:
            return stream << "unreadable(" << status.text() << ")";
        case DestinationStatus::Kind::empty:
            return stream << "empty";
    }
    // Reached only by a kind outside the enumerators, as each case above returns; nothing is
    // printed then.
    return stream;
}

}  // namespace tandrel
