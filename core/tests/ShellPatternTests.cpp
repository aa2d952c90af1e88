/*
 * Tests the shell-style pattern matcher, mainly by comparing it with glibc's fnmatch over every
 * pairing of a list of patterns with a list of names. The other tests cover what that comparison
 * cannot: malformed patterns, where the two differ on purpose, independence from the process
 * locale, and speed with many stars. A pattern is compiled once and then matched against any
 * number of names. The locale belongs to the whole process, so tests that change it put the
 * previous one back.
 */
#include "core/util/ShellPattern.hpp"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <clocale>
#include <string>
#include <vector>

namespace tandrel::shellPatternTests {
namespace {

using namespace std::string_literals;

// Runs the body in the C locale, where glibc's fnmatch is byte based.
template <class Body>
void inCLocale(Body&& body) {
    // A null locale only asks for the current name. The answer is copied into a string because the
    // next setlocale call may overwrite the memory it points to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    body();
    std::setlocale(LC_ALL, previous.c_str());
}

bool glibcMatches(const std::string& pattern, const std::string& name) {
    // FNM_PATHNAME lets only a slash in the pattern match a slash in the name, and FNM_CASEFOLD
    // ignores case. FNM_NOESCAPE is not given, so a backslash escapes the next character; without
    // FNM_PERIOD a leading dot is ordinary, so "*" matches ".x". Zero means a match; anything
    // else, errors included, counts as none.
    return fnmatch(pattern.c_str(), name.c_str(), FNM_PATHNAME | FNM_CASEFOLD) == 0;
}

// No expected results are written down; glibc supplies them. A new pattern or name is therefore
// tested against the whole other list just by adding it, provided the pattern is well formed,
// since the matcher departs from glibc on malformed ones.
TEST(ShellPattern, AgreesWithGlibcInTheCLocale) {
    // Besides plain stars and question marks, the list covers the awkward corners of brackets: a
    // "]" in first place, which is a member and not the end, a dash in last place, ranges that run
    // backwards such as "[z-a]", ranges across upper and lower case, and escapes inside a bracket.
    // Some entries hold bytes above 127, alone or as parts of a UTF-8 character.
    const std::vector<std::string> patterns = {"*",
                                               "**",
                                               "?",
                                               "*.mov",
                                               "*.MOV",
                                               "IMG_*",
                                               "img_????.jpg",
                                               "*a*",
                                               "a*b*c",
                                               "*.*",
                                               "\\*",
                                               "\\?x",
                                               "a\\b",
                                               "[abc]",
                                               "[!abc]",
                                               "[^abc]",
                                               "[a-c]x",
                                               "[A-Z]*",
                                               "[z-a]",
                                               "[Z-a]",
                                               "[]]",
                                               "[!]]",
                                               "[]a]",
                                               "[a-]",
                                               "[\\]]",
                                               "[[:upper:]]*",
                                               "[[:lower:]]",
                                               "[[:digit:]][[:alpha:]]",
                                               "[[:space:][:punct:]]",
                                               "[[:xdigit:]]*",
                                               "[[.a.]]b",
                                               "[[=b=]]",
                                               "[a-\\z]",
                                               "*[0-9]",
                                               ".*",
                                               "[.]*",
                                               "*~",
                                               "#*#",
                                               "a/b",
                                               "*/*",
                                               "a[/]b",
                                               "?/?",
                                               "caf\xC3\xA9*",
                                               "\xC3\x89*",
                                               "[\xC3\xA9]",
                                               "*\xFF",
                                               "[[:alpha:]]",
                                               "[[:cntrl:]]",
                                               "[[:graph:]]"};
    // The names include the empty string, a lone slash, a trailing slash, a control byte and bytes
    // that are not valid UTF-8. Both "a/b" and "a[/]b" are here, so the pattern "a[/]b" shows
    // whether its bracket is read as a set or as literal text.
    const std::vector<std::string> names = {"",
                                            "a",
                                            "A",
                                            "b",
                                            "x",
                                            "ax",
                                            "Bx",
                                            "clip.mov",
                                            "CLIP.MOV",
                                            "clip.mov.bak",
                                            "IMG_0001.JPG",
                                            "img_12.jpg",
                                            "abc",
                                            "aXbYc",
                                            "*",
                                            "?x",
                                            "ab",
                                            "a\\b",
                                            "]",
                                            "-",
                                            "_",
                                            "[",
                                            "0",
                                            "5a",
                                            " ",
                                            "!",
                                            "f",
                                            "F",
                                            "G",
                                            ".DS_Store",
                                            ".x",
                                            "notes~",
                                            "#draft#",
                                            "a/b",
                                            "x/y",
                                            "a[/]b",
                                            "caf\xC3\xA9.txt",
                                            "CAF\xC3\x89.txt",
                                            "\xC3\xA9",
                                            "\xC3\x89t\xC3\xA9",
                                            "bad\xFF",
                                            "\x01",
                                            "Z",
                                            "z",
                                            "a/b/c",
                                            "/",
                                            "x/"};
    // The locale matters to glibc's side of the comparison only; the matcher is expected to give
    // the same answers in any locale, as a later test checks.
    inCLocale([&] {
        for (const std::string& pattern : patterns) {
            // Compiled once and used for the whole list of names, so a match that left something
            // behind in the pattern would show up as a wrong answer for a later name.
            const ShellPattern compiled(pattern);
            for (const std::string& name : names) {
                EXPECT_EQ(compiled.matches(name), glibcMatches(pattern, name))
                    << "pattern \"" << pattern << "\" name \"" << name << "\"";
            }
        }
    });
}

TEST(ShellPattern, MalformedPatternsMatchNothing) {
    // glibc reads an unclosed "[" as a literal bracket; a pattern that does not parse
    // matches nothing here, even the name spelled like the pattern.
    for (const std::string pattern : {"[", "[!", "[a", "[]", "\\", "abc\\", "[[:nope:]]",
                                      "[[:alpha:]", "[[.ab.]]", "[a-", "x[\\"}) {
        // Construction accepts a malformed pattern without throwing; the caller learns of it
        // through isWellFormed.
        const ShellPattern compiled(pattern);
        EXPECT_FALSE(compiled.isWellFormed()) << pattern;
        // The pattern itself is among the names, which rules out a fallback to literal comparison.
        // The empty name is there because a pattern that failed to parse could otherwise be taken
        // for an empty one, which would match it.
        for (const std::string& name : {""s, "["s, "[!"s, "[a"s, "a"s, "\\"s, pattern}) {
            EXPECT_FALSE(compiled.matches(name)) << pattern << " vs " << name;
        }
    }
}

TEST(ShellPattern, IgnoresTheProcessLocale) {
    // In a UTF-8 locale glibc would compare characters, not bytes; here nothing changes.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // When the locale is not available, setlocale returns null and changes nothing, so skipping
    // here leaves nothing to restore.
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    // The accented letter is the two bytes C3 A9: "?" takes C3 and "*" takes A9. Without the star,
    // in the next check, A9 is left over and the match fails.
    EXPECT_TRUE(ShellPattern("caf?*").matches("caf\xC3\xA9"));  // "?" takes one byte of the two
    EXPECT_FALSE(ShellPattern("caf?").matches("caf\xC3\xA9"));
    EXPECT_TRUE(ShellPattern("*").matches("bad\xFF\xFE"));       // invalid UTF-8 is just bytes
    EXPECT_FALSE(ShellPattern("\xC3\xA9").matches("\xC3\x89"));  // no folding beyond A-Z
    // Later tests in the same process would otherwise run under the changed locale.
    std::setlocale(LC_ALL, previous.c_str());
}

// A backtracking matcher needs some 10^14 steps here, and would not finish within the
// test run's time limit; this one needs thousands.
TEST(ShellPattern, ManyStarsStayFast) {
    // Eight stars each followed by an "a", then a star and a "b". A matcher that retries every
    // star would go through the ways to pick 8 of the 255 letters before giving up, which is where
    // the huge step count comes from.
    const ShellPattern pattern("*a*a*a*a*a*a*a*a*b");
    const std::string name(255, 'a');
    // The name has no "b", so failure can only be reported once every possibility is ruled out;
    // this is the slow case.
    EXPECT_FALSE(pattern.matches(name));
    // One "b" at the end makes the same pattern match, so the quick answer above is not simply a
    // refusal of long names.
    EXPECT_TRUE(pattern.matches(name + "b"));
}

}  // namespace
}  // namespace tandrel::shellPatternTests
