/*
 * Checks the wording of notifications and the date on which a reminder about missing backups falls
 * due. Events are built by factory functions that carry a name, a count or a finished sentence,
 * and each is turned into an optional message that is compared whole. Separate checks cover number
 * grouping, the singular and an empty name.
 */
#include <gtest/gtest.h>

#include "core/wording/Notifications.hpp"
#include "platform/text/TextLocale.hpp"

namespace tandrel::notificationsTests {
namespace {

using Event = Notifications::Event;
using Message = Notifications::Message;

class NotificationsTest : public ::testing::Test {
protected:
    // Held as a member so that the locale is in force before the test body starts and until it has
    // ended. The expected texts and the grouping of digits rely on it.
    text::ScopedLocale locale{"en_US"};
};

TEST_F(NotificationsTest, MessagesForEachEvent) {
    // An empty expectation means the event is not announced, as for a backup that succeeded.
    // Damage takes a count of pieces and, optionally, of versions: (0, 1) leaves the pieces out
    // altogether, while (2, 3) joins both with "and". One and several need separate rows because
    // more than the noun changes: "was not listed" becomes "were not listed", and "its own
    // contents" becomes "their own contents".
    const struct {
        Event event;
        std::optional<Message> expected;
    } cases[] = {
        {Event::backupFailed("The drive was ejected during the backup."),
         Message{"Tandrel could not back up", "The drive was ejected during the backup.", true}},
        {Event::sourceLookedEmpty("Pictures"),
         Message{"Nothing was backed up from Pictures",
                 "It looks empty, and it was not last time. Nothing in your backup was changed. "
                 "This is usually a drive that is not connected.",
                 true}},
        {Event::verificationFoundDamage(1),
         Message{"Part of this backup is damaged",
                 "1 piece could not be read back correctly. Other copies of this backup may still "
                 "be intact.",
                 true}},
        {Event::verificationFoundDamage(0, 1),
         Message{"Part of this backup is damaged",
                 "1 version of this backup cannot be restored whole. Other copies of this backup "
                 "may still be intact.",
                 true}},
        {Event::verificationFoundDamage(2, 3),
         Message{"Part of this backup is damaged",
                 "2 pieces could not be read back correctly, and 3 versions of this backup cannot "
                 "be restored whole. Other copies of this backup may still be intact.",
                 true}},
        {Event::indexFoundIncomplete(1),
         Message{"Part of this backup's index was missing",
                 "1 piece that versions of this backup need was not listed in it. Tandrel read it "
                 "again from its own contents, so every version can still be restored.",
                 true}},
        {Event::indexFoundIncomplete(2),
         Message{"Part of this backup's index was missing",
                 "2 pieces that versions of this backup need were not listed in it. Tandrel read "
                 "them again from their own contents, so every version can still be restored.",
                 true}},
        {Event::nothingBackedUpInDays(7),
         Message{"No backup for 7 days",
                 "Tandrel has not managed a backup since then. Opening it will say why.", true}},
        {Event::copyFellBehind("The copy on Office NAS is 12 days behind."),
         Message{"A copy has stopped keeping up", "The copy on Office NAS is 12 days behind.",
                 true}},
        {Event::backupNotOpened("Documents could not be opened: its drive is not connected."),
         Message{"A backup is not running",
                 "Documents could not be opened: its drive is not connected.", true}},
        {Event::rememberedUnreadable("One remembered backup could not be read, so it is not "
                                     "offered here."),
         Message{"The list of remembered backups could not be read whole",
                 "One remembered backup could not be read, so it is not offered here.", true}},
        {Event::backupSucceeded(), std::nullopt},
        {Event::driveUnreliable(),
         Message{"This backup drive is not reliable",
                 "It returned something other than what was written to it. Whatever the cause, do "
                 "not let this be your only copy.",
                 true}},
        {Event::unusualChange(),
         Message{"An unusual amount changed",
                 "The backup was taken and nothing older will be removed until you say this was "
                 "expected. If you did this yourself, it is fine.",
                 true}},
    };
    for (const auto& c : cases) {
        // Comparing the optionals also covers absence, as an empty one equals only another empty
        // one. The kind is printed as a number to tell which row failed.
        EXPECT_EQ(Notifications::message(c.event), c.expected) << static_cast<int>(c.event.kind());
    }
    // "1,500 pieces" is exactly 12 characters, so the cut checks the thousands separator and the
    // plural without repeating the whole body.
    EXPECT_EQ(Notifications::message(Event::verificationFoundDamage(1500))->body.substr(0, 12),
              "1,500 pieces");
    EXPECT_EQ(Notifications::message(Event::nothingBackedUpInDays(1))->title,
              "No backup for 1 day");
    // An empty name is put in as it is, which leaves the space at the end of the title.
    EXPECT_EQ(Notifications::message(Event::sourceLookedEmpty(""))->title,
              "Nothing was backed up from ");
}

TEST_F(NotificationsTest, QuietReminderFallsDueAWeekAfterTheLastSuccess) {
    const Date noonOnThe1st = Date::fromUnixTime(1767268800);  // 2026-01-01T12:00:00Z
    // 604,800 seconds after the first date, which is seven days of 86,400 seconds.
    const Date noonOnThe8th = Date::fromUnixTime(1767873600);
    EXPECT_EQ(Notifications::quietReminderDue(noonOnThe1st, noonOnThe1st), noonOnThe8th);
    // The due date is counted from the first argument; a very different second one does not move
    // it here.
    EXPECT_EQ(Notifications::quietReminderDue(noonOnThe1st, Date(0)), noonOnThe8th);
    // With no earlier success there is nothing to count from, so no reminder falls due.
    EXPECT_FALSE(Notifications::quietReminderDue(std::nullopt, noonOnThe8th));
}

}  // namespace
}  // namespace tandrel::notificationsTests
