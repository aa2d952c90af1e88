// How a restore names its entries and words what it could not put back.

#include "restore/RestoreRows.hpp"

#include "core/util/UTF8.hpp"
#include "core/wording/LocalizedText.hpp"

namespace tandrel::restore_detail {

// Supplies the restore walk with text and records: a display path for each entry, the metadata to
// apply once the item exists, and the result rows for what applying it left undone. The functions
// share no state and work only on their arguments, so the walk and its writer threads can both
// call them.
std::string display(std::span<const SafeName> parent, std::span<const std::uint8_t> name) {
    std::string path;
    for (const auto& component : parent)
        path.append(component.description()).push_back('/');
    // The last name arrives as raw bytes because the walk needs this text before it knows whether
    // the name is safe. Parents "a", "b" and name "c" give "a/b/c"; without parents it is just
    // "c".
    return path.append(UTF8::repairing(name));
}

// Rows are appended, so counts and rows already in `into` stay; an outcome of any other kind adds
// nothing.
void recordOutcomes(const MetadataApply::Report& report, const std::string& display,
                    RestoreCoordinator::Result& into) {
    using Kind = MetadataApply::Outcome::Kind;
    for (const auto& [attribute, outcome] : report.outcomes) {
        const std::string name(MetadataApply::text(attribute));
        if (outcome.kind() == Kind::unpreserved)
            into.unpreserved.push_back({display, name, outcome.text()});
        if (outcome.kind() == Kind::partial)
            into.unpreserved.push_back(
                {display, name, localized("partly applied: %@", {outcome.text()})});
    }
}

FileMetadata metadata(const TreeObject::Entry& entry) {
    using T = TreeObject::EntryType;
    using F = FileMetadata::FileType;
    const auto timestamp = [](const TreeObject::Timestamp& t) {
        return FileMetadata::Timestamp{t.seconds, t.nanoseconds};
    };
    FileMetadata m;
    switch (entry.entryType) {
        case T::file:
            m.fileType = F::regular;
            break;
        case T::directory:
            m.fileType = F::directory;
            break;
        case T::symlink:
            m.fileType = F::symlink;
            break;
        case T::fifo:
            m.fileType = F::fifo;
            break;
        case T::socket:
            m.fileType = F::socket;
            break;
        case T::characterDevice:
            m.fileType = F::characterDevice;
            break;
        case T::blockDevice:
            m.fileType = F::blockDevice;
            break;
    }
    m.mode = entry.mode;
    m.uid = entry.uid;
    m.gid = entry.gid;
    m.userName = entry.userName;
    m.groupName = entry.groupName;
    m.size = entry.size.value_or(0);
    m.modificationTime = timestamp(entry.modificationTime);
    m.changeTime = timestamp(entry.changeTime);
    if (entry.birthTime) m.birthTime = timestamp(*entry.birthTime);
    m.bsdFlags = entry.bsdFlags.value_or(0);
    if (entry.extendedAttributes)
        for (const auto& attribute : *entry.extendedAttributes)
            m.extendedAttributes.push_back(
                {std::string(attribute.name.begin(), attribute.name.end()), attribute.value});
    m.acl = entry.acl;
    if (entry.symlinkTarget)
        m.symlinkTarget = std::string(entry.symlinkTarget->begin(), entry.symlinkTarget->end());
    // Not a real count: 2 only says that the entry belongs to a hard link group, so a file with
    // five names also gets 2.
    m.linkCount = entry.hardlinkGroup ? 2 : 1;
    if (entry.sparseRanges) {
        // Set before the loop, so that an empty list of ranges stays distinct from no list at all.
        m.sparseRanges.emplace();
        for (const auto& range : *entry.sparseRanges)
            m.sparseRanges->push_back({range.offset, range.length});
    }
    return m;
}

}  // namespace tandrel::restore_detail
