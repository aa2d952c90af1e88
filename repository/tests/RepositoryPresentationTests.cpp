/*
 * Pins down, word for word, the English text a user reads when something in a backup goes wrong.
 * Errors are built directly, with no repository or storage behind them, then handed to sentence(),
 * and the returned string is compared or searched. Most checks run over a table of errors held as
 * exception pointers; the later ones pass some errors by themselves, so both ways in are covered.
 * Each test sets its own English locale before it builds or reads a sentence, and no state passes
 * from one test to the next. Changing the wording of a sentence therefore means changing its
 * expected text here too.
 */
#include "repository/store/RepositoryPresentation.hpp"

#include "crypto/BlobCipherError.hpp"
#include "crypto/KeyFile.hpp"
#include "crypto/RecoveryKey.hpp"
#include "platform/text/TextLocale.hpp"
#include "repository/Repository.hpp"
#include "repository/format/PackFile.hpp"
#include "repository/format/RepositoryConfig.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/prune/RepositoryPruneStore.hpp"
#include "storage/DestinationError.hpp"
#include "storage/StorageServiceFailure.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandrel::repositoryPresentationTests {
namespace {

// Builds a path from its components, so {"refs", "head"} becomes the path that a sentence shows as
// refs/head. The result of make is dereferenced without a check, so callers must pass only
// components that make accepts; a bad one would break the test itself and not yield a failed
// expectation.
RepoPath path(std::vector<std::string> components) {
    return *RepoPath::make(std::move(components));
}

// One row of the table: an error and the exact text it must produce. Rows are filled by position,
// so the order of the three fields matters, and a new field would have to go last or every row
// would need changing.
struct Case {
    // Printed when the row fails, since the two sentences alone do not say which error was being
    // tried. It plays no part in the comparison, and the pointer is enough because the rows pass
    // string literals.
    const char* name;
    // An exception pointer lets errors of unrelated types share one vector while each keeps its
    // own type, which sentence() needs to tell them apart.
    std::exception_ptr error;
    // Owns its text, because the two rows for a refused write compute it from a verdict while the
    // table is built and have no literal to point at.
    std::string sentence;
};

// Turns an error into the pointer a catch block would have got, without a throw at the call site.
// The type stored is the one deduced from the argument, so pass the concrete error: handing over a
// reference to a base class would store only the base part, and the overrides in the two structs
// below would be lost.
template <class Error>
std::exception_ptr thrown(Error error) {
    // Moving is enough, as the parameter is already this function's own copy; the exception object
    // then lives for as long as a pointer to it does.
    return std::make_exception_ptr(std::move(error));
}

// What a network destination throws for a server's failure.
struct ServerAnswered : StorageServiceFailure {
    // Leaves trouble() as the base class defines it, so this covers a failure that names no
    // particular kind. The text is a fragment with no capital and no full stop, and the table
    // expects such a fragment inside parentheses within a longer sentence.
    const char* what() const noexcept override { return "the storage provider answered 503"; }
};

// A failure of the server of a given kind, as the network destinations report it.
struct ServerTrouble : StorageServiceFailure {
    // Pairs any kind with any text, so the table can vary one while holding the other:
    // Trouble::refused appears both with "Access denied." and with the fragment "the storage
    // provider answered 401". Only the pointer to the text is kept, so it must outlive every copy
    // of the error; a literal does.
    ServerTrouble(Trouble trouble, const char* text) : trouble_(trouble), text_(text) {}
    // The kind decides which advice is given. For clock and certificate the expected sentences do
    // not quote the text from what() at all, whereas missingPlace and refused quote it in
    // parentheses.
    Trouble trouble() const noexcept override { return trouble_; }
    const char* what() const noexcept override { return text_; }
    Trouble trouble_;
    // Not owned. Copying the error into an exception pointer copies this address and not the
    // characters, so a temporary string's c_str() would dangle by the time the sentence is made.
    const char* text_;
};

// Compares whole sentences, so a changed comma fails as surely as wrong advice. Where one kind of
// error can mean several things, there is a row for each meaning: a short read has one for a
// location in general, one for a server that holds less, and one for an answer that arrived short,
// each with different advice.
TEST(RepositoryPresentation, EveryKnownErrorReadsAsItsSentence) {
    // Must stand before the table and not just before the loop: the rows for a refused write call
    // sentence() on a verdict to get their expected text, and both sides should be made under the
    // same locale.
    const text::ScopedLocale english("en_US");
    // Shared by the rows about a single stored file. Where a sentence names it, the components are
    // joined with slashes, giving packs/ab/abcd.pack.
    const RepoPath pack = path({"packs", "ab", "abcd.pack"});
    // The braces set every byte to zero; without them the bytes after the first would be
    // indeterminate and the identifier expected in the hash mismatch row could not be written
    // down.
    BlobID::Bytes blobBytes{};
    // One byte that is not zero makes the identifier recognisable. The hash mismatch row shows it
    // as ab0000000000: twelve hexadecimal digits, which are the first six bytes, in lower case.
    blobBytes[0] = 0xAB;
    // Needed to build the errors about a blob, though none of their expected sentences shows it:
    // an identifier of a sealed part would tell a user nothing.
    const BlobID blob(blobBytes);
    // Arguments are chosen so that a slip in turning values into words shows. invalidCharacter
    // gets index 0 and must read "position 1", as people count from one. wrongLength takes the
    // expected 45 before the actual 44, so swapped numbers would fail. A missing configuration
    // file must read like notARepository, while a missing refs/head, the same kind of error with
    // another path, must read as a missing part. The two rows for a full location differ in their
    // figures, 2'500'000 and 999'999, yet expect one identical sentence, which proves that neither
    // figure reaches the user.
    const std::vector<Case> cases = {
        {"wrongLength", thrown(RecoveryKeyError::wrongLength(45, 44)),
         "That recovery key is not the right length. It should be 45 characters once hyphens and "
         "spaces "
         "are removed, and this one has 44. Check whether a group was missed or repeated."},
        {"invalidCharacter", thrown(RecoveryKeyError::invalidCharacter("U", 0)),
         "That recovery key contains a character it should not: 'U', at position 1. Recovery keys "
         "never "
         "contain the letters I, L, O or U, because they are too easily confused with 1 and 0."},
        {"checksumMismatch", thrown(RecoveryKeyError::checksumMismatch()),
         "That recovery key looks mistyped. It has the right shape, but the check characters at "
         "the end do "
         "not match the rest, which almost always means one character is wrong. It is worth "
         "reading it "
         "again carefully before assuming it is the wrong key."},
        {"wouldRemoveLastPortableKey", thrown(KeyFile::Error::wouldRemoveLastPortableKey()),
         "That is the last key that would still work if this computer stopped working, so it "
         "cannot be removed."},
        {"wrongKey", thrown(KeyFile::Error::wrongKey()),
         "That does not open this backup. If you typed a passphrase, check it. If you typed a "
         "recovery key, "
         "it may belong to a different backup."},
        {"notARepository", thrown(RepositoryConfig::Error::notARepository()),
         "There is no Tandrel backup at that location."},
        {"notFound of the configuration",
         thrown(DestinationError::notFound(RepositoryLayout::configFile())),
         "There is no Tandrel backup at that location."},
        {"unsupportedVersion", thrown(RepositoryConfig::Error::unsupportedVersion(3, {1, 2})),
         "That backup was made by a newer version of Tandrel (format 3, this version understands 1 "
         "to 2). "
         "Update Tandrel and try again."},
        {"pack damage", thrown(PackFile::Error::tooSmall(19)),
         "Part of the backup is damaged: a stored piece holds only 19 bytes, too few to be a "
         "whole piece."},
        {"a pack that does not hold what its name says",
         thrown(PackFile::Error::hashMismatch(*PackID::fromBytes(blobBytes),
                                              *PackID::fromBytes(PackID::Bytes{}))),
         "Part of the backup is damaged: the piece stored as ab0000000000 does not hold what "
         "was written to it."},
        {"a pack whose list of contents is unreadable",
         thrown(PackFile::Error::directoryCorrupted()),
         "Part of the backup is damaged: the list of what a stored piece holds cannot be read."},
        {"a pack larger than any", thrown(PackFile::Error::tooLarge(1LL << 40)),
         "Part of the backup is damaged: a stored piece is larger than any piece Tandrel "
         "writes, so it was not read."},
        {"blob damage", thrown(BlobCipherError::authenticationFailed(blob)),
         "Part of the backup is damaged: a sealed part of a file does not open with this "
         "backup's keys, so it changed after it was written."},
        {"metadata damage", thrown(BlobCipherError::metadataTruncated()),
         "Part of the backup is damaged: a sealed record of what the backup holds is cut "
         "short."},
        {"too large", thrown(BlobCipherError::plaintextTooLarge(blob)),
         "One piece of a file was too large to store, so it was not written."},
        {"older format", thrown(BlobCipherError::sealingModeReadOnly(blob)),
         "This backup was made in an older format that Tandrel can read but not add to. Nothing "
         "was written; back up into a new backup instead."},
        {"configurationMismatch", thrown(Repository::Error::configurationMismatch()),
         "This backup's configuration file (tandrel.repo) no longer matches the backup it "
         "describes, so Tandrel will not add to it: what it wrote now could not be read back. The "
         "file may have been edited or damaged. If you have this backup in another location, copy "
         "its tandrel.repo from there over this one."},
        {"writing refused", thrown(WritingRefused(RepositoryLock::Verdict::unrecorded())),
         *RepositoryLock::Verdict::unrecorded().sentence()},
        {"a claim lost while writing",
         thrown(WritingRefused(RepositoryLock::Verdict::lostTo("Studio"))),
         *RepositoryLock::Verdict::lostTo("Studio").sentence()},
        {"reachesRemoved", thrown(Repository::Error::reachesRemoved(blob)),
         "Another computer removed parts of earlier backups that this backup counted on while it "
         "ran, so this backup was not recorded. Nothing that was recorded before is lost; the "
         "next backup stores those parts again."},
        {"alreadyExists", thrown(Repository::Error::alreadyExists()),
         "There is already a Tandrel backup at that location."},
        {"headMissing", thrown(Repository::Error::headMissing()),
         "That backup is missing the file that lists its snapshots. The data may still be "
         "recoverable: run a verification to see what is intact."},
        {"headChanged", thrown(Repository::Error::headChanged()),
         "Another backup was saved to this location at the same time, so this one could not be "
         "added after it. Nothing was lost; run the backup again."},
        {"filesNotListed", thrown(Repository::Error::filesNotListed()),
         "The storage lists none of this backup's files, though the backup names snapshots. "
         "Nothing was changed. Check that this is the right location; if it is, the server is "
         "not listing its folders in full, and backing up there would store everything again."},
        {"filesNotRecognised", thrown(Repository::Error::filesNotRecognised()),
         "The storage lists none of this backup's files, though the backup names snapshots: its "
         "folders list only names that no backup gives a file. Nothing was changed and nothing "
         "stored there was found damaged. The server is not listing what it holds; try again "
         "later, and if this stays, check the server."},
        {"writtenNotListed", thrown(Repository::Error::writtenNotListed()),
         "The backup was stored, but the storage does not list the files it just wrote, so "
         "Tandrel could not find them there again. The server is not listing its folders as they "
         "are; check its settings before relying on this location."},
        {"a failure of the storage service", thrown(ServerAnswered()),
         "The storage could not be reached or did not answer as it should (the storage provider "
         "answered 503). Nothing stored there was found damaged; try again later."},
        // The transport's own sentence stands whole, never as an aside in parentheses.
        {"a connection that failed",
         thrown(ServerTrouble(StorageServiceFailure::Trouble::other,
                              "Could not connect to the server.")),
         "Could not connect to the server. Nothing stored there was found damaged; try again "
         "later."},
        {"a missing folder said in a sentence",
         thrown(ServerTrouble(StorageServiceFailure::Trouble::missingPlace,
                              "The server answered 404: Not Found.")),
         "The server has no folder at that address (The server answered 404: Not Found). Check "
         "the address, or create the folder on the server first."},
        {"a refused login said in a sentence",
         thrown(ServerTrouble(StorageServiceFailure::Trouble::refused, "Access denied.")),
         "The server refused the login or the access (Access denied). Check the user name, the "
         "password or the keys, and what they may reach."},
        // A clock far out is no refused login: nothing about the login needs changing.
        {"a clock too far out",
         thrown(ServerTrouble(StorageServiceFailure::Trouble::clock,
                              "the storage service refused the request because this computer's "
                              "clock is wrong")),
         "The server refused the request because this computer's clock differs too much from its "
         "own. Set the date and time automatically, then try again."},
        // Adding a location whose folder was missing once read "try again later", as did a
        // refused certificate: neither passes by waiting.
        {"a missing folder",
         thrown(ServerTrouble(StorageServiceFailure::Trouble::missingPlace,
                              "the storage provider answered 404: Not Found")),
         "The server has no folder at that address (the storage provider answered 404: Not "
         "Found). Check the address, or create the folder on the server first."},
        {"a refused certificate",
         thrown(ServerTrouble(StorageServiceFailure::Trouble::certificate,
                              "A secure connection to the server could not be made.")),
         "The server's certificate was not accepted, so no secure connection could be made. "
         "Check the address, and that the server's certificate is valid and trusted by this "
         "computer."},
        {"a refused login",
         thrown(ServerTrouble(StorageServiceFailure::Trouble::refused,
                              "the storage provider answered 401")),
         "The server refused the login or the access (the storage provider answered 401). Check "
         "the user name, the password or the keys, and what they may reach."},
        {"noPassphraseSet", thrown(Repository::Error::noPassphraseSet()),
         "No passphrase was set on this backup, so there is nothing to type. Use the recovery key "
         "that was written down when it was created."},
        {"unavailable",
         thrown(DestinationError::unavailable(DestinationID(UUID::random()),
                                              Availability::unreachable("timed out"))),
         "That location is not reachable. If it is an external drive, connect it."},
        {"permissionDenied", thrown(DestinationError::permissionDenied(pack)),
         "Tandrel does not have permission to read that location."},
        // The figure a write reports is the rest of that one write: never shown as a need.
        {"outOfSpace 2.5 MB", thrown(DestinationError::outOfSpace(2'500'000, 7)),
         "That location is out of space. Make room there, or choose a location with more space, "
         "then try again."},
        {"outOfSpace under 1 MB", thrown(DestinationError::outOfSpace(999'999, std::nullopt)),
         "That location is out of space. Make room there, or choose a location with more space, "
         "then try again."},
        {"shortRead", thrown(DestinationError::shortRead(pack, 100, 40)),
         "Part of the backup is there but incomplete: packs/ab/abcd.pack. If this location is a "
         "cloud folder, it has probably not finished downloading. Wait for it to finish and try "
         "again. If it is a drive, run a verification to see what is intact."},
        // A server's copy stays as it is: no download to wait for, as a cloud folder has.
        {"shortRead on a server",
         thrown(DestinationError::shortRead(pack, 100, 40, DestinationError::Holder::server)),
         "Part of the backup is there but incomplete: packs/ab/abcd.pack. The server holds less "
         "of it than Tandrel stored there, so it was cut short on the server, and waiting will "
         "not bring the rest back. Run a verification to see what is affected: a copy of this "
         "backup in another location can repair it, and the next backup stores again what is "
         "still on this computer."},
        // An answer shorter than the piece says nothing of what the server holds.
        {"shortRead in an answer",
         thrown(DestinationError::shortRead(pack, 100, 84, DestinationError::Holder::answer)),
         "Part of the backup could not be read whole: packs/ab/abcd.pack. The server's answer "
         "was shorter than the piece, which alone does not mean the server holds less: the "
         "answer may have been cut on its way, by the server or by something between it and "
         "this computer, such as a proxy. Try again later; if it keeps happening, look at what "
         "lies between this computer and the server."},
        // A want of open files or memory is this computer's, whatever the path.
        {"outOfResources", thrown(DestinationError::outOfResources(pack, "Too many open files")),
         "This computer ran short of open files or memory while Tandrel worked on "
         "packs/ab/abcd.pack (Too many open files). That is no fault of the drive: quit programs "
         "you do not need and try again."},
        {"ioFailed", thrown(DestinationError::ioFailed(pack, "Input/output error")),
         "The drive could not read packs/ab/abcd.pack. That points at the drive, the cable or the "
         "enclosure, and Tandrel cannot tell which. Do not let this be your only copy."},
        {"writeFailed", thrown(DestinationError::writeFailed(pack, "No space left")),
         "Tandrel could not write packs/ab/abcd.pack. Check the location is connected, is not "
         "full, and is not read only."},
        {"renameFailed", thrown(DestinationError::renameFailed(pack, "Cross-device link")),
         "Tandrel could not put packs/ab/abcd.pack into place. Nothing was left half written. "
         "Some network shares refuse the rename that makes a write final; if this location is "
         "one, it is not a safe place for a backup."},
        {"pathTooLong", thrown(DestinationError::pathTooLong(pack, 255)),
         "One name in the backup is longer than this location allows (255 characters): "
         "packs/ab/abcd.pack. A different destination, or a shorter folder to write into, will "
         "take it."},
        {"interrupted", thrown(DestinationError::interrupted()),
         "That was stopped before it finished. Nothing was left half written."},
        {"notFound of refs/head", thrown(DestinationError::notFound(path({"refs", "head"}))),
         "Part of the backup is missing: refs/head. Run a verification to see what is intact."},
    };
    // Uses EXPECT and not ASSERT, so one run reports every sentence that differs. That helps when
    // shared wording changes, since several rows may then fail together.
    for (const Case& c : cases) {
        // Rows do not affect one another, as each call gets nothing but its own error. A text
        // ending in a full stop loses it inside parentheses: "Access denied." must come out as
        // "(Access denied)", but "Could not connect to the server." stands as a sentence of its
        // own and keeps it.
        EXPECT_EQ(RepositoryPresentation::sentence(c.error), c.sentence) << c.name;
    }
}

// Damage of every kind once read "Details: tooSmall(bytes: 19)": each is a sentence of
// words now, with no case name, digest or "Details" in it.
TEST(RepositoryPresentation, DamageOfEveryKindReadsAsWordsNotCodes) {
    // The search below knows only the Latin letters and the full stop of English, so another
    // language could pass or fail it for the wrong reasons.
    const text::ScopedLocale english("en_US");
    // The same bytes serve as a blob's and a pack's identifier. Written out in full, they would be
    // a long run of hexadecimal digits, which is what the search must be able to catch.
    BlobID::Bytes bytes{};
    bytes[0] = 0xAB;
    const BlobID blob = *BlobID::fromBytes(bytes);
    const PackID pack = *PackID::fromBytes(bytes);
    // No expected texts here, only errors: this list guards the form of the sentences, while the
    // table above guards the wording of some of them. A new kind of damage belongs here even if it
    // has no row there, or a raw case name could reach the user unnoticed.
    const std::vector<std::exception_ptr> damage = {
        thrown(PackFile::Error::tooSmall(19)),
        thrown(PackFile::Error::directoryLengthOutOfRange(90, 40)),
        thrown(PackFile::Error::hashMismatch(pack, pack)),
        thrown(PackFile::Error::blobNotPresent(blob)),
        thrown(PackFile::Error::blobRangeOutOfBounds(blob)),
        thrown(PackFile::Error::tooLarge(1LL << 40)),
        thrown(PackFile::Error::badHeader()),
        thrown(PackFile::Error::badTrailer()),
        thrown(PackFile::Error::directoryCorrupted()),
        thrown(BlobCipherError::truncated(blob)),
        thrown(BlobCipherError::authenticationFailed(blob)),
        thrown(BlobCipherError::metadataTruncated()),
        thrown(BlobCipherError::metadataAuthenticationFailed()),
        thrown(BlobCipherError::plaintextTooLarge(blob)),
    };
    // Four signs of a raw error. A small letter followed by a capital catches case names, as "oS"
    // in tooSmall; "Details" catches the old prefix; sixteen hexadecimal digits in a row catch a
    // full digest, while the twelve of a shortened name such as ab0000000000 pass; an opening
    // parenthesis catches argument lists such as "(bytes: 19)". The last one also forbids an
    // ordinary aside in parentheses, so the wording of damage has to do without.
    const std::regex code("[a-z][A-Z]|Details|[0-9a-f]{16}|\\(");
    for (const auto& error : damage) {
        const std::string sentence = RepositoryPresentation::sentence(error);
        // Searches anywhere in the text; a full match would succeed only if the whole sentence
        // were a code. The sentence is printed on failure, because the errors in this list carry
        // no names.
        EXPECT_FALSE(std::regex_search(sentence, code)) << sentence;
        // Catches a text that breaks off or is put together without its ending, which the search
        // for codes would let through.
        EXPECT_TRUE(sentence.ends_with(".")) << sentence;
    }
}

// A missing part, a missing piece or an unreadable key file once read "Something went
// wrong: blobNotFound(ab00…)".
TEST(RepositoryPresentation, MissingPartsAndUnreadableKeysReadAsSentences) {
    const text::ScopedLocale english("en_US");
    // Names only the first byte; the language sets the rest to zero, so the value is the same on
    // each run.
    const BlobID blob(BlobID::Bytes{0xab});
    // Here the error itself is passed and not an exception pointer. The expected text mentions no
    // identifier, because the missing thing is a part of a file and has no name a user could look
    // up.
    EXPECT_EQ(RepositoryPresentation::sentence(Repository::Error::blobNotFound(blob)),
              "Part of the backup is missing: a part of a file that it names is in none of its "
              "pieces. Run a verification to see what is intact.");
    // A pack, unlike a blob, is a stored file, so its shortened name is shown: the first byte 0xcd
    // followed by five zero bytes reads cd0000000000, with which someone can look for the file in
    // the location.
    EXPECT_EQ(RepositoryPresentation::sentence(
                  Repository::Error::packMissing(PackID(PackID::Bytes{0xcd}))),
              "Part of the backup is missing: the piece stored as cd0000000000 is not there. Run "
              "a verification to see what is intact.");
    // The advice must leave room for hope: a backup can have several keys, and one unreadable key
    // file says nothing about the others.
    EXPECT_EQ(RepositoryPresentation::sentence(KeyFile::Error::malformed()),
              "A key file of this backup cannot be read, so it could not open the backup. "
              "Another of its keys may still open it.");
}

// Covers the last resort, for errors that sentence() has no wording for. It must still give some
// text and not throw, since it is called while another failure is being reported.
TEST(RepositoryPresentation, ErrorsWithoutASentenceOfTheirOwnReadAsGeneric) {
    const text::ScopedLocale english("en_US");
    // The message from what() follows the fixed opening unchanged, and no full stop is added. The
    // rule that a sentence ends with one therefore holds for the damage errors above but not here.
    EXPECT_EQ(RepositoryPresentation::sentence(std::runtime_error("socket closed")),
              "Something went wrong: socket closed");
    // An int can be thrown in C++ but has no what(), so a handler for std::exception alone would
    // let it through. The expected text does not show the value 42, as there is no general way to
    // print an object of unknown type.
    EXPECT_EQ(RepositoryPresentation::sentence(std::make_exception_ptr(42)),
              "Something went wrong: an error of an unknown kind");
}

}  // namespace
}  // namespace tandrel::repositoryPresentationTests
