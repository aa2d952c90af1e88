/*
 * Turns the list of paired devices into JSON text and back, kept as one entry of a secret store.
 * load() and read() share one decoder, which gives an empty list for missing or malformed text.
 * save() writes the whole list each time, so a caller passes every device it wants kept, not just
 * a new one.
 */
#include "transfer/PairedDeviceStore.hpp"

#include "core/model/SettingsJSON.hpp"

namespace tandrel {

namespace {

std::vector<PairingDesk::Device> decoded(const std::optional<std::string>& text) {
    if (!text) return {};
    try {
        const JSON json = JSONDecoder::parse(*text);
        return SettingsJSON::decoding(json).decode<std::vector<PairingDesk::Device>>();
    } catch (const std::exception&) {
        // Unreadable reads as nothing paired; the next save replaces it.
        return {};
    }
}

}  // namespace

std::vector<PairingDesk::Device> PairedDeviceStore::load() const {
    return decoded(secrets_->secret(account_));
}

PairedDeviceStore::Reading PairedDeviceStore::read(std::stop_token stop) const {
    const SecretStore::Reading reading = secrets_->read(account_, std::move(stop));
    // The state is passed on as the store gave it, whatever the decoding made of the text, so a
    // caller has to check isRead() before taking an empty list to mean nothing is paired.
    return {decoded(reading.secret), reading.state};
}

void PairedDeviceStore::save(const std::vector<PairingDesk::Device>& devices,
                             std::stop_token stop) const {
    if (devices.empty()) {
        secrets_->forget(account_, std::move(stop));
        return;
    }
    const JSON json = SettingsJSON::encoding().encode(devices);
    secrets_->save(JSONEncoder(DateCodingStrategy::secondsSinceReferenceDate, false).dump(json),
                   account_, std::move(stop));
}

}  // namespace tandrel
