#include "app/model/central/SubObjects.hpp"

#include "core/model/SettingsJSON.hpp"

namespace tandrel::model {

void LeftOut::load() {
    const auto stored = defaults_.value(storageKey);
    if (!stored) return;
    try {
        chosen = SettingsJSON::decoding(*stored).decode<Exclusions::Chosen>();
        Q_EMIT chosenChanged();
    } catch (const DecodingError&) {
        // Stored choices that no longer decode are left alone; the empty choice stays.
    }
}

}  // namespace tandrel::model
