#include "core/model/Exclusions.hpp"
#include "core/util/JSONCoding.hpp"

#include "core/tests/AllocationCounter.hpp"
#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tandrel::exclusionsTests {
namespace {

using Reason = Exclusions::Reason;
using Path = std::vector<std::string>;

Exclusions builtIn(Exclusions::Chosen chosen = {}, std::set<std::string> systemFolders = {}) {
    return Exclusions(Exclusions::defaultNames(), Exclusions::defaultAnchoredPaths(),
                      std::move(chosen), std::move(systemFolders));
}

const std::string home = "/Users/ann";

TEST(Exclusions, NamesAndPatterns) {
    const Exclusions rules = builtIn({{}, {"*.MOV", "clip*", "*.tmp"}, std::nullopt});
    struct Case {
        Path components;
        std::optional<Reason> reason;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},  // the root itself, whatever the rules
        {{"Projects", ".Trashes"}, Reason::knownCache(".Trashes")},
        {{".trashes"}, std::nullopt},  // built-in names keep their case
        {{"node_modules"}, Reason::knownCache("node_modules")},
        {{"Videos", "clip.mov"},
         Reason::chosen("*.MOV")},  // patterns ignore case; the first one is named
        {{"clip.tmp"}, Reason::chosen("clip*")},
        {{"node_modules.tmp"}, Reason::chosen("*.tmp")},
        {{"clip.mov", "inside.txt"}, std::nullopt},  // only the entry's own name counts
        {{"registry"}, std::nullopt},
        {{".cargo", "registry"}, std::nullopt},
        {{"bad\xFF.tmp"}, Reason::chosen("*.tmp")},
        {{"\xC3\xA9t\xC3\xA9\xFF"}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rules.excludes(c.components, "/Users/ann/Documents", home), c.reason)
            << (c.components.empty() ? "(root)" : c.components.back());
    }
    // Copies share the prepared rules and outlive the value they came from.
    const Exclusions copy = [] {
        const Exclusions original = builtIn({{"/x"}, {"*.tmp"}, std::nullopt});
        return Exclusions(original);
    }();
    EXPECT_EQ(copy.excludes(Path{"a.TMP"}, "/", home), Reason::chosen("*.tmp"));
    EXPECT_EQ(copy.excludes(Path{"x", "y"}, "/", home), Reason::chosen("x"));
    Exclusions moved = builtIn();
    const Exclusions taker = std::move(moved);
    EXPECT_EQ(taker.excludes(Path{".Trashes"}, "/", home), Reason::knownCache(".Trashes"));
    const Exclusions namesAndPattern({".Trashes"}, {}, {{}, {"*"}, std::nullopt}, {});
    EXPECT_EQ(namesAndPattern.excludes(Path{".Trashes"}, "/", home),
              Reason::knownCache(".Trashes"));
}

TEST(Exclusions, HomePlacesDependOnTheRoot) {
    const Exclusions rules = builtIn();
    struct Case {
        std::string root;
        Path components;
        std::optional<Reason> reason;
    };
    const std::vector<Case> cases = {
        {"/Users/ann", {"Library", "Caches"}, Reason::knownCache("Library/Caches")},
        {"/Users/ann/", {"Library", "Caches", "app", "blob"}, Reason::knownCache("Library/Caches")},
        {"/Users/ann", {"Library", "CachesOld"}, std::nullopt},
        {"/Users/ann", {"Library"}, std::nullopt},
        // A root inside an anchored place means the user chose it: its contents stay.
        {"/Users/ann/Library/Caches", {"app", "blob"}, std::nullopt},
        {"/Users/ann/Library/Caches/app", {"blob"}, std::nullopt},
        {"/Users/ann/Library", {"Caches", "blob"}, Reason::knownCache("Library/Caches")},
        // Phone backups: left out of a home backup, kept when backed up on purpose.
        {"/Users/ann",
         {"Library", "Application Support", "MobileSync", "Backup"},
         Reason::knownCache("Library/Application Support/MobileSync")},
        {"/Users/ann/Library/Application Support/MobileSync/Backup",
         {"device", "Manifest.db"},
         std::nullopt},
        // A whole-machine backup: the root has no place in the home folder.
        {"/System/Volumes/Data",
         {"Users", "ann", "Library", "Caches", "f"},
         Reason::knownCache("Library/Caches")},
        {"/", {"Users", "ann", "Library", "Caches"}, Reason::knownCache("Library/Caches")},
        {"/", {"Users", "bob", "Library", "Caches"}, std::nullopt},
        {"/", {"Users", "ann"}, std::nullopt},  // the home folder itself has no place
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rules.excludes(c.components, c.root, home), c.reason)
            << c.root << " " << c.components.back();
    }
    EXPECT_EQ(
        rules.excludes(Path{"Library", "Caches"}, "/Users/ann", "/System/Volumes/Data/Users/ann"),
        Reason::knownCache("Library/Caches"));
}

TEST(Exclusions, FoldersWithAndWithoutTheDataVolume) {
    const Exclusions rules =
        builtIn({{"/System/Volumes/Data/Users/ann/Movies", "/Users/ann/Music/"}, {}, std::nullopt},
                {"/System/Volumes/Data/private/var/vm"});
    struct Case {
        std::string root;
        Path components;
        std::optional<Reason> reason;
    };
    const std::vector<Case> cases = {
        {"/Users/ann", {"Movies"}, Reason::chosen("Movies")},
        {"/Users/ann", {"Movies", "a.mp4"}, Reason::chosen("Movies")},
        {"/System/Volumes/Data", {"Users", "ann", "Movies", "a.mp4"}, Reason::chosen("Movies")},
        {"/System/Volumes/Data/Users/ann/Movies", {"a.mp4"}, Reason::chosen("Movies")},
        {"/System/Volumes", {"Data", "Users", "ann", "Movies"}, Reason::chosen("Movies")},
        {"/Users/ann", {"Movies2", "a.mp4"}, std::nullopt},
        {"/Users/an", {"n", "Movies"}, std::nullopt},
        {"/Users/ann",
         {"Music", "x"},
         std::nullopt},  // a folder stored with a trailing "/" matches only itself
        {"/System/Volumes/Data", {"private", "var", "vm", "swapfile0"}, Reason::knownCache("vm")},
        {"/", {"private", "var", "vm"}, Reason::knownCache("vm")},
        {"/", {"private", "var", "vmx"}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rules.excludes(c.components, c.root, home), c.reason)
            << c.root << " " << c.components.back();
    }
    const Exclusions everything = builtIn({{"/"}, {}, std::nullopt});
    EXPECT_EQ(everything.excludes(Path{"etc"}, "/", home), Reason::chosen("/"));
    const Exclusions volume = builtIn({}, {"/System/Volumes/Data"});
    EXPECT_EQ(volume.excludes(Path{"x"}, "/home", home), Reason::knownCache("Data"));
}

TEST(Exclusions, SizeLimitIsStrict) {
    EXPECT_EQ(builtIn().excludes("big.iso", 1'000'000'000'000), std::nullopt);
    const Exclusions rules = builtIn({{}, {}, 1000});
    EXPECT_EQ(rules.excludes("a.bin", 1000), std::nullopt);
    EXPECT_EQ(rules.excludes("a.bin", 1001), Reason::tooLarge("a.bin", 1000));
}

TEST(Exclusions, PathsInTheHomeFolder) {
    EXPECT_EQ(Exclusions::absolute("", "/"), "");
    EXPECT_EQ(Exclusions::absolute("a/b", "/"), "/a/b");
    EXPECT_EQ(Exclusions::absolute("a", "/Users/ann/"), "/Users/ann/a");
    EXPECT_EQ(Exclusions::absolute("", "/System/Volumes/Data"), "/");
    EXPECT_EQ(Exclusions::absolute("Users/x", "/System/Volumes/Data"), "/Users/x");
    EXPECT_EQ(Exclusions::absolute("x", "/System/Volumes/DataX"), "/System/Volumes/DataX/x");

    EXPECT_EQ(Exclusions::placeInHomeFolder("Library/Caches/x", "/Users/ann", home),
              "Library/Caches/x");
    EXPECT_EQ(Exclusions::placeInHomeFolder("", "/Users/ann", home), std::nullopt);
    EXPECT_EQ(Exclusions::placeInHomeFolder("x", "/Users/anna", home), std::nullopt);
    EXPECT_EQ(Exclusions::placeInHomeFolder("Users/ann/x", "/System/Volumes/Data", home), "x");
}

TEST(Exclusions, DescribedRulesAreSortedLines) {
    const std::vector<std::string> builtInLines = builtIn().describedRules();
    EXPECT_TRUE(std::is_sorted(builtInLines.begin(), builtInLines.end()));
    EXPECT_EQ(builtInLines.size(), 19u);
    EXPECT_EQ(builtInLines.front(), "home:Library/Application Support/MobileSync");
    EXPECT_EQ(builtInLines.back(), "name:node_modules");
    EXPECT_EQ(std::count(builtInLines.begin(), builtInLines.end(), "name:.cargo/registry"), 1);

    const Exclusions rules({"b"}, {"Library/Caches"}, {{"/x/Movies"}, {"*.tmp", "*.mov"}, 5},
                           {"/var/vm"});
    EXPECT_EQ(
        rules.describedRules(),
        (std::vector<std::string>{"folder:/x/Movies", "home:Library/Caches", "largerThan:5",
                                  "name:b", "pattern:*.mov", "pattern:*.tmp", "system:/var/vm"}));
}

TEST(Exclusions, JSONRoundTripAndRequiredKeys) {
    const JSONEncoder encoder(DateCodingStrategy::secondsSinceReferenceDate, false);
    const JSONDecoder decoder(DateCodingStrategy::secondsSinceReferenceDate);
    const Exclusions rules = builtIn({{"/x/Movies"}, {"*.tmp", "*.mov", "*.a"}, 42}, {"/var/vm"});
    const Exclusions back = decoder.decode<Exclusions>(encoder.encode(rules));
    EXPECT_EQ(back, rules);
    EXPECT_EQ(back.excludes(Path{"z.mov"}, "/", home), Reason::chosen("*.mov"));

    EXPECT_EQ(encoder.encode(Exclusions::Chosen{}), R"({"folders":[],"patterns":[]})");
    EXPECT_EQ(decoder.decode<Exclusions::Chosen>(R"({"folders":["/a"],"patterns":["b","a"]})"),
              (Exclusions::Chosen{{"/a"}, {"b", "a"}, std::nullopt}));
    EXPECT_EQ(decoder.decode<Exclusions::Chosen>(R"({"folders":[],"patterns":[],"largerThan":7})")
                  .largerThan,
              7);
    EXPECT_THROW(decoder.decode<Exclusions::Chosen>(R"({"folders":[]})"), DecodingError);
    EXPECT_THROW(
        decoder.decode<Exclusions>(R"({"names":[],"anchoredPaths":[],"systemFolders":[]})"),
        DecodingError);
    EXPECT_TRUE(Exclusions::Chosen{}.isEmpty());
    EXPECT_FALSE((Exclusions::Chosen{{}, {}, 0}).isEmpty());
}

TEST(Exclusions, AskingAboutAKeptEntryAllocatesNothing) {
    const Exclusions rules =
        builtIn({{"/Users/ann/Movies", "/Volumes/Backup"}, {"*.tmp", "*~", "IMG_????.JPG"}, 10},
                {"/System/Volumes/Data/private/var/vm"});
    const Path kept = {"Users", "ann", "Documents", "Reports", "2026", "quarterly summary.pages"};
    const Path cache = {"Users", "ann", "Library", "Caches", "x"};
    const std::size_t before = testing::allocationsSoFar();
    std::size_t left = 0;
    for (int i = 0; i < 100; ++i) {
        left += rules.excludes(kept, "/System/Volumes/Data", home).has_value();
        left += rules.excludes(cache, "/System/Volumes/Data", home)
                    .has_value();  // "Library/Caches" fits inline
    }
    EXPECT_EQ(testing::allocationsSoFar() - before, 0u);
    EXPECT_EQ(left, 100u);
    const auto counted = std::make_unique<std::string>(100, 'x');  // the counter does count
    EXPECT_GE(testing::allocationsSoFar() - before, 2u);
}

TEST(Exclusions, ReasonSentences) {
    const text::ScopedLocale locale("en_US");
    EXPECT_EQ(Reason::knownCache("node_modules").sentence(),
              "node_modules was left out. It is a cache and is rebuilt automatically.");
    EXPECT_EQ(Reason::chosen("*.mov").sentence(),
              "*.mov was left out because you asked for it to be.");
    EXPECT_EQ(Reason::tooLarge("movie.mkv", 2'000'000'000).sentence(),
              "movie.mkv was left out because it is bigger than 2 GB, which is the limit you set.");
    EXPECT_EQ(Reason::tooLarge("a", 0).sentence(),
              "a was left out because it is bigger than nothing, which is the limit you set.");
    EXPECT_EQ(Reason::chosen("bad\xFF name").sentence(),
              "bad\xFF name was left out because you asked for it to be.");
    EXPECT_EQ(Reason::tooLarge("a", -5).sentence(),
              "a was left out because it is bigger than nothing, which is the limit you set.");
}

TEST(Exclusions, LeftOutSummary) {
    const text::ScopedLocale locale("en_US");
    const std::vector<std::string> sentences = {
        "a.tmp was left out because you asked for it to be.", "other"};
    EXPECT_EQ(Exclusions::leftOutSentence(sentences, 0), std::nullopt);
    EXPECT_EQ(Exclusions::leftOutSentence({}, 3), std::nullopt);
    EXPECT_EQ(Exclusions::leftOutSentence(sentences, 1), sentences[0]);
    EXPECT_EQ(Exclusions::leftOutSentence(sentences, 2),
              "a.tmp was left out because you asked for it to be. 1 other file was left out by "
              "your rules too.");
    EXPECT_EQ(Exclusions::leftOutSentence(sentences, 1001),
              "a.tmp was left out because you asked for it to be. 1,000 other files were left out "
              "by your rules "
              "too.");
    const text::ScopedLocale german("de_DE");  // no German table here: English words, German digits
    EXPECT_EQ(Exclusions::leftOutSentence(sentences, 1001),
              "a.tmp was left out because you asked for it to be. 1.000 other files were left out "
              "by your rules "
              "too.");
}

TEST(LeftOutPatternRules, Refusals) {
    const std::string slash =
        "A pattern matches a file's name, so it cannot contain a slash. To leave out a whole "
        "folder, use Leave Out a "
        "Folder.";
    const std::string empty = "Type something to leave out, like *.mov";
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {" * ", "* matches every file, which would leave you with a backup of nothing."},
        {"\t*.*", "*.* matches every file, which would leave you with a backup of nothing."},
        {"a/b", slash},
        {"/", slash},
        {"", empty},
        {" \t ", empty},
        {"**", std::nullopt},
        {"?*", std::nullopt},
        {"*.mov", std::nullopt},
        {"\n", std::nullopt},  // only blanks and tabs are trimmed
    };
    for (const auto& [pattern, refusal] : cases)
        EXPECT_EQ(LeftOutPatternRules::refusal(pattern), refusal) << pattern;
}

TEST(Exclusions, NameMatchingNeverThrows) {
    EXPECT_TRUE(Exclusions::name("clip.mov", "*.MOV"));
    EXPECT_TRUE(Exclusions::name(".DS_Store", "*"));
    for (const std::string pattern : {"[", "[!", "\\"}) {
        EXPECT_FALSE(Exclusions::name(pattern, pattern));
        EXPECT_FALSE(Exclusions::name("a", pattern));
    }
    const Exclusions rules = builtIn({{}, {"[", "\\", "*.log"}, std::nullopt});
    EXPECT_EQ(rules.excludes(Path{"["}, "/", home), std::nullopt);
    EXPECT_EQ(rules.excludes(Path{"x.LOG"}, "/", home), Reason::chosen("*.log"));
}

}  // namespace
}  // namespace tandrel::exclusionsTests
