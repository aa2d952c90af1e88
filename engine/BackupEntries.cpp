/*
 * Holds the parts of BackupCoordinator that need no run in progress: building its errors, turning
 * captured metadata into a tree entry, and summing up earlier snapshots for the decision on a full
 * check. The entry is a plain conversion that leaves content and child trees to the caller. The
 * history reads the repository and answers failures there with less history instead of an
 * exception.
 */
#include "engine/BackupCoordinator.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel {

namespace {

TreeObject::Timestamp timestamp(const FileMetadata::Timestamp& time) {
    return {time.seconds, time.nanoseconds};
}

// Copies the bytes undecoded, so a name that is not valid UTF-8 is kept exactly.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

}  // namespace

// The description copies the member, not the parameter, which has been moved from by then. This
// relies on message_ being declared before description_.
BackupCoordinator::Error::Error(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)), description_(message_) {}

BackupCoordinator::Error BackupCoordinator::Error::sourceLooksEmpty(
    EmptyBackupCheck::Verdict verdict) {
    Error error(Kind::sourceLooksEmpty, {});
    error.description_ = "the source looks empty";
    error.verdict_ = std::move(verdict);
    return error;
}

BackupCoordinator::Error BackupCoordinator::Error::contentNotCovered(const std::string& path,
                                                                     std::uint64_t stored,
                                                                     std::uint64_t recorded) {
    // message() keeps the raw path; only the sentence uses the phrased form.
    Error error(Kind::contentNotCovered, path);
    const std::string shown = Phrasing::path(path);
    error.description_ = localized(
        "This backup was not recorded: what was read of %@ (%@) is not all of its content "
        "(%@), so a restore would have put it back as bytes that were never read. That is a "
        "fault in Tandrel, not in your files; the backups made before stay as they were.",
        {shown, Phrasing::count(stored, "byte"), Phrasing::count(recorded, "byte")});
    return error;
}

TreeObject::Entry BackupCoordinator::entry(const FileMetadata& from, const std::string& name,
                                           TreeObject::EntryType type) {
    TreeObject::Entry entry;
    entry.name = bytes(name);
    entry.entryType = type;
    entry.status = TreeObject::Status::ok;
    entry.mode = from.mode;
    entry.uid = from.uid;
    entry.gid = from.gid;
    entry.modificationTime = timestamp(from.modificationTime);
    entry.changeTime = timestamp(from.changeTime);
    if (from.birthTime) entry.birthTime = timestamp(*from.birthTime);
    if (type == TreeObject::EntryType::file) entry.size = from.size;
    // Zero flags leave the field at its default, as an empty attribute list does below.
    if (from.bsdFlags != 0) entry.bsdFlags = from.bsdFlags;
    entry.userName = from.userName;
    entry.groupName = from.groupName;
    if (!from.extendedAttributes.empty()) {
        std::vector<TreeObject::ExtendedAttribute> attributes;
        attributes.reserve(from.extendedAttributes.size());
        for (const auto& attribute : from.extendedAttributes) {
            attributes.push_back({bytes(attribute.name), attribute.value});
        }
        entry.extendedAttributes = std::move(attributes);
    }
    entry.acl = from.acl;
    // Tests for presence, not content: a list of holes that is present but empty is still
    // recorded.
    if (from.sparseRanges) {
        std::vector<TreeObject::SparseRange> holes;
        holes.reserve(from.sparseRanges->size());
        for (const auto& hole : *from.sparseRanges)
            holes.push_back({hole.offset, hole.length});
        entry.sparseRanges = std::move(holes);
    }
    return entry;
}

ReconciliationPolicy::History BackupCoordinator::history(BackupRepository& in,
                                                         const std::optional<SnapshotID>& parent) {
    ReconciliationPolicy::History history;
    // The parent only decides whether to look at all; the walk below starts from the repository's
    // last ID, not from the parent.
    if (!parent) return history;
    std::vector<SnapshotID> ids;
    try {
        ids = in.snapshotIDs();
    } catch (const std::exception&) {
        return history;
    }
    bool sawNewest = false;
    // Goes backwards, taking the IDs to be listed oldest first.
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
        std::optional<SnapshotRecord> record;
        try {
            record = in.snapshot(*id);
        } catch (const std::exception&) {
            continue;  // an unreadable record is passed over
        }
        // The newest readable record supplies flags and version. If the last of three cannot be
        // read, the second does. Older records are searched only for the reconciled flag.
        if (!sawNewest) {
            sawNewest = true;
            for (const std::string& text : record->flags) {
                if (const auto flag = SnapshotFlags::fromRawValue(text))
                    history.previousFlags.insert(*flag);
            }
            history.previousAppVersion = record->appVersion;
        }
        const std::string_view reconciled = SnapshotFlags::rawValue(SnapshotFlag::reconciled);
        if (std::find(record->flags.begin(), record->flags.end(), reconciled) !=
            record->flags.end()) {
            // Walking from the newest, the first match is the latest full check, so older records
            // need not be read.
            history.lastReconciledAt = record->createdAt;
            break;
        }
    }
    return history;
}

}  // namespace tandrel
