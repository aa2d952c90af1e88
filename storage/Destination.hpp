#pragma once
// The storage contract every location implements. A repository reaches its files
// only through a Destination, and creates every file through a DurableWriter.
//
// Every call blocks until done and is meant for a worker thread; implementations
// are thread-safe. Absence is an answer, not an error: exists() is false, size() is
// nothing, a missing folder lists as empty and removing a missing path succeeds.
// Failures are DestinationError unless an implementation says otherwise.

#include "core/model/Identifiers.hpp"
#include "storage/Availability.hpp"
#include "storage/DestinationCapabilities.hpp"
#include "storage/DestinationError.hpp"
#include "storage/DestinationKind.hpp"
#include "storage/ListingBudget.hpp"
#include "storage/RepoPath.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tandrel {

// Half-open: the bytes from lowerBound up to, not including, upperBound.
struct ByteRange {
    std::int64_t lowerBound;
    std::int64_t upperBound;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Creates one file: nothing is visible at its path before commit() succeeds. One
// caller at a time; each call returns before the next is made. Destroying a writer
// that was neither committed nor cancelled discards what it wrote.
class DurableWriter {
public:
    virtual ~DurableWriter() = default;
    // Appends the bytes; empty bytes change nothing. Throws once the writer is finished.
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    // Makes everything written appear at the path in one step, durably where the
    // storage allows, replacing what was there; the writer is then finished.
    virtual void commit() = 0;
    // Abandons the writer, leaving the path untouched; nothing once finished.
    virtual void cancel() noexcept = 0;
    // Once committed: whether the storage itself confirmed that it keeps exactly the
    // bytes written, so that they need not be read back to be checked.
    virtual bool storedAsWritten() const { return false; }
    // Every byte is written and `sha256` is their digest: what the bytes alone decide
    // (a digest the request carries or its answer is checked against) is worked out
    // now, while other writes are under way, so that commit() has only the sending
    // left. Optional; a writer that needs nothing of the kind ignores it.
    virtual void prepare(std::span<const std::uint8_t, 32> sha256) { (void)sha256; }
    // The caller's word that storing these bytes at this path more than once does no
    // harm (a note its writer reads back, a text every writer writes alike), so that a
    // storage reached across a network may send them again after a failure that may
    // pass, as it does a file named for its content. Before commit(); a writer that
    // never sends anything again ignores it.
    virtual void allowRepeats() {}
};

// Creates one file whose path is known only once its last byte is, as a file named
// by the hash of its bytes: the bytes go to a staging place as they come, and
// commitAs() puts them at the path in one step. One caller at a time; each call
// returns before the next is made. Destroying a writer that was neither committed
// nor cancelled discards what it wrote.
class StagingWriter {
public:
    virtual ~StagingWriter() = default;
    // Appends the bytes; empty bytes change nothing. Throws once the writer is finished.
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    // As DurableWriter::commit, at `path`; the writer is then finished.
    virtual void commitAs(const RepoPath& path) = 0;
    // Abandons the writer; nothing once finished.
    virtual void cancel() noexcept = 0;
    // As DurableWriter::storedAsWritten.
    virtual bool storedAsWritten() const { return false; }
    // Whether it holds every byte until commitAs sends them at once, rather than
    // passing them on as they come.
    virtual bool holdsWholeFile() const { return false; }
    // Every byte is written; they will be committed at `path` and `sha256` is their
    // digest: as DurableWriter::prepare. A later commitAs names the same path.
    virtual void prepareAs(const RepoPath& path, std::span<const std::uint8_t, 32> sha256) {
        (void)path;
        (void)sha256;
    }
};

// An entry of a listing, with the byte size the listing gave for it, if any.
struct ListedFile {
    RepoPath path;
    std::optional<std::int64_t> size;
    friend bool operator==(const ListedFile&, const ListedFile&) = default;
};

// What a storage shows of an entry without reading it: what it is, its size, and a
// mark (its times and tag, as the storage states them) that changes whenever it does.
struct EntryLook {
    enum class Kind { file, folder, other };
    Kind kind = Kind::file;
    std::optional<std::int64_t> size;
    std::string mark;
    // What stays the same while the entry is only renamed and changes whenever it is
    // written or replaced: a local entry's device, inode, size and modification time, a
    // WebDAV ETag. Empty where the storage shows none.
    std::string identity;
    friend bool operator==(const EntryLook&, const EntryLook&) = default;
};

// The folder of a storage that keeps this account from writing there, and the account
// it belongs to: what a person changes so that writing works again.
struct WriteRefusal {
    std::string folder;
    std::string owner;
    friend bool operator==(const WriteRefusal&, const WriteRefusal&) = default;
};

// What became of an entry set aside as it was looked at (Destination::setAsideAsLooked).
enum class SetAsideAsLooked {
    // It was what the look showed, and lies at the new name now.
    moved,
    // It changed since the look and stands where it was: never moved, or moved back.
    leftInPlace,
    // It changed since the look and was moved, but could not be moved back (something
    // else stands at its place now): it lies at the new name.
    keptAside,
};

// What a destination found when it checked an object it had just stored.
enum class StoredCheck {
    notChecked,  // stored; the caller checks it by reading it back
    matches,     // read back where it is kept, it has the expected SHA-256
    differs,     // stored, but what is kept there has another SHA-256
};

class Destination {
public:
    virtual ~Destination() = default;

    // Fixed for the destination's life.
    virtual DestinationID id() const = 0;
    virtual DestinationKind kind() const = 0;
    // The place the destination reaches, told alike by every object made for that place
    // at any run of the program (the identifier is this object's alone): what this
    // computer files its own notes on a location under. Never shown, never stored as
    // it is. A destination that cannot tell its place gives its identifier's text.
    virtual std::string place() const;

    // May examine the storage the first time; throws only when it cannot.
    virtual DestinationCapabilities capabilities() = 0;
    // The current state; every failure becomes a case.
    virtual Availability availability() noexcept = 0;
    virtual bool exists(const RepoPath& path) = 0;
    // The byte size of what is at the path; nothing when nothing is there.
    virtual std::optional<std::int64_t> size(const RepoPath& of) = 0;
    // The whole file, or exactly the bytes of `range`; fewer bytes than asked throws.
    // Reads through readInto, so that each destination reads, checks and bounds its
    // bytes in one place, and a wrapper that watches readInto sees these reads too.
    std::vector<std::uint8_t> read(const RepoPath& path, std::optional<ByteRange> range);
    // The whole file, which the caller knows holds no more than `most` bytes (its
    // announced size, or the largest a file of its kind can be). A storage reached
    // across a network stops reading there, so an answer that never ends costs no more
    // than that; a longer file throws rather than being held.
    virtual std::vector<std::uint8_t> readAtMost(const RepoPath& path, std::int64_t most);
    // As read, into `into`, whose memory is reused: for a caller that reads many
    // large files one after another. What `into` held before is replaced.
    virtual void readInto(const RepoPath& path, std::optional<ByteRange> range,
                          std::vector<std::uint8_t>& into) = 0;
    // How many reads are worth keeping going at once: a storage reached across a
    // network answers each request a round trip after it is sent, so several together
    // keep the link busy; a disk gains nothing beyond the readers the processor keeps
    // busy. Fixed for the destination's life; at least 1.
    virtual std::size_t readsWorthOverlapping() const { return 1; }
    // A fresh writer for the path.
    virtual std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) = 0;
    // A fresh writer for a file named at its commit. A destination that cannot keep
    // bytes anywhere before their path is known gathers them in memory and writes them
    // through openWrite() at the commit; that is the default.
    virtual std::unique_ptr<StagingWriter> openStaging();
    // Stores the whole object as one writer would. A destination whose storage lies
    // elsewhere may read it back there and compare its SHA-256 with `sha256`, so a
    // copy is checked without its bytes crossing back; the others leave the check to
    // the caller.
    virtual StoredCheck writeChecked(const RepoPath& path, std::span<const std::uint8_t> bytes,
                                     std::span<const std::uint8_t, 32> sha256) {
        (void)sha256;
        auto writer = openWrite(path);
        writer->write(bytes);
        writer->commit();
        return StoredCheck::notChecked;
    }
    // The entries directly under the path, each as a full path, in no set order.
    virtual std::vector<RepoPath> list(const RepoPath& path) = 0;
    // The same, each with the size the listing states where the storage's listing
    // states one (an object store's does); the default lists through list() and
    // states none.
    virtual std::vector<ListedFile> listSized(const RepoPath& path);
    // The same as list, drawing its pages and names from `budget`, which listings that belong
    // together share; throws once the budget is spent. A storage that answers a listing
    // in pages takes each page as it comes, so that one endless listing stops there; the
    // default takes the whole listing as one page.
    virtual std::vector<RepoPath> listWithin(const RepoPath& path, ListingBudget& budget);
    virtual void remove(const RepoPath& path) = 0;
    // What the storage shows of the entry at the path (file or folder) without reading
    // it; nothing when nothing is there. Throws where the storage refuses to show it,
    // and, by default, where it cannot show a mark that changes with the entry.
    virtual std::optional<EntryLook> look(const RepoPath& path);
    // Moves whatever is at `from`, file or folder, to `to` in one step, keeping it
    // whole and replacing nothing there. Throws notFound when nothing is at `from`,
    // and, by default, where the storage cannot rename (an object store copies).
    virtual void setAside(const RepoPath& from, const RepoPath& to);
    // As setAside, but only what `looked` showed at `from`: where the storage tells an
    // entry's identity, one written or replaced since the look is never moved (a
    // condition the storage checks) or, found changed once moved, is moved back at once,
    // replacing nothing. Where it tells none, as setAside. Throws as setAside does.
    virtual SetAsideAsLooked setAsideAsLooked(const RepoPath& from, const RepoPath& to,
                                              const EntryLook& looked);
    // The bytes that can still be stored; nothing when the storage does not say.
    virtual std::optional<std::int64_t> freeSpace() = 0;
    // After a write at `path` was refused permission: the folder this account may not
    // write in on the way to it, and whose it is. Nothing where none is found or the
    // storage cannot tell (a server decides by rules of its own); never throws.
    virtual std::optional<WriteRefusal> writeRefusal(const RepoPath& path) noexcept {
        (void)path;
        return std::nullopt;
    }
    // How many large files are worth writing at once: a storage reached across a
    // network keeps several requests going, so that one request's round trip does not
    // hold up the next; a disk gains nothing beyond one written while another is
    // flushed. Fixed for the destination's life; at least 1.
    virtual std::size_t writesWorthOverlapping() const { return 2; }

protected:
    // After `looked` was moved from `from` to `to`: whether what lies at `to` is what the
    // look showed; if not, it goes back to `from`, replacing nothing.
    SetAsideAsLooked movedAsLooked(const RepoPath& from, const RepoPath& to,
                                   const EntryLook& looked);
};

}  // namespace tandrel
