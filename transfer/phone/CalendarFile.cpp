/*
 * Builds iCalendar text by appending to strings: document() joins one block per item between the
 * fixed header and footer, and each block writes its properties through addLine. Titles, places
 * and notes go through escape() first, and dates through stamp(), which reduces a date to whole
 * seconds, then to a day number and a second of that day. An optional property that has no value
 * gets no line.
 */
#include "transfer/phone/CalendarFile.hpp"

#include "core/util/CivilDate.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

namespace tandrel {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Dates beyond these bounds (hundreds of millions of years away) cannot come from a
// calendar; holding them inside keeps the arithmetic below exact.
constexpr double kLatestUnixSecond = 1e16;
constexpr double kEarliestUnixSecond = -1e16;

// Rounds down, where C++ division rounds toward zero, so that dates before 1970 fall on the right
// day. One second before 1970 is -1: -1 / 86400 gives 0 with remainder -1, the signs differ, and
// the result is day -1, which leaves second 86399 (23:59:59).
std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
    const std::int64_t quotient = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? quotient - 1 : quotient;
}

// NaN is tested first because it compares false with both bounds and would reach the cast, where
// it is undefined behaviour. Flooring sends -0.5 to -1, the second that contains it.
std::int64_t wholeUnixSeconds(Date date) {
    const double seconds = date.unixTime();
    if (std::isnan(seconds)) return 0;
    if (seconds >= kLatestUnixSecond) return static_cast<std::int64_t>(kLatestUnixSecond);
    if (seconds <= kEarliestUnixSecond) return static_cast<std::int64_t>(kEarliestUnixSecond);
    return static_cast<std::int64_t>(std::floor(seconds));
}

// Writes the value as it is, so free text must be escaped by the caller: a bare line feed in it
// would break the line in two. The name brings its own colon.
void addLine(std::string& text, std::string_view name, std::string_view value) {
    text += name;
    text += value;
    text += "\r\n";
}

bool hasText(const std::optional<std::string>& text) {
    return text.has_value() && !text->empty();
}

}  // namespace

// Occurrences of one series differ only by their start to the second, and a moved start gives a
// new identifier.
std::string CalendarFile::Event::uid() const {
    if (!start) return seriesIdentifier;
    return seriesIdentifier + "-" + stamp(*start);
}

std::string CalendarFile::document(const std::vector<Event>& events,
                                   const std::vector<Todo>& todos) {
    std::string text(header);
    for (const auto& event : events)
        text += block(event);
    for (const auto& todo : todos)
        text += block(todo);
    text += footer;
    return text;
}

std::string CalendarFile::block(const Event& event) {
    std::string text;
    addLine(text, "BEGIN:VEVENT", "");
    addLine(text, "UID:", event.uid());
    addLine(text, "SUMMARY:", escape(event.title));
    if (hasText(event.location)) addLine(text, "LOCATION:", escape(*event.location));
    if (hasText(event.notes)) addLine(text, "DESCRIPTION:", escape(*event.notes));
    if (event.start) addLine(text, "DTSTART:", stamp(*event.start));
    if (event.end) addLine(text, "DTEND:", stamp(*event.end));
    addLine(text, "END:VEVENT", "");
    return text;
}

std::string CalendarFile::block(const Todo& todo) {
    std::string text;
    addLine(text, "BEGIN:VTODO", "");
    addLine(text, "UID:", todo.identifier);
    addLine(text, "SUMMARY:", escape(todo.title));
    if (hasText(todo.notes)) addLine(text, "DESCRIPTION:", escape(*todo.notes));
    if (todo.due) addLine(text, "DUE:", stamp(*todo.due));
    addLine(text, "STATUS:", todo.isCompleted ? "COMPLETED" : "NEEDS-ACTION");
    if (todo.completedAt) addLine(text, "COMPLETED:", stamp(*todo.completedAt));
    addLine(text, "PRIORITY:", std::to_string(todo.priority));
    addLine(text, "END:VTODO", "");
    return text;
}

std::string CalendarFile::escape(std::string_view text) {
    // One pass gives the same result as the four replacements made one after another,
    // because each replacement only adds backslashes that no later step looks at.
    std::string escaped;
    escaped.reserve(text.size());
    // Going byte by byte is fine for UTF-8, since these four ASCII values never occur inside a
    // longer character.
    for (const char c : text) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case ';':
                escaped += "\\;";
                break;
            case ',':
                escaped += "\\,";
                break;
            case '\n':
                escaped += "\\n";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string CalendarFile::stamp(Date date) {
    const std::int64_t seconds = wholeUnixSeconds(date);
    const std::int64_t days = floorDivide(seconds, kSecondsPerDay);
    const auto secondOfDay = static_cast<unsigned>(seconds - days * kSecondsPerDay);
    const CivilDate civil = civilFromDays(days);
    // Years before the common era are counted back from 1, as the Gregorian calendar
    // names them: the year before 1 is 1 again (of the other era).
    const std::int64_t year = civil.year >= 1 ? civil.year : 1 - civil.year;
    // Four digits is only the least width of the year. The bounds on the seconds keep it to nine
    // digits, so the text stays far below 64 bytes.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld%02u%02uT%02u%02u%02uZ",
                  static_cast<long long>(year), civil.month, civil.day, secondOfDay / 3600,
                  secondOfDay / 60 % 60, secondOfDay % 60);
    return buffer;
}

}  // namespace tandrel
