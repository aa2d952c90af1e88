/*
 * Checks the calendar text at two levels. The first tests compare stamps, escapes, event and
 * reminder blocks and whole documents with exact strings, line endings included. The last test
 * writes several documents to a temporary folder, each beside a JSON file of the values that went
 * in, and has a Node.js script read them with ical.js. The two helpers that build that JSON follow
 * the same rules for omitted lines as the blocks do, so a change to those rules has to be made in
 * both places. That last test needs Node.js and the installed parser, and fails without them.
 */
#include "transfer/phone/CalendarFile.hpp"

#include "platform/process/ChildProcess.hpp"
#include "platform/testing/BuildPaths.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <unistd.h>

namespace tandrel::calendarFileTests {
namespace {

// 2 January 2024 03:04:05 UTC.
constexpr double kJanuarySecond = 1704164645;

Date at(double unixSeconds) {
    return Date::fromUnixTime(unixSeconds);
}

TEST(CalendarFileTest, EmptyDocumentIsHeaderAndFooter) {
    EXPECT_EQ(CalendarFile::document({}, {}),
              "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tandrel//EN\r\nEND:VCALENDAR\r\n");
}

// Fractions are rounded down, not towards zero: half a second before 1970 becomes 23:59:59 on the
// last day of 1969. A Date built directly counts from the start of 2001, while at() counts from
// 1970, which is why Date(0) and at(0) give different stamps.
TEST(CalendarFileTest, StampsInUTCWithoutFractions) {
    struct Case {
        Date date;
        std::string stamp;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    // The case 951782400 + 86399 is the last second of 29 February 2000, a leap day in a century
    // year. For the two infinities the expected text comes from stamp() itself, so those rows
    // check that an infinite date is written like one 1e16 seconds from 1970, not what that text
    // looks like.
    const Case cases[] = {
        {at(kJanuarySecond + 0.9), "20240102T030405Z"},
        {at(kJanuarySecond), "20240102T030405Z"},
        {Date(0), "20010101T000000Z"},
        {at(0), "19700101T000000Z"},
        // Before 1970 the fraction still goes towards the earlier second.
        {at(-0.5), "19691231T235959Z"},
        {at(951782400 + 86399), "20000229T235959Z"},
        {Date::distantPast, "00010101T000000Z"},
        {at(253402300799), "99991231T235959Z"},
        // Dates no calendar holds are written, not undefined.
        {Date(std::nan("")), "19700101T000000Z"},
        {Date(infinity), CalendarFile::stamp(at(1e16))},
        {Date(-infinity), CalendarFile::stamp(at(-1e16))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CalendarFile::stamp(c.date), c.stamp) << c.date.unixTime();
    }
}

// Order matters because escaping adds backslashes: if semicolons were done first, the backslash
// put before each would then be doubled. A line feed becomes a backslash and the letter n, while a
// carriage return, colons, quotes and UTF-8 bytes pass through unchanged.
TEST(CalendarFileTest, EscapesBackslashFirstAndNothingElse) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {"a\\b;c,d\ne", "a\\\\b\\;c\\,d\\ne"},
        // Backslashes added by the later steps are not doubled again.
        {"\\;", "\\\\\\;"},
        {"\\n", "\\\\n"},
        {"a\r\nb", "a\r\\nb"},
        {"12:30 \"here\" \xC3\xA9", "12:30 \"here\" \xC3\xA9"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CalendarFile::escape(c.text), c.escaped) << c.text;
    }
}

// The identifier line joins the series identifier and the start stamp with a hyphen, or holds the
// series identifier alone when there is no start. A missing text and an empty one are treated
// alike for location and notes, but the summary line is written even when the title is empty.
TEST(CalendarFileTest, EventBlocksWriteOnlyTheLinesThereAreValuesFor) {
    struct Case {
        CalendarFile::Event event;
        std::string block;
    };
    // The start's extra 0.9 seconds vanish both from DTSTART and from the identifier, so the two
    // stamps agree; the end, 3600 seconds after the whole second, reads 04:04:05.
    const Case cases[] = {
        {{"abc", "Dentist", "Main St, 4", "Bring the card;\nand the form", at(kJanuarySecond + 0.9),
          at(kJanuarySecond + 3600)},
         "BEGIN:VEVENT\r\nUID:abc-20240102T030405Z\r\nSUMMARY:Dentist\r\n"
         "LOCATION:Main St\\, 4\r\nDESCRIPTION:Bring the card\\;\\nand the form\r\n"
         "DTSTART:20240102T030405Z\r\nDTEND:20240102T040405Z\r\nEND:VEVENT\r\n"},
        // No start: the bare series identifier, not escaped; empty texts write no line.
        {{"series;1", "", "", "", std::nullopt, std::nullopt},
         "BEGIN:VEVENT\r\nUID:series;1\r\nSUMMARY:\r\nEND:VEVENT\r\n"},
        {{"e", "Ends only", std::nullopt, std::nullopt, std::nullopt, at(kJanuarySecond)},
         "BEGIN:VEVENT\r\nUID:e\r\nSUMMARY:Ends only\r\nDTEND:20240102T030405Z\r\nEND:VEVENT\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CalendarFile::block(c.event), c.block) << c.event.seriesIdentifier;
    }
}

// Occurrences share one series identifier, so the start is what tells them apart. Adding 7 * 86400
// seconds moves the stamp from 2 to 9 January at the same time of day, and the identifier changes
// with it.
TEST(CalendarFileTest, EachOccurrenceOfARepeatingEventHasItsOwnUID) {
    const CalendarFile::Event first{"weekly", "Standup", {}, {}, at(kJanuarySecond), {}};
    CalendarFile::Event second = first;
    second.start = at(kJanuarySecond + 7 * 86400);
    EXPECT_EQ(first.uid(), "weekly-20240102T030405Z");
    EXPECT_EQ(second.uid(), "weekly-20240109T030405Z");
}

// Status comes from the completed flag alone and the COMPLETED line from the completion date
// alone, so neither is corrected to fit the other. Priority is written even when it is 0, and as a
// plain signed number down to the smallest 64-bit value.
TEST(CalendarFileTest, TodoBlocksSayTheirStatusAndAlwaysTheirPriority) {
    struct Case {
        CalendarFile::Todo todo;
        std::string block;
    };
    const Case cases[] = {
        // Not completed, yet a completion date: both are written as they are.
        {{"r1", "Call, then write", "notes", at(kJanuarySecond), false, at(kJanuarySecond + 60), 0},
         "BEGIN:VTODO\r\nUID:r1\r\nSUMMARY:Call\\, then write\r\nDESCRIPTION:notes\r\n"
         "DUE:20240102T030405Z\r\nSTATUS:NEEDS-ACTION\r\nCOMPLETED:20240102T030505Z\r\n"
         "PRIORITY:0\r\nEND:VTODO\r\n"},
        {{"r2", "Done", std::nullopt, std::nullopt, true, std::nullopt, 9},
         "BEGIN:VTODO\r\nUID:r2\r\nSUMMARY:Done\r\nSTATUS:COMPLETED\r\nPRIORITY:9\r\n"
         "END:VTODO\r\n"},
        {{"r3", "Odd", "", std::nullopt, false, std::nullopt,
          std::numeric_limits<std::int64_t>::min()},
         "BEGIN:VTODO\r\nUID:r3\r\nSUMMARY:Odd\r\nSTATUS:NEEDS-ACTION\r\n"
         "PRIORITY:-9223372036854775808\r\nEND:VTODO\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CalendarFile::block(c.todo), c.block) << c.todo.identifier;
    }
}

TEST(CalendarFileTest, DocumentPutsEventsThenRemindersInTheirOrderAndFoldsNothing) {
    const std::string longTitle(200, 'x');
    const CalendarFile::Event a{"a", longTitle, {}, {}, {}, {}};
    const CalendarFile::Event b{"b", "B", {}, {}, {}, {}};
    const CalendarFile::Todo t{"t", "T", {}, {}, false, {}, 1};
    const std::string document = CalendarFile::document({a, b}, {t});
    EXPECT_EQ(document, std::string(CalendarFile::header) + CalendarFile::block(a) +
                            CalendarFile::block(b) + CalendarFile::block(t) +
                            std::string(CalendarFile::footer));
    // Finding the title with a line ending directly on both sides shows that its 200 characters
    // stayed on one line. The comparison above could not show this, because its expected text is
    // made by block() as well.
    EXPECT_NE(document.find("\r\nSUMMARY:" + longTitle + "\r\n"), std::string::npos);
}

// What ical.js should find in a document: the original texts, unescaped.
nlohmann::json expectedEvent(const CalendarFile::Event& event) {
    // A braced list of pairs that each begin with a string becomes a JSON object here, not an
    // array. Optional keys are added only where block() would write a line, so an empty location
    // must leave its key out instead of holding an empty string.
    nlohmann::json found = {{"uid", event.uid()}, {"summary", event.title}};
    if (event.location && !event.location->empty()) found["location"] = *event.location;
    if (event.notes && !event.notes->empty()) found["description"] = *event.notes;
    if (event.start) found["dtstart"] = CalendarFile::stamp(*event.start);
    if (event.end) found["dtend"] = CalendarFile::stamp(*event.end);
    return found;
}

// Status and priority are set unconditionally because a reminder's block has both lines whatever
// its values. Dates are compared as stamps, which already lack fractions of a second.
nlohmann::json expectedTodo(const CalendarFile::Todo& todo) {
    nlohmann::json found = {{"uid", todo.identifier},
                            {"summary", todo.title},
                            {"status", todo.isCompleted ? "COMPLETED" : "NEEDS-ACTION"},
                            {"priority", todo.priority}};
    if (todo.notes && !todo.notes->empty()) found["description"] = *todo.notes;
    if (todo.due) found["due"] = CalendarFile::stamp(*todo.due);
    if (todo.completedAt) found["completed"] = CalendarFile::stamp(*todo.completedAt);
    return found;
}

// Looks through the PATH folders in order and returns the first executable match, as a shell
// would, or nothing. Only when PATH is unset do the two default folders stand in for it; a PATH
// that is set but empty yields no folders and so no match.
std::optional<std::string> programOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        // Empty and relative entries are skipped, so the result does not depend on the folder the
        // tests are started from.
        if (!folder.empty() && folder.front() == '/' && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return std::nullopt;
}

TEST(CalendarFileTest, ACalendarParserReadsEveryDocumentAsWritten) {
    const std::string modules = std::string(TANDREL_TEST_SERVERS_DIR) + "/ical/node_modules";
    // A missing parser ends the test here as a failure instead of a skip, with the script to run
    // in the message.
    ASSERT_TRUE(std::filesystem::exists(modules + "/ical.js/package.json"))
        << "The calendar parser is not installed; scripts/install-deps.sh installs it into "
        << modules;
    const auto node = programOnPath("node");
    // This has to stop the test, not just record a failure, because the optional is dereferenced
    // below when the command is put together.
    ASSERT_TRUE(node) << "Node.js is not installed; scripts/install-deps.sh installs it.";

    struct Document {
        std::string name;
        std::vector<CalendarFile::Event> events;
        std::vector<CalendarFile::Todo> todos;
    };
    // Between them the documents cover no entries, events only, reminders only and both. The
    // factor 365.0 makes the far-off due date a floating-point product; with whole numbers, 86400
    // * 365 * 3000 is about 94.6 billion and would overflow an int.
    const std::vector<Document> documents = {
        {"empty", {}, {}},
        {"escapes",
         {{"abc", "a\\b;c,d\ne", "Caf\xC3\xA9, Rue 3; back", "line one\nline two\\",
           at(kJanuarySecond + 0.9), at(kJanuarySecond + 1800)},
          {"bare", "", "", "", std::nullopt, std::nullopt},
          {"long", std::string(200, 'y') + ": a colon", std::nullopt, "carriage\rreturn", at(-0.5),
           std::nullopt}},
         {}},
        {"reminders",
         {},
         {{"r1", "Open", "notes", at(kJanuarySecond), false, at(kJanuarySecond + 60), 0},
          {"r2", "Done, at last", std::nullopt, std::nullopt, true, at(kJanuarySecond), 9},
          {"r3", "Negative", "", std::nullopt, false, std::nullopt, -1}}},
        {"both",
         {{"weekly", "Standup", std::nullopt, std::nullopt, Date(0), Date(900)}},
         {{"t", "T", std::nullopt, Date::distantPast.addingTimeInterval(86400 * 365.0 * 3000), true,
           std::nullopt, 5}}},
    };
    const TemporaryFolder folder;
    for (const auto& document : documents) {
        // Both lists start as explicit empty arrays, since a JSON value that nothing was ever
        // added to would be written as null for a document without events or reminders.
        nlohmann::json expected = {{"events", nlohmann::json::array()},
                                   {"todos", nlohmann::json::array()}};
        for (const auto& event : document.events)
            expected["events"].push_back(expectedEvent(event));
        for (const auto& todo : document.todos)
            expected["todos"].push_back(expectedTodo(todo));
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete before the script starts. Binary mode keeps the carriage returns and line feeds
        // exactly as document() wrote them.
        std::ofstream(folder / (document.name + ".ics"), std::ios::binary)
            << CalendarFile::document(document.events, document.todos);
        std::ofstream(folder / (document.name + ".json"), std::ios::binary) << expected.dump();
    }

    const auto result = ChildProcess::run(
        {*node, std::string(TANDREL_TEST_DATA_DIR) + "/tests/ical/check-calendars.mjs", modules,
         folder.path()},
        std::chrono::seconds(60), ChildProcess::Capture::standardOutputAndError);
    EXPECT_TRUE(result.succeeded()) << result.output << result.startError.value_or("");
    // The count guards against a run that succeeds without reading all the files. It has to change
    // whenever a document is added to or taken from the list above.
    EXPECT_NE(result.output.find("4 calendar files read, 0 problems"), std::string::npos)
        << result.output;
}

}  // namespace
}  // namespace tandrel::calendarFileTests
