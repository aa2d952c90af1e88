/*
 * Finds the translation of an English sentence, using the sentence itself as the key, and fills in
 * its placeholders. The tables are JSON files in one folder per locale, loaded when a thread first
 * needs them and again when the locale's name changes. A file or entry that cannot be used is
 * skipped without an error, and a sentence without a translation appears in English.
 */
#include "core/wording/LocalizedText.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/text/TextLocale.hpp"

namespace tandrel {
namespace {

// Texts tables are small; anything larger is not one.
constexpr std::uintmax_t largestTableFile = 4 * 1024 * 1024;

void addFile(const std::filesystem::path& file,
             std::unordered_map<std::string, std::string>& translations) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > largestTableFile) return;
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return;
    std::stringstream contents;
    contents << stream.rdbuf();
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // line tests for.
    const auto json = nlohmann::json::parse(contents.str(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return;
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) continue;
        const auto& translation = value.get_ref<const std::string&>();
        // The arguments are prepared for the English sentence's placeholders, so a translation
        // with a different set is passed over and the English is used.
        if (!TextPlaceholders::sameSignature(key, translation)) continue;
        // emplace() leaves an existing entry alone, so the first definition of a key wins and the
        // order of loading decides precedence.
        translations.emplace(key, translation);
    }
}

// A missing folder sets the error at once, so the loop does not run and nothing is added.
void addLanguage(const std::filesystem::path& folder,
                 std::unordered_map<std::string, std::string>& translations) {
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().extension() == ".json") files.push_back(it->path());
    }
    // Sorted, so that a key two files define resolves the same way everywhere.
    std::sort(files.begin(), files.end());
    for (const auto& file : files)
        addFile(file, translations);
}

}  // namespace

TextTable TextTable::load(const ResourceFolder& resources, std::string_view module,
                          const std::string& localeName) {
    TextTable table;
    // A locale names one folder of the module's tables, never a path to another place.
    if (!resources.isFound || module.empty() || localeName.empty() ||
        localeName.find('/') != std::string::npos)
        return table;
    const auto tables = resources.textsOf(module);
    // The exact locale is loaded before its language, so its entries take precedence: "de_AT"
    // comes first, and "de" then fills in the keys it lacks. A plain "de" equals its own language
    // part and is loaded once.
    addLanguage(tables / localeName, table.translations_);
    const auto language = localeName.substr(0, localeName.find_first_of("_-"));
    if (language != localeName) addLanguage(tables / language, table.translations_);
    return table;
}

std::string TextTable::text(std::string_view english,
                            const std::vector<TextArgument>& arguments) const {
    const auto found = translations_.find(std::string(english));
    return TextPlaceholders::substitute(
        found == translations_.end() ? english : std::string_view(found->second), arguments);
}

std::string localized(std::string_view english, std::initializer_list<TextArgument> arguments) {
    struct Cached {
        std::string localeName;
        TextTable table;
    };
    // One table per thread needs no lock, at the price of a load in each thread that asks for a
    // text. Changed files are not reread while the locale's name stays the same.
    thread_local std::optional<Cached> cached;
    const auto localeName = text::currentLocaleName();
    if (!cached || cached->localeName != localeName)
        cached.emplace(
            Cached{localeName,
                   TextTable::load(tandrelResources(), ResourceFolder::coreTextsName, localeName)});
    return cached->table.text(english, std::vector<TextArgument>(arguments));
}

}  // namespace tandrel
