#pragma once
// The writer lock between devices: a small record kept in the repository naming the
// device that writes and the claim it writes under, renewed while it writes and
// removed when it is done. It is cooperative, not an access control; the record is the
// only lock, so nothing here locks in-process.
//
// No rule here compares two computers' clocks: the dates in the record are for people.
// A record is abandoned once a reader has seen it unchanged for staleAfter seconds by
// its own clock, since its holder would have renewed it five times meanwhile.

#include <optional>
#include <string>
#include <string_view>

#include "core/util/Clock.hpp"
#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"

namespace tandrel {

struct RepositoryLock {
    // A lock seen unchanged for longer than this many seconds is abandoned.
    static constexpr double staleAfter = 300;
    // How often, in seconds, a holder renews heartbeatAt.
    static constexpr double heartbeatEvery = 60;

    std::string deviceName;  // as shown to people; outside text, shown as plain text
    std::string deviceID;    // the hex of the holder's DeviceID, compared exactly
    Date acquiredAt;
    Date heartbeatAt;
    // A random identifier of this one claim: what tells its holder apart, also from
    // another claim of the same device. Absent in records written before claims had
    // one; such a record is another claim than any this program makes.
    std::optional<std::string> claimID = std::nullopt;

    // What a would-be writer draws from the record it finds.
    class Verdict {
    public:
        enum class Kind {
            takenOver,
            heldBy,
            heldHere,
            mine,
            free,
            unrecorded,
            notReread,
            lostTo,
            lapsed,
            notExcluded,
            unread,
            unreadable,
            replacedUnreadable,
            unconfirmed,
            cannotRead,
            cannotWatch,
            setAside,
            notSetAside,
            goneBeforeSetAside,
            changedBeforeSetAside,
            refusedByServer,
            notWritable
        };

        // Another device stopped renewing the lock; this device takes over.
        static Verdict takenOver(std::string from) {
            return Verdict(Kind::takenOver, std::move(from), Date());
        }
        // Another device is writing; this device waits.
        static Verdict heldBy(std::string device, Date since) {
            return Verdict(Kind::heldBy, std::move(device), since);
        }
        // Another Tandrel process of this very device is writing, since `since`; this
        // one waits. Told apart from heldBy, whose holder is another device.
        static Verdict heldHere(Date since) { return Verdict(Kind::heldHere, {}, since); }
        static Verdict mine() { return Verdict(Kind::mine, {}, Date()); }
        static Verdict free() { return Verdict(Kind::free, {}, Date()); }
        // This device could not write its record, or not read it back: no other device
        // would see that it writes, so it does not.
        static Verdict unrecorded() { return Verdict(Kind::unrecorded, {}, Date()); }
        // The claim stood, but what the backup holds now could not be read afresh, and
        // writing on an older view might count on what another device removed since:
        // the claim was given back.
        static Verdict notReread() { return Verdict(Kind::notReread, {}, Date()); }
        // While this device wrote, another claim took the lock's place, naming `device`:
        // the work stops before it writes anything more.
        static Verdict lostTo(std::string device) {
            return Verdict(Kind::lostTo, std::move(device), Date());
        }
        // While this device wrote, its record went away, or could not be renewed for so
        // long that another device may have taken over: the work stops as well.
        static Verdict lapsed() { return Verdict(Kind::lapsed, {}, Date()); }

        // This computer cannot use a folder of the account's alone that it needs to keep
        // its other processes away with (`why` says which, what is wrong with it, and how
        // to put it right): one of them might be writing unseen, so this one does not.
        static Verdict notExcluded(std::string why) {
            return Verdict(Kind::notExcluded, std::move(why), Date());
        }

        // The note could not be read (a failed or refused read, a timeout): that proves
        // nothing either way, so this device waits and tries again.
        static Verdict unread() { return Verdict(Kind::unread, {}, Date()); }
        // The note's bytes are no lock record (cut, too large, a key missing), and have
        // not yet stood unchanged for the stale time: a writer may still be behind them.
        static Verdict unreadable() { return Verdict(Kind::unreadable, {}, Date()); }
        // Those bytes stood unchanged for the stale time: this device replaced them
        // with its own record.
        static Verdict replacedUnreadable() {
            return Verdict(Kind::replacedUnreadable, {}, Date());
        }

        // Every read of the lock's place fails for a reason that lasts: `found` says
        // what is there ("a folder", a file this account may not read, the server's
        // answer), `name` the place. What the storage shows of it is watched; once it
        // stood unchanged for the stale time it is set aside.
        static Verdict cannotRead(std::string found, std::string name) {
            return Verdict(Kind::cannotRead, std::move(found), Date(), std::move(name));
        }
        // As cannotRead, where the storage shows nothing of it either: nobody can tell
        // whether a writer is behind it, so only a person can set it aside.
        static Verdict cannotWatch(std::string found, std::string name) {
            return Verdict(Kind::cannotWatch, std::move(found), Date(), std::move(name));
        }
        // What stood unreadable at the lock's place for the stale time, `found`, was
        // set aside as `aside`, never removed; this device took over.
        static Verdict setAside(std::string found, std::string aside) {
            return Verdict(Kind::setAside, std::move(found), Date(), std::move(aside));
        }
        // It stood for the stale time, but setting it aside failed (`why`).
        static Verdict notSetAside(std::string found, std::string why) {
            return Verdict(Kind::notSetAside, std::move(found), Date(), std::move(why));
        }
        // It stood for the stale time, but nothing was left at `name` to set aside:
        // another computer set it aside or removed it a moment before.
        static Verdict goneBeforeSetAside(std::string name) {
            return Verdict(Kind::goneBeforeSetAside, {}, Date(), std::move(name));
        }
        // It stood for the stale time, but what stood at `name` changed as this computer
        // set it aside (another computer may have set it aside and written its own
        // record): it was left in place, or, where it could not go back because
        // something new stood there, kept as `aside`.
        static Verdict changedBeforeSetAside(std::string name, std::string aside) {
            return Verdict(Kind::changedBeforeSetAside, std::move(aside), Date(), std::move(name));
        }

        // The server refuses this account the lock's place, `name`, whatever stands there
        // (nothing, perhaps): it will not give it out, describe it, or give back a record
        // written there, answering `answer` (its words and status). No claim is made, and
        // none stays behind; it frees once the server's permissions are changed.
        static Verdict refusedByServer(std::string answer, std::string name) {
            return Verdict(Kind::refusedByServer, std::move(answer), Date(), std::move(name));
        }
        // Writing the record was refused: this account may not write in `folder` of the
        // location, which belongs to `owner`.
        static Verdict notWritable(std::string folder, std::string owner) {
            return Verdict(Kind::notWritable, std::move(folder), Date(), std::move(owner));
        }

        // Before removing or rewriting stored data, this device could not read its
        // record back: the work stops, since another claim may stand there now.
        static Verdict unconfirmed() { return Verdict(Kind::unconfirmed, {}, Date()); }

        Kind kind() const { return kind_; }
        // The device named by takenOver (`from`), heldBy or lostTo (`device`),
        // notExcluded's `why`, cannotRead's, cannotWatch's, setAside's and notSetAside's
        // `found`, changedBeforeSetAside's `aside`, refusedByServer's `answer`,
        // notWritable's `folder`; empty otherwise.
        const std::string& device() const { return device_; }
        // cannotRead's, cannotWatch's and refusedByServer's `name`, setAside's `aside`,
        // notSetAside's `why`, goneBeforeSetAside's and changedBeforeSetAside's `name`,
        // notWritable's `owner`.
        const std::string& detail() const { return detail_; }
        // heldBy's and heldHere's `since`, the holder's acquiredAt.
        Date since() const { return since_; }

        // True only for takenOver, replacedUnreadable, setAside, mine and free.
        bool mayWrite() const {
            return kind_ == Kind::takenOver || kind_ == Kind::replacedUnreadable ||
                   kind_ == Kind::setAside || kind_ == Kind::mine || kind_ == Kind::free;
        }
        // Whether the lock may free by itself, so that a refused work tries again on its
        // own: heldBy, heldHere, unread, unreadable, and the unreadable place's cases,
        // which a person's hand may free as well, the server's refusal among them.
        bool waits() const {
            return kind_ == Kind::heldBy || kind_ == Kind::heldHere || kind_ == Kind::unread ||
                   kind_ == Kind::unreadable || kind_ == Kind::cannotRead ||
                   kind_ == Kind::cannotWatch || kind_ == Kind::notSetAside ||
                   kind_ == Kind::goneBeforeSetAside || kind_ == Kind::changedBeforeSetAside ||
                   kind_ == Kind::refusedByServer;
        }

        // A sentence for the person at this device, or nothing for free and mine. The
        // heldBy sentence says how long ago the holder started, seen from `clock`.
        std::optional<std::string> sentence(const Clock& clock = Clock::system()) const;

        friend bool operator==(const Verdict&, const Verdict&) = default;

    private:
        Verdict(Kind kind, std::string device, Date since, std::string detail = {})
            : kind_(kind), device_(std::move(device)), since_(since), detail_(std::move(detail)) {}
        Kind kind_;
        std::string device_;
        Date since_;
        std::string detail_;
    };

    // The verdict for the record found in the repository (or none), seen by the device
    // whose DeviceID hex is `thisDevice`, which has seen exactly this record for
    // `seenUnchangedFor` seconds by its own clock (0 at the first sight). A record naming
    // this device is this device's only where `provenOwn`: a device identifier travels
    // with a copied home or a computer restored onto another, so a record naming it may
    // be another computer's live claim, and is judged as any other holder's unless this
    // computer proved the claim its own earlier one.
    static Verdict evaluate(const std::optional<RepositoryLock>& existing,
                            std::string_view thisDevice, bool provenOwn, double seenUnchangedFor,
                            double after = staleAfter);

    // Whether a record seen unchanged for `seenUnchangedFor` seconds is abandoned: more
    // than `after` seconds, strictly.
    static bool isStale(double seenUnchangedFor, double after = staleAfter);

    // Keys "acquiredAt", "deviceID", "deviceName", "heartbeatAt", all required, and
    // "claimID", written whenever present and optional when read.
    JSON encode(const JSONEncoding& encoding) const;
    static RepositoryLock decode(const JSONDecoding& decoding);

    friend bool operator==(const RepositoryLock&, const RepositoryLock&) = default;
};

}  // namespace tandrel
