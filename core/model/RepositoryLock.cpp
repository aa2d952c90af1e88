#include "core/model/RepositoryLock.hpp"

#include "core/util/JSONCoding.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel {

RepositoryLock::Verdict RepositoryLock::evaluate(const std::optional<RepositoryLock>& existing,
                                                 std::string_view thisDevice, Date now) {
    if (!existing) return Verdict::free();
    if (existing->deviceID == thisDevice) return Verdict::mine();
    if (existing->isStale(now)) return Verdict::takenOver(existing->deviceName);
    // A heartbeat in the future counts as fresh.
    return Verdict::heldBy(existing->deviceName, existing->acquiredAt);
}

bool RepositoryLock::isStale(Date at) const {
    return at.timeIntervalSince(heartbeatAt) > staleAfter;
}

std::optional<std::string> RepositoryLock::Verdict::sentence(const Clock& clock) const {
    switch (kind_) {
        case Kind::free:
        case Kind::mine:
            return std::nullopt;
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
        case Kind::notReread:
            return localized(
                "Tandrel could not read what this backup holds right now, so it did not start: "
                "another computer may have removed pieces since this one last looked, and a "
                "backup counting on them would be incomplete. Check that the location is "
                "connected, then try again.");
    }
    return std::nullopt;
}

JSON RepositoryLock::encode(const JSONEncoding& encoding) const {
    return JSON{{"deviceName", encoding.encode(deviceName)},
                {"deviceID", encoding.encode(deviceID)},
                {"acquiredAt", encoding.encode(acquiredAt)},
                {"heartbeatAt", encoding.encode(heartbeatAt)}};
}

RepositoryLock RepositoryLock::decode(const JSONDecoding& decoding) {
    return RepositoryLock{
        decoding.decode<std::string>("deviceName"), decoding.decode<std::string>("deviceID"),
        decoding.decode<Date>("acquiredAt"), decoding.decode<Date>("heartbeatAt")};
}

}  // namespace tandrel
