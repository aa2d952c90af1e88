/*
 * Seals records into encrypted, signed byte strings, opens them again, and pins down which error
 * comes back when a file has been altered or holds something else. A sealed file is an encrypted
 * metadata unit followed by a signature over that unit. Opening goes the other way in a fixed
 * order: size, signature, decryption, then decoding as the record type asked for. The tests use
 * the fixed keys and cipher from the test support, and turn thrown errors into values so that each
 * step's error can be compared.
 */
#include "core/util/JSONCoding.hpp"
#include "repository/format/HeadRecord.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/format/SnapshotRecord.hpp"
#include "repository/tests/RepositoryTestSupport.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace tandrel::signedFileTests {
namespace {

using namespace testing;

using Failure = std::variant<std::monostate, SignedFile::Error, BlobCipherError>;

// Gives the error thrown by open as a value, with std::monostate when the file opens. Exceptions
// of other types are not caught and so fail the test.
template <class Record>
Failure openFailure(const Bytes& file, const RepositoryKeys& keys = fixedKeys(),
                    const BlobCipher& cipher = fixedCipher()) {
    try {
        SignedFile::open<Record>(file, keys, cipher);
    } catch (const SignedFile::Error& error) {
        return error;
    } catch (const BlobCipherError& error) {
        return error;
    }
    return std::monostate{};
}

// 2026-01-05T08:30:00.250Z
const Date updatedAt = Date::fromUnixTime(1767601800.25);

// The quarter second in updatedAt is exact both in binary and in milliseconds, so records can be
// compared with plain equality after a round trip.
HeadRecord head() {
    return HeadRecord(3, {*UUID::fromString("1B4E28BA-2FA1-11D2-883F-0016D3CCA427")}, updatedAt,
                      Bytes(16, 0xDE));
}

// A file whose payload is `payload` as it stands, correctly signed.
Bytes signedPayload(const Bytes& payload) {
    Bytes file = payload;
    // The signature covers the payload alone. Since it is valid, a bad payload gets past the
    // signature check and shows the errors of the later steps.
    const auto signature = fixedKeys().signing().signature(payload);
    file.insert(file.end(), signature.begin(), signature.end());
    return file;
}

TEST(SignedFile, SealsAndOpensRecords) {
    const Bytes file = SignedFile::seal(head(), fixedKeys(), fixedCipher());
    EXPECT_EQ(SignedFile::open<HeadRecord>(file, fixedKeys(), fixedCipher()), head());

    // The envelope: the record's compact JSON as one metadata unit, then a signature of it.
    const std::string json = RepositoryJSON::encoder(false).encode(head());
    ASSERT_EQ(file.size(), BlobCipher::metadataOverhead + json.size() + SignedFile::signatureBytes);
    const std::span<const std::uint8_t> payload(file.data(), file.size() - 64);
    EXPECT_TRUE(fixedKeys().verifyingKey().isValidSignature(std::span(file).last(64), payload));
    EXPECT_EQ(fixedCipher().openMetadata(payload), bytesOf(json));

    // Sealing the same record twice gives different bytes, so sealed files cannot be compared to
    // tell whether their records are equal; only the opened records can.
    const Bytes again = SignedFile::seal(head(), fixedKeys(), fixedCipher());
    EXPECT_NE(again, file);
    EXPECT_EQ(SignedFile::open<HeadRecord>(again, fixedKeys(), fixedCipher()), head());
}

TEST(SignedFile, ChecksComeInTheirOrder) {
    const Bytes file = SignedFile::seal(head(), fixedKeys(), fixedCipher());
    // 64 bytes leave no room for a payload beside the signature, even when they are a real
    // signature as in the next case. With 65 there is one payload byte, and the signature check is
    // reached.
    EXPECT_EQ(openFailure<HeadRecord>(Bytes(64, 0)), Failure(SignedFile::Error::tooSmall()));
    EXPECT_EQ(openFailure<HeadRecord>(Bytes(file.end() - 64, file.end())),
              Failure(SignedFile::Error::tooSmall()));
    EXPECT_EQ(openFailure<HeadRecord>(Bytes(65, 0)),
              Failure(SignedFile::Error::signatureInvalid()));
    EXPECT_EQ(openFailure<HeadRecord>(file, fixedKeys(2), fixedCipher(2)),
              Failure(SignedFile::Error::signatureInvalid()));
    // The last 64 bytes are still the genuine signature, but the payload before them is one byte
    // longer than what was signed.
    Bytes extended = file;
    extended.insert(extended.begin(), 0);
    EXPECT_EQ(openFailure<HeadRecord>(extended), Failure(SignedFile::Error::signatureInvalid()));

    // Signed, but not a sealed unit of this repository.
    EXPECT_EQ(openFailure<HeadRecord>(signedPayload(Bytes(27, 1))),
              Failure(BlobCipherError::metadataTruncated()));
    EXPECT_EQ(openFailure<HeadRecord>(signedPayload(fixedCipher(2).sealMetadata(bytesOf("{}")))),
              Failure(BlobCipherError::metadataAuthenticationFailed()));
    // Opened, but not the record asked for.
    EXPECT_EQ(
        openFailure<HeadRecord>(signedPayload(fixedCipher().sealMetadata(bytesOf("not json")))),
        Failure(SignedFile::Error::payloadUnreadable()));
    // Sealed with the right keys, so signature and decryption both pass and only decoding it as a
    // HeadRecord fails.
    SnapshotRecord snapshot;
    snapshot.createdAt = updatedAt;
    EXPECT_EQ(openFailure<HeadRecord>(SignedFile::seal(snapshot, fixedKeys(), fixedCipher())),
              Failure(SignedFile::Error::payloadUnreadable()));
}

TEST(SignedFile, EverySingleBitFlipBreaksTheSignature) {
    const Bytes file = SignedFile::seal(head(), fixedKeys(), fixedCipher());
    for (std::size_t byte = 0; byte < file.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes flipped = file;
            // Flips one bit: bit 3 gives the mask 8. The loops cover payload and signature alike,
            // and a flip in the payload must be reported by the signature check, before the cipher
            // sees it.
            flipped[byte] = static_cast<std::uint8_t>(flipped[byte] ^ (1 << bit));
            ASSERT_EQ(openFailure<HeadRecord>(flipped),
                      Failure(SignedFile::Error::signatureInvalid()))
                << "byte " << byte << " bit " << bit;
        }
    }
}

}  // namespace
}  // namespace tandrel::signedFileTests
