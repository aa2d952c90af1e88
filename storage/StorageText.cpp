#include "storage/StorageText.hpp"

#include <clocale>
#include <map>

namespace tandrel::StorageText {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// Translations by language code; English needs none.
const std::map<std::string, Table, std::less<>>& translations() {
    static const std::map<std::string, Table, std::less<>> tables;
    return tables;
}

// "de_DE.UTF-8" gives "de"; the C and POSIX locales give English.
std::string currentLanguage() {
    const char* locale = std::setlocale(LC_MESSAGES, nullptr);
    const std::string_view name = locale != nullptr ? locale : "";
    return std::string(name.substr(0, name.find_first_of("_.@")));
}

}  // namespace

std::string localized(std::string_view english) {
    const auto table = translations().find(currentLanguage());
    if (table == translations().end()) return std::string(english);
    const auto entry = table->second.find(english);
    return entry == table->second.end() ? std::string(english) : entry->second;
}

std::string substituting(std::string_view format, std::initializer_list<std::string_view> values) {
    std::string result;
    result.reserve(format.size() + 32);
    auto next = values.begin();
    std::size_t position = 0;
    while (position < format.size()) {
        std::size_t length = 0;
        if (format.substr(position, 2) == "%@") length = 2;
        if (format.substr(position, 4) == "%lld") length = 4;
        if (length == 0) {
            result += format[position++];
            continue;
        }
        if (next != values.end()) result += *next++;
        position += length;
    }
    return result;
}

}  // namespace tandrel::StorageText
