#pragma once
// Looking inside the open backup without restoring anything: one folder of one backup,
// a preview of one file, what changed between two backups, and files that were deleted
// at some point, found by searching every backup for a name.
//
// Lives on the model's thread and belongs to the model, whose open repository, errands
// and gate it uses: every read runs as one of the model's errands (the search in a
// cancellable work of its own), and its result comes back through the model's gate,
// taken only while it still answers the latest question.

#include "app/model/central/CancellableWork.hpp"
#include "app/model/central/Errands.hpp"
#include "app/model/central/GuiGate.hpp"
#include "app/model/central/ModelRecords.hpp"
#include "app/model/central/TrackedField.hpp"
#include "core/model/DeletedFileSearch.hpp"
#include "core/model/Identifiers.hpp"
#include "core/model/SnapshotComparison.hpp"
#include "repository/browse/SnapshotBrowser.hpp"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {
class Repository;
}

namespace tandrel::model {

class Looking final : public QObject {
    Q_OBJECT
public:
    struct ComparingPair {
        SnapshotID older;
        SnapshotID newer;
        friend bool operator==(const ComparingPair&, const ComparingPair&) = default;
    };

    // `repository` is the model's open repository (empty while none is open); it, the
    // errands and the gate must outlive this object.
    Looking(const std::shared_ptr<Repository>& repository, Errands& errands, GuiGate& gate,
            QObject* parent = nullptr);

    TANDREL_TRACKED(std::vector<std::string>, browsing, setBrowsing, {})
    TANDREL_TRACKED(std::vector<SnapshotBrowser::Item>, browseItems, setBrowseItems, {})
    TANDREL_TRACKED(std::optional<SnapshotID>, browsingSnapshot, setBrowsingSnapshot, std::nullopt)
    TANDREL_TRACKED(std::vector<SnapshotComparison::Change>, comparison, setComparison, {})
    TANDREL_TRACKED(std::optional<std::string>, comparisonSummary, setComparisonSummary,
                    std::nullopt)
    TANDREL_TRACKED(std::optional<ComparingPair>, comparingPair, setComparingPair, std::nullopt)
    TANDREL_TRACKED(std::vector<DeletedFileSearch::Match>, searchResults, setSearchResults, {})
    TANDREL_TRACKED(bool, isSearching, setIsSearching, false)
    TANDREL_TRACKED(std::int64_t, searchedBackups, setSearchedBackups, 0)
    TANDREL_TRACKED(std::int64_t, totalBackups, setTotalBackups, 0)
    TANDREL_TRACKED(std::optional<Look>, look, setLook, std::nullopt)

public:
    void browse(const std::vector<std::string>& path, const SnapshotID& snapshot);
    void look(const SnapshotBrowser::Item& item);
    // Lists both backups and holds what changed; `finished`, when given, runs on this
    // thread once the comparison has landed (or at once without an open backup).
    void compare(const SnapshotID& older, const SnapshotID& newer,
                 std::function<void()> finished = {});
    // Searches every backup, newest first, for deleted files; replaces a running
    // search. stopSearching ends it before the next backup, keeping what was found.
    void search(const std::string& query);
    void stopSearching();
    // Waits for a running search to end; the model calls it on its way out, once its
    // gate is closed and while everything the search touches is whole. No search
    // starts afterwards.
    void endSearching();

Q_SIGNALS:
    void browsingChanged();
    void browseItemsChanged();
    void browsingSnapshotChanged();
    void comparisonChanged();
    void comparisonSummaryChanged();
    void comparingPairChanged();
    void searchResultsChanged();
    void isSearchingChanged();
    void searchedBackupsChanged();
    void totalBackupsChanged();
    void lookChanged();

private:
    const std::shared_ptr<Repository>& repository_;
    Errands& errands_;
    GuiGate& gate_;
    std::unique_ptr<CancellableWork> searching_;
    std::uint64_t searchGeneration_ = 0;  // the search whose results are shown
};

}  // namespace tandrel::model
