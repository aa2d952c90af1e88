/*
 * Checks the rules that decide what stays out of a backup. A question gives an entry's path
 * components below the backup root, the root itself and the home folder; the answer is empty for a
 * kept entry, or a reason naming the rule that matched. Names and patterns look at the entry's own
 * name, built-in places are anchored in the home folder, and chosen or system folders are compared
 * as absolute paths. Size is asked about separately, by name and byte count. Further tests hold
 * the rules to their JSON form, their sorted description and the sentences shown to the user.
 */
#include "core/model/Exclusions.hpp"
#include "core/util/JSONCoding.hpp"

#include "core/tests/AllocationCounter.hpp"
#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

#include <set>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace tandrel::exclusionsTests {
namespace {

using Reason = Exclusions::Reason;
using Path = std::vector<std::string>;

// Joins the default names and places with whatever a test adds. With no arguments only the
// built-in rules apply, so a reason seen in such a test cannot come from a user's choice. Both
// parameters are taken by value and moved on, which lets callers pass braced lists.
Exclusions builtIn(Exclusions::Chosen chosen = {}, std::set<std::string> systemFolders = {}) {
    return Exclusions(Exclusions::defaultNames(), Exclusions::defaultAnchoredPaths(),
                      std::move(chosen), std::move(systemFolders));
}

// Written without a trailing slash, as the home argument of the questions below. Roots with a
// trailing slash are tried separately.
const std::string home = "/home/ann";
// The built-in trash name carries the numeric id of the user running the tests, so it has to be
// computed here. A fixed number would pass for one account and fail for another.
const std::string trash = ".Trash-" + std::to_string(::getuid());

TEST(Exclusions, NamesAndPatterns) {
    // The order of the patterns matters. "clip.mov" fits both "*.MOV" and "clip*", and "clip.tmp"
    // fits both "clip*" and "*.tmp"; in both cases the earlier pattern is the one reported,
    // spelled as the user typed it.
    const Exclusions rules = builtIn({{}, {"*.MOV", "clip*", "*.tmp"}, std::nullopt});
    struct Case {
        Path components;
        std::optional<Reason> reason;
    };
    // "node_modules.tmp" shows that a built-in name must equal the whole entry name: it is left
    // out by the pattern, not by "node_modules". The names holding the byte FF are not valid
    // UTF-8, and they must still be compared without failing, since Linux file names may hold such
    // bytes.
    const std::vector<Case> cases = {
        {{}, std::nullopt},  // the root itself, whatever the rules
        {{"Projects", "node_modules"}, Reason::knownCache("node_modules")},
        {{"NODE_MODULES"}, std::nullopt},  // built-in names keep their case
        {{"Videos", "clip.mov"},
         Reason::chosen("*.MOV")},  // patterns ignore case; the first one is named
        {{"clip.tmp"}, Reason::chosen("clip*")},
        {{"node_modules.tmp"}, Reason::chosen("*.tmp")},
        {{"clip.mov", "inside.txt"}, std::nullopt},  // only the entry's own name counts
        {{"bad\xFF.tmp"}, Reason::chosen("*.tmp")},
        {{"\xC3\xA9t\xC3\xA9\xFF"}, std::nullopt},
    };
    // The root is a folder inside the home folder, so the names are found wherever the backup
    // starts.
    for (const Case& c : cases) {
        // The root case has no components, and calling back() on an empty vector is undefined, so
        // the failure message needs its own text for it.
        EXPECT_EQ(rules.excludes(c.components, "/home/ann/Documents", home), c.reason)
            << (c.components.empty() ? "(root)" : c.components.back());
    }
    // Copies share the prepared rules and outlive the value they came from.
    const Exclusions copy = [] {
        // This value is destroyed when the lambda returns. If the copy merely pointed into it, the
        // two questions below would read freed memory.
        const Exclusions original = builtIn({{"/x"}, {"*.tmp"}, std::nullopt});
        return Exclusions(original);
    }();
    // Asks the copy about a pattern, with the case changed to show that the prepared form still
    // ignores case.
    EXPECT_EQ(copy.excludes(Path{"a.TMP"}, "/", home), Reason::chosen("*.tmp"));
    // Below the root "/" the components x and y make "/x/y", which lies inside the chosen folder
    // "/x". The reason carries the folder's last component, "x", and not its full path.
    EXPECT_EQ(copy.excludes(Path{"x", "y"}, "/", home), Reason::chosen("x"));
    Exclusions moved = builtIn();
    // Only the new owner is questioned after the move; the moved-from value is not used again.
    const Exclusions taker = std::move(moved);
    EXPECT_EQ(taker.excludes(Path{"node_modules"}, "/", home), Reason::knownCache("node_modules"));
    // ".npm" is matched here by a built-in name and also by the pattern "*". The built-in name
    // wins, so the user is told it is a cache and not that they asked for it.
    const Exclusions namesAndPattern({".npm"}, {}, {{}, {"*"}, std::nullopt}, {});
    EXPECT_EQ(namesAndPattern.excludes(Path{".npm"}, "/", home), Reason::knownCache(".npm"));
}

// The built-in rules over a backup of a Linux home folder, and of a disk beside it:
// its caches, trash and the tools' downloads go, and the settings beside them stay.
TEST(Exclusions, BuiltInRulesLeaveOutOnlyWhatIsRebuilt) {
    const Exclusions rules = builtIn();
    struct Case {
        Path components;
        std::optional<Reason> reason;
    };
    const std::vector<Case> cases = {
        {{".cache", "mozilla", "cache2", "entries"}, Reason::knownCache(".cache")},
        {{".cache", "thumbnails", "large", "a.png"}, Reason::knownCache(".cache")},
        {{".thumbnails", "normal", "a.png"}, Reason::knownCache(".thumbnails")},
        {{".local", "share", "Trash", "files", "old.odt"},
         Reason::knownCache(".local/share/Trash")},
        {{".var", "app", "org.gimp.GIMP", "cache", "fontconfig"},
         Reason::knownCache(".var/app/*/cache")},
        {{".cargo", "registry", "src"}, Reason::knownCache(".cargo/registry")},
        {{".cargo", "git", "checkouts"}, Reason::knownCache(".cargo/git")},
        {{".gradle", "caches", "modules-2"}, Reason::knownCache(".gradle/caches")},
        {{".gradle", "wrapper", "dists", "gradle-8.5-bin"},
         Reason::knownCache(".gradle/wrapper/dists")},
        {{".m2", "repository", "org"}, Reason::knownCache(".m2/repository")},
        {{"go", "pkg", "mod", "cache"}, Reason::knownCache("go/pkg/mod")},
        {{"Code", "site", "node_modules"}, Reason::knownCache("node_modules")},
        {{"Code", "tool", "__pycache__"}, Reason::knownCache("__pycache__")},
        {{"Code", "tool", ".pytest_cache"}, Reason::knownCache(".pytest_cache")},
        {{".npm"}, Reason::knownCache(".npm")},
        {{"Drive", trash}, Reason::knownCache(trash)},
        {{"Drive", ".Trash"}, Reason::knownCache(".Trash")},
        // Kept: settings and credentials beside the caches, the application's own data,
        // the user's code, and names that merely begin like a left-out one.
        {{".cachex"}, std::nullopt},
        {{".config", "app", "settings.ini"}, std::nullopt},
        {{".local", "share", "Trashy"}, std::nullopt},
        {{".local", "share", "keyrings", "login.keyring"}, std::nullopt},
        {{".var", "app", "org.gimp.GIMP", "config", "GIMP"}, std::nullopt},
        {{".var", "app", "cache"}, std::nullopt},  // "*" stands for one name, never none
        {{".var", "app", "org.gimp.GIMP", "cachex"}, std::nullopt},
        {{".cargo", "config.toml"}, std::nullopt},
        {{".cargo", "credentials.toml"}, std::nullopt},
        {{".gradle", "gradle.properties"}, std::nullopt},
        {{".m2", "settings.xml"}, std::nullopt},
        {{"go", "src", "example.com", "tool", "main.go"}, std::nullopt},
        {{"Drive", ".Trash-"}, std::nullopt},
        {{"Drive", ".Trash-1000x"}, std::nullopt},
        {{"Documents", "Library", "Caches", "x"}, std::nullopt},
        {{".Trashes"}, std::nullopt},
        {{"DerivedData"}, std::nullopt},
    };
    for (const Case& c : cases) {
        // No case has an empty path, so back() can be called without the check used in the earlier
        // test.
        EXPECT_EQ(rules.excludes(c.components, home, home), c.reason) << c.components.back();
    }
}

TEST(Exclusions, HomePlacesDependOnTheRoot) {
    const Exclusions rules = builtIn();
    struct Case {
        std::string root;
        Path components;
        std::optional<Reason> reason;
    };
    // Built-in places are found by joining root and components and then taking the part below the
    // home folder. From "/" the entry home/ann/.cache/f becomes "/home/ann/.cache/f", whose place
    // is ".cache/f", so the rule ".cache" applies. For /home/bob and /home/anna there is no such
    // place, and nothing anchored can match. A root of .local/share still reaches Trash, because
    // the place is worked out from the joined path and not from the components alone.
    const std::vector<Case> cases = {
        {"/home/ann", {".cache"}, Reason::knownCache(".cache")},
        {"/home/ann/", {".cache", "app", "blob"}, Reason::knownCache(".cache")},
        {"/home/ann", {".cache-old"}, std::nullopt},
        // A root inside an anchored place means the user chose it: its contents stay.
        {"/home/ann/.cache", {"app", "blob"}, std::nullopt},
        {"/home/ann/.cache/app", {"blob"}, std::nullopt},
        {"/home/ann/.var/app/org.gimp.GIMP/cache", {"fontconfig"}, std::nullopt},
        {"/home/ann/.var/app/org.gimp.GIMP/cache/x", {"y"}, std::nullopt},
        // The suggested folders of the first run hold the trash and the Flatpak caches.
        {"/home/ann/.local/share",
         {"Trash", "files", "a"},
         Reason::knownCache(".local/share/Trash")},
        {"/home/ann/.local/share", {"gnome-shell", "a"}, std::nullopt},
        {"/home/ann/.var/app",
         {"org.gimp.GIMP", "cache", "a"},
         Reason::knownCache(".var/app/*/cache")},
        {"/home/ann/.var", {"app", "org.gimp.GIMP", "data", "a"}, std::nullopt},
        // A whole-machine backup: the root has no place in the home folder.
        {"/", {"home", "ann", ".cache", "f"}, Reason::knownCache(".cache")},
        {"/", {"home", "bob", ".cache"}, std::nullopt},
        {"/", {"home", "ann"}, std::nullopt},  // the home folder itself has no place
        {"/", {"home", "anna", ".cache"}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rules.excludes(c.components, c.root, home), c.reason)
            << c.root << " " << c.components.back();
    }
}

TEST(Exclusions, FoldersMatchWholeComponents) {
    // Chosen folders are given as absolute paths, while "/var/tmp" comes in as a system folder.
    // The two kinds match alike but give different reasons: a chosen folder says the user asked
    // for it, and a system folder is reported as a cache.
    const Exclusions rules =
        builtIn({{"/home/ann/Videos", "/home/ann/Music/"}, {}, std::nullopt}, {"/var/tmp"});
    struct Case {
        std::string root;
        Path components;
        std::optional<Reason> reason;
    };
    // Unlike a built-in place, a chosen folder still applies when it is the root itself, as with
    // the root "/home/ann/Videos". The root "/home/an" with the components n and Videos guards the
    // join: glued together without a separator they would spell "/home/ann/Videos" and match
    // wrongly. "Videos2" and "tmpx" guard the other end, where a plain prefix test would match.
    const std::vector<Case> cases = {
        {"/home/ann", {"Videos"}, Reason::chosen("Videos")},
        {"/home/ann", {"Videos", "a.mp4"}, Reason::chosen("Videos")},
        {"/", {"home", "ann", "Videos", "a.mp4"}, Reason::chosen("Videos")},
        {"/home/ann/Videos", {"a.mp4"}, Reason::chosen("Videos")},
        {"/home", {"ann", "Videos"}, Reason::chosen("Videos")},
        {"/home/ann", {"Videos2", "a.mp4"}, std::nullopt},
        {"/home/an", {"n", "Videos"}, std::nullopt},
        {"/home/ann",
         {"Music", "x"},
         std::nullopt},  // a folder stored with a trailing "/" matches only itself
        {"/", {"var", "tmp", "x"}, Reason::knownCache("tmp")},
        {"/", {"var", "tmpx"}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rules.excludes(c.components, c.root, home), c.reason)
            << c.root << " " << c.components.back();
    }
    // The folder "/" contains every absolute path. It has no last component to show, so the reason
    // names it as "/".
    const Exclusions everything = builtIn({{"/"}, {}, std::nullopt});
    EXPECT_EQ(everything.excludes(Path{"etc"}, "/", home), Reason::chosen("/"));
}

// The matcher others share with the decision: whole components, "*" for one name.
TEST(Exclusions, WithinMatchesWholeComponentsAndAnyOneName) {
    // The star has to consume exactly one non-empty component. "/home//.cache" has an empty one in
    // its position, "/home/.cache" has none, and "/home/ann/.config/.cache" has two, so all three
    // are outside. A path shorter than the place, such as "/home/ann", is outside as well.
    // Relative paths work the same way as absolute ones, which lets the anchored places use the
    // matcher.
    const struct {
        std::string_view path;
        std::string_view place;
        bool within;
    } cases[] = {
        {"/home/ann/.cache", "/home/*/.cache", true},
        {"/home/ann/.cache/fontconfig/x", "/home/*/.cache", true},
        {"/home//.cache", "/home/*/.cache", false},
        {"/home/.cache", "/home/*/.cache", false},
        {"/home/ann", "/home/*/.cache", false},
        {"/home/ann/.cache-old", "/home/*/.cache", false},
        {"/home/ann/.config/.cache", "/home/*/.cache", false},
        {"/var/lib/docker/btrfs/x", "/var/lib/docker/btrfs", true},
        {"/var/lib/docker/btrfsx", "/var/lib/docker/btrfs", false},
        {".local/share/Trash/files", ".local/share/Trash", true},
        {"/etc", "/", true},
    };
    // The message prints both strings, because a bare true or false would not tell which row
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(Exclusions::within(c.path, c.place), c.within) << c.path << " in " << c.place;
}

TEST(Exclusions, SizeLimitIsStrict) {
    // Without a limit, even a file of a trillion bytes is kept.
    EXPECT_EQ(builtIn().excludes("big.iso", 1'000'000'000'000), std::nullopt);
    // A file of exactly 1000 bytes is kept and one of 1001 is left out. The reason records the
    // limit, 1000, and not the file's own size, since the sentence made from it speaks of the
    // limit the user set.
    const Exclusions rules = builtIn({{}, {}, 1000});
    EXPECT_EQ(rules.excludes("a.bin", 1000), std::nullopt);
    EXPECT_EQ(rules.excludes("a.bin", 1001), Reason::tooLarge("a.bin", 1000));
}

TEST(Exclusions, PathsInTheHomeFolder) {
    // An empty relative path gives an empty result and not the root. Otherwise the two parts are
    // joined with exactly one slash, whether or not the root already ends in one.
    EXPECT_EQ(Exclusions::absolute("", "/"), "");
    EXPECT_EQ(Exclusions::absolute("a/b", "/"), "/a/b");
    EXPECT_EQ(Exclusions::absolute("a", "/home/ann/"), "/home/ann/a");

    // The arguments are the path below the root, the root, and the home folder. The home folder
    // itself has no place, which is why the empty path gives nothing, and "/home/anna" is not
    // inside "/home/ann" although the text begins alike.
    EXPECT_EQ(Exclusions::placeInHomeFolder(".cache/x", "/home/ann", home), ".cache/x");
    EXPECT_EQ(Exclusions::placeInHomeFolder("", "/home/ann", home), std::nullopt);
    EXPECT_EQ(Exclusions::placeInHomeFolder("x", "/home/anna", home), std::nullopt);
    // Here the root lies above the home folder: "/" and "home/ann/x" join to "/home/ann/x", and
    // removing the home folder leaves "x".
    EXPECT_EQ(Exclusions::placeInHomeFolder("home/ann/x", "/", home), "x");
}

TEST(Exclusions, DescribedRulesAreSortedLines) {
    const std::vector<std::string> builtInLines = builtIn().describedRules();
    EXPECT_TRUE(std::is_sorted(builtInLines.begin(), builtInLines.end()));
    // One line for each rule: equal counts mean that no rule is dropped and none is described
    // twice.
    EXPECT_EQ(builtInLines.size(),
              Exclusions::defaultNames().size() + Exclusions::defaultAnchoredPaths().size());
    // The prefix sorts first, so "home:" lines come before "name:" lines. Within a prefix the
    // order is by bytes, where a dot and an underscore come before small letters; that puts
    // "node_modules" last. A new default rule that sorts outside these two ends changes the
    // expected values.
    EXPECT_EQ(builtInLines.front(), "home:.cache");
    EXPECT_EQ(builtInLines.back(), "name:node_modules");
    EXPECT_EQ(std::count(builtInLines.begin(), builtInLines.end(), "home:.var/app/*/cache"), 1);

    // Holds one rule or more of each kind, with the patterns given in the opposite of sorted
    // order. The description sorts them, so it cannot be used to recover which pattern is tried
    // first.
    const Exclusions rules({"b"}, {".cache"}, {{"/x/Videos"}, {"*.tmp", "*.mov"}, 5}, {"/var/tmp"});
    EXPECT_EQ(rules.describedRules(),
              (std::vector<std::string>{"folder:/x/Videos", "home:.cache", "largerThan:5", "name:b",
                                        "pattern:*.mov", "pattern:*.tmp", "system:/var/tmp"}));
}

TEST(Exclusions, JSONRoundTripAndRequiredKeys) {
    const JSONEncoder encoder(DateCodingStrategy::secondsSinceReferenceDate, false);
    const JSONDecoder decoder(DateCodingStrategy::secondsSinceReferenceDate);
    // The patterns are deliberately unsorted, because their order decides which one is named and
    // has to survive encoding.
    const Exclusions rules = builtIn({{"/x/Videos"}, {"*.tmp", "*.mov", "*.a"}, 42}, {"/var/tmp"});
    const Exclusions back = decoder.decode<Exclusions>(encoder.encode(rules));
    EXPECT_EQ(back, rules);
    // Equality alone would not show that the decoded value can answer questions, so it is also
    // asked to match a pattern.
    EXPECT_EQ(back.excludes(Path{"z.mov"}, "/", home), Reason::chosen("*.mov"));

    // An unset limit is left out of the JSON altogether and not written as null. The two lists are
    // written even when empty.
    EXPECT_EQ(encoder.encode(Exclusions::Chosen{}), R"({"folders":[],"patterns":[]})");
    // The patterns come back as "b" then "a", so decoding does not sort them, and the absent limit
    // is read as unset.
    EXPECT_EQ(decoder.decode<Exclusions::Chosen>(R"({"folders":["/a"],"patterns":["b","a"]})"),
              (Exclusions::Chosen{{"/a"}, {"b", "a"}, std::nullopt}));
    EXPECT_EQ(decoder.decode<Exclusions::Chosen>(R"({"folders":[],"patterns":[],"largerThan":7})")
                  .largerThan,
              7);
    // Only the limit may be absent. A missing list is an error and is not read as an empty one,
    // which would silently drop the user's rules.
    EXPECT_THROW(decoder.decode<Exclusions::Chosen>(R"({"folders":[]})"), DecodingError);
    EXPECT_THROW(
        decoder.decode<Exclusions>(R"({"names":[],"anchoredPaths":[],"systemFolders":[]})"),
        DecodingError);
    EXPECT_TRUE(Exclusions::Chosen{}.isEmpty());
    // A limit of 0 is still a limit, so emptiness depends on whether the value is set and not on
    // its size.
    EXPECT_FALSE((Exclusions::Chosen{{}, {}, 0}).isEmpty());
}

TEST(Exclusions, AskingAboutAKeptEntryAllocatesNothing) {
    // Each kind of rule is present, so the kept entry has to be compared with names, places,
    // folders and patterns before the answer is known.
    const Exclusions rules =
        builtIn({{"/home/ann/Videos", "/media/ann/Backup"}, {"*.tmp", "*~", "IMG_????.JPG"}, 10},
                {"/var/tmp"});
    // The paths are built before counting starts, so that their own strings and vectors are not
    // counted. Joined below "/", this one is longer than the inline buffer of the usual
    // std::string implementations, so a question that built the full path would show up as an
    // allocation.
    const Path kept = {"home", "ann", "Documents", "Reports", "2026", "quarterly summary.odt"};
    const Path cache = {"home", "ann", ".cache", "x"};
    const Path flatpak = {"home", "ann", ".var", "app", "org.gimp.GIMP", "data", "x"};
    const std::size_t before = testing::allocationsSoFar();
    std::size_t left = 0;
    for (int i = 0; i < 100; ++i) {
        // The answer adds 0 or 1. The document and the Flatpak application's data are kept, and
        // only the cache adds 1 in each round.
        left += rules.excludes(kept, "/", home).has_value();
        left += rules.excludes(flatpak, "/", home).has_value();
        left += rules.excludes(cache, "/", home).has_value();  // ".cache" fits inline
    }
    EXPECT_EQ(testing::allocationsSoFar() - before, 0u);
    // A hundred rounds with one left-out entry each give 100. This shows that the questions were
    // really answered, and that the zero above was not gained by skipping the work.
    EXPECT_EQ(left, 100u);
    // Two allocations are certain here: the string object made by make_unique, and the buffer for
    // 100 characters, which do not fit inline.
    const auto counted = std::make_unique<std::string>(100, 'x');  // the counter does count
    EXPECT_GE(testing::allocationsSoFar() - before, 2u);
}

TEST(Exclusions, ReasonSentences) {
    // Sizes are put into words by locale, so it is fixed here; the expected text would otherwise
    // depend on the machine.
    const text::ScopedLocale locale("en_US");
    EXPECT_EQ(Reason::knownCache("node_modules").sentence(),
              "node_modules was left out. It is a cache and is rebuilt automatically.");
    // The trash is not a cache, and is not said to be one.
    for (const std::string name : {".local/share/Trash", ".Trash", ".Trash-1000"}) {
        // The wording is chosen from the name alone. ".Trash-" followed by digits counts as trash,
        // whoever's id it is, while ".Trash-x" below gets the sentence for caches.
        EXPECT_EQ(Reason::knownCache(name).sentence(),
                  name + " was left out. It holds what was thrown away.");
    }
    EXPECT_EQ(Reason::knownCache(".Trash-x").sentence(),
              ".Trash-x was left out. It is a cache and is rebuilt automatically.");
    EXPECT_EQ(Reason::chosen("*.mov").sentence(),
              "*.mov was left out because you asked for it to be.");
    // Sizes are counted in decimal units, so 2,000,000,000 bytes read as 2 GB.
    EXPECT_EQ(Reason::tooLarge("movie.mkv", 2'000'000'000).sentence(),
              "movie.mkv was left out because it is bigger than 2 GB, which is the limit you set.");
    EXPECT_EQ(Reason::tooLarge("a", 0).sentence(),
              "a was left out because it is bigger than nothing, which is the limit you set.");
    // The byte FF passes through unchanged; the name is neither repaired nor rejected.
    EXPECT_EQ(Reason::chosen("bad\xFF name").sentence(),
              "bad\xFF name was left out because you asked for it to be.");
    // A negative limit is worded like zero.
    EXPECT_EQ(Reason::tooLarge("a", -5).sentence(),
              "a was left out because it is bigger than nothing, which is the limit you set.");
}

TEST(Exclusions, LeftOutSummary) {
    const text::ScopedLocale locale("en_US");
    // The list holds sentences already made, while the second argument is the total number of
    // files left out. The total may be far larger than the list.
    const std::vector<std::string> sentences = {
        "a.tmp was left out because you asked for it to be.", "other"};
    // Nothing is said when the total is zero, nor when there is no sentence to begin with, even if
    // the total is 3.
    EXPECT_EQ(Exclusions::leftOutSentence(sentences, 0), std::nullopt);
    EXPECT_EQ(Exclusions::leftOutSentence({}, 3), std::nullopt);
    EXPECT_EQ(Exclusions::leftOutSentence(sentences, 1), sentences[0]);
    // The first sentence is quoted and the rest are counted as the total less one: 2 gives "1
    // other file was" and 1001 gives "1,000 other files were". The second sentence in the list is
    // not shown.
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
    // The text is trimmed before it is judged and quoted, so " * " is refused as "*". The refusal
    // for matching everything applies to exactly "*" and "*.*"; other wildcard texts such as "**"
    // and "?*" are accepted. A lone "/" is refused for its slash, and blanks alone count as empty.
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
    // A leading dot gets no special treatment, unlike in a shell, where "*" skips hidden files.
    EXPECT_TRUE(Exclusions::name(".DS_Store", "*"));
    // An unclosed bracket and a lone backslash are incomplete patterns. They match nothing, not
    // even a name with the same text, and they raise no error.
    for (const std::string pattern : {"[", "[!", "\\"}) {
        EXPECT_FALSE(Exclusions::name(pattern, pattern));
        EXPECT_FALSE(Exclusions::name("a", pattern));
    }
    // Incomplete patterns must not disturb the ones after them: "*.log" stands last and still
    // matches.
    const Exclusions rules = builtIn({{}, {"[", "\\", "*.log"}, std::nullopt});
    EXPECT_EQ(rules.excludes(Path{"["}, "/", home), std::nullopt);
    EXPECT_EQ(rules.excludes(Path{"x.LOG"}, "/", home), Reason::chosen("*.log"));
}

// What is left out without a choice is said from the rules themselves: each built-in
// place is named for what it holds, so the sentence's "Nothing else is" stays true.
TEST(Exclusions, WhatIsLeftOutAlreadyIsSaidFromTheRules) {
    using Kind = Exclusions::BuiltInKind;
    // The kind is decided from the text of the rule. Steam's games keep their kind when Steam
    // itself runs as a Flatpak below .var/app, so the longer place must not be taken for a cache
    // or a Flatpak app.
    const std::pair<const char*, Kind> cases[] = {
        {".cache", Kind::cache},
        {".gradle/caches", Kind::cache},
        {"__pycache__", Kind::cache},
        {"node_modules", Kind::buildFolder},
        {".local/share/Trash", Kind::trash},
        {".Trash-1000", Kind::trash},
        {".local/share/Steam/steamapps/common", Kind::games},
        {".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/common", Kind::games},
        {".local/share/flatpak/repo", Kind::flatpakApps},
        {".local/share/containers/storage/overlay", Kind::containerImages},
        {".local/share/docker/overlay2", Kind::containerImages},
        {".local/share/baloo", Kind::searchIndex},
    };
    for (const auto& [place, kind] : cases)
        EXPECT_EQ(Exclusions::kindOf(place), kind) << place;
    // Every kind the rules hold is in the sentence.
    std::set<Kind> held;
    // Collects the kinds of the names and the places together; a set is used because many rules
    // share a kind.
    for (const std::string& name : Exclusions::defaultNames())
        held.insert(Exclusions::kindOf(name));
    for (const std::string& place : Exclusions::defaultAnchoredPaths("/home/ann", "", ""))
        held.insert(Exclusions::kindOf(place));
    // The sentence below lists seven things, one for each kind. A default rule of a new kind makes
    // this count fail, which is the signal to extend the sentence as well.
    EXPECT_EQ(held.size(), 7u);
    EXPECT_EQ(Exclusions::alreadyLeftOutSentence(false),
              "Caches, build folders, the Trash, the games Steam installed, the apps and runtimes "
              "Flatpak installed, container images and the desktop search's index are left out "
              "already. Nothing else is.");
    // With the flag set, the system folders are added as an eighth item and the closing "and"
    // moves to them. They are passed to the rules separately, so they are not among the kinds
    // counted above.
    EXPECT_EQ(Exclusions::alreadyLeftOutSentence(true),
              "Caches, build folders, the Trash, the games Steam installed, the apps and runtimes "
              "Flatpak installed, container images, the desktop search's index and the system's "
              "temporary folders (such as /proc and /tmp) are left out already. Nothing else is.");
}

}  // namespace
}  // namespace tandrel::exclusionsTests
