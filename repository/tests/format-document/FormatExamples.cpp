/*
 * Computes the worked examples of the repository format from one fixed test repository, whose
 * keys, identifiers, dates and contents are constants. `all()` builds that repository once and
 * passes it to the functions that need it; each example comes back either as byte segments with
 * remarks or as finished text. Many functions lay out the bytes or derive the keys a second time
 * from basic operations and hand the comparison to `require`, which throws when the two disagree.
 * Before an operation whose random bytes show in an example, the scripted random source is set to
 * a start value, so the output stays the same from run to run. `joined` and `rendered` then turn
 * segments into plain bytes or into the lines the document shows.
 */
#include "repository/tests/format-document/FormatExamples.hpp"

#include "core/model/RepositoryJSON.hpp"
#include "core/model/RepositoryLock.hpp"
#include "core/model/SparseLayout.hpp"
#include "core/util/Hex.hpp"
#include "crypto/BlobCipher.hpp"
#include "crypto/BlobCompression.hpp"
#include "crypto/CryptoInfo.hpp"
#include "crypto/KeyFile.hpp"
#include "crypto/Passphrase.hpp"
#include "crypto/RecoveryKey.hpp"
#include "crypto/RepositoryKeys.hpp"
#include "platform/crypto/ChaChaPoly.hpp"
#include "platform/crypto/Ed25519.hpp"
#include "platform/crypto/HKDFSHA256.hpp"
#include "platform/crypto/HMACSHA256.hpp"
#include "platform/crypto/PBKDF2.hpp"
#include "platform/crypto/SHA256.hpp"
#include "repository/format/CheckedPacksRecord.hpp"
#include "repository/format/HeadRecord.hpp"
#include "repository/format/HoldRecord.hpp"
#include "repository/format/IdentifierSetDigest.hpp"
#include "repository/format/IndexFile.hpp"
#include "repository/format/PackFile.hpp"
#include "repository/format/ReplicaStateRecord.hpp"
#include "repository/format/RepositoryConfig.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/RetentionRecord.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/format/SnapshotRecord.hpp"
#include "repository/format/TreeObject.hpp"
#include "repository/prune/Pruner.hpp"
#include "repository/store/Chunker.hpp"
#include "repository/store/PackReader.hpp"
#include "repository/store/PackWriter.hpp"
#include "repository/testing/SplitMixBytes.hpp"
#include "repository/tests/format-document/ScriptedRandom.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace tandrel::testing::FormatExamples {
namespace {

using Entry = TreeObject::Entry;
using Presence = TreeObject::FieldPresence;

// A claim of the document that the code contradicts: the example is not shown.
void require(bool holds, const std::string& what) {
    // Nothing in `all()` catches this exception, so one contradiction stops the whole set of
    // examples and not just its own.
    if (!holds) throw std::logic_error("format example: " + what);
}

// `counting(0x50, 16)` gives 50 51 up to 5f. The cast makes values past ff start again at 00.
Bytes counting(std::uint8_t first, std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

Bytes bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string textOf(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

// The lowest byte comes first: `little(1000, 4)` gives e8 03 00 00. Bits above `width` bytes are
// dropped silently, so the value must fit, and `width` may be at most 8 because a shift by 64 bits
// is undefined.
Bytes little(std::uint64_t value, int width) {
    Bytes bytes;
    for (int i = 0; i < width; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return bytes;
}

// The range must lie within `bytes`, as `subspan` does not promise to check it. The result is a
// copy, so a segment does not depend on the buffer it was cut from.
Bytes slice(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t count) {
    const auto part = bytes.subspan(from, count);
    return {part.begin(), part.end()};
}

std::string hex(std::span<const std::uint8_t> bytes) {
    return Hex::encode(bytes);
}

std::string octal(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0%o", value);
    return text;
}

// A line feed is written as a backslash and "n", because a real one would break the remark over
// two lines and its rest would be read as hex tokens. Other bytes go out unchanged, so the input
// should be printable text.
std::string quoted(std::span<const std::uint8_t> bytes) {
    std::string text = "\"";
    for (const std::uint8_t byte : bytes) {
        if (byte == '\n') {
            text += "\\n";
        } else {
            text += static_cast<char>(byte);
        }
    }
    return text + "\"";
}

// "name  value" lines, names padded to one column.
std::string table(const std::vector<std::pair<std::string, std::string>>& rows) {
    // The values start two columns after the longest name. With "verifying key" (13 characters) as
    // the longest, "dedup key" (9) is followed by 13 + 2 - 9 = 6 spaces.
    std::size_t width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.first.size());
    std::string text;
    for (const auto& [name, value] : rows) {
        if (!text.empty()) text += '\n';
        text += name + std::string(width + 2 - name.size(), ' ') + value;
    }
    return text;
}

// A hex example leaves `text` empty and a text example leaves `segments` empty; `kind` tells
// readers which of the two to use.
Example hexExample(std::string name, std::vector<Segment> segments) {
    return Example{std::move(name), "hex", std::move(segments), {}};
}
Example textExample(std::string name, std::string kind, std::string text) {
    return Example{std::move(name), std::move(kind), {}, std::move(text)};
}

// Dereferenced without a check, so this is only for constants known to be valid UUIDs.
UUID uuid(std::string_view text) {
    return *UUID::fromString(text);
}

Date at(double unixTime) {
    return Date::fromUnixTime(unixTime);
}

// ---- The fixed test repository ----

// An entry of user alice (1000:1000), modified and changed at `time`.
Entry alicesEntry(std::string_view name, TreeObject::EntryType type, std::uint32_t mode,
                  TreeObject::Timestamp time) {
    // Optional fields not set here, such as birth time, flags and size, stay absent from the
    // encoded entry unless the caller fills them in.
    Entry entry;
    entry.name = bytesOf(name);
    entry.entryType = type;
    entry.mode = mode;
    entry.uid = 1000;
    entry.gid = 1000;
    entry.modificationTime = time;
    entry.changeTime = time;
    entry.userName = "alice";
    entry.groupName = "alice";
    return entry;
}

// The members are initialised in the order they are declared, and later ones use earlier ones:
// `keys` needs `master` and `repositoryID`, `cipher` needs `keys`, and `helloID` needs `cipher`
// and `hello`. Moving a member above one it uses would read an object that does not exist yet.
// Changing any constant here changes the examples built from it, and the document has to follow.
struct TestRepository {
    SymmetricKey master{counting(0x00, 32)};
    RepositoryID repositoryID = *RepositoryID::fromBytes(counting(0x20, 32));
    RepositoryKeys keys{master, repositoryID};
    // In this mode the nonce of a blob is computed from its body, as `sealedBlob` shows, so
    // sealing blobs takes nothing from the random source.
    BlobCipher cipher{keys, BlobCipher::Sealing::nonceFromStoredBytes};
    RecoveryKey recovery{"810M4-GT48N-34EJ2-9995M-RKAE9-X852M-JKAHA-NCNTR-918SE"};
    DeviceID device = *DeviceID::fromBytes(counting(0x70, 16));
    Date createdAt = at(1767601800.25);  // 2026-01-05T08:30:00.250Z
    std::string passphrase = "correct horse battery staple";
    Bytes salt = counting(0x50, 16);
    std::int64_t iterations = 1000;

    Bytes hello = bytesOf("Hello, Tandrel!\n");
    BlobID helloID = cipher.identity(hello);
    Bytes emptyTree = TreeObject::encode({});
    BlobID emptyTreeID = cipher.identity(emptyTree);
    std::vector<Entry> rootEntries;
    Bytes rootTree;
    // Holds zeros only until the constructor has encoded the root tree and can compute its
    // identifier.
    BlobID rootTreeID{BlobID::Bytes{}};
    // Optional because the pack can be built only once all its blobs exist. The constructor fills
    // it as its last step, so the example functions dereference it without a check.
    std::optional<PackWriter::Finished> pack;
    UUID indexName = uuid("0F5E2D8C-6B1A-4E37-9C02-5D4B3A291807");
    UUID snapshotID = uuid("6F1D2C3B-0A4E-4B5C-9D8E-7F6A5B4C3D2E");
    UUID holdID = uuid("A7C3E9F1-2B4D-4A68-8E0C-1D3F5B7A9C2E");
    UUID pruneRunID = uuid("C4B2A090-7E6D-4C5B-8A39-281706F5E4D3");
    UUID replicaID = uuid("3E8D1C5A-9F2B-47E6-B0A4-6C8E2D1F3A5B");
    Date snapshotAt = at(1767601875.5);  // 2026-01-05T08:31:15.500Z

    // Works from the leaves upwards: a tree entry names its content and child tree by blob ID, so
    // those identifiers must exist before the root tree can be encoded, and the root tree before
    // it can join the pack.
    TestRepository() {
        Entry file =
            alicesEntry("hello.txt", TreeObject::EntryType::file, 0644, {1767600000, 125000000});
        file.size = hello.size();
        file.contentBlobs = std::vector<BlobID>{helloID};
        Entry folder = alicesEntry("docs", TreeObject::EntryType::directory, 0755, {1767590000, 0});
        folder.childTree = emptyTreeID;
        Entry link = alicesEntry("link", TreeObject::EntryType::symlink, 0777, {1767590000, 0});
        link.symlinkTarget = bytesOf("hello.txt");

        // `rootTree()` lays the entries out in this order and requires the encoded bytes to match,
        // so this must be the stored order. It is not the order of the names, which would put
        // "docs" first.
        rootEntries = {file, link, folder};
        rootTree = TreeObject::encode(rootEntries);
        rootTreeID = cipher.identity(rootTree);

        PackWriter writer(cipher);
        // The order of the three `add` calls is the order of the blobs in the pack, and the labels
        // in `packFile` rely on it: data, empty tree, root tree.
        require(writer.add(hello, BlobType::data), "the blob joins the pack");
        require(writer.add(emptyTree, BlobType::tree), "the blob joins the pack");
        require(writer.add(rootTree, BlobType::tree), "the blob joins the pack");
        // Set directly before `finish`, so that what it draws does not depend on anything drawn
        // earlier.
        ScriptedRandom::continueFrom(0xc0);
        pack.emplace(writer.finish());
    }

    // Derives a key from the object key, the blob ID and a label. Each blob thus has its own keys,
    // and the two labels in use give it one for encryption and one for the nonce.
    SymmetricKey blobKey(const BlobID& id, std::string_view label) const {
        return HKDFSHA256::deriveKey(keys.objectRoot(), id.bytes(), CryptoInfo::bytes(label), 32);
    }
    // The repository ID goes into the derivation, so the same recovery key yields another
    // key-encryption key in another repository.
    SymmetricKey recoveryKEK() const {
        return HKDFSHA256::deriveKey(recovery.rawBytes(), repositoryID.bytes(),
                                     CryptoInfo::bytes(CryptoInfo::recovery), 32);
    }
    // The result depends on passphrase, salt and iteration count together; a reader needs all
    // three to open the key file. The count is narrowed to 32 bits and so has to fit them.
    SymmetricKey passphraseKEK() const {
        return PBKDF2::deriveHMACSHA256(bytesOf(passphrase), salt,
                                        static_cast<std::uint32_t>(iterations), 32);
    }
};

// Hashes the key file label, the method name and the key-encryption key in that order, then keeps
// the first 16 of the 32 bytes, which gives 32 hex digits. As the method is hashed too, the same
// key under another method would get a different ID.
std::string keyID(std::string_view method, const SymmetricKey& kek) {
    SHA256 digest;
    digest.update(CryptoInfo::bytes(CryptoInfo::keyFile));
    digest.update(CryptoInfo::bytes(method));
    digest.update(kek.bytes());
    const auto full = digest.finalize();
    return hex(std::span(full).first(16));
}

// ---- Keys ----

Example keyDerivation(const TestRepository& r) {
    // The signing seed is derived here by hand and proved through its public key, which must equal
    // the verifying key in `RepositoryKeys`. The dedup, object and metadata keys are printed as
    // that class holds them.
    const SymmetricKey seed = HKDFSHA256::deriveKey(r.master, r.repositoryID.bytes(),
                                                    CryptoInfo::bytes(CryptoInfo::signing), 32);
    require(Ed25519::PrivateKey::fromSeed(seed.bytes()).publicKey().rawRepresentation() ==
                r.keys.verifyingKey().rawRepresentation(),
            "the signing key grows from the derived seed");
    return textExample("key-derivation", "text",
                       table({{"master key", hex(r.master.bytes())},
                              {"repository ID", hex(r.repositoryID.bytes())},
                              {"dedup key", hex(r.keys.dedup().bytes())},
                              {"object key", hex(r.keys.objectRoot().bytes())},
                              {"metadata key", hex(r.keys.metadata().bytes())},
                              {"signing seed", hex(seed.bytes())},
                              {"verifying key", hex(r.keys.verifyingKey().rawRepresentation())}}));
}

Example recoveryKey(const TestRepository& r) {
    std::string characters = r.recovery.formatted();
    // The written form has nine groups of five characters. Without the hyphens 45 remain: 40 data
    // characters and 5 check characters, here "918SE".
    std::erase(characters, '-');
    const std::string data = characters.substr(0, 40);
    // The code is computed over the 40 characters as text, not over the key bytes they stand for,
    // with the checksum label as the HMAC key.
    const auto code = HMACSHA256::authenticationCode(
        bytesOf(data), CryptoInfo::bytes(CryptoInfo::recoveryChecksum));
    return textExample(
        "recovery-key", "text",
        table({{"key bytes", hex(r.recovery.rawBytes())},
               {"data characters", data},
               {"check code", hex(std::span(code).first(3)) + " (first 3 bytes of the HMAC)"},
               {"check characters", characters.substr(40)},
               {"written form", r.recovery.formatted()},
               {"key-encryption key", hex(r.recoveryKEK().bytes())},
               {"key ID", keyID("recoveryKey", r.recoveryKEK())}}));
}

Example recoveryKeyFile(const TestRepository& r) {
    ScriptedRandom::continueFrom(0xa0);
    const KeyFile file =
        KeyFile::wrap(r.master, r.recovery, r.repositoryID, "In the desk drawer", r.createdAt);
    // Opens the wrapped key with ChaCha20-Poly1305 directly instead of through `KeyFile`. The
    // method name is the associated data, so the key does not open under another name. The
    // expected bytes are those of `master`.
    require(ChaChaPoly::open(file.wrapped, r.recoveryKEK(), file.nonce,
                             CryptoInfo::bytes("recoveryKey")) == Bytes(counting(0x00, 32)),
            "the recovery key file opens with the documented key");
    require(file.keyID == keyID("recoveryKey", r.recoveryKEK()), "the recovery key ID");
    return textExample("recovery-key-file", "json", textOf(file.encoded()));
}

Example passphrase(const TestRepository& r) {
    return textExample("passphrase", "text",
                       table({{"passphrase", r.passphrase},
                              {"salt", hex(r.salt)},
                              {"iterations", std::to_string(r.iterations)},
                              {"key-encryption key", hex(r.passphraseKEK().bytes())},
                              {"key ID", keyID("passphrase", r.passphraseKEK())}}));
}

Example passphraseKeyFile(const TestRepository& r) {
    // Set just before `wrap`, so the nonce in the JSON is the same whichever examples ran earlier.
    ScriptedRandom::continueFrom(0xb0);
    const KeyFile file =
        KeyFile::wrap(r.master, r.passphrase, r.salt, r.iterations, std::nullopt, r.createdAt);
    // Passes in the key from `passphraseKEK()`, so the check also proves that PBKDF2 with the
    // listed salt and iterations is the derivation `KeyFile` uses.
    require(file.unwrapWithPassphraseKey(r.passphraseKEK()) == r.master,
            "the passphrase key file opens with the documented key");
    return textExample("passphrase-key-file", "json", textOf(file.encoded()));
}

Example configuration(const TestRepository& r) {
    RepositoryConfig config(r.repositoryID, "Tandrel/1.0 (Debian GNU/Linux 12)", r.createdAt,
                            RepositoryFormat::version);
    // The salt and the iteration count are those of the passphrase example, so the three examples
    // can be followed as one.
    config.kdf = RepositoryConfig::KDF("PBKDF2-HMAC-SHA256", r.salt, r.iterations);
    require(RepositoryConfig::decode(config.encoded()) == config, "the configuration reads back");
    return textExample("configuration", "json", textOf(config.encoded()));
}

Example fileNames(const TestRepository& r) {
    // Wrapped only to learn its key ID, which names the file. The random source need not be set
    // first: the ID depends on the method and the key-encryption key alone, not on the nonce.
    const KeyFile recovery =
        KeyFile::wrap(r.master, r.recovery, r.repositoryID, std::nullopt, r.createdAt);
    std::string text;
    for (const RepoPath& path :
         {RepositoryLayout::configFile(), *RepositoryLayout::key(recovery.keyID),
          RepositoryLayout::pack(r.pack->id), RepositoryLayout::index(r.indexName),
          RepositoryLayout::snapshot(SnapshotID(r.snapshotID)), RepositoryLayout::head(),
          RepositoryLayout::retentionSetting(), RepositoryLayout::hold(HoldID(r.holdID)),
          RepositoryLayout::gcMark(r.pruneRunID),
          RepositoryLayout::replicaState(DestinationID(r.replicaID)), RepositoryLayout::lockFile(),
          RepositoryLayout::readMe(), RepositoryLayout::formatDoc()}) {
        if (!text.empty()) text += '\n';
        text += path.description();
    }
    return textExample("file-names", "text", text);
}

// ---- Blobs ----

Example blobID(const TestRepository& r) {
    return hexExample("blob-id", {{Bytes(r.helloID.bytes().begin(), r.helloID.bytes().end()),
                                   "blob ID of \"Hello, Tandrel!\\n\""}});
}

// Splits a blob body into one method byte, eight bytes of plaintext length with the lowest first,
// and the rest from byte 9. The body must therefore have at least 9 bytes. For the 16-byte
// greeting the length field reads 10 followed by seven zero bytes, and the whole body has 9 + 16 =
// 25 bytes.
std::vector<Segment> bodySegments(std::span<const std::uint8_t> body, const std::string& rest) {
    const std::uint8_t method = body[0];
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < 8; ++i)
        length |= std::uint64_t{body[1 + i]} << (8 * i);
    return {{{method}, method == 0 ? "method 0: stored" : "method 1: LZFSE"},
            {slice(body, 1, 8), "plaintext length " + std::to_string(length)},
            {slice(body, 9, body.size() - 9), rest}};
}

Example blobBody(const TestRepository& r) {
    const Bytes body = BlobCompression::wrap(r.hello);
    require(body[0] == 0, "a 16-byte plaintext is stored as it is");
    return hexExample("blob-body", bodySegments(body, "the plaintext"));
}

Example blobKeys(const TestRepository& r) {
    return textExample(
        "blob-keys", "text",
        table({{"blob key", hex(r.blobKey(r.helloID, CryptoInfo::blob).bytes())},
               {"nonce key", hex(r.blobKey(r.helloID, CryptoInfo::blobNonce).bytes())}}));
}

// The blob ID followed by one type byte. As associated data it ties the ciphertext to both, so a
// sealed blob does not open under another ID or as another type.
Bytes associatedData(const BlobID& id, BlobType type) {
    Bytes data(id.bytes().begin(), id.bytes().end());
    data.push_back(static_cast<std::uint8_t>(type));
    return data;
}

Example sealedBlob(const TestRepository& r) {
    const Bytes sealed = r.cipher.seal(r.hello, r.helloID, BlobType::data);
    const Bytes body = BlobCompression::wrap(r.hello);
    // The hash covers the body with its method and length bytes, not the bare plaintext. Its first
    // 12 bytes are the nonce, so the same blob under the same keys always seals to the same bytes.
    const auto code =
        HMACSHA256::authenticationCode(body, r.blobKey(r.helloID, CryptoInfo::blobNonce));
    require(std::equal(code.begin(), code.begin() + 12, sealed.begin()),
            "the stored nonce is the keyed hash of the body");
    require(ChaChaPoly::open(slice(sealed, 12, sealed.size() - 12),
                             r.blobKey(r.helloID, CryptoInfo::blob), slice(sealed, 0, 12),
                             associatedData(r.helloID, BlobType::data)) == body,
            "the sealed blob opens with the documented key and associated data");
    // The sealed blob is 53 bytes: 12 of nonce, 25 of ciphertext and 16 of tag. The 28 taken off
    // below is nonce and tag together.
    return hexExample("blob-sealed",
                      {{slice(sealed, 0, 12), "nonce"},
                       {slice(sealed, 12, sealed.size() - 28), "ciphertext of the 25-byte body"},
                       {slice(sealed, sealed.size() - 16, 16), "Poly1305 tag"}});
}

Example sealedBlobFirstVersion(const TestRepository& r) {
    const Bytes body = BlobCompression::wrap(r.hello);
    // Sealed by hand and then opened by a `BlobCipher` in its fixed-nonce mode. The zero nonce is
    // not stored, so this form has 25 + 16 = 41 bytes and the ciphertext starts at byte 0.
    const Bytes sealed = ChaChaPoly::seal(body, r.blobKey(r.helloID, CryptoInfo::blob),
                                          Bytes(12, 0), associatedData(r.helloID, BlobType::data));
    const BlobCipher firstVersion(r.keys, BlobCipher::Sealing::fixedNonce);
    require(firstVersion.open(sealed, r.helloID, BlobType::data) == r.hello,
            "a first-version blob opens with twelve zero bytes as nonce");
    return hexExample("blob-sealed-first-version",
                      {{slice(sealed, 0, sealed.size() - 16), "ciphertext of the 25-byte body"},
                       {slice(sealed, sealed.size() - 16, 16), "Poly1305 tag"}});
}

// Eight characters 150 times make 1200 bytes, the plaintext length that the compressed body shows.
Bytes compressibleText() {
    std::string text;
    for (int i = 0; i < 150; ++i)
        text += "Tandrel ";
    return bytesOf(text);
}

Example compressedBody(const TestRepository&) {
    const Bytes plaintext = compressibleText();
    const Bytes body = BlobCompression::wrap(plaintext);
    // `bodySegments` would label any method other than 0 as LZFSE, so the method is checked first.
    require(body[0] == 1, "1200 repetitive bytes are compressed");
    require(BlobCompression::unwrap(body) == plaintext, "the compressed body unwraps");
    return hexExample("blob-lzfse-body",
                      bodySegments(body, "LZFSE stream (\"Tandrel \" 150 times)"));
}

// ---- Trees ----

std::vector<Segment> prefixed16(std::span<const std::uint8_t> bytes, const std::string& what) {
    // A two-byte length and then the bytes: "hello.txt" gives 09 00 and nine characters. A value
    // longer than 65535 bytes would get a wrong length.
    return {{little(bytes.size(), 2), what + " length"},
            {Bytes(bytes.begin(), bytes.end()), what + " " + quoted(bytes)}};
}

void append(std::vector<Segment>& to, std::vector<Segment> more) {
    for (Segment& segment : more)
        to.push_back(std::move(segment));
}

std::string presenceNames(Presence presence) {
    // A name's position in this array is its bit in the presence mask. The optional fields follow
    // the same order in `entrySegments`.
    static const char* names[] = {"birth time",  "size",        "flags",           "user name",
                                  "group name",  "link target", "hard-link group", "attributes",
                                  "access list", "holes",       "content blobs",   "child tree"};
    std::string text;
    for (int bit = 0; bit < 12; ++bit) {
        if (!presence.contains(bit)) continue;
        text += text.empty() ? "" : ", ";
        text += names[bit];
    }
    return text;
}

// Twelve bytes in all, seconds before nanoseconds. The seconds are signed, and the cast keeps
// their two's complement form: -1, the birth time in `treeEveryField`, becomes eight ff bytes.
std::vector<Segment> timestamp(const TreeObject::Timestamp& time, const std::string& what) {
    return {
        {little(static_cast<std::uint64_t>(time.seconds), 8),
         what + ", seconds " + std::to_string(time.seconds)},
        {little(time.nanoseconds, 4), what + ", nanoseconds " + std::to_string(time.nanoseconds)}};
}

// The entry field by field as the document describes it, independently of the encoder.
std::vector<Segment> entrySegments(const Entry& e) {
    // Indexed by the numeric type, which starts at 1, hence the empty first name. A new entry type
    // or status needs its name here, or the lookup reads past the array.
    static const char* types[] = {"",     "file",   "directory",        "symlink",
                                  "fifo", "socket", "character device", "block device"};
    static const char* statuses[] = {"ok", "unstable", "unreadable"};
    // For "hello.txt" the fields present are size, user name, group name and content blobs, which
    // are bits 1, 3, 4 and 10: 2 + 8 + 16 + 1024 = 0x041a.
    const Presence presence = e.presence();
    char bits[16];
    std::snprintf(bits, sizeof bits, "0x%04x", presence.rawValue);
    std::vector<Segment> s;
    s.push_back({little(presence.rawValue, 2),
                 std::string("presence ") + bits + ": " + presenceNames(presence)});
    const auto type = static_cast<std::uint8_t>(e.entryType);
    const auto status = static_cast<std::uint8_t>(e.status);
    s.push_back({{type}, "type " + std::to_string(type) + " (" + types[type] + ")"});
    s.push_back({{status}, "status " + std::to_string(status) + " (" + statuses[status] + ")"});
    append(s, prefixed16(e.name, "name"));
    s.push_back({little(e.mode, 4), "mode " + octal(e.mode)});
    s.push_back({little(e.uid, 4), "uid " + std::to_string(e.uid)});
    s.push_back({little(e.gid, 4), "gid " + std::to_string(e.gid)});
    append(s, timestamp(e.modificationTime, "modified"));
    append(s, timestamp(e.changeTime, "changed"));
    // From here on a field takes up space only if it is set; an absent one leaves no bytes behind.
    // A reader therefore needs the presence mask to know what comes next, and the order of these
    // steps is part of the format.
    if (e.birthTime) append(s, timestamp(*e.birthTime, "born"));
    if (e.size) s.push_back({little(*e.size, 8), "size " + std::to_string(*e.size)});
    if (e.bsdFlags) s.push_back({little(*e.bsdFlags, 4), "flags " + std::to_string(*e.bsdFlags)});
    if (e.userName) append(s, prefixed16(bytesOf(*e.userName), "user name"));
    if (e.groupName) append(s, prefixed16(bytesOf(*e.groupName), "group name"));
    if (e.symlinkTarget) append(s, prefixed16(*e.symlinkTarget, "link target"));
    if (e.hardlinkGroup)
        s.push_back(
            {little(*e.hardlinkGroup, 8), "hard-link group " + std::to_string(*e.hardlinkGroup)});
    // The count and the name lengths have two bytes but the value lengths four. For "user.colour"
    // with the value "blue" this gives 01 00, then 0b 00 and 11 characters, then 04 00 00 00 and 4
    // characters.
    if (e.extendedAttributes) {
        s.push_back({little(e.extendedAttributes->size(), 2),
                     "attribute count " + std::to_string(e.extendedAttributes->size())});
        for (const auto& attribute : *e.extendedAttributes) {
            append(s, prefixed16(attribute.name, "attribute name"));
            s.push_back({little(attribute.value.size(), 4), "attribute value length"});
            s.push_back({attribute.value, "attribute value " + quoted(attribute.value)});
        }
    }
    if (e.acl) {
        s.push_back({little(e.acl->size(), 4), "access list length"});
        s.push_back({*e.acl, "access list " + quoted(*e.acl)});
    }
    // A two-byte count, then 16 bytes for each hole: its offset and its length, not its end.
    if (e.sparseRanges) {
        s.push_back({little(e.sparseRanges->size(), 2),
                     "hole count " + std::to_string(e.sparseRanges->size())});
        for (const auto& range : *e.sparseRanges) {
            s.push_back({little(range.offset, 8), "hole offset " + std::to_string(range.offset)});
            s.push_back({little(range.length, 8), "hole length " + std::to_string(range.length)});
        }
    }
    // The count has four bytes here, not two as for holes and attributes. The identifiers follow
    // without lengths, as they all have the same size.
    if (e.contentBlobs) {
        s.push_back({little(e.contentBlobs->size(), 4),
                     "content blob count " + std::to_string(e.contentBlobs->size())});
        for (const BlobID& id : *e.contentBlobs)
            s.push_back({Bytes(id.bytes().begin(), id.bytes().end()), "content blob ID"});
    }
    if (e.childTree)
        s.push_back({Bytes(e.childTree->bytes().begin(), e.childTree->bytes().end()),
                     "child tree blob ID"});
    return s;
}

// A four-byte count and then the entries back to back. An entry does not record its own length, so
// a reader can find the next one only by reading through all the fields.
std::vector<Segment> treeSegments(const std::vector<Entry>& entries) {
    std::vector<Segment> s{
        {little(entries.size(), 4), "entry count " + std::to_string(entries.size())}};
    for (const Entry& entry : entries)
        append(s, entrySegments(entry));
    return s;
}

Example rootTree(const TestRepository& r) {
    auto segments = treeSegments(r.rootEntries);
    // Two separate checks: the layout written by hand equals the encoder's bytes, and the decoder
    // turns those bytes back into the same entries.
    require(joined(segments) == r.rootTree, "the tree layout");
    require(TreeObject::decode(r.rootTree) == r.rootEntries, "the tree reads back");
    return hexExample("tree-root", std::move(segments));
}

// Sets all twelve optional fields at once, so every presence bit is on and the mask is 0x0fff. No
// real file has both a link target and a child tree; the encoder writes what is set without regard
// to the entry type, and the comparison below relies on that.
Example treeEveryField(const TestRepository& r) {
    Entry e;
    e.name = bytesOf("everything");
    e.entryType = TreeObject::EntryType::file;
    e.status = TreeObject::Status::unstable;
    e.mode = 0600;
    e.uid = 501;
    e.gid = 20;
    e.modificationTime = {1767600000, 1};
    e.changeTime = {1767600001, 2};
    e.birthTime = TreeObject::Timestamp{-1, 3};
    e.size = 12288;
    e.bsdFlags = 2;
    e.userName = "alice";
    e.groupName = "staff";
    e.symlinkTarget = bytesOf("t");
    e.hardlinkGroup = 1;
    e.extendedAttributes =
        std::vector<TreeObject::ExtendedAttribute>{{bytesOf("user.colour"), bytesOf("blue")}};
    e.acl = bytesOf("user::rw-\n");
    // The hole starts at 4096 and is 8192 long, so it ends at 12288, exactly the size given above.
    e.sparseRanges = std::vector<TreeObject::SparseRange>{{4096, 8192}};
    e.contentBlobs = std::vector<BlobID>{r.helloID};
    e.childTree = r.emptyTreeID;
    auto segments = treeSegments({e});
    require(joined(segments) == TreeObject::encode({e}), "the layout of every field");
    return hexExample("tree-every-field", std::move(segments));
}

// Writes each region as offset+length, so "4096+4096" ends at 8192.
std::string regions(const std::vector<SparseLayout::Region>& list) {
    std::string text;
    for (const SparseLayout::Region& region : list) {
        text += text.empty() ? "" : ", ";
        text += std::to_string(region.offset) + "+" + std::to_string(region.length);
    }
    return text;
}

Example dataRegions() {
    const std::uint64_t size = 20000;
    // The first two holes overlap and together cover 4096 to 10000. The third starts at 19000 and
    // runs to 24000, past the end at 20000. Outside the holes lie the bytes from 0 to 4096 and
    // from 10000 to 19000.
    const std::vector<SparseLayout::Region> holes{{4096, 4096}, {6000, 4000}, {19000, 5000}};
    return textExample("data-regions", "text",
                       table({{"size", std::to_string(size)},
                              {"holes", regions(holes)},
                              {"data regions", regions(SparseLayout::dataRegions(size, holes))}}));
}

// ---- Packs and index ----

std::vector<Segment> entrySegments(const PackFile::Entry& entry) {
    // Position 0 is empty because the blob types start at 1, as in the tree entry's list.
    static const char* types[] = {"", "data", "tree", "meta"};
    const auto type = static_cast<std::uint8_t>(entry.type);
    return {{Bytes(entry.id.bytes().begin(), entry.id.bytes().end()), "blob ID"},
            {{type}, "type " + std::to_string(type) + " (" + types[type] + ")"},
            {little(entry.offset, 8), "offset " + std::to_string(entry.offset)},
            {little(entry.length, 4), "length " + std::to_string(entry.length)}};
}

// Shows the directory in plain form; in the pack itself it is sealed, and `packFile` can show only
// its ciphertext.
Example packDirectory(const TestRepository& r) {
    std::vector<Segment> s{{little(r.pack->entries.size(), 4),
                            "entry count " + std::to_string(r.pack->entries.size())}};
    for (const PackFile::Entry& entry : r.pack->entries)
        append(s, entrySegments(entry));
    require(joined(s) == PackFile::encodeDirectory(r.pack->entries), "the directory layout");
    return hexExample("pack-directory", std::move(s));
}

// Cuts the finished pack into its parts: an 8-byte header, the sealed blobs, the sealed directory
// and a 12-byte trailer of length, end magic and zero byte. The trailer has a fixed size at the
// very end, so a reader can start there and find the directory without knowing the blobs.
Example packFile(const TestRepository& r) {
    const Bytes& bytes = r.pack->bytes;
    std::vector<Segment> s{{slice(bytes, 0, 4), "magic \"QVPK\""},
                           {slice(bytes, 4, 4), "version 1"}};
    static const char* names[] = {"blob 1 (data)", "blob 2 (empty tree)", "blob 3 (root tree)"};
    std::size_t at = 8;
    for (std::size_t i = 0; i < r.pack->entries.size(); ++i) {
        const PackFile::Entry& entry = r.pack->entries[i];
        require(entry.offset == at, "blobs lie back to back");
        s.push_back({slice(bytes, at, 12), std::string(names[i]) + ": nonce"});
        // An entry's length counts the nonce and tag too, so the ciphertext is 28 bytes shorter.
        // The first blob has 53 bytes from offset 8, which puts the second at 61.
        s.push_back(
            {slice(bytes, at + 12, entry.length - 28), std::string(names[i]) + ": ciphertext"});
        s.push_back({slice(bytes, at + entry.length - 16, 16), std::string(names[i]) + ": tag"});
        at += entry.length;
    }
    // After the loop `at` is the end of the last blob. What lies between it and the 12-byte
    // trailer is the directory, with its nonce and tag counted in.
    const std::size_t directoryLength = bytes.size() - 12 - at;
    s.push_back({slice(bytes, at, 12), "directory: nonce"});
    s.push_back({slice(bytes, at + 12, directoryLength - 28), "directory: ciphertext"});
    s.push_back({slice(bytes, at + directoryLength - 16, 16), "directory: tag"});
    s.push_back({slice(bytes, bytes.size() - 12, 4),
                 "directory length " + std::to_string(directoryLength)});
    s.push_back({slice(bytes, bytes.size() - 8, 7), "end magic \"QVPKEND\""});
    s.push_back({slice(bytes, bytes.size() - 1, 1), "zero byte"});
    // Equality here means that the slices cover the file with no gap and no overlap.
    require(joined(s) == bytes, "the pack layout");
    require(PackReader::check(bytes, r.pack->id, r.cipher) == r.pack->entries,
            "the pack reads back");
    // The hash covers the whole file, trailer included, so any changed byte would call for another
    // pack name.
    require(r.pack->id.bytes() == SHA256::hash(bytes), "the pack is named by its SHA-256");
    return hexExample("pack-file", std::move(s));
}

Example indexBody(const TestRepository& r) {
    const Bytes body = IndexFile::encode({{r.pack->id, r.pack->entries}});
    // A section names its pack and then lists the entries in the same form as the pack's own
    // directory, so both examples share `entrySegments`.
    std::vector<Segment> s{{little(1, 4), "section count 1"},
                           {Bytes(r.pack->id.bytes().begin(), r.pack->id.bytes().end()), "pack ID"},
                           {little(r.pack->entries.size(), 4),
                            "entry count " + std::to_string(r.pack->entries.size())}};
    for (const PackFile::Entry& entry : r.pack->entries)
        append(s, entrySegments(entry));
    require(joined(s) == body, "the index layout");
    return hexExample("index-body", std::move(s));
}

Example indexFile(const TestRepository& r) {
    const Bytes body = IndexFile::encode({{r.pack->id, r.pack->entries}});
    // Unlike a blob, whose nonce comes from its body, this file gets its nonce from the random
    // source, which therefore has to be set first.
    ScriptedRandom::continueFrom(0xd0);
    const Bytes sealed = r.cipher.sealMetadata(body);
    require(r.cipher.openMetadata(sealed) == body, "the index file opens");
    return hexExample("index-file",
                      {{slice(sealed, 0, 12), "nonce"},
                       {slice(sealed, 12, sealed.size() - 28), "ciphertext of the body"},
                       {slice(sealed, sealed.size() - 16, 16), "tag"}});
}

// ---- Records ----

SnapshotRecord snapshotRecord(const TestRepository& r) {
    SnapshotRecord record;
    record.id = r.snapshotID;
    record.counter = 1;
    record.deviceID = Bytes(r.device.bytes().begin(), r.device.bytes().end());
    record.deviceName = "Alice's laptop";
    record.createdAt = r.snapshotAt;
    record.hostPlatform = "Debian GNU/Linux 12";
    record.appVersion = "1.0";
    record.sources = {{bytesOf("/home/alice"), "folder"}};
    record.rootTree = Bytes(r.rootTreeID.bytes().begin(), r.rootTreeID.bytes().end());
    record.excludeRules = std::vector<std::string>{"*.tmp"};
    record.stats.files = 2;
    record.stats.directories = 2;
    record.stats.bytesLogical = 16;
    record.stats.bytesNew = 16;
    record.stats.duration = 1.5;
    return record;
}

HeadRecord headRecord(const TestRepository& r) {
    return HeadRecord(1, {r.snapshotID}, r.snapshotAt,
                      Bytes(r.device.bytes().begin(), r.device.bytes().end()));
}

template <class Record>
Example compactJSON(std::string name, const Record& record) {
    // The document is compared with this text character by character, so the encoder has to write
    // the fields in a stable order and with the same spacing each time.
    return textExample(std::move(name), "json", RepositoryJSON::encoder(false).encode(record));
}

template <class Record>
Example signedFile(std::string name, const TestRepository& r, const Record& record,
                   std::uint8_t nonce) {
    ScriptedRandom::continueFrom(nonce);
    const Bytes file = SignedFile::seal(record, r.keys, r.cipher);
    // `name` is still needed here for the message; it is moved away only in the return statement.
    // The record type has to be spelled out because the arguments of `open` do not reveal it.
    require(SignedFile::open<Record>(file, r.keys, r.cipher) == record, name + " opens");
    // The last 64 bytes are the signature, and it covers everything before them, nonce and tag
    // included. In a file of 364 bytes the sealed part would be 300 and the ciphertext 300 - 28 =
    // 272.
    const std::size_t sealed = file.size() - 64;
    return hexExample(std::move(name), {{slice(file, 0, 12), "nonce"},
                                        {slice(file, 12, sealed - 28), "ciphertext of the JSON"},
                                        {slice(file, sealed - 16, 16), "tag"},
                                        {slice(file, sealed, 64), "Ed25519 signature of the 12 + " +
                                                                      std::to_string(sealed - 12) +
                                                                      " bytes before it"}});
}

HoldRecord holdRecord(const TestRepository& r) {
    HoldRecord record;
    record.id = r.holdID;
    record.reason = "userRequested";
    record.note = "Before the move";
    record.protectsSnapshotsBefore = at(1767700000.0);
    record.createdAt = at(1767690000.0);
    return record;
}

Pruner::Mark pruneMark(const TestRepository& r) {
    Pruner::Mark mark;
    mark.runID = r.pruneRunID;
    mark.markedAt = at(1768000000.0);
    mark.candidates = {Bytes(r.pack->id.bytes().begin(), r.pack->id.bytes().end())};
    // These are the blobs that the one retained snapshot reaches: the root tree, the empty tree
    // below it and the file content.
    mark.reachableDigest = Pruner::digest({r.helloID, r.emptyTreeID, r.rootTreeID});
    mark.retainedSnapshots = {r.snapshotID};
    // The digest is the SHA-256 of the sorted identifiers laid back to back.
    std::vector<BlobID::Bytes> sorted{r.helloID.bytes(), r.emptyTreeID.bytes(),
                                      r.rootTreeID.bytes()};
    // Sorting makes the digest depend only on which identifiers are in the set and not on the
    // order they were found in. The arrays compare byte by byte from the front.
    std::sort(sorted.begin(), sorted.end());
    Bytes laid;
    for (const auto& id : sorted)
        laid.insert(laid.end(), id.begin(), id.end());
    const auto digest = SHA256::hash(laid);
    require(mark.reachableDigest == Bytes(digest.begin(), digest.end()), "the reachable digest");
    return mark;
}

RetentionRecord retentionRecord() {
    return RetentionRecord(RetentionPolicy::smart(24, 30, 12, 5));
}

ReplicaStateRecord replicaState(const TestRepository& r) {
    ReplicaStateRecord record;
    record.replicaID = r.replicaID;
    record.kind = "external";
    record.lastSyncAt = at(1767610000.0);
    record.holdsSnapshots = {r.snapshotID};
    // The digest is taken over the set of pack IDs, here the one pack of the test repository, so
    // two holders of the same packs get the same value.
    record.holdsPacksDigest = identifierSetDigest(std::unordered_set<PackID>{r.pack->id});
    record.durability = "verified";
    record.lastVerifiedAt = record.lastSyncAt;
    return record;
}

CheckedPacksRecord checkedPacks(const TestRepository& r) {
    return CheckedPacksRecord(std::unordered_set<PackID>{r.pack->id}, at(1767610000.0));
}

Example writerLock(const TestRepository& r) {
    RepositoryLock lock;
    lock.deviceName = "Alice's laptop";
    lock.deviceID = hex(r.device.bytes());
    lock.acquiredAt = r.createdAt;
    // One minute after `acquiredAt`, so the two times can be told apart in the JSON.
    lock.heartbeatAt = at(1767601860.25);
    // A constant, because a freshly drawn ID would change the example at every run.
    lock.claimID = "5f3c9a1e0b7d42e8a6c1f09d3b2e7a44";
    return compactJSON("writer-lock", lock);
}

// ---- Chunking ----

std::string hex64(std::uint64_t value) {
    char text[24];
    // Always 16 digits with leading zeros, so "0x", the digits and the closing null take 19 of the
    // 24 bytes. The cast is needed because `uint64_t` is not `unsigned long long` on every
    // platform.
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

Example gearTable() {
    const auto& gear = Chunker::gearTable();
    // The masks come from a chunker set up with the format's own sizes and normalization, so a
    // change to any of those constants can show up here and in `chunkCuts`.
    const Chunker chunker(RepositoryFormat::chunkMinBytes, RepositoryFormat::chunkAvgBytes,
                          RepositoryFormat::chunkMaxBytes, RepositoryFormat::chunkNormalization);
    return textExample("gear-table", "text",
                       table({{"gear[0]", hex64(gear[0])},
                              {"gear[1]", hex64(gear[1])},
                              {"gear[2]", hex64(gear[2])},
                              {"gear[255]", hex64(gear[255])},
                              {"mask before the average", hex64(chunker.maskShort())},
                              {"mask after the average", hex64(chunker.maskLong())}}));
}

Example chunkCuts() {
    const Chunker chunker(RepositoryFormat::chunkMinBytes, RepositoryFormat::chunkAvgBytes,
                          RepositoryFormat::chunkMaxBytes, RepositoryFormat::chunkNormalization);
    // 12 << 20 is 12582912 bytes of generated data. The generator is started with 0, so the input
    // can be made again instead of being shipped with the document.
    const Bytes input = splitMixBytes(std::size_t{12} << 20, 0);
    std::string text;
    for (const ByteRange& range : chunker.split(input)) {
        if (!text.empty()) text += '\n';
        // Each line gives the offset and the length of a chunk, not its end: a range from 100 to
        // 250 would read "100 150".
        text += std::to_string(range.lowerBound) + " " +
                std::to_string(range.upperBound - range.lowerBound);
    }
    return textExample("chunk-cuts", "text", text);
}

}  // namespace

// Drops the remarks and keeps the bytes in segment order, which is what the layout checks and the
// document test compare.
Bytes joined(const std::vector<Segment>& segments) {
    Bytes bytes;
    for (const Segment& segment : segments)
        bytes.insert(bytes.end(), segment.bytes.begin(), segment.bytes.end());
    return bytes;
}

std::string rendered(const Example& example) {
    if (example.kind != "hex") return example.text;
    std::string text;
    for (const Segment& segment : example.segments) {
        // The test for row 0 lets the loop run once even for a segment without bytes, so its
        // remark still gets a line. Each segment starts a new line, however short the one before
        // it was.
        for (std::size_t row = 0; row == 0 || row < segment.bytes.size(); row += 16) {
            std::string line;
            for (std::size_t i = row; i < std::min(row + 16, segment.bytes.size()); ++i) {
                if (!line.empty()) line += ' ';
                line += Hex::encode(std::span(segment.bytes).subspan(i, 1));
            }
            if (row == 0 && !segment.comment.empty()) {
                // A full row of 16 bytes takes 16 * 2 + 15 = 47 characters and gets 2 spaces; a
                // single byte takes 2 and gets 47. Either way the "#" stands after 49 characters,
                // in one column for the whole block.
                line += std::string(line.size() < 48 ? 49 - line.size() : 2, ' ');
                line += "# " + segment.comment;
            }
            if (!text.empty()) text += '\n';
            text += line;
        }
    }
    return text;
}

// An example reaches the document test only if it is listed here. The test finds blocks by name,
// so names must be unique, while the order matters only for printing. The repository is constant,
// so no example can change what a later one sees.
std::vector<Example> all() {
    const TestRepository r;
    std::vector<Example> examples;
    examples.push_back(fileNames(r));
    examples.push_back(configuration(r));
    examples.push_back(keyDerivation(r));
    examples.push_back(recoveryKey(r));
    examples.push_back(recoveryKeyFile(r));
    examples.push_back(passphrase(r));
    examples.push_back(passphraseKeyFile(r));
    examples.push_back(blobID(r));
    examples.push_back(blobBody(r));
    examples.push_back(compressedBody(r));
    examples.push_back(blobKeys(r));
    examples.push_back(sealedBlob(r));
    examples.push_back(sealedBlobFirstVersion(r));
    examples.push_back(rootTree(r));
    examples.push_back(treeEveryField(r));
    examples.push_back(dataRegions());
    examples.push_back(packDirectory(r));
    examples.push_back(packFile(r));
    examples.push_back(indexBody(r));
    examples.push_back(indexFile(r));
    examples.push_back(compactJSON("snapshot-record", snapshotRecord(r)));
    examples.push_back(signedFile("snapshot-file", r, snapshotRecord(r), 0xe0));
    examples.push_back(compactJSON("head-record", headRecord(r)));
    examples.push_back(signedFile("head-file", r, headRecord(r), 0xf0));
    examples.push_back(compactJSON("hold-record", holdRecord(r)));
    examples.push_back(compactJSON("retention-record", retentionRecord()));
    examples.push_back(compactJSON("prune-mark-record", pruneMark(r)));
    examples.push_back(compactJSON("replica-state-record", replicaState(r)));
    examples.push_back(compactJSON("checked-packs-record", checkedPacks(r)));
    examples.push_back(writerLock(r));
    examples.push_back(gearTable());
    examples.push_back(chunkCuts());
    return examples;
}

}  // namespace tandrel::testing::FormatExamples
