#include "storage/StorageText.hpp"

#include "platform/text/TextLocale.hpp"

#include <optional>

namespace tandrel::StorageText {

const ResourceBundle& resources() {
    static const ResourceBundle bundle = [] {
        const ResourceBundle& core = tandrelResources();
        std::error_code error;
        const auto folder = core.folder.parent_path() / bundleName;
        if (!core.isModuleBundle || !std::filesystem::is_directory(folder, error))
            return ResourceBundle{};
        return ResourceBundle{folder, true};
    }();
    return bundle;
}

std::string localized(std::string_view english, std::initializer_list<TextArgument> arguments) {
    struct Cached {
        std::string localeName;
        TextTable table;
    };
    thread_local std::optional<Cached> cached;
    const std::string localeName = text::currentLocaleName();
    if (!cached || cached->localeName != localeName) {
        cached.emplace(Cached{localeName, TextTable::load(resources(), localeName)});
    }
    return cached->table.text(english, std::vector<TextArgument>(arguments));
}

}  // namespace tandrel::StorageText
