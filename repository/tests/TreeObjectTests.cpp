/*
 * Checks the binary encoding of folder entries: that it round-trips, that its exact bytes stay as
 * they are, and that oversized fields and damaged input are refused with a particular error. An
 * encoded tree is a four-byte count followed by the entries. Each entry starts with a 16-bit
 * presence mask saying which optional fields follow its fixed ones. The helpers build entries with
 * no, all or empty optional fields, and two more turn the errors thrown by encode and decode into
 * values to compare.
 */
#include "repository/format/TreeObject.hpp"

#include "core/util/Hex.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tandrel::treeObjectTests {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Entry = TreeObject::Entry;

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

BlobID blobID(std::uint8_t fill) {
    BlobID::Bytes bytes;
    bytes.fill(fill);
    return BlobID(bytes);
}

// Sets no optional field, so its presence mask is zero. The change time lies before 1970, which
// makes the seconds negative while the nanoseconds stay positive.
Entry minimalEntry() {
    Entry entry;
    entry.name = bytesOf("a");
    entry.mode = 0100644;
    entry.uid = 501;
    entry.gid = 20;
    entry.modificationTime = {1700000000, 5};
    entry.changeTime = {-1, 999999999};
    return entry;
}

// Sets all twelve optional fields, whether or not they make sense together for a file. The name
// holds a 0xFF byte, which is not valid UTF-8, because names must survive as raw bytes.
Entry fullEntry() {
    Entry entry = minimalEntry();
    entry.name = bytesOf("caf\xC3\xA9 \xFF raw");
    entry.entryType = TreeObject::EntryType::file;
    entry.status = TreeObject::Status::unstable;
    entry.birthTime = TreeObject::Timestamp{1600000000, 0};
    entry.size = UINT64_MAX;
    entry.bsdFlags = 0x20;
    entry.userName = "anne";
    entry.groupName = "staff";
    entry.symlinkTarget = bytesOf("../target");
    entry.hardlinkGroup = 7;
    entry.extendedAttributes = std::vector<TreeObject::ExtendedAttribute>{
        {bytesOf("com.example.tag"), Bytes{0, 1, 2}}, {bytesOf("empty"), Bytes{}}};
    entry.acl = Bytes{0xAC, 0x1};
    entry.sparseRanges = std::vector<TreeObject::SparseRange>{{0, 4096}, {1 << 20, 8192}};
    entry.contentBlobs = std::vector<BlobID>{blobID(1), blobID(2)};
    entry.childTree = blobID(3);
    return entry;
}

// Present but empty is not absent.
Entry emptyButPresentEntry() {
    Entry entry = minimalEntry();
    entry.name = {};
    entry.entryType = TreeObject::EntryType::directory;
    entry.userName = "";
    entry.symlinkTarget = Bytes{};
    entry.extendedAttributes = std::vector<TreeObject::ExtendedAttribute>{};
    entry.acl = Bytes{};
    entry.sparseRanges = std::vector<TreeObject::SparseRange>{};
    entry.contentBlobs = std::vector<BlobID>{};
    return entry;
}

// Returns the error that decode throws. If it throws none, the failure is already recorded, so the
// value returned at the end cannot let a case that expects truncated pass.
TreeObject::Error decodeError(const Bytes& data) {
    try {
        TreeObject::decode(data);
    } catch (const TreeObject::Error& error) {
        return error;
    }
    ADD_FAILURE() << "decoded without error: " << Hex::encode(data);
    return TreeObject::Error::truncated();
}

TreeObject::Error encodeError(const Entry& entry) {
    try {
        TreeObject::encode({entry});
    } catch (const TreeObject::Error& error) {
        return error;
    }
    ADD_FAILURE() << "encoded without error";
    return TreeObject::Error::truncated();
}

TEST(TreeObject, EveryEncodableEntryRoundTrips) {
    EXPECT_EQ(TreeObject::encode({}), Bytes(4, 0));
    EXPECT_TRUE(TreeObject::decode(Bytes(4, 0)).empty());

    std::vector<Entry> entries = {minimalEntry(), fullEntry(), emptyButPresentEntry()};
    // Covers each pairing of type and status, as both are stored as bytes of their own.
    for (const auto type : TreeObject::allEntryTypes) {
        for (const auto status : TreeObject::allStatuses) {
            Entry entry = minimalEntry();
            entry.entryType = type;
            entry.status = status;
            entries.push_back(entry);
        }
    }
    const Bytes encoded = TreeObject::encode(entries);
    EXPECT_EQ(TreeObject::decode(encoded), entries);

    // The smallest entry is 42 bytes; an empty name makes it exactly that.
    Entry smallest = minimalEntry();
    smallest.name = {};
    // The 42 bytes are 2 for presence, 1 for type, 1 for status, 2 for the name length, 12 for
    // mode, uid and gid, and 12 for each of the two times. The other 4 are the entry count.
    EXPECT_EQ(TreeObject::encode({smallest}).size(), 4u + 42u);
    // One bit for each field that is set though empty: user name 3, link target 5, extended
    // attributes 7, ACL 8, sparse ranges 9 and content blobs 10.
    EXPECT_EQ(emptyButPresentEntry().presence().rawValue,
              (1 << 3) | (1 << 5) | (1 << 7) | (1 << 8) | (1 << 9) | (1 << 10));
    EXPECT_EQ(fullEntry().presence().rawValue, 0x0FFF);
}

// The format's bytes, pinned: a change here breaks every stored tree.
TEST(TreeObject, GoldenBytes) {
    Entry file = minimalEntry();
    file.size = 3;
    file.contentBlobs = std::vector<BlobID>{blobID(0xAB)};
    Entry folder = minimalEntry();
    folder.name = bytesOf("d");
    folder.entryType = TreeObject::EntryType::directory;
    folder.userName = "u";
    folder.childTree = blobID(0xCD);
    // Numbers are little-endian: mode 0100644 is 0x81A4 and becomes a4810000, uid 501 is 0x1F5 and
    // becomes f5010000. The change time of -1 seconds is eight ff bytes.
    const std::string common =  // mode, uid, gid, modification and change times
        "a4810000"
        "f5010000"
        "14000000"
        "00f1536500000000"
        "05000000"
        "ffffffffffffffff"
        "ffc99a3b";
    // The mask 0204 reads as 0x0402, bits 1 and 10, for size and content blobs; 0808 is bits 3 and
    // 11, for user name and child tree. The optional fields follow in the order of their bits.
    const std::string expectedHex =
        "02000000"  // two entries
        "0204"
        "01"
        "00"
        "0100"
        "61" +
        common +            // size and content blobs; file "a"
        "0300000000000000"  // size 3
        "01000000" +
        Hex::encode(blobID(0xAB).bytes()) +  // one content blob
        "0808"
        "02"
        "00"
        "0100"
        "64" +
        common +  // user name and child tree; directory "d"
        "0100"
        "75" +  // user name "u"
        Hex::encode(blobID(0xCD).bytes());
    EXPECT_EQ(Hex::encode(TreeObject::encode({file, folder})), expectedHex);
}

TEST(TreeObject, LengthLimitsAreCheckedBeforeWriting) {
    Entry entry = minimalEntry();
    // The largest length a two-byte field can hold. The cases below go one past it, where a length
    // cut to 16 bits would be written as 0.
    entry.name = Bytes(65535, 'n');
    EXPECT_EQ(TreeObject::decode(TreeObject::encode({entry})), std::vector<Entry>{entry});

    struct Case {
        const char* field;
        std::function<void(Entry&)> enlarge;
    };
    const Case cases[] = {
        {"name", [](Entry& e) { e.name = Bytes(65536, 'n'); }},
        {"userName", [](Entry& e) { e.userName = std::string(65536, 'u'); }},
        {"groupName", [](Entry& e) { e.groupName = std::string(65536, 'g'); }},
        {"symlinkTarget", [](Entry& e) { e.symlinkTarget = Bytes(65536, 's'); }},
        {"xattrs", [](Entry& e) { e.extendedAttributes.emplace(65536); }},
        {"xattr name",
         [](Entry& e) { e.extendedAttributes.emplace(1).front().name = Bytes(65536, 'x'); }},
        {"sparseRanges", [](Entry& e) { e.sparseRanges.emplace(65536); }},
    };
    for (const Case& c : cases) {
        // Starts from a fresh entry each time, so just one field is too large and the error must
        // name that one.
        Entry large = minimalEntry();
        c.enlarge(large);
        EXPECT_EQ(encodeError(large), TreeObject::Error::fieldTooLarge(c.field)) << c.field;
    }
}

TEST(TreeObject, DamagedInputIsRefusedWithTheFirstProblem) {
    const Bytes valid = TreeObject::encode({minimalEntry()});
    // Changes one byte of the valid encoding. Bytes 0 to 3 are the count, 4 and 5 the presence
    // mask, 6 the type, 7 the status, and 8 and 9 the name length.
    auto with = [&](std::size_t offset, std::uint8_t value) {
        Bytes changed = valid;
        changed[offset] = value;
        return changed;
    };
    Bytes trailing = valid;
    trailing.push_back(0);
    // Claims one entry with 41 bytes following, one fewer than the smallest entry takes, so the
    // count itself is refused before an entry is read.
    Bytes countOneShort = {1, 0, 0, 0};
    countOneShort.resize(4 + 41);
    Bytes shortName = Bytes(valid.begin(), valid.begin() + 8);  // count, presence, type, status
    shortName.insert(shortName.end(), {0xFF, 0xFF});            // name of 65535 bytes
    // Padded to the size of a smallest entry, so the count is accepted and it is the name that
    // runs past the end.
    shortName.resize(4 + 42);
    // xattrs present, claiming more attributes than the remaining bytes can hold
    Bytes xattrs = with(4, 0x80);
    xattrs.insert(xattrs.end(), {0x02, 0x00, 0, 0, 0, 0, 0, 0});
    Bytes blobs = with(5, 0x04);
    // Claims two content blobs, with 63 bytes left that cannot hold both identifiers.
    blobs.insert(blobs.end(), {0x02, 0x00, 0x00, 0x00});
    blobs.resize(blobs.size() + 63);

    const std::pair<Bytes, TreeObject::Error> cases[] = {
        {{}, TreeObject::Error::truncated()},
        {{0, 0, 0}, TreeObject::Error::truncated()},
        {countOneShort, TreeObject::Error::lengthOutOfRange("entryCount")},
        {with(6, 0), TreeObject::Error::invalidEntryType(0)},
        {with(6, 8), TreeObject::Error::invalidEntryType(8)},
        {with(7, 3), TreeObject::Error::invalidStatus(3)},
        {trailing, TreeObject::Error::unexpectedTrailingBytes(1)},
        {shortName, TreeObject::Error::truncated()},
        {xattrs, TreeObject::Error::lengthOutOfRange("xattrCount")},
        {blobs, TreeObject::Error::lengthOutOfRange("contentBlobCount")},
        {with(4, 0x01), TreeObject::Error::truncated()},  // birth time claimed, not there
    };
    for (const auto& [data, error] : cases)
        EXPECT_EQ(decodeError(data), error) << Hex::encode(data);
}

TEST(TreeObject, ReservedPresenceBitsAreIgnored) {
    Bytes data = TreeObject::encode({minimalEntry()});
    // The mask is little-endian, so its high bits are in the second byte, at offset 5.
    data[5] = static_cast<std::uint8_t>(data[5] | 0xF0);  // bits 12 to 15
    const auto entries = TreeObject::decode(data);
    ASSERT_EQ(entries, std::vector<Entry>{minimalEntry()});
    // The reserved bits are not kept: encoding the decoded entries again writes them as zero, so
    // the result differs from the data read.
    EXPECT_EQ(TreeObject::encode(entries), TreeObject::encode({minimalEntry()}));
}

TEST(TreeObject, IllFormedUserNamesAreRepairedNotRefused) {
    Entry entry = minimalEntry();
    // 0xC3 starts a two-byte UTF-8 sequence, but 0x28, an opening parenthesis, cannot continue it.
    // The stray byte becomes U+FFFD, written EF BF BD, and the parenthesis stays. Such a user name
    // therefore does not round-trip, unlike an entry's name, which is kept as bytes.
    entry.userName = std::string("\xC3\x28", 2);
    const auto decoded = TreeObject::decode(TreeObject::encode({entry}));
    EXPECT_EQ(decoded.at(0).userName, std::string("\xEF\xBF\xBD("));
}

}  // namespace
}  // namespace tandrel::treeObjectTests
