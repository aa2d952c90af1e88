// Restoring through the model into fresh folders, browsing, previewing, comparing and
// searching, on real backups in scratch folders.

#include "app/model/central/ModelDates.hpp"
#include "app/tests/support/MaintenanceFixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace tandrel::restoringTests {
namespace {

namespace fs = std::filesystem;
using model::Phase;
using model::ProtectionModel;
using model::Restoring;
using testing::MaintenanceTest;
using testing::waitUntil;

// Reads the whole file as raw bytes, so contents can be compared exactly. A file that cannot be
// opened reads as an empty string, the same as an empty file, so where that matters the caller has
// to check existence first.
std::string read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Adds one helper to the maintenance fixture. The tests start work on the model, wait for it with
// finish or waitUntil, and only then read what the model shows.
class RestoringTest : public MaintenanceTest {
protected:
    // Runs one restore to its end and returns the folder it made. A refused or failed restore
    // leaves no outcome and gives an empty string, so a caller that needs the reason must look at
    // the refusal or the phase itself.
    std::string restoreInto(const SnapshotID& snapshot, const std::string& parent) {
        model->restoring().restore(snapshot, parent);
        finish();
        if (!model->restoring().restoreOutcome()) return {};
        return model->restoring().restoreOutcome()->folder;
    }
};

TEST_F(RestoringTest, ABackupComesBackWholeIntoADatedFolderAndASecondOneIsNumbered) {
    fs::create_directories(fs::path(source) / "letters");
    std::ofstream(fs::path(source) / "notes.txt") << "some notes";
    ::chmod((fs::path(source) / "notes.txt").c_str(), 0640);
    // empty.bin holds one zero byte rather than nothing, because an empty text in this list takes
    // the file away, as the comparing test below relies on.
    const auto snapshot = backUp({{"notes.txt", "some notes"},
                                  {"letters/one.txt", std::string(70000, 'x')},
                                  {"empty.bin", std::string(1, '\0')}});
    const std::string parent = folder / "restored";
    fs::create_directories(parent);

    // Both restores in this test expect this same stamp, so the second one finds its name taken
    // and has to add a number.
    const std::string stamp = model::folderStamp(clock.now());
    const std::string first = restoreInto(snapshot, parent);
    EXPECT_EQ(model->phase().kind(), Phase::Kind::open);
    EXPECT_EQ(first, parent + "/Tandrel Restore " + stamp);
    ASSERT_TRUE(model->restoring().restoreOutcome());
    // The three files are those in the list above, and the one folder is letters; the dated folder
    // itself is not counted.
    EXPECT_EQ(model->restoring().restoreOutcome()->headline, "3 files, 1 folder put back");
    EXPECT_TRUE(model->restoring().restoreOutcome()->didEverythingCome);
    // The outcome carries the time the backup was made, not the time of the restore.
    EXPECT_EQ(model->restoring().restoreOutcome()->takenFrom,
              model->summary().snapshots.back().createdAt);
    // Walks the source and looks for each entry in the restored folder. The walk goes one way
    // only, so an extra file in the restored folder would show in the headline's count and not
    // here.
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        const auto relative = fs::relative(entry.path(), source);
        const auto restored = fs::path(first) / relative;
        ASSERT_TRUE(fs::exists(restored)) << relative;
        struct stat original {};
        struct stat back {};
        ::lstat(entry.path().c_str(), &original);
        ::lstat(restored.c_str(), &back);
        // The mode holds the kind of entry as well as its permissions, and lstat does not follow
        // links, so this covers folders and files alike, with the 0640 set above among them.
        EXPECT_EQ(original.st_mode, back.st_mode) << relative;
        if (entry.is_regular_file()) {
            EXPECT_EQ(read(entry.path()), read(restored)) << relative;
            // Times are compared down to the nanosecond, but for regular files only; a folder's
            // time is not checked.
            EXPECT_EQ(original.st_mtim.tv_sec, back.st_mtim.tv_sec) << relative;
            EXPECT_EQ(original.st_mtim.tv_nsec, back.st_mtim.tv_nsec) << relative;
        }
    }

    EXPECT_EQ(restoreInto(snapshot, parent), parent + "/Tandrel Restore " + stamp + " (2)");
    EXPECT_EQ(read(first + "/notes.txt"), "some notes");  // the first is left as it was
}

TEST_F(RestoringTest, EachRestoredFolderIsNamedWithThePlaceItWasBackedUpFrom) {
    const fs::path home = folder / "home";
    // The second path ends in share, a name that loses the .local it was under. That makes it a
    // case where the note is needed to tell the place.
    const std::vector<fs::path> chosen{home / "Documents", home / ".local/share"};
    for (const auto& path : chosen) {
        fs::create_directories(path);
        std::ofstream(path / "kept.txt") << path.filename().string();
        model->addSource(path);
    }
    model->startBackup();
    // Waits for the real backup run to end, then checks that it recorded no failure, so that a
    // broken backup is not mistaken for a broken restore.
    ASSERT_TRUE(waitUntil([&] { return !model->work().hasTask(); }, std::chrono::seconds(60)));
    ASSERT_EQ(model->timing().schedule().lastFailure, std::nullopt);
    const std::string parent = folder / "restored";
    fs::create_directories(parent);

    const std::string restored = restoreInto(model->summary().snapshots.back().id, parent);
    ASSERT_FALSE(restored.empty()) << failure();
    // Each folder comes back under its own name, which alone does not say where it was.
    EXPECT_EQ(read(fs::path(restored) / "share/kept.txt"), "share");
    EXPECT_EQ(read(fs::path(restored) / "Documents/kept.txt"), "Documents");
    const std::string note = read(fs::path(restored) / "Where these came from.txt");
    // The line break is part of the text looked for, so the path must end there; a longer path
    // that merely starts the same would not match.
    EXPECT_NE(note.find("Documents  ←  " + (home / "Documents").string() + "\n"), std::string::npos)
        << note;
    EXPECT_NE(note.find("share  ←  " + (home / ".local/share").string() + "\n"), std::string::npos)
        << note;
    ASSERT_FALSE(model->restoring().restoreOutcome()->nextSteps.empty());
    EXPECT_NE(
        model->restoring().restoreOutcome()->nextSteps.front().find("Where these came from.txt"),
        std::string::npos);
}

TEST_F(RestoringTest, UnsafeParentsAreRefusedInRuleOrderAndNothingIsMade) {
    const auto snapshot = backUp({{"notes.txt", "some notes"}});
    // The source rule applies to folders the model has been told to back up, so the source is
    // added before anything is tried.
    model->addSource(source);
    // By its own path this link lies outside the source. It is refused only if the link is
    // followed to where it leads.
    fs::create_directory_symlink(source, folder / "linked");
    const std::string backupSentence =
        "That folder is inside the backup itself. Restoring there would write your files into "
        "the thing holding them. Choose somewhere else.";
    const std::string sourceSentence =
        "That folder is inside Documents, which is being backed up. Your restored files would be "
        "picked up by the next backup as though they were new. Choose somewhere outside it.";
    struct Case {
        std::string parent;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {folder / "backup", backupSentence},
        {folder / "backup/packs", backupSentence},
        {source, sourceSentence},
        {folder / "linked", sourceSentence},
        {"/usr",
         "/usr belongs to the system and is not somewhere anything can write. Your home "
         "folder or an external drive will work."},
    };
    for (const auto& each : cases) {
        // Counts the entries directly inside the parent, before and after, to show that a refusal
        // made no folder there. For /usr this only reads the listing.
        const auto before = std::distance(fs::directory_iterator(each.parent), {});
        model->restoring().restore(snapshot, each.parent);
        finish();
        EXPECT_EQ(model->restoring().restoreRefusal(), each.sentence) << each.parent;
        // A refusal is a sentence beside the open backup and not a failure, so the phase stays
        // open. Compare the test of taken names below, where the phase becomes failed.
        EXPECT_EQ(model->phase().kind(), Phase::Kind::open);
        EXPECT_EQ(std::distance(fs::directory_iterator(each.parent), {}), before) << each.parent;
    }
    EXPECT_EQ(model->restoring().restoreOutcome(), std::nullopt);
}

TEST_F(RestoringTest, AHundredTakenNamesFailTheRestore) {
    const auto snapshot = backUp({{"notes.txt", "some notes"}});
    const std::string parent = folder / "full";
    const std::string base = parent + "/Tandrel Restore " + model::folderStamp(clock.now());
    fs::create_directories(base);
    // The plain name and the numbers 2 to 100 make 1 + 99 = 100 taken names. The restore gives up
    // there instead of trying (101).
    for (int n = 2; n <= 100; ++n)
        fs::create_directories(base + " (" + std::to_string(n) + ")");
    restoreInto(snapshot, parent);
    EXPECT_EQ(model->phase().kind(), Phase::Kind::failed);
    EXPECT_EQ(model->phase().failure(),
              "The chosen restore folder could not be made: File exists.");
    EXPECT_EQ(model->restoring().restoreOutcome(), std::nullopt);
}

// Needs no model or backup, since describeRestore works from the result it is handed. Each kind of
// problem gives at most five lines and one that counts the rest.
TEST(DescribingARestore, ListsFiveProblemsOfEachKindAndCountsTheRest) {
    RestoreCoordinator::Result result;
    result.filesRestored = 12;
    result.symlinksRestored = 1;
    // Seven failures give five lines and "2 other files"; six skipped items give five lines and "1
    // other item". With one line for everything unpreserved that is 6 + 6 + 1 = 13 problems, at
    // places 0 to 5, 6 to 11 and 12.
    for (int i = 0; i < 7; ++i)
        result.failures.push_back({"f" + std::to_string(i), "gone"});
    for (int i = 0; i < 6; ++i)
        result.skipped.push_back({"s" + std::to_string(i), "odd"});
    // Mode is lost twice and acl once, yet the line names each once and in alphabetical order:
    // "acl, mode".
    result.unpreserved = {{"a", "mode", "x"}, {"b", "acl", "y"}, {"c", "mode", "z"}};
    const auto outcome = Restoring::describeRestore(result, "/nowhere", Date(0));
    EXPECT_EQ(outcome.headline, "12 files, 1 link put back");
    ASSERT_EQ(outcome.problems.size(), 13u);
    EXPECT_EQ(outcome.problems[0], "Could not put back f0: gone");
    EXPECT_EQ(outcome.problems[5], "2 other files also could not be put back");
    EXPECT_EQ(outcome.problems[6], "Skipped s0: odd");
    EXPECT_EQ(outcome.problems[11], "1 other item was skipped");
    EXPECT_EQ(outcome.problems[12], "Came back, but not exactly: acl, mode");
    EXPECT_FALSE(outcome.didEverythingCome);
    EXPECT_TRUE(outcome.nextSteps.empty());

    // Lost metadata alone does not count against everything having come back. The headline still
    // says 0 files, while kinds with a count of zero, such as links, are left out.
    RestoreCoordinator::Result onlyMetadata;
    onlyMetadata.unpreserved = {{"a", "mode", "x"}};
    const auto partly = Restoring::describeRestore(onlyMetadata, "/nowhere", Date(0));
    EXPECT_EQ(partly.headline, "0 files put back");
    EXPECT_TRUE(partly.didEverythingCome);
}

TEST_F(RestoringTest, AFolderIsBrowsedAndATextFileLookedAtWithinItsLimits) {
    const auto snapshot = backUp({{"notes.txt", "some notes"}, {"sub/photo.psd", "layers"}});
    // A folder is given as the list of names leading to it, so an empty list is the top of the
    // backup. The chosen snapshot is known at once; the items are there only after finish.
    model->looking().browse({}, snapshot);
    EXPECT_EQ(model->looking().browsingSnapshot(), snapshot);
    finish();
    ASSERT_EQ(model->looking().browseItems().size(), 2u);
    EXPECT_EQ(model->looking().browseItems()[0].name, "sub");  // folders first
    const auto notes = model->looking().browseItems()[1];

    model->looking().look(model->looking().browseItems()[0]);  // a folder: nothing
    finish();
    EXPECT_EQ(model->looking().look(), std::nullopt);

    model->looking().look(notes);
    finish();
    ASSERT_TRUE(model->looking().look());
    EXPECT_EQ(model->looking().look()->kind, FilePreview::Kind::text());
    EXPECT_EQ(
        std::string(model->looking().look()->bytes.begin(), model->looking().look()->bytes.end()),
        "some notes");

    // The item is the real ten-byte file with a false size. Being turned down shows that the
    // listed size decides, before any content is fetched.
    SnapshotBrowser::Item big = notes;
    big.size = 3'000'000;
    model->looking().look(big);
    // Checked without finish, because the answer is already there when look returns; a running
    // errand would mean the file was being read after all.
    EXPECT_EQ(model->errandsRunning(), 0u);  // nothing is read
    ASSERT_TRUE(model->looking().look());
    EXPECT_EQ(model->looking().look()->kind, FilePreview::Kind::tooBig());
    EXPECT_TRUE(model->looking().look()->bytes.empty());
    EXPECT_EQ(model->looking().look()->instead,
              FilePreview::sentence(FilePreview::Kind::tooBig(), "notes.txt", 3'000'000));

    model->looking().browse({"sub"}, snapshot);
    finish();
    ASSERT_EQ(model->looking().browseItems().size(), 1u);
    model->looking().look(model->looking().browseItems()[0]);
    EXPECT_EQ(model->errandsRunning(), 0u);
    ASSERT_TRUE(model->looking().look());
    // The contents are plain text, so it is the ending of the name that rules the file out, again
    // without reading it.
    EXPECT_EQ(model->looking().look()->kind, FilePreview::Kind::notShowable(".psd"));
    ASSERT_TRUE(model->looking().look()->instead);
    // A search from the end limited to position 0 can only match at the start, so this asks
    // whether the sentence begins with these words.
    EXPECT_EQ(
        model->looking().look()->instead->rfind("Tandrel can show text and pictures here, and "
                                                "photo.psd is a .psd file.",
                                                0),
        0u);

    // A folder that does not read shows as empty, still named as asked.
    model->looking().browse({"missing"}, snapshot);
    finish();
    EXPECT_TRUE(model->looking().browseItems().empty());
    EXPECT_EQ(model->looking().browsing(), std::vector<std::string>{"missing"});
}

TEST_F(RestoringTest, ComparingTellsWhatChangedAndSaysSoWhenABackupDoesNotRead) {
    const auto first = backUp({{"a.txt", "one"}, {"b.txt", "two"}});
    // Nothing is altered between the first two backups, which gives two different snapshots with
    // the same contents.
    const auto same = backUp({});
    // ONE is as long as one, so the size does not give the change away. The empty text removes
    // b.txt and c.txt is new: one changed, one removed, one added.
    const auto changed = backUp({{"a.txt", "ONE"}, {"b.txt", ""}, {"c.txt", "three"}});

    model->looking().compare(first, same);
    finish();
    EXPECT_TRUE(model->looking().comparison().empty());
    EXPECT_EQ(model->looking().comparisonSummary(), "Nothing changed between these two backups.");

    model->looking().compare(first, changed);
    finish();
    EXPECT_EQ(model->looking().comparison().size(), 3u);
    EXPECT_EQ(model->looking().comparisonSummary(),
              "1 file removed, 1 file changed and 1 file added.");

    // A random ID names no backup here. The three changes from the comparison before must be
    // cleared too, so they do not stand beside the sentence.
    model->looking().compare(first, SnapshotID(UUID::random()));
    finish();
    EXPECT_EQ(model->looking().comparisonSummary(), "Those backups could not be read.");
    EXPECT_TRUE(model->looking().comparison().empty());
}

TEST_F(RestoringTest, ADeletedFileIsFoundInTheOlderBackupAndComesBackAlone) {
    const auto older = backUp({{"Report.txt", "the report"}, {"keep.txt", "kept"}});
    // Removes Report.txt and leaves keep.txt, so the newest backup lacks the file and only the
    // older one holds it.
    backUp({{"Report.txt", ""}});

    // The lower-case word finds Report.txt, so letter case does not matter. Both backups are
    // counted as searched, though only one has the file.
    model->looking().search("report");
    EXPECT_TRUE(model->looking().isSearching());
    ASSERT_TRUE(waitUntil([&] { return !model->looking().isSearching(); }));
    EXPECT_EQ(model->looking().totalBackups(), 2);
    EXPECT_EQ(model->looking().searchedBackups(), 2);
    ASSERT_EQ(model->looking().searchResults().size(), 1u);
    const auto match = model->looking().searchResults()[0];
    EXPECT_TRUE(match.isGone);
    EXPECT_EQ(match.presentIn, std::vector<SnapshotID>{older});

    const std::string parent = folder / "found";
    fs::create_directories(parent);
    model->restoring().restore(match, parent);
    // Restoring a single match leaves the selection as it was, at everything, yet only the found
    // file is put back: keep.txt, from the same backup, must stay out.
    EXPECT_TRUE(model->restoring().restoreSelection().isEverything());
    finish();
    ASSERT_TRUE(model->restoring().restoreOutcome());
    EXPECT_EQ(read(model->restoring().restoreOutcome()->folder + "/Report.txt"), "the report");
    EXPECT_FALSE(fs::exists(model->restoring().restoreOutcome()->folder + "/keep.txt"));

    // An empty search clears results and counts at once, with nothing to wait for.
    model->looking().search("");
    EXPECT_TRUE(model->looking().searchResults().empty());
    EXPECT_EQ(model->looking().totalBackups(), 0);
    EXPECT_EQ(model->looking().searchedBackups(), 0);
}

TEST_F(RestoringTest, AStoppedSearchKeepsWhatItFound) {
    for (int i = 0; i < 4; ++i)
        backUp({{"photo" + std::to_string(i) + ".jpg", "picture " + std::to_string(i)}});
    model->looking().search("photo");
    // The stop is given inside the condition itself, as soon as one backup is seen to be searched,
    // to leave the search little time to get through all four.
    ASSERT_TRUE(waitUntil([&] {
        if (model->looking().searchedBackups() < 1) return false;
        model->looking().stopSearching();
        return true;
    }));
    ASSERT_TRUE(waitUntil([&] { return !model->looking().isSearching(); }));
    EXPECT_EQ(model->looking().totalBackups(), 4);
    EXPECT_GE(model->looking().searchedBackups(), 1);
    // At least one backup was searched and fewer than four, which holds only if the stop arrives
    // before the last. Each backup contains a matching photo, so even one searched backup leaves a
    // result to keep.
    EXPECT_LT(model->looking().searchedBackups(), 4);
    EXPECT_FALSE(model->looking().searchResults().empty());
}

}  // namespace
}  // namespace tandrel::restoringTests
