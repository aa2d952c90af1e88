/*
 * Admits connections within limits in all and per user, and makes their requests wait for one of a
 * set number of places to work. An Admission goes through admit, startWork, endWork and release,
 * and shares one Counts with the limits, whose mutex guards the map of open connections. Waiting
 * threads are woken when a place or a turn is given up, and each then judges for itself whether it
 * is next.
 */
#include "helper/ConnectionLimits.hpp"

#include <poll.h>

#include <chrono>

namespace tandrel {
namespace {

// Whether the caller has closed its end of `fd` (or shut both directions): it can
// neither ask more on it nor read an answer. A caller that only stopped sending may
// still be waiting for its reply, so it is not taken as gone.
bool callerGone(int fd) {
    // No events are asked for, as poll reports these three anyway, and the time limit of 0 keeps
    // it from blocking under the lock.
    pollfd state{fd, 0, 0};
    if (::poll(&state, 1, 0) <= 0) return false;
    return (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

// Held by a shared pointer, so an admission that outlives this object still finds its lock and its
// entry.
ConnectionLimits::ConnectionLimits(std::size_t working, std::size_t mostPerUser, std::size_t most)
    : counts_(std::make_shared<Counts>()) {
    counts_->working = working;
    counts_->mostPerUser = mostPerUser;
    counts_->most = most;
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
        // An entry whose caller left stays in the map until its release, but takes no room from a
        // new connection.
        if (!counts(connection)) continue;
        ++total;
        if (connection.user == user) ++mine;
    }
    if (total >= counts_->most) {
        why = "the helper holds as many connections as it takes";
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

// Leaves `other` without counts, so that its destructor releases nothing.
ConnectionLimits::Admission::Admission(Admission&& other) noexcept
    : counts_(std::move(other.counts_)), id_(other.id_) {}

bool ConnectionLimits::isNext(const Counts& counts, std::uint64_t id) {
    std::size_t busy = 0;
    std::map<uid_t, std::size_t> workingFor;
    for (const auto& [each, connection] : counts.open)
        if (connection.working) {
            ++busy;
            ++workingFor[connection.user];
        }
    if (busy >= counts.working) return false;
    const Connection& asking = counts.open.at(id);
    // Compared by the user's running work first, then by turn: (0, 9) goes before (2, 5). The one
    // asking must have its turn already, as `waiting` is read unchecked.
    const auto turnOf = [&](const Connection& connection) {
        return std::pair{workingFor[connection.user], *connection.waiting};
    };
    const auto mine = turnOf(asking);
    for (const auto& [each, connection] : counts.open)
        if (each != id && connection.waiting && turnOf(connection) < mine) return false;
    return true;
}

bool ConnectionLimits::Admission::startWork() {
    if (!counts_) return false;
    std::unique_lock guard(counts_->lock);
    const auto connection = counts_->open.find(id_);
    if (connection == counts_->open.end()) return false;
    // Taken once, before the loop, so that waiting again keeps the place in the order. The
    // iterator outlasts the waits, since a std::map leaves it valid while other entries come and
    // go.
    connection->second.waiting = ++counts_->lastTurn;
    for (;;) {
        if (callerGone(connection->second.fd)) {
            // A turn left behind would still be compared in isNext and hold back those after it.
            connection->second.waiting.reset();
            counts_->placeFreed.notify_all();
            return false;
        }
        if (isNext(*counts_, id_)) break;
        // Woken as places come free; looked at now and then for a caller who left.
        counts_->placeFreed.wait_for(guard, std::chrono::milliseconds(100));
    }
    connection->second.waiting.reset();
    connection->second.working = true;
    // Another request may be next now, for another free place.
    counts_->placeFreed.notify_all();
    return true;
}

void ConnectionLimits::Admission::endWork() {
    if (!counts_) return;
    const std::lock_guard guard(counts_->lock);
    if (const auto connection = counts_->open.find(id_); connection != counts_->open.end())
        connection->second.working = false;
    counts_->placeFreed.notify_all();
}

void ConnectionLimits::Admission::release() {
    if (!counts_) return;
    {
        // Unlocked at the end of this block, before counts_ is dropped, which may destroy the
        // mutex.
        const std::lock_guard guard(counts_->lock);
        counts_->open.erase(id_);
        counts_->placeFreed.notify_all();
    }
    counts_.reset();
}

}  // namespace tandrel
