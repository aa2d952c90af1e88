#pragma once
// A phone's calendar events and reminders as one iCalendar document, so that its
// backup holds them in a form any calendar program can import. A pure function of
// its input: lines end in "\r\n", are never folded, and every date is a UTC date-time.

#include "core/util/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

struct CalendarFile {
    struct Event {
        // Shared by every occurrence of a repeating event.
        std::string seriesIdentifier;
        std::string title;
        std::optional<std::string> location;
        std::optional<std::string> notes;
        std::optional<Date> start;
        std::optional<Date> end;

        // The series identifier, with "-" and the start's stamp when there is a start,
        // so that each occurrence of a repeating event has an identifier of its own.
        std::string uid() const;

        friend bool operator==(const Event&, const Event&) = default;
    };

    struct Todo {
        std::string identifier;
        std::string title;
        std::optional<std::string> notes;
        std::optional<Date> due;
        bool isCompleted = false;
        std::optional<Date> completedAt;
        std::int64_t priority = 0;

        friend bool operator==(const Todo&, const Todo&) = default;
    };

    static constexpr std::string_view header =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tandrel//EN\r\n";
    static constexpr std::string_view footer = "END:VCALENDAR\r\n";

    // The header, the events' blocks and then the reminders' blocks in the order
    // given, then the footer.
    static std::string document(const std::vector<Event>& events, const std::vector<Todo>& todos);

    static std::string block(const Event& event);
    static std::string block(const Todo& todo);

    // Backslash, ";", "," and line feed escaped, the backslash first so that the
    // backslashes the later steps add are not doubled. Nothing else is touched.
    static std::string escape(std::string_view text);

    // The date as a UTC time stamp, 20240102T030405Z: fractions of a second dropped.
    // A date that is not a finite number is written as the nearest date that is.
    static std::string stamp(Date date);
};

}  // namespace tandrel
