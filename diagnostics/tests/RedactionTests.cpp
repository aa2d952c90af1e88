/*
 * Checks Redaction::scrub against tables of input and expected text, then with line feeds and with
 * bytes that are not UTF-8. The home folder cases pass their own home and name; the other tests
 * use the helper's defaults. Several results depend on the order of the patterns, so moving one
 * can change which placeholder appears.
 */
#include "diagnostics/Redaction.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tandrel::redactionTests {
namespace {

std::string scrub(const std::string& text, const std::string& home = "/Users/u1",
                  const std::string& user = "u1") {
    return Redaction::scrub(text, home, user);
}

TEST(Redaction, HomeFoldersAndDrives) {
    struct Case {
        std::string text, home, user, expected;
    };
    // A drive's name runs to the next slash, so the space in "Backup Disk" is covered. The media
    // pattern is not tied to the start of the text, which is why "/run" stays in front.
    const Case cases[] = {
        {"/Users/u1/Documents/x", "/Users/u1", "u1", "~/Documents/x"},
        {"/Users/u2/y", "/Users/u1", "u1", "~/y"},
        {"/Users/u1/Documents/x", "", "u1", "~/Documents/x"},
        {"/Volumes/Backup Disk/Repo", "/Users/u1", "u1", "/Volumes/<drive>/Repo"},
        {"open \"/Users/bob o'neil/x\"", "/Users/u1", "u1", "open \"~ o'neil/x\""},
        // The Linux forms.
        {"/home/ann/Documents/x", "/home/ann", "ann", "~/Documents/x"},
        {"/home/ann/x and /home/bob/y", "", "ann", "~/x and ~/y"},
        {"/media/ann/Backup Disk/Repo", "/home/ann", "ann", "/media/<user>/<drive>/Repo"},
        {"/run/media/ann/USB/Repo", "/home/ann", "ann", "/run/media/<user>/<drive>/Repo"},
        // An empty name must not turn another user's home into "~bob".
        {"/Users/bob/x", "", "", "~/x"},
        {"/home/bob/x", "", "", "~/x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Redaction::scrub(c.text, c.home, c.user), c.expected) << c.text;
}

TEST(Redaction, AddressesKeysAndTokens) {
    const std::string token43 = "abcdefghijABCDEFGHIJ0123456789_-abcdefghij";
    // At 42 characters this is one short of a token. Adding "k" gives the 43 that match; a further
    // "l" makes 44, which stay, because the pattern needs a word boundary at both ends.
    ASSERT_EQ(token43.size(), 42u);
    const std::string exactly43 = token43 + "k";
    struct Case {
        std::string text, expected;
    };
    // The first address pattern takes ASCII domains only, so the "ünïcode" address falls to the
    // last pattern and gets its different placeholder.
    const Case cases[] = {
        {"mail ann@example.org now", "mail <email> now"},
        {"key ABCDE-FGHJK-MNPQR-STVWX-YZ012-34567-89ABC-DEFGH-JKMNP end", "key <recovery key> end"},
        {"ABCDE-FGHJK-MNPQR-STVWX", "ABCDE-FGHJK-MNPQR-STVWX"},  // four groups stay
        {"token " + exactly43 + " end", "token <session token> end"},
        {"token " + token43 + " end", "token " + token43 + " end"},
        {"token " + exactly43 + "l end", "token " + exactly43 + "l end"},
        // Forty or more characters of the key alphabet are a key before they are a token.
        {std::string(43, 'A') + " x", "<recovery key> x"},
        {std::string(40, '7'), "<recovery key>"},
        {"ann_b@host-1.example.co.uk", "<email>"},
        {"ann@ünïcode.example", "<email address>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scrub(c.text), c.expected) << c.text;
}

TEST(Redaction, LongTextsLineByLine) {
    EXPECT_EQ(scrub("first\n/Users/bob/x\nmail ann@example.org\n\n/Volumes/Disk\n"),
              "first\n~/x\nmail <email>\n\n/Volumes/<drive>\n");
    EXPECT_EQ(scrub(""), "");
    EXPECT_EQ(scrub("\n"), "\n");
}

TEST(Redaction, TextThatIsNotUTF8DoesNotStopTheScrub) {
    const std::string text = std::string("/Users/u2/\xff\xfe/x mail ann@example.org");
    // Each stray byte becomes U+FFFD (EF BF BD) on conversion, before the patterns run.
    EXPECT_EQ(scrub(text), "~/\xEF\xBF\xBD\xEF\xBF\xBD/x mail <email>");
}

}  // namespace
}  // namespace tandrel::redactionTests
