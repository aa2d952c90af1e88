#pragma once
// What creating and opening a backup reach outside the model: the secure random
// source that makes a repository's identity, the buckets and servers a backup can be
// opened from, and what is read of the system once a backup is open. Each left empty
// means the real one; tests set their own.

#include "core/policy/LaunchAtLoginState.hpp"
#include "object-storage/transport/RetryPolicy.hpp"
#include "storage/Destination.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tandrel::model {

class OpenTarget;

struct OpenServices {
    // Fills the buffer from the system's secure random source; false when the source
    // failed and the buffer must not be used.
    std::function<bool(std::span<std::uint8_t>)> fillRandom;
    // The destination of a bucket or server target (never called for a folder); throws
    // when it cannot be made.
    std::function<std::shared_ptr<Destination>(const OpenTarget&)> remoteDestination;
    // How the real destination of a bucket or server sends a request again after a
    // failure of the moment (a refused connection, a 503). Tests of a server that is
    // down take shorter waits than a person's network needs.
    RetryPolicy serverRetries;
    // After a backup that cannot be opened is told in a notice, the others told within
    // this time, or while the pass over the remembered backups that was under way then
    // goes on, are gathered into one notice, so that a long list of them sends two
    // notices, not one each, however long the pass takes. Tests take shorter.
    std::chrono::milliseconds noticeGathering{5000};
    // Read once a backup is open: whether the program starts at login, and the note an
    // earlier run left when it crashed (taking it removes it).
    std::function<LaunchAtLoginState()> launchAtLogin;
    std::function<std::optional<std::string>()> takeCrashNote;
};

}  // namespace tandrel::model
