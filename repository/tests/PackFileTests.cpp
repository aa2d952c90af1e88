/*
 * Pins down the pack format and how its writer and reader treat sound, full and damaged packs. A
 * file is an 8-byte header, the sealed blobs, a sealed directory and a 12-byte trailer giving the
 * directory's sealed length. Some tests send blobs through the writer and back through the reader;
 * others alter single bytes or assemble a file by hand to reach states the writer does not
 * produce. Reader failures are turned into values, so that a test can compare the exact error, and
 * an empty value means the pack was accepted.
 */
#include "repository/format/ByteWriter.hpp"
#include "repository/store/PackReader.hpp"
#include "repository/store/PackWriter.hpp"
#include "repository/tests/RepositoryTestSupport.hpp"

#include "core/util/Hex.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

namespace tandrel::packFileTests {
namespace {

using namespace testing;
using Entry = PackFile::Entry;

PackWriter::Finished packOf(const std::vector<Bytes>& plaintexts,
                            const BlobCipher& cipher = fixedCipher()) {
    PackWriter writer(cipher);
    for (const Bytes& plaintext : plaintexts)
        writer.add(plaintext, BlobType::data);
    return writer.finish();
}

// A pack file put together by hand: body (header and blobs), the given directory
// plaintext sealed, the trailer.
Bytes assembled(const Bytes& body, const Bytes& directory,
                const BlobCipher& cipher = fixedCipher()) {
    Bytes file = body;
    const Bytes sealed = cipher.sealMetadata(directory);
    ByteWriter writer(file);
    writer.putBytes(sealed);
    // The length is that of the sealed directory, not of its plaintext, since the reader counts
    // back from the trailer to find where the directory starts.
    writer.putUInt32(static_cast<std::uint32_t>(sealed.size()));
    writer.putBytes(bytesOf("QVPKEND"));
    writer.putUInt8(0);
    return file;
}

Bytes header() {
    // The length is given because the text holds zero bytes: without it the view would end at the
    // first one, after five bytes.
    return bytesOf(std::string_view("QVPK\x01\0\0\0", 8));
}

// Writes the number into the first four bytes, lowest first, and leaves the rest zero: 258 gives
// 02 01 00 00. Different numbers give different IDs without hashing any content.
BlobID blobNumber(std::uint32_t n) {
    BlobID::Bytes bytes{};
    for (std::size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
    return BlobID(bytes);
}

using Failure = std::variant<std::monostate, PackFile::Error, BlobCipherError>;

// Shows only what the reader's constructor finds, as no blob is read here. Exceptions of other
// types pass through and fail the test.
Failure readFailure(const Bytes& file, const PackID& expecting,
                    const BlobCipher& cipher = fixedCipher()) {
    try {
        PackReader(file, expecting, cipher);
    } catch (const PackFile::Error& error) {
        return error;
    } catch (const BlobCipherError& error) {
        return error;
    }
    return std::monostate{};
}

// Expects the file under its own hash, so altered bytes get past the name check and reach the
// checks behind it.
Failure readFailure(const Bytes& file) {
    return readFailure(file, packIDHashing(file));
}

TEST(PackFile, AnEmptyPackIs52BytesAndReadsBack) {
    const auto pack = packOf({});
    // 8 bytes of header, 32 of sealed directory (a 4-byte count and 28 bytes of sealing) and 12 of
    // trailer.
    EXPECT_EQ(pack.bytes.size(), 52u);
    EXPECT_EQ(pack.id, packIDHashing(pack.bytes));
    EXPECT_TRUE(pack.entries.empty());
    const PackReader reader(pack.bytes, pack.id, fixedCipher());
    EXPECT_TRUE(reader.entries().empty());
    EXPECT_EQ(reader.id(), pack.id);
}

TEST(PackFile, BlobsGoInOnceAndComeBack) {
    const BlobCipher cipher = fixedCipher();
    PackWriter writer(cipher);
    const Bytes first = bytesOf("first blob");
    const Bytes second(5000, 'x');
    EXPECT_TRUE(writer.add(first, BlobType::data));
    EXPECT_TRUE(writer.add(second, BlobType::tree));
    const auto size = writer.byteCount();
    EXPECT_FALSE(writer.add(first, BlobType::data));
    EXPECT_EQ(writer.byteCount(), size);
    EXPECT_EQ(writer.blobCount(), 2);
    const BlobID firstID = cipher.identity(first);
    EXPECT_TRUE(writer.contains(firstID));
    // The ID alone decides: these 40 bytes are not what is stored under it, yet they are turned
    // away as already held.
    EXPECT_FALSE(writer.addSealed(firstID, BlobType::data, Bytes(40)));

    const auto pack = writer.finish();
    ASSERT_EQ(pack.entries.size(), 2u);
    // The length is compared with itself here, so this line checks the ID, type and offset; the
    // next one ties the length to where the second blob starts.
    EXPECT_EQ(pack.entries[0], (Entry{firstID, BlobType::data, 8, pack.entries[0].length}));
    EXPECT_EQ(pack.entries[1].offset, 8u + pack.entries[0].length);
    const PackReader reader(pack.bytes, pack.id, cipher);
    EXPECT_EQ(reader.entries(), pack.entries);
    EXPECT_EQ(reader.blob(firstID), first);
    EXPECT_EQ(reader.blob(cipher.identity(second)), second);

    // The directory's nonce is fresh each time: the same blobs make another pack name.
    EXPECT_NE(packOf({first}).id, packOf({first}).id);
}

TEST(PackFile, FullAtTheTargetSizeOrTheBlobCount) {
    const Bytes oneByte(1);
    {
        PackWriter writer(fixedCipher());
        for (std::uint32_t i = 0; i < 49998; ++i)
            writer.addSealed(blobNumber(i), BlobType::data, oneByte);
        // Brings the pack to one short of both limits: 8 + 49998 + 67058857 = 67108863 bytes, in
        // 49999 blobs. The next one-byte blob reaches both at once, so the blocks below reach each
        // limit alone.
        writer.addSealed(blobNumber(49998), BlobType::data, Bytes(67108863 - 8 - 49998));
        EXPECT_EQ(writer.blobCount(), 49999);
        EXPECT_EQ(writer.byteCount(), 67108863);
        EXPECT_FALSE(writer.isFull());
        writer.addSealed(blobNumber(49999), BlobType::data, oneByte);
        EXPECT_TRUE(writer.isFull());
    }
    {
        PackWriter writer(fixedCipher());
        writer.addSealed(blobNumber(0), BlobType::data, Bytes(67108864 - 8));
        EXPECT_TRUE(writer.isFull());
    }
    {
        PackWriter writer(fixedCipher());
        // Only 50008 bytes with the header, far below the target size, so the count alone makes
        // the pack full.
        for (std::uint32_t i = 0; i < 50000; ++i)
            writer.addSealed(blobNumber(i), BlobType::data, oneByte);
        EXPECT_TRUE(writer.isFull());
    }
}

TEST(PackFile, ABlobThatWouldPassTheLargestBodyIsRefused) {
    PackWriter writer(fixedCipher());
    // Already well past the size at which `isFull` turns true: that is a signal to the caller, and
    // only the largest body, header included, is enforced.
    EXPECT_TRUE(writer.addSealed(blobNumber(0), BlobType::data, Bytes(268435456 - 8)));
    EXPECT_EQ(writer.byteCount(), 268435456);
    try {
        writer.addSealed(blobNumber(1), BlobType::data, Bytes(1));
        // Without this line, a writer that threw nothing would pass the test.
        ADD_FAILURE() << "accepted";
    } catch (const PackFile::Error& error) {
        EXPECT_EQ(error, PackFile::Error::tooLarge(268435457));
        EXPECT_STREQ(error.what(), "tooLarge(bytes: 268435457)");
    }
    EXPECT_EQ(writer.blobCount(), 1);
    EXPECT_FALSE(writer.contains(blobNumber(1)));
}

// `add` learns a blob's size only by sealing it, so a refusal has to undo what was appended. With
// 10 bytes left, a 38-byte sealed blob would bring the body to 268435484.
TEST(PackFile, ABlobSealedPastTheLargestBodyIsTakenOffAgain) {
    PackWriter writer(fixedCipher());
    EXPECT_TRUE(writer.addSealed(blobNumber(0), BlobType::data, Bytes(268435456 - 8 - 10)));
    const Bytes plaintext = bytesOf("x");
    try {
        writer.add(plaintext, BlobType::data);
        ADD_FAILURE() << "accepted";
    } catch (const PackFile::Error& error) {
        // One byte, its 9-byte header and 28 bytes of sealing.
        EXPECT_EQ(error, PackFile::Error::tooLarge(268435456 - 10 + 38));
    }
    EXPECT_EQ(writer.byteCount(), 268435456 - 10);
    EXPECT_EQ(writer.blobCount(), 1);
    // Were the ID left behind, a later `add` of the same content would be turned away as a
    // duplicate though its bytes are not in the pack.
    EXPECT_FALSE(writer.contains(fixedCipher().identity(plaintext)));
}

TEST(PackFile, ReaderChecksComeInTheirOrder) {
    const auto pack = packOf({bytesOf("one"), bytesOf("two")});
    const Bytes& good = pack.bytes;
    auto changed = [&](std::size_t offset, std::uint8_t value) {
        Bytes file = good;
        file[offset] = value;
        return file;
    };
    const PackID someoneElse = filledID<PackID>(7);

    // One byte less than header and trailer together. The name is wrong too, so this also shows
    // that size is checked before the hash.
    EXPECT_EQ(readFailure(Bytes(19, 0), someoneElse), Failure(PackFile::Error::tooSmall(19)));
    EXPECT_EQ(readFailure(good, someoneElse),
              Failure(PackFile::Error::hashMismatch(someoneElse, pack.id)));
    // A wrong name is reported before a damaged header.
    EXPECT_EQ(readFailure(changed(0, 'X'), pack.id),
              Failure(PackFile::Error::hashMismatch(pack.id, packIDHashing(changed(0, 'X')))));
    EXPECT_EQ(readFailure(changed(0, 'X')), Failure(PackFile::Error::badHeader()));
    // The last byte is the zero after the trailer's mark, so the one before it is the mark's final
    // letter.
    EXPECT_EQ(readFailure(changed(good.size() - 2, 'X')), Failure(PackFile::Error::badTrailer()));
    // With two faults the earlier check speaks.
    Bytes twoFaults = changed(0, 'X');
    twoFaults[good.size() - 2] = 'X';
    EXPECT_EQ(readFailure(twoFaults), Failure(PackFile::Error::badHeader()));
    twoFaults = changed(good.size() - 2, 'X');
    // The length takes the first four of the trailer's 12 bytes, lowest first, so this is its
    // highest byte.
    twoFaults[good.size() - 9] = 0xFF;  // and a directory length far past the start
    EXPECT_EQ(readFailure(twoFaults), Failure(PackFile::Error::badTrailer()));
    // The version field and the final byte are not examined.
    EXPECT_EQ(readFailure(changed(4, 9)), Failure());
    EXPECT_EQ(readFailure(changed(good.size() - 1, 1)), Failure());

    // A directory length putting the directory's start at 7 is out of range.
    const Bytes empty = packOf({}).bytes;
    Bytes longer = empty;
    // Raises the length from 32 to 33: 52 - 12 - 33 = 7, which is inside the header.
    longer[empty.size() - 12] = static_cast<std::uint8_t>(longer[empty.size() - 12] + 1);
    EXPECT_EQ(readFailure(longer), Failure(PackFile::Error::directoryLengthOutOfRange(33, 52)));

    // A directory of another repository does not open.
    EXPECT_EQ(readFailure(packOf({}, fixedCipher(2)).bytes),
              Failure(BlobCipherError::metadataAuthenticationFailed()));
}

// The body is 18 bytes long, so a sound entry must lie between offsets 8 and 18. Each case breaks
// one rule of the directory while its sealing stays valid, so the failure comes from the entries
// and not from the cipher.
TEST(PackFile, DamagedDirectoriesAreCorrupted) {
    const BlobID id = blobNumber(1);
    Bytes body = header();
    body.resize(body.size() + 10, 0xEE);  // ten bytes of "blob" at offset 8
    auto directory = [&](std::uint8_t type, std::uint64_t offset, std::uint32_t length,
                         bool extraByte) {
        Bytes plaintext;
        ByteWriter writer(plaintext);
        writer.putUInt32(1);
        writer.putBytes(id.bytes());
        writer.putUInt8(type);
        writer.putUInt64(offset);
        writer.putUInt32(length);
        if (extraByte) writer.putUInt8(0);
        return assembled(body, plaintext);
    };
    // The filler is no sealed blob, yet the pack is accepted: opening a pack checks where blobs
    // lie, not what they hold.
    EXPECT_EQ(readFailure(directory(1, 8, 10, false)), Failure());  // ends exactly at the directory
    const Failure corrupted = PackFile::Error::directoryCorrupted();
    EXPECT_EQ(readFailure(directory(1, 7, 1, false)), corrupted);
    EXPECT_EQ(readFailure(directory(1, 8, 11, false)), corrupted);
    // Offset plus length wraps round to 1 in 64 bits, which a plain sum would take for a place
    // before the body's end.
    EXPECT_EQ(readFailure(directory(1, UINT64_MAX, 2, false)), corrupted);
    // This offset turns negative if it is read as a signed number.
    EXPECT_EQ(readFailure(directory(1, std::uint64_t{1} << 63, 1, false)), corrupted);
    EXPECT_EQ(readFailure(directory(0, 8, 10, false)), corrupted);
    EXPECT_EQ(readFailure(directory(4, 8, 10, false)), corrupted);
    // The entry itself is sound; a byte left over after the last one is enough to refuse the
    // directory.
    EXPECT_EQ(readFailure(directory(1, 8, 10, true)), corrupted);
    EXPECT_EQ(readFailure(assembled(body, {1, 0, 0, 0})),
              corrupted);  // one entry claimed, none there
}

TEST(PackFile, BlobsAreOpenedUnderTheirEntry) {
    const BlobCipher cipher = fixedCipher();
    const Bytes plaintext = bytesOf("content");
    const BlobID id = cipher.identity(plaintext);
    const Bytes sealed = cipher.seal(plaintext, id, BlobType::data);
    Bytes body = header();
    body.insert(body.end(), sealed.begin(), sealed.end());
    const auto length = static_cast<std::uint32_t>(sealed.size());
    // The same ID twice (the first entry wins) and another ID pointing at the same bytes.
    const BlobID other = blobNumber(9);
    // Encoded by hand because the writer takes an ID only once. The reader accepts repeated IDs
    // and shared bytes when it opens the pack; a mismatch shows only when the blob is read.
    const Bytes directory = PackFile::encodeDirectory({{id, BlobType::data, 8, length},
                                                       {id, BlobType::tree, 8, length},
                                                       {other, BlobType::data, 8, length}});
    const Bytes file = assembled(body, directory, cipher);
    const PackReader reader(file, packIDHashing(file), cipher);
    EXPECT_EQ(reader.entries().size(), 3u);
    EXPECT_EQ(reader.blob(id), plaintext);
    try {
        reader.blob(other);
        ADD_FAILURE() << "opened under another ID";
    } catch (const BlobCipherError& error) {
        // Sealing binds the bytes to their ID, so an entry pointing at another blob's bytes cannot
        // pass them off as its own.
        EXPECT_EQ(error, BlobCipherError::authenticationFailed(other));
    }
    try {
        reader.blob(blobNumber(3));
        ADD_FAILURE() << "found a blob that is not there";
    } catch (const PackFile::Error& error) {
        EXPECT_EQ(error, PackFile::Error::blobNotPresent(blobNumber(3)));
    }
}

// The pack format pinned with fixed keys: everything but the directory's sealing,
// whose nonce is fresh each time, is fixed bytes.
TEST(PackFile, GoldenBytes) {
    const BlobCipher cipher = fixedCipher();
    PackWriter writer(cipher);
    writer.add(bytesOf("golden"), BlobType::tree);
    const auto pack = writer.finish();
    // 8 bytes of header and 43 of blob: the 6 bytes of "golden", 9 of blob header and 28 of
    // sealing.
    const std::size_t bodyEnd = 8 + pack.entries.at(0).length;
    const std::span<const std::uint8_t> file(pack.bytes);
    const std::string expectedBody =
        "5156504b"
        "01000000"  // "QVPK", version 1
        "4edf9bfeb0a86db7748a7ca28cf48c71c0c05800845447de9c10c8643794aba01a3b8aa2dd8fbd025e05c"
        "1";  // the sealed blob
    EXPECT_EQ(Hex::encode(file.first(bodyEnd)), expectedBody);
    const std::size_t directoryLength = pack.bytes.size() - bodyEnd - 12;
    // Compared after opening, since the sealed form differs from run to run. One entry is 45
    // bytes: 32 of ID, 1 of type, 8 of offset and 4 of length, numbers lowest byte first.
    EXPECT_EQ(Hex::encode(cipher.openMetadata(file.subspan(bodyEnd, directoryLength))),
              "01000000"                                                          // one entry
              "c06d4ebfd7986391f8ec72be570243589073f4dbb1b04fbc755931603b3896d0"  // blob ID
              "02"
              "0800000000000000"
              "2b000000");  // tree, offset 8, 43 bytes
    // 0x4d is 77: a 4-byte count, one 45-byte entry and 28 bytes of sealing.
    EXPECT_EQ(Hex::encode(file.last(12)),
              "4d000000"
              "5156504b454e44"
              "00");
}

}  // namespace
}  // namespace tandrel::packFileTests
