#include "repository/store/WriterLock.hpp"

#include "core/model/RepositoryJSON.hpp"
#include "core/util/Hex.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/PrivateFolderWording.hpp"
#include "platform/random/SecureRandom.hpp"
#include "platform/system/MachineIdentity.hpp"
#include "repository/Repository.hpp"
#include "storage/DestinationError.hpp"
#include "storage/StorageServiceFailure.hpp"

#include <array>
#include <chrono>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tandrel {
namespace {

// When `lock`'s holder started, placed on this computer's timeline at `now`: how long it
// has held is read from its own two dates (renewed minus claimed), both written by its
// clock, never one of them against this clock, which may be a day apart from it. A record
// whose renewal is dated before its claim has held for no time.
Date heldSince(const RepositoryLock& lock, Date now) {
    const double heldFor = lock.heartbeatAt.timeIntervalSinceReferenceDate -
                           lock.acquiredAt.timeIntervalSinceReferenceDate;
    return heldFor > 0 ? now.addingTimeInterval(-heldFor) : now;
}

std::string newClaimID() {
    std::array<std::uint8_t, 16> bytes{};
    SecureRandom::fill(bytes);
    return Hex::encode(bytes);
}

std::string textOf(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A server's refusal in words, with its answer as it gave it.
std::string answered(const StorageServiceFailure& failure) {
    const std::optional<std::string> answer = failure.answer();
    return std::string(failure.what()) + (answer ? ", " + *answer : "");
}

// A refusal of this account, which lasts until someone changes the server's permissions,
// rather than a server's other trouble.
bool refusesThisAccount(const StorageServiceFailure& failure) {
    return failure.trouble() == StorageServiceFailure::Trouble::refused;
}

// What the storage shows of an entry, told apart from any file's bytes by its first word.
std::vector<std::uint8_t> seenAs(const EntryLook& shown) {
    const std::string text = "look " + std::to_string(static_cast<int>(shown.kind)) + " " +
                             (shown.size ? std::to_string(*shown.size) : "-") + " " + shown.mark;
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// What a claim leaves under the local exclusion: its identifier and the computer that
// made it, one word each after its name: "claim <id> machine <id> boot <id>".
struct ClaimNote {
    std::string claimID;
    MachineIdentity computer;

    std::string text() const {
        return "claim " + claimID + " machine " + computer.machineID + " boot " + computer.bootID +
               "\n";
    }
    static std::optional<ClaimNote> parse(const std::string& text) {
        std::istringstream words(text);
        std::string claimWord, machineWord, bootWord;
        ClaimNote note;
        if (!(words >> claimWord >> note.claimID >> machineWord) || claimWord != "claim" ||
            machineWord != "machine")
            return std::nullopt;
        // Either identifier may be empty: the next word is then the following name.
        std::string next;
        if (!(words >> next)) return std::nullopt;
        if (next != "boot") {
            note.computer.machineID = next;
            if (!(words >> bootWord) || bootWord != "boot") return std::nullopt;
        }
        words >> note.computer.bootID;
        return note;
    }
};

}  // namespace

double WriterLockTiming::bootSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

WriterLock::WriterLock(Destination& destination, RepoPath file, const DeviceID& device,
                       std::optional<std::string> localName, Timing timing)
    : destination_(destination),
      file_(std::move(file)),
      deviceHex_(device.hex()),
      timing_(std::move(timing)) {
    if (localName) local_ = std::make_unique<LocalExclusion>(std::move(*localName));
}

WriterLock::~WriterLock() {
    stopRenewing();
}

void WriterLock::setTiming(Timing timing) {
    std::lock_guard lock(mutex_);
    timing_ = std::move(timing);
}

WriterLock::Read WriterLock::read() noexcept {
    Read found = readOnce();
    if (found.found != Found::unreadable) return found;
    // Read while another computer wrote it, on a server that shows a file as it is
    // being written: a moment later it reads whole. Bytes that stay no lock record are
    // judged as they are.
    std::this_thread::sleep_for(std::chrono::duration<double>(settleAtLeast));
    Read again = readOnce();
    if (again.found == Found::failed) return found;
    // What the bytes prove is counted from the earlier sending.
    again.sentAt = found.sentAt;
    return again;
}

WriterLock::Read WriterLock::failedRead() {
    Read read;
    read.found = Found::failed;
    read.failure = localized("a file that cannot be read");
    return read;
}

WriterLock::Read WriterLock::failedRead(const DestinationError& error) {
    Read read = failedRead();
    switch (error.kind()) {
        case DestinationError::Kind::permissionDenied:
            read.failure = localized("a file this account is not allowed to read");
            read.lasting = true;
            break;
        case DestinationError::Kind::ioFailed:
            read.failure = localized("a file that cannot be read (%@)", {error.underlying()});
            break;
        default:
            break;
    }
    return read;
}

WriterLock::Read WriterLock::failedRead(const StorageServiceFailure& failure) {
    Read read = failedRead();
    read.failure =
        localized("something the server does not give out, answering: %@", {answered(failure)});
    read.lasting = !failure.mayPass();
    if (refusesThisAccount(failure)) read.answer = answered(failure);
    return read;
}

WriterLock::Read WriterLock::lostRead(std::int64_t size) {
    Read read = failedRead();
    read.answer = localized("nothing there, HTTP 404, though it shows a file of %lld bytes there",
                            {static_cast<long long>(size)});
    read.failure =
        localized("a file the server shows but does not give out (its answer: %@)", {read.answer});
    read.lasting = true;
    return read;
}

WriterLock::Read WriterLock::readOnce() noexcept {
    const double sentAt = timing_.elapsed();
    Read result;
    std::optional<std::int64_t> size;
    try {
        size = destination_.size(file_);
        if (size && *size > largestReadableFile) {
            result.found = Found::failed;
            result.bytes = destination_.read(file_, ByteRange{0, watchedOfALargeFile});
            const std::string sized = std::to_string(*size) + ":";
            result.bytes.insert(result.bytes.begin(), sized.begin(), sized.end());
            result.found = Found::unreadable;
        } else if (size) {
            result.found = Found::failed;
            result.bytes = destination_.read(file_, std::nullopt);
            decode(result);
        }
    } catch (const DestinationError& error) {
        // Gone between the size and the read: no lock. Still shown after it, the storage
        // (or a proxy on the way) loses what it holds: no read gets it, and a record
        // written there would not be read back either. Anything else proves nothing.
        if (error.kind() == DestinationError::Kind::notFound) {
            result = Read{};
            try {
                if (const std::optional<std::int64_t> still = destination_.size(file_))
                    result = lostRead(*still);
            } catch (...) {
                result = failedRead();
            }
        } else if (result.found != Found::unreadable) {
            result = failedRead(error);
        }
    } catch (const StorageServiceFailure& failure) {
        // Refused its size (a HEAD), the lock may still be given out.
        if (result.found == Found::nothing && refusesThisAccount(failure))
            result = readUndescribed(failure);
        else if (result.found != Found::unreadable)
            result = failedRead(failure);
    } catch (...) {
        // A failed decoding leaves `found` unreadable; a failed reading, failed.
        if (result.found != Found::unreadable) result = failedRead();
    }
    if (result.found == Found::unreadable) result.lock.reset();
    result.sentAt = sentAt;
    return result;
}

WriterLock::Read WriterLock::readUndescribed(const StorageServiceFailure& refusal) noexcept {
    Read result;
    try {
        result.bytes = destination_.readAtMost(file_, largestReadableFile);
        decode(result);
    } catch (const DestinationError& error) {
        if (error.kind() == DestinationError::Kind::notFound) return Read{};
        if (result.found != Found::unreadable) return failedRead(refusal);
    } catch (...) {
        // A larger file than any record is judged as one that cannot be read.
        if (result.found != Found::unreadable) return failedRead(refusal);
    }
    if (result.found == Found::unreadable) result.lock.reset();
    return result;
}

void WriterLock::decode(Read& result) {
    result.found = Found::unreadable;
    result.lock = RepositoryJSON::decoder().decode<RepositoryLock>(
        std::span<const std::uint8_t>(result.bytes));
    result.found = Found::lock;
}

RepositoryLock::Verdict WriterLock::claim(std::string_view deviceName, Date now) noexcept {
    std::unique_lock lock(mutex_);
    if (held_) return renewHeld(deviceName, now);
    RepositoryLock::Verdict verdict = RepositoryLock::Verdict::unrecorded();
    try {
        verdict = claimNew(deviceName, now);
    } catch (...) {
        if (local_) local_->release();
        return RepositoryLock::Verdict::unrecorded();
    }
    const bool renews = held_ && timing_.renewsByItself;
    lock.unlock();
    if (renews) startRenewing();
    return verdict;
}

RepositoryLock::Verdict WriterLock::claimNew(std::string_view deviceName, Date now) {
    switch (local_ ? local_->tryHold() : LocalExclusion::Hold::held) {
        case LocalExclusion::Hold::held:
            break;
        case LocalExclusion::Hold::taken: {
            // Another process of this device is writing.
            const Read found = read();
            const bool ours = found.lock && found.lock->deviceID == deviceHex_;
            return RepositoryLock::Verdict::heldHere(ours ? found.lock->acquiredAt : now);
        }
        case LocalExclusion::Hold::unavailable:
            // Another process of this device might be writing unseen.
            try {
                return RepositoryLock::Verdict::notExcluded(
                    PrivateFolderWording::sentences(local_->problems()));
            } catch (...) {
                return RepositoryLock::Verdict::notExcluded({});
            }
    }
    const auto refused = [this](RepositoryLock::Verdict verdict) {
        if (local_) local_->release();
        return verdict;
    };

    const Read found = read();
    if (found.found == Found::lock || found.found == Found::unreadable) {
        // The server gives the name out again.
        nameRefused_ = false;
        carryWatch(found);
    }
    RepositoryLock::Verdict verdict = RepositoryLock::Verdict::free();
    if (found.found == Found::failed) {
        // A failed read proves nothing: the lock may be held, so no claim is taken on
        // it, unless what stands there was seen unchanged for the stale time.
        verdict = judgeFailedRead(found, now);
        if (!verdict.mayWrite()) return refused(verdict);
    } else if (found.found == Found::unreadable) {
        // Bytes no lock record: a writer of another version, or one cut short, may
        // still be behind them, and a record that never changes holds nobody for ever.
        if (!mayBeTaken(watchedSince(found.bytes), found.sentAt))
            return refused(RepositoryLock::Verdict::unreadable());
        verdict = RepositoryLock::Verdict::replacedUnreadable();
    } else {
        const std::optional<RepositoryLock>& existing = found.lock;
        // Another computer's record, and one this computer cannot prove gone, stood since
        // the answer that first showed it, until this read was sent: no answer, however
        // late, counts for longer than the record surely stood.
        const double since = existing ? watchedSince(found.bytes) : found.sentAt;
        // A claim left in an earlier boot, or by a clone of this computer's disk that
        // carries the same system identifier and a copy of its home, cannot be told from
        // a live claim of that clone, which renews it and trusts it as its holder does:
        // it is this computer's own only under the one bound between claims.
        const Proof proof = existing ? ownership(found) : Proof::none;
        const bool own = proof == Proof::atOnce ||
                         (proof == Proof::onceUnrenewed && mayBeTaken(since, found.sentAt));
        // The same bound, through the record's verdict.
        verdict = RepositoryLock::evaluate(existing, deviceHex_, own,
                                           own ? 0 : found.sentAt - since, timing_.staleAfter);
        // The holder's dates are its clock's: how long it has held is told on this one.
        if (verdict.kind() == RepositoryLock::Verdict::Kind::heldBy)
            verdict = RepositoryLock::Verdict::heldBy(verdict.device(), heldSince(*existing, now));
    }
    if (!verdict.mayWrite()) return refused(verdict);

    Held claim;
    claim.claimID = newClaimID();
    claim.deviceName = std::string(deviceName);
    claim.acquiredAt = now;
    RepositoryLock record{claim.deviceName, deviceHex_, now, now, claim.claimID};
    const std::string text = RepositoryJSON::encoder(false).encode(record);
    std::chrono::steady_clock::duration writing{};
    try {
        claim.confirmedAt = timing_.elapsed();
        const auto start = std::chrono::steady_clock::now();
        // A repeat is harmless: what stands is read back below, whoever wrote last.
        Repository::write(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), file_,
            destination_, Repository::Repeats::harmless);
        writing = std::chrono::steady_clock::now() - start;
    } catch (...) {
        // A new claim without a record would write where no other device can see it.
        // Should the record have landed all the same, it is known for this object's own;
        // what the claim set aside goes back, and an account refused hears the refusal.
        released_ = text;
        putBack(verdict);
        return refused(writeRefused(std::current_exception()));
    }

    // Whoever found the file free at the same moment writes its record meanwhile.
    const auto least = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(settleAtLeast));
    std::this_thread::sleep_for(least > 2 * writing ? least : 2 * writing);
    const Read back = read();
    if (textOf(back.bytes) == text) {
        seen_.reset();
        nameRefused_ = false;
        claim.written = text;
        claim.heartbeatAt = now;
        noteClaim(claim.claimID);
        held_ = std::move(claim);
        // Read back so late that another computer may have taken it over meanwhile: the
        // record is this claim's to remove at the release, but nothing is written on it.
        if (!trusted()) return lose(RepositoryLock::Verdict::lapsed());
        return verdict;
    }
    // Nothing there to read back: the record written is not where others look.
    if (back.found == Found::nothing || back.found == Found::failed) {
        removeUnread(text);
        putBack(verdict);
        return refused(readBackRefused(back));
    }
    // Another writer's record stands: it holds the lock.
    if (back.lock) {
        return refused(
            RepositoryLock::Verdict::heldBy(back.lock->deviceName, heldSince(*back.lock, now)));
    }
    return refused(RepositoryLock::Verdict::heldBy(localized("another computer"), now));
}

RepositoryLock::Verdict WriterLock::renew(std::string_view deviceName, Date now) noexcept {
    std::lock_guard lock(mutex_);
    if (!held_) return RepositoryLock::Verdict::lapsed();
    return renewHeld(deviceName, now);
}

RepositoryLock::Verdict WriterLock::confirm(Date now) noexcept {
    std::lock_guard lock(mutex_);
    if (!held_) return RepositoryLock::Verdict::lapsed();
    const std::string name = held_->deviceName;
    return renewHeld(name, now);
}

RepositoryLock::Verdict WriterLock::confirmBeforeRemoving(Date now) noexcept {
    std::lock_guard lock(mutex_);
    if (!held_) return RepositoryLock::Verdict::lapsed();
    const std::string name = held_->deviceName;
    return renewHeld(name, now, true);
}

void WriterLock::heartbeat(std::string_view deviceName, Date now) noexcept {
    renew(deviceName, now);
}

RepositoryLock::Verdict WriterLock::renewHeld(std::string_view deviceName, Date now,
                                              bool strictly) {
    Held& claim = *held_;
    if (claim.lost) return *claim.lost;
    // Past this, another device may have seen the record unchanged for long enough to
    // take over, and a record read back now could already be another's in its making.
    if (!trusted()) return lose(RepositoryLock::Verdict::lapsed());
    // A passing fault proves nothing either way: the claim stands while it is recent,
    // but nothing is removed on a claim not read back.
    const auto unreadNow = [strictly] {
        return strictly ? RepositoryLock::Verdict::unconfirmed() : RepositoryLock::Verdict::mine();
    };

    const Read found = read();
    // A read that took so long that another device may have taken over meanwhile shows
    // what stood before it: writing on it would write over the taker's record.
    if (!trusted()) return lose(RepositoryLock::Verdict::lapsed());
    if (found.found == Found::failed) return unreadNow();
    if (found.found == Found::nothing) return lose(RepositoryLock::Verdict::lapsed());
    // Only this claim's own record counts: the same identifier in another record is
    // not this claim's doing.
    if (!isOwn(claim, found)) {
        return lose(RepositoryLock::Verdict::lostTo(found.lock ? found.lock->deviceName
                                                               : localized("another computer")));
    }

    // A renewal is only seen as one where its bytes differ from the record standing: a
    // watcher's count goes on over the same bytes, so a renewal dated as the last one
    // is dated a millisecond later.
    RepositoryLock record{std::string(deviceName), deviceHex_, claim.acquiredAt, now,
                          claim.claimID};
    std::string text = RepositoryJSON::encoder(false).encode(record);
    if (text == claim.written) {
        record.heartbeatAt = claim.heartbeatAt.addingTimeInterval(0.001);
        text = RepositoryJSON::encoder(false).encode(record);
    }
    const double began = timing_.elapsed();
    try {
        Repository::write(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), file_,
            destination_, Repository::Repeats::harmless);
    } catch (...) {
        // The record read above still stands; the next renewal writes it again.
        claim.attempted = text;
        return RepositoryLock::Verdict::mine();
    }
    claim.attempted.reset();
    claim.written = text;
    claim.heartbeatAt = record.heartbeatAt;
    const Read back = read();
    // Written or read back so late that another device may have taken over before the
    // record landed: it may stand over the taker's, which proves nothing for this claim.
    if (!trusted()) return lose(RepositoryLock::Verdict::lapsed());
    if (textOf(back.bytes) == text) {
        claim.confirmedAt = began;
        claim.deviceName = std::string(deviceName);
        return RepositoryLock::Verdict::mine();
    }
    if (back.found == Found::failed) return unreadNow();
    if (back.found == Found::nothing) return lose(RepositoryLock::Verdict::lapsed());
    return lose(RepositoryLock::Verdict::lostTo(back.lock ? back.lock->deviceName
                                                          : localized("another computer")));
}

double WriterLock::watchedSince(const std::vector<std::uint8_t>& bytes) {
    // Bytes new to this object count from now, when their answer is in: they stood at
    // least since then.
    if (!seen_ || seen_->bytes != bytes) seen_ = Seen{bytes, timing_.elapsed()};
    return seen_->since;
}

bool WriterLock::mayBeTaken(double since, double until) const {
    return RepositoryLock::isStale(until - since, timing_.staleAfter);
}

RepositoryLock::Verdict WriterLock::judgeFailedRead(const Read& found, Date now) {
    using Verdict = RepositoryLock::Verdict;
    const std::string name = file_.components().back();
    std::optional<EntryLook> look;
    const double lookSent = timing_.elapsed();
    try {
        look = destination_.look(file_);
    } catch (const StorageServiceFailure& failure) {
        seen_.reset();
        // Refused its reading and its description, this account is refused the name
        // itself: nobody can tell whether anything stands there, and only a change of
        // the server's permissions helps.
        if (!found.answer.empty()) return Verdict::refusedByServer(found.answer, name);
        if (refusesThisAccount(failure)) return Verdict::refusedByServer(answered(failure), name);
        return found.lasting ? Verdict::cannotWatch(found.failure, name) : Verdict::unread();
    } catch (...) {
        // Nothing to watch: a refusal that lasts needs a person; anything else may pass.
        seen_.reset();
        return found.lasting ? Verdict::cannotWatch(found.failure, name) : Verdict::unread();
    }
    // Nothing there, yet its reading refused: the server refuses the name, not a file.
    if (!look && !found.answer.empty()) return Verdict::refusedByServer(found.answer, name);
    // Gone since the read: the next claim reads afresh.
    if (!look) return Verdict::unread();
    std::string what = found.failure;
    bool lasting = found.lasting;
    if (look->kind != EntryLook::Kind::file) {
        what = look->kind == EntryLook::Kind::folder ? localized("a folder")
                                                     : localized("something that is not a file");
        lasting = true;
    }
    const double since = watchedSince(seenAs(*look));
    // A record of this object's own was refused there after what stood was set aside:
    // setting it aside again frees nothing. It is still watched, so that once the server
    // gives it out, a record that stood all along is known for what it is.
    if (nameRefused_ && !found.answer.empty()) return Verdict::refusedByServer(found.answer, name);
    const Verdict waiting = lasting ? Verdict::cannotRead(what, name) : Verdict::unread();
    if (!mayBeTaken(since, lookSent)) return waiting;

    // Looked at once more, so that what is moved is what stood all that time.
    std::optional<EntryLook> again;
    try {
        again = destination_.look(file_);
        if (!again) return Verdict::unread();
        if (seenAs(*again) != seenAs(*look)) {
            watchedSince(seenAs(*again));
            return waiting;
        }
    } catch (...) {
        return waiting;
    }
    return setAsideAsLooked(*again, what, now);
}

RepositoryLock::Verdict WriterLock::setAsideAsLooked(const EntryLook& looked,
                                                     const std::string& what, Date now) {
    using Verdict = RepositoryLock::Verdict;
    const std::string name = file_.components().back();
    const std::time_t seconds = static_cast<std::time_t>(now.unixTime());
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    std::array<char, 32> stamp{};
    std::strftime(stamp.data(), stamp.size(), "%Y%m%d-%H%M%S", &utc);
    const std::string asideName =
        name + ".set-aside-" + stamp.data() + "-" + newClaimID().substr(0, 8);
    std::vector<std::string> parts = file_.components();
    parts.back() = asideName;
    SetAsideAsLooked outcome = SetAsideAsLooked::moved;
    try {
        outcome = destination_.setAsideAsLooked(file_, *RepoPath::make(parts), looked);
    } catch (const DestinationError& error) {
        // Another device set it aside first: its record follows.
        if (error.kind() == DestinationError::Kind::notFound) {
            seen_.reset();
            return Verdict::goneBeforeSetAside(name);
        }
        const bool told = error.kind() == DestinationError::Kind::renameFailed ||
                          error.kind() == DestinationError::Kind::ioFailed;
        return Verdict::notSetAside(what,
                                    error.kind() == DestinationError::Kind::permissionDenied
                                        ? localized("this account is not allowed to rename it")
                                    : told ? error.underlying()
                                           : error.description());
    } catch (const std::exception& error) {
        return Verdict::notSetAside(what, error.what());
    }
    switch (outcome) {
        case SetAsideAsLooked::moved:
            // The watch stays until the claim stands: put back, it goes on where it was.
            return Verdict::setAside(what, asideName);
        case SetAsideAsLooked::leftInPlace:
            // Whatever stands there now is watched afresh.
            seen_.reset();
            return Verdict::changedBeforeSetAside(name, {});
        case SetAsideAsLooked::keptAside:
            seen_.reset();
            return Verdict::changedBeforeSetAside(name, asideName);
    }
    seen_.reset();
    return Verdict::changedBeforeSetAside(name, {});
}

RepositoryLock::Verdict WriterLock::writeRefused(std::exception_ptr failure) {
    using Verdict = RepositoryLock::Verdict;
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const DestinationError& error) {
        if (error.kind() == DestinationError::Kind::permissionDenied) {
            if (const std::optional<WriteRefusal> refusal = destination_.writeRefusal(file_))
                return Verdict::notWritable(refusal->folder, refusal->owner);
        }
    } catch (const StorageServiceFailure& failure) {
        if (refusesThisAccount(failure))
            return Verdict::refusedByServer(answered(failure), file_.components().back());
    } catch (...) {
    }
    return Verdict::unrecorded();
}

RepositoryLock::Verdict WriterLock::readBackRefused(const Read& back) {
    if (back.found != Found::failed || back.answer.empty())
        return RepositoryLock::Verdict::unrecorded();
    // Whatever stood there before, this account's own record is refused: the name is.
    nameRefused_ = true;
    return RepositoryLock::Verdict::refusedByServer(back.answer, file_.components().back());
}

void WriterLock::removeUnread(const std::string& written) {
    // While the storage shows a file of its length there, it is taken for this claim's
    // own (another claim's, written in the moments since, would be lost to it, which its
    // own renewal finds) and removed, so that no computer waits on a claim that never
    // was. Kept, it is known for this object's own.
    released_ = written;
    try {
        const std::optional<EntryLook> look = destination_.look(file_);
        if (look && look->kind == EntryLook::Kind::file &&
            look->size == static_cast<std::int64_t>(written.size())) {
            destination_.remove(file_);
            released_.clear();
        } else if (!look) {
            released_.clear();
        }
    } catch (...) {
    }
}

void WriterLock::putBack(const RepositoryLock::Verdict& verdict) {
    // What was set aside for the claim goes back to its place, replacing nothing.
    if (verdict.kind() != RepositoryLock::Verdict::Kind::setAside) return;
    std::vector<std::string> parts = file_.components();
    parts.back() = verdict.detail();
    try {
        if (const std::optional<RepoPath> aside = RepoPath::make(parts))
            destination_.setAside(*aside, file_);
    } catch (...) {
        // Something stands at the place again, or the storage fails: it stays aside.
    }
}

void WriterLock::carryWatch(const Read& found) {
    if (!seen_ || textOf(seen_->bytes).rfind("look ", 0) != 0) return;
    try {
        const std::optional<EntryLook> look = destination_.look(file_);
        if (look && seenAs(*look) == seen_->bytes) seen_->bytes = found.bytes;
    } catch (...) {
    }
}

WriterLock::Proof WriterLock::ownership(const Read& found) const {
    if (!found.lock || found.lock->deviceID != deviceHex_) return Proof::none;
    // This very object's, left where its release could not remove it.
    if (!released_.empty() && textOf(found.bytes) == released_) return Proof::atOnce;
    const RepositoryLock& record = *found.lock;
    if (!local_ || !record.claimID) return Proof::none;
    const MachineIdentity here = MachineIdentity::current();
    Proof proof = Proof::none;
    for (const std::string& note : local_->notes()) {
        const std::optional<ClaimNote> left = ClaimNote::parse(note);
        if (!left || left->claimID != *record.claimID) continue;
        switch (here.match(left->computer)) {
            case MachineIdentity::Match::thisBoot:
                return Proof::atOnce;
            case MachineIdentity::Match::sameSystem:
                proof = Proof::onceUnrenewed;
                break;
            case MachineIdentity::Match::other:
                break;
        }
    }
    return proof;
}

void WriterLock::noteClaim(const std::string& claimID) const {
    // Without it, a crash leaves a record this computer waits out like another's.
    if (local_) local_->leaveNote(ClaimNote{claimID, MachineIdentity::current()}.text());
}

bool WriterLock::isOwn(const Held& claim, const Read& found) {
    if (found.found != Found::lock) return false;
    const std::string text = textOf(found.bytes);
    return text == claim.written || (claim.attempted && text == *claim.attempted);
}

RepositoryLock::Verdict WriterLock::lose(RepositoryLock::Verdict verdict) {
    held_->lost = verdict;
    return verdict;
}

bool WriterLock::trusted() const {
    // As though the record had landed a renewal's time before its writing was sent: a
    // write sent while the claim is trusted has that long to land before any taker may
    // start.
    return !mayBeTaken(held_->confirmedAt - timing_.heartbeatEvery, timing_.elapsed());
}

RepositoryLock::Verdict WriterLock::standing() const noexcept {
    std::lock_guard lock(mutex_);
    if (!held_) return RepositoryLock::Verdict::free();
    if (held_->lost) return *held_->lost;
    if (!trusted()) return RepositoryLock::Verdict::lapsed();
    return RepositoryLock::Verdict::mine();
}

bool WriterLock::holds() const noexcept {
    std::lock_guard lock(mutex_);
    return held_.has_value();
}

void WriterLock::release() noexcept {
    stopRenewing();
    std::lock_guard lock(mutex_);
    if (!held_) return;
    const Held claim = std::move(*held_);
    held_.reset();
    // While another process of this device writes, the file is its lock; and where the
    // exclusion cannot be had, one might be writing unseen. This one's own record then
    // goes stale and is taken over.
    if (local_ && local_->tryHold() != LocalExclusion::Hold::held) return;
    // Only this claim's record goes: a device that took over keeps its own.
    if (isOwn(claim, read())) {
        try {
            released_ = claim.written;
            destination_.remove(file_);
        } catch (...) {
        }
    }
    // The claim's note stays: it proves nothing once no record of its claim stands.
    if (local_) local_->release();
}

void WriterLock::startRenewing() {
    stopRenewing();
    renewer_ = std::jthread([this](std::stop_token stop) {
        for (;;) {
            {
                std::unique_lock lock(renewing_);
                const auto every = std::chrono::duration<double>(timing_.heartbeatEvery);
                if (wake_.wait_for(lock, stop, every, [] { return false; })) return;
                if (stop.stop_requested()) return;
            }
            std::string name;
            {
                std::lock_guard lock(mutex_);
                if (!held_ || held_->lost) return;
                name = held_->deviceName;
            }
            if (!renew(name, Date::repositoryNow()).mayWrite()) return;
        }
    });
}

void WriterLock::stopRenewing() {
    if (!renewer_.joinable()) return;
    if (renewer_.get_id() == std::this_thread::get_id()) {
        renewer_.detach();
        return;
    }
    renewer_.request_stop();
    wake_.notify_all();
    renewer_.join();
}

}  // namespace tandrel
