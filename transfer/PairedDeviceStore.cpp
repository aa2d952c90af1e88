#include "transfer/PairedDeviceStore.hpp"

#include "core/model/SettingsJSON.hpp"

namespace tandrel {

std::vector<PairingDesk::Device> PairedDeviceStore::load() const {
    const auto text = secrets_->secret(account_);
    if (!text) return {};
    try {
        const JSON json = JSONDecoder::parse(*text);
        return SettingsJSON::decoding(json).decode<std::vector<PairingDesk::Device>>();
    } catch (const std::exception&) {
        // Unreadable reads as nothing paired; the next save replaces it.
        return {};
    }
}

void PairedDeviceStore::save(const std::vector<PairingDesk::Device>& devices) const {
    if (devices.empty()) {
        secrets_->forget(account_);
        return;
    }
    const JSON json = SettingsJSON::encoding().encode(devices);
    secrets_->save(JSONEncoder(DateCodingStrategy::secondsSinceReferenceDate, false).dump(json),
                   account_);
}

}  // namespace tandrel
