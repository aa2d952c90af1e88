// Every text a person reads names the things of a Linux desktop. This scans what the
// program shows (the string literals of its sources) and what it installs (the text
// tables and documents) for the words of another system, so that a sentence written
// from habit fails here rather than in front of somebody recovering a lost computer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/wording/DriveReadMe.hpp"
#include "core/wording/RecoveryGuide.hpp"
#include "platform/testing/BuildPaths.hpp"
#include "platform/text/TextLocale.hpp"

namespace tandrel::linuxWordingTests {
namespace {

namespace fs = std::filesystem;

const fs::path projectRoot = fs::path(TANDREL_TEST_DATA_DIR).parent_path();

// The words another system's users would read, matched whole and case-blind.
const std::vector<std::string> foreignWords{
    "mac",
    "macs",
    "macos",
    "os x",
    "finder",
    "keychain",
    "keychains",
    "movies",
    "time machine",
    "touch id",
    "system settings",
    "system preferences",
    "login item",
    "login items",
    "full disk access",
    "applications folder",
    "disk image",
    "translocation",
    "menu bar",
};

// Places where a listed word is right: `text` is the whole literal or table entry, or
// empty for every text of the file.
struct Allowed {
    std::string file;  // relative to the project root
    std::string word;
    std::string text;
    std::string reason;
};

const std::vector<Allowed> allowed{
    {"app/model/copies/Locations.cpp", "mac", "mac",
     "the record key of a paired computer in the saved locations; stored, never shown"},
    {"transfer/PairedComputer.hpp", "mac",
     "mac:", "the keyring account prefix of a paired computer; stored, never shown"},
    {"transfer/PairingDesk.cpp", "mac", "mac",
     "the wire word for a paired computer's kind, which peers send and expect"},
    {"app/screenshots/MainWindowScenesTwo.cpp", "mac", "whole-mac.png",
     "a screenshot's file name, which the documentation and the run's checks expect"},
    {"app/screenshots/MainWindowScenesTwo.cpp", "mac", "mac-received.png",
     "a screenshot's file name, which the documentation and the run's checks expect"},
    {"app/screenshots/SheetScenes.cpp", "mac", "another-mac-looking.png",
     "a screenshot's file name, which the documentation and the run's checks expect"},
    {"app/screenshots/SheetScenes.cpp", "mac", "another-mac-found.png",
     "a screenshot's file name, which the documentation and the run's checks expect"},
    {"app/screenshots/SheetScenes.cpp", "mac", "another-mac-chosen.png",
     "a screenshot's file name, which the documentation and the run's checks expect"},
    {"core/wording/AppleBackupComparison.cpp", "time machine", "",
     "the import advice names that product"},
    {"core/texts/en/AppleBackup.json", "time machine", "", "the import advice names that product"},
    {"core/policy/OpenFileHandling.cpp", "disk image", "a disk image",
     "names a kind of file (.dmg, .sparsebundle) found among a user's files"},
    {"core/texts/en/Snapshots.json", "disk image", "a disk image",
     "names a kind of file (.dmg, .sparsebundle) found among a user's files"},
};

bool isAllowed(const std::string& file, const std::string& word, const std::string& text) {
    return std::any_of(allowed.begin(), allowed.end(), [&](const Allowed& entry) {
        return entry.file == file && entry.word == word &&
               (entry.text.empty() || entry.text == text);
    });
}

// The texts of one C++ source: its string literals, with adjacent ones joined so that a
// sentence broken over lines reads whole. Comments and character literals are skipped.
std::vector<std::string> stringLiterals(const std::string& source) {
    std::vector<std::string> texts;
    std::string current;
    bool joining = false;  // only white space and comments since the last literal
    std::size_t i = 0;
    const auto finish = [&] {
        if (joining) texts.push_back(current);
        current.clear();
        joining = false;
    };
    while (i < source.size()) {
        const char c = source[i];
        if (source.compare(i, 2, "//") == 0) {
            i = source.find('\n', i);
            if (i == std::string::npos) break;
        } else if (source.compare(i, 2, "/*") == 0) {
            i = source.find("*/", i + 2);
            if (i == std::string::npos) break;
            i += 2;
        } else if (c == 'R' && source.compare(i, 2, "R\"") == 0 &&
                   (i == 0 || !(std::isalnum(static_cast<unsigned char>(source[i - 1])) ||
                                source[i - 1] == '_'))) {
            const std::size_t open = source.find('(', i + 2);
            if (open == std::string::npos) break;
            const std::string close = ")" + source.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = source.find(close, open + 1);
            if (end == std::string::npos) break;
            current += source.substr(open + 1, end - open - 1);
            joining = true;
            i = end + close.size();
        } else if (c == '"') {
            ++i;
            while (i < source.size() && source[i] != '"') {
                if (source[i] == '\\' && i + 1 < source.size()) {
                    const char escaped = source[i + 1];
                    current += escaped == 'n' ? '\n' : escaped;
                    i += 2;
                } else {
                    current += source[i++];
                }
            }
            ++i;
            joining = true;
        } else if (c == '\'' &&
                   !(i > 0 && std::isalnum(static_cast<unsigned char>(source[i - 1])))) {
            // A character literal; a quote after a digit separates digits (86'400).
            finish();
            ++i;
            while (i < source.size() && source[i] != '\'')
                i += source[i] == '\\' ? 2 : 1;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else {
            finish();
            ++i;
        }
    }
    finish();
    return texts;
}

// The listed words the text holds, whole and case-blind.
std::set<std::string> foreignWordsIn(const std::string& text) {
    std::set<std::string> found;
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto isWordChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    };
    for (const auto& word : foreignWords) {
        for (std::size_t at = lower.find(word); at != std::string::npos;
             at = lower.find(word, at + 1)) {
            const bool startsWord = at == 0 || !isWordChar(lower[at - 1]);
            const std::size_t after = at + word.size();
            const bool endsWord =
                !isWordChar(word.back()) || after == lower.size() || !isWordChar(lower[after]);
            if (startsWord && endsWord) {
                found.insert(word);
                break;
            }
        }
    }
    if (text.find("\u2318") != std::string::npos) found.insert("\u2318");
    return found;
}

std::string readWhole(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

bool isUnderTests(const fs::path& relative) {
    return std::any_of(relative.begin(), relative.end(), [](const fs::path& part) {
        return part == "tests" || part == "testing" || part == "bench" || part == "build";
    });
}

// The program's sources, the folders whose literals reach a person.
const std::vector<std::string> sourceFolders{
    "app",     "core",     "storage", "object-storage",  "repository",  "engine",
    "restore", "transfer", "helper",  "helper-protocol", "diagnostics", "platform",
};

struct Finding {
    std::string file;
    std::string word;
    std::string text;
};

void scan(const std::string& relative, const std::vector<std::string>& texts,
          std::vector<Finding>& findings) {
    for (const auto& text : texts)
        for (const auto& word : foreignWordsIn(text))
            if (!isAllowed(relative, word, text)) findings.push_back({relative, word, text});
}

std::vector<std::string> tableTexts(const fs::path& file) {
    std::vector<std::string> texts;
    const auto table = nlohmann::json::parse(readWhole(file));
    for (const auto& [key, value] : table.items()) {
        texts.push_back(key);
        if (value.is_string()) texts.push_back(value.get<std::string>());
    }
    return texts;
}

std::string report(const std::vector<Finding>& findings) {
    std::string lines;
    for (const auto& finding : findings)
        lines += finding.file + ": \"" + finding.word + "\" in \"" + finding.text + "\"\n";
    return lines;
}

TEST(LinuxWordingTest, LiteralsAreJoinedAcrossLinesAndCommentsAreSkipped) {
    const std::string source = R"src(
        // the Finder is named only here
        f("Keep it on this "
          "Mac.", 'x', "other" /* Finder */ );
        auto raw = R"(line one
        line two)";
        g("escaped \"quote\"");
    )src";
    EXPECT_EQ(stringLiterals(source),
              (std::vector<std::string>{"Keep it on this Mac.", "other",
                                        "line one\n        line two", "escaped \"quote\""}));
    EXPECT_EQ(foreignWordsIn("Keep it on this Mac."), std::set<std::string>{"mac"});
    EXPECT_EQ(foreignWordsIn("Immaculate machines, macro files, Finders"), std::set<std::string>{});
    EXPECT_EQ(foreignWordsIn("Show in Finder, or open System Settings"),
              (std::set<std::string>{"finder", "system settings"}));
}

// Calls `visit` with the path relative to the project root and the text of every C++
// source of the program, tests left aside.
template <typename Visit>
void forEachProgramSource(Visit visit) {
    for (const auto& folder : sourceFolders) {
        for (const auto& entry : fs::recursive_directory_iterator(projectRoot / folder)) {
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
            const auto relative = fs::relative(entry.path(), projectRoot);
            if (isUnderTests(relative)) continue;
            visit(relative.generic_string(), readWhole(entry.path()));
        }
    }
}

TEST(LinuxWordingTest, ProgramSourcesNameNoOtherSystem) {
    std::vector<Finding> findings;
    forEachProgramSource([&](const std::string& relative, const std::string& source) {
        scan(relative, stringLiterals(source), findings);
    });
    EXPECT_TRUE(findings.empty()) << report(findings);
}

// The places and facilities of another system, matched as written anywhere in a program
// source, comments included: a list or a check that names them looks for something this
// system never has.
const std::vector<std::string> foreignPlaces{
    "/System/Volumes", "/Library/", ".Spotlight", ".fseventsd", "AppTranslocation", "x-apple.",
};

// Sources where a listed place is right, each with its reason: none now that the
// snapshot helper and its client name the places they really use.
const std::vector<Allowed> allowedPlaces{};

std::vector<Finding> foreignPlacesIn(const std::string& relative, const std::string& source) {
    std::vector<Finding> findings;
    for (const auto& place : foreignPlaces) {
        if (source.find(place) == std::string::npos) continue;
        const bool allowedHere = std::any_of(
            allowedPlaces.begin(), allowedPlaces.end(),
            [&](const Allowed& entry) { return entry.file == relative && entry.word == place; });
        if (!allowedHere) findings.push_back({relative, place, "(the source)"});
    }
    return findings;
}

TEST(LinuxWordingTest, ProgramSourcesNameNoPlaceOfAnotherSystem) {
    EXPECT_EQ(foreignPlacesIn("x.cpp", "// the cache of /System/Volumes/Data\n").size(), 1u);
    EXPECT_TRUE(foreignPlacesIn("x.cpp", "const char* home = \"/home/ann/.cache\";").empty());
    std::vector<Finding> findings;
    forEachProgramSource([&](const std::string& relative, const std::string& source) {
        for (auto& finding : foreignPlacesIn(relative, source))
            findings.push_back(std::move(finding));
    });
    EXPECT_TRUE(findings.empty()) << report(findings);
}

TEST(LinuxWordingTest, InstalledTextsNameNoOtherSystem) {
    std::vector<Finding> findings;
    std::size_t tables = 0;
    auto folders = sourceFolders;
    folders.push_back("packaging");
    for (const auto& folder : folders) {
        for (const auto& entry : fs::recursive_directory_iterator(projectRoot / folder)) {
            const auto relative = fs::relative(entry.path(), projectRoot);
            if (!entry.is_regular_file() || isUnderTests(relative)) continue;
            const std::string name = relative.generic_string();
            // A module's tables are <module>/texts/<language>/*.json; the documents it
            // installs beside them are in <module>/documents/.
            const auto folder = relative.parent_path();
            if (folder.parent_path().filename() == "texts" && entry.path().extension() == ".json") {
                scan(name, tableTexts(entry.path()), findings);
                ++tables;
            } else if (folder.filename() == "documents" || name.starts_with("packaging/linux/")) {
                scan(name, {readWhole(entry.path())}, findings);
            }
        }
    }
    EXPECT_GT(tables, 20u);
    EXPECT_TRUE(findings.empty()) << report(findings);
}

// What a person recovering reads, as written: the read-me put into every backup, and the
// guide's steps and lists with their placeholders filled.
TEST(LinuxWordingTest, ReadMeAndRecoveryGuideNameNoOtherSystem) {
    const text::ScopedLocale locale("en_US");
    std::vector<std::string> texts{DriveReadMe::text(Date::fromUnixTime(1772704800), "1.0", true),
                                   DriveReadMe::text(Date::fromUnixTime(1772704800), "1.0", false)};
    for (const auto& step : RecoveryGuide::steps()) {
        texts.push_back(step.title);
        texts.push_back(step.detail);
    }
    for (const auto& list : {RecoveryGuide::comesBack(), RecoveryGuide::doesNotComeBack()})
        texts.insert(texts.end(), list.begin(), list.end());
    std::vector<Finding> findings;
    scan("the written read-me and recovery guide", texts, findings);
    EXPECT_TRUE(findings.empty()) << report(findings);
    EXPECT_NE(texts.front().find("1. Install Linux"), std::string::npos);
}

}  // namespace
}  // namespace tandrel::linuxWordingTests
