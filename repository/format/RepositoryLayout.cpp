/*
 * Turns identifiers into the repository's file paths and tells whether a name has the form of a
 * pack folder or an index file. Fixed paths come from pathOf, and the path of a single object
 * appends a file name to one of the fixed folders through inFolder. RepoPath can refuse either,
 * which throws std::logic_error. Only key takes free text from its caller, so it checks that text
 * before building a path.
 */
#include "repository/format/RepositoryLayout.hpp"

#include "core/wording/DriveReadMe.hpp"

#include <algorithm>
#include <stdexcept>

namespace tandrel {
namespace {

// The components here are fixed words and hex digits; a refusal is a bug.
RepoPath pathOf(std::vector<std::string> components) {
    auto path = RepoPath::make(std::move(components));
    if (!path) throw std::logic_error("RepositoryLayout built an invalid path");
    return *std::move(path);
}

RepoPath inFolder(const RepoPath& folder, std::string name) {
    auto path = folder.appending(std::move(name));
    if (!path) throw std::logic_error("RepositoryLayout built an invalid path");
    return *std::move(path);
}

// Upper-case A to F are refused because uuidText writes lower case, so an identifier has one
// accepted spelling.
bool isLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

const RepoPath& RepositoryLayout::configFile() {
    // A function-local static is built on the first call, once even with several threads, and the
    // returned reference stays valid afterwards. The other fixed paths work the same way.
    static const RepoPath path = pathOf({"tandrel.repo"});
    return path;
}
const RepoPath& RepositoryLayout::readMe() {
    static const RepoPath path = pathOf({DriveReadMe::fileName});
    return path;
}
const RepoPath& RepositoryLayout::formatDoc() {
    static const RepoPath path = pathOf({DriveReadMe::formatFileName});
    return path;
}
const RepoPath& RepositoryLayout::lockFile() {
    static const RepoPath path = pathOf({"writing.lock"});
    return path;
}
const RepoPath& RepositoryLayout::head() {
    static const RepoPath path = pathOf({"refs", "head"});
    return path;
}
const RepoPath& RepositoryLayout::retentionSetting() {
    static const RepoPath path = pathOf({"refs", "retention"});
    return path;
}
const RepoPath& RepositoryLayout::packsDirectory() {
    static const RepoPath path = pathOf({"packs"});
    return path;
}
const RepoPath& RepositoryLayout::indexDirectory() {
    static const RepoPath path = pathOf({"index"});
    return path;
}
const RepoPath& RepositoryLayout::snapshotsDirectory() {
    static const RepoPath path = pathOf({"snapshots"});
    return path;
}
const RepoPath& RepositoryLayout::keysDirectory() {
    static const RepoPath path = pathOf({"keys"});
    return path;
}
const RepoPath& RepositoryLayout::replicasDirectory() {
    static const RepoPath path = pathOf({"replicas"});
    return path;
}
const RepoPath& RepositoryLayout::checkedPacks() {
    static const RepoPath path = pathOf({"replicas", "checked.packs"});
    return path;
}
const RepoPath& RepositoryLayout::gcDirectory() {
    static const RepoPath path = pathOf({"gc"});
    return path;
}
const RepoPath& RepositoryLayout::holdsDirectory() {
    static const RepoPath path = pathOf({"holds"});
    return path;
}
const RepoPath& RepositoryLayout::damageDirectory() {
    static const RepoPath path = pathOf({"damage"});
    return path;
}
const RepoPath& RepositoryLayout::tmpDirectory() {
    static const RepoPath path = pathOf({"tmp"});
    return path;
}

std::string RepositoryLayout::uuidText(const UUID& id) {
    std::string text = id.uuidString();
    // Dropping the four dashes takes the 36 characters to the 32 that isIndexFileName expects:
    // 12AB34CD-0000-0000-0000-0000000000EF becomes 12ab34cd0000000000000000000000ef.
    std::erase(text, '-');
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

RepoPath RepositoryLayout::pack(const PackID& id) {
    const std::string hex = id.hex();
    // The first two hex digits pick the folder, which spreads packs over at most 256 folders. An
    // ID starting with 3f goes into packs/3f, and its file name still carries the whole ID, those
    // two digits included.
    const RepoPath folder = inFolder(packsDirectory(), hex.substr(0, 2));
    return inFolder(folder, hex + std::string(packSuffix));
}

bool RepositoryLayout::isPackFolderName(std::string_view name) {
    // This has to match the folder names that pack makes; a change to the prefix length there must
    // be made here too.
    return name.size() == 2 && std::all_of(name.begin(), name.end(), isLowerHex);
}

bool RepositoryLayout::isIndexFileName(std::string_view name) {
    constexpr std::size_t digits = 32;
    // The size test must come first: it guarantees that begin() + digits stays inside the name
    // when the digits are examined.
    return name.size() == digits + indexSuffix.size() && name.ends_with(indexSuffix) &&
           std::all_of(name.begin(), name.begin() + digits, isLowerHex);
}

RepoPath RepositoryLayout::index(const UUID& id) {
    return inFolder(indexDirectory(), uuidText(id) + std::string(indexSuffix));
}

RepoPath RepositoryLayout::snapshot(const SnapshotID& id) {
    return inFolder(snapshotsDirectory(), uuidText(id.value()) + std::string(snapshotSuffix));
}

RepoPath RepositoryLayout::hold(const HoldID& id) {
    return inFolder(holdsDirectory(), uuidText(id.value()) + ".hold");
}

RepoPath RepositoryLayout::damage(const UUID& id) {
    return inFolder(damageDirectory(), uuidText(id) + std::string(damageSuffix));
}

RepoPath RepositoryLayout::gcMark(const UUID& id) {
    return inFolder(gcDirectory(), uuidText(id) + std::string(markSuffix));
}

RepoPath RepositoryLayout::removal(const UUID& id) {
    // Removal records share the gc folder with marks, so the suffix alone keeps the two apart when
    // they carry the same UUID.
    return inFolder(gcDirectory(), uuidText(id) + std::string(removalSuffix));
}

RepoPath RepositoryLayout::replicaState(const DestinationID& id) {
    // The checked.packs file lives in this folder too, so a listing of it can hold more than state
    // records.
    return inFolder(replicasDirectory(), uuidText(id.value()) + ".state");
}

std::optional<RepoPath> RepositoryLayout::key(std::string_view keyID) {
    // The text becomes part of a file name, so exactly 32 lower-case hex digits are let through;
    // separators, dots and an empty ID are refused. The answer is nullopt and not logic_error,
    // because a bad ID here is bad input rather than a bug in the layout.
    if (keyID.size() != 32 || !std::all_of(keyID.begin(), keyID.end(), isLowerHex)) {
        return std::nullopt;
    }
    return inFolder(keysDirectory(), std::string(keyID) + std::string(keySuffix));
}

}  // namespace tandrel
