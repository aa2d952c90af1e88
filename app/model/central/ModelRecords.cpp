/*
 * Works out what the window says about a backup from the plain values in its records. A row's
 * stored flags are split into known and unknown ones, and the notes are built from both halves and
 * then from the unreadable items. Nothing here changes a record, so the texts can be asked for in
 * any order.
 */
#include "app/model/central/ModelRecords.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel::model {

// The payload alone decides the kind; there is no separate tag that could disagree with it.
OpenTarget::Kind OpenTarget::kind() const {
    if (std::holds_alternative<ObjectStore>(payload_)) return Kind::objectStore;
    if (std::holds_alternative<WebDAV>(payload_)) return Kind::webdav;
    return Kind::folder;
}

std::optional<std::string> OpenTarget::summary() const {
    if (const auto* store = std::get_if<ObjectStore>(&payload_))
        return store->configuration.label();
    if (const auto* server = std::get_if<WebDAV>(&payload_)) return server->configuration.label();
    return std::nullopt;
}

std::vector<SnapshotFlag> SnapshotRow::known() const {
    std::vector<SnapshotFlag> result;
    for (const std::string& flag : flags)
        if (const auto known = SnapshotFlags::fromRawValue(flag)) result.push_back(*known);
    return result;
}

std::vector<std::string> SnapshotRow::unknown() const {
    std::vector<std::string> result;
    for (const std::string& flag : flags)
        if (!SnapshotFlags::fromRawValue(flag)) result.push_back(flag);
    return result;
}

std::vector<std::string> SnapshotRow::notes() const {
    std::vector<std::string> result;
    for (SnapshotFlag flag : known())
        // "Every file was read in full" would not be true beside items that were not read.
        if (flag != SnapshotFlag::reconciled || unreadable == 0)
            result.push_back(SnapshotFlags::sentence(flag));
    for (const std::string& flag : unknown())
        result.push_back(
            localized("This backup has a note this version does not understand (%@)", {flag}));
    // Their own reason, never "kept changing": nothing of them is in the backup.
    if (unreadable == 0) return result;
    std::string sentence =
        unreadable == 1 ? localized("1 item could not be read, so it is not in this backup")
                        : localized("%@ items could not be read, so they are not in this backup",
                                    {std::to_string(unreadable)});
    // With 5 unreadable items and the names a and b, the sentence ends in “a”, “b”, and more; with
    // exactly 2 unreadable it stops after “b”. Without names, the count stands alone.
    if (!unreadableNames.empty()) {
        std::string names;
        for (const std::string& name : unreadableNames)
            names += (names.empty() ? "" : ", ") + ("“" + name + "”");
        if (unreadableNames.size() < unreadable) names += localized(", and more");
        sentence += ": " + names;
    }
    result.push_back(std::move(sentence));
    return result;
}

// New bytes settle the answer before the parent is considered. Comparing the optional with false
// holds only for a known difference, so an unknown parent falls through to "no changes", just as
// an identical one does.
std::string SnapshotRow::change() const {
    if (bytesNew > 0) return Phrasing::bytes(bytesNew) + localized(" new");
    if (sameAsParent == false) return localized("changes, nothing new to store");
    return localized("no changes");
}

}  // namespace tandrel::model
