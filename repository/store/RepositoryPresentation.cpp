/*
 * Turns a caught exception into one localized sentence that a person can read and act on. The
 * exception is offered to a table of matchers in turn; each tests for one error type with
 * dynamic_cast and answers nullopt when the error is not its own, and the first sentence found is
 * the answer. An error that none of them claims gets a general sentence around its what() text.
 * The exception_ptr overload rethrows what it holds and hands it to the same search. Nothing is
 * kept between calls, so the order of the table is the one thing the matchers depend on together.
 */
#include "repository/store/RepositoryPresentation.hpp"

#include "core/wording/InnerSentence.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/OpenFilesLimit.hpp"
#include "crypto/BlobCipherError.hpp"
#include "crypto/KeyFile.hpp"
#include "crypto/RecoveryKey.hpp"
#include "repository/Repository.hpp"
#include "repository/format/PackFile.hpp"
#include "repository/format/RepositoryConfig.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/prune/RepositoryPruneStore.hpp"
#include "repository/replicate/Replicator.hpp"
#include "repository/verify/IndexRebuild.hpp"
#include "storage/DestinationError.hpp"
#include "storage/StorageServiceFailure.hpp"

#include <optional>

namespace tandrel {

namespace {

// Each matcher answers for its own error type and nothing else; they are tried in
// the table's order.
using Matcher = std::optional<std::string> (*)(const std::exception&);

// A kind that has a case below ends the search with its sentence. The switch has no default, so a
// kind without a case leaves it and gives nullopt, as if the type had not matched.
std::optional<std::string> recoveryKeySentence(const std::exception& thrown) {
    const auto* error = dynamic_cast<const RecoveryKeyError*>(&thrown);
    if (error == nullptr) return std::nullopt;
    switch (error->kind) {
        case RecoveryKeyError::Kind::wrongLength:
            // The values fill the placeholders from left to right: the wanted length first, then
            // the length that was typed. A translation or a new wording has to keep that order.
            return localized(
                "That recovery key is not the right length. It should be %lld characters once "
                "hyphens and "
                "spaces are removed, and this one has %lld. Check whether a group was missed or "
                "repeated.",
                {error->expected, error->got});
        case RecoveryKeyError::Kind::invalidCharacter:
            // The position is shown counting from one, so an atIndex of 0 reads as "position 1"
            // and an atIndex of 7 as "position 8".
            return localized(
                "That recovery key contains a character it should not: '%@', at position %lld. "
                "Recovery keys "
                "never contain the letters I, L, O or U, because they are too easily confused with "
                "1 and 0.",
                {error->character, error->atIndex + 1});
        case RecoveryKeyError::Kind::checksumMismatch:
            return localized(
                "That recovery key looks mistyped. It has the right shape, but the check "
                "characters at the "
                "end do not match the rest, which almost always means one character is wrong. It "
                "is worth "
                "reading it again carefully before assuming it is the wrong key.");
    }
    // Here nullopt does not mean a different type, only a kind with no sentence. The error goes on
    // through the table and, if nothing else claims it, ends in the general sentence with its own
    // what() text.
    return std::nullopt;
}

// Works as recoveryKeySentence does, for KeyFile::Error. A mistyped recovery key is told apart
// from a wrong one by type: a key of bad shape or checksum arrives as RecoveryKeyError, while
// wrongKey here speaks of something typed that did not open the backup.
std::optional<std::string> keyFileSentence(const std::exception& thrown) {
    const auto* error = dynamic_cast<const KeyFile::Error*>(&thrown);
    if (error == nullptr) return std::nullopt;
    switch (error->kind) {
        case KeyFile::Error::Kind::wouldRemoveLastPortableKey:
            return localized(
                "That is the last key that would still work if this computer stopped working, so "
                "it cannot be removed.");
        // One kind serves for passphrases and recovery keys alike, so the sentence has to cover
        // both and leaves the choice to the reader.
        case KeyFile::Error::Kind::wrongKey:
            return localized(
                "That does not open this backup. If you typed a passphrase, check it. If you typed "
                "a "
                "recovery key, it may belong to a different backup.");
        case KeyFile::Error::Kind::methodNotImplemented:
            return localized(
                "A key of this backup was made in a way this version of Tandrel cannot use. "
                "Another of its keys, or a newer Tandrel, opens it.");
        case KeyFile::Error::Kind::malformed:
            return localized(
                "A key file of this backup cannot be read, so it could not open the backup. "
                "Another of its keys may still open it.");
    }
    return std::nullopt;
}

// Shared by the next two matchers, so that a location whose configuration is not a repository's
// and one with no configuration file at all read the same to a person.
std::string noRepositorySentence() {
    return localized("There is no Tandrel backup at that location.");
}

// Claims a single kind of RepositoryConfig::Error. The other kinds must give nullopt here, since
// newerVersionSentence casts to the same type further down the table and would otherwise never see
// its own kind.
std::optional<std::string> notARepositorySentence(const std::exception& thrown) {
    const auto* error = dynamic_cast<const RepositoryConfig::Error*>(&thrown);
    if (error == nullptr || error->kind() != RepositoryConfig::Error::Kind::notARepository)
        return std::nullopt;
    return noRepositorySentence();
}

// A storage error of kind notFound means two different things, and the path decides. For the
// configuration file it means there is no backup at the location; for any other file it means a
// backup with a part gone, which destinationSentence tells. This matcher therefore has to stand
// before that one in the table.
std::optional<std::string> missingConfigurationSentence(const std::exception& thrown) {
    const auto* error = dynamic_cast<const DestinationError*>(&thrown);
    // The path is optional. An empty one compares unequal to the configuration file, so a notFound
    // error that names no path is left to destinationSentence as well.
    if (error == nullptr || error->kind() != DestinationError::Kind::notFound ||
        error->path() != RepositoryLayout::configFile()) {
        // Not a dead end: the same DestinationError is offered again to destinationSentence, which
        // has a sentence for every kind it lists.
        return std::nullopt;
    }
    return noRepositorySentence();
}

// Takes the other kind of RepositoryConfig::Error that has a sentence here. With found() at 9 and
// a supported range of 1 to 3, the text reads "format 9, this version understands 1 to 3", so the
// three values must stay in that order.
std::optional<std::string> newerVersionSentence(const std::exception& thrown) {
    const auto* error = dynamic_cast<const RepositoryConfig::Error*>(&thrown);
    if (error == nullptr || error->kind() != RepositoryConfig::Error::Kind::unsupportedVersion)
        return std::nullopt;
    return localized(
        "That backup was made by a newer version of Tandrel (format %lld, this version understands "
        "%lld to "
        "%lld). Update Tandrel and try again.",
        {error->found(), error->supported().lowerBound, error->supported().upperBound});
}

// What is wrong with a damaged piece, as a clause a person can read. The case names and
// digests are technical detail, which the error's own printed form keeps.
std::string packDamage(const PackFile::Error& error) {
    using Kind = PackFile::Error::Kind;
    // Each text begins in lower case and has no full stop, because packSentence sets it after a
    // colon and adds the stop itself. A new case has to follow the same form or the joined
    // sentence will read wrongly.
    switch (error.kind()) {
        case Kind::tooSmall:
            return localized("a stored piece holds only %lld bytes, too few to be a whole piece",
                             {error.bytes()});
        case Kind::tooLarge:
            return localized(
                "a stored piece is larger than any piece Tandrel writes, so it was not read");
        // Two kinds share one clause: whether the list's length or its content was at fault
        // changes nothing for the reader.
        case Kind::directoryLengthOutOfRange:
        case Kind::directoryCorrupted:
            return localized("the list of what a stored piece holds cannot be read");
        case Kind::hashMismatch:
            // Two digests of 64 digits tell a person nothing; the piece's short name is
            // enough to find it.
            if (error.expected())
                return localized("the piece stored as %@ does not hold what was written to it",
                                 {error.expected()->hex().substr(0, 12)});
            // Reached when the error carries no expected digest. There is then no piece to name,
            // and reading the empty optional would be undefined, so the clause goes without a
            // name.
            return localized("a stored piece does not hold what was written to it");
        case Kind::blobNotPresent:
            return localized("a stored piece lacks a part of a file that the backup places there");
        case Kind::blobRangeOutOfBounds:
            return localized(
                "a part of a file lies past the end of the stored piece that holds it");
        case Kind::badHeader:
            return localized("a stored piece does not begin as every piece does");
        case Kind::badTrailer:
            return localized("a stored piece does not end as every piece does");
    }
    // A plain clause rather than nullopt, since packSentence has by now settled on a damage
    // sentence and needs something to put after the colon.
    return localized("a stored piece cannot be read");
}

// Claims every PackFile::Error, whatever its kind, because packDamage always has a clause to give.
std::optional<std::string> packSentence(const std::exception& thrown) {
    const auto* error = dynamic_cast<const PackFile::Error*>(&thrown);
    if (error == nullptr) return std::nullopt;
    // The clause is localized first and then set into the localized frame, for example "Part of
    // the backup is damaged: a stored piece does not end as every piece does."
    return localized("Part of the backup is damaged: %@.", {packDamage(*error)});
}

// Sealed data that did not open: damage, told as the damage of a pack is. The two
// refusals before sealing come from writing, and say what was refused.
std::optional<std::string> cipherSentence(const std::exception& thrown) {
    // Here the type alone is enough for a sentence: a kind without a case still gets the damage
    // sentence at the end, not nullopt.
    const auto* error = dynamic_cast<const BlobCipherError*>(&thrown);
    if (error == nullptr) return std::nullopt;
    switch (error->kind) {
        case BlobCipherError::Kind::plaintextTooLarge:
            return localized("One piece of a file was too large to store, so it was not written.");
        case BlobCipherError::Kind::sealingModeReadOnly:
            return localized(
                "This backup was made in an older format that Tandrel can read but not add to. "
                "Nothing was written; back up into a new backup instead.");
        // The four damage kinds form two pairs, cut short and not opening, once for the content of
        // files and once for the records of what the backup holds. The wording keeps the pairs
        // apart so that a person can tell which of the two was hit.
        case BlobCipherError::Kind::truncated:
            return localized(
                "Part of the backup is damaged: a sealed part of a file is cut short.");
        case BlobCipherError::Kind::authenticationFailed:
            return localized(
                "Part of the backup is damaged: a sealed part of a file does not open with this "
                "backup's keys, so it changed after it was written.");
        case BlobCipherError::Kind::metadataTruncated:
            return localized(
                "Part of the backup is damaged: a sealed record of what the backup holds is cut "
                "short.");
        case BlobCipherError::Kind::metadataAuthenticationFailed:
            return localized(
                "Part of the backup is damaged: a sealed record of what the backup holds does "
                "not open with this backup's keys, so it changed after it was written.");
    }
    // This fallback speaks of damage. A new kind that is a refusal to write, like the first two
    // cases, needs a case of its own or it would be reported as damage.
    return localized("Part of the backup is damaged: a sealed part of it cannot be opened.");
}

// Several of these sentences state what happened to the data, such as "Nothing was changed" or
// "this backup was not recorded". They hold only if the code that throws the kind does so at the
// matching moment, so moving a throw past a write means checking its sentence too.
std::optional<std::string> repositorySentence(const std::exception& thrown) {
    const auto* error = dynamic_cast<const Repository::Error*>(&thrown);
    if (error == nullptr) return std::nullopt;
    switch (error->kind()) {
        case Repository::Error::Kind::alreadyExists:
            return localized("There is already a Tandrel backup at that location.");
        case Repository::Error::Kind::headMissing:
            return localized(
                "That backup is missing the file that lists its snapshots. The data may still be "
                "recoverable: run a verification to see what is intact.");
        case Repository::Error::Kind::noPassphraseSet:
            return localized(
                "No passphrase was set on this backup, so there is nothing to type. Use the "
                "recovery "
                "key that was written down when it was created.");
        case Repository::Error::Kind::headChanged:
            return localized(
                "Another backup was saved to this location at the same time, so this one could "
                "not be added after it. Nothing was lost; run the backup again.");
        // Differs from filesNotRecognised below in what the listing gave. Here a wrong location is
        // still possible and is the first thing to check; there the folders do list names, only
        // none that a backup gives a file, so the advice turns to the server.
        case Repository::Error::Kind::filesNotListed:
            return localized(
                "The storage lists none of this backup's files, though the backup names "
                "snapshots. Nothing was changed. Check that this is the right location; if it "
                "is, the server is not listing its folders in full, and backing up there would "
                "store everything again.");
        case Repository::Error::Kind::filesNotRecognised:
            return localized(
                "The storage lists none of this backup's files, though the backup names "
                "snapshots: its folders list only names that no backup gives a file. Nothing "
                "was changed and nothing stored there was found damaged. The server is not "
                "listing what it holds; try again later, and if this stays, check the server.");
        // Unlike the two kinds above, this one speaks of a run that has already written its files,
        // so it says the backup was stored and does not claim that nothing changed.
        case Repository::Error::Kind::writtenNotListed:
            return localized(
                "The backup was stored, but the storage does not list the files it just "
                "wrote, so Tandrel could not find them there again. The server is not listing "
                "its folders as they are; check its settings before relying on this location.");
        // This kind and the next both say that the backup was not recorded and that the next one
        // stores the parts again. They differ in the cause: storage that did not keep what it was
        // sent, or another computer removing parts during the run.
        case Repository::Error::Kind::packNotKept:
            return localized(
                "The storage said it had kept a part of this backup, but it does not hold it as "
                "it was sent, so this backup was not recorded. The next backup stores that part "
                "again; if this happens again, check the server.");
        case Repository::Error::Kind::reachesRemoved:
            return localized(
                "Another computer removed parts of earlier backups that this backup counted on "
                "while it ran, so this backup was not recorded. Nothing that was recorded before "
                "is lost; the next backup stores those parts again.");
        case Repository::Error::Kind::configurationMismatch:
            return localized(
                "This backup's configuration file (tandrel.repo) no longer matches the backup it "
                "describes, so Tandrel will not add to it: what it wrote now could not be read "
                "back. The file may have been edited or damaged. If you have this backup in "
                "another location, copy its tandrel.repo from there over this one.");
        case Repository::Error::Kind::blobNotFound:
            return localized(
                "Part of the backup is missing: a part of a file that it names is in none of its "
                "pieces. Run a verification to see what is intact.");
        case Repository::Error::Kind::snapshotNotFound:
            return localized(
                "That backup is no longer in this location; it may have been removed since the "
                "list of backups was read.");
        // The pack is optional. When known, it is named by its first twelve hex digits, the same
        // short form that packDamage and shownPath use, so one piece carries one name across the
        // different messages.
        case Repository::Error::Kind::packMissing:
            if (error->pack())
                return localized(
                    "Part of the backup is missing: the piece stored as %@ is not there. Run a "
                    "verification to see what is intact.",
                    {error->pack()->hex().substr(0, 12)});
            return localized(
                "Part of the backup is missing: one of its pieces is not there. Run a "
                "verification to see what is intact.");
    }
    return std::nullopt;
}

// A path as a person reads it: a pack, named by 64 hex digits, by the first twelve of
// them, as the verification names pieces; any other file by its path.
std::string shownPath(const RepoPath& path) {
    // The root is held back because back() needs at least one component to return.
    if (!path.isRoot()) {
        const std::string& name = path.components().back();
        // The file name decides, not the folder it lies in. A name that gives no pack ID falls
        // through to the full path.
        if (const auto pack = packIDFromFileName(name))
            return localized("the piece stored as %@", {pack->hex().substr(0, 12)});
    }
    return path.description();
}

// Covers the storage errors that missingConfigurationSentence has let pass, so it must come after
// it in the table.
std::optional<std::string> destinationSentence(const std::exception& thrown) {
    const auto* error = dynamic_cast<const DestinationError*>(&thrown);
    if (error == nullptr) return std::nullopt;
    // Made once before the switch because several cases insert it. An error without a path gets a
    // default RepoPath, so the cases need no check of their own.
    const std::string path = shownPath(error->path().value_or(RepoPath()));
    switch (error->kind()) {
        case DestinationError::Kind::unavailable:
            return localized(
                "That location is not reachable. If it is an external drive, connect it.");
        case DestinationError::Kind::permissionDenied:
            return localized("Tandrel does not have permission to read that location.");
        case DestinationError::Kind::outOfSpace:
            // The error carries only the rest of the one write that failed, not what the
            // whole run still needs, so no figure is given.
            return localized(
                "That location is out of space. Make room there, or choose a location with more "
                "space, then try again.");
        // One kind, three sentences, chosen by whose word there is for the shortness. A short
        // answer calls for trying again, a server that itself reports less rules out waiting, and
        // with neither the advice is for a cloud folder or a drive. The last text is the fallback,
        // so both tests have to stand before it.
        case DestinationError::Kind::shortRead:
            // Only the server's own account of the file says it holds less; a short
            // answer alone says nothing of what is stored.
            if (error->holder() == DestinationError::Holder::answer)
                return localized(
                    "Part of the backup could not be read whole: %@. The server's answer was "
                    "shorter than the piece, which alone does not mean the server holds less: "
                    "the answer may have been cut on its way, by the server or by something "
                    "between it and this computer, such as a proxy. Try again later; if it "
                    "keeps happening, look at what lies between this computer and the server.",
                    {path});
            if (error->holder() == DestinationError::Holder::server)
                return localized(
                    "Part of the backup is there but incomplete: %@. The server holds less of it "
                    "than Tandrel stored there, so it was cut short on the server, and waiting "
                    "will not bring the rest back. Run a verification to see what is affected: "
                    "a copy of this backup in another location can repair it, and the next "
                    "backup stores again what is still on this computer.",
                    {path});
            return localized(
                "Part of the backup is there but incomplete: %@. If this location is a cloud "
                "folder, "
                "it has probably not finished downloading. Wait for it to finish and try again. If "
                "it "
                "is a drive, run a verification to see what is intact.",
                {path});
        case DestinationError::Kind::ioFailed:
            return localized(
                "The drive could not read %@. That points at the drive, the cable or the "
                "enclosure, "
                "and Tandrel cannot tell which. Do not let this be your only copy.",
                {path});
        case DestinationError::Kind::writeFailed:
            return localized(
                "Tandrel could not write %@. Check the location is connected, is not full, and is "
                "not read only.",
                {path});
        case DestinationError::Kind::renameFailed:
            return localized(
                "Tandrel could not put %@ into place. Nothing was left half written. Some network "
                "shares refuse the rename that makes a write final; if this location is one, it is "
                "not a safe place for a backup.",
                {path});
        // limit() here is a number of characters in a name. The outOfResources case below reads
        // the same method as a limit on open files, so its meaning depends on the kind.
        case DestinationError::Kind::pathTooLong:
            return localized(
                "One name in the backup is longer than this location allows (%lld characters): %@. "
                "A different destination, or a shorter folder to write into, will take it.",
                {error->limit(), path});
        case DestinationError::Kind::interrupted:
            return localized("That was stopped before it finished. Nothing was left half written.");
        // A limit above zero selects the sentence about the account's own limit. The test also
        // guards the cast: a negative value such as -1 would become 18446744073709551615 as an
        // unsigned 64-bit number.
        case DestinationError::Kind::outOfResources:
            // This account's limit is raised by the person, not by quitting programs.
            if (error->limit() > 0)
                return OpenFilesLimit::stoppedSentence(static_cast<std::uint64_t>(error->limit()),
                                                       path);
            // Too many open files or too little memory says nothing of the drive.
            return localized(
                "This computer ran short of open files or memory while Tandrel worked on %@ "
                "(%@). That is no fault of the drive: quit programs you do not need and try "
                "again.",
                {path, error->underlying()});
        // The configuration file does not reach this case when the table is searched, since
        // missingConfigurationSentence has claimed it earlier. What arrives is another file, or an
        // error that names no path.
        case DestinationError::Kind::notFound:
            return localized(
                "Part of the backup is missing: %@. Run a verification to see what is intact.",
                {path});
    }
    return std::nullopt;
}

// The error's what() goes to the person unchanged, so whoever throws a Replicator::Error must give
// it a finished sentence. Returning a std::string copies the text, which then outlives the
// exception.
std::optional<std::string> replicatorSentence(const std::exception& thrown) {
    const auto* error = dynamic_cast<const Replicator::Error*>(&thrown);
    if (error == nullptr) return std::nullopt;
    // Each case carries its own sentence.
    return std::string(error->what());
}

// A server or network failure, told apart from damage: its own sentence already says
// what the server did, in one short line.
// "Try again later" only where that may help; a missing folder, a refused certificate
// or a refused login says what to do instead.
std::optional<std::string> storageServiceSentence(const std::exception& thrown) {
    const auto* failure = dynamic_cast<const StorageServiceFailure*>(&thrown);
    if (failure == nullptr) return std::nullopt;
    // The cases either return advice of their own or break out to the shared ending, which is the
    // only part that says "try again later".
    switch (failure->trouble()) {
        // Particulars are optional. Without them a second wording is used, as the first would
        // leave an empty pair of parentheses.
        case StorageServiceFailure::Trouble::missingPlace: {
            const auto particulars = failure->particulars();
            if (!particulars)
                return localized(
                    "The server has no folder at that address. Check the address, or create "
                    "the folder on the server first.");
            return localized(
                "The server has no folder at that address (%@). Check the address, or create "
                "the folder on the server first.",
                {innerSentence(*particulars)});
        }
        case StorageServiceFailure::Trouble::certificate:
            return localized(
                "The server's certificate was not accepted, so no secure connection could be "
                "made. Check the address, and that the server's certificate is valid and "
                "trusted by this computer.");
        case StorageServiceFailure::Trouble::plainHTTP:
            return localized(
                "The server at that address answers in plain HTTP, not HTTPS, so no secure "
                "connection could be made. Check the address and its port, or set the server "
                "up for HTTPS.");
        // Built like missingPlace: any particulars go through innerSentence because they stand in
        // parentheses within a longer sentence.
        case StorageServiceFailure::Trouble::refused: {
            const auto particulars = failure->particulars();
            if (!particulars)
                return localized(
                    "The server refused the login or the access. Check the user name, the "
                    "password or the keys, and what they may reach.");
            return localized(
                "The server refused the login or the access (%@). Check the user name, the "
                "password or the keys, and what they may reach.",
                {innerSentence(*particulars)});
        }
        case StorageServiceFailure::Trouble::clock:
            return localized(
                "The server refused the request because this computer's clock differs too much "
                "from its own. Set the date and time automatically, then try again.");
        // Neither kind has particular advice, so both leave the switch and are told through the
        // exception's own text.
        case StorageServiceFailure::Trouble::passing:
        case StorageServiceFailure::Trouble::other:
            break;
    }
    // A failed connection says what happened in a sentence of its own ("Could not connect
    // to the server."): it stands whole, not as an aside inside another sentence.
    const std::string_view said = thrown.what();
    // The size test comes first because front() and back() are undefined on an empty view. "Could
    // not connect to the server." passes and is followed by the second sentence; "timed out" has
    // no capital and no full stop and goes into the parentheses below. Only A to Z count, so a
    // text that begins with an accented capital is treated as an aside too.
    if (said.size() > 1 && said.front() >= 'A' && said.front() <= 'Z' && said.back() == '.')
        return localized("%@ Nothing stored there was found damaged; try again later.",
                         {std::string(said)});
    return localized(
        "The storage could not be reached or did not answer as it should (%@). Nothing stored "
        "there was found damaged; try again later.",
        {innerSentence(said)});
}

// Another writer holds the lock, or this one could not leave its record: the lock's
// own sentence.
std::optional<std::string> writingRefusedSentence(const std::exception& thrown) {
    // Only the type matters here, so the cast pointer is not kept; the text is taken from the
    // exception itself and copied.
    if (dynamic_cast<const WritingRefused*>(&thrown) == nullptr) return std::nullopt;
    return std::string(thrown.what());
}

// The first match wins, so order counts wherever two entries can claim the same exception. A
// notFound DestinationError for the configuration file must meet missingConfigurationSentence
// before destinationSentence, or the person would be told to run a verification where there is no
// backup. A new error type needs a matcher and an entry here, or it gets the general sentence.
constexpr Matcher matchers[] = {
    replicatorSentence,     recoveryKeySentence,          keyFileSentence,
    notARepositorySentence, missingConfigurationSentence, newerVersionSentence,
    repositorySentence,     destinationSentence,          packSentence,
    cipherSentence,         storageServiceSentence,       writingRefusedSentence,
};

// The last resort for both public overloads. Only the frame around the description is localized
// here; the description is inserted as it was given.
std::string genericSentence(const std::string& description) {
    return localized("Something went wrong: %@", {description});
}

}  // namespace

// The parameter must stay a reference: the matchers find the real type with dynamic_cast, and a
// copy as std::exception would lose it.
std::string RepositoryPresentation::sentence(const std::exception& error) {
    for (Matcher matcher : matchers) {
        if (std::optional<std::string> sentence = matcher(error)) return *sentence;
    }
    return genericSentence(error.what());
}

// An exception_ptr cannot be inspected directly, so the error is thrown again and caught to learn
// its type.
std::string RepositoryPresentation::sentence(const std::exception_ptr& error) {
    try {
        // Rethrowing a null pointer is undefined, so null skips the throw and goes on to the last
        // line.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        // Caught by reference, so the derived type survives for the matchers. The sentence is
        // built while the exception is still alive.
        return sentence(thrown);
    } catch (...) {
    }
    // Reached in two ways: the pointer was null, or what was thrown does not derive from
    // std::exception, as with throw 42, and so has no what() to quote.
    return genericSentence("an error of an unknown kind");
}

}  // namespace tandrel
