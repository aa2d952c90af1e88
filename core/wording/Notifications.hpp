#pragma once
// What the system says in a user notification, and whether it says anything at all.

#include <cstdint>
#include <optional>
#include <string>

#include "core/util/Date.hpp"

namespace tandrel {

struct Notifications {
    // Whole days without a successful backup after which the user is told.
    static constexpr std::int64_t quietForTooLong = 7;

    class Event {
    public:
        enum class Kind {
            backupFailed,
            sourceLookedEmpty,
            verificationFoundDamage,
            indexFoundIncomplete,
            nothingBackedUpInDays,
            copyFellBehind,
            backupSucceeded,
            driveUnreliable,
            unusualChange,
            backupNotOpened,
            rememberedUnreadable,
        };

        // `reason`: the full sentence saying why the backup failed.
        static Event backupFailed(std::string reason) {
            return Event(Kind::backupFailed, std::move(reason), 0);
        }
        // `source`: the protected folder or drive that looked empty.
        static Event sourceLookedEmpty(std::string source) {
            return Event(Kind::sourceLookedEmpty, std::move(source), 0);
        }
        // `pieces`: how many stored pieces failed to read back correctly; `versions`: how
        // many versions cannot be restored whole.
        static Event verificationFoundDamage(std::int64_t pieces, std::int64_t versions = 0) {
            return Event(Kind::verificationFoundDamage, {}, pieces, versions);
        }
        // `pieces`: how many pieces that versions need no index file named; they were
        // listed again from their own contents.
        static Event indexFoundIncomplete(std::int64_t pieces) {
            return Event(Kind::indexFoundIncomplete, {}, pieces);
        }
        static Event nothingBackedUpInDays(std::int64_t days) {
            return Event(Kind::nothingBackedUpInDays, {}, days);
        }
        // The full sentence that says which copy has fallen behind.
        static Event copyFellBehind(std::string sentence) {
            return Event(Kind::copyFellBehind, std::move(sentence), 0);
        }
        // The full sentence that says why the backup is not open and what to do.
        static Event backupNotOpened(std::string sentence) {
            return Event(Kind::backupNotOpened, std::move(sentence), 0);
        }
        // The full sentence that says which remembered backups could not be read; the
        // others open and run as usual.
        static Event rememberedUnreadable(std::string sentence) {
            return Event(Kind::rememberedUnreadable, std::move(sentence), 0);
        }
        static Event backupSucceeded() { return Event(Kind::backupSucceeded, {}, 0); }
        static Event driveUnreliable() { return Event(Kind::driveUnreliable, {}, 0); }
        static Event unusualChange() { return Event(Kind::unusualChange, {}, 0); }

        Kind kind() const { return kind_; }
        // The text payload: reason, source or the copy's sentence; empty otherwise.
        const std::string& text() const { return text_; }
        // The number payload: pieces or days; 0 otherwise.
        std::int64_t number() const { return number_; }
        // verificationFoundDamage's versions; 0 otherwise.
        std::int64_t versions() const { return versions_; }

        friend bool operator==(const Event&, const Event&) = default;

    private:
        Event(Kind kind, std::string text, std::int64_t number, std::int64_t versions = 0)
            : kind_(kind), text_(std::move(text)), number_(number), versions_(versions) {}
        Kind kind_;
        std::string text_;
        std::int64_t number_;
        std::int64_t versions_;
    };

    struct Message {
        std::string title;
        std::string body;
        bool interrupts;  // posted with the default sound
        friend bool operator==(const Message&, const Message&) = default;
    };

    // Nothing when the event is not worth a notification (a successful backup).
    static std::optional<Message> message(const Event& event);

    // When the prolonged-silence notice falls due: quietForTooLong days after the last
    // success, or nothing when there has been none. `now` does not change the answer.
    static std::optional<Date> quietReminderDue(std::optional<Date> lastSuccess, Date now);
};

}  // namespace tandrel
