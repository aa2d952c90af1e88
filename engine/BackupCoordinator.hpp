#pragma once
// One backup run: walks the source roots, turns every item into a tree entry, takes
// over the content of unchanged files from the parent snapshot, stores the content
// of new and changed ones, builds the trees directory by directory, checks for a
// source that suddenly looks empty and for mass changes (placing a hold when it
// finds them) and commits exactly one snapshot. A run that throws commits nothing;
// a stopped run still commits what it saw, flagged partial.
//
// A coordinator keeps nothing from one run to the next. Calls block; run them on a
// worker thread.

#include "core/model/BackupProgressReport.hpp"
#include "core/model/Exclusions.hpp"
#include "core/model/PhoneBackupInProgress.hpp"
#include "core/model/Snapshot.hpp"
#include "core/policy/AnomalyDetection.hpp"
#include "core/policy/EmptyBackupCheck.hpp"
#include "core/policy/UnreadableFiles.hpp"
#include "core/util/Clock.hpp"
#include "engine/BackupRepository.hpp"
#include "engine/ReconciliationPolicy.hpp"
#include "engine/fs/FileMetadata.hpp"
#include "repository/format/TreeObject.hpp"
#include "repository/store/Chunker.hpp"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

class BackupCoordinator {
public:
    // One source root. Paths and labels are raw bytes.
    struct Root {
        std::string path;  // as the user knows it; recorded and matched by the exclusions
        std::optional<std::string>
            label;  // present: the root's items go below a top-level folder of this name
        SnapshotSource::Kind kind = SnapshotSource::Kind::folder;
        std::optional<std::string>
            readFrom;  // where the bytes are read, e.g. a mounted local snapshot

        Root(std::string path, std::optional<std::string> label, SnapshotSource::Kind kind,
             std::optional<std::string> readFrom = std::nullopt)
            : path(std::move(path)),
              label(std::move(label)),
              kind(kind),
              readFrom(std::move(readFrom)) {}
    };

    struct Result {
        SnapshotID snapshotID;
        SnapshotStats stats;  // as committed, with the duration measured again after the commit
        std::set<SnapshotFlag> flags;
        std::optional<ReconciliationPolicy::Reason> reconciledBecause;
        std::vector<AnomalySignal> anomalySignals;
        std::optional<AnomalyDetection::Observation> anomalyObservation;
        std::vector<std::string> unstablePaths;  // names of at most 50 files that kept changing
        std::vector<std::string> leftOut;  // sentences for the first five files over the size limit
        std::int64_t leftOutCount = 0;
        // The first items that could not be read (as many as UnreadableFiles names),
        // by the path the person knows; stats.unreadableFiles counts them all.
        std::vector<UnreadableFiles::Item> unreadable;
        // The sentence naming them; nothing when every item was read.
        std::optional<std::string> unreadableSentence() const {
            return UnreadableFiles::sentence(unreadable, stats.unreadableFiles);
        }
    };

    // Failures that end a run. No sentence of its own: the application words it. A file
    // that cannot be read never ends one: it is left out as unreadable.
    class Error : public std::exception {
    public:
        enum class Kind {
            sourceUnreadable,
            sourceLooksEmpty,
            noSources,
            duplicateSourceLabels,
            // A file's stored content is not every byte its entry gives it: a fault of
            // the run, which commits nothing rather than a file restored as other bytes.
            contentNotCovered,
        };

        static Error sourceUnreadable(std::string message) {
            return Error(Kind::sourceUnreadable, std::move(message));
        }
        static Error sourceLooksEmpty(EmptyBackupCheck::Verdict verdict);
        static Error noSources() { return Error(Kind::noSources, "no sources"); }
        static Error duplicateSourceLabels() {
            return Error(Kind::duplicateSourceLabels, "duplicate source labels");
        }
        // `path`: the file as the person knows it; `stored` and `recorded`: the bytes its
        // content holds and those its size less its holes call for. Its text is a
        // sentence a person can read.
        static Error contentNotCovered(const std::string& path, std::uint64_t stored,
                                       std::uint64_t recorded);

        Kind kind() const { return kind_; }
        // sourceUnreadable's system message; contentNotCovered's path.
        const std::string& message() const { return message_; }
        // sourceLooksEmpty's verdict.
        const std::optional<EmptyBackupCheck::Verdict>& verdict() const { return verdict_; }
        const char* what() const noexcept override { return description_.c_str(); }

        friend bool operator==(const Error& a, const Error& b) {
            return a.kind_ == b.kind_ && a.message_ == b.message_ && a.verdict_ == b.verdict_;
        }

    private:
        Error(Kind kind, std::string message);
        Kind kind_;
        std::string message_;
        std::optional<EmptyBackupCheck::Verdict> verdict_;
        std::string description_;
    };

    using Progress = std::function<void(const BackupProgressReport&)>;

    // Chunk sizes of every run: 512 KiB, 1 MiB, 4 MiB, normalization 2.
    static constexpr std::int64_t chunkMinSize = 524288;
    static constexpr std::int64_t chunkAvgSize = 1048576;
    static constexpr std::int64_t chunkMaxSize = 4194304;
    static constexpr int chunkNormalization = 2;
    // Reading: a slice's buffer has room for the bytes left uncut at the end of the last
    // one (less than a maximum chunk) and at least 2 MiB read behind them. Each reader
    // and each batch on its way into a pack holds one such buffer, so its size is most
    // of what reading costs in memory.
    static constexpr std::size_t readSlice = 2097152;
    static constexpr std::size_t keepInHand = 4194304;
    static constexpr std::size_t sliceRoom = keepInHand + readSlice;
    // A file is read at most this many times before it counts as unstable.
    static constexpr int maximumReads = 4;
    static constexpr std::size_t unstableNamesKept = 50;
    static constexpr std::size_t leftOutSentencesKept = 5;

    explicit BackupCoordinator(ReconciliationPolicy reconciliation,
                               const Clock& clock = Clock::system());

    // How file content is read: as SpreadReading::readAt, the count read or -1 with
    // errno. Tests hand in one that fails part way, as a failing disk does.
    using ReadAt =
        std::function<ssize_t(int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset)>;
    void readThrough(ReadAt readAt) { readAt_ = std::move(readAt); }

    // One run over `sources`, in order, into a repository whose writer lock the caller
    // holds. `parent` absent: the repository's newest snapshot. Every item the
    // exclusions keep is offered to `phoneBackupInProgress`, made for this run. `home`
    // is the user's home folder, for the exclusion rules. Requesting `stop` ends the
    // walk early and commits a partial snapshot.
    Result run(const std::vector<Root>& sources, BackupRepository& into,
               const std::string& deviceName, const std::optional<SnapshotID>& parent,
               const Exclusions& exclusions, PhoneBackupInProgress& phoneBackupInProgress,
               const Progress& progress, bool acceptEmptySource, std::stop_token stop = {},
               std::optional<std::string> home = std::nullopt);
    // One unlabelled root with the built-in exclusions, skipping phone backups being
    // written under the user's home folder, and nothing else.
    Result run(const std::string& sourceRoot, SnapshotSource::Kind sourceKind,
               BackupRepository& into, const std::string& deviceName,
               const std::optional<SnapshotID>& parent);

    // What the earlier snapshots say about full checks; never throws.
    static ReconciliationPolicy::History history(BackupRepository& in,
                                                 const std::optional<SnapshotID>& parent);
    // A tree entry carrying the metadata as captured; content, link target, group and
    // child tree are left for the caller.
    static TreeObject::Entry entry(const FileMetadata& from, const std::string& name,
                                   TreeObject::EntryType type);

    const Chunker& chunker() const { return chunker_; }
    const ReconciliationPolicy& reconciliation() const { return reconciliation_; }

    // What storing a file's chunks cost, final once the repository's hand-overs are
    // finished.
    struct StoringCost;
    struct StoredContent {
        std::vector<BlobID> contentBlobs;
        bool unstable = false;
        std::shared_ptr<const StoringCost> cost;  // of the read whose chunks are used
        // The error number that kept the file from being read whole; its chunks are
        // then none.
        std::optional<int> unreadable;
        // No longer at its name when read (removed or moved meanwhile): nothing was read.
        bool gone = false;
        // The metadata of what was read where it is not the file as scanned (another
        // file saved at its name, or the same one changed since): the entry's own.
        std::optional<FileMetadata> metadata;
        // How many bytes the content blobs hold.
        std::uint64_t bytes = 0;
        std::uint64_t bytesNew() const;
        std::uint64_t bytesDeduplicated() const;
    };

    // Reads a regular file's data regions and hands their chunks to the repository,
    // reading again while it changes. The file is read through its folder, opened by
    // path now; another file found at its name is read with its own metadata. A file
    // that cannot be opened or read whole comes back `unreadable`; one no longer at its
    // name, `gone`. Throws what the repository throws. The cost is final once the
    // repository's hand-overs are finished.
    // `total`, when given, hears the cost of every read, also of reads not used.
    StoredContent storeContent(const std::string& of, const FileMetadata& metadata,
                               BackupRepository& into, std::stop_token stop = {},
                               const std::shared_ptr<StoringCost>& total = nullptr) const;

private:
    // One run's phases and state (BackupRun.cpp).
    class Run;

    Chunker chunker_;
    ReconciliationPolicy reconciliation_;
    const Clock& clock_;
    ReadAt readAt_;
};

}  // namespace tandrel
