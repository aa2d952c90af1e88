// The WebDAV listing parser and the WebDAV location's names.

#include "object-storage/ObjectStorageFailure.hpp"
#include "object-storage/webdav/WebDAVDestination.hpp"
#include "object-storage/webdav/WebDAVListParser.hpp"

#include "object-storage/tests/TestValues.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tandrel::webDAVValuesTests {
namespace {

using testing::bytes;
using testing::path;
using testing::write;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Passing namespaces replaces the default declaration instead of adding to it, while the root
// element keeps its D: prefix. A case that lists only ns0 and lp2 therefore leaves D: unbound, and
// its members must still be read.
std::string multistatus(const std::string& inside,
                        const std::string& namespaces = "xmlns:D=\"DAV:\"") {
    return "<?xml version=\"1.0\"?><D:multistatus " + namespaces + ">" + inside +
           "</D:multistatus>";
}

// The href goes in raw, so a case writes its own character references and percent escapes. The tag
// sets the prefix of the href element alone; the response around it stays D:response.
std::string response(const std::string& href, const std::string& tag = "D:href") {
    return "<D:response><" + tag + ">" + href + "</" + tag + "></D:response>";
}

// The folder is asked for as "/dav/data" without a closing slash, though servers may write it with
// one. The names are compared as a whole vector, so order counts: they come back sorted and
// without duplicates, not in the order of the answer.
TEST(WebDAVListParser, NamesTheMembersDirectlyInsideTheFolder) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> names;
    };
    const WebAddress root = *WebAddress::parse("https://dav.example.com/dav/");
    // Two cases pin the order of decoding. "a&amp;%26b" becomes "a&%26b" by its character
    // reference and then "a&&b" by its escape. "%26amp%3B" holds no character reference, so its
    // escapes give "&amp;" and that stays; decoding in the other order would turn it into a bare
    // "&".
    const Case cases[] = {
        {"the folder itself, files and folders, deeper members",
         multistatus(response("/dav/data/") + response("/dav/data/ab/") + response("/dav/data/cd") +
                     response("/dav/data/ab/ef")),
         {"ab", "cd"}},
        {"escapes decoded",
         multistatus(response("/dav/data/a%20b") + response("/dav/data/%C3%A9")),
         {"a b", "\u00e9"}},
        {"D: and d: name one member once",
         multistatus(response("/dav/data/a") + response("/dav/data/a/", "d:href") +
                     response("/dav/data/b", "href")),
         {"a", "b"}},
        {"a prefix not bound to DAV: is not read",
         multistatus(response("/dav/data/a", "lp1:href"), "xmlns:D=\"DAV:\" xmlns:lp1=\"urn:x\""),
         {}},
        {"any prefix bound to DAV: is read",
         multistatus(response("/dav/data/a", "ns0:href") + response("/dav/data/b", "lp2:href"),
                     "xmlns:ns0=\"DAV:\" xmlns:lp2='DAV:'"),
         {"a", "b"}},
        {"white space around an href", multistatus(response(" /dav/data/a ")), {}},
        {"a full URL on the root's host, scheme and port",
         multistatus(response("https://dav.example.com/dav/data/") +
                     response("https://DAV.example.com:443/dav/data/a%20b") +
                     response("https://dav.example.com/dav/data/c/")),
         {"a b", "c"}},
        {"a full URL elsewhere",
         multistatus(response("https://other.example.com/dav/data/a") +
                     response("http://dav.example.com/dav/data/b") +
                     response("https://dav.example.com:8443/dav/data/c")),
         {}},
        {"folders that only begin with the folder's name are not in it",
         multistatus(response("/dav/database") + response("/dav/data-old/") +
                     response("/dav/data-old/x") + response("/dav/data/a")),
         {"a"}},
        {"character references decoded before escapes, as nginx, rclone and Go write them",
         multistatus(response("/dav/data/r&amp;d") + response("/dav/data/it&#39;s") +
                     response("/dav/data/&#x22;q&#34;") + response("/dav/data/a&amp;%26b") +
                     response("/dav/data/%26amp%3B")),
         {"\"q\"", "&amp;", "a&&b", "it's", "r&d"}},
        {"an element cut short",
         multistatus(response("/dav/data/a") + "<D:href>/dav/data/b"),
         {"a"}},
    };
    // EXPECT_EQ lets the later cases run after a failure, and the case's name in the message tells
    // which one failed.
    for (const Case& item : cases)
        EXPECT_EQ(WebDAVListParser::parse(bytes(item.body), "/dav/data", root), item.names)
            << item.name;
}

// A server that writes "#" and "?" unescaped in its hrefs once listed every folder of
// such a name as empty: the first backup said it succeeded and no later opening found
// its files. An href names a member, so they are part of its path.
// The tag a depth-0 answer states goes into an If-Match header as the server wrote it:
// one tag, under any prefix bound to "DAV:", its escaped quotes decoded; none where two
// differ, none is stated, or it holds what could end the header.
TEST(WebDAVListParser, TakesTheOneTagAnAnswerStates) {
    const auto tagOf = [](const std::string& body) {
        return WebDAVListParser::storedTag(bytes(body));
    };
    // The quotes belong to the tag and stay in the result.
    EXPECT_EQ(tagOf(multistatus("<D:getetag>\"1429700802\"</D:getetag>")), "\"1429700802\"");
    EXPECT_EQ(tagOf(multistatus("<lp1:getetag>&quot;5-a&quot;</lp1:getetag>",
                                "xmlns:D=\"DAV:\" xmlns:lp1=\"DAV:\"")),
              "\"5-a\"");
    // White space around the tag is dropped, including the line break, while the W/ of a weak tag
    // is kept.
    EXPECT_EQ(tagOf(multistatus("<D:getetag> W/\"x\"\n</D:getetag>")), "W/\"x\"");
    EXPECT_EQ(tagOf(multistatus("<D:getetag>\"a\"</D:getetag><D:getetag>\"b\"</D:getetag>")),
              std::nullopt);
    // The two references decode to a carriage return and a line feed, which in a header would
    // begin a second one, so the check has to look at the decoded text.
    EXPECT_EQ(tagOf(multistatus("<D:getetag>\"a&#13;&#10;X-Evil: 1\"</D:getetag>")), std::nullopt);
    EXPECT_EQ(tagOf(multistatus("<D:getcontentlength>5</D:getcontentlength>")), std::nullopt);
    // Without a multistatus around it nothing binds D: to "DAV:". The result is no tag, where
    // parse throws for an answer that has no multistatus.
    EXPECT_EQ(tagOf("<D:getetag>\"a\"</D:getetag>"), std::nullopt);
}

TEST(WebDAVListParser, TakesAnUnescapedHashOrQuestionMarkAsPartOfThePath) {
    const WebAddress root = *WebAddress::parse("https://dav.example.com/dav/");
    // Of the six hrefs the first is the folder itself. "e?f/" loses only its closing slash and
    // "g#" keeps its last character. In the fifth the "#" stands right after the host, so the URL
    // is not one on the root's host. In the last, %23 decodes to a second "#", which makes the
    // folder "a#b#", a different one.
    const std::string body =
        multistatus(response("https://dav.example.com/dav/a#b/") +
                    response("https://dav.example.com/dav/a#b/c#d") +
                    response("https://dav.example.com/dav/a#b/e?f/") + response("/dav/a#b/g#") +
                    response("https://dav.example.com#/dav/a#b/h") + response("/dav/a#b%23/i"));
    EXPECT_THAT(WebDAVListParser::parse(bytes(body), "/dav/a#b", root),
                ElementsAre("c#d", "e?f", "g#"));
}

TEST(WebDAVListParser, RepairsTextAndRefusesAnAnswerThatIsNotAMultistatus) {
    // Bytes that can't occur in UTF-8 stand before and after the document; they must not cost the
    // member between them.
    const std::string notUTF8 = "\xff" + multistatus(response("/dav/data/a")) + "\xfe";
    EXPECT_THAT(WebDAVListParser::parse(bytes(notUTF8), "/dav/data"), ElementsAre("a"));
    // A multistatus with no responses is a valid answer for an empty folder. It has to stay
    // distinct from the page further down, which throws, or an unrelated page would pass for a
    // folder without files.
    EXPECT_THAT(WebDAVListParser::parse(bytes(multistatus("")), "/dav/data"), IsEmpty());
    EXPECT_THAT(
        WebDAVListParser::parse(bytes(multistatus(response("https://h/dav/data/a"))), "/dav/data"),
        IsEmpty())
        << "without a root no full URL is taken";
    try {
        WebDAVListParser::parse(bytes("<html><D:href>/dav/data/a</D:href></html>"), "/dav/data");
        FAIL() << "an answer without a multistatus was read";
    } catch (const ObjectStorageFailure& failure) {
        // The href in that page is well formed and below the folder, so the missing multistatus
        // alone causes the refusal. Comparing the whole failure pins its wording as well as its
        // kind.
        EXPECT_EQ(failure, ObjectStorageFailure::malformedResponse(
                               "a folder listing in a form Tandrel does not know"));
    }
}

// A listing's lengths let a reader pass over a file too large for its kind without
// asking each file's size: each is taken only from the one response that names it.
TEST(WebDAVListParser, GivesEachNameTheLengthItsOwnResponseStates) {
    // Builds one response with the href outside the propstat and the length inside its prop, as
    // servers nest them. Only the opening tag can be changed; the closing one is always
    // D:response, even after the responsedescription of the last case.
    const auto sized = [](const std::string& href, const std::string& length,
                          const std::string& open = "<D:response>") {
        return open + "<D:href>" + href + "</D:href><D:propstat><D:prop>" + length +
               "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
    };
    const auto length = [](const std::string& value,
                           const std::string& tag = "D:getcontentlength") {
        return "<" + tag + ">" + value + "</" + tag + ">";
    };
    using Sized = WebDAVListParser::SizedName;
    struct Case {
        const char* name;
        std::string body;
        std::vector<Sized> listed;
    };
    // In every case a name stays listed when its length can't be told; only the number is left
    // out. " 8388608\n" is trimmed and read, while "-1" and "x" give no length. The 9 stated for b
    // is ignored because lp2 is bound to "urn:x" there. For c, lengths 3 and 4 in one response
    // leave no way to choose.
    const Case cases[] = {
        {"files with their lengths, folders without",
         multistatus(sized("/dav/data/", "") + sized("/dav/data/a", length("5")) +
                     sized("/dav/data/b/", "<D:resourcetype><D:collection/></D:resourcetype>") +
                     sized("/dav/data/c", length(" 8388608\n"))),
         {{"a", 5}, {"b", std::nullopt}, {"c", 8388608}}},
        {"a response that declares its own prefixes, as Apache writes it",
         multistatus(sized("/dav/data/a", length("7", "lp1:getcontentlength"),
                           "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"urn:x\">") +
                     sized("/dav/data/b", length("9", "lp2:getcontentlength"),
                           "<D:response xmlns:lp2=\"urn:x\">")),
         {{"a", 7}, {"b", std::nullopt}}},
        {"two responses that name one file agree, or say nothing",
         multistatus(sized("/dav/data/a", length("1")) + sized("/dav/data/a", length("1")) +
                     sized("/dav/data/b", length("1")) + sized("/dav/data/b", length("2")) +
                     sized("/dav/data/c", length("1")) + sized("/dav/data/c/", "")),
         {{"a", 1}, {"b", std::nullopt}, {"c", std::nullopt}}},
        {"a response naming two files, or one length twice over, says nothing",
         multistatus("<D:response><D:href>/dav/data/a</D:href><D:href>/dav/data/b</D:href>" +
                     length("3") + "</D:response>" +
                     sized("/dav/data/c", length("3") + length("4")) +
                     sized("/dav/data/d", length("-1")) + sized("/dav/data/e", length("x"))),
         {{"a", std::nullopt},
          {"b", std::nullopt},
          {"c", std::nullopt},
          {"d", std::nullopt},
          {"e", std::nullopt}}},
        {"a description is no response, and one cut short states nothing",
         multistatus(sized("/dav/data/a", length("2"), "<D:responsedescription>") +
                     "<D:response><D:href>/dav/data/b</D:href>" + length("6")),
         {{"a", std::nullopt}, {"b", std::nullopt}}},
    };
    // No root is passed, which is enough because these hrefs are all plain paths.
    for (const Case& item : cases)
        EXPECT_EQ(WebDAVListParser::parseSized(bytes(item.body), "/dav/data"), item.listed)
            << item.name;
}

// rclone lists an entry's properties in another order at every answer: a mark of the
// whole answer changed at every look, so an entry watched there never stood unchanged.
TEST(WebDAVListParser, MarksAnEntryByItsTagTimesAndLengthInAnyOrder) {
    // The wrapping is the same for each answer, so two marks can differ only through the
    // properties passed in.
    const auto answer = [](const std::string& properties) {
        return bytes(
            "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/f</D:href>"
            "<D:propstat><D:prop>" +
            properties + "</D:prop></D:propstat></D:response></D:multistatus>");
    };
    const std::string tag = "<D:getetag>\"18f2\"</D:getetag>";
    const std::string times =
        "<D:getlastmodified>Fri, 18 Dec 2026 11:33:56 GMT</D:getlastmodified>";
    const std::string length = "<D:getcontentlength>6</D:getcontentlength>";
    const std::string mark = WebDAVListParser::storedMark(answer(tag + times + length));
    // Here the order is reversed and a displayname is added. The mark must stay equal, so a
    // property outside the tag, times and length has no part in it.
    EXPECT_EQ(WebDAVListParser::storedMark(
                  answer(length + "<D:displayname>f</D:displayname>" + times + tag)),
              mark);
    // One changed digit in the tag is enough, with the time and length as before.
    EXPECT_NE(
        WebDAVListParser::storedMark(answer("<D:getetag>\"18f3\"</D:getetag>" + times + length)),
        mark);
    // The tag and length are unchanged and the time is one second later, so the time has to count
    // on its own even where a tag is stated.
    EXPECT_NE(
        WebDAVListParser::storedMark(answer(
            tag + "<D:getlastmodified>Fri, 18 Dec 2026 11:33:57 GMT</D:getlastmodified>" + length)),
        mark);
    // Stating none of them, the whole answer is its mark.
    const std::vector<std::uint8_t> bare = answer("<D:displayname>f</D:displayname>");
    // With nothing to pick out, the mark is the answer's bytes unchanged, so here even a
    // displayname or the order of properties would alter it.
    EXPECT_EQ(WebDAVListParser::storedMark(bare), std::string(bare.begin(), bare.end()));
}

// The account key leaves out the scheme, the port and the closing slash, and the label takes the
// last folder of the path. Both decode escapes, so "My%20Files" reads "My Files".
TEST(WebDAVConfiguration, NamesTheLoginAndTheLocation) {
    const WebDAVDestination::Configuration withSlash{"https://dav.example.com:8443/dav/backup/"};
    EXPECT_EQ(withSlash.accountKey(), "webdav:dav.example.com/dav/backup");
    EXPECT_EQ(withSlash.label(), "backup at dav.example.com");
    const WebDAVDestination::Configuration otherPort{"https://dav.example.com/dav/backup"};
    // Port 8443 with a slash and the default port without one give the same key, so anything kept
    // under that key is shared by both addresses.
    EXPECT_EQ(otherPort.accountKey(), withSlash.accountKey());
    EXPECT_EQ(WebDAVDestination::Configuration{"https://h.example/My%20Files/"}.label(),
              "My Files at h.example");
    EXPECT_EQ(WebDAVDestination::Configuration{"https://h.example/My%20Files/"}.accountKey(),
              "webdav:h.example/My Files");

    const JSONEncoding encoding(DateCodingStrategy::secondsSinceReferenceDate);
    const JSON json = withSlash.encode(encoding);
    // The root is stored exactly as typed, port and slash included, unlike in the key. It is the
    // sole member, so no user name or password is written with the location.
    EXPECT_EQ(json, JSON({{"root", "https://dav.example.com:8443/dav/backup/"}}));
    EXPECT_EQ(WebDAVDestination::Configuration::decode(
                  JSONDecoding(json, DateCodingStrategy::secondsSinceReferenceDate)),
              withSlash);
}

}  // namespace
}  // namespace tandrel::webDAVValuesTests
