/*
 * Turns an event into the title and body of a user notification, and works out when the reminder
 * about a long silence falls due. The event's kind selects the wording, and its text and number
 * payloads fill the gaps. Fixed wording goes through the translation tables with the English
 * literal as key, so editing a literal here parts it from its translations until their keys are
 * changed too. Sentences that arrive inside an event are shown as they came.
 */
#include "core/wording/Notifications.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel {

namespace {

// What a verification found damaged: pieces that did not read back, versions that
// cannot be restored whole, or both.
std::string damageBody(const Notifications::Event& event) {
    const std::int64_t pieces = event.number();
    const std::int64_t versions = event.versions();
    // The two one-sided cases return first, so the combined sentence at the end is used only when
    // both numbers are nonzero: 3 pieces and 0 versions name the pieces alone, 3 and 2 name both.
    if (versions == 0) {
        return localized(
            "%@ could not be read back correctly. Other copies of this backup may still be "
            "intact.",
            {Phrasing::count(pieces, "piece")});
    }
    if (pieces == 0) {
        return localized(
            "%@ of this backup cannot be restored whole. Other copies of this backup may still "
            "be intact.",
            {Phrasing::count(versions, "version")});
    }
    return localized(
        "%@ could not be read back correctly, and %@ of this backup cannot be restored whole. "
        "Other copies of this backup may still be intact.",
        {Phrasing::count(pieces, "piece"), Phrasing::count(versions, "version")});
}

}  // namespace

std::optional<Notifications::Message> Notifications::message(const Event& event) {
    using Kind = Event::Kind;
    // Without a default case, compilers can warn when a new kind has no wording here. Each message
    // returned below sets `interrupts`.
    switch (event.kind()) {
        case Kind::backupFailed:
            return Message{localized("Tandrel could not back up"), event.text(), true};
        // The source's name goes into the title, as a value and not as part of the key, so one
        // translation serves every source.
        case Kind::sourceLookedEmpty:
            return Message{
                localized("Nothing was backed up from %@", {event.text()}),
                localized("It looks empty, and it was not last time. Nothing in your backup was "
                          "changed. This is usually a drive that is not connected."),
                true};
        case Kind::verificationFoundDamage:
            return Message{localized("Part of this backup is damaged"), damageBody(event), true};
        // Four values fill the four "%@" in this order, and the verb and pronouns must agree with
        // the count: 1 gives "1 piece", "was", "it", "its", while 4 gives "4 pieces", "were",
        // "them", "their".
        case Kind::indexFoundIncomplete:
            return Message{
                localized("Part of this backup's index was missing"),
                localized(
                    "%@ that versions of this backup need %@ not listed in it. Tandrel read "
                    "%@ again from %@ own contents, so every version can still be restored.",
                    {Phrasing::count(event.number(), "piece"), Phrasing::wasWere(event.number()),
                     event.number() == 1 ? "it" : "them", event.number() == 1 ? "its" : "their"}),
                true};
        case Kind::nothingBackedUpInDays:
            return Message{
                localized("No backup for %@", {Phrasing::count(event.number(), "day")}),
                localized("Tandrel has not managed a backup since then. Opening it will say why."),
                true};
        case Kind::copyFellBehind:
            return Message{localized("A copy has stopped keeping up"), event.text(), true};
        case Kind::backupNotOpened:
            // Said of one backup: another one may open and run beside it.
            return Message{localized("A backup is not running"), event.text(), true};
        case Kind::rememberedUnreadable:
            return Message{localized("The list of remembered backups could not be read whole"),
                           event.text(), true};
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
    // Only a value outside the enum gets here, and it is treated as not worth a notification.
    return std::nullopt;
}

std::optional<Date> Notifications::quietReminderDue(std::optional<Date> lastSuccess, Date /*now*/) {
    // With no success there is no moment to count from, so no reminder is due.
    if (!lastSuccess) return std::nullopt;
    // Days become seconds: 7 * 86,400 = 604,800 after the last success. The result may already lie
    // in the past, and comparing it with the present is left to the caller.
    return lastSuccess->addingTimeInterval(static_cast<double>(quietForTooLong) * 86'400);
}

}  // namespace tandrel
