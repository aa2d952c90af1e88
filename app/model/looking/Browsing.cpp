// Looking inside the backups without restoring anything: one folder of one backup, a
// preview of one file, what changed between two backups, and files that were deleted
// at some point, found by searching every backup for a name. Every read is bounded and
// runs off the model's thread; a result is taken only while it still answers the
// latest question.

#include "app/model/looking/Looking.hpp"

#include "core/wording/LocalizedText.hpp"
#include "repository/Repository.hpp"

namespace tandrel::model {
namespace {

// Passed to each of the two listings in compare(), where a listing that is not complete adds a
// warning to the summary.
constexpr std::int64_t listedFilesLimit = 200'000;
constexpr std::int64_t hitsPerBackup = 500;

}  // namespace

// repository_ is a reference to the owner's pointer, so it changes when the owner's does. That is
// why the methods copy it first: the copy keeps the repository alive during the read and shows
// afterwards whether it is still the open one.
Looking::Looking(const std::shared_ptr<Repository>& repository, Errands& errands, GuiGate& gate,
                 QObject* parent)
    : QObject(parent),
      repository_(repository),
      errands_(errands),
      gate_(gate),
      searching_(std::make_unique<CancellableWork>()) {}

void Looking::browse(const std::vector<std::string>& path, const SnapshotID& snapshot) {
    const auto repository = repository_;
    if (!repository) return;
    // The question is recorded before the read starts, since the result is matched against it:
    // open folder A, then B, and A's late items find browsing_ naming B and are dropped.
    setBrowsingSnapshot(snapshot);
    setBrowsing(path);
    errands_.run([this, repository, path, snapshot] {
        std::vector<SnapshotBrowser::Item> items;
        try {
            items = SnapshotBrowser(*repository).contents(path, snapshot);
        } catch (const std::exception&) {
            items.clear();  // an unreadable folder shows as empty, without a message
        }
        gate_.call([&] {
            if (repository_ == repository && browsing_ == path && browsingSnapshot_ == snapshot)
                setBrowseItems(std::move(items));
        });
    });
}

// Needs a browse() first, because the item is read from the backup being browsed at that moment.
void Looking::look(const SnapshotBrowser::Item& item) {
    const auto repository = repository_;
    if (item.isDirectory || !repository || !browsingSnapshot_) return;
    const auto kind = FilePreview::kind(item.name, item.size);
    // A kind that has a sentence is answered at once, without reading the file.
    if (auto instead = FilePreview::sentence(kind, item.name, item.size)) {
        setLook(Look{item.name, kind, {}, std::move(instead)});
        return;
    }
    // Copied now, because browsingSnapshot_ may name another backup by the time the errand runs.
    const SnapshotID snapshot = *browsingSnapshot_;
    errands_.run([this, repository, item, kind, snapshot] {
        std::vector<std::uint8_t> bytes;
        try {
            bytes = SnapshotBrowser(*repository).read(item.path, snapshot, Look::readLimit);
        } catch (const std::exception&) {
            bytes.clear();  // an unreadable file is shown without content
        }
        gate_.call([&] {
            if (repository_ == repository) setLook(Look{item.name, kind, std::move(bytes), {}});
        });
    });
}

void Looking::compare(const SnapshotID& older, const SnapshotID& newer,
                      std::function<void()> finished) {
    const auto repository = repository_;
    if (!repository) {
        if (finished) finished();
        return;
    }
    const ComparingPair pair{older, newer};
    setComparingPair(pair);
    errands_.run([this, repository, pair, finished = std::move(finished)] {
        std::optional<std::vector<SnapshotComparison::Change>> changes;
        std::string sentence;
        try {
            const SnapshotBrowser browser(*repository);
            const auto before = browser.listing(pair.older, listedFilesLimit);
            const auto after = browser.listing(pair.newer, listedFilesLimit);
            changes = SnapshotComparison::changes(before.files, after.files, {});
            sentence = SnapshotComparison::summary(*changes);
            if (!before.complete || !after.complete) {
                sentence += localized(
                    " These backups are large enough that this list is only part of what "
                    "changed.");
            }
        } catch (const std::exception&) {
            sentence = localized("Those backups could not be read.");
        }
        gate_.call([&] {
            // After a failure changes is empty, so the list is cleared and the sentence alone
            // explains why.
            if (repository_ == repository && comparingPair_ == pair) {
                // Changes of an earlier pair never stand under this one.
                setComparison(changes ? std::move(*changes)
                                      : std::vector<SnapshotComparison::Change>());
                setComparisonSummary(sentence);
            }
            // Runs for a dropped result too, so a caller waiting on it is not left hanging when
            // the pair has changed.
            if (finished) finished();
        });
    });
}

void Looking::stopSearching() {
    // The generation stays as it is, so the stopped search still counts as current and lowers
    // isSearching itself.
    searching_->cancel();
}

void Looking::endSearching() {
    // Leaves searching_ null, and search() and stopSearching() both dereference it, so neither may
    // be called after this.
    searching_.reset();
}

void Looking::search(const std::string& query) {
    const auto repository = repository_;
    // Each call takes a new number, even for an empty query, which mutes whatever an earlier
    // search still reports. If search 4 is running when search 5 starts, 4 finds searchGeneration_
    // at 5 and changes nothing.
    const std::uint64_t generation = ++searchGeneration_;
    const bool wasSearching = searching_->hasTask();
    searching_->cancel();
    if (!repository || query.empty()) {
        setSearchResults({});
        setSearchedBackups(0);
        setTotalBackups(0);
        // The replaced search no longer reports, so it cannot end its own flag.
        if (wasSearching) setIsSearching(false);
        return;
    }
    setIsSearching(true);
    searching_->start(CancellableWork::Priority::utility, [this, repository, query,
                                                           generation](std::stop_token stop) {
        // Called only inside gate_.call, so the generation is not read on the search's own thread
        // while search() raises it.
        const auto current = [&] { return searchGeneration_ == generation; };
        try {
            const std::vector<SnapshotID> ids = repository->snapshotIDs();
            gate_.call([&] {
                if (!current()) return;
                setTotalBackups(static_cast<std::int64_t>(ids.size()));
                setSearchedBackups(0);
                setSearchResults({});
            });
            std::vector<DeletedFileSearch::Finding> findings;  // newest first
            const SnapshotBrowser browser(*repository);
            // Walks ids from the back while findings grows at the front, so both keep the same
            // order: for ids a, b, c it reads c first, and findings ends as a, b, c.
            for (auto id = ids.rbegin(); id != ids.rend() && !stop.stop_requested(); ++id) {
                DeletedFileSearch::Finding finding{*id, {}};
                try {
                    finding.hits = browser.search(query, *id, hitsPerBackup);
                } catch (const std::exception&) {
                    // An unreadable backup counts as one without hits.
                }
                findings.insert(findings.begin(), std::move(finding));
                // Collated again from everything found so far, so each backup read refreshes the
                // visible results.
                auto collated = DeletedFileSearch::collate(findings);
                gate_.call([&] {
                    if (!current()) return;
                    setSearchedBackups(searchedBackups_ + 1);
                    setSearchResults(std::move(collated));
                });
            }
            gate_.call([&] {
                if (current()) setIsSearching(false);
            });
        } catch (const ModelGone&) {
        } catch (const std::exception&) {
            // Reached for instance when snapshotIDs() throws: without this the current search
            // would stay marked as running.
            gate_.call([&] {
                if (current()) setIsSearching(false);
            });
        }
    });
}

}  // namespace tandrel::model
