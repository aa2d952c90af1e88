#include "core/wording/WatchSnapshotStore.hpp"

#include "core/util/Base64.hpp"
#include "platform/defaults/UserDefaults.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tandrel {

// The record's JSON is kept as bytes, and byte strings in the settings store are base64;
// the moment is a date, which the store keeps as seconds since 2001.
void WatchSnapshotStore::record(UserDefaults* shared, const WidgetState& state, Date receivedAt) {
    if (shared == nullptr) return;
    std::string json;
    try {
        json = WidgetState::encode(state);
    } catch (const WidgetStateError&) {
        return;
    }
    const std::vector<std::uint8_t> bytes(json.begin(), json.end());
    try {
        shared->set(lastStateKey, Base64::encode(bytes));
        shared->set(receivedAtKey, receivedAt.timeIntervalSinceReferenceDate);
    } catch (const UserDefaultsError&) {
        // Nothing to tell: the watch goes on showing what it had.
    }
}

WatchSummary::Snapshot WatchSnapshotStore::current(const UserDefaults* shared, Date now) {
    if (shared == nullptr) return WatchSummary::Snapshot::nothingHeardYet();
    const auto stored = shared->value(lastStateKey);
    const auto moment = shared->value(receivedAtKey);
    if (!stored || !stored->is_string() || !moment || !moment->is_number())
        return WatchSummary::Snapshot::nothingHeardYet();
    const auto bytes = Base64::decode(stored->get<std::string>());
    if (!bytes) return WatchSummary::Snapshot::nothingHeardYet();
    try {
        const WidgetState state = WidgetState::decode(std::string(bytes->begin(), bytes->end()));
        return WatchSummary::snapshot(state, Date(moment->get<double>()), now);
    } catch (const WidgetStateError&) {
        return WatchSummary::Snapshot::nothingHeardYet();
    }
}

}  // namespace tandrel
