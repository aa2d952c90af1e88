#include <gtest/gtest.h>

#include <fstream>

#include "core/wording/LocalizedText.hpp"
#include "platform/text/TextLocale.hpp"

namespace tandrel::localizedTextTests {
namespace {

namespace fs = std::filesystem;

// A bundle in a fresh temporary folder, with the files the test writes into it.
class TextTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("tandrel-texts-" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root_);
        fs::create_directories(root_ / ResourceBundle::moduleBundleName);
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const std::string& relative, const std::string& contents) {
        const auto file = root_ / ResourceBundle::moduleBundleName / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << contents;
    }
    ResourceBundle bundle() const { return ResourceBundle::find({root_}, ResourceBundle{}); }

    fs::path root_;
};

TEST_F(TextTableTest, TranslationsPlaceTheirValues) {
    write("de.lproj/Locks.json", R"({
        "%@ was last seen %@.": "Zuletzt gesehen: %2$@ auf %1$@.",
        "%lld of %lld files": "%2$lld Dateien, davon %1$lld",
        "Backup": "Sicherung",
        "%lld% done": "%lld % erledigt"
    })");
    write("de.lproj/More.json", R"({"Done": "Fertig"})");
    const auto table = TextTable::load(bundle(), "de_DE");
    EXPECT_EQ(table.text("%@ was last seen %@.", {"Mac", "just now"}),
              "Zuletzt gesehen: just now auf Mac.");
    EXPECT_EQ(table.text("%lld of %lld files", {3, 10}), "10 Dateien, davon 3");
    EXPECT_EQ(table.text("Backup"), "Sicherung");
    EXPECT_EQ(table.text("Done"), "Fertig");
    EXPECT_EQ(table.text("%lld% done", {50}), "50 % erledigt");
    EXPECT_EQ(table.text("Not translated %lld%%", {7}), "Not translated 7%");
}

TEST_F(TextTableTest, ExactLocaleWinsOverLanguage) {
    write("pt.lproj/Texts.json", R"({"File": "Arquivo", "Folder": "Pasta"})");
    write("pt_PT.lproj/Texts.json", R"({"File": "Ficheiro"})");
    const auto table = TextTable::load(bundle(), "pt_PT");
    EXPECT_EQ(table.text("File"), "Ficheiro");
    EXPECT_EQ(table.text("Folder"), "Pasta");
}

TEST_F(TextTableTest, BrokenTranslationsFallBackToEnglish) {
    write("fr.lproj/Texts.json", R"({
        "%lld files": "%@ fichiers",
        "%@ and %@": "%@",
        "Copied %@": "Copié %@ %@",
        "Seen %@": "%1$@ %1$@",
        "Took %lld s": "%n%s%lld",
        "Name": 42,
        "Kept": "Gardé"
    })");
    write("fr.lproj/Broken.json", R"({"Done": )");
    const auto table = TextTable::load(bundle(), "fr_FR");
    EXPECT_EQ(table.text("%lld files", {5}), "5 files");
    EXPECT_EQ(table.text("%@ and %@", {"a", "b"}), "a and b");
    EXPECT_EQ(table.text("Copied %@", {"x"}), "Copied x");
    EXPECT_EQ(table.text("Seen %@", {"x"}), "Seen x");
    EXPECT_EQ(table.text("Took %lld s", {4}), "Took 4 s");
    EXPECT_EQ(table.text("Name"), "Name");
    EXPECT_EQ(table.text("Done"), "Done");
    EXPECT_EQ(table.text("Kept"), "Gardé");
    EXPECT_EQ(table.size(), 1u);
}

TEST_F(TextTableTest, NoTableMeansEnglish) {
    const ResourceBundle none =
        ResourceBundle::find({root_ / "elsewhere"}, ResourceBundle{root_, false});
    EXPECT_FALSE(none.isModuleBundle);
    for (const auto& table : {TextTable::load(none, "de_DE"), TextTable::load(bundle(), "de_DE")}) {
        EXPECT_EQ(table.text("%@ was last seen %@.", {"Mac", "just now"}),
                  "Mac was last seen just now.");
        EXPECT_EQ(table.text("%lld files", {-3}), "-3 files");
    }
}

TEST_F(TextTableTest, BundleSearchTakesTheFirstCandidateThatHoldsIt) {
    fs::create_directories(root_ / "second" / ResourceBundle::moduleBundleName);
    fs::create_directories(root_ / "third" / ResourceBundle::moduleBundleName);
    const auto found = ResourceBundle::find({root_ / "missing", root_ / "second", root_ / "third"},
                                            ResourceBundle{});
    EXPECT_TRUE(found.isModuleBundle);
    EXPECT_EQ(found.folder,
              (root_ / "second" / ResourceBundle::moduleBundleName).lexically_normal());
    write("RepositoryFormat.md", "# Format\n");
    EXPECT_TRUE(bundle().path("RepositoryFormat", "md"));
    EXPECT_FALSE(bundle().path("Missing", "md"));
}

TEST(TandrelResources, ShippedBundleIsFoundAndEnglishReadsAsItself) {
    const auto& resources = tandrelResources();
    EXPECT_TRUE(resources.isModuleBundle) << resources.folder;
    EXPECT_EQ(&resources, &tandrelResources());
    text::ScopedLocale locale("en_US");
    EXPECT_EQ(localized("%@ was last seen %@.", {"Mac", "just now"}),
              "Mac was last seen just now.");
    text::ScopedLocale german("de_DE");
    EXPECT_EQ(localized("%lld files", {2}), "2 files");
}

}  // namespace
}  // namespace tandrel::localizedTextTests
