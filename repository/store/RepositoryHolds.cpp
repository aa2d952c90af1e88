#include "repository/store/RepositoryState.hpp"

namespace tandrel {

// Holds touch only their own files, through the destination's durable writes, so
// they need none of the object's mutable state.

void Repository::addHold(const RetentionHold& hold) {
    HoldStore(*state_->destination_, state_->keys_, state_->cipher_).addHold(hold);
}

HoldStore::Loaded Repository::holds() {
    return HoldStore(*state_->destination_, state_->keys_, state_->cipher_).holds();
}

std::vector<RetentionHold> Repository::activeHolds() {
    return HoldStore(*state_->destination_, state_->keys_, state_->cipher_).activeHolds();
}

void Repository::clearHold(const RetentionHold& hold, Date now) {
    HoldStore(*state_->destination_, state_->keys_, state_->cipher_).clearHold(hold, now);
}

}  // namespace tandrel
