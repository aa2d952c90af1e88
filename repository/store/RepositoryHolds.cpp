#include "repository/store/RepositoryState.hpp"

namespace tandrel {

// Holds touch only their own files, through the destination's durable writes, so
// they need none of the object's mutable state.

void Repository::State::addHold(const RetentionHold& hold) {
    HoldStore(*destination_, keys_, cipher_).addHold(hold);
}

HoldStore::Loaded Repository::State::holds() {
    return HoldStore(*destination_, keys_, cipher_).holds();
}

std::vector<RetentionHold> Repository::State::activeHolds() {
    return HoldStore(*destination_, keys_, cipher_).activeHolds();
}

void Repository::State::clearHold(const RetentionHold& hold, Date now) {
    HoldStore(*destination_, keys_, cipher_).clearHold(hold, now);
}

}  // namespace tandrel
