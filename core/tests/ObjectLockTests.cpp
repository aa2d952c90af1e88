/*
 * Checks how a bucket's object lock configuration is read from its XML answer, what the resulting
 * lock says about itself, and which advice a failed storage request leads to. The reader looks for
 * tags as substrings and does not parse XML, so many rows feed it text that is no valid document.
 * Bytes go in through a small helper, and a second helper wraps retention elements in a full
 * configuration. Sentences are compared under the en_US locale.
 */
#include "core/model/ObjectLock.hpp"
#include "core/wording/ObjectStoreAdvice.hpp"

#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel {

// GoogleTest finds this through the namespace of ObjectLock, so it must stay in tandrel and
// outside the unnamed namespace below. Without it, a failed comparison would show the lock as raw
// bytes. A lock without days prints 0, so read the kind along with it.
void PrintTo(const ObjectLock& lock, std::ostream* out) {
    *out << "kind " << static_cast<int>(lock.kind()) << " days " << lock.days().value_or(0);
}

namespace {

ObjectLock parsed(std::string_view document) {
    // The span only views the caller's characters. Passing them as bytes lets the rows contain
    // zero-cost views of ill-formed UTF-8 without any conversion.
    return ObjectLock::parse(
        std::span(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()));
}

// A configuration as a bucket answers it, with the given retention elements.
std::string configuration(const std::string& retention) {
    // With an empty argument this is still an enabled configuration, only one without a default
    // retention.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ObjectLockConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">\n"
           "  <ObjectLockEnabled>Enabled</ObjectLockEnabled>\n"
           "  <Rule><DefaultRetention>" +
           retention + "</DefaultRetention></Rule>\n</ObjectLockConfiguration>\n";
}

// Three outcomes are told apart. Without the name ObjectLockEnabled the lock is off, even when a
// mode and days are present. With the name, but without a usable mode and period, it is enabled
// without a default. The content of that element does not matter: it may be empty or ill-formed.
TEST(ObjectLock, ReadsTheConfigurationDocumentBySubstrings) {
    struct Case {
        std::string what;
        std::string document;
        ObjectLock expected;
    };
    // Days win if they are a number that fits; otherwise years are tried, at 365 days each, so 25
    // digits of days with one year give 365. Numbers allow surrounding white space, no-break and
    // ideographic spaces included, and one sign before ASCII digits. The largest years give
    // 9'223'372'036'854'775'515 days, 292 below the 64-bit limit, so one more year overflows and
    // the period is dropped. Modes and tags must match exactly, and a closing tag ahead of its
    // opening tag spoils the element.
    const Case cases[] = {
        {"empty", "", ObjectLock::off()},
        {"not enabled", "<Rule><Mode>COMPLIANCE</Mode><Days>30</Days></Rule>", ObjectLock::off()},
        {"enabled, no retention", configuration(""), ObjectLock::enabledWithoutDefault()},
        {"enabled element empty", "<ObjectLockEnabled/>", ObjectLock::enabledWithoutDefault()},
        {"governance days", configuration("<Mode>GOVERNANCE</Mode><Days>30</Days>"),
         ObjectLock::governance(30)},
        {"compliance years", configuration("<Mode>COMPLIANCE</Mode><Years>1</Years>"),
         ObjectLock::compliance(365)},
        {"days win over years",
         configuration("<Mode>COMPLIANCE</Mode><Days>2</Days><Years>9</Years>"),
         ObjectLock::compliance(2)},
        {"a word for days falls to years",
         configuration("<Mode>COMPLIANCE</Mode><Days>thirty</Days><Years>2</Years>"),
         ObjectLock::compliance(730)},
        {"white space around the number",
         configuration("<Mode>\n GOVERNANCE\t</Mode><Days>\n   30 \r\n</Days>"),
         ObjectLock::governance(30)},
        {"no-break spaces around the number",
         configuration("<Mode>GOVERNANCE</Mode><Days>\u00A030\u3000</Days>"),
         ObjectLock::governance(30)},
        {"blank days", configuration("<Mode>GOVERNANCE</Mode><Days>  </Days>"),
         ObjectLock::enabledWithoutDefault()},
        {"plus sign", configuration("<Mode>GOVERNANCE</Mode><Days>+15</Days>"),
         ObjectLock::governance(15)},
        {"minus sign", configuration("<Mode>GOVERNANCE</Mode><Days>-3</Days>"),
         ObjectLock::governance(-3)},
        {"two signs", configuration("<Mode>GOVERNANCE</Mode><Days>+-3</Days>"),
         ObjectLock::enabledWithoutDefault()},
        {"sign alone", configuration("<Mode>GOVERNANCE</Mode><Days>-</Days>"),
         ObjectLock::enabledWithoutDefault()},
        {"exponent", configuration("<Mode>GOVERNANCE</Mode><Days>1e3</Days>"),
         ObjectLock::enabledWithoutDefault()},
        {"digits of another script", configuration("<Mode>GOVERNANCE</Mode><Days>\u0663</Days>"),
         ObjectLock::enabledWithoutDefault()},
        {"25 digits of days",
         configuration(
             "<Mode>GOVERNANCE</Mode><Days>1234567890123456789012345</Days><Years>1</Years>"),
         ObjectLock::governance(365)},
        {"largest years that fit",
         configuration("<Mode>COMPLIANCE</Mode><Years>25269512429739111</Years>"),
         ObjectLock::compliance(9'223'372'036'854'775'515)},
        {"years overflowing days",
         configuration("<Mode>COMPLIANCE</Mode><Years>25269512429739112</Years>"),
         ObjectLock::enabledWithoutDefault()},
        {"years overflowing below",
         configuration("<Mode>COMPLIANCE</Mode><Years>-25269512429739112</Years>"),
         ObjectLock::enabledWithoutDefault()},
        {"lower-case mode", configuration("<Mode>compliance</Mode><Days>30</Days>"),
         ObjectLock::enabledWithoutDefault()},
        {"no mode", configuration("<Days>30</Days>"), ObjectLock::enabledWithoutDefault()},
        {"closing tag before the opening one",
         configuration("<Mode>GOVERNANCE</Mode></Days><Days>30</Days>"),
         ObjectLock::enabledWithoutDefault()},
        {"closing tag inside the opening one",
         "ObjectLockEnabled <Mode>GOVERNANCE</Mode><Days</Days>>30",
         ObjectLock::enabledWithoutDefault()},
        {"tags with a prefix or attributes",
         configuration("<s3:Mode>GOVERNANCE</s3:Mode><Days unit=\"d\">30</Days>"),
         ObjectLock::enabledWithoutDefault()},
        {"ill-formed bytes around",
         "\xFF\xFE<ObjectLockEnabled>\xC3\x28</ObjectLockEnabled><Mode>GOVERNANCE</Mode>"
         "<Days>7</Days>\x80",
         ObjectLock::governance(7)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parsed(c.document), c.expected) << c.what;

    // A large body is searched, not parsed.
    std::string large = configuration("<Mode>GOVERNANCE</Mode><Days>30</Days>");
    // Ten mebibytes of spaces in front, so the search has to cross them all before it meets the
    // first tag.
    large.insert(0, std::string(10 << 20, ' '));
    EXPECT_EQ(parsed(large), ObjectLock::governance(30));
}

TEST(ObjectLock, DaysAndSentences) {
    const text::ScopedLocale locale("en_US");
    EXPECT_EQ(ObjectLock::compliance(1'095).days(), 1'095);
    EXPECT_EQ(ObjectLock::governance(30).days(), 30);
    // A lock without a period answers with no value instead of 0, which keeps it apart from a
    // period of zero days.
    EXPECT_EQ(ObjectLock::enabledWithoutDefault().days(), std::nullopt);
    EXPECT_EQ(ObjectLock::off().days(), std::nullopt);
    // The number stands here without a thousands separator, although the locale is en_US.
    EXPECT_EQ(ObjectLock::compliance(1'095).sentence(),
              "This bucket refuses to delete anything for 1095 days, including for us and for "
              "anything running on this computer.");
    EXPECT_EQ(ObjectLock::governance(30).sentence(),
              "This bucket refuses to delete anything for 30 days, unless somebody holding the "
              "override permission asks it to.");
    EXPECT_EQ(ObjectLock::enabledWithoutDefault().sentence(),
              "This bucket can refuse deletions, and no retention period is set, so nothing is "
              "being held yet.");
    // A lock that is off has nothing to say, so callers must expect no sentence.
    EXPECT_EQ(ObjectLock::off().sentence(), std::nullopt);
}

TEST(ObjectStoreAdvice, FirstMatchingRowDecides) {
    const text::ScopedLocale locale("en_US");
    const std::string refusedKey =
        "The storage provider refused the key. Check the secret key was pasted whole, and that "
        "the region matches the bucket.";
    struct Case {
        std::int64_t status;
        std::string body;
        std::string sentence;
    };
    // The status is looked at before the body: 404 speaks of the bucket and 500 is only quoted,
    // although both carry a signature error. Within 403 a signature error beats a clock error even
    // when the clock error comes first in the body. The codes are matched in their exact letter
    // case, so the lower-case one gets the general answer about permission, as an empty body does.
    // Other statuses are printed plainly, without grouping and with their sign.
    const Case cases[] = {
        {404, "<Code>SignatureDoesNotMatch</Code>",
         "The storage provider has no bucket by that name in that region."},
        {403, "<Error><Code>SignatureDoesNotMatch</Code></Error>", refusedKey},
        {403, "RequestTimeTooSkewed then SignatureDoesNotMatch", refusedKey},
        {403, "<Code>RequestTimeTooSkewed</Code>",
         "The storage provider refused the request because this computer's clock is too far out. "
         "Set the date and time automatically, then try again."},
        {403, "<Code>signaturedoesnotmatch</Code>",
         "The storage provider refused the key. It may lack permission to write to this bucket."},
        {403, "",
         "The storage provider refused the key. It may lack permission to write to this bucket."},
        {500, "<Code>SignatureDoesNotMatch</Code>", "The storage provider answered 500."},
        {12'345, "", "The storage provider answered 12345."},
        {-1, "", "The storage provider answered -1."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ObjectStoreAdvice::sentence(c.status, c.body), c.sentence) << c.status << c.body;
}

}  // namespace
}  // namespace tandrel
