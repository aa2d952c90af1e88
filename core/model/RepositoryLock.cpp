/*
 * Decides from a backup's lock record whether this computer may write there, words the verdicts
 * for the user, and converts the record to and from JSON. `evaluate` works only on what its caller
 * passes in: the record, whether it is proven to be this computer's own, and how long it has been
 * seen unchanged. `Verdict::sentence` covers further outcomes of claiming, keeping and replacing
 * the note. A verdict carries two texts, `device_` and `detail_`, whose meaning changes with its
 * kind, so the code that builds a verdict and its case here must agree on them.
 */
#include "core/model/RepositoryLock.hpp"

#include "core/util/JSONCoding.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel {

// The order of the tests matters. Ownership comes before age, so a proven own record is `mine`
// however long it has stood unchanged. A matching device ID without proof is not enough: such a
// record is treated like a stranger's, and is waited for until it goes stale.
RepositoryLock::Verdict RepositoryLock::evaluate(const std::optional<RepositoryLock>& existing,
                                                 std::string_view thisDevice, bool provenOwn,
                                                 double seenUnchangedFor, double after) {
    if (!existing) return Verdict::free();
    if (provenOwn && existing->deviceID == thisDevice) return Verdict::mine();
    if (isStale(seenUnchangedFor, after)) return Verdict::takenOver(existing->deviceName);
    // Whatever its dates say: a holder whose clock runs ahead or behind is judged only
    // by whether it still renews.
    return Verdict::heldBy(existing->deviceName, existing->acquiredAt);
}

// Strictly more: with `after` at 300, a record unchanged for 300 is still held and one unchanged
// for 301 may be taken over. Both values must be in the same unit.
bool RepositoryLock::isStale(double seenUnchangedFor, double after) {
    return seenUnchangedFor > after;
}

// Empty where there is nothing to tell the user, that is, when this computer may simply go ahead.
// The switch has no default, so a compiler that checks enumerations can point out a kind added
// without its wording. `clock` matters to `heldBy` alone.
std::optional<std::string> RepositoryLock::Verdict::sentence(const Clock& clock) const {
    switch (kind_) {
        case Kind::free:
        case Kind::mine:
            return std::nullopt;
        // `since_` was written by the holder's clock and is compared with this one's. If that
        // clock runs ahead, the date lies after now and reads as "just now"; this affects the
        // wording only, not the verdict.
        case Kind::heldBy:
            return localized(
                "%@ is using this backup, since %@. Two computers writing to one backup at the "
                "same time can damage it, so this one is waiting. It will start on its own when "
                "the other finishes.",
                {device_, Phrasing::ago(since_, clock.now())});
        case Kind::heldHere:
            // The other may be a backup, a copy update or a program still ending, and the
            // lock record's date may be another run's: neither is claimed.
            return localized(
                "Another Tandrel on this computer is still writing to this backup, perhaps one "
                "that is quitting. Two writing at the same time can damage it, so this one is "
                "waiting. It will start on its own when the other finishes.");
        // The name is passed twice because each placeholder takes the next value in the list. The
        // same holds wherever a value is repeated below.
        case Kind::takenOver:
            return localized(
                "%@ had this backup open and stopped without closing it, so this computer has "
                "taken over. If %@ is still running, quit Tandrel there first.",
                {device_, device_});
        case Kind::unrecorded:
            return localized(
                "Tandrel could not leave its note on this backup's location that this computer "
                "is writing to it, so it did not start: another computer would not know to wait, "
                "and two writing at once can damage the backup. Check that the location is "
                "connected, is not full and is not read only, then try again.");
        // The danger here is not a second writer at this moment but an outdated view of which
        // pieces exist, so the run is refused even though no other computer is named.
        case Kind::notReread:
            return localized(
                "Tandrel could not read what this backup holds right now, so it did not start: "
                "another computer may have removed pieces since this one last looked, and a "
                "backup counting on them would be incomplete. Check that the location is "
                "connected, then try again.");
        // For a loss where the new holder is known by name; `lapsed` is the counterpart when
        // nobody can be named, and therefore only says that another computer may have started.
        case Kind::lostTo:
            return localized(
                "%@ took over this backup while this computer was writing to it, so this computer "
                "stopped and changed nothing more there: two computers writing at once can damage "
                "the backup. Try again once %@ has finished.",
                {device_, device_});
        case Kind::lapsed:
            return localized(
                "This computer's note on the backup's location, which tells other computers that "
                "it is writing there, went away or could not be renewed for several minutes, so "
                "this computer stopped and changed nothing more there: another computer may have "
                "started writing meanwhile, and two writing at once can damage the backup. Try "
                "again.");
        // `device_` holds no device name here but further text for the user. It is joined on after
        // the lookup, so it must arrive as complete wording of its own.
        case Kind::notExcluded:
            return localized(
                       "Tandrel did not start writing to this backup: it cannot make sure that no "
                       "other Tandrel of yours on this computer writes to it at the same time, "
                       "and two writing at once can damage it. It keeps that watch in folders of "
                       "your account's alone, and cannot use one it needs.") +
                   " " + device_;
        // Promises another try but no takeover, since the trouble may be the connection and not
        // the note. `unreadable` is the case in which the note may be replaced after a wait.
        case Kind::unread:
            return localized(
                "Tandrel could not read the note on this backup's location that tells whether "
                "another computer is writing to it, so this computer is waiting: two computers "
                "writing to one backup at the same time can damage it. It will try again on its "
                "own; check that the location is connected if this stays.");
        // The five minutes are part of the text here and in the cases below, not taken from the
        // `after` given to `evaluate`. Whoever changes the waiting time must change these
        // sentences with it.
        case Kind::unreadable:
            return localized(
                "The note on this backup's location that tells which computer is writing to it "
                "cannot be read, so this computer is waiting in case another computer is "
                "writing: two computers writing to one backup at the same time can damage it. "
                "If the note stays as it is for five minutes, this computer replaces it and "
                "starts on its own.");
        case Kind::replacedUnreadable:
            return localized(
                "The note on this backup's location that tells which computer is writing to it "
                "could not be read and stayed as it was for five minutes, so this computer has "
                "replaced it and taken over. If another computer is still writing to this "
                "backup, quit Tandrel there first.");
        // From here on the two texts change roles: `detail_` is the name of the note's place and
        // `device_` describes what was found there. The list order follows the sentence, not the
        // order of the fields.
        case Kind::cannotRead:
            return localized(
                "Tandrel cannot read the note on this backup's location that tells whether "
                "another computer is writing to it: at its place, “%@”, there is %@. So this "
                "computer is waiting in case another computer is writing: two computers "
                "writing to one backup at the same time can damage it. If it stays as it is "
                "for five minutes, this computer sets it aside under another name, keeping it, "
                "and starts on its own.",
                {detail_, device_});
        // Waiting cannot settle this one: without a sign of whether the thing changes, five quiet
        // minutes would prove nothing. So the sentence promises no takeover and asks the user to
        // act, naming the place a second time for that.
        case Kind::cannotWatch:
            return localized(
                "Tandrel cannot read the note on this backup's location that tells whether "
                "another computer is writing to it: at its place, “%@”, there is %@, and the "
                "location does not show whether it changes, so this computer cannot tell "
                "whether another computer is writing and is waiting. Once you are sure no "
                "other computer is writing to this backup, rename or remove “%@” there; this "
                "computer then starts on its own.",
                {detail_, device_, detail_});
        // `device_` is still what stood in the note's place, but `detail_` is now the new name it
        // was kept under, so that the user can find it.
        case Kind::setAside:
            return localized(
                "The note on this backup's location that tells which computer is writing to it "
                "could not be read: in its place there was %@, which stayed as it was for five "
                "minutes. This computer set it aside as “%@”, where it still is, and has taken "
                "over. If another computer is still writing to this backup, quit Tandrel there "
                "first.",
                {device_, detail_});
        // `detail_` is the reason the setting aside failed, shown in brackets. The wait is already
        // over, so only the user can clear the way.
        case Kind::notSetAside:
            return localized(
                "The note on this backup's location that tells which computer is writing to it "
                "cannot be read: in its place there is %@, which stayed as it was for five "
                "minutes, but this computer could not set it aside (%@). Once you are sure no "
                "other computer is writing to this backup, rename or remove it there; this "
                "computer then starts on its own.",
                {device_, detail_});
        // Finding the place empty does not count as free: whoever cleared it may be about to
        // write, so this computer goes back to waiting.
        case Kind::goneBeforeSetAside:
            return localized(
                "Tandrel could not read the note on this backup's location that tells whether "
                "another computer is writing to it, and when this computer went to set aside "
                "what stood at its place, “%@”, it was gone: another computer set it aside or "
                "removed it a moment before, and may be writing now. So this computer is "
                "waiting and looks again on its own.",
                {detail_});
        // `device_` tells two outcomes apart. Empty means the thing was left where it is;
        // otherwise it was already moved and could not be put back, and `device_` is the name it
        // is now kept under. A verdict built without that name would wrongly say that nothing was
        // moved.
        case Kind::changedBeforeSetAside:
            if (device_.empty()) {
                return localized(
                    "Tandrel could not read the note on this backup's location that tells "
                    "whether another computer is writing to it, and what stood at its place, "
                    "“%@”, changed just as this computer went to set it aside: another computer "
                    "may have set it aside first and left its own note there. So this computer "
                    "left it where it is, is waiting and looks again on its own.",
                    {detail_});
            }
            return localized(
                "Tandrel could not read the note on this backup's location that tells whether "
                "another computer is writing to it, and what stood at its place, “%@”, changed "
                "just as this computer set it aside; something new stood there before it could "
                "be put back, so it is kept as “%@”. A computer that was writing to this backup "
                "stops until it can start again safely. This computer is waiting and looks "
                "again on its own.",
                {detail_, device_});
        // `detail_` is the note's name and `device_` the server's answer. The name appears again
        // at the end because the user needs it to correct the permissions.
        case Kind::refusedByServer:
            return localized(
                "The server of this backup's location does not let this account use “%@”, the "
                "note that tells other computers whether one of them is writing to this backup "
                "(the server's answer: %@). So this computer does not write there: another "
                "computer would not know to wait, and two writing at once can damage the "
                "backup. Nothing of this computer's is left there. What must change is the "
                "server's permissions for this account: have it allowed to read, write and "
                "remove “%@” in the backup's folder. This computer then starts on its own.",
                {detail_, device_, detail_});
        // Here `device_` is the folder and `detail_` its owner, the reverse of the case above,
        // where `detail_` names the place.
        case Kind::notWritable:
            return localized(
                "Tandrel may not write in “%@”, a folder of this backup, which belongs to %@, "
                "so it did not start: it could not leave the note there that tells other "
                "computers this one is writing to the backup. Give the folder back to your "
                "account, or allow your account to write in it, then try again.",
                {device_, detail_});
        // Says "anything more" because some removals may already have been made when the note
        // could not be confirmed.
        case Kind::unconfirmed:
            return localized(
                "Tandrel could not read back its note on this backup's location, which tells "
                "other computers that this one is writing there, so it stopped before removing "
                "anything more: another computer may have started writing meanwhile, and "
                "removing what it counts on would damage the backup. Try again.");
    }
    // Reached only by a value that no case above handles; it is then treated as having nothing to
    // say.
    return std::nullopt;
}

// The key names are the stored format and must match those in `decode`, or records already lying
// in a backup can no longer be read.
JSON RepositoryLock::encode(const JSONEncoding& encoding) const {
    JSON json{{"deviceName", encoding.encode(deviceName)},
              {"deviceID", encoding.encode(deviceID)},
              {"acquiredAt", encoding.encode(acquiredAt)},
              {"heartbeatAt", encoding.encode(heartbeatAt)}};
    // Left out entirely when absent, not written as an empty value; `decode` accepts a record
    // without it.
    if (claimID) json["claimID"] = encoding.encode(*claimID);
    return json;
}

// The values are matched to the members by position. Name and ID are both strings, and both dates
// share a type, so swapping a pair would still compile, yet `evaluate` would then compare the
// wrong text with this device's ID or report the wrong time.
RepositoryLock RepositoryLock::decode(const JSONDecoding& decoding) {
    return RepositoryLock{decoding.decode<std::string>("deviceName"),
                          decoding.decode<std::string>("deviceID"),
                          decoding.decode<Date>("acquiredAt"), decoding.decode<Date>("heartbeatAt"),
                          decoding.decodeIfPresent<std::string>("claimID")};
}

}  // namespace tandrel
