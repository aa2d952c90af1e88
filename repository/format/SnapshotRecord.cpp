/*
 * Builds the record of a finished backup and converts it to and from JSON. A commit goes through
 * committed(), which copies typed values into plain bytes and text, and then through encode(); a
 * reader goes through decode() and can ask unreadableItems() for the kept failures in their typed
 * form. Optional members are left out of the JSON when unset, so an absent key and an empty list
 * remain different things.
 */
#include "repository/format/SnapshotRecord.hpp"

#include "repository/format/RecordCoding.hpp"

#include <algorithm>

namespace tandrel {

SnapshotRecord SnapshotRecord::committed(const SnapshotID& id, const Writer& writer,
                                         const BlobID& rootTree,
                                         const std::vector<SnapshotSource>& sources,
                                         const SnapshotStats& stats,
                                         const std::set<SnapshotFlag>& flags,
                                         const std::vector<std::string>& excludeRules,
                                         const std::optional<SnapshotID>& parent, Date now,
                                         std::span<const UnreadableFiles::Item> unreadable) {
    // The record starts with v at currentVersion, and nothing below changes it, so a new commit is
    // written as version 2.
    SnapshotRecord record;
    record.id = id.value();
    record.counter = writer.counter;
    record.deviceID.assign(writer.deviceID.bytes().begin(), writer.deviceID.bytes().end());
    record.deviceName = std::string(writer.deviceName);
    // Without a parent the member stays unset and encode() writes no "parent" key.
    if (parent) record.parent = parent->value();
    record.createdAt = now;
    record.hostPlatform = std::string(writer.hostPlatform);
    record.appVersion = std::string(writer.appVersion);
    for (const SnapshotSource& source : sources) {
        // The path is copied byte for byte with no text conversion, so a name that is not valid
        // UTF-8 survives; the kind is stored as its text.
        record.sources.push_back({Bytes(source.path.begin(), source.path.end()),
                                  std::string(SnapshotSource::rawValue(source.kind))});
    }
    record.rootTree.assign(rootTree.bytes().begin(), rootTree.bytes().end());
    // This sets the optional even for an empty list, so a new record has an "excludeRules" key in
    // any case, and a missing key can only come from a record made elsewhere.
    record.excludeRules = excludeRules;
    record.stats = stats;
    for (SnapshotFlag flag : flags)
        record.flags.emplace_back(SnapshotFlags::rawValue(flag));
    // The set already rules out repeated flags but iterates in its own order, not that of the
    // texts; sorting the texts makes equal sets of flags give equal lists.
    std::sort(record.flags.begin(), record.flags.end());
    // This is the same instant as createdAt, not the time at which the anomaly was noticed during
    // the backup.
    if (flags.contains(SnapshotFlag::anomalyDetected)) record.anomalyDetectedAt = now;
    if (!unreadable.empty()) {
        // The list is created only inside this test, so a backup that read everything stores no
        // "unreadable" key rather than an empty array.
        record.unreadable.emplace();
        // The smaller of the two sizes is needed because first() must not be asked for more items
        // than the span has. Items past UnreadableFiles::named are dropped from the end, so the
        // caller's order decides which are kept. An empty system text becomes an unset one, and
        // unreadableItems() turns it back into "".
        for (const auto& item :
             unreadable.first(std::min(unreadable.size(), UnreadableFiles::named)))
            record.unreadable->push_back(
                {Bytes(item.path.begin(), item.path.end()), item.folder,
                 std::string(UnreadableFiles::rawValue(item.cause)),
                 item.systemText.empty() ? std::nullopt : std::optional(item.systemText)});
    }
    return record;
}

std::optional<std::vector<UnreadableFiles::Item>> SnapshotRecord::unreadableItems() const {
    if (!unreadable) return std::nullopt;
    std::vector<UnreadableFiles::Item> items;
    for (const Unreadable& kept : *unreadable) {
        // Item takes cause and system text before folder, while the stored Unreadable has folder
        // second; the initializers follow Item's order and must not be copied from one to the
        // other.
        UnreadableFiles::Item item{std::string(kept.path.begin(), kept.path.end()),
                                   UnreadableFiles::causeFromRawValue(kept.cause),
                                   kept.systemText.value_or(""), kept.folder};
        items.push_back(std::move(item));
    }
    return items;
}

JSON SnapshotRecord::Unreadable::encode(const JSONEncoding& encoding) const {
    JSON json{{"path", encoding.encode(path)},
              {"folder", encoding.encode(folder)},
              {"cause", encoding.encode(cause)}};
    if (systemText) json["systemText"] = encoding.encode(*systemText);
    return json;
}

SnapshotRecord::Unreadable SnapshotRecord::Unreadable::decode(const JSONDecoding& decoding) {
    // The values fill the struct by position, so their order has to follow the declaration: path,
    // folder, cause, systemText.
    return Unreadable{decoding.decode<Bytes>("path"), decoding.decode<bool>("folder"),
                      decoding.decode<std::string>("cause"),
                      decoding.decodeIfPresent<std::string>("systemText")};
}

JSON SnapshotRecord::Source::encode(const JSONEncoding& encoding) const {
    return JSON{{"path", encoding.encode(path)}, {"kind", encoding.encode(kind)}};
}

SnapshotRecord::Source SnapshotRecord::Source::decode(const JSONDecoding& decoding) {
    return Source{decoding.decode<Bytes>("path"), decoding.decode<std::string>("kind")};
}

JSON SnapshotRecord::encode(const JSONEncoding& encoding) const {
    // These twelve keys are written in any case, and decode() demands each of them; the four added
    // below are optional on both sides.
    JSON json{{"v", encoding.encode(v)},
              {"id", RecordCoding::encodeUUID(id)},
              {"counter", encoding.encode(counter)},
              {"deviceID", encoding.encode(deviceID)},
              {"deviceName", encoding.encode(deviceName)},
              {"createdAt", encoding.encode(createdAt)},
              {"hostPlatform", encoding.encode(hostPlatform)},
              {"appVersion", encoding.encode(appVersion)},
              {"sources", encoding.encode(sources)},
              {"rootTree", encoding.encode(rootTree)},
              {"stats", encoding.encode(stats)},
              {"flags", encoding.encode(flags)}};
    if (parent) json["parent"] = RecordCoding::encodeUUID(*parent);
    if (excludeRules) json["excludeRules"] = encoding.encode(*excludeRules);
    if (anomalyDetectedAt) json["anomalyDetectedAt"] = encoding.encode(*anomalyDetectedAt);
    if (unreadable) json["unreadable"] = encoding.encode(*unreadable);
    return json;
}

SnapshotRecord SnapshotRecord::decode(const JSONDecoding& decoding) {
    SnapshotRecord record;
    record.id = RecordCoding::decodeUUID(decoding["id"]);
    // The version is kept as read and not compared, so encoding a decoded record again writes the
    // old number, not currentVersion.
    record.v = decoding.decode<std::int64_t>("v");
    record.counter = decoding.decode<std::uint64_t>("counter");
    record.deviceID = decoding.decode<Bytes>("deviceID");
    record.deviceName = decoding.decode<std::string>("deviceName");
    if (const auto parent = decoding.ifPresent("parent"))
        record.parent = RecordCoding::decodeUUID(*parent);
    record.createdAt = decoding.decode<Date>("createdAt");
    record.hostPlatform = decoding.decode<std::string>("hostPlatform");
    record.appVersion = decoding.decode<std::string>("appVersion");
    record.sources = decoding.decode<std::vector<Source>>("sources");
    record.rootTree = decoding.decode<Bytes>("rootTree");
    record.excludeRules = decoding.decodeIfPresent<std::vector<std::string>>("excludeRules");
    record.stats = decoding.decode<Stats>("stats");
    record.flags = decoding.decode<std::vector<std::string>>("flags");
    record.anomalyDetectedAt = decoding.decodeIfPresent<Date>("anomalyDetectedAt");
    // Words for a notice, nothing a backup's contents depend on: a list in a shape this
    // version does not know reads as none kept, never as a record that cannot be read.
    try {
        record.unreadable = decoding.decodeIfPresent<std::vector<Unreadable>>("unreadable");
    } catch (const DecodingError&) {
        // The list is kept or dropped as a whole: one item that fails with a DecodingError costs
        // the others too. Exceptions of other types still leave decode().
        record.unreadable = std::nullopt;
    }
    return record;
}

}  // namespace tandrel
