#include "core/wording/Notifications.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel {

std::optional<Notifications::Message> Notifications::message(const Event& event) {
    using Kind = Event::Kind;
    switch (event.kind()) {
        case Kind::backupFailed:
            return Message{localized("Tandrel could not back up"), event.text(), true};
        case Kind::sourceLookedEmpty:
            return Message{
                localized("Nothing was backed up from %@", {event.text()}),
                localized("It looks empty, and it was not last time. Nothing in your backup was "
                          "changed. This is usually a drive that is not connected."),
                true};
        case Kind::verificationFoundDamage:
            return Message{localized("Part of this backup is damaged"),
                           localized("%@ could not be read back correctly. Other copies of this "
                                     "backup may still be intact.",
                                     {Phrasing::count(event.number(), "piece")}),
                           true};
        case Kind::nothingBackedUpInDays:
            return Message{
                localized("No backup for %@", {Phrasing::count(event.number(), "day")}),
                localized("Tandrel has not managed a backup since then. Opening it will say why."),
                true};
        case Kind::copyFellBehind:
            return Message{localized("A copy has stopped keeping up"), event.text(), true};
        case Kind::backupSucceeded:
            return std::nullopt;
        case Kind::driveUnreliable:
            return Message{localized("This backup drive is not reliable"),
                           localized("It returned something other than what was written to it. "
                                     "Whatever the cause, do not let this be your only copy."),
                           true};
        case Kind::unusualChange:
            return Message{
                localized("An unusual amount changed"),
                localized("The backup was taken and nothing older will be removed until you say "
                          "this was expected. If you did this yourself, it is fine."),
                true};
    }
    return std::nullopt;
}

std::optional<Date> Notifications::quietReminderDue(std::optional<Date> lastSuccess, Date /*now*/) {
    if (!lastSuccess) return std::nullopt;
    return lastSuccess->addingTimeInterval(static_cast<double>(quietForTooLong) * 86'400);
}

}  // namespace tandrel
