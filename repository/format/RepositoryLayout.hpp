#pragma once
// Where everything of a repository lives. This is the one place that spells a path
// component of the format: every other part asks here. Folders are not made in
// advance; each appears when the first file beneath it is written.

#include "core/model/Identifiers.hpp"
#include "storage/RepoPath.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

struct RepositoryLayout {
    // Fixed files and folders.
    static const RepoPath& configFile();        // tandrel.repo
    static const RepoPath& readMe();            // Read Me First.txt
    static const RepoPath& formatDoc();         // Repository Format.md
    static const RepoPath& lockFile();          // writing.lock
    static const RepoPath& head();              // refs/head
    static const RepoPath& retentionSetting();  // refs/retention
    static const RepoPath& checkedPacks();      // replicas/checked.packs, on a copy
    static const RepoPath& packsDirectory();
    static const RepoPath& indexDirectory();
    static const RepoPath& snapshotsDirectory();
    static const RepoPath& keysDirectory();
    static const RepoPath& replicasDirectory();
    static const RepoPath& gcDirectory();
    static const RepoPath& holdsDirectory();
    static const RepoPath& damageDirectory();
    static const RepoPath& tmpDirectory();

    // Name endings that folder scans look for.
    static constexpr std::string_view packSuffix = ".pack";
    static constexpr std::string_view snapshotSuffix = ".snap";
    static constexpr std::string_view indexSuffix = ".idx";
    static constexpr std::string_view markSuffix = ".mark";
    static constexpr std::string_view removalSuffix = ".removed";
    static constexpr std::string_view keySuffix = ".key";
    static constexpr std::string_view damageSuffix = ".damage";

    // packs/<first two hex digits>/<64 hex digits>.pack
    static RepoPath pack(const PackID& id);
    // index/<u>.idx, where <u> is uuidText of the argument.
    static RepoPath index(const UUID& id);
    static RepoPath snapshot(const SnapshotID& id);         // snapshots/<u>.snap
    static RepoPath hold(const HoldID& id);                 // holds/<u>.hold
    static RepoPath damage(const UUID& id);                 // damage/<u>.damage
    static RepoPath gcMark(const UUID& id);                 // gc/<u>.mark
    static RepoPath removal(const UUID& id);                // gc/<u>.removed
    static RepoPath replicaState(const DestinationID& id);  // replicas/<u>.state
    // keys/<keyID>.key; nothing unless the key ID is 32 lower-case hex digits, so a
    // key ID read from a file can never steer a path.
    static std::optional<RepoPath> key(std::string_view keyID);

    // Whether a name has the shape this layout gives it: a folder below packs/ (two
    // lower-case hex digits) and an index file (32 lower-case hex digits and ".idx").
    // A listing's other names are no files of the repository's, whatever they hold.
    static bool isPackFolderName(std::string_view name);
    static bool isIndexFileName(std::string_view name);

    // The UUID's canonical text without hyphens, in lower case: 32 hex digits.
    static std::string uuidText(const UUID& id);
};

}  // namespace tandrel
