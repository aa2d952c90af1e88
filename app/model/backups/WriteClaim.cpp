/*
 * Serialises the heartbeats and the release of one writer lock through a mutex and a flag.
 */
#include "app/model/backups/WriteClaim.hpp"

#include "repository/Repository.hpp"

namespace tandrel::model {

void WriteClaim::renew(Date now) {
    // Held through the heartbeat, so a release waits for it.
    std::scoped_lock lock(mutex_);
    if (released_) return;
    repository_->heartbeat(deviceName_, now);
}

void WriteClaim::release() {
    std::scoped_lock lock(mutex_);
    if (released_) return;
    released_ = true;
    repository_->releaseWriting();
}

bool WriteClaim::released() const {
    std::scoped_lock lock(mutex_);
    return released_;
}

}  // namespace tandrel::model
