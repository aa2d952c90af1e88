#pragma once
// One held writer lock: the repository it was claimed in, the name it was claimed
// under, and whether it has been given back. Renewals and the release go through one
// object so that no renewal can write the lock record again after it was removed.
// Both block on the repository; call them on worker threads.

#include "core/util/Date.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tandrel {
class Repository;
}

namespace tandrel::model {

class WriteClaim {
public:
    WriteClaim(std::shared_ptr<Repository> repository, std::string deviceName)
        : repository_(std::move(repository)), deviceName_(std::move(deviceName)) {}

    const std::shared_ptr<Repository>& repository() const { return repository_; }

    // Renews the record's heartbeat, unless the claim was released.
    void renew(Date now);
    // Removes the lock record once; later renewals do nothing.
    void release();
    bool released() const;

private:
    std::shared_ptr<Repository> repository_;
    std::string deviceName_;
    mutable std::mutex mutex_;
    bool released_ = false;
};

}  // namespace tandrel::model
