/*
 * Looks up the module's texts in a table kept per thread, so no lock is needed around it.
 */
#include "storage/StorageText.hpp"

#include "platform/text/TextLocale.hpp"

#include <optional>

namespace tandrel::StorageText {

std::string localized(std::string_view english, std::initializer_list<TextArgument> arguments) {
    struct Cached {
        std::string localeName;
        TextTable table;
    };
    thread_local std::optional<Cached> cached;
    const std::string localeName = text::currentLocaleName();
    // The locale name is compared at each call, so a changed locale reloads the table at this
    // thread's next lookup.
    if (!cached || cached->localeName != localeName) {
        cached.emplace(
            Cached{localeName, TextTable::load(tandrelResources(), textsName, localeName)});
    }
    return cached->table.text(english, std::vector<TextArgument>(arguments));
}

}  // namespace tandrel::StorageText
