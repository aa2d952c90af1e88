#include "helper/ConnectionLimits.hpp"

#include <poll.h>

namespace tandrel {
namespace {

// Whether the caller has closed its end of `fd` (or shut both directions): it can
// neither ask more on it nor read an answer. A caller that only stopped sending may
// still be waiting for its reply, so it is not taken as gone.
bool callerGone(int fd) {
    pollfd state{fd, 0, 0};
    if (::poll(&state, 1, 0) <= 0) return false;
    return (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

ConnectionLimits::ConnectionLimits(std::size_t most, std::size_t mostPerUser)
    : counts_(std::make_shared<Counts>()) {
    counts_->most = most;
    counts_->mostPerUser = mostPerUser;
}

bool ConnectionLimits::counts(const Connection& connection) {
    return connection.working || !callerGone(connection.fd);
}

std::optional<ConnectionLimits::Admission> ConnectionLimits::admit(uid_t user, int fd,
                                                                   std::string& why) {
    const std::lock_guard guard(counts_->lock);
    std::size_t total = 0;
    std::size_t mine = 0;
    for (const auto& [id, connection] : counts_->open) {
        if (!counts(connection)) continue;
        ++total;
        if (connection.user == user) ++mine;
    }
    if (total >= counts_->most) {
        why = "the helper is serving as many connections as it takes";
        return std::nullopt;
    }
    if (mine >= counts_->mostPerUser) {
        why = "the user already has " + std::to_string(mine) + " connections open";
        return std::nullopt;
    }
    const std::uint64_t id = ++counts_->lastID;
    counts_->open.emplace(id, Connection{user, fd});
    return Admission(counts_, id);
}

bool ConnectionLimits::full() const {
    const std::lock_guard guard(counts_->lock);
    std::size_t total = 0;
    for (const auto& [id, connection] : counts_->open)
        if (counts(connection)) ++total;
    return total >= counts_->most;
}
bool ConnectionLimits::serving() const {
    const std::lock_guard guard(counts_->lock);
    return !counts_->open.empty();
}

ConnectionLimits::Admission::Admission(Admission&& other) noexcept
    : counts_(std::move(other.counts_)), id_(other.id_) {}

bool ConnectionLimits::Admission::startWork() {
    if (!counts_) return false;
    const std::lock_guard guard(counts_->lock);
    const auto connection = counts_->open.find(id_);
    if (connection == counts_->open.end() || callerGone(connection->second.fd)) return false;
    connection->second.working = true;
    return true;
}

void ConnectionLimits::Admission::endWork() {
    if (!counts_) return;
    const std::lock_guard guard(counts_->lock);
    if (const auto connection = counts_->open.find(id_); connection != counts_->open.end())
        connection->second.working = false;
}

void ConnectionLimits::Admission::release() {
    if (!counts_) return;
    {
        const std::lock_guard guard(counts_->lock);
        counts_->open.erase(id_);
    }
    counts_.reset();
}

}  // namespace tandrel
