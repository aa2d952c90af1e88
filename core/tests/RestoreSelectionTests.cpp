/*
 * Checks which paths of a backup a restore takes and which destinations it refuses. The selection
 * tests change a RestoreSelection through add and remove, then ask it three questions per path:
 * whether to go into it, whether to take it, and how its tick box looks. The safety tests hand a
 * destination to RestoreSafety::check with the repository, the source folders and a writable flag,
 * and compare the refusal or its absence. Most of them answer link lookups with a function of
 * their own; one builds real links in a temporary folder.
 */
#include "core/model/RestoreSelection.hpp"

#include "core/tests/ScopedHome.hpp"
#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

namespace tandrel::restoreSelectionTests {
namespace {

using Path = RestoreSelection::Path;
using Ticked = RestoreSelection::Ticked;
using Refusal = RestoreSafety::Refusal;

// A default-constructed selection is the whole backup, not an empty one. The empty path stands for
// the root, and the root, a top-level name and a deep path must all answer alike.
TEST(RestoreSelection, EmptyMeansEverything) {
    const RestoreSelection selection;
    EXPECT_TRUE(selection.isEverything());
    for (const Path& path : {Path{}, Path{"a"}, Path{"a", "b", "c"}}) {
        EXPECT_TRUE(selection.includes(path));
        EXPECT_TRUE(selection.wants(path));
        EXPECT_EQ(selection.tick(path), Ticked::yes);
    }
    EXPECT_EQ(selection.sentence(), "Everything in this backup");
}

// Unticking everything chosen leaves nothing chosen, which is never everything: the
// restore walk goes nowhere, and the first tick starts a selection again.
TEST(RestoreSelection, NothingChosenWantsNothingUntilSomethingIsTicked) {
    const text::ScopedLocale locale("en_US");
    RestoreSelection selection = RestoreSelection::nothing();
    EXPECT_FALSE(selection.isEverything());
    EXPECT_TRUE(selection.isNothing());
    // The two states mean opposite things to a restore, so equality has to tell them apart.
    EXPECT_NE(selection, RestoreSelection());
    for (const Path& path : {Path{}, Path{"a"}, Path{"a", "b", "c"}}) {
        EXPECT_FALSE(selection.includes(path));
        EXPECT_FALSE(selection.wants(path));
        EXPECT_EQ(selection.tick(path), Ticked::no);
    }
    EXPECT_EQ(selection.sentence(), "Nothing chosen");
    // Adding to the nothing state yields just that path and what lies below it, not everything:
    // "a/b" is wanted and "b" is not.
    selection.add({"a"});
    EXPECT_FALSE(selection.isNothing());
    EXPECT_TRUE(selection.wants(Path{"a", "b"}));
    EXPECT_FALSE(selection.wants(Path{"b"}));
    EXPECT_EQ(selection.sentence(), "a");
}

TEST(RestoreSelection, OnePathSelected) {
    RestoreSelection selection;
    selection.add({"a", "b"});
    struct Case {
        Path path;
        bool includes, wants;
        Ticked tick;
    };
    // With a/b chosen, the root and "a" are included but not wanted: the walk must pass through
    // them to reach b, yet they are not restored whole, so they show as partly ticked. From a/b
    // downwards all three answers are positive. Names compare with case, so A/b is a stranger.
    const std::vector<Case> cases = {
        {{}, true, false, Ticked::partly},      {{"a"}, true, false, Ticked::partly},
        {{"a", "b"}, true, true, Ticked::yes},  {{"a", "b", "c"}, true, true, Ticked::yes},
        {{"a", "x"}, false, false, Ticked::no}, {{"x"}, false, false, Ticked::no},
        {{"A", "b"}, false, false, Ticked::no},
    };
    // The number printed on failure is the depth of the path, so {"a"} and {"x"} both show 1.
    for (const Case& c : cases) {
        EXPECT_EQ(selection.includes(c.path), c.includes) << c.path.size();
        EXPECT_EQ(selection.wants(c.path), c.wants) << c.path.size();
        EXPECT_EQ(selection.tick(c.path), c.tick) << c.path.size();
    }
    EXPECT_EQ(selection.sentence(), "b");
}

TEST(RestoreSelection, AddingAndRemovingKeepNoNestedPaths) {
    const text::ScopedLocale locale("en_US");
    RestoreSelection selection;
    selection.add({"x"});
    selection.add({"a", "b", "c"});
    selection.add({"a", "b", "d"});
    // Choosing a folder swallows the chosen paths beneath it: a/b/c and a/b/d give way to a/b. The
    // vectors are compared in order, so x must stay ahead of it.
    selection.add({"a", "b"});
    EXPECT_EQ(selection.paths, (std::vector<Path>{{"x"}, {"a", "b"}}));
    // A path already covered by a chosen folder, or already listed, adds nothing.
    selection.add({"a", "b", "e"});
    selection.add({"x"});
    EXPECT_EQ(selection.paths, (std::vector<Path>{{"x"}, {"a", "b"}}));
    // Removing a path that is merely covered changes nothing. The folder a/b is still listed, so
    // a/b/e is still wanted and the count stays at two.
    selection.remove(Path{"a", "b", "e"});
    EXPECT_TRUE(selection.wants(Path{"a", "b", "e"}));
    EXPECT_EQ(selection.sentence(), "2 items");
    selection.remove(Path{"x"});
    EXPECT_EQ(selection.paths, (std::vector<Path>{{"a", "b"}}));

    // The root can also be chosen explicitly, as one listed empty path. It wants everything below
    // it and absorbs later additions, but it has no last name to show, so the sentence falls back
    // to "One item".
    RestoreSelection whole;
    whole.add({});
    EXPECT_EQ(whole.sentence(), "One item");
    EXPECT_TRUE(whole.wants(Path{"anything", "at", "all"}));
    whole.add({"a"});
    EXPECT_EQ(whole.paths, (std::vector<Path>{{}}));

    // The thousands separator in the expected sentence depends on the en_US locale set at the top
    // of this test.
    RestoreSelection many;
    for (int i = 0; i < 1234; ++i)
        many.add({std::to_string(i)});
    EXPECT_EQ(many.sentence(), "1,234 items");
    EXPECT_EQ(many, many);
    EXPECT_NE(many, whole);
}

// Answers that no path leads elsewhere, so the rules below are judged on the text of the paths and
// not on the links of the machine running the test.
const RestoreSafety::Resolver noLinks = [](std::string_view) { return std::nullopt; };

TEST(RestoreSafety, RulesInOrder) {
    const testing::ScopedHome home("/home/ann");
    // The source with an empty path must match nothing; if it counted as a parent of every folder,
    // each destination would be refused in its name. The trailing slash on ~/Work/ must not matter
    // either.
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"Empty", ""}, {"Documents", "/home/ann/Documents"}, {"Work", "~/Work/"}};
    const std::string repository = "/srv/Backups/Tandrel";
    struct Case {
        std::string destination;
        bool writable;
        std::optional<Refusal> refusal;
    };
    // Paths match by whole components, so Tandrel2 is outside Tandrel. Dots are resolved before
    // the rules run: the three ".." after /home/ann/Documents climb to the root, and the result is
    // refused as /usr/local, not as part of Documents.
    const std::vector<Case> cases = {
        {"/srv/Backups/Tandrel", true, Refusal::insideTheBackup()},
        {"/srv/Backups/Tandrel/restored/", true, Refusal::insideTheBackup()},
        {"/srv/Backups/Tandrel2", true, std::nullopt},
        {"/home/ann/Documents/Restored", true, Refusal::insideASourceFolder("Documents")},
        {"~/Work", true, Refusal::insideASourceFolder("Work")},
        {"/home/ann/Work2", true, std::nullopt},
        {"/home/ann/documents", true, std::nullopt},  // case counts
        {"/usr/local/restored", true, Refusal::systemLocation("/usr/local/restored")},
        {"/home/ann/Documents/../../../usr/local", true, Refusal::systemLocation("/usr/local")},
        {"/etc/restored", true, Refusal::systemLocation("/etc/restored")},
        {"/boot", true, Refusal::systemLocation("/boot")},
        {"/sbin", true, Refusal::systemLocation("/sbin")},
        {"/lib/modules", true, Refusal::systemLocation("/lib/modules")},
        {"/lib64", true, Refusal::systemLocation("/lib64")},
        {"/var/lib/restored", true, Refusal::systemLocation("/var/lib/restored")},
        {"/proc/self", true, Refusal::systemLocation("/proc/self")},
        {"/sys/x", true, Refusal::systemLocation("/sys/x")},
        {"/dev/shm/x", true, Refusal::systemLocation("/dev/shm/x")},
        {"/run/user/1000", true, Refusal::systemLocation("/run/user/1000")},
        // Drives the desktop mounts, and places that merely begin like the system's.
        {"/run/media/ann/USB/Restored", true, std::nullopt},
        {"/run/mediax", true, Refusal::systemLocation("/run/mediax")},
        {"/media/ann/USB/Restored", true, std::nullopt},
        {"/library/restored", true, std::nullopt},
        {"/etcetera", true, std::nullopt},
        {"/var/library", true, std::nullopt},
        {"/var/tmp/Restored", true, std::nullopt},
        {"/srv/Restored", true, std::nullopt},
        {"/home/ann/Restored", false, Refusal::notWritable()},
        {"~/Restored", true, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RestoreSafety::check(c.destination, repository, sources, c.writable, noLinks),
                  c.refusal)
            << c.destination;
    }
    // Inside both the backup and a source: the backup is named first.
    const std::vector<std::pair<std::string, std::string>> wide = {{"Everything", "/srv"}};
    EXPECT_EQ(RestoreSafety::check("/srv/Backups/Tandrel/x", repository, wide, true, noLinks),
              Refusal::insideTheBackup());
}

// A folder counts as inside itself, a trailing slash on the parent is ignored, and an empty parent
// contains nothing.
TEST(RestoreSafety, Containment) {
    EXPECT_FALSE(RestoreSafety::isInside("/a", ""));
    EXPECT_TRUE(RestoreSafety::isInside("/a", "/a"));
    EXPECT_TRUE(RestoreSafety::isInside("/a/b", "/a"));
    EXPECT_TRUE(RestoreSafety::isInside("/a/b", "/a/"));
    EXPECT_TRUE(RestoreSafety::isInside("/a", "/"));
    EXPECT_FALSE(RestoreSafety::isInside("/Work2", "/Work"));
    EXPECT_FALSE(RestoreSafety::isInside("/work/x", "/Work"));
}

TEST(RestoreSafety, SymbolicLinksLeadWhereTheyPoint) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tandrel-restore-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, hence the mutable string. The
    // canonical form removes links in the temporary path itself, leaving just the links made here
    // to be followed.
    const std::filesystem::path top = std::filesystem::canonical(::mkdtemp(pattern.data()));
    std::filesystem::create_directories(top / "repository");
    std::filesystem::create_directories(top / "Documents");
    std::filesystem::create_directories(top / "elsewhere");
    std::filesystem::create_directory_symlink(top / "repository", top / "to-repository");
    std::filesystem::create_directory_symlink(top / "Documents", top / "to-documents");
    std::filesystem::create_directory_symlink("/usr", top / "to-usr");
    // Two hops: chain leads to to-repository, which leads to repository.
    std::filesystem::create_directory_symlink(top / "to-repository", top / "elsewhere" / "chain");
    const std::string repository = (top / "repository").string();
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"Documents", (top / "Documents").string()}};
    // Leaves out the resolver argument, so these checks follow the real links on disk.
    const auto check = [&](const std::string& relative, const std::string& repositoryPath) {
        return RestoreSafety::check((top / relative).string(), repositoryPath, sources, true);
    };

    EXPECT_EQ(check("to-repository", repository), Refusal::insideTheBackup());
    EXPECT_EQ(check("to-repository/", repository), Refusal::insideTheBackup());
    // new/folder does not exist yet, so the links must be resolved in the part of the path that
    // does.
    EXPECT_EQ(check("elsewhere/chain/new/folder", repository), Refusal::insideTheBackup());
    EXPECT_EQ(check("to-documents/Restored", repository),
              Refusal::insideASourceFolder("Documents"));
    EXPECT_EQ(check("to-usr/local", repository), Refusal::systemLocation("/usr/local"));
    // A link that leads into the system from a place of the user's is refused all the same.
    EXPECT_EQ(RestoreSafety::check("/run/media/ann/USB/into-etc", repository, sources, true,
                                   [](std::string_view path) -> std::optional<std::string> {
                                       if (path == "/run/media/ann/USB/into-etc") return "/etc";
                                       return std::nullopt;
                                   }),
              Refusal::systemLocation("/etc"));
    // Holding a link to the repository does not put a folder inside it.
    EXPECT_EQ(check("elsewhere", repository), std::nullopt);
    // A repository known by a link is found from its real path too.
    EXPECT_EQ(check("repository/x", (top / "to-repository").string()), Refusal::insideTheBackup());
    // remove_all deletes links without following them, so to-usr does not lead the cleanup into
    // /usr. The EXPECT checks above do not end the test on failure, so this line is still reached.
    std::filesystem::remove_all(top);
}

// The wording is compared exactly, including where the folder's name or path is inserted. Adjacent
// literals join into one string, so the line breaks here carry no meaning.
TEST(RestoreSafety, RefusalSentences) {
    EXPECT_EQ(Refusal::insideASourceFolder("Documents").sentence(),
              "That folder is inside Documents, which is being backed up. Your restored files "
              "would be picked up by "
              "the next backup as though they were new. Choose somewhere outside it.");
    EXPECT_EQ(Refusal::systemLocation("/usr").sentence(),
              "/usr belongs to the system and is not somewhere anything can write. Your home "
              "folder or an external drive will work.");
    EXPECT_EQ(Refusal::insideTheBackup().sentence(),
              "That folder is inside the backup itself. Restoring there would write your files "
              "into the thing "
              "holding them. Choose somewhere else.");
    EXPECT_EQ(Refusal::notWritable().sentence(),
              "Tandrel cannot write there. Choose a folder you own, such as one inside your home "
              "folder.");
    EXPECT_EQ(RestoreSafety::systemPrefixes().front(), "/etc");
}

}  // namespace
}  // namespace tandrel::restoreSelectionTests
