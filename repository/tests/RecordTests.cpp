/*
 * Pins the JSON form of snapshot and head records and what decoding tolerates or refuses. Two
 * fixed records go through compact() to text and through decoded() back to records, and the tests
 * then edit the parsed JSON between those two steps to imitate missing, newer or malformed input.
 * Further tests build snapshot records through SnapshotRecord::committed, including its list of
 * unreadable items, and compare a head's counter with a remembered one. The tests share no mutable
 * state: each builds its own records, so their order does not matter.
 */
#include "repository/format/HeadRecord.hpp"
#include "repository/format/SnapshotRecord.hpp"

#include "core/model/RepositoryJSON.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tandrel::recordTests {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes well-formed UUID text only, because the parse result is dereferenced without a check.
UUID uuid(std::string_view text) {
    return *UUID::fromString(text);
}

// 2026-01-05T08:30:00.250Z
const Date commitTime = Date::fromUnixTime(1767601800.25);

// Sets the optional fields parent, excludeRules and anomalyDetectedAt, so that the golden text
// shows their keys and RoundTripAndOptionalKeys can clear them one by one. The version v is left
// at its default, which the golden text shows as 2. Changing a value here means changing the
// golden text as well.
SnapshotRecord fixedSnapshot() {
    SnapshotRecord record;
    record.id = uuid("1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    record.counter = 7;
    // Sixteen bytes are five groups of three and one left over, so the base64 is 24 characters
    // ending in "==".
    record.deviceID = Bytes(16, 0xDE);
    record.deviceName = "Studio";
    record.parent = uuid("00000000-0000-4000-8000-000000000001");
    record.createdAt = commitTime;
    record.hostPlatform = "6.1.0";
    record.appVersion = "1.0";
    // Paths are raw bytes and not text, so JSON carries them as base64: "/home" becomes "L2hvbWU="
    // and "/" becomes "Lw==".
    record.sources = {{Bytes{'/', 'h', 'o', 'm', 'e'}, "folder"}, {Bytes{'/'}, "wholeMac"}};
    record.rootTree = Bytes(32, 0xAB);
    record.excludeRules = std::vector<std::string>{"*.tmp"};
    // Filled by position: 10 files, 2 directories, 1000 logical bytes, 600 new, 400 deduplicated,
    // 1 unstable file, 0 unreadable files, 12.5 duration. The values differ from one another, so
    // two swapped fields would show in the golden text.
    record.stats = {10, 2, 1000, 600, 400, 1, 0, 12.5};
    record.flags = {"anomalyDetected", "reconciled"};
    record.anomalyDetectedAt = commitTime;
    return record;
}

// Names the parent and the id of fixedSnapshot(), in that order, at counter 8 where the snapshot
// has 7. The order matters because the golden text lists the snapshots as given.
HeadRecord fixedHead() {
    return HeadRecord(8,
                      {uuid("00000000-0000-4000-8000-000000000001"),
                       uuid("1B4E28BA-2FA1-11D2-883F-0016D3CCA427")},
                      commitTime, Bytes(16, 0xDE));
}

// Gives the form the golden texts are written in: one line without spaces, keys in alphabetical
// order.
template <class Record>
std::string compact(const Record& record) {
    return RepositoryJSON::encoder(false).encode(record);
}

// Record appears only in the return type, so callers have to name it, as in
// decoded<HeadRecord>(json).
template <class Record>
Record decoded(const std::string& json) {
    return RepositoryJSON::decoder().decode<Record>(std::string_view(json));
}

// The records' JSON, pinned: a change here breaks every stored record.
TEST(Records, GoldenJSON) {
    // The comparison is on the whole text, so a renamed key, another key order or a new key that
    // is written by default fails here even if decoding would still accept it.
    EXPECT_EQ(
        compact(fixedSnapshot()),
        R"({"anomalyDetectedAt":"2026-01-05T08:30:00.250Z","appVersion":"1.0","counter":7,)"
        R"("createdAt":"2026-01-05T08:30:00.250Z","deviceID":"3t7e3t7e3t7e3t7e3t7e3g==","deviceName":"Studio",)"
        R"("excludeRules":["*.tmp"],"flags":["anomalyDetected","reconciled"],"hostPlatform":"6.1.0",)"
        R"("id":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427","parent":"00000000-0000-4000-8000-000000000001",)"
        R"("rootTree":"q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s=",)"
        R"("sources":[{"kind":"folder","path":"L2hvbWU="},{"kind":"wholeMac","path":"Lw=="}],)"
        R"("stats":{"bytesDeduplicated":400,"bytesLogical":1000,"bytesNew":600,"directories":2,)"
        R"("duration":12.5,"files":10,"unreadableFiles":0,"unstableFiles":1},"v":2})");
    EXPECT_EQ(compact(fixedHead()),
              R"({"counter":8,"snapshots":["00000000-0000-4000-8000-000000000001",)"
              R"("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"],"updatedAt":"2026-01-05T08:30:00.250Z",)"
              R"("v":2,"writerDeviceID":"3t7e3t7e3t7e3t7e3t7e3g=="})");
}

TEST(Records, RoundTripAndOptionalKeys) {
    // Relies on the records' operator==: a field lost on the way out or back makes the two sides
    // differ.
    EXPECT_EQ(decoded<SnapshotRecord>(compact(fixedSnapshot())), fixedSnapshot());
    EXPECT_EQ(decoded<HeadRecord>(compact(fixedHead())), fixedHead());

    // With the three optionals cleared, their keys must be gone from the text and not be written
    // as null.
    SnapshotRecord bare = fixedSnapshot();
    bare.parent.reset();
    bare.excludeRules.reset();
    bare.anomalyDetectedAt.reset();
    const std::string json = compact(bare);
    // The search is for a bare substring. The flag "anomalyDetected" is still in the text, but it
    // does not match "anomalyDetectedAt", because a quote follows it where the key goes on with
    // "At".
    for (const char* key : {"parent", "excludeRules", "anomalyDetectedAt"}) {
        EXPECT_EQ(json.find(key), std::string::npos) << key;
    }
    EXPECT_EQ(decoded<SnapshotRecord>(json), bare);

    // Null reads as absent; unknown keys, kinds and flags are kept or ignored, not refused.
    JSON changed = JSON::parse(json);
    // The parent was cleared before encoding, so this adds the key back with a null value, a
    // different input from the missing key tested above.
    changed["parent"] = nullptr;
    changed["future"] = 1;
    changed["flags"] = {"somethingNew"};
    changed["sources"][0]["kind"] = "satellite";
    // Four changes are decoded at once. The "future" key has no field to land in, so for it the
    // check is that decoding does not throw.
    const auto tolerant = decoded<SnapshotRecord>(changed.dump());
    EXPECT_FALSE(tolerant.parent);
    EXPECT_EQ(tolerant.flags, std::vector<std::string>{"somethingNew"});
    EXPECT_EQ(tolerant.sources[0].kind, "satellite");
}

// Removes one key at a time from a fresh copy of a complete record, so a throw can only come from
// that key. The optional keys parent, excludeRules and anomalyDetectedAt are left out of the list
// because a record decodes without them.
TEST(Records, MissingRequiredKeysDoNotDecode) {
    const JSON snapshot = JSON::parse(compact(fixedSnapshot()));
    for (const char* key :
         {"v", "id", "counter", "deviceID", "deviceName", "createdAt", "hostPlatform", "appVersion",
          "sources", "rootTree", "stats", "flags"}) {
        JSON without = snapshot;
        without.erase(key);
        EXPECT_THROW(decoded<SnapshotRecord>(without.dump()), DecodingError) << key;
    }
    // The nested stats object is as strict as the record around it: a missing number is refused
    // and not read as zero.
    for (const char* key : {"files", "duration", "unreadableFiles"}) {
        JSON without = snapshot;
        without["stats"].erase(key);
        EXPECT_THROW(decoded<SnapshotRecord>(without.dump()), DecodingError) << key;
    }
    const JSON head = JSON::parse(compact(fixedHead()));
    for (const char* key : {"v", "counter", "snapshots", "updatedAt", "writerDeviceID"}) {
        JSON without = head;
        without.erase(key);
        EXPECT_THROW(decoded<HeadRecord>(without.dump()), DecodingError) << key;
    }
    // The head is otherwise complete, so the date alone causes the throw. It lacks the
    // milliseconds: "08:30:00Z" is refused where "08:30:00.250Z" decodes.
    JSON badDate = head;
    badDate["updatedAt"] = "2026-01-05T08:30:00Z";
    EXPECT_THROW(decoded<HeadRecord>(badDate.dump()), DecodingError);
}

// Every writer of snapshot records builds them here, so each field a commit knows
// must land in the record: the device that wrote it, flags in stored (sorted) order
// whatever order they came in, and an anomaly dated at the commit.
TEST(Records, CommittedSnapshotCarriesEveryField) {
    const SnapshotID id(UUID::random());
    const DeviceID device(DeviceID::Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6});
    const BlobID root(BlobID::Bytes{0xab});
    const SnapshotID parent(UUID::random());
    const Date now = Date::repositoryNow();
    SnapshotStats stats;
    stats.files = 3;

    // One commit's varying inputs, flags and parent, with the stored flag names expected and
    // whether an anomaly date is.
    struct Case {
        std::set<SnapshotFlag> flags;
        std::optional<SnapshotID> parent;
        std::vector<std::string> storedFlags;
        bool anomalyDated;
    };
    // The first case has no flags and no parent, so the record must have neither a parent nor an
    // anomaly date. The second has three flags, whose names must come out in alphabetical order,
    // and one of them, anomalyDetected, brings the date with it.
    const std::vector<Case> cases = {
        {{}, std::nullopt, {}, false},
        {{SnapshotFlag::sourceUnavailable, SnapshotFlag::anomalyDetected, SnapshotFlag::partial},
         parent,
         {"anomalyDetected", "partial", "sourceUnavailable"},
         true},
    };
    for (const Case& c : cases) {
        // The braces after the id hold the counter, the device, its name, the host platform and
        // the app version. Three of them are strings side by side, so each gets its own value and
        // its own check below.
        const SnapshotRecord record =
            SnapshotRecord::committed(id, {7, device, "Desk", "Linux 6.1", "1.2"}, root,
                                      {SnapshotSource("/home/a", SnapshotSource::Kind::folder)},
                                      stats, c.flags, {"*.tmp"}, c.parent, now);
        EXPECT_EQ(record.flags, c.storedFlags);
        EXPECT_EQ(record.anomalyDetectedAt.has_value(), c.anomalyDated);
        if (c.anomalyDated) {
            EXPECT_EQ(*record.anomalyDetectedAt, now);
        }
        // The record keeps a plain UUID while the caller passes a SnapshotID, so the expected
        // value is unwrapped, with an absent parent staying absent.
        EXPECT_EQ(record.parent, c.parent ? std::optional<UUID>(c.parent->value()) : std::nullopt);
        EXPECT_EQ(record.id, id.value());
        EXPECT_EQ(record.counter, 7u);
        EXPECT_EQ(record.deviceID, Bytes(device.bytes().begin(), device.bytes().end()));
        EXPECT_EQ(record.deviceName, "Desk");
        EXPECT_EQ(record.hostPlatform, "Linux 6.1");
        EXPECT_EQ(record.appVersion, "1.2");
        EXPECT_EQ(record.createdAt, now);
        EXPECT_EQ(record.rootTree, Bytes(root.bytes().begin(), root.bytes().end()));
        // ASSERT and not EXPECT: it ends the test before sources[0] is read from an empty list.
        ASSERT_EQ(record.sources.size(), 1u);
        EXPECT_EQ(record.sources[0].path, Bytes({'/', 'h', 'o', 'm', 'e', '/', 'a'}));
        EXPECT_EQ(record.sources[0].kind, "folder");
        EXPECT_EQ(record.excludeRules, std::vector<std::string>{"*.tmp"});
        EXPECT_EQ(record.stats, stats);
    }
}

// What a backup could not read is said the same way after a restart as right after the
// run: the record keeps the first items with their kind and reason. Records made before
// that was kept, and a list in a shape this version does not know, read as none kept.
TEST(Records, UnreadableItemsAreKeptWithTheirKindAndReason) {
    using Cause = UnreadableFiles::Cause;
    // Each item is a path, a cause, the system's own text and whether it is a folder. The path
    // ending in the byte 0xFF is not valid UTF-8 and survives because paths are stored as base64.
    // Only the item with Cause::other brings a system text.
    std::vector<UnreadableFiles::Item> seen = {
        {"/home/ann/root-owned-dir", Cause::noPermission, {}, true},
        {"/home/ann/root-secret.txt", Cause::noPermission, {}, false},
        {"/home/ann/loop", Cause::folderCycle, {}, true},
        {"/home/ann/bad\xff", Cause::diskError, {}, false},
        {"/home/ann/odd", Cause::other, "Stale file handle", false},
        {"/home/ann/sixth", Cause::noPermission, {}, false},
    };
    SnapshotStats stats;
    // More than the six items listed: the count is kept apart from the items, so cutting the list
    // must not change it.
    stats.unreadableFiles = 9;
    const SnapshotRecord record = SnapshotRecord::committed(
        SnapshotID(UUID::random()), {1, DeviceID(DeviceID::Bytes{}), "Desk", "6.1.0", "1.0"},
        BlobID(BlobID::Bytes{}), {SnapshotSource("/home/ann", SnapshotSource::Kind::folder)}, stats,
        {}, {}, std::nullopt, commitTime, seen);
    // As many as a notice names, no more.
    seen.resize(UnreadableFiles::named);
    const auto decodedAgain = decoded<SnapshotRecord>(compact(record));
    EXPECT_EQ(decodedAgain, record);
    EXPECT_EQ(decodedAgain.unreadableItems(), seen);
    // Besides the round trip, the stored form itself is checked. Item 0 has no system text and so
    // no "systemText" key, while item 4 has both. Reading index 4 needs UnreadableFiles::named to
    // be at least 5.
    const JSON stored = JSON::parse(compact(record));
    EXPECT_EQ(stored["unreadable"][0],
              JSON::parse(R"({"cause":"noPermission","folder":true,)"
                          R"("path":"L2hvbWUvYW5uL3Jvb3Qtb3duZWQtZGly"})"));
    EXPECT_EQ(stored["unreadable"][4]["systemText"], "Stale file handle");

    // None unreadable: no key at all, as in records made before.
    EXPECT_EQ(compact(fixedSnapshot()).find("unreadable\""), std::string::npos);
    // No key reads as nullopt, which says that nothing was kept; it is not an empty list.
    EXPECT_EQ(decoded<SnapshotRecord>(compact(fixedSnapshot())).unreadableItems(), std::nullopt);

    // A cause this code does not know becomes Cause::other and the item stays, so one new word
    // does not cost the whole list.
    JSON later = stored;
    later["unreadable"][0]["cause"] = "quarantined";
    EXPECT_EQ(decoded<SnapshotRecord>(later.dump()).unreadableItems()->front().cause, Cause::other);
    // A number, an item whose path is a number, and an item that is no object. Each makes the list
    // read as not kept, yet the record still decodes and its count of 9 remains.
    for (const JSON& shape : {JSON(7), JSON::parse(R"([{"path":3}])"), JSON::parse("[1]")}) {
        JSON odd = stored;
        odd["unreadable"] = shape;
        const auto read = decoded<SnapshotRecord>(odd.dump());
        EXPECT_EQ(read.unreadableItems(), std::nullopt) << shape.dump();
        EXPECT_EQ(read.stats.unreadableFiles, 9u);
    }
}

// Nothing remembered counts as an advance from 0, even when the counter is 0 itself. Otherwise a
// higher counter has advanced, an equal one is unchanged and a lower one is a suspected rollback,
// the one suspicious verdict.
TEST(HeadVerdict, CountersAgainstWhatWasRemembered) {
    struct Case {
        std::optional<std::uint64_t> remembered;
        std::uint64_t counter;
        HeadVerdict verdict;
        bool suspicious;
    };
    // The argument order differs between verdicts: advanced takes the remembered counter first,
    // rollbackSuspected the head's own. The UINT64_MAX rows need a direct comparison: subtracting
    // would wrap, since 0 minus UINT64_MAX is 1 and would look like a step forward.
    const Case cases[] = {
        {std::nullopt, 0, HeadVerdict::advanced(0, 0), false},
        {std::nullopt, 9, HeadVerdict::advanced(0, 9), false},
        {4, 5, HeadVerdict::advanced(4, 5), false},
        {5, 5, HeadVerdict::unchanged(5), false},
        {6, 5, HeadVerdict::rollbackSuspected(5, 6), true},
        {UINT64_MAX, 0, HeadVerdict::rollbackSuspected(0, UINT64_MAX), true},
        {0, UINT64_MAX, HeadVerdict::advanced(0, UINT64_MAX), false},
    };
    for (const Case& c : cases) {
        const HeadRecord head(c.counter, {}, Date(0), Bytes(16, 0));
        EXPECT_EQ(head.compare(c.remembered), c.verdict) << c.counter;
        EXPECT_EQ(head.compare(c.remembered).isSuspicious(), c.suspicious);
    }
}

}  // namespace
}  // namespace tandrel::recordTests
