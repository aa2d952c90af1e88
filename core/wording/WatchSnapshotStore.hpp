#pragma once
// Keeps the last state the watch heard of, and when it arrived, in the settings the
// application shares with what reads its state (its data folder's own store).
// Nothing here reports an error: a store that cannot be written stays as it was, and
// anything unreadable reads as "nothing heard yet".

#include "core/util/Date.hpp"
#include "core/wording/WidgetState.hpp"

#include <string_view>

namespace tandrel {

class UserDefaults;

namespace WatchSnapshotStore {

// The JSON text of the last record received, and the moment it arrived.
inline constexpr std::string_view lastStateKey = "watch.lastState";
inline constexpr std::string_view receivedAtKey = "watch.receivedAt";

// `shared` is null when the shared settings cannot be opened.
void record(UserDefaults* shared, const WidgetState& state, Date receivedAt);
WatchSummary::Snapshot current(const UserDefaults* shared, Date now);

}  // namespace WatchSnapshotStore
}  // namespace tandrel
