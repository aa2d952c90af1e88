// Damaged and forged input, mutated at random from valid encodings: every decoder
// answers with its own documented errors, never crashes, reads out of bounds or
// reserves more than the input can hold (the sanitizers watch the rest).

#include "repository/format/IndexFile.hpp"
#include "repository/format/RepositoryConfig.hpp"
#include "repository/format/TreeObject.hpp"
#include "repository/store/PackReader.hpp"
#include "repository/store/PackWriter.hpp"
#include "repository/tests/RepositoryTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace tandrel::hostileInputTests {
namespace {

using namespace testing;

// Flips bits, overwrites bytes with 0x00 or 0xFF (forged counts), cuts or extends.
Bytes mutated(Bytes bytes, std::mt19937& random) {
    // Makes one to four edits, each on the result of the one before. The loop stops once the bytes
    // are empty, because a cut at position 0 leaves nothing and the modulo by size would then
    // divide by zero.
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int edit = 0; edit < edits && !bytes.empty(); ++edit) {
        const std::size_t at = random() % bytes.size();
        switch (random() % 5) {
            case 0:
                bytes[at] = static_cast<std::uint8_t>(bytes[at] ^ (1U << (random() % 8)));
                break;
            case 1:
                bytes[at] = 0xFF;
                break;
            case 2:
                bytes[at] = 0x00;
                break;
            case 3:
                // The position is below the size, so a cut shortens the input by at least one
                // byte.
                bytes.resize(at);
                break;
            default:
                // Inserts before an existing byte: what follows shifts by one, and the last byte
                // stays last.
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             static_cast<std::uint8_t>(random()));
                break;
        }
    }
    return bytes;
}

// Runs `decode` on many mutations of `valid`; it may succeed or throw `Expected`
// (or `AlsoExpected`); anything else fails the test.
struct NothingElse {};

// The exception types are template arguments because they stand in the catch clauses. Nothing here
// throws NothingElse, so by default the second clause has no effect. Decoding may succeed because
// an edit can leave the input as it was, for instance 0xFF written over 0xFF.
template <class Expected, class AlsoExpected = NothingElse>
void survivesMutations(const Bytes& valid, const std::function<void(const Bytes&)>& decode,
                       int rounds = 2000) {
    // The fixed seed gives the same sequence of inputs on each run, so a failing round can be
    // repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < rounds; ++round) {
        const Bytes input = mutated(valid, random);
        try {
            decode(input);
        } catch (const Expected&) {
        } catch (const AlsoExpected&) {
        }
    }
}

TEST(HostileInput, TreeObjects) {
    // Optional fields and nested lists are filled in so that their bytes, too, are there to be
    // mutated.
    TreeObject::Entry entry;
    entry.name = bytesOf("file");
    entry.userName = "u";
    entry.extendedAttributes =
        std::vector<TreeObject::ExtendedAttribute>{{bytesOf("n"), bytesOf("v")}};
    entry.sparseRanges = std::vector<TreeObject::SparseRange>{{0, 1}};
    entry.contentBlobs = std::vector<BlobID>{filledID<BlobID>(1)};
    entry.acl = bytesOf("acl");
    survivesMutations<TreeObject::Error>(TreeObject::encode({entry, entry}),
                                         [](const Bytes& input) { TreeObject::decode(input); });
}

TEST(HostileInput, IndexBodies) {
    // One pack has an entry and the other has none, so edits can also forge a count that has no
    // entries behind it.
    const Bytes valid =
        IndexFile::encode({{filledID<PackID>(1), {{filledID<BlobID>(2), BlobType::data, 8, 9}}},
                           {filledID<PackID>(3), {}}});
    survivesMutations<IndexFile::Error>(valid,
                                        [](const Bytes& input) { IndexFile::decode(input); });
}

TEST(HostileInput, PackDirectories) {
    PackWriter writer(fixedCipher());
    writer.add(bytesOf("one"), BlobType::data);
    writer.add(bytesOf("two"), BlobType::meta);
    // Just the directory is mutated, without the blobs it describes, so its decoder is reached
    // directly and no cipher takes part.
    const Bytes valid = PackFile::encodeDirectory(writer.finish().entries);
    survivesMutations<PackFile::Error>(
        valid, [](const Bytes& input) { PackFile::decodeDirectory(input, 200); });
}

TEST(HostileInput, PackFilesUnderTheirOwnName) {
    PackWriter writer(fixedCipher());
    writer.add(bytesOf("one"), BlobType::data);
    const Bytes valid = writer.finish().bytes;
    // The ID is computed from the mutated bytes, so a mismatch between name and content cannot
    // reject the input early and the deeper checks have to cope with it. Opening a pack involves
    // the cipher, so its error is accepted as well. This runs 300 rounds instead of the default
    // 2000.
    survivesMutations<PackFile::Error, BlobCipherError>(
        valid, [](const Bytes& input) { PackReader(input, packIDHashing(input), fixedCipher()); },
        300);
}

TEST(HostileInput, Configurations) {
    RepositoryID::Bytes id{};
    const Bytes valid = RepositoryConfig(RepositoryID(id), "Tandrel/1.0", Date(0), 2).encoded();
    // The decoded result is dropped, as in the other tests: what counts is how the call ends.
    survivesMutations<RepositoryConfig::Error>(
        valid, [](const Bytes& input) { RepositoryConfig::decode(input); });
}

}  // namespace
}  // namespace tandrel::hostileInputTests
