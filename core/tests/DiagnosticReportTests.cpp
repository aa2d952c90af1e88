/*
 * Checks the plain-text report that describes an installation and its backups. build turns the
 * values it is given into labelled lines, and text joins them. The last failure is the one value
 * that is cleaned: first by the scrub function the caller passes, then by withoutPaths, which puts
 * a marker in place of file paths. A missing failure drops its line, which shifts the index of the
 * lines behind it.
 */
#include <gtest/gtest.h>

#include "core/wording/DiagnosticReport.hpp"
#include "platform/text/TextLocale.hpp"

namespace tandrel::diagnosticReportTests {
namespace {

class DiagnosticReportTest : public ::testing::Test {
protected:
    text::ScopedLocale locale{"en_US"};
    const Date now = Date(800'000'000);

    // A scrub that changes nothing, so tests using it see the effect of path removal alone.
    static std::string keep(std::string_view text) { return std::string(text); }

    // Keeps the other inputs fixed and lets a test vary the failure text and the scrub. Without a
    // failure the report has ten lines, with one it has eleven.
    DiagnosticReport report(std::optional<std::string> lastFailure,
                            std::function<std::string(std::string_view)> scrub = keep) const {
        return DiagnosticReport::build("2.3.1", "14.5", 1, 12345, 678901, {"folder", "s3"},
                                       "Every hour", now.addingTimeInterval(-2 * 86400),
                                       lastFailure, 3, std::nullopt, now, scrub);
    }
};

TEST_F(DiagnosticReportTest, WithoutPaths) {
    // A path is replaced from its first slash, so "x/y/z" keeps its x. A single slash stays, as in
    // "/tmp" and "and/or", unless a ~ stands before it. A newline ends a path but a tab does not:
    // "/a/b", a tab and "and" vanish together.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"/Users/ann/Documents/report.pdf could not be read", "[a path] could not be read"},
        {"keep and/or this", "keep and/or this"},
        {"open file:///Users/ann/x.txt failed", "open file:[a path] failed"},
        {"in /tmp only", "in /tmp only"},
        {"/a/b\tand more words", "[a path] more words"},
        {"see x/y/z now", "see x[a path] now"},
        {"/a/b\n/c/d\n/e", "[a path]\n[a path]\n/e"},
        {"two  /x/y  spaces /", "two  [a path]  spaces /"},
        // Names with spaces: the words a path goes on with are part of it.
        {"Could not read ~/Tax Papers/2026.pdf for you", "Could not read ~[a path] for you"},
        {"/home/Jane Doe/My Files/x.txt is gone", "[a path] is gone"},
        {"~/notes and /a/b/c or d/e", "~[a path] and [a path] or d/e"},
        {"/a/b/c\nd/e", "[a path]\nd/e"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(DiagnosticReport::withoutPaths(text), expected) << text;
}

TEST_F(DiagnosticReportTest, LinesInOrderWithPlainNumbers) {
    // The two counts are written without grouping, 12345 and not 12,345, even though the locale is
    // en_US.
    const DiagnosticReport plain = report(std::nullopt);
    EXPECT_EQ(plain.text(),
              "Tandrel: 2.3.1\nSystem: 14.5\nRepository format: version 1\nBackups held: "
              "12345\nPieces stored: 678901\nLocations: folder, s3\nSchedule: Every hour\nLast "
              "successful backup: 2 days ago\nDrive faults recorded: 3\nLast verified: never");

    const DiagnosticReport failed = report("Could not write /Volumes/Backup/packs/00/ab");
    // A fatal check, since the lines below index into the list.
    ASSERT_EQ(failed.lines.size(), 11u);
    EXPECT_EQ(failed.lines[8],
              (DiagnosticReport::Line{"Last failure", "Could not write [a path]"}));
    EXPECT_EQ(failed.lines[9].label, "Drive faults recorded");

    // Covers the fallbacks: no locations, no successful backup, and a verification only 30 seconds
    // old. With no failure line, the verification is at index 9.
    const auto empty =
        DiagnosticReport::build("1", "2", 1, 0, 0, {}, "Manually", std::nullopt, std::nullopt, 0,
                                now.addingTimeInterval(-30), now, keep);
    EXPECT_EQ(empty.lines[5].value, "none");
    EXPECT_EQ(empty.lines[7].value, "never");
    EXPECT_EQ(empty.lines[9].value, "less than an hour ago");
}

TEST_F(DiagnosticReportTest, OnlyTheFailureIsCleanedAndNoPartOfANameSurvives) {
    // The caller's redaction: the home folder becomes "~".
    const auto scrub = [](std::string_view text) {
        std::string result(text);
        const std::string home = "/home/Jane Doe";
        // Replaces one occurrence per pass. It ends because "~" does not contain the home folder's
        // name.
        for (std::size_t at; (at = result.find(home)) != std::string::npos;)
            result.replace(at, home.size(), "~");
        return result;
    };
    const DiagnosticReport failed =
        report("Could not read /home/Jane Doe/Documents/taxes.pdf today", scrub);
    // The ~ shows that the scrub runs first. Path removal on the raw text would have taken the
    // whole path and left "[a path] today".
    EXPECT_EQ(failed.lines[8].value, "Could not read ~[a path] today");
    EXPECT_EQ(failed.text().find("Doe"), std::string::npos);
    // The other values stand as the caller passed them.
    const auto other =
        DiagnosticReport::build("/a/b", "14", 1, 0, 0, {"/x/y"}, "/p/q", std::nullopt, std::nullopt,
                                0, std::nullopt, now, scrub);
    EXPECT_EQ(other.lines[0].value, "/a/b");
    EXPECT_EQ(other.lines[5].value, "/x/y");
}

}  // namespace
}  // namespace tandrel::diagnosticReportTests
