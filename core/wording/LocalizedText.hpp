#pragma once
// Looking up the module's user-facing texts. The English text is the key and the
// fallback; a text with values has "%@" for each text and "%lld" for each integer,
// and a translation may reorder them with "%2$@". A module's table for a language is
// every "*.json" file in "texts/<module>/<language>/" of the resource folder (one
// object of English key to translation per file), so each concern keeps its texts in
// its own small file.

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/wording/TandrelResources.hpp"
#include "core/wording/TextPlaceholders.hpp"

namespace tandrel {

class TextTable {
public:
    TextTable() = default;

    // The module's table for a locale ("de_DE"): the files of its "de_DE" folder, then
    // of its "de" folder for keys still missing. Unreadable or malformed files, entries
    // that are not texts, and translations whose values differ from their key's in
    // number or kind are left out; a resource folder not found, or a module or language
    // without tables, gives an empty table.
    static TextTable load(const ResourceFolder& resources, std::string_view module,
                          const std::string& localeName);

    // The translation of `english` with the values put in, else `english` with them.
    std::string text(std::string_view english,
                     const std::vector<TextArgument>& arguments = {}) const;

    std::size_t size() const { return translations_.size(); }

private:
    std::unordered_map<std::string, std::string> translations_;
};

// The text in the current locale from the core's table (in tandrelResources()). Each
// thread keeps the table of its current locale once loaded.
std::string localized(std::string_view english, std::initializer_list<TextArgument> arguments = {});

}  // namespace tandrel
