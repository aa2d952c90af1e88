#pragma once
// The plain values the central model keeps its state in: where the window stands
// (Phase), what the open form opens (OpenTarget), a running backup's progress, a new
// backup's result, the open backup's summary and its backups, a file's preview and a
// restore's result. ProtectionModel names them as its nested types.

#include "core/model/BackupProgressReport.hpp"
#include "core/model/FilePreview.hpp"
#include "core/model/Identifiers.hpp"
#include "core/model/Snapshot.hpp"
#include "core/policy/UnreadableFiles.hpp"
#include "core/util/Date.hpp"
#include "object-storage/s3/S3Credentials.hpp"
#include "object-storage/s3/S3Destination.hpp"
#include "object-storage/webdav/WebDAVDestination.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tandrel::model {

// The result of creating a backup; the recovery key is shown once, then dropped.
struct NewBackup {
    std::string path;
    std::string recoveryKey;  // a secret: never logged
    std::string sourceFolder;
    bool hasPassphrase = false;
    std::string repositoryID;  // hex
};

struct BackupProgress {
    std::uint64_t filesSeen = 0;
    Date startedAt;
    std::optional<BackupProgressReport> report;
};

// Where the window stands. No equality: code matches on the kind.
class Phase {
public:
    enum class Kind {
        showingRecoveryKey,
        backingUp,
        failed,
        closed,
        creating,
        opening,
        open,
        verifying,
        restoring
    };

    static Phase showingRecoveryKey(NewBackup backup) {
        return Phase(Kind::showingRecoveryKey, std::move(backup));
    }
    static Phase backingUp(BackupProgress progress) {
        return Phase(Kind::backingUp, std::move(progress));
    }
    // `sentence`: the full sentence shown to the user.
    static Phase failed(std::string sentence) { return Phase(Kind::failed, std::move(sentence)); }
    static Phase closed() { return Phase(Kind::closed, std::monostate{}); }
    static Phase creating() { return Phase(Kind::creating, std::monostate{}); }
    static Phase opening() { return Phase(Kind::opening, std::monostate{}); }
    static Phase open() { return Phase(Kind::open, std::monostate{}); }
    static Phase verifying() { return Phase(Kind::verifying, std::monostate{}); }
    static Phase restoring() { return Phase(Kind::restoring, std::monostate{}); }

    Kind kind() const { return kind_; }
    const NewBackup& newBackup() const { return std::get<NewBackup>(payload_); }
    const BackupProgress& progress() const { return std::get<BackupProgress>(payload_); }
    const std::string& failure() const { return std::get<std::string>(payload_); }

    // Whether this phase is one of the three kinds of work (backing up, verifying,
    // restoring); every other phase counts as idle.
    bool isWorking() const {
        return kind_ == Kind::backingUp || kind_ == Kind::verifying || kind_ == Kind::restoring;
    }

private:
    using Payload = std::variant<std::monostate, NewBackup, BackupProgress, std::string>;
    Phase(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    Payload payload_;
};

// What the open form opens: a bucket in object storage, a folder on a WebDAV server,
// or the local folder the model's repositoryPath names.
class OpenTarget {
public:
    enum class Kind { objectStore, webdav, folder };

    struct ObjectStore {
        S3Destination::Configuration configuration;
        S3Credentials credentials;  // secrets: never logged
    };
    struct WebDAV {
        WebDAVDestination::Configuration configuration;
        std::string username;
        std::string password;  // a secret: never logged
    };

    static OpenTarget objectStore(ObjectStore store) { return OpenTarget(std::move(store)); }
    static OpenTarget webdav(WebDAV server) { return OpenTarget(std::move(server)); }
    // The backup lies in the folder the model's repositoryPath names.
    static OpenTarget folder() { return OpenTarget(std::monostate{}); }

    Kind kind() const;
    // The configuration's label for the remote cases; nothing for a folder.
    std::optional<std::string> summary() const;
    // The remote case's values; nothing for the other cases.
    const ObjectStore* objectStoreValues() const { return std::get_if<ObjectStore>(&payload_); }
    const WebDAV* webdavValues() const { return std::get_if<WebDAV>(&payload_); }

private:
    using Payload = std::variant<ObjectStore, WebDAV, std::monostate>;
    explicit OpenTarget(Payload payload) : payload_(std::move(payload)) {}
    Payload payload_;
};

// One backup of the open repository as the window lists it.
struct SnapshotRow {
    SnapshotID id;
    Date createdAt;
    std::uint64_t files = 0;
    std::uint64_t bytesLogical = 0;
    std::uint64_t bytesNew = 0;
    std::vector<std::string> sourcePaths;        // decoded as UTF-8, bad sequences replaced
    std::vector<std::string> flags;              // exactly as stored
    std::uint64_t unreadable = 0;                // items that could not be read, so are not in it
    std::vector<std::string> unreadableNames{};  // the first few of them, by path
    // The first few as the backup kept them, with their kind and reason; nothing for a
    // backup that did not keep them.
    std::optional<std::vector<UnreadableFiles::Item>> unreadableItems{};
    // Made by this computer (or by one that did not say which); another computer sharing
    // the backup makes its own runs, which say nothing of this computer's files.
    bool ofThisComputer = true;
    // Whether it holds exactly what its parent held (the same root tree); nothing when
    // that is not known (no parent named, or the parent's record not read). Its bytes
    // may all have been stored before (by a run that was stopped, or another computer)
    // while it still holds what its parent did not.
    std::optional<bool> sameAsParent{};

    // The flags this version knows, in order (repeats kept).
    std::vector<SnapshotFlag> known() const;
    // The flags it does not know, in order.
    std::vector<std::string> unknown() const;
    // A sentence for each known flag (but "read in full" when items could not be read),
    // then one for each flag not understood, then one for the items that could not be
    // read.
    std::vector<std::string> notes() const;
    // "1.5 kB new"; "changes, nothing new to store" for one that differs from its parent
    // with no new bytes; else "no changes".
    std::string change() const;
};

// The open backup. The empty summary (before any backup opens) is the default value.
struct Summary {
    std::string path;
    std::string repositoryID;  // lower-case hexadecimal
    std::int64_t formatVersion = 0;
    Date createdAt = Date::distantPast;
    std::int64_t blobCount = 0;
    std::vector<SnapshotRow> snapshots;  // in the repository's order, oldest first
    // Backups the head names whose record is missing or does not open: every other
    // backup still opens and restores.
    std::vector<SnapshotID> unreadableRecords;
};

// A preview of one file. Identified by its name; equal when all four fields are.
struct Look {
    static constexpr std::size_t readLimit = 2'000'000;

    std::string name;
    FilePreview::Kind kind;
    std::vector<std::uint8_t> bytes;     // the start of the content; empty when ruled out or unread
    std::optional<std::string> instead;  // shown when the kind or size rules a preview out

    friend bool operator==(const Look&, const Look&) = default;
};

struct RestoreOutcome {
    std::string folder;  // the fresh folder that received the files
    Date takenFrom;
    std::string headline;
    std::vector<std::string> problems;
    std::vector<std::string> nextSteps;
    bool didEverythingCome = false;
};

}  // namespace tandrel::model
