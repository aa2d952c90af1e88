/*
 * Checks how translation tables are read from JSON files and how English texts, which double as
 * lookup keys, come out translated or as they stand. The tests on the fixture write tables into a
 * temporary resource folder, load a TextTable for one module and locale, then ask it for texts
 * with values to place. Others exercise the search for the resource folder itself. The final test
 * leaves the fixture aside and reads the shipped resources through the process-wide functions.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/wording/LocalizedText.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "platform/text/TextLocale.hpp"

namespace tandrel::localizedTextTests {
namespace {

namespace fs = std::filesystem;

constexpr const char* core = ResourceFolder::coreTextsName;

// The core's texts folder made in `folder`, which marks it as a resource folder.
void makeResourceFolder(const fs::path& folder) {
    // Empty is enough: the search accepts a candidate because this folder exists, not because
    // tables lie in it.
    fs::create_directories(ResourceFolder{folder, true}.textsOf(core));
}

// A resource folder in a fresh temporary folder, with the files the test writes into it.
class TextTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = scratch_.path();
        makeResourceFolder(root_);
    }

    // Writes `relative` ("de/Locks.json") into the core's tables.
    void write(const std::string& relative, const std::string& contents) {
        writeFile(fs::path(ResourceFolder::textsFolderName) / core / relative, contents);
    }
    // Writes `relative` into the resource folder itself.
    void writeFile(const fs::path& relative, const std::string& contents) {
        const auto file = root_ / relative;
        // The language folder usually does not exist yet, and an output stream creates no folders.
        // Without this the open would fail silently and the test would load no table.
        fs::create_directories(file.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a test loads the file.
        std::ofstream(file) << contents;
    }
    ResourceFolder resources() const { return ResourceFolder::find({root_}, ResourceFolder{}); }

    TemporaryFolder scratch_;  // each run's own, so runs side by side never meet
    fs::path root_;
};

TEST_F(TextTableTest, TranslationsPlaceTheirValues) {
    // Numbered placeholders pick values by position in the English text: with "Mac" and "just
    // now", %2$@ takes "just now" although it stands first. The percent signs before " done" and "
    // erledigt" must stay plain text, although printf would read "% d" and "% e" as conversions.
    write("de/Locks.json", R"({
        "%@ was last seen %@.": "Zuletzt gesehen: %2$@ auf %1$@.",
        "%lld of %lld files": "%2$lld Dateien, davon %1$lld",
        "Backup": "Sicherung",
        "%lld% done": "%lld % erledigt"
    })");
    // A second file in the same language folder adds to the same table, whatever the files are
    // called.
    write("de/More.json", R"({"Done": "Fertig"})");
    // There is no de_DE folder here, so the texts come from the plain language folder de.
    const auto table = TextTable::load(resources(), core, "de_DE");
    EXPECT_EQ(table.text("%@ was last seen %@.", {"Mac", "just now"}),
              "Zuletzt gesehen: just now auf Mac.");
    EXPECT_EQ(table.text("%lld of %lld files", {3, 10}), "10 Dateien, davon 3");
    EXPECT_EQ(table.text("Backup"), "Sicherung");
    EXPECT_EQ(table.text("Done"), "Fertig");
    EXPECT_EQ(table.text("%lld% done", {50}), "50 % erledigt");
    // A text without a translation is still formatted: the value is placed and %% shrinks to one
    // percent sign.
    EXPECT_EQ(table.text("Not translated %lld%%", {7}), "Not translated 7%");
}

TEST_F(TextTableTest, ExactLocaleWinsOverLanguage) {
    write("pt/Texts.json", R"({"File": "Arquivo", "Folder": "Pasta"})");
    // Overrides go key by key, not file by file: "File" changes for pt_PT while "Folder" is still
    // taken from pt.
    write("pt_PT/Texts.json", R"({"File": "Ficheiro"})");
    const auto table = TextTable::load(resources(), core, "pt_PT");
    EXPECT_EQ(table.text("File"), "Ficheiro");
    EXPECT_EQ(table.text("Folder"), "Pasta");
    // Each module reads its own tables only.
    writeFile("texts/storage/pt/Storage.json", R"({"Folder": "Diretório", "Drive": "Disco"})");
    EXPECT_EQ(table.text("Drive"), "Drive");
    const auto storage = TextTable::load(resources(), "storage", "pt_PT");
    EXPECT_EQ(storage.text("Folder"), "Diretório");
    // The core translates "File" for this locale, but a module does not borrow from the core and
    // returns the key.
    EXPECT_EQ(storage.text("File"), "File");
}

TEST_F(TextTableTest, BrokenTranslationsFallBackToEnglish) {
    // Each translation up to "Name" is unusable for its key: a text placeholder for a number, a
    // value left out, one too many, one value used twice, foreign conversions, and a value that is
    // no string. Placing values by such a text could lose or misread them, so the English key is
    // used.
    write("fr/Texts.json", R"({
        "%lld files": "%@ fichiers",
        "%@ and %@": "%@",
        "Copied %@": "Copié %@ %@",
        "Seen %@": "%1$@ %1$@",
        "Took %lld s": "%n%s%lld",
        "Name": 42,
        "Kept": "Gardé"
    })");
    // JSON cut off in the middle costs only this file; Texts.json beside it still counts.
    write("fr/Broken.json", R"({"Done": )");
    const auto table = TextTable::load(resources(), core, "fr_FR");
    EXPECT_EQ(table.text("%lld files", {5}), "5 files");
    EXPECT_EQ(table.text("%@ and %@", {"a", "b"}), "a and b");
    EXPECT_EQ(table.text("Copied %@", {"x"}), "Copied x");
    EXPECT_EQ(table.text("Seen %@", {"x"}), "Seen x");
    EXPECT_EQ(table.text("Took %lld s", {4}), "Took 4 s");
    EXPECT_EQ(table.text("Name"), "Name");
    EXPECT_EQ(table.text("Done"), "Done");
    EXPECT_EQ(table.text("Kept"), "Gardé");
    // Only "Kept" is counted, so unusable entries are dropped while loading and not at lookup.
    EXPECT_EQ(table.size(), 1u);
}

TEST_F(TextTableTest, NoTableMeansEnglish) {
    // The one candidate does not exist, so the search ends with the fallback, whose isFound stays
    // false.
    const ResourceFolder none =
        ResourceFolder::find({root_ / "elsewhere"}, ResourceFolder{root_, false});
    EXPECT_FALSE(none.isFound);
    // A locale that names a path leads nowhere else than the module's own folders.
    writeFile("elsewhere/Texts.json", R"({"%lld files": "%lld Dateien"})");
    // This is an absolute path, and joining one to a folder with the filesystem library replaces
    // that folder. Used unchecked as a locale, it would lead straight to the German table just
    // written.
    const auto elsewhere = (root_ / "elsewhere").string();
    for (const auto& table :
         {TextTable::load(none, core, "de_DE"), TextTable::load(resources(), core, "de_DE"),
          TextTable::load(resources(), core, elsewhere)}) {
        EXPECT_EQ(table.text("%@ was last seen %@.", {"Mac", "just now"}),
                  "Mac was last seen just now.");
        EXPECT_EQ(table.text("%lld files", {-3}), "-3 files");
    }
}

TEST_F(TextTableTest, BundleSearchTakesTheFirstCandidateThatHoldsIt) {
    // A folder with only some other module's tables is not the resource folder.
    fs::create_directories(ResourceFolder{root_ / "first", true}.textsOf("storage"));
    makeResourceFolder(root_ / "second");
    makeResourceFolder(root_ / "third");
    // The third candidate wins: the first does not exist, the next holds only storage tables, and
    // "third/../second" leads to second. The last one would qualify too but comes too late.
    const auto found = ResourceFolder::find(
        {root_ / "missing", root_ / "first", root_ / "third" / ".." / "second", root_ / "third"},
        ResourceFolder{});
    EXPECT_TRUE(found.isFound);
    // The folder comes back normalized, without the detour through "third/..".
    EXPECT_EQ(found.folder, (root_ / "second").lexically_normal());
    writeFile("RepositoryFormat.md", "# Format\n");
    EXPECT_TRUE(resources().path("RepositoryFormat", "md"));
    EXPECT_FALSE(resources().path("Missing", "md"));
}

TEST(TandrelResources, ShippedBundleIsFoundAndEnglishReadsAsItself) {
    const auto& resources = tandrelResources();
    EXPECT_TRUE(resources.isFound) << resources.folder;
    // Equal addresses show that repeated calls hand out one shared object.
    EXPECT_EQ(&resources, &tandrelResources());
    text::ScopedLocale locale("en_US");
    EXPECT_EQ(localized("%@ was last seen %@.", {"Mac", "just now"}),
              "Mac was last seen just now.");
    // This scope lies inside the English one and ends first, so the locales are undone in reverse
    // order.
    text::ScopedLocale german("de_DE");
    EXPECT_EQ(localized("%lld files", {2}), "2 files");
}

}  // namespace
}  // namespace tandrel::localizedTextTests
