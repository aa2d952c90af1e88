#pragma once
// How a copy location stands against the primary repository, as the list of copies
// shows it: current, behind (and by how much), ahead, another repository's, empty,
// out of reach or unreadable.

#include "core/model/Identifiers.hpp"
#include "core/util/Date.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace tandrel {

class DestinationStatus {
public:
    enum class Kind { foreign, current, behind, ahead, notReachable, unreadable, empty };

    // The location holds the repository with this other identifier.
    static DestinationStatus foreign(const RepositoryID& found);
    // The location's head lists exactly the primary's snapshots.
    static DestinationStatus current(std::int64_t snapshots, std::optional<Date> lastSnapshotAt);
    // The primary has `snapshots` the location lacks, and `bytesPending` of packs to copy.
    static DestinationStatus behind(std::int64_t snapshots, std::int64_t bytesPending,
                                    std::optional<Date> lastSnapshotAt);
    // Not in step, and the next update brings it in step with nobody to decide: besides
    // `snapshots` it lacks, its head still names `letGo` backups the primary let go, or
    // its key files are not the primary's (`keysDiffer`).
    static DestinationStatus outOfStep(std::int64_t snapshots, std::int64_t bytesPending,
                                       std::optional<Date> lastSnapshotAt, std::int64_t letGo,
                                       bool keysDiffer);
    // The primary went back to an older state of itself: the location's head is newer
    // than the primary's, or lists `snapshots` the primary lacks that no removal of the
    // primary named. Nothing is written there until the person decides.
    static DestinationStatus ahead(std::int64_t snapshots);
    // The location is unavailable; the text is "not connected" in the user's language.
    static DestinationStatus notReachable(std::string reason);
    // Something there cannot be read or understood; the text is a full sentence.
    static DestinationStatus unreadable(std::string sentence);
    static DestinationStatus empty();

    Kind kind() const { return kind_; }
    // Payloads; each is meaningful only for its cases.
    const std::optional<RepositoryID>& found() const { return found_; }  // foreign
    std::int64_t snapshots() const { return snapshots_; }                // current, behind, ahead
    std::int64_t bytesPending() const { return bytesPending_; }          // behind
    const std::optional<Date>& lastSnapshotAt() const {
        return lastSnapshotAt_;
    }                                                  // current, behind
    const std::string& text() const { return text_; }  // notReachable, unreadable
    std::int64_t letGo() const { return letGo_; }      // behind
    bool keysDiffer() const { return keysDiffer_; }    // behind

    // False only for current: an empty, ahead or behind copy wants the user too.
    bool needsAttention() const { return kind_ != Kind::current; }

    friend bool operator==(const DestinationStatus&, const DestinationStatus&) = default;

private:
    explicit DestinationStatus(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::optional<RepositoryID> found_;
    std::int64_t snapshots_ = 0;
    std::int64_t bytesPending_ = 0;
    std::optional<Date> lastSnapshotAt_;
    std::string text_;
    std::int64_t letGo_ = 0;
    bool keysDiffer_ = false;
};

std::ostream& operator<<(std::ostream& stream, const DestinationStatus& status);

}  // namespace tandrel
