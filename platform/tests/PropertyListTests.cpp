/*
 * Exercises the reading of property lists in the binary and XML forms, from memory and from disk.
 * Ordinary inputs are built as libplist nodes and encoded by that library; damaged, very deep or
 * self-referring ones are put together byte by byte. The bytes then go to
 * PropertyListDictionary::parse, or a path and a size limit go to read. The tests expect either a
 * dictionary, whose lookups give nullopt for a missing key or a value of another type, or no
 * result.
 */
#include "platform/plist/PropertyList.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tandrel::propertyListTests {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Freeing a root also frees its children, so a Node must hold the root of a tree and not a node
// that already has a parent.
struct FreeNode {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, FreeNode>;

// The dictionary takes ownership of each value, so callers pass freshly made nodes and must not
// free them or put them in a second container.
Node dictionary(std::initializer_list<std::pair<const char*, plist_t>> items) {
    Node root(plist_new_dict());
    for (const auto& [key, value] : items)
        plist_dict_set_item(root.get(), key, value);
    return root;
}

Bytes encoded(const Node& node, bool binary) {
    // The library allocates this buffer, so its bytes are copied into the vector before the buffer
    // goes back to the freeing function that matches the form.
    char* data = nullptr;
    std::uint32_t length = 0;
    binary ? plist_to_bin(node.get(), &data, &length) : plist_to_xml(node.get(), &data, &length);
    Bytes bytes(data, data + length);
    binary ? plist_to_bin_free(data) : plist_to_xml_free(data);
    return bytes;
}

Bytes binary(const Node& node) {
    return encoded(node, true);
}
Bytes xml(const Node& node) {
    return encoded(node, false);
}

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

void write(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// A binary list from objects already encoded, with one-byte references and
// two-byte offsets; the first object is the top.
Bytes craftedBinary(const std::vector<Bytes>& objects) {
    // The layout is an eight-byte header, the objects, the offset table and a 32-byte trailer.
    // Offsets count from the start of the header, so the first object lies at 8.
    Bytes out = bytesOf("bplist00");
    std::vector<std::size_t> offsets;
    for (const Bytes& object : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), object.begin(), object.end());
    }
    const std::size_t table = out.size();
    for (const std::size_t offset : offsets) {
        // High byte first: an offset of 0x0123 is stored as 01 23. Two bytes limit the crafted
        // list to offsets below 65536.
        out.push_back(static_cast<std::uint8_t>(offset >> 8));
        out.push_back(static_cast<std::uint8_t>(offset));
    }
    Bytes trailer(32, 0);
    // Byte 6 gives the width of an offset and byte 7 that of a reference. Three big-endian
    // eight-byte fields follow: the object count, the index of the top object, left at zero, and
    // the position of the offset table.
    trailer[6] = 2;
    trailer[7] = 1;
    // Just the low byte of the count is written, so callers must stay within 255 objects.
    trailer[15] = static_cast<std::uint8_t>(objects.size());
    trailer[30] = static_cast<std::uint8_t>(table >> 8);
    trailer[31] = static_cast<std::uint8_t>(table);
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

// `depth` dictionaries, each holding the next under the key "k".
Node nested(int depth) {
    // The top counts as a level: a depth of 1 is one empty dictionary, and a depth of 3 is {k: {k:
    // {}}}.
    Node top(plist_new_dict());
    // This pointer borrows. Each new dictionary belongs to its parent once set, so releasing the
    // top releases the whole chain.
    plist_t inner = top.get();
    for (int level = 1; level < depth; ++level) {
        plist_t next = plist_new_dict();
        plist_dict_set_item(inner, "k", next);
        inner = next;
    }
    return top;
}

// Plain loops write the text, so preparing a very deep input needs no node tree and no recursion
// in the test itself.
Bytes deepXML(int depth) {
    std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int level = 0; level < depth; ++level)
        text += "<dict><key>k</key>";
    text += "<true/>";
    for (int level = 0; level < depth; ++level)
        text += "</dict>";
    return bytesOf(text + "</plist>");
}

// Each level is an array of one element whose reference names the next object, and the last one
// names a boolean. References and offsets are four bytes wide here, since 200000 levels are more
// than the narrow fields of craftedBinary can number.
Bytes deepBinary(int depth) {
    Bytes out = bytesOf("bplist00");
    std::vector<std::uint32_t> offsets;
    for (int level = 0; level < depth; ++level) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        // Objects are numbered by level, so level 0 refers to object 1. At a depth of 200000 the
        // last array refers to object 200000, which is the boolean added after the loop.
        const auto next = static_cast<std::uint32_t>(level + 1);
        out.insert(
            out.end(),
            {0xA1, static_cast<std::uint8_t>(next >> 24), static_cast<std::uint8_t>(next >> 16),
             static_cast<std::uint8_t>(next >> 8), static_cast<std::uint8_t>(next)});
    }
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    out.push_back(0x08);
    const std::uint64_t table = out.size();
    for (const std::uint32_t offset : offsets)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(offset >> shift));
    Bytes trailer(32, 0);
    trailer[6] = 4;
    trailer[7] = 4;
    // Both fields are big-endian: i = 0 takes the top byte with a shift of 56 and i = 7 the lowest
    // with a shift of 0.
    for (int i = 0; i < 8; ++i) {
        trailer[8 + i] = static_cast<std::uint8_t>(offsets.size() >> (8 * (7 - i)));
        trailer[24 + i] = static_cast<std::uint8_t>(table >> (8 * (7 - i)));
    }
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

TEST(PropertyList, ReadsStringValuesFromBothForms) {
    const Node status = dictionary({{"SnapshotState", plist_new_string("finished")},
                                    {"Version", plist_new_uint(3)},
                                    {"Name", plist_new_string("Ann’s phone")}});
    for (const Bytes& bytes : {binary(status), xml(status)}) {
        const auto parsed = PropertyListDictionary::parse(bytes);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->string("SnapshotState"), "finished");
        EXPECT_EQ(parsed->string("Name"), "Ann’s phone");
        EXPECT_EQ(parsed->string("Version"), std::nullopt);  // not a string
        EXPECT_EQ(parsed->string("Missing"), std::nullopt);
        // The key is six bytes long with a zero in the middle. A lookup that passed it on as a C
        // string would stop at the zero and wrongly find "Name".
        EXPECT_EQ(parsed->string(std::string_view("Name\0x", 6)), std::nullopt);
    }
}

TEST(PropertyList, ReadsDatesAsSecondsSinceTheReferenceDate) {
    // The second argument is in microseconds, so 250000 is the quarter second expected from the
    // binary form.
    const Node info = dictionary({{"Last Backup Date", plist_new_date(700000000, 250000)},
                                  {"Before", plist_new_date(-86400, 0)},
                                  {"Text", plist_new_string("2023-03-06T12:00:00Z")}});
    // The XML form writes whole seconds.
    for (const auto& [bytes, fraction] :
         {std::pair{binary(info), 0.25}, std::pair{xml(info), 0.0}}) {
        const auto parsed = PropertyListDictionary::parse(bytes);
        ASSERT_TRUE(parsed);
        EXPECT_NEAR(*parsed->date("Last Backup Date"), 700000000 + fraction, 1e-6);
        EXPECT_EQ(parsed->date("Before"), -86400.0);
        EXPECT_EQ(parsed->date("Text"), std::nullopt);  // not a date
        EXPECT_EQ(parsed->date("Missing"), std::nullopt);
        EXPECT_EQ(parsed->string("Last Backup Date"), std::nullopt);
    }
    // As another program writes it: an XML date is UTC text.
    const auto written = PropertyListDictionary::parse(
        bytesOf("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Date</key>"
                "<date>2001-01-02T00:00:00Z</date></dict></plist>"));
    ASSERT_TRUE(written);
    // The reference date is the start of 2001 in UTC, so one day later is 24 * 3600 = 86400
    // seconds.
    EXPECT_EQ(written->date("Date"), 86400.0);
}

TEST(PropertyList, RefusesWhatIsNotADictionaryOrNotAPropertyList) {
    Node array(plist_new_array());
    plist_array_append_item(array.get(), plist_new_string("finished"));
    // The first two are valid lists with the wrong top object. The others are empty, lack a
    // trailer, have a header of the wrong version, are plain text, break off inside an element, or
    // rely on an entity.
    const Bytes cases[] = {
        binary(array),
        xml(array),
        {},
        bytesOf("bplist00"),
        bytesOf("bplist01 nothing like a list at all, but long enough for a trailer"),
        bytesOf("SnapshotState = finished"),
        bytesOf("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>"),
        // An entity declared in the document is not expanded.
        bytesOf("<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"finished\">]>"
                "<plist version=\"1.0\"><dict><key>SnapshotState</key><string>&a;</string>"
                "</dict></plist>"),
    };
    for (const Bytes& bytes : cases)
        EXPECT_FALSE(PropertyListDictionary::parse(bytes))
            << std::string(bytes.begin(), bytes.end());
}

TEST(PropertyList, SurvivesEveryTruncationAndByteChangeOfABinaryList) {
    const Node status = dictionary({{"SnapshotState", plist_new_string("finished")},
                                    {"Date", plist_new_date(700000000, 0)},
                                    {"List", plist_new_array()}});
    const Bytes whole = binary(status);
    // The trailer sits at the very end, so each proper prefix, from no bytes up to one byte short,
    // has lost part of it and must be refused.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(PropertyListDictionary::parse(cut)) << length;
    }
    for (std::size_t at = 0; at < whole.size(); ++at) {
        for (const int value : {0x00, 0x0F, 0x7F, 0xAF, 0xDF, 0xFF}) {
            // Each change starts from a fresh copy, so exactly one position differs at a time. The
            // result is not checked, because some changes still leave a valid dictionary.
            Bytes changed = whole;
            changed[at] = static_cast<std::uint8_t>(value);
            (void)PropertyListDictionary::parse(changed);  // absent or a dictionary, never a crash
        }
    }
}

TEST(PropertyList, RefusesDeepNestingCyclesAndSharedFansBeforeParsing) {
    // The limit is inclusive and holds equally for both forms: exactly this many dictionaries are
    // read, one more is refused.
    const int limit = PropertyListDictionary::maximumDepth;
    EXPECT_TRUE(PropertyListDictionary::parse(binary(nested(limit))));
    EXPECT_TRUE(PropertyListDictionary::parse(xml(nested(limit))));
    EXPECT_FALSE(PropertyListDictionary::parse(binary(nested(limit + 1))));
    EXPECT_FALSE(PropertyListDictionary::parse(xml(nested(limit + 1))));
    // Deep enough to overflow a recursive parser's stack.
    EXPECT_FALSE(PropertyListDictionary::parse(deepBinary(200000)));
    EXPECT_FALSE(PropertyListDictionary::parse(deepXML(100000)));

    // A dictionary whose value is the dictionary itself.
    EXPECT_FALSE(PropertyListDictionary::parse(craftedBinary({{0xD1, 1, 0}, {0x51, 'k'}})));
    // Thirty arrays, each referring twice to the next: 2^30 nodes once copied out.
    std::vector<Bytes> fan{{0xD1, 1, 2}, {0x51, 'k'}};
    // Objects 2 to 31 are the arrays and object 32 is the shared boolean. The array at index next
    // - 1 names `next` twice, so each step doubles the number of paths while the list grows by
    // just three bytes and an offset.
    for (std::uint8_t next = 3; next <= 32; ++next)
        fan.push_back({0xA2, next, next});
    fan.push_back({0x08});
    EXPECT_FALSE(PropertyListDictionary::parse(craftedBinary(fan)));
    // References out of range, and a count claiming more references than there are bytes.
    EXPECT_FALSE(PropertyListDictionary::parse(craftedBinary({{0xD1, 1, 9}, {0x51, 'k'}})));
    // The first byte says that the count follows as an integer, and 0x13 that this integer takes
    // eight bytes. The claimed count is 0x7F00000000000000, in a list of 52 bytes.
    EXPECT_FALSE(
        PropertyListDictionary::parse(craftedBinary({{0xDF, 0x13, 0x7F, 0, 0, 0, 0, 0, 0, 0}})));
    // The same shapes, well formed, are read.
    const auto small = PropertyListDictionary::parse(
        craftedBinary({{0xD1, 1, 2}, {0x51, 'k'}, {0x58, 'f', 'i', 'n', 'i', 's', 'h', 'e', 'd'}}));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->string("k"), "finished");
}

TEST(PropertyList, ReadsOnlyRegularFilesWithinTheSizeLimit) {
    const TemporaryFolder folder;
    const Bytes list = xml(dictionary({{"SnapshotState", plist_new_string("finished")}}));
    write(folder / "Status.plist", list);
    // Gives "absent" when the file is refused and "?" when a dictionary came back without the
    // string, so a failure shows which of the two happened.
    const auto read = [](const std::string& path, std::uint64_t limit) {
        const auto parsed = PropertyListDictionary::read(path, limit);
        return parsed ? parsed->string("SnapshotState").value_or("?") : "absent";
    };
    // A file of exactly the limit is accepted; with the limit one byte lower the same file is
    // refused.
    EXPECT_EQ(read(folder / "Status.plist", list.size()), "finished");
    EXPECT_EQ(read(folder / "Status.plist", list.size() - 1), "absent");
    EXPECT_EQ(read(folder / "missing.plist", 1 << 20), "absent");

    std::filesystem::create_symlink(folder / "Status.plist", folder / "link.plist");
    EXPECT_EQ(read(folder / "link.plist", 1 << 20), "absent");
    std::filesystem::create_directory(folder / "folder.plist");
    EXPECT_EQ(read(folder / "folder.plist", 1 << 20), "absent");
    // Opening a pipe for reading normally blocks until someone opens it for writing, so an
    // ordinary open would hang the test here.
    ASSERT_EQ(::mkfifo((folder / "pipe.plist").c_str(), 0600), 0);
    EXPECT_EQ(read(folder / "pipe.plist", 1 << 20), "absent");  // and does not wait for a writer
    // The name is 14 bytes with a zero after "Status.plist". Cut at the zero it would name the
    // existing file, so the whole path has to be refused.
    EXPECT_EQ(read(folder / std::string_view("Status.plist\0x", 14), 1 << 20), "absent");
}

}  // namespace
}  // namespace tandrel::propertyListTests
